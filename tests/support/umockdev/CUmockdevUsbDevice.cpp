/*
 * Emulates a USB device at the level of the kernel's usbfs ioctls, so that a host library can
 * claim interfaces and exchange bulk transfers with a simulated product. Ioctls arrive in OnIoctl,
 * which passes them to the Handle methods. A submitted URB waits in m_pendingIn or m_pendingOut
 * until data, the out handler, a discard or an unplug finishes it, and then moves to m_reapable.
 * Reaps are parked, and the scheduler thread pairs them with finished URBs. All these queues are
 * guarded by m_mutex, and m_changed wakes both the scheduler and waiting tests.
 */
#include "CUmockdevUsbDevice.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "CUmockdevTestbed.h"

namespace {

using namespace std::chrono_literals;

// How long a reap with nothing to give is held before it is answered "again".
constexpr auto kReapHold = 2ms;
// The longest the scheduler sleeps when nothing is due.
constexpr auto kSchedulerIdle = 50ms;

// With NO_PACKET_SIZE_LIM announced, a host such as libusb need not split a long bulk transfer, so
// one URB here can stand for one whole transfer.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

// Bus addresses and sysfs roots are handed out across the process, so no two
// plugs in one testbed share a node or a path.
std::atomic<unsigned> g_nextPlug{0};

// Takes a format with exactly one unsigned conversion; the result is limited to 63 characters.
std::string Format(const char* format, unsigned value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Two digits a byte without separators, as the "H:" lines of a umockdev description want it:
// {0x12, 0x01} becomes "1201".
std::string HexBytes(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (const uint8_t byte : bytes) {
        text += Format("%02x", byte);
    }
    return text;
}

// Low byte first, the order of USB descriptors: 0x0200 is stored as 00 02. The value must fit 16
// bits.
void Put16(std::vector<uint8_t>& bytes, unsigned value)
{
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// The device descriptor and the one configuration, as sysfs has them in "descriptors".
std::vector<uint8_t> Descriptors(const CUmockdevUsbSpec& spec)
{
    // The first byte of a descriptor is its own length and the second its type. The device
    // descriptor built up to the configuration must therefore come to exactly 18 bytes: 2 + 2 + 4
    // + 6 + 4.
    std::vector<uint8_t> bytes = {18, 0x01};
    Put16(bytes, 0x0200);  // USB 2.0
    bytes.insert(bytes.end(), {0x00, 0x00, 0x00, 64});
    Put16(bytes, spec.vendorId);
    Put16(bytes, spec.productId);
    Put16(bytes, spec.bcdDevice);
    bytes.insert(bytes.end(), {0x01, 0x02, 0x00, 0x01});

    // Collected apart from the result because the configuration descriptor, which stands before
    // the interfaces, has to state the length of everything that follows.
    std::vector<uint8_t> body;
    for (const CUmockdevUsbSpec::Interface& usbInterface : spec.interfaces) {
        body.insert(body.end(), {9, 0x04, static_cast<uint8_t>(usbInterface.number), 0x00,
                                 static_cast<uint8_t>(usbInterface.endpoints.size()), usbInterface.interfaceClass, 0x00,
                                 0x00, 0x00});
        for (const CUmockdevUsbSpec::Endpoint& endpoint : usbInterface.endpoints) {
            body.insert(body.end(), {7, 0x05, endpoint.address, endpoint.attributes});
            Put16(body, endpoint.maxPacketSize);
            body.push_back(0x00);
        }
    }
    // The total covers the 9-byte configuration descriptor itself. One interface with two
    // endpoints gives 9 + 9 + 7 + 7 = 32.
    const unsigned total = 9 + static_cast<unsigned>(body.size());
    bytes.insert(bytes.end(), {9, 0x02});
    Put16(bytes, total);
    // Configuration value 1 has to agree with bConfigurationValue in the description that Plug
    // writes. The last two bytes say bus powered and 100 mA, counted in units of 2 mA.
    bytes.insert(bytes.end(), {static_cast<uint8_t>(spec.interfaces.size()), 0x01, 0x00, 0x80, 50});
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

const char* EndpointType(uint8_t attributes)
{
    // The low two bits of bmAttributes hold the transfer type; the higher bits must not influence
    // the choice. The names are those sysfs shows in an endpoint's "type" file.
    switch (attributes & 0x03) {
    case 0x00:
        return "Control";
    case 0x01:
        return "Isoc";
    case 0x02:
        return "Bulk";
    default:
        return "Interrupt";
    }
}

// The ioctl's argument is a pointer in the host process. Resolving it fetches size bytes from
// there, and fails when that memory cannot be read; callers answer this with EFAULT.
bool ReadArgument(UMockdevIoctlClient* client, void* value, size_t size)
{
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, size, &error);
    if (data == nullptr) {
        g_clear_error(&error);
        return false;
    }
    std::memcpy(value, data->data, size);
    umockdev_ioctl_data_unref(data);
    return true;
}

// The counterpart of ReadArgument: the update goes through to the host's memory, not just to the
// local copy. The const_cast is there because the C interface takes a non-const pointer.
bool WriteArgument(UMockdevIoctlClient* client, const void* value, size_t size)
{
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, size, &error);
    if (data == nullptr) {
        g_clear_error(&error);
        return false;
    }
    umockdev_ioctl_data_update(data, 0, static_cast<guint8*>(const_cast<void*>(value)), static_cast<gint>(size));
    umockdev_ioctl_data_unref(data);
    return true;
}

// Gives the pointer value itself without following it. HandleSubmit stores it as the URB's
// identity and HandleDiscard compares against it, as the host names a URB by its address. Without
// a full pointer in the argument the result is 0.
unsigned long PointerArgument(UMockdevIoctlClient* client)
{
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    unsigned long address = 0;
    if (argument != nullptr && argument->data_len >= static_cast<gint>(sizeof(address))) {
        std::memcpy(&address, argument->data, sizeof(address));
    }
    return address;
}

}  // namespace

std::shared_ptr<CUmockdevUsbDevice> CUmockdevUsbDevice::Add(CUmockdevTestbed& testbed, const CUmockdevUsbSpec& spec)
{
    if (!testbed.IsReady()) {
        return nullptr;
    }
    const unsigned plug = g_nextPlug++;
    // The address stays between 2 and 121, within USB's limit of 127; the first plug gets 2. The
    // sysfs root below uses the counter itself, without the modulo.
    const int deviceAddress = static_cast<int>(2 + plug % 120);
    const std::string root = "/devices/platform/trelliq-usb." + Format("%u", plug) + "/usb2/" + spec.location;
    std::shared_ptr<CUmockdevUsbDevice> device(new CUmockdevUsbDevice(testbed, spec, deviceAddress, root));
    // On a refusal the shared pointer goes out of scope, and the destructor stops the scheduler
    // that the constructor has already started.
    if (!device->Plug()) {
        return nullptr;
    }
    return device;
}

CUmockdevUsbDevice::CUmockdevUsbDevice(CUmockdevTestbed& testbed, CUmockdevUsbSpec spec, int deviceAddress,
                                       std::string root)
    : m_testbed(testbed), m_spec(std::move(spec)), m_nDeviceAddress(deviceAddress), m_strRoot(std::move(root))
{
    // Started in the constructor's body, after the initializers. The thread finds empty queues and
    // sleeps until the handlers give it work.
    m_scheduler = std::thread(&CUmockdevUsbDevice::RunScheduler, this);
}

CUmockdevUsbDevice::~CUmockdevUsbDevice()
{
    {
        // Set under the lock, so the scheduler cannot check the flag, miss the notification and
        // then go to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_changed.notify_all();
    // Joined before anything is released, since the scheduler works on the same queues without
    // expecting them to be torn down.
    m_scheduler.join();
    if (m_pIoctl != nullptr) {
        // The signal was connected with this as its data; disconnecting it keeps umockdev from
        // calling into a destroyed object should the ioctl base outlive this reference.
        g_signal_handlers_disconnect_by_data(m_pIoctl, this);
        g_object_unref(m_pIoctl);
    }
    // Gives back the references HandleReap took. The reaps themselves are not answered.
    for (ParkedReap& parked : m_parkedReaps) {
        g_object_unref(parked.client);
    }
    for (auto* urbs : {&m_pendingIn, &m_reapable}) {
        for (std::unique_ptr<Urb>& urb : *urbs) {
            Release(*urb);
        }
    }
    for (std::unique_ptr<Urb>& urb : m_pendingOut) {
        Release(*urb);
    }
}

bool CUmockdevUsbDevice::Plug()
{
    const std::string devnum = Format("%03u", static_cast<unsigned>(m_nDeviceAddress));
    const std::string nodeName = "bus/usb/00" + Format("%u", kBusNumber) + "/" + devnum;
    m_strNode = "/dev/" + nodeName;
    const std::string ids = Format("%x", m_spec.vendorId) + "/" + Format("%x", m_spec.productId) + "/" +
                            Format("%x", m_spec.bcdDevice);

    // The node name, DEVNUM and the devnum attribute must describe the same address, because a
    // host finds the node through them. Address 2 is "002" in the first two and "2" in the
    // attribute.
    std::string description = "P: " + m_strRoot + "\n" + "N: " + nodeName +
                              "\n"
                              "E: SUBSYSTEM=usb\n"
                              "E: DEVTYPE=usb_device\n"
                              "E: DEVNAME=" +
                              m_strNode +
                              "\n"
                              "E: PRODUCT=" +
                              ids +
                              "\n"
                              "E: BUSNUM=00" +
                              Format("%u", kBusNumber) +
                              "\n"
                              "E: DEVNUM=" +
                              devnum +
                              "\n"
                              "A: idVendor=" +
                              Format("%04x", m_spec.vendorId) +
                              "\n"
                              "A: idProduct=" +
                              Format("%04x", m_spec.productId) +
                              "\n"
                              "A: bcdDevice=" +
                              Format("%04x", m_spec.bcdDevice) +
                              "\n"
                              "A: busnum=" +
                              Format("%u", kBusNumber) +
                              "\n"
                              "A: devnum=" +
                              Format("%u", static_cast<unsigned>(m_nDeviceAddress)) +
                              "\n"
                              "A: speed=480\n"
                              "A: bConfigurationValue=1\n"
                              "A: bNumConfigurations=1\n"
                              "A: product=" +
                              m_spec.product +
                              "\n"
                              "H: descriptors=" +
                              HexBytes(Descriptors(m_spec)) +
                              "\n"
                              "\n";
    std::vector<std::string> interfacePaths;
    // Each interface is a block of its own below the device. The class is decimal in INTERFACE and
    // hexadecimal in bInterfaceClass, as in the kernel: 255 appears as "255/0/0" and as "ff".
    for (const CUmockdevUsbSpec::Interface& usbInterface : m_spec.interfaces) {
        const std::string name = m_spec.location + ":1." + Format("%u", static_cast<unsigned>(usbInterface.number));
        const std::string path = m_strRoot + "/" + name;
        interfacePaths.push_back("/sys" + path);
        description += "P: " + path + "\n" +
                       "E: SUBSYSTEM=usb\n"
                       "E: DEVTYPE=usb_interface\n"
                       "E: INTERFACE=" +
                       Format("%u", usbInterface.interfaceClass) +
                       "/0/0\n"
                       "E: PRODUCT=" +
                       ids +
                       "\n"
                       "A: bInterfaceClass=" +
                       Format("%02x", usbInterface.interfaceClass) +
                       "\n"
                       "A: bInterfaceNumber=" +
                       Format("%02x", static_cast<unsigned>(usbInterface.number)) +
                       "\n"
                       "A: bNumEndpoints=" +
                       Format("%02x", static_cast<unsigned>(usbInterface.endpoints.size())) + "\n";
        for (const CUmockdevUsbSpec::Endpoint& endpoint : usbInterface.endpoints) {
            // The endpoint files sit in a subdirectory named after the address, for example
            // "ep_81/type". Bit 7 of the address is the direction, so 0x81 is "in" and 0x01 is
            // "out".
            const std::string entry = "ep_" + Format("%02x", endpoint.address);
            description += "A: " + entry + "/type=" + EndpointType(endpoint.attributes) + "\n" + "A: " + entry +
                           "/direction=" + ((endpoint.address & 0x80) != 0 ? "in" : "out") + "\n" + "A: " + entry +
                           "/bEndpointAddress=" + Format("%02x", endpoint.address) + "\n" + "A: " + entry +
                           "/wMaxPacketSize=" + Format("%04x", endpoint.maxPacketSize) + "\n";
        }
        description += "\n";
    }

    // The handler is connected and attached before the device is added, so it is in place when the
    // "add" event reaches the host.
    m_pIoctl = umockdev_ioctl_base_new();
    g_signal_connect(m_pIoctl, "handle-ioctl", G_CALLBACK(&CUmockdevUsbDevice::OnIoctl), this);
    GError* error = nullptr;
    const bool attached = umockdev_testbed_attach_ioctl(m_testbed.Handle(), m_strNode.c_str(), m_pIoctl, &error) !=
                          FALSE;
    if (!attached) {
        std::fprintf(stderr, "umockdev refused the handler of %s: %s\n", m_strNode.c_str(),
                     error != nullptr ? error->message : "?");
    }
    // Also resets error to null, which GLib requires before the same variable is passed to another
    // call.
    g_clear_error(&error);
    {
        // Set before the device appears: a host may open and claim it as soon as the event
        // arrives, and would otherwise be told ENODEV. A failure below takes it back.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bPlugged = true;
    }
    // After a refused handler the device is not added, and error is still null, so nothing is
    // printed a second time.
    if (!attached || umockdev_testbed_add_from_string(m_testbed.Handle(), description.c_str(), &error) == FALSE) {
        if (error != nullptr) {
            std::fprintf(stderr, "umockdev refused a device: %s\n", error->message);
        }
        g_clear_error(&error);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bPlugged = false;
        return false;
    }
    // Interfaces first and the device last, the order in which Unplug announces and removes them.
    m_syspaths = interfacePaths;
    m_syspaths.push_back("/sys" + m_strRoot);
    return true;
}

void CUmockdevUsbDevice::Unplug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second unplug, or one after a failed plug, changes nothing and sends no events.
        if (!m_bPlugged) {
            return;
        }
        m_bPlugged = false;
        // The kernel gives every URB in flight back with this status on a disconnect.
        for (std::unique_ptr<Urb>& urb : m_pendingIn) {
            urb->status = -ESHUTDOWN;
            m_reapable.push_back(std::move(urb));
        }
        m_pendingIn.clear();
        for (std::unique_ptr<Urb>& urb : m_pendingOut) {
            urb->status = -ESHUTDOWN;
            m_reapable.push_back(std::move(urb));
        }
        // Messages not yet delivered are dropped and the claims end with the device. The recorded
        // transfers, request lengths and the count of claims remain for the test to inspect.
        m_pendingOut.clear();
        m_messages.clear();
        m_claimed.clear();
    }
    // Wakes the scheduler, which hands the aborted URBs to parked reaps first and answers ENODEV
    // once none are left.
    m_changed.notify_all();
    // Runs without m_mutex, so ioctls that arrive meanwhile are still answered. All events precede
    // the first removal, so a listener can still read the entries.
    for (const std::string& syspath : m_syspaths) {
        umockdev_testbed_uevent(m_testbed.Handle(), syspath.c_str(), "remove");
    }
    for (const std::string& syspath : m_syspaths) {
        umockdev_testbed_remove_device(m_testbed.Handle(), syspath.c_str());
    }
}

