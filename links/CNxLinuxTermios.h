#pragma once

#include <cstdint>

// Serial line settings through the C library's termios calls. The kernel's
// termios2 requests (any rate) are the first choice; terminals that refuse
// them, emulated ones among them, are set up here at the standard rates.
class CNxLinuxTermios {
public:
    // Raw 8N1 at baudRate, no flow control, RTS cleared where the port has
    // the line, reads that never wait in the driver; then both queues are
    // discarded. False when the rate is not a standard one or the port refuses.
    static bool ConfigureRaw(int fd, uint32_t baudRate);
    // Changes the rate alone and discards the transmit queue.
    static bool SetBaudRate(int fd, uint32_t baudRate);
};
