#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The command frame of a running product application:
// [length][opcode][source][status][data...][checksum high][checksum low], where
// length counts the bytes before the checksum and the checksum is the two's
// complement (modulo 65536) of their sum.
class CNxCommandFrame {
public:
    static constexpr size_t kHeaderSize = 4;  // length, opcode, source, status
    static constexpr size_t kChecksumSize = 2;
    static constexpr uint8_t kSourceHost = 0x04;
    static constexpr uint8_t kSourceProduct = 0x00;
    static constexpr uint8_t kStatusOk = 0x00;

    // The product's acknowledgement: opcode 0xD0 from the product, no data.
    static constexpr std::array<uint8_t, 6> COMMAND_ACK_FRAME = {0x04, 0xD0, 0x00, 0x00, 0xFF, 0x2C};

    // The checksum of count bytes.
    static uint16_t Checksum(const uint8_t* bytes, size_t count);
    // A whole frame with its checksum.
    static std::vector<uint8_t> Build(uint8_t opcode, const std::vector<uint8_t>& data, uint8_t source = kSourceHost,
                                      uint8_t status = kStatusOk);
    // Whether bytes are exactly one frame: its length byte fits and its checksum holds.
    static bool IsValid(const std::vector<uint8_t>& bytes);
};
