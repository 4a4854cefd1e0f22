#include "engine/CNxProductWords.h"

#include <gtest/gtest.h>

#include "TrelliqBuildConfig.h"

TEST(ProductWordsTest, ParsesThreeWordsInWireOrder)
{
    const auto words = CNxProductWords::Parse("0102A0B0,deadBEEF,00000001");
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->Word(0), (CNxProductWords::WordBytes{0x01, 0x02, 0xA0, 0xB0}));
    EXPECT_EQ(words->Word(1), (CNxProductWords::WordBytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(words->Word(2), (CNxProductWords::WordBytes{0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(words->ToString(), "0102A0B0,DEADBEEF,00000001");
}

TEST(ProductWordsTest, RefusesEveryOtherText)
{
    const char* const refused[] = {
        "",
        "0102A0B0",                     // one word
        "0102A0B0,0102A0B0",            // two words
        "0102A0B0,0102A0B0,0102A0B0,",  // trailing comma
        "0102A0B0,0102A0B0,0102A0B0,00000000",
        "0102A0B,0102A0B0,0102A0B00",  // digits shifted across a comma
        "0102A0B0,0102A0B0,0102A0BG",  // not a hex digit
        "0x02A0B0,0102A0B0,0102A0B0",
        "0102A0B0;0102A0B0;0102A0B0",
        " 0102A0B0,0102A0B0,0102A0B0",
        "0102A0B0, 102A0B0,0102A0B0",
        "+102A0B0,0102A0B0,0102A0B0",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(CNxProductWords::Parse(text).has_value()) << '"' << text << '"';
    }
}

TEST(ProductWordsTest, DefaultsAreTheBuildSettings)
{
    EXPECT_EQ(CNxProductWords::DefaultHandshake(), CNxProductWords::Parse(TRELLIQ_DEFAULT_HANDSHAKE_WORDS));
    EXPECT_EQ(CNxProductWords::DefaultBootEntry(), CNxProductWords::Parse(TRELLIQ_DEFAULT_BOOT_ENTRY_WORDS));
}
