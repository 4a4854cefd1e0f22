#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "links/CNxLinuxPlatform.h"
#include "links/CNxPlatform.h"

class CSimBusHidDevice;
class CSimBusUsbDevice;
class CSimHidProduct;
class CSimHighSpeedProduct;
class CSimNoticeHub;

// The simulated product bench as the links see the machine: installed with
// CNxPlatform::Install in tests and in simulated runs, it lists and opens the
// simulated products in place of real devices.
//
// HID products and high-speed products sit at USB locations ("1-4.2") and
// are spoken to in-process;
// they are listed in the order they were attached, under interface paths of
// the form the Linux layer gives. Their comings and goings reach every notice
// source made from the bus. Simulated serial products live on real
// pseudo-terminals: the bus lists the ones registered with it and opens them
// as the Linux layer opens a serial port. Nothing else on the machine is seen.
//
// Thread-safe; the bus may go before the channels and notice sources made from it.
class CSimDeviceBus : public CNxPlatform {
public:
    CSimDeviceBus();
    ~CSimDeviceBus() override;
    CSimDeviceBus(const CSimDeviceBus&) = delete;
    CSimDeviceBus& operator=(const CSimDeviceBus&) = delete;

    // Plugs product in at location; false when something is plugged in there already.
    bool Attach(std::shared_ptr<CSimHidProduct> product, const std::string& location);
    // A high-speed product at location; false when something is plugged in there already.
    bool AttachHighSpeed(std::shared_ptr<CSimHighSpeedProduct> product, const std::string& location);
    // Pulls the cable at location: the product loses power and its handles break. False when nothing is there.
    bool Detach(const std::string& location);
    // The interface path the product at location has (whether it is present now or not); empty when none is there.
    std::string HidPathAt(const std::string& location) const;
    // The host's open handles on the product at location.
    int OpenChannelsAt(const std::string& location) const;
    // The interface path of the high-speed product at location; empty when none is there.
    std::string HighSpeedPathAt(const std::string& location) const;

    void RegisterSerialPort(const CNxSerialPortInfo& port);
    void UnregisterSerialPort(const std::string& path);

    std::vector<CNxSerialPortInfo> EnumerateSerialPorts() override;
    // Registered ports only, opened exclusively as the Linux layer opens them.
    std::shared_ptr<CNxDeviceChannel> OpenSerialPort(const std::string& path, CNxFailureReason& failure) override;
    // A present HID product by its interface path or node; a registered serial port by its path.
    std::shared_ptr<CNxDeviceChannel> OpenDevicePath(const std::string& path, CNxFailureReason& failure) override;
    std::vector<CNxHidInterfaceInfo> EnumerateHidInterfaces() override;
    // Present high-speed products, in the order they were attached.
    std::vector<CNxCustomInterfaceInfo> EnumerateCustomInterfaces() override;
    std::unique_ptr<CNxNoticeSource> CreateNoticeSource() override;

private:
    std::vector<std::shared_ptr<CSimBusHidDevice>> Devices() const;
    std::vector<std::shared_ptr<CSimBusUsbDevice>> UsbDevices() const;
    bool LocationTakenLocked(const std::string& location) const;
    bool IsRegisteredSerialPort(const std::string& path) const;
    static std::shared_ptr<CNxDeviceChannel> OpenedOrMissing(std::shared_ptr<CNxDeviceChannel> channel,
                                                             const std::string& path, CNxFailureReason& failure);

    const std::shared_ptr<CSimNoticeHub> m_hub;
    CNxLinuxPlatform m_system;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CSimBusHidDevice>> m_devices;
    std::vector<std::shared_ptr<CSimBusUsbDevice>> m_usbDevices;
    std::vector<CNxSerialPortInfo> m_serialPorts;
};
