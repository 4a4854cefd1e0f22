#include "sim/CSimHidProduct.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/CSimFlashDigest.h"

using namespace std::chrono_literals;

namespace {

using Kind = CSimHidJobReport::Kind;

constexpr auto kJobLimit = 10s;

// The host's side of the bus for one product: it takes the product's input
// reports and keeps their codes and arrivals, and when the product came back.
class RecordingLink : public CSimHidLink {
public:
    struct Input {
        uint8_t code;
        Clock::time_point arrival;
    };

    void SendInputReport(const InputReport& report, Clock::time_point arrival) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inputs.push_back({report[1], arrival});
    }
    void Leave() override {}
    void Return() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_returns.push_back(Clock::now());
    }

    std::vector<Input> Inputs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inputs;
    }
    std::vector<Clock::time_point> Returns() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_returns;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Input> m_inputs;
    std::vector<Clock::time_point> m_returns;
};

std::array<uint8_t, CSimHidProduct::kOutputReportSize> Report(uint8_t code, const uint8_t* payload = nullptr,
                                                              size_t size = 0)
{
    std::array<uint8_t, CSimHidProduct::kOutputReportSize> report{};
    report[1] = code;
    for (size_t index = 0; index < size; ++index) {
        report[2 + index] = payload[index];
    }
    return report;
}

// A boot-loader job of chunks 32-byte data reports from the host ('A', the length, the data).
void SendLoaderJob(CSimHidProduct& product, const std::vector<uint8_t>& data, size_t chunks)
{
    const auto send = [&](const std::array<uint8_t, CSimHidProduct::kOutputReportSize>& report) {
        product.AcceptOutputReport(report.data(), report.size());
    };
    send(Report('A'));
    const uint32_t length = static_cast<uint32_t>(data.size());
    const uint8_t lengthBytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    send(Report('6', lengthBytes, sizeof lengthBytes));
    for (size_t chunk = 0; chunk < chunks; ++chunk) {
        send(Report('5', data.data() + chunk * CSimHidProduct::kPayloadSize, CSimHidProduct::kPayloadSize));
    }
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    }
    return bytes;
}

}  // namespace

TEST(CSimHidProductTest, KeepsTheFlashOnlyWithinItsLimitAndItsDigestAlwaysAndOnlyOfACompletedJob)
{
    const std::vector<uint8_t> image = Pattern(8 * CSimHidProduct::kPayloadSize, 5);
    struct Case {
        size_t keptImageLimit;
        bool kept;
    };
    for (const Case c : {Case{0, false}, Case{image.size() - 1, false}, Case{image.size(), true}}) {
        SCOPED_TRACE(c.keptImageLimit);
        CSimHidProduct product({.powerUpMode = CSimHidProductOptions::Mode::BootLoader,
                                .reportInterval = 0us,
                                .burnTime = 0ms,
                                .verifyTime = 0ms,
                                .keptImageLimit = c.keptImageLimit});
        RecordingLink link;
        product.Connect(&link);
        SendLoaderJob(product, image, 8);
        ASSERT_TRUE(product.WaitForJobs(1, kJobLimit));
        const std::string digest = CSimFlashDigest::Of(image);
        EXPECT_EQ(product.FlashSize(Kind::Loader), image.size());
        EXPECT_EQ(product.FlashDigest(Kind::Loader), digest);
        EXPECT_EQ(product.LoaderFlash(), c.kept ? image : std::vector<uint8_t>{});
        EXPECT_EQ(product.FlashSize(Kind::Application), 0u);

        // A job abandoned halfway leaves the flash of the one before, and reports its own bytes.
        const std::vector<uint8_t> other = Pattern(image.size(), 9);
        SendLoaderJob(product, other, 3);
        const auto probe = Report('1');
        product.AcceptOutputReport(probe.data(), probe.size());
        ASSERT_TRUE(product.WaitForJobs(2, kJobLimit));
        EXPECT_EQ(product.FlashDigest(Kind::Loader), digest);
        EXPECT_EQ(product.LoaderFlash(), c.kept ? image : std::vector<uint8_t>{});
        const std::vector<CSimHidJobReport> jobs = product.Jobs();
        ASSERT_EQ(jobs.size(), 2u);
        EXPECT_TRUE(jobs[0].completed);
        EXPECT_EQ(jobs[0].digest, digest);
        EXPECT_FALSE(jobs[1].completed);
        EXPECT_EQ(jobs[1].digest, CSimFlashDigest::Of(std::vector<uint8_t>(other.begin(), other.begin() + 3 * 32)));
        product.Connect(nullptr);
    }
}

TEST(CSimHidProductTest, BootLoaderSpeaksFirstOnlyOnceItsReportDelayAfterItsReturnHasPassed)
{
    constexpr auto kLeave = 5ms;
    constexpr auto kAway = 20ms;
    constexpr auto kInterval = 1ms;
    for (const std::chrono::milliseconds delay : {0ms, 400ms}) {
        SCOPED_TRACE(delay.count());
        CSimHidProduct product({.reportInterval = kInterval,
                                .leaveDelay = kLeave,
                                .restartDelay = kAway,
                                .loaderReportDelay = delay,
                                .burnTime = 0ms,
                                .verifyTime = 0ms,
                                .startsApplicationAfterJob = false});
        RecordingLink link;
        product.Connect(&link);
        const auto restart = Report('B');
        const CSimHidProduct::Clock::time_point crossed = product.AcceptOutputReport(restart.data(), restart.size());

        // The '6' is the first report after the restart, at its time by the product's own clock.
        const auto spoken = [&] { return !link.Inputs().empty(); };
        for (auto limit = CSimHidProduct::Clock::now() + kJobLimit;
             !spoken() && CSimHidProduct::Clock::now() < limit;) {
            std::this_thread::sleep_for(1ms);
        }
        const std::vector<RecordingLink::Input> inputs = link.Inputs();
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_EQ(inputs[0].code, '6');
        EXPECT_EQ(inputs[0].arrival - crossed, kLeave + kAway + delay + kInterval);
        const std::vector<CSimHidProduct::Clock::time_point> returns = link.Returns();
        ASSERT_EQ(returns.size(), 1u);
        // It is back on the bus while it holds the report, not away for longer.
        if (delay > 0ms) {
            EXPECT_GT(inputs[0].arrival - returns[0], delay / 2);
        }

        // The held report changes nothing of the job that follows.
        const std::vector<uint8_t> image = Pattern(3 * CSimHidProduct::kPayloadSize, 7);
        const uint8_t lengthBytes[4] = {static_cast<uint8_t>(image.size()), 0, 0, 0};
        const auto length = Report('6', lengthBytes, sizeof lengthBytes);
        product.AcceptOutputReport(length.data(), length.size());
        for (size_t chunk = 0; chunk < 3; ++chunk) {
            const auto data =
                Report('5', image.data() + chunk * CSimHidProduct::kPayloadSize, CSimHidProduct::kPayloadSize);
            product.AcceptOutputReport(data.data(), data.size());
        }
        ASSERT_TRUE(product.WaitForJobs(1, kJobLimit));
        EXPECT_TRUE(product.Jobs()[0].completed);
        EXPECT_EQ(product.ApplicationFlash(), image);
        product.Connect(nullptr);
    }
}
