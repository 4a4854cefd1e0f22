#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/X-25 (reflected 0x1021, initial 0xFFFF, final XOR 0xFFFF), by table:
// the check that protects every serial block.
uint16_t CrcX25(const uint8_t* data, size_t length);
