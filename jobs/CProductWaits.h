#pragma once

#include <chrono>

// The waits of the jobs that talk to a product outside the engines (the
// version query and the forced switch). The defaults are the product's own;
// tests shorten them through the job's SetWaits.
struct CProductWaits {
    // For every answer of the product, serial and HID.
    static constexpr std::chrono::milliseconds kAnswerWait{2000};
    // After the product has come back, before the next read or the engine's start.
    static constexpr std::chrono::milliseconds kAfterReturn{300};
    // How long the product may take to restart and come back.
    static constexpr std::chrono::milliseconds kReturnLimit{30000};
    // While it is away: how long each look for an answer that comes without a restart lasts.
    static constexpr std::chrono::milliseconds kReturnPoll{100};

    std::chrono::milliseconds answerWait = kAnswerWait;
    std::chrono::milliseconds afterReturn = kAfterReturn;
    std::chrono::milliseconds returnLimit = kReturnLimit;
    std::chrono::milliseconds returnPoll = kReturnPoll;
};
