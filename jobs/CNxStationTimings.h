#pragma once

#include <chrono>

// The waits of a station board. The defaults are the products' own; tests
// shorten them through SetTimings.
struct CNxStationTimings {
    // A product upgraded at low speed restarts into its new application right
    // after its job: a removal and a return at the same port within this of
    // the job's end (or of its removal, when that came first) is that restart,
    // not another product. As long as the product takes to come back into its
    // boot loader.
    std::chrono::milliseconds restartAllowance{8000};
};
