#include "CSimCrcX25.h"

namespace {

constexpr uint16_t kReflectedPolynomial = 0x8408;  // 0x1021 with its bits reversed
constexpr uint16_t kInitialValue = 0xFFFF;
constexpr uint16_t kFinalXor = 0xFFFF;

}  // namespace

uint16_t CSimCrcX25::Of(const uint8_t* data, size_t length)
{
    uint16_t crc = kInitialValue;
    for (size_t index = 0; index < length; ++index) {
        crc ^= data[index];
        for (int bit = 0; bit < 8; ++bit) {
            const bool lowBit = (crc & 1) != 0;
            crc = static_cast<uint16_t>(crc >> 1);
            if (lowBit) {
                crc ^= kReflectedPolynomial;
            }
        }
    }
    return crc ^ kFinalXor;
}
