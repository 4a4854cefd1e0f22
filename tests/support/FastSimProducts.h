#pragma once

#include <chrono>

#include "sim/CSimHidProduct.h"
#include "sim/CSimVComProduct.h"

// A low-speed product that answers at once, restarts in a few milliseconds and
// stays in its boot loader after a job, so that a test can look at it there.
inline CSimHidProductOptions FastHidProduct(const CSimHidFaults& faults = {})
{
    using namespace std::chrono_literals;
    CSimHidProductOptions options;
    options.reportInterval = std::chrono::microseconds::zero();
    options.leaveDelay = 1ms;
    options.restartDelay = 20ms;
    options.burnTime = 10ms;
    options.verifyTime = 10ms;
    options.startsApplicationAfterJob = false;
    options.faults = faults;
    return options;
}

// A virtual-COM product whose application and boot loader answer at once; it
// stays in its boot loader after a job.
inline CSimVComProductOptions FastVComProduct()
{
    using namespace std::chrono_literals;
    CSimVComProductOptions options;
    options.bootDelay = 50ms;
    options.startsApplicationAfterJob = false;
    options.bootLoader = FastHidProduct();
    return options;
}