bool CUmockdevUsbDevice::IsPlugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPlugged;
}

void CUmockdevUsbDevice::SetOutHandler(OutHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outHandler = std::move(handler);
}

void CUmockdevUsbDevice::QueueIn(const Bytes& data, Clock::time_point at)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bPlugged) {
            return;
        }
        // The time is the earliest moment of delivery. Messages keep the order they were queued
        // in: one due now waits behind an earlier one due in 20 ms.
        m_messages.push_back({data, at});
    }
    m_changed.notify_all();
}

std::vector<CUmockdevUsbDevice::Bytes> CUmockdevUsbDevice::OutTransfers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outTransfers;
}

bool CUmockdevUsbDevice::WaitForOutTransfers(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts from the beginning, not from this call, so it returns at once when enough transfers
    // are already recorded. False means the limit passed first.
    return m_changed.wait_for(lock, limit, [&] { return m_outTransfers.size() >= count; });
}

std::vector<int> CUmockdevUsbDevice::InRequestLengths() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inRequestLengths;
}

bool CUmockdevUsbDevice::WaitForInRequests(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Every accepted IN submission counts, whether or not it has received data.
    return m_changed.wait_for(lock, limit, [&] { return m_inRequestLengths.size() >= count; });
}

std::vector<int> CUmockdevUsbDevice::ClaimedInterfaces() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_claimed;
}

