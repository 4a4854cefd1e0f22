#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CUmockdevHidDevice.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

// A serial port for the testbed: a USB virtual serial port by default.
struct CUmockdevSerialSpec {
    std::string name = "ttyACM0";
    bool onUsb = true;
    std::string location = "1-5";  // the USB device's port
    uint16_t vendorId = 0x0483;
    uint16_t productId = 0x27dd;
    std::string model = "Trelliq_Virtual_COM";
};

// An emulated /sys and /dev for the process (the test binary runs under the
// umockdev preload, see UmockdevTestMain.cpp), with the product's devices on
// it. Make it before the code under test makes its udev monitor, and let the
// code under test close what it opened before it goes; one testbed a test.
//
// Every plug puts a device on a sysfs path of its own (umockdev cannot take a
// path or a node name twice), while the USB port names, which identify a
// device to the product code, stay those it was described with.
//
// Devices may be added, unplugged and replugged from any thread but
// umockdev's own: not from inside an output handler.
class CUmockdevTestbed {
public:
    CUmockdevTestbed();
    ~CUmockdevTestbed();
    CUmockdevTestbed(const CUmockdevTestbed&) = delete;
    CUmockdevTestbed& operator=(const CUmockdevTestbed&) = delete;

    bool IsReady() const { return m_pTestbed != nullptr; }

    // A USB HID product: USB device, interface, HID device and hidraw node,
    // announced with "add" events. Null when umockdev refused it.
    std::shared_ptr<CUmockdevHidDevice> AddHidDevice(const CUmockdevHidSpec& spec = {});
    // "remove" events, children first, then the sysfs entries go; the node of
    // this plug then fails every transfer.
    void Unplug(CUmockdevHidDevice& device);
    // The device back on the same port under the next hidraw number, as after a restart.
    bool Replug(CUmockdevHidDevice& device);

    // A serial port; its node ("/dev/ttyACM0"), empty when refused. The test's
    // end of the line is PeerFd(node).
    std::string AddSerialPort(const CUmockdevSerialSpec& spec = {});
    int PeerFd(const std::string& node) const;
    // The port's device goes, its USB device with it ("remove" events, children
    // first), as when a product restarts into another mode.
    void RemoveSerialPort(const std::string& node);

    UMockdevTestbed* Handle() const { return m_pTestbed; }

private:
    // These three with m_mutex held.
    bool Plug(CUmockdevHidDevice& device);
    void UnplugLocked(CUmockdevHidDevice& device);
    std::string NextSlotRoot();

    mutable std::mutex m_mutex;
    UMockdevTestbed* m_pTestbed = nullptr;
    std::vector<std::shared_ptr<CUmockdevHidDevice>> m_devices;
    std::map<const CUmockdevHidDevice*, std::vector<std::string>> m_pluggedSyspaths;  // children first
    std::map<std::string, std::vector<std::string>> m_serialSyspaths;                 // by node, children first
    unsigned m_nNextHidraw = 0;
    unsigned m_nNextHidSequence = 1;
    unsigned m_nNextSlot = 1;
    unsigned m_nNextDevnum = 2;
};
