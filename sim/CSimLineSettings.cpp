/*
 * Reads a terminal's settings through termios2, whose c_ospeed is a plain number of bits per
 * second, and reduces them to a rate and one raw 8N1 flag.
 */
#include "sim/CSimLineSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::optional<CSimLineSettings> CSimLineSettings::Read(int ttyFd)
{
    struct termios2 settings {};
    if (ttyFd < 0 || ioctl(ttyFd, TCGETS2, &settings) != 0) {
        return std::nullopt;
    }
    // Any one of these flags left on makes raw8N1 false.
    constexpr tcflag_t kInputProcessing = ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | PARMRK;
    constexpr tcflag_t kLocalProcessing = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    const bool eightBits = (settings.c_cflag & CSIZE) == CS8;
    const bool framing = (settings.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0;
    const bool raw = (settings.c_iflag & kInputProcessing) == 0 && (settings.c_oflag & OPOST) == 0 &&
                     (settings.c_lflag & kLocalProcessing) == 0;

    CSimLineSettings result;
    result.baudRate = settings.c_ospeed;
    result.raw8N1 = eightBits && framing && raw;
    return result;
}
