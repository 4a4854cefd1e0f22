/*
 * Turns HID products and serial ports into umockdev text descriptions, one block for each sysfs
 * entry, from which umockdev makes the entries, the nodes and their "add" events. The public calls
 * that add or remove devices take m_mutex and leave HID work to Plug and UnplugLocked, which
 * expect it held. Plug composes fresh names from running counters, connects the device model to
 * its node and only then lets the device appear. It records the syspaths children first, and
 * UnplugLocked walks that record to take the device down. Serial ports follow the same course,
 * with their record kept by node name.
 */
#include "CUmockdevTestbed.h"

#include <umockdev.h>

#include <cstdio>
#include <string>

namespace {

// The format must consume exactly one unsigned value. Text beyond 63 characters would be cut,
// which the short formats used here never reach.
std::string Format(const char* format, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

std::string Hex4(unsigned value)
{
    return Format("%04x", value);
}

std::string HexUpper4(unsigned value)
{
    return Format("%04X", value);
}

// The reason for a refusal goes to stderr here, because the callers hand on only a null, false or
// empty result.
bool AddFromString(UMockdevTestbed* testbed, const std::string& description)
{
    GError* error = nullptr;
    const bool added = umockdev_testbed_add_from_string(testbed, description.c_str(), &error) != FALSE;
    if (!added) {
        std::fprintf(stderr, "umockdev refused a device: %s\n", error != nullptr ? error->message : "?");
    }
    // Does nothing when no error was set, so both outcomes can pass through it.
    g_clear_error(&error);
    return added;
}

// A USB device and its first interface, as sysfs and their uevents have them.
std::string UsbDeviceText(const std::string& usbPath, const std::string& location, uint16_t vendorId,
                          uint16_t productId, uint16_t bcdDevice, unsigned devnum, const std::string& product,
                          const std::string& interfaceTriple, const std::string& interfaceClass)
{
    // The uevent form has no leading zeros, unlike the attributes below: vendor 0x0483 gives "483"
    // here and "0483" in idVendor, and bcdDevice 0x0200 gives "200".
    const std::string ids = Format("%x", vendorId) + "/" + Format("%x", productId) + "/" + Format("%x", bcdDevice);
    // Padded for the node name and DEVNUM, so device 2 is "002"; the devnum attribute below has
    // the plain "2".
    const std::string devnumText = Format("%03u", devnum);
    return "P: " + usbPath + "\n" + "N: bus/usb/001/" + devnumText +
           "\n"
           "E: SUBSYSTEM=usb\n"
           "E: DEVTYPE=usb_device\n"
           "E: PRODUCT=" +
           ids +
           "\n"
           "E: BUSNUM=001\n"
           "E: DEVNUM=" +
           devnumText +
           "\n"
           "A: idVendor=" +
           Hex4(vendorId) +
           "\n"
           "A: idProduct=" +
           Hex4(productId) +
           "\n"
           "A: bcdDevice=" +
           Hex4(bcdDevice) +
           "\n"
           "A: busnum=1\n"
           "A: devnum=" +
           Format("%u", devnum) +
           "\n"
           "A: speed=12\n"
           "A: bConfigurationValue=1\n"
           "A: product=" +
           product +
           "\n"
           "A: manufacturer=Trelliq test bench\n"
           "A: serial=TQ-" +
           location +
           "\n"
           "\n"
           "P: " +
           usbPath + "/" + location +
           ":1.0\n"
           "E: SUBSYSTEM=usb\n"
           "E: DEVTYPE=usb_interface\n"
           "E: INTERFACE=" +
           interfaceTriple +
           "\n"
           "E: PRODUCT=" +
           ids +
           "\n"
           "A: bInterfaceClass=" +
           interfaceClass +
           "\n"
           "A: bInterfaceNumber=00\n"
           "\n";
}

}  // namespace

CUmockdevTestbed::CUmockdevTestbed() : m_pTestbed(umockdev_testbed_new())
{
}

CUmockdevTestbed::~CUmockdevTestbed()
{
    // The testbed stops its worker thread first, so no handler runs while the
    // device models let their handlers go.
    if (m_pTestbed != nullptr) {
        g_object_unref(m_pTestbed);
    }
    // Drops only the testbed's share: a test that still holds a device keeps its model alive.
    m_devices.clear();
}

std::string CUmockdevTestbed::NextSlotRoot()
{
    // Slot 1 gives "/devices/pci0000:00/0000:00:01.0/usb1". The counter never goes back, so a
    // replugged device gets a new path although its port name stays the same.
    return "/devices/pci0000:00/0000:00:" + Format("%02x", m_nNextSlot++) + ".0/usb1";
}

std::shared_ptr<CUmockdevHidDevice> CUmockdevTestbed::AddHidDevice(const CUmockdevHidSpec& spec)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pTestbed == nullptr) {
        return nullptr;
    }
    // Built with new because the constructor is private and open to this class as a friend;
    // std::make_shared could not reach it.
    std::shared_ptr<CUmockdevHidDevice> device(new CUmockdevHidDevice(spec));
    // Plugged before it is stored, so a refused device is not kept in m_devices.
    if (!Plug(*device)) {
        return nullptr;
    }
    m_devices.push_back(device);
    return device;
}

