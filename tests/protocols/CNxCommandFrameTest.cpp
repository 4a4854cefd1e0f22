#include "protocols/CNxCommandFrame.h"

#include <gtest/gtest.h>

#include "protocols/CRX4400UpgradeUtil.h"
#include "protocols/CZP714UpgradeUtil.h"

TEST(CommandFrameTest, FramesOfBothFamiliesAreByteExact)
{
    const CNxProductWords::WordBytes word = {0x12, 0x34, 0x56, 0x78};
    // 09 5A 04 00 00 12 34 56 78: the sum 0x017B gives the checksum 0xFE85.
    const std::vector<uint8_t> bootEntry = {0x09, 0x5A, 0x04, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0xFE, 0x85};
    const struct {
        const char* name;
        std::vector<uint8_t> built;
        std::vector<uint8_t> expected;
    } rows[] = {
        {"RX4400 probe", CRX4400UpgradeUtil::ProbeFrame(), {0x06, 0xD7, 0x04, 0x00, 0x01, 0x31, 0xFE, 0xED}},
        {"ZP714 probe", CZP714UpgradeUtil::ProbeFrame(), {0x04, 0xC8, 0x04, 0x00, 0xFF, 0x30}},
        {"RX4400 boot entry", CRX4400UpgradeUtil::BootEntryFrame(word), bootEntry},
        {"ZP714 boot entry", CZP714UpgradeUtil::BootEntryFrame(word), bootEntry},
        {"acknowledgement",
         CNxCommandFrame::Build(0xD0, {}, CNxCommandFrame::kSourceProduct),
         {CNxCommandFrame::COMMAND_ACK_FRAME.begin(), CNxCommandFrame::COMMAND_ACK_FRAME.end()}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.built, row.expected) << row.name;
        EXPECT_TRUE(CNxCommandFrame::IsValid(row.built)) << row.name;
    }
    EXPECT_EQ(std::vector<uint8_t>(CNxCommandFrame::COMMAND_ACK_FRAME.begin(),
                                   CNxCommandFrame::COMMAND_ACK_FRAME.end()),
              (std::vector<uint8_t>{0x04, 0xD0, 0x00, 0x00, 0xFF, 0x2C}));
}

TEST(CommandFrameTest, ChecksumIsTheTwosComplementOfTheSumModulo65536)
{
    const uint8_t zeros[4] = {};
    EXPECT_EQ(CNxCommandFrame::Checksum(zeros, sizeof zeros), 0x0000);
    // 300 bytes of 0xFF sum to 0x12AD4, which wraps to 0x2AD4.
    const std::vector<uint8_t> large(300, 0xFF);
    EXPECT_EQ(CNxCommandFrame::Checksum(large.data(), large.size()), 0xD52C);
}

TEST(CommandFrameTest, IsValidRefusesWrongLengthsAndChecksums)
{
    std::vector<uint8_t> frame = CZP714UpgradeUtil::ProbeFrame();
    frame.back() ^= 0x01;
    EXPECT_FALSE(CNxCommandFrame::IsValid(frame));
    std::vector<uint8_t> longer = CZP714UpgradeUtil::ProbeFrame();
    longer.push_back(0x00);
    EXPECT_FALSE(CNxCommandFrame::IsValid(longer));
    EXPECT_FALSE(CNxCommandFrame::IsValid({0x02, 0xD0, 0xFF, 0x2E}));
    EXPECT_FALSE(CNxCommandFrame::IsValid({}));
}
