// The Linux high-speed link for real: udev enumeration of vendor interfaces,
// libusb claiming and bulk transfers, against USB devices emulated by umockdev.

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "CUmockdevTestbed.h"
#include "CUmockdevUsbDevice.h"
#include "links/CNxDevicePort.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxLinuxNoticeSource.h"
#include "links/CNxLinuxPlatform.h"
#include "links/CNxPortLookup.h"

using namespace std::chrono_literals;

namespace {

using Bytes = CUmockdevUsbDevice::Bytes;
using Interface = CUmockdevUsbSpec::Interface;

constexpr auto kDeviceWait = 5s;  // generous: only a hang exceeds it
// The port's limits, in its milliseconds: one a transfer that completes
// comfortably meets, one a transfer that does not come gives up after, and
// one a test ends well before.
constexpr int kTransferLimitMs = 2000;
constexpr int kGiveUpMs = 100;
constexpr int kStallLimitMs = 200;
constexpr int kLongWaitMs = 30000;
// How long one look at the notice source waits.
constexpr int kNoticePollMs = 50;

// Builds the interface name as udev gives it, with configuration 1: location "2-1" and interface 0
// become "2-1:1.0".
std::string PathOf(const CUmockdevUsbSpec& spec, int interfaceNumber)
{
    return CNxInterfacePath::VendorInterfacePathFor(spec.location + ":1." + std::to_string(interfaceNumber),
                                                    spec.vendorId, spec.productId);
}

// Keeps the order of enumeration, which the expectations rely on.
std::vector<std::string> Paths(const std::vector<CNxCustomInterfaceInfo>& interfaces)
{
    std::vector<std::string> paths;
    for (const CNxCustomInterfaceInfo& info : interfaces) {
        paths.push_back(info.path);
    }
    return paths;
}

Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t index = 0; index < size; ++index) {
        // The sum wraps at 256: with seed 1 the bytes run 1, 8, 15 and so on, and index 37 gives
        // 260, stored as 4. Different seeds start differently, so swapped buffers do not compare
        // equal.
        bytes[index] = static_cast<uint8_t>(seed + index * 7);
    }
    return bytes;
}

// Collects the source's notices until one with code and path comes, or the limit passes.
bool WaitForNotice(CNxNoticeSource& source, int32_t code, const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + kDeviceWait;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{source.Readiness().NativeHandle(), POLLIN, 0};
        // Short polls let the deadline be checked again even when nothing comes.
        if (::poll(&descriptor, 1, kNoticePollMs) <= 0) {
            continue;
        }
        // Other notices are passed over, such as those for the USB device itself. The rest of a
        // batch is dropped once a match is found, so wait for notices in the order they are
        // caused.
        for (const DeviceNotice& notice : source.ReadNotices()) {
            if (notice.code == code && notice.devicePath == path) {
                return true;
            }
        }
    }
    return false;
}

class CNxLinuxUsbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_testbed.IsReady()); }

    std::shared_ptr<CUmockdevUsbDevice> Add(const CUmockdevUsbSpec& spec = {})
    {
        std::shared_ptr<CUmockdevUsbDevice> device = CUmockdevUsbDevice::Add(m_testbed, spec);
        // The fixture holds on to each device until it is destroyed itself, even when a test lets
        // go of its own pointer.
        m_devices.push_back(device);
        return device;
    }

    // Opens the product's interface the way the engine does.
    void OpenProduct(const CUmockdevUsbSpec& spec = {})
    {
        m_device = Add(spec);
        ASSERT_NE(m_device, nullptr);
        // The empty path leaves the choice of interface to the port; the next check makes sure it
        // took interface 0 of the device just added.
        ASSERT_EQ(m_port.OpenDevice(""), 1);
        ASSERT_EQ(m_port.GetPath(), PathOf(spec, 0));
    }

    // Declared first, so that they go after the testbed, whose worker calls into them.
    std::vector<std::shared_ptr<CUmockdevUsbDevice>> m_devices;
    // First: the emulation must exist before anything opens a device.
    CUmockdevTestbed m_testbed;
    std::shared_ptr<CUmockdevUsbDevice> m_device;
    // Members are destroyed in reverse order, so the port goes before the testbed it talks to.
    CNxDevicePort m_port;
};

}  // namespace

