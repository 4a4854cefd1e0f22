// A whole virtual-COM job through the real Linux layer under umockdev: the
// product's virtual serial port is an emulated ttyACM on a USB device, and its
// boot loader an emulated hidraw device that appears on the same USB port once
// the serial port has gone. Another product with the same HID ids sits on the
// hub from the start.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CUmockdevProductLink.h"
#include "CUmockdevTestbed.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxNoticePump.h"
#include "protocols/CNxVComUpgradeUtil.h"
#include "sim/CSimHidProduct.h"
#include "tests/support/CRecordingCallback.h"
#include "tests/support/FastSimProducts.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;

namespace {

constexpr std::array<uint8_t, 10> kMenuCommand = {0x16, 0x4D, 0x0D, '%', 'N', 'E', 'W', 'F', 'W', '.'};
constexpr std::array<uint8_t, 7> kMenuAcknowledged = {'%', 'N', 'E', 'W', 'F', 'W', 0x06};
// Once the host has been quiet this long after an acknowledgement, the application restarts.
constexpr auto kQuietBeforeRestart = 100ms;
constexpr auto kPeerPoll = 10ms;
constexpr auto kApplicationLimit = 20s;  // generous: only a hang exceeds it

CSimHidProductOptions FastBootLoader()
{
    CSimHidProductOptions options = FastHidProduct();
    options.powerUpMode = CSimHidProductOptions::Mode::BootLoader;
    return options;
}

// The product's application on the test's end of the emulated tty: it
// acknowledges every menu command and, once the host is quiet, calls restart
// (which takes the serial port away and brings the boot loader up).
class ApplicationOnTheTty {
public:
    ApplicationOnTheTty(int peer, std::function<void()> restart) : m_peer(peer), m_restart(std::move(restart))
    {
        m_thread = std::thread(&ApplicationOnTheTty::Run, this);
    }
    ~ApplicationOnTheTty()
    {
        m_bStopping = true;
        m_thread.join();
    }
    ApplicationOnTheTty(const ApplicationOnTheTty&) = delete;
    ApplicationOnTheTty& operator=(const ApplicationOnTheTty&) = delete;

    int CommandsHeard() const { return m_nCommands.load(); }
    bool Restarted() const { return m_bRestarted.load(); }

private:
    void Run()
    {
        std::vector<uint8_t> heard;
        auto lastHeard = std::chrono::steady_clock::now();
        const auto giveUp = lastHeard + kApplicationLimit;
        while (!m_bStopping && std::chrono::steady_clock::now() < giveUp) {
            pollfd descriptor{m_peer, POLLIN, 0};
            uint8_t buffer[64];
            // Once the host has closed the line, the peer reports a hang-up and reads nothing.
            const ssize_t count = ::poll(&descriptor, 1, static_cast<int>(kPeerPoll.count())) > 0 &&
                                          (descriptor.revents & POLLIN) != 0
                                      ? ::read(m_peer, buffer, sizeof(buffer))
                                      : 0;
            if (count > 0) {
                for (ssize_t index = 0; index < count; ++index) {
                    heard.push_back(buffer[index]);
                    if (heard.size() > kMenuCommand.size()) {
                        heard.erase(heard.begin());
                    }
                    if (std::equal(heard.begin(), heard.end(), kMenuCommand.begin(), kMenuCommand.end())) {
                        heard.clear();
                        ++m_nCommands;
                        (void)::write(m_peer, kMenuAcknowledged.data(), kMenuAcknowledged.size());
                    }
                }
                lastHeard = std::chrono::steady_clock::now();
                continue;
            }
            if (descriptor.revents != 0 && (descriptor.revents & POLLIN) == 0) {
                std::this_thread::sleep_for(kPeerPoll);
            }
            if (m_nCommands > 0 && std::chrono::steady_clock::now() - lastHeard >= kQuietBeforeRestart) {
                m_restart();
                m_bRestarted = true;
                return;
            }
        }
    }

    const int m_peer;
    const std::function<void()> m_restart;
    std::atomic<bool> m_bStopping{false};
    std::atomic<int> m_nCommands{0};
    std::atomic<bool> m_bRestarted{false};
    std::thread m_thread;
};

}  // namespace

TEST(VComUpgradeLinuxTest, ImageGoesIntoTheBootLoaderOnTheSerialPortsUsbPort)
{
    // Made before the notice source, so that the udev monitor sees the emulation.
    CUmockdevTestbed testbed;
    ASSERT_TRUE(testbed.IsReady());
    GetDeviceManager().Reset();

    // Another product in its boot loader, enumerated first.
    CUmockdevHidSpec otherSpec;
    otherSpec.location = "1-4.1";
    const std::shared_ptr<CUmockdevHidDevice> otherDevice = testbed.AddHidDevice(otherSpec);
    ASSERT_NE(otherDevice, nullptr);
    const auto other = std::make_shared<CSimHidProduct>(FastBootLoader());
    CUmockdevProductLink otherLink(testbed, otherDevice, other);

    // The commanded product's application, on the hub's next port.
    CUmockdevSerialSpec serialSpec;
    serialSpec.location = "1-4.2";
    serialSpec.vendorId = 0x8865;
    const std::string ttyNode = testbed.AddSerialPort(serialSpec);
    ASSERT_FALSE(ttyNode.empty());
    const auto loader = std::make_shared<CSimHidProduct>(FastBootLoader());
    std::shared_ptr<CUmockdevHidDevice> loaderDevice;
    std::unique_ptr<CUmockdevProductLink> loaderLink;
    {
        CNxNoticePump pump;
        ASSERT_TRUE(pump.Start());
        ApplicationOnTheTty application(testbed.PeerFd(ttyNode), [&] {
            testbed.RemoveSerialPort(ttyNode);
            CUmockdevHidSpec loaderSpec;
            loaderSpec.location = serialSpec.location;
            loaderDevice = testbed.AddHidDevice(loaderSpec);
            if (loaderDevice != nullptr) {
                loaderLink = std::make_unique<CUmockdevProductLink>(testbed, loaderDevice, loader);
            }
        });

        TempDir dir;
        const std::vector<uint8_t> image = PatternImage(1100);
        CRecordingCallback recorder;
        CNxVComUpgradeUtil engine;
        CNxVComTimings timings;
        timings.port.readPerByte = 10ms;
        timings.port.readConstant = 150ms;
        timings.answerLimit = 300ms;
        timings.loaderArrivalLimit = 5s;
        timings.loaderSettle = 50ms;
        timings.restartArrivalLimit = 50ms;
        timings.restartSettle = 20ms;
        timings.ackWait = 300ms;
        timings.replyLimit = 5s;
        engine.SetTimings(timings);

        ASSERT_EQ(engine.StartUpgrade(dir.WriteFile("image.bin", image), &recorder), 1);
        ASSERT_EQ(recorder.WaitForResult(60s), 1) << ::testing::PrintToString(recorder.Messages());
        engine.WaitForJob();

        EXPECT_EQ(application.CommandsHeard(), 3);
        EXPECT_TRUE(application.Restarted());
        EXPECT_EQ(recorder.Messages().back(), "升级成功.\r\n");
        EXPECT_EQ(loader->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
        EXPECT_TRUE(otherDevice->OutputReports().empty());
        EXPECT_EQ(other->OutputReports(), 0);
    }
    loaderLink.reset();
    GetDeviceManager().Reset();
}
