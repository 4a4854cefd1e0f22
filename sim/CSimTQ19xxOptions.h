#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/CNxProductWords.h"
#include "sim/CSimBootLoaderOptions.h"
#include "sim/CSimHandshakeFaults.h"

// How a simulated TQ19xx product behaves. The defaults are those of a healthy
// TQ1900 whose application runs at 9600.
struct CSimTQ19xxOptions {
    enum class Family {
        TQ1900,  // the boot loader sends its version, takes the handshake words and echoes the rate code
        TQ1910,  // the boot loader is the plain serial boot loader
    };
    // How the application answers one enter-boot-loader command.
    enum class Reply { Right, Wrong, Silent, PullCable };

    Family family = Family::TQ1900;
    // The application's line rate until a factory reset puts it back to 9600.
    uint32_t applicationRate = 9600;
    bool answersFactoryReset = true;
    // The answers to the enter-boot-loader commands in turn; right ones after the list.
    std::vector<Reply> newFirmwareReplies = {};
    // The application restarts into its boot loader once the host has been quiet
    // this long after an answered enter-boot-loader command.
    std::chrono::milliseconds restartDelay{200};
    CNxProductWords handshakeWords = CNxProductWords::DefaultHandshake();
    CSimHandshakeFaults handshakeFaults = {};
    CSimBootLoaderOptions bootLoader = {.versionText = "TRELLIQ-SIM TQ19XX BL V1.00"};
};
