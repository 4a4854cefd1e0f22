#pragma once

#include <cstdint>
#include <optional>

// The line settings a host has put on a pseudo-terminal, read through either of
// its ends (on Linux the master answers with the slave's settings). Kept in a
// unit of its own: the kernel's termios2 header clashes with <termios.h>.
struct CSimLineSettings {
    uint32_t baudRate = 0;  // output rate in bits per second
    bool raw8N1 = false;    // 8 data bits, no parity, 1 stop bit, no flow control, no byte processing

    static std::optional<CSimLineSettings> Read(int ttyFd);
};
