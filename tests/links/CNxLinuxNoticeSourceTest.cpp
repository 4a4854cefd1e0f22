// The udev monitor behind the device notices, and the notice pump that
// delivers them, against devices emulated by umockdev.

#include <gtest/gtest.h>
#include <poll.h>
#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CUmockdevTestbed.h"
#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using Notices = std::vector<std::pair<int32_t, std::string>>;

constexpr auto kEventWait = 5s;     // generous: only a lost event exceeds it
constexpr auto kQuietWait = 150ms;  // long enough for a stray event to show

// The tests compare whole strings against these two paths, so the location must stay the one
// AddProduct plugs in, and the ids must stay those CUmockdevHidSpec has by default.
const std::string kHidPath = CNxInterfacePath::HidPathFor("1-4.2:1.0", HID_VENDOR_ID, HID_PRODUCT_ID);
const std::string kUsbPath = CNxInterfacePath::UsbPathFor("1-4.2", HID_VENDOR_ID, HID_PRODUCT_ID);

// Keeps only code and path, in the order given, so that whole sequences compare with one
// EXPECT_EQ.
Notices AsPairs(const std::vector<DeviceNotice>& notices)
{
    Notices pairs;
    for (const DeviceNotice& notice : notices) {
        pairs.emplace_back(notice.code, notice.devicePath);
    }
    return pairs;
}

// Reads notices until count have come or the wait is over.
Notices ReadNotices(CNxNoticeSource& source, size_t count, std::chrono::milliseconds wait = kEventWait)
{
    Notices notices;
    const Clock::time_point deadline = Clock::now() + wait;
    // Every notice of a batch is kept, even beyond count, so an unexpected extra one in the same
    // batch fails the caller's comparison. With a count of 1 and kQuietWait the same loop checks
    // for silence: it returns early with a stray notice, or empty after 150 ms.
    while (notices.size() < count && Clock::now() < deadline) {
        pollfd descriptor{source.Readiness().NativeHandle(), POLLIN, 0};
        // Worked out anew on each pass, since earlier wakeups have used up part of the wait. The
        // deadline can pass between the loop's test and this line, and poll takes a negative
        // timeout as "wait for ever", hence the clamp to 0 below.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(&descriptor, 1, static_cast<int>(std::max<int64_t>(remaining.count(), 0))) > 0) {
            // A wakeup may bring an empty list; the loop then simply waits for the rest of the
            // time.
            const Notices read = AsPairs(source.ReadNotices());
            notices.insert(notices.end(), read.begin(), read.end());
        }
    }
    return notices;
}

// A USB device with one interface of the given class and a bulk endpoint.
bool AddVendorDevice(CUmockdevTestbed& testbed, const std::string& slot, const std::string& location,
                     const std::string& vendorId, const std::string& productId, const std::string& interfaceClass)
{
    // The slot gives each device a PCI parent of its own. Slot "11" with location "2-1" becomes
    // /devices/pci0000:00/0000:00:11.0/usb2/2-1, and its interface sits below that as 2-1:1.0.
    const std::string usbPath = "/devices/pci0000:00/0000:00:" + slot + ".0/usb2/" + location;
    // Two umockdev records divided by an empty line, the device before its interface. P is the
    // sysfs path, E a udev property, A a sysfs attribute; the ids are hex digits without 0x, as
    // sysfs shows them. Endpoint 01 goes out and 81 comes in, since the top bit of a USB endpoint
    // address marks IN.
    const std::string description = "P: " + usbPath +
                                    "\n"
                                    "E: SUBSYSTEM=usb\n"
                                    "E: DEVTYPE=usb_device\n"
                                    "A: idVendor=" +
                                    vendorId +
                                    "\n"
                                    "A: idProduct=" +
                                    productId +
                                    "\n"
                                    "\n"
                                    "P: " +
                                    usbPath + "/" + location +
                                    ":1.0\n"
                                    "E: SUBSYSTEM=usb\n"
                                    "E: DEVTYPE=usb_interface\n"
                                    "A: bInterfaceClass=" +
                                    interfaceClass +
                                    "\n"
                                    "A: ep_01/type=Bulk\n"
                                    "A: ep_81/type=Bulk\n";
    // GLib hands over an allocated error on failure, which has to be freed; g_clear_error does
    // nothing when the pointer is still null. Callers learn only whether the device was added.
    GError* error = nullptr;
    const bool added = umockdev_testbed_add_from_string(testbed.Handle(), description.c_str(), &error) != FALSE;
    g_clear_error(&error);
    return added;
}

class CNxLinuxNoticeSourceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without an emulation.
    void SetUp() override { ASSERT_TRUE(m_testbed.IsReady()); }

    std::shared_ptr<CUmockdevHidDevice> AddProduct()
    {
        CUmockdevHidSpec spec;
        spec.location = "1-4.2";
        return m_testbed.AddHidDevice(spec);
    }

    // First: the monitor must be made under the emulation.
    CUmockdevTestbed m_testbed;
};

}  // namespace

// One HID device gives two notices. The USB device comes first on arrival and last on removal,
// because the interface exists only beneath it; the order is part of what is checked.
TEST_F(CNxLinuxNoticeSourceTest, ArrivalAndRemovalCarryOnePathAcrossARestart)
{
    const std::unique_ptr<CNxNoticeSource> source = CNxPlatform::Current().CreateNoticeSource();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->Readiness().IsValid());
    // Nothing has been plugged in yet, so the read must come back empty.
    EXPECT_TRUE(source->ReadNotices().empty());

    const std::shared_ptr<CUmockdevHidDevice> device = AddProduct();
    ASSERT_TRUE(device);
    const Notices arrival = ReadNotices(*source, 2);
    EXPECT_EQ(arrival, (Notices{{NOTICE_ARRIVAL, kUsbPath}, {NOTICE_ARRIVAL, kHidPath}}));
    // The class has to be recoverable from the path text alone, here for both kinds of path.
    EXPECT_EQ(InterfaceClassOf(kHidPath), HID_CLASS_GUID);
    EXPECT_EQ(InterfaceClassOf(kUsbPath), USB_CLASS_GUID);

    m_testbed.Unplug(*device);
    EXPECT_EQ(ReadNotices(*source, 2), (Notices{{NOTICE_REMOVAL, kHidPath}, {NOTICE_REMOVAL, kUsbPath}}));

    // Back under the next hidraw number: the same paths, as the engines expect.
    const std::string firstNode = device->Node();
    ASSERT_TRUE(m_testbed.Replug(*device));
    // Without a changed node the comparisons below would prove nothing: they show that the path
    // does not depend on the hidraw number.
    ASSERT_NE(device->Node(), firstNode);
    const Notices again = ReadNotices(*source, 2);
    ASSERT_EQ(again.size(), 2U);
    EXPECT_TRUE(SameDevicePath(again[1].second, arrival[1].second));
    EXPECT_EQ(again, arrival);
    // Two notices are all a replug may cause; a late third would show within this quiet wait.
    EXPECT_TRUE(ReadNotices(*source, 1, kQuietWait).empty());
}

// The source never sees this device arrive, yet its removal notices must carry the same full paths
// as for a device that did.
TEST_F(CNxLinuxNoticeSourceTest, DevicesPresentBeforeTheSourceGoWithTheirPaths)
{
    const std::shared_ptr<CUmockdevHidDevice> device = AddProduct();
    ASSERT_TRUE(device);
    const std::unique_ptr<CNxNoticeSource> source = CNxPlatform::Current().CreateNoticeSource();
    ASSERT_TRUE(source);
    // Devices already present are not announced when the source is made.
    EXPECT_TRUE(ReadNotices(*source, 1, kQuietWait).empty());

    m_testbed.Unplug(*device);
    EXPECT_EQ(ReadNotices(*source, 2), (Notices{{NOTICE_REMOVAL, kHidPath}, {NOTICE_REMOVAL, kUsbPath}}));
}

