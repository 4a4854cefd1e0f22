#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "engine/CNxProductWords.h"
#include "sim/CSimBootLoaderOptions.h"

// How a simulated RX4400 product behaves. The defaults are those of a healthy
// product running its application at 9600.
struct CSimRX4400Options {
    bool startInBootLoader = false;
    uint32_t applicationRate = 9600;
    // How many bytes of its 14-byte identity the application sends to the probe (0: none).
    size_t probeAnswerSize = 14;
    // The cable is pulled as the application hears the probe.
    bool pullCableAtProbe = false;
    CNxProductWords bootEntryWords = CNxProductWords::DefaultBootEntry();
    // The application restarts into its boot loader this long after the third boot-entry frame.
    std::chrono::milliseconds restartDelay{500};
    CSimBootLoaderOptions bootLoader = {.versionText = "TRELLIQ-SIM RX4400 BL V1.00"};
};
