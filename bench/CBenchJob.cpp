/*
 * Takes one job through fixed steps, pump, clock, start, result, worker, where a failed step
 * returns false and skips the later ones.
 */
#include "bench/CBenchJob.h"

#include <cstdio>

#include "engine/CNxUpgradeUtil.h"
#include "links/CNxNoticePump.h"

bool CBenchJob::Run(const std::string& program, CNxNoticePump& pump, CNxUpgradeUtil& engine,
                    const std::function<bool()>& start, CBenchResultWaiter& waiter, std::chrono::seconds limit,
                    CBenchResultWaiter::Clock::time_point& started)
{
    if (!pump.Start()) {
        std::fprintf(stderr, "%s: cannot start the notice pump\n", program.c_str());
        return false;
    }
    // Taken before start, so the measured span includes the start call itself; if the pump fails,
    // started keeps the caller's value.
    started = CBenchResultWaiter::Clock::now();
    if (!start()) {
        std::fprintf(stderr, "%s: the job did not start\n", program.c_str());
        return false;
    }
    if (!waiter.Wait(limit)) {
        std::fprintf(stderr, "%s: no result within %lld s\n", program.c_str(), static_cast<long long>(limit.count()));
        engine.CancelUpgrade();
        return false;
    }
    engine.WaitForJob();
    return true;
}