int CUmockdevUsbDevice::Claims() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nClaims;
}

int CUmockdevUsbDevice::UrbsInFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Finished URBs count until a reap takes them. An OUT URB is in none of the three queues while
    // its handler runs, so it is not counted during that time.
    return static_cast<int>(m_pendingIn.size() + m_pendingOut.size() + m_reapable.size());
}

int CUmockdevUsbDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data)
{
    // The pointer given to g_signal_connect in Plug. Returning TRUE tells umockdev that the
    // request is taken over here, even if, as with a reap, the answer follows later.
    auto* device = static_cast<CUmockdevUsbDevice*>(data);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        const bool written = WriteArgument(client, &kCapabilities, sizeof(kCapabilities));
        umockdev_ioctl_client_complete(client, written ? 0 : -1, written ? 0 : EFAULT);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
        device->HandleClaim(client, request);
        return TRUE;
    case USBDEVFS_SUBMITURB:
        device->HandleSubmit(client);
        return TRUE;
    // Both forms are treated alike: even the non-blocking one is held briefly, and even the
    // blocking one can be answered with EAGAIN.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        device->HandleReap(client);
        return TRUE;
    case USBDEVFS_DISCARDURB:
        device->HandleDiscard(client);
        return TRUE;
    case USBDEVFS_GETDRIVER:
        // No kernel driver is bound to the interfaces.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
}

