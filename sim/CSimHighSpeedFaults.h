#pragma once

#include <chrono>

// Faults a scenario injects into a simulated high-speed product; the defaults inject none.
struct CSimHighSpeedFaults {
    // The product takes the header and then says nothing: no version reply, no verdict.
    bool silentAfterHeader = false;
    // The product burns the image but never sends its verdict.
    bool noVerdict = false;
    // The verdict comes this much later than the burn time alone would have it.
    std::chrono::milliseconds verdictLateBy{0};
    // Write number pullCableAtWrite (1-based, the header being write 1) pulls
    // the cable as it arrives: it does not complete, and the product is gone for good.
    int pullCableAtWrite = 0;
    // From write number stallAtWrite on, the product's OUT endpoint takes nothing:
    // the host's write never completes.
    int stallAtWrite = 0;
};
