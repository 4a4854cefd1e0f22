#pragma once

#include <chrono>
#include <cstdint>

#include "engine/CNxProductWords.h"
#include "sim/CSimBootLoaderOptions.h"
#include "sim/CSimHandshakeFaults.h"

// How a simulated ZP714 product behaves. The defaults are those of a healthy
// product running its application at 9600.
struct CSimZP714Options {
    // How the application answers its probe.
    enum class ProbeAnswer { Acknowledge, Refuse, None, PullCable };

    bool startInBootLoader = false;
    uint32_t applicationRate = 9600;
    ProbeAnswer probeAnswer = ProbeAnswer::Acknowledge;
    // The words of the boot-entry frames and of the boot loader's handshake.
    CNxProductWords handshakeWords = CNxProductWords::DefaultHandshake();
    // Boot-entry frame refusedBootEntryFrame (1-based) is answered with a refusal
    // refusedBootEntryTimes times, and the application starts over with the first frame.
    int refusedBootEntryFrame = 0;
    int refusedBootEntryTimes = 1;
    // Boot-entry frame silentBootEntryFrame (1-based) is never answered; at
    // pullCableAtBootEntryFrame the cable is pulled as the frame arrives.
    int silentBootEntryFrame = 0;
    int pullCableAtBootEntryFrame = 0;
    // Whether the boot loader answers a lone zero byte with '2'.
    bool answersLoaderProbe = true;
    CSimHandshakeFaults handshakeFaults = {};
    // The application restarts into its boot loader this long after acknowledging the third boot-entry frame.
    std::chrono::milliseconds restartDelay{200};
    // The boot loader answers the last block once, with no verification answer.
    CSimBootLoaderOptions bootLoader = {.versionText = "TRELLIQ-SIM ZP714 BL V1.00",
                                        .lastBlock = CSimBootLoaderOptions::LastBlock::AckOnly};
};