void CUmockdevUsbDevice::HandleClaim(UMockdevIoctlClient* client, unsigned long request)
{
    // Stays 0 when the argument cannot be read. It has no effect then, since each branch below
    // that changes a claim requires error to be 0.
    unsigned int interfaceNumber = 0;
    bool read = false;
    if (request == USBDEVFS_DISCONNECT_CLAIM) {
        usbdevfs_disconnect_claim claim{};
        read = ReadArgument(client, &claim, sizeof(claim));
        interfaceNumber = claim.interface;
    } else {
        read = ReadArgument(client, &interfaceNumber, sizeof(interfaceNumber));
    }
    int error = read ? 0 : EFAULT;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool known =
            std::any_of(m_spec.interfaces.begin(), m_spec.interfaces.end(), [&](const auto& usbInterface) {
                return usbInterface.number == static_cast<int>(interfaceNumber);
            });
        const auto claimed = std::find(m_claimed.begin(), m_claimed.end(), static_cast<int>(interfaceNumber));
        // The order decides which error the host sees: EFAULT before ENODEV before EINVAL.
        // Releasing an interface that is not claimed is EINVAL too.
        if (error == 0 && !m_bPlugged) {
            error = ENODEV;
        } else if (error == 0 && !known) {
            error = EINVAL;
        } else if (error == 0 && request == USBDEVFS_RELEASEINTERFACE) {
            if (claimed == m_claimed.end()) {
                error = EINVAL;
            } else {
                m_claimed.erase(claimed);
            }
        } else if (error == 0 && claimed == m_claimed.end()) {
            m_claimed.push_back(static_cast<int>(interfaceNumber));
            ++m_nClaims;
        }
    }
    m_changed.notify_all();
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
}