TEST_F(CNxLinuxNoticeSourceTest, OnlyTheProductsVendorInterfaceHasTheCustomClass)
{
    const std::unique_ptr<CNxNoticeSource> source = CNxPlatform::Current().CreateNoticeSource();
    ASSERT_TRUE(source);

    // These strings are hexadecimal and match the numbers below: "8865" here is 0x8865 there.
    ASSERT_TRUE(AddVendorDevice(m_testbed, "11", "2-1", "8865", "8857", "ff"));
    ASSERT_TRUE(AddVendorDevice(m_testbed, "12", "2-2", "0403", "6001", "ff"));  // a serial bridge
    ASSERT_TRUE(AddVendorDevice(m_testbed, "13", "2-3", "8865", "8858", "08"));  // not vendor-specific
    const std::string customPath = CNxInterfacePath::VendorInterfacePathFor("2-1:1.0", 0x8865, 0x8857);
    // The format is spelled out once as a literal. The other expectations build their paths with
    // the same helpers, so they would still hold if the format changed.
    EXPECT_EQ(customPath, "usbif:2-1:1.0#VID_8865&PID_8857#{e8807c8a-349b-46a9-85e9-57fbe4f9b9e7}");
    // Three devices give four notices: only 2-1 has both the vendor id and the class ff, so it
    // alone is followed by a custom interface path. 2-2 fails on the vendor, 2-3 on the class.
    EXPECT_EQ(ReadNotices(*source, 4), (Notices{
                                           {NOTICE_ARRIVAL, CNxInterfacePath::UsbPathFor("2-1", 0x8865, 0x8857)},
                                           {NOTICE_ARRIVAL, customPath},
                                           {NOTICE_ARRIVAL, CNxInterfacePath::UsbPathFor("2-2", 0x0403, 0x6001)},
                                           {NOTICE_ARRIVAL, CNxInterfacePath::UsbPathFor("2-3", 0x8865, 0x8858)},
                                       }));
    EXPECT_TRUE(ReadNotices(*source, 1, kQuietWait).empty());
}

TEST_F(CNxLinuxNoticeSourceTest, AVirtualSerialPortAnnouncesItsUsbDeviceOnceItIsThere)
{
    const std::unique_ptr<CNxNoticeSource> source = CNxPlatform::Current().CreateNoticeSource();
    ASSERT_TRUE(source);
    CUmockdevSerialSpec spec;
    spec.location = "3-1";
    ASSERT_FALSE(m_testbed.AddSerialPort(spec).empty());

    // The device first, then again when its serial port has appeared.
    const std::string usbPath = CNxInterfacePath::UsbPathFor("3-1", spec.vendorId, spec.productId);
    EXPECT_EQ(ReadNotices(*source, 2), (Notices{{NOTICE_ARRIVAL, usbPath}, {NOTICE_ARRIVAL, usbPath}}));
}

namespace {

// Records the notices it is given, on whatever thread gives them.
class RecordingListener : public CMsgHandler {
public:
    void OnDeviceNotice(DeviceNotice notice) override
    {
        // Notices may come on a different thread from the one in WaitFor, so the list is touched
        // only under the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.emplace_back(notice.code, notice.devicePath);
        m_changed.notify_all();
    }

    Notices WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before sleeping, so notices that came earlier count too. After 5
        // s the wait ends regardless, and the caller's comparison then shows what is lacking.
        m_changed.wait_for(lock, kEventWait, [&] { return m_notices.size() >= count; });
        // Copied while the lock is held. The list is never cleared, so count means the total since
        // the start, not the number of new notices.
        return m_notices;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Notices m_notices;
};

}  // namespace

// Two recorders cover the two ways to be told: listener stands in the device listener list, window
// is handed to the manager with the HID registration.
TEST_F(CNxLinuxNoticeSourceTest, ThePumpDeliversTheNoticesOfTheRegisteredClasses)
{
    CNxDeviceManager manager;
    RecordingListener listener;
    RecordingListener window;
    GetDeviceListenerList().Add(&listener);

    // Started before any registration: the source appears later.
    CNxNoticePump pump(manager);
    ASSERT_TRUE(pump.Start());
    manager.RegisterHidNotifications(&window);
    ASSERT_TRUE(manager.NoticeReadiness().IsValid());

    const std::shared_ptr<CUmockdevHidDevice> device = AddProduct();
    ASSERT_TRUE(device);
    // The USB device class is not registered: only the HID interface is told.
    EXPECT_EQ(listener.WaitFor(1), (Notices{{NOTICE_ARRIVAL, kHidPath}}));
    EXPECT_EQ(window.WaitFor(1), (Notices{{NOTICE_ARRIVAL, kHidPath}}));

    // Registering later replays nothing: the arrival of the USB device, already past, stays absent
    // from the list expected below, while its removal is there.
    manager.RegisterUsbNotifications();
    m_testbed.Unplug(*device);
    // Three in total: the HID arrival recorded earlier and the two removals.
    EXPECT_EQ(listener.WaitFor(3),
              (Notices{{NOTICE_ARRIVAL, kHidPath}, {NOTICE_REMOVAL, kHidPath}, {NOTICE_REMOVAL, kUsbPath}}));

    // The order matters: deliveries end first, then the listener leaves the list, which holds a
    // pointer to an object on this test's stack.
    pump.Stop();
    EXPECT_FALSE(pump.IsRunning());
    GetDeviceListenerList().Remove(&listener);
    manager.Reset();
}
