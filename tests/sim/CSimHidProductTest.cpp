#include "sim/CSimHidProduct.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <vector>

#include "sim/CSimFlashDigest.h"

using namespace std::chrono_literals;

namespace {

using Kind = CSimHidJobReport::Kind;

constexpr auto kJobLimit = 10s;

// The host's side of the bus for one product: it takes the product's input
// reports and keeps their codes.
class RecordingLink : public CSimHidLink {
public:
    void SendInputReport(const InputReport& report, Clock::time_point) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codes.push_back(report[1]);
    }
    void Leave() override {}
    void Return() override {}

private:
    std::mutex m_mutex;
    std::vector<uint8_t> m_codes;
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
