#pragma once

#include <chrono>

#include "protocols/CNxComUpgradeUtil.h"
#include "protocols/CRX4400UpgradeUtil.h"
#include "protocols/CTQ19xxUpgradeUtil.h"
#include "protocols/CZP714UpgradeUtil.h"

// The serial engines' pauses shortened so that a job takes a fraction of a
// second, each still longer than what the simulated product needs meanwhile;
// the product's own answers keep their order. A test that wants failures to
// come sooner shortens the limits further.

inline CNxComTimings FastComTimings()
{
    using namespace std::chrono_literals;
    CNxComTimings timings;
    timings.rateSwitchSettle = 40ms;
    timings.afterAppEcho = 40ms;
    timings.afterLoaderCommand = 60ms;
    timings.verifyLimit = 1500ms;
    timings.replyLimit = 800ms;
    timings.port.readPerByte = 4ms;
    timings.port.readConstant = 150ms;
    return timings;
}

// The product's restart takes 50 ms; the verification poll keeps about two seconds' worth of attempts.
inline CRX4400Timings FastRX4400Timings()
{
    using namespace std::chrono_literals;
    CRX4400Timings timings;
    timings.probeRateSettle = 20ms;
    timings.probeAfterWakeUp = 10ms;
    timings.probeReplyWait = 20ms;
    timings.bootEntryAfterWakeUp = 10ms;
    timings.bootEntryFrameGap = 30ms;
    timings.bootEntryRestart = 150ms;
    timings.bootEntryRateSettle = 20ms;
    timings.beforeBootLoader = 20ms;
    timings.rateCodeSettle = 40ms;
    timings.afterRateSwitch = 40ms;
    timings.beforeVersion = 40ms;
    timings.verifyPollPause = 10ms;
    timings.verifyPolls = 12;
    timings.port.readPerByte = 4ms;
    timings.port.readConstant = 150ms;
    return timings;
}

// The product's restart takes 100 ms of quiet.
inline CTQ19xxTimings FastTQ19xxTimings()
{
    using namespace std::chrono_literals;
    CTQ19xxTimings timings;
    timings.bootLoader.rateSwitchSettle = 40ms;
    timings.bootLoader.afterAppEcho = 40ms;
    timings.bootLoader.verifyLimit = 1500ms;
    timings.bootLoader.replyLimit = 800ms;
    timings.bootLoader.port.readPerByte = 4ms;
    timings.bootLoader.port.readConstant = 150ms;
    timings.factoryRateSettle = 20ms;
    timings.afterFactoryReset = 40ms;
    timings.beforeVersion = 250ms;
    timings.rateEchoWait = 40ms;
    timings.afterRateSwitch = 40ms;
    timings.shortRestartWait = 250ms;
    return timings;
}

// The poll for the length's answer keeps about two and a half seconds' worth.
inline CZP714Timings FastZP714Timings()
{
    using namespace std::chrono_literals;
    CZP714Timings timings;
    timings.probeRateSettle = 20ms;
    timings.probeAfterWakeUp = 10ms;
    timings.afterProbe = 20ms;
    timings.bootEntryAfterWakeUp = 10ms;
    timings.bootEntryReplyWait = 30ms;
    timings.loaderProbeReplyWait = 10ms;
    timings.handshakeReplyWait = 10ms;
    timings.afterRateSwitch = 40ms;
    timings.lengthPolls = 15;
    timings.port.readPerByte = 4ms;
    timings.port.readConstant = 150ms;
    return timings;
}
