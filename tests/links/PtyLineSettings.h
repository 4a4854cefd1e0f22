#pragma once

#include <cstdint>
#include <string>

// The line settings of a pseudo-terminal's slave, read through its master with
// the kernel's termios2 (so any rate shows as it is). Kept in a file of its own:
// the kernel's terminal header cannot meet <termios.h>.
struct PtyLineSettings {
    bool read = false;  // false when the settings could not be read
    uint32_t inputRate = 0;
    uint32_t outputRate = 0;
    bool eightDataBits = false;
    bool parity = true;
    bool twoStopBits = true;
    bool hardwareFlowControl = true;
    bool softwareFlowControl = true;              // XON/XOFF in either direction, or any byte restarting output
    bool receiverOnAndModemLinesIgnored = false;  // CREAD and CLOCAL
    bool inputTranslated = true;                  // CR/NL mapping, stripping, break or parity marking
    bool outputProcessed = true;                  // OPOST
    bool lineDiscipline = true;                   // echo, canonical lines, signals, extensions
    int minimumBytes = -1;                        // VMIN
    int interByteTime = -1;                       // VTIME

    static PtyLineSettings Read(int masterFd);
    std::string Describe() const;
};
