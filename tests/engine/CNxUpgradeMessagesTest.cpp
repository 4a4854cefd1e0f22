#include "engine/CNxUpgradeMessages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using M = CNxUpgradeMessages;

TEST(UpgradeMessagesTest, EveryTextHasItsOwnCodeAndAnEnglishLineEndingAsItDoes)
{
    std::set<std::string> codes;
    for (const M::Entry& entry : M::Table()) {
        EXPECT_TRUE(codes.insert(entry.code).second) << entry.code;
        EXPECT_EQ(M::CodeOf(entry.text()), entry.code);
        const std::string text = entry.text();
        const std::string english = entry.english;
        const bool textBreaks = text.ends_with("\r\n");
        EXPECT_EQ(english.ends_with("\r\n"), textBreaks) << entry.code;
        EXPECT_EQ(entry.failure, text.starts_with("错误")) << entry.code;
    }
    EXPECT_EQ(codes.size(), 25u);
}

TEST(UpgradeMessagesTest, LineWithAppendedWordsKeepsItsCodeAndItsWords)
{
    struct Case {
        std::string line;
        std::string code;
        std::string english;
    };
    const Case cases[] = {
        {M::MsgVersionInfo() + "TQ1900 V2.1\r\n", "version-info", "Version information: TQ1900 V2.1\r\n"},
        {M::MsgBurnFirmware() + "app.bin\r\n", "burn-firmware", "Burning firmware: app.bin\r\n"},
        {M::ErrOpenPort(), "open-port", "Error: cannot open the device port!\r\n"},
        {"不是状态行\r\n", "", "不是状态行\r\n"},
        {"", "", ""},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(M::CodeOf(entry.line), entry.code) << entry.line;
        EXPECT_EQ(M::English(entry.line), entry.english) << entry.line;
    }
}

TEST(UpgradeMessagesTest, FailureIsTheFirstFailingStepsOwnText)
{
    struct Case {
        std::vector<std::string> lines;
        int result;
        std::string code;
    };
    const Case cases[] = {
        {{M::MsgUpgrading(), M::ErrTimeout(), M::ErrTransfer(), M::ErrUpgradeFailed()}, 0, "timeout"},
        {{M::MsgUpgrading(), M::ErrUpgradeFailed(), M::ErrFlashVerify()}, 0, "flash-verify"},
        {{M::ErrUpgradeFailed()}, 0, "upgrade-failed"},
        {{}, 0, "upgrade-failed"},
        {{M::MsgBurning(), M::MsgUpgradeOk()}, 1, ""},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(M::FailureCode(entry.lines, entry.result), entry.code);
    }
}