void CUmockdevUsbDevice::HandleSubmit(UMockdevIoctlClient* client)
{
    auto urb = std::make_unique<Urb>();
    urb->address = PointerArgument(client);
    GError* error = nullptr;
    // Kept in the URB until it is reaped, as Answer writes the result back through it into the
    // host's own structure.
    urb->urbData = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb), &error);
    if (urb->urbData == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    usbdevfs_urb submitted{};
    std::memcpy(&submitted, urb->urbData->data, sizeof(submitted));
    urb->endpoint = submitted.endpoint;
    urb->bufferLength = submitted.buffer_length;
    // The buffer is a second pointer inside the URB and is resolved relative to it. A transfer of
    // length 0 has none, so bufferData stays null and an OUT transfer is recorded as empty.
    if (submitted.buffer_length > 0) {
        urb->bufferData = umockdev_ioctl_data_resolve(urb->urbData, offsetof(usbdevfs_urb, buffer),
                                                      static_cast<gsize>(submitted.buffer_length), &error);
        if (urb->bufferData == nullptr) {
            g_clear_error(&error);
            Release(*urb);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }
    const bool in = (submitted.endpoint & 0x80) != 0;
    OutHandler handler;
    Bytes outData;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bPlugged || submitted.type != USBDEVFS_URB_TYPE_BULK) {
            // An unplugged device takes precedence over an unsupported transfer type. Release is
            // needed because the resolved data would otherwise keep its references.
            const int failure = m_bPlugged ? EINVAL : ENODEV;
            Release(*urb);
            umockdev_ioctl_client_complete(client, -1, failure);
            return;
        }
        if (in) {
            // Recorded before the move in the next step, which leaves urb empty.
            m_inRequestLengths.push_back(urb->bufferLength);
            m_pendingIn.push_back(std::move(urb));
        } else {
            if (urb->bufferData != nullptr) {
                outData.assign(urb->bufferData->data, urb->bufferData->data + urb->bufferLength);
            }
            m_outTransfers.push_back(outData);
            // Copied under the lock, so SetOutHandler may replace the handler while this one still
            // runs.
            handler = m_outHandler;
        }
    }
    // The submission succeeds before the model sees the data, as a real submit only queues the
    // transfer; its outcome reaches the host through a later reap.
    umockdev_ioctl_client_complete(client, 0, 0);
    if (!in) {
        // The model runs outside the lock, so that it may queue its answers itself.
        const bool taken = handler ? handler(submitted.endpoint, outData) : true;
        // The plug state is checked again, as the device may have been unplugged while the handler
        // ran. With no handler set, every transfer counts as taken.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bPlugged) {
            urb->status = -ESHUTDOWN;
            m_reapable.push_back(std::move(urb));
        } else if (taken) {
            urb->actualLength = urb->bufferLength;
            m_reapable.push_back(std::move(urb));
        } else {
            // A transfer the model does not take stays pending, like one a device keeps refusing,
            // until the host discards it or the device is unplugged.
            m_pendingOut.push_back(std::move(urb));
        }
    }
    m_changed.notify_all();
}

