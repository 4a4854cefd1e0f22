#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "bench/CBenchResultWaiter.h"

class CNxNoticePump;
class CNxUpgradeUtil;

// One benchmarked job through the notice pump: starts the pump, notes the
// time, starts the job and waits for its result and then for the engine's
// worker. On a failure says so on stderr under the program's name.
class CBenchJob {
public:
    // start is the engine's own start call; true when the job started.
    static bool Run(const std::string& program, CNxNoticePump& pump, CNxUpgradeUtil& engine,
                    const std::function<bool()>& start, CBenchResultWaiter& waiter, std::chrono::seconds limit,
                    CBenchResultWaiter::Clock::time_point& started);
};