TEST_F(CNxLinuxUsbTest, EnumerationTakesVendorInterfacesWithABulkEndpointEachWayByTheIdentitySetting)
{
    CUmockdevUsbSpec product;  // 2-1, 8865:8857, interface 0
    CUmockdevUsbSpec otherVendor;
    otherVendor.location = "2-2";
    otherVendor.vendorId = 0x1234;
    CUmockdevUsbSpec hidFirst;  // a HID interface, then two vendor interfaces
    hidFirst.location = "2-3";
    hidFirst.productId = 0x8858;
    hidFirst.interfaces = {Interface{0, 0x03, {{0x83, 0x03, 64}}}, Interface{1, 0xFF, {{0x02}, {0x82}}},
                           Interface{2, 0xFF, {{0x04}, {0x84}}}};
    CUmockdevUsbSpec inOnly;
    inOnly.location = "2-4";
    inOnly.interfaces = {Interface{0, 0xFF, {{0x81}}}};
    for (const CUmockdevUsbSpec& spec : {product, otherVendor, hidFirst, inOnly}) {
        ASSERT_NE(Add(spec), nullptr);
    }

    // The cases name only the identity fields they change; the others keep their defaults. The
    // product id case therefore still asks for the default vendor.
    struct Case {
        const char* name;
        CNxCustomInterfaceIdentity identity;
        std::vector<std::string> paths;
    };
    // By default each device gives one path at most: 2-3 gives its interface 1, because 0 is HID
    // and 2 comes later. Asking for interface 2 finds only 2-3, as 2-1 has just interface 0. 2-4
    // appears in no case, since it has an IN endpoint but no OUT.
    const std::vector<Case> cases = {
        {"default", {}, {PathOf(product, 0), PathOf(hidFirst, 1)}},
        {"product id", {.productId = 0x8858}, {PathOf(hidFirst, 1)}},
        {"interface number", {.interfaceNumber = 2}, {PathOf(hidFirst, 2)}},
        {"other vendor", {.vendorId = 0x1234}, {PathOf(otherVendor, 0)}},
        {"nothing", {.productId = 0x9999}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNxLinuxPlatform platform(c.identity);
        const std::vector<CNxCustomInterfaceInfo> interfaces = platform.EnumerateCustomInterfaces();
        EXPECT_EQ(Paths(interfaces), c.paths);
    }
    const std::vector<CNxCustomInterfaceInfo> interfaces = CNxLinuxPlatform().EnumerateCustomInterfaces();
    ASSERT_EQ(interfaces.size(), 2U);
    EXPECT_EQ(interfaces[1].vendorId, 0x8865);
    EXPECT_EQ(interfaces[1].productId, 0x8858);
    EXPECT_EQ(interfaces[1].interfaceNumber, 1);

    // The lookup takes the first; the path parses as the high-speed class.
    std::string found;
    ASSERT_EQ(FindCustomDevicePath(found), 1);
    EXPECT_EQ(found, PathOf(product, 0));
    EXPECT_EQ(CNxInterfacePath::Parse(found)->GetKind(), CNxInterfacePath::Kind::VendorInterface);
}

TEST_F(CNxLinuxUsbTest, NoInterfacePresentOpensNothing)
{
    EXPECT_EQ(m_port.OpenDevice(""), 0);
    EXPECT_EQ(m_port.IsOpen(), 0);
    // This spec is never added to the testbed; it only supplies a well-formed path to a device
    // that is not there.
    CUmockdevUsbSpec product;
    EXPECT_EQ(m_port.OpenPath(PathOf(product, 0)), 0);
}

TEST_F(CNxLinuxUsbTest, OpeningClaimsTheInterfaceAndClosingReleasesIt)
{
    CUmockdevUsbSpec spec;
    // Bit 7 of an endpoint address gives the direction, so 0x02 and 0x82 are the bulk pair of
    // interface 1.
    spec.interfaces = {Interface{0, 0x03, {{0x83, 0x03, 64}}}, Interface{1, 0xFF, {{0x02}, {0x82}}}};
    m_device = Add(spec);
    ASSERT_NE(m_device, nullptr);
    ASSERT_EQ(m_port.OpenPath(PathOf(spec, 1)), 1);
    // Only the interface named by the path is claimed, not the HID one beside it.
    EXPECT_EQ(m_device->ClaimedInterfaces(), std::vector<int>{1});
    EXPECT_EQ(m_port.OpenDevice(PathOf(spec, 1)), 1) << "an open port stays in use";
    // The second open succeeded without claiming again.
    EXPECT_EQ(m_device->Claims(), 1);
    EXPECT_EQ(m_port.Close(), 1);
    EXPECT_TRUE(m_device->ClaimedInterfaces().empty());
}

TEST_F(CNxLinuxUsbTest, WritesAreBulkOutTransfersOfTheirOwnSizeAndReadsTakeOneInTransfer)
{
    OpenProduct();
    const Bytes header = {0x14, 0x05, 0, 0, 0, 0, 0, 0};
    const Bytes full = Pattern(512, 1);
    const Bytes last = Pattern(276, 2);
    // Writes of 8, 512 and 276 bytes must arrive as three transfers of just those sizes, neither
    // joined, split nor padded.
    for (const Bytes& write : {header, full, last}) {
        EXPECT_EQ(m_port.WriteTimeout(write.data(), static_cast<int>(write.size()), kTransferLimitMs),
                  static_cast<int>(write.size()));
    }
    EXPECT_EQ(m_port.Write(last.data(), static_cast<int>(last.size())), static_cast<int>(last.size()));
    // last stands twice because it was also sent through Write, the call without a limit.
    EXPECT_EQ(m_device->OutTransfers(), (std::vector<Bytes>{header, full, last, last}));

    // The version reply: up to 32 bytes; more in the same transfer is not the caller's.
    struct Case {
        Bytes sent;
        int count;
        int expected;
    };
    const Bytes longReply = Pattern(40, 3);
    // The second case sends 40 bytes to a caller that wants 32. The 8 left over must be gone: the
    // third case expects 8 bytes of its own and would fail if it were given the old ones.
    const std::vector<Case> cases = {
        {{'A', 'B', 'C', 0}, 32, 4},
        {longReply, 32, 32},
        {{1, 1, 0, 0, 0, 0, 0, 0}, 64, 8},
    };
    for (const Case& c : cases) {
        m_device->QueueIn(c.sent);
        uint8_t buffer[64] = {};
        // Starts at a value no read reports, so the check below shows that the call set it.
        int received = -1;
        ASSERT_EQ(m_port.ReadTimeout(buffer, c.count, &received, kTransferLimitMs), 1);
        ASSERT_EQ(received, c.expected);
        EXPECT_EQ(Bytes(buffer, buffer + received), Bytes(c.sent.begin(), c.sent.begin() + c.expected));
    }
    // IN transfers ask for whole high-speed packets.
    EXPECT_EQ(m_device->InRequestLengths(), (std::vector<int>{512, 512, 512}));
}

TEST_F(CNxLinuxUsbTest, BytesThatComeAfterAReadGaveUpGoToTheNextRead)
{
    OpenProduct();
    uint8_t buffer[32] = {};
    int received = -1;
    // Giving up ends only the caller's wait; the transfer stays in flight, and the bytes queued
    // next complete it.
    EXPECT_EQ(m_port.ReadTimeout(buffer, 32, &received, kGiveUpMs), 0);
    m_device->QueueIn({'L', 'A', 'T', 'E'});
    // Long enough for the transfer in flight to complete before anyone reads again.
    ASSERT_TRUE(m_device->WaitForInRequests(1, kDeviceWait));
    std::this_thread::sleep_for(kGiveUpMs * 1ms);
    // The buffer began as zeros, so any late write into it would show here.
    EXPECT_EQ(Bytes(buffer, buffer + 4), Bytes(4, 0)) << "nothing lands in the buffer of a read that gave up";
    ASSERT_EQ(m_port.ReadTimeout(buffer, 32, &received, kTransferLimitMs), 1);
    EXPECT_EQ(Bytes(buffer, buffer + received), (Bytes{'L', 'A', 'T', 'E'}));
    EXPECT_EQ(m_device->InRequestLengths().size(), 1U) << "the read took the transfer already in flight";
}

TEST_F(CNxLinuxUsbTest, CloseFromAnotherThreadEndsAPendingReadAtOnce)
{
    OpenProduct();
    auto reader = std::async(std::launch::async, [this] {
        uint8_t buffer[32];
        return m_port.Read(buffer, 32);
    });
    // Close must meet a read that is already waiting, so the test goes on only once the device has
    // seen the IN request.
    ASSERT_TRUE(m_device->WaitForInRequests(1, kDeviceWait));
    EXPECT_EQ(m_port.Close(), 1);
    // Read has no limit of its own, so only Close can end it within this wait.
    ASSERT_EQ(reader.wait_for(kDeviceWait), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_TRUE(m_device->ClaimedInterfaces().empty());
    EXPECT_EQ(m_device->UrbsInFlight(), 0) << "the IN transfer was cancelled and reaped";
}

TEST_F(CNxLinuxUsbTest, WriteThatTheDeviceDoesNotTakeEndsAtItsLimit)
{
    OpenProduct();
    // While the handler returns false the emulated device leaves OUT transfers untaken; setting
    // nullptr below lets them through again.
    m_device->SetOutHandler([](uint8_t, const Bytes&) { return false; });
    const Bytes data = Pattern(512, 4);
    EXPECT_EQ(m_port.WriteTimeout(data.data(), static_cast<int>(data.size()), kStallLimitMs), 0);
    // Running into the limit is not a broken link: the port stays usable, unlike after the unplug
    // in the next test.
    EXPECT_TRUE(m_port.IsUsable());
    m_device->SetOutHandler(nullptr);
    EXPECT_EQ(m_port.WriteTimeout(data.data(), static_cast<int>(data.size()), kTransferLimitMs), 512)
        << "the port goes on";
}

TEST_F(CNxLinuxUsbTest, UnplugMidTransferEndsTheWaitingReadAndBreaksThePort)
{
    OpenProduct();
    auto reader = std::async(std::launch::async, [this] {
        uint8_t buffer[64];
        int received = 0;
        return m_port.ReadTimeout(buffer, 64, &received, kLongWaitMs);
    });
    // The unplug has to hit a transfer under way, not come before the read.
    ASSERT_TRUE(m_device->WaitForInRequests(1, kDeviceWait));
    m_device->Unplug();
    // The read's own limit is 30 s and this wait is 5 s, so a reader that is ready here was ended
    // by the unplug, not by its timeout.
    ASSERT_EQ(reader.wait_for(kDeviceWait), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_FALSE(m_port.IsUsable());
    const Bytes data = Pattern(8, 5);
    // A broken port refuses further writes, yet it can still be closed normally.
    EXPECT_EQ(m_port.WriteTimeout(data.data(), 8, kTransferLimitMs), 0);
    EXPECT_EQ(m_port.Close(), 1);
}

TEST_F(CNxLinuxUsbTest, MonitorAnnouncesTheInterfaceOfTheConfiguredVendorUnderItsPath)
{
    for (const uint16_t vendorId : {uint16_t{0x8865}, uint16_t{0x1234}}) {
        SCOPED_TRACE(vendorId);
        // The source is made before the device is added, as it is the arrival that must be
        // announced. Each pass has a source for its own vendor.
        std::unique_ptr<CNxLinuxNoticeSource> source = CNxLinuxNoticeSource::Create(vendorId);
        ASSERT_NE(source, nullptr);
        CUmockdevUsbSpec spec;
        // Each pass uses a location of its own, so the paths of the two devices cannot be
        // confused.
        spec.location = vendorId == 0x8865 ? "2-5" : "2-6";
        spec.vendorId = vendorId;
        const std::shared_ptr<CUmockdevUsbDevice> device = Add(spec);
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(WaitForNotice(*source, NOTICE_ARRIVAL, PathOf(spec, 0)));
        device->Unplug();
        EXPECT_TRUE(WaitForNotice(*source, NOTICE_REMOVAL, PathOf(spec, 0)));
    }
}
