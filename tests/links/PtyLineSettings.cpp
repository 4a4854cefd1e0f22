/*
 * Reads a terminal's settings in one kernel request, reduces the flag words to plain fields and
 * prints those as one line of text. A failed request leaves the result at its defaults with read
 * false, which the text form checks before it shows any value.
 */
#include "PtyLineSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

PtyLineSettings PtyLineSettings::Read(int masterFd)
{
    PtyLineSettings result;
    struct termios2 settings {};
    // Terminal-mode requests on a master act on its slave.
    if (::ioctl(masterFd, TCGETS2, &settings) != 0) {
        return result;
    }
    result.read = true;
    result.inputRate = settings.c_ispeed;
    result.outputRate = settings.c_ospeed;
    // CSIZE covers several bits, so the field is compared as a whole; a non-zero test would accept
    // CS7 too.
    result.eightDataBits = (settings.c_cflag & CSIZE) == CS8;
    result.parity = (settings.c_cflag & PARENB) != 0;
    result.twoStopBits = (settings.c_cflag & CSTOPB) != 0;
    result.hardwareFlowControl = (settings.c_cflag & CRTSCTS) != 0;
    result.softwareFlowControl = (settings.c_iflag & (IXON | IXOFF | IXANY)) != 0;
    // Both bits must be set, hence the comparison with the full mask, whereas the groups tested
    // against zero turn true on a single bit.
    result.receiverOnAndModemLinesIgnored = (settings.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL);
    result.inputTranslated = (settings.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK)) != 0;
    result.outputProcessed = (settings.c_oflag & OPOST) != 0;
    result.lineDiscipline = (settings.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN)) != 0;
    // Control characters are unsigned bytes, so a successful read gives 0 to 255 and never the
    // default -1.
    result.minimumBytes = settings.c_cc[VMIN];
    result.interByteTime = settings.c_cc[VTIME];
    return result;
}

std::string PtyLineSettings::Describe() const
{
    if (!read) {
        return "settings not readable";
    }
    std::string text = "in " + std::to_string(inputRate) + " out " + std::to_string(outputRate);
    // Appends to the text it captured by reference, so call order is output order, as in "in 9600
    // out 9600 cs8=1 parity=0".
    auto flag = [&text](const char* name, bool value) { text += std::string(" ") + name + "=" + (value ? "1" : "0"); };
    flag("cs8", eightDataBits);
    flag("parity", parity);
    flag("cstopb", twoStopBits);
    flag("crtscts", hardwareFlowControl);
    flag("xonxoff", softwareFlowControl);
    flag("cread+clocal", receiverOnAndModemLinesIgnored);
    flag("input-translation", inputTranslated);
    flag("opost", outputProcessed);
    flag("line-discipline", lineDiscipline);
    text += " vmin=" + std::to_string(minimumBytes) + " vtime=" + std::to_string(interByteTime);
    return text;
}