bool CUmockdevTestbed::Plug(CUmockdevHidDevice& device)
{
    const CUmockdevHidSpec& spec = device.Spec();
    const std::string usbPath = NextSlotRoot() + "/" + spec.location;
    const std::string interfacePath = usbPath + "/" + spec.location + ":1.0";
    // With the default IDs the first plug is "0003:8865:8856.0001" on hidraw0 and the next ends in
    // ".0002" on hidraw1. The numbers are used up even when umockdev refuses the device.
    const std::string hidName = "0003:" + HexUpper4(spec.vendorId) + ":" + HexUpper4(spec.productId) + "." +
                                HexUpper4(m_nNextHidSequence++);
    const std::string hidPath = interfacePath + "/" + hidName;
    const std::string hidrawName = Format("hidraw%u", m_nNextHidraw++);
    const std::string hidrawPath = hidPath + "/hidraw/" + hidrawName;
    const std::string node = "/dev/" + hidrawName;

    const std::string description = UsbDeviceText(usbPath, spec.location, spec.vendorId, spec.productId, spec.bcdDevice,
                                                  m_nNextDevnum++, spec.name, "3/0/0", "03") +
                                    "P: " + hidPath +
                                    "\n"
                                    "E: SUBSYSTEM=hid\n"
                                    "E: HID_ID=0003:0000" +
                                    HexUpper4(spec.vendorId) + ":0000" + HexUpper4(spec.productId) +
                                    "\n"
                                    "E: HID_NAME=" +
                                    spec.name +
                                    "\n"
                                    "E: HID_UNIQ=\n"
                                    "\n"
                                    "P: " +
                                    hidrawPath +
                                    "\n"
                                    "N: " +
                                    hidrawName +
                                    "\n"
                                    "E: SUBSYSTEM=hidraw\n"
                                    "E: DEVNAME=" +
                                    node +
                                    "\n"
                                    "L: device=../../../" +
                                    hidName + "\n";

    // The handler is attached to the node name before the description is added. The other way
    // round, a host reacting to the "add" event could open the node while nothing answers behind
    // it.
    CUmockdevHidDevice::Attachment* attachment = device.BeginPlug(node);
    UMockdevIoctlBase* ioctl = umockdev_ioctl_base_new();
    device.AttachIoctl(*attachment, ioctl);
    GError* error = nullptr;
    const bool attached = umockdev_testbed_attach_ioctl(m_pTestbed, node.c_str(), ioctl, &error) != FALSE;
    if (!attached) {
        std::fprintf(stderr, "umockdev refused the handler of %s: %s\n", node.c_str(),
                     error != nullptr ? error->message : "?");
    }
    g_clear_error(&error);
    // When the handler was refused, the device is not added at all. Either failure undoes
    // BeginPlug and leaves no entry in m_pluggedSyspaths, so a later Unplug does nothing and
    // Replug can try again.
    if (!attached || !AddFromString(m_pTestbed, description)) {
        device.MarkUnplugged();
        return false;
    }
    const std::string sysPrefix = "/sys";
    // The order matters to UnplugLocked: hidraw node, HID device, interface, USB device. An entry
    // in this map is also what marks the device as plugged for the testbed.
    m_pluggedSyspaths[&device] = {sysPrefix + hidrawPath, sysPrefix + hidPath, sysPrefix + interfacePath,
                                  sysPrefix + usbPath};
    // The node's terminal exists only once the device has been added, so its descriptor cannot be
    // asked for earlier.
    device.SetMasterFd(*attachment, umockdev_testbed_get_dev_fd(m_pTestbed, node.c_str()));
    return true;
}