void CUmockdevUsbDevice::HandleReap(UMockdevIoctlClient* client)
{
    // The client is needed after this handler returns. The reference is given back by Answer or,
    // for reaps never answered, by the destructor.
    g_object_ref(client);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The deadline bounds the wait: a host that reaps in a loop gets EAGAIN after about 2 ms
        // instead of spinning, and a URB finished within that time is delivered without another
        // call.
        m_parkedReaps.push_back({client, Clock::now() + kReapHold});
    }
    m_changed.notify_all();
}

void CUmockdevUsbDevice::HandleDiscard(UMockdevIoctlClient* client)
{
    // A discard does not remove the URB. It finishes it with -ENOENT, and the host still has to
    // reap it, as with the kernel. A URB that is already finished or unknown gives EINVAL.
    const unsigned long address = PointerArgument(client);
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto matches = [&](const std::unique_ptr<Urb>& urb) { return urb->address == address; };
        const auto in = std::find_if(m_pendingIn.begin(), m_pendingIn.end(), matches);
        if (in != m_pendingIn.end()) {
            (*in)->status = -ENOENT;
            m_reapable.push_back(std::move(*in));
            m_pendingIn.erase(in);
            found = true;
        }
        const auto out = std::find_if(m_pendingOut.begin(), m_pendingOut.end(), matches);
        if (!found && out != m_pendingOut.end()) {
            (*out)->status = -ENOENT;
            m_reapable.push_back(std::move(*out));
            m_pendingOut.erase(out);
            found = true;
        }
    }
    m_changed.notify_all();
    umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
}

void CUmockdevUsbDevice::MatchInLocked(Clock::time_point now)
{
    // Pairs the oldest waiting IN transfer with the oldest message, if that is due; the endpoint
    // plays no part. One message ends one transfer, so a short message is not topped up from the
    // next.
    while (!m_pendingIn.empty() && !m_messages.empty() && m_messages.front().at <= now) {
        std::unique_ptr<Urb> urb = std::move(m_pendingIn.front());
        m_pendingIn.pop_front();
        const Bytes data = std::move(m_messages.front().data);
        m_messages.pop_front();
        // A request for 64 bytes and a message of 100 gives 64 bytes and -EOVERFLOW, and the other
        // 36 are lost. A message of 10 gives an actual length of 10 and status 0.
        const size_t fits = std::min(data.size(), static_cast<size_t>(urb->bufferLength));
        urb->inData.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(fits));
        urb->actualLength = static_cast<int>(fits);
        // More than the transfer asked for is babble to the host controller.
        urb->status = fits < data.size() ? -EOVERFLOW : 0;
        m_reapable.push_back(std::move(urb));
    }
}

