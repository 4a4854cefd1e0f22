#include "protocols/CNxCommandFrame.h"

uint16_t CNxCommandFrame::Checksum(const uint8_t* bytes, size_t count)
{
    uint16_t sum = 0;
    for (size_t index = 0; index < count; ++index) {
        sum = static_cast<uint16_t>(sum + bytes[index]);
    }
    return static_cast<uint16_t>(0x10000 - sum);
}

std::vector<uint8_t> CNxCommandFrame::Build(uint8_t opcode, const std::vector<uint8_t>& data, uint8_t source,
                                            uint8_t status)
{
    std::vector<uint8_t> frame;
    frame.reserve(kHeaderSize + data.size() + kChecksumSize);
    frame.push_back(static_cast<uint8_t>(kHeaderSize + data.size()));
    frame.push_back(opcode);
    frame.push_back(source);
    frame.push_back(status);
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t checksum = Checksum(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(checksum >> 8));
    frame.push_back(static_cast<uint8_t>(checksum & 0xFF));
    return frame;
}

bool CNxCommandFrame::IsValid(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < kHeaderSize + kChecksumSize || bytes[0] < kHeaderSize ||
        bytes.size() != size_t{bytes[0]} + kChecksumSize) {
        return false;
    }
    const size_t length = bytes[0];
    const uint16_t checksum = Checksum(bytes.data(), length);
    return bytes[length] == static_cast<uint8_t>(checksum >> 8) &&
           bytes[length + 1] == static_cast<uint8_t>(checksum & 0xFF);
}
