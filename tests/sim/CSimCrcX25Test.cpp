// The simulated product's CRC is judged by the standard's own figures, not by
// the tool's implementation.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/CSimCrcX25.h"

TEST(CSimCrcX25Test, GivesTheStandardCheckValuesOfCrc16X25)
{
    struct Row {
        std::string text;
        uint16_t crc;
    };
    // "123456789" is the catalogued check input of CRC-16/X-25; the empty
    // input leaves the initial value inverted.
    const std::vector<Row> rows = {
        {"123456789", 0x906E},
        {"", 0x0000},
        {"A", 0xA3F5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CSimCrcX25::Of(reinterpret_cast<const uint8_t*>(row.text.data()), row.text.size()), row.crc);
    }
}

TEST(CSimCrcX25Test, AFrameWithItsCrcAppendedLeavesTheGoodResidue)
{
    // The property a receiver relies on: the CRC sent little-endian after the
    // data gives the fixed residue 0xF0B8 before the final XOR (0x0F47 after).
    std::vector<uint8_t> frame(256);
    for (size_t index = 0; index < frame.size(); ++index) {
        frame[index] = static_cast<uint8_t>(index * 7 + 3);
    }
    const uint16_t crc = CSimCrcX25::Of(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    EXPECT_EQ(CSimCrcX25::Of(frame.data(), frame.size()), 0x0F47);
}