std::vector<CUmockdevUsbDevice::ReapAnswer> CUmockdevUsbDevice::TakeAnswerableReapsLocked(Clock::time_point now)
{
    std::vector<ReapAnswer> answers;
    // Serves the reaps in order of arrival. All are held equally long, so when the front one has
    // neither a URB nor a reason to fail, those behind it can wait as well.
    while (!m_parkedReaps.empty()) {
        ParkedReap& parked = m_parkedReaps.front();
        ReapAnswer answer;
        answer.client = parked.client;
        // Finished URBs come before any error: after an unplug the host gets all its aborted
        // transfers back before it sees ENODEV.
        if (!m_reapable.empty()) {
            answer.urb = std::move(m_reapable.front());
            m_reapable.pop_front();
        } else if (!m_bPlugged) {
            answer.error = ENODEV;
        } else if (parked.deadline <= now) {
            answer.error = EAGAIN;
        } else {
            break;
        }
        m_parkedReaps.pop_front();
        // The answer now owns the URB and the client's reference, so it can be sent after the lock
        // is released.
        answers.push_back(std::move(answer));
    }
    return answers;
}

void CUmockdevUsbDevice::Answer(ReapAnswer& answer)
{
    if (answer.urb == nullptr) {
        umockdev_ioctl_client_complete(answer.client, -1, answer.error);
        g_object_unref(answer.client);
        return;
    }
    Urb& urb = *answer.urb;
    const int status = urb.status;
    const int actualLength = urb.actualLength;
    // Status, length and data are written into the host's memory before the ioctl completes,
    // because the host reads them as soon as its reap returns.
    umockdev_ioctl_data_update(urb.urbData, offsetof(usbdevfs_urb, status),
                               reinterpret_cast<guint8*>(const_cast<int*>(&status)), sizeof(status));
    umockdev_ioctl_data_update(urb.urbData, offsetof(usbdevfs_urb, actual_length),
                               reinterpret_cast<guint8*>(const_cast<int*>(&actualLength)), sizeof(actualLength));
    // Only IN transfers with data have something to copy; the buffer of an OUT transfer is left as
    // the host filled it.
    if (urb.bufferData != nullptr && !urb.inData.empty()) {
        umockdev_ioctl_data_update(urb.bufferData, 0, urb.inData.data(), static_cast<gint>(urb.inData.size()));
    }
    // The reap's argument points at the host's URB pointer: it receives the
    // host's own URB, with the URB as now filled in.
    GError* error = nullptr;
    UMockdevIoctlData* target =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(answer.client), 0, sizeof(void*), &error);
    if (target == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(answer.client, -1, EFAULT);
    } else {
        umockdev_ioctl_data_set_ptr(target, 0, urb.urbData);
        umockdev_ioctl_client_complete(answer.client, 0, 0);
        umockdev_ioctl_data_unref(target);
    }
    g_object_unref(answer.client);
    Release(urb);
}

void CUmockdevUsbDevice::Release(Urb& urb)
{
    // The pointers are cleared, so a second call for the same URB does nothing.
    if (urb.bufferData != nullptr) {
        umockdev_ioctl_data_unref(urb.bufferData);
        urb.bufferData = nullptr;
    }
    if (urb.urbData != nullptr) {
        umockdev_ioctl_data_unref(urb.urbData);
        urb.urbData = nullptr;
    }
}

void CUmockdevUsbDevice::RunScheduler()
{
    // Held throughout except while answers are sent and while waiting, which is why the two Locked
    // methods can be called directly.
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        const Clock::time_point now = Clock::now();
        // Comes before the reaps are looked at, so data that has just fallen due can go out in the
        // same round.
        MatchInLocked(now);
        std::vector<ReapAnswer> answers = TakeAnswerableReapsLocked(now);
        if (!answers.empty()) {
            // Completions go out without the lock: umockdev may call a handler meanwhile.
            lock.unlock();
            for (ReapAnswer& answer : answers) {
                Answer(answer);
            }
            lock.lock();
            // Starts over instead of waiting: a notification sent while the lock was open reached
            // nobody, so the queues have to be looked at again.
            continue;
        }
        Clock::time_point wake = now + kSchedulerIdle;
        if (!m_parkedReaps.empty()) {
            wake = std::min(wake, m_parkedReaps.front().deadline);
        }
        // The message's time matters only if a transfer is waiting for it. Otherwise a message
        // already due would end every wait at once and keep the thread spinning.
        if (!m_pendingIn.empty() && !m_messages.empty()) {
            wake = std::min(wake, m_messages.front().at);
        }
        // An early or spurious wake does no harm, as the loop works everything out anew from the
        // queues and the current time.
        m_changed.wait_until(lock, wake);
    }
    // Stopping: the testbed has gone with its clients; what is parked is only let go.
}
