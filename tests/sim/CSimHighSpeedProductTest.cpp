// The simulated high-speed product on its own: what it answers and when,
// seen through a link that records what the product hands the host.

#include "sim/CSimHighSpeedProduct.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

class RecordingLink : public CSimHighSpeedLink {
public:
    struct Sent {
        Bytes message;
        Clock::time_point arrival;
    };

    void SendBulkIn(const std::vector<uint8_t>& message, Clock::time_point arrival) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back({message, arrival});
    }
    void Leave() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_leaves;
    }
    std::vector<Sent> SentMessages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    int Leaves() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_leaves;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Sent> m_sent;
    int m_leaves = 0;
};

Bytes Header(uint32_t length)
{
    return {static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24),
            0,
            0,
            0,
            0};
}

Bytes Pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<uint8_t>(index * 13 + 5);
    }
    return bytes;
}

class SimHighSpeedProductTest : public ::testing::Test {
protected:
    void Connect(CSimHighSpeedOptions options)
    {
        product = std::make_unique<CSimHighSpeedProduct>(std::move(options));
        product->Connect(&link);
    }
    std::optional<Clock::time_point> Write(const Bytes& bytes)
    {
        return product->AcceptBulkOut(bytes.data(), bytes.size());
    }

    RecordingLink link;
    std::unique_ptr<CSimHighSpeedProduct> product;
};

}  // namespace

TEST_F(SimHighSpeedProductTest, TakesDataAtTheBulkPaceAndTimesItsAnswersFromTheCrossings)
{
    CSimHighSpeedOptions options;
    options.bulkBytesPerSecond = 5120;  // 100 ms for 512 bytes: slow enough that no write finds the bus idle
    options.versionDelay = 300us;
    options.burnTime = 40ms;
    Connect(options);

    const std::optional<Clock::time_point> header = Write(Header(1024));
    ASSERT_TRUE(header.has_value());
    const std::optional<Clock::time_point> first = Write(Pattern(512));
    const std::optional<Clock::time_point> second = Write(Pattern(512));
    ASSERT_TRUE(first && second);
    // Back to back: each write crosses one transfer time after the one before.
    EXPECT_EQ(*second - *first, std::chrono::duration_cast<Clock::duration>(100ms));

    const std::vector<RecordingLink::Sent> sent = link.SentMessages();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].message, (Bytes{'T', 'R', 'E', 'L', 'L', 'I', 'Q', '-', 'S', 'I', 'M',
                                      ' ', 'H', 'S', ' ', 'V', '1', '.', '0', '0', 0x00}));
    EXPECT_EQ(sent[0].arrival, *header + 300us);
    EXPECT_EQ(sent[1].message, options.verdict);
    EXPECT_EQ(sent[1].arrival, *second + 40ms);
    Bytes image = Pattern(512);
    const Bytes more = Pattern(512);
    image.insert(image.end(), more.begin(), more.end());
    EXPECT_EQ(product->Flash(), image);
}

TEST_F(SimHighSpeedProductTest, HeaderAndDataMayShareOrSplitWritesAndEachHeaderStartsAJob)
{
    CSimHighSpeedOptions options;
    options.bulkBytesPerSecond = 0;
    options.versionEndsWithNul = false;
    Connect(options);

    // The header in two pieces, the second carrying the first data bytes.
    Bytes header = Header(10);
    ASSERT_TRUE(Write(Bytes(header.begin(), header.begin() + 3)));
    Bytes rest(header.begin() + 3, header.end());
    rest.insert(rest.end(), {1, 2, 3, 4});
    ASSERT_TRUE(Write(rest));
    ASSERT_TRUE(Write({5, 6, 7, 8, 9, 10}));
    // A second job after the verdict: an empty image, answered at once.
    ASSERT_TRUE(Write(Header(0)));

    const std::vector<CSimHighSpeedJobReport> jobs = product->Jobs();
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_EQ(jobs[0].header, Header(10));
    EXPECT_EQ(jobs[0].image, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(jobs[0].writeSizes, (std::vector<int>{4, 6}));
    EXPECT_TRUE(jobs[1].completed);
    EXPECT_TRUE(product->Flash().empty()) << "the flash holds what the last job burnt";
    const std::vector<RecordingLink::Sent> sent = link.SentMessages();
    ASSERT_EQ(sent.size(), 4U) << "version and verdict, twice";
    EXPECT_EQ(sent[0].message, Bytes(options.versionText.begin(), options.versionText.end()));
}

TEST_F(SimHighSpeedProductTest, FaultsStopTheExchangeWhereTheyAreSet)
{
    struct Case {
        const char* name;
        CSimHighSpeedFaults faults;
        int writesTaken;  // of the header and three data writes
        size_t messages;  // version and verdict as far as they go out
        int leaves;
    };
    const std::vector<Case> cases = {
        {"silent after the header", {.silentAfterHeader = true}, 4, 0, 0},
        {"no verdict", {.noVerdict = true}, 4, 1, 0},
        {"cable pulled at write 3", {.pullCableAtWrite = 3}, 2, 1, 1},
        {"endpoint stalls at write 2", {.stallAtWrite = 2}, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimHighSpeedOptions options;
        options.bulkBytesPerSecond = 0;
        options.faults = c.faults;
        RecordingLink caseLink;
        CSimHighSpeedProduct caseProduct(options);
        caseProduct.Connect(&caseLink);
        int taken = 0;
        for (const Bytes& write : {Header(30), Pattern(10), Pattern(10), Pattern(10)}) {
            taken += caseProduct.AcceptBulkOut(write.data(), write.size()).has_value() ? 1 : 0;
        }
        EXPECT_EQ(taken, c.writesTaken);
        EXPECT_EQ(caseLink.SentMessages().size(), c.messages);
        EXPECT_EQ(caseLink.Leaves(), c.leaves);
    }
}
