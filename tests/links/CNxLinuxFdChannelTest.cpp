#include "links/CNxLinuxFdChannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(CNxLinuxFdChannelTest, AReportIdItemMarksNumberedReports)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> descriptor;
        bool numbered;
    };
    const Case cases[] = {
        {"the product's: no report ID",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0x75, 0x08, 0x95, 0x20, 0x81, 0x02, 0xC0},
         false},
        {"Report ID 1", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x95, 0x20, 0x81, 0x02, 0xC0}, true},
        {"Report ID with two data bytes", {0x05, 0x01, 0x86, 0x02, 0x00, 0xC0}, true},
        // 0x85 as data of other items is no item of its own.
        {"0x85 inside a four-byte item", {0x27, 0x85, 0x85, 0x85, 0x85, 0x95, 0x20, 0xC0}, false},
        {"0x85 inside a long item", {0xFE, 0x02, 0x10, 0x85, 0x85, 0x95, 0x20, 0xC0}, false},
        {"cut short after a long-item prefix", {0x95, 0x20, 0xFE}, false},
        {"empty", {}, false},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(CNxLinuxFdChannel::HasNumberedReports(testCase.descriptor.data(),
                                                        static_cast<int>(testCase.descriptor.size())),
                  testCase.numbered)
            << testCase.name;
    }
}
