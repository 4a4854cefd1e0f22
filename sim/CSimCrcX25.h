#pragma once

#include <cstddef>
#include <cstdint>

// The simulated boot loader's own CRC-16/X-25 (reflected polynomial 0x1021,
// initial value 0xFFFF, final XOR 0xFFFF), worked out bit by bit. The product
// checks each block with it; being written apart from the tool's table-driven
// one, a fault in either shows as refused blocks instead of agreeing quietly.
class CSimCrcX25 {
public:
    static uint16_t Of(const uint8_t* data, size_t length);
};