void CUmockdevTestbed::Unplug(CUmockdevHidDevice& device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UnplugLocked(device);
}

void CUmockdevTestbed::UnplugLocked(CUmockdevHidDevice& device)
{
    const auto plugged = m_pluggedSyspaths.find(&device);
    // Never plugged or already unplugged: nothing to do, which lets Replug call this without a
    // check.
    if (plugged == m_pluggedSyspaths.end()) {
        return;
    }
    // Comes before the events, so a host that still uses the node while they go out already meets
    // a device that has gone.
    device.MarkUnplugged();
    // Every "remove" event goes out while all the sysfs entries still exist; a listener can still
    // look up a device's parents when it handles one.
    for (const std::string& syspath : plugged->second) {
        umockdev_testbed_uevent(m_pTestbed, syspath.c_str(), "remove");
    }
    for (const std::string& syspath : plugged->second) {
        umockdev_testbed_remove_device(m_pTestbed, syspath.c_str());
    }
    m_pluggedSyspaths.erase(plugged);
}

bool CUmockdevTestbed::Replug(CUmockdevHidDevice& device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The variant without locking, since m_mutex is held already and a std::mutex cannot be taken
    // twice by one thread.
    UnplugLocked(device);
    return Plug(device);
}

std::string CUmockdevTestbed::AddSerialPort(const CUmockdevSerialSpec& spec)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pTestbed == nullptr) {
        return {};
    }
    std::string parentPath;
    std::string description;
    if (spec.onUsb) {
        const std::string usbPath = NextSlotRoot() + "/" + spec.location;
        parentPath = usbPath + "/" + spec.location + ":1.0";
        description = UsbDeviceText(usbPath, spec.location, spec.vendorId, spec.productId, 0x0100, m_nNextDevnum++,
                                    spec.model, "2/2/1", "02");
    } else {
        // A port on the board: a PNP device of its own, like a legacy UART that is there.
        parentPath = "/devices/pnp0/00:" + Format("%02x", m_nNextSlot++);
        // The blank line ends the parent's block, so that the port's block can be appended below.
        // In slot 1 the parent is "/devices/pnp0/00:01".
        description = "P: " + parentPath + "\nE: SUBSYSTEM=pnp\n\n";
    }
    const std::string node = "/dev/" + spec.name;
    const std::string ttyPath = parentPath + "/tty/" + spec.name;
    description += "P: " + ttyPath + "\n" + "N: " + spec.name +
                   "\n"
                   "E: SUBSYSTEM=tty\n"
                   "E: DEVNAME=" +
                   node +
                   "\n"
                   "E: ID_MODEL=" +
                   spec.model + "\n";
    if (!AddFromString(m_pTestbed, description)) {
        return {};
    }
    const std::string sysPrefix = "/sys";
    // Kept under the node name that the caller gets back and later passes to RemoveSerialPort.
    std::vector<std::string>& syspaths = m_serialSyspaths[node];
    syspaths = {sysPrefix + ttyPath, sysPrefix + parentPath};
    // Cutting at the last slash turns ".../usb1/1-5/1-5:1.0" into ".../usb1/1-5". It is appended
    // last to keep the children first. A board port has no such grandparent to remove.
    if (spec.onUsb) {
        // The interface's parent, the USB device.
        syspaths.push_back(sysPrefix + parentPath.substr(0, parentPath.rfind('/')));
    }
    return node;
}

void CUmockdevTestbed::RemoveSerialPort(const std::string& node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto added = m_serialSyspaths.find(node);
    // An unknown node, or one removed before, is ignored.
    if (added == m_serialSyspaths.end()) {
        return;
    }
    for (const std::string& syspath : added->second) {
        umockdev_testbed_uevent(m_pTestbed, syspath.c_str(), "remove");
    }
    for (const std::string& syspath : added->second) {
        umockdev_testbed_remove_device(m_pTestbed, syspath.c_str());
    }
    m_serialSyspaths.erase(added);
}

int CUmockdevTestbed::PeerFd(const std::string& node) const
{
    // Reads no state that m_mutex guards, so it takes no lock; without a testbed the answer is -1.
    return m_pTestbed != nullptr ? umockdev_testbed_get_dev_fd(m_pTestbed, node.c_str()) : -1;
}
