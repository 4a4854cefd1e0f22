#pragma once

#include <chrono>
#include <optional>

// Faults a scenario injects into a simulated serial boot loader. Every job the
// product runs meets the same faults; the defaults inject none.
struct CSimSerialFaults {
    // The steps of a job as the product sees them.
    enum class Step { Probe, Echo, Version, Length, Block, Verify };

    // The product gives no answer at this step and stays silent for the rest of the job.
    std::optional<Step> silentAt = std::nullopt;
    // The product answers this step with a wrong byte ('X'); a Block answered so is not accepted.
    std::optional<Step> wrongAnswerAt = std::nullopt;
    // The cable is pulled as the product hears this step's command, before it answers.
    std::optional<Step> pullCableAt = std::nullopt;
    // Block number nakBlock (1-based) is refused nakCount times before being accepted.
    int nakBlock = 0;
    int nakCount = 0;
    // The image length is answered this late (the product hears but does not act meanwhile).
    std::optional<std::chrono::milliseconds> lengthDelay = std::nullopt;
    // The verification answer comes this late (in place of the product's verify time).
    std::optional<std::chrono::milliseconds> verifyDelay = std::nullopt;
    // The cable is pulled once this block (1-based) has been received, before it is answered.
    int pullCableAtBlock = 0;
    // This block (1-based) gets no answer; the product stays silent for the rest of the job.
    int silentAtBlock = 0;
    // The answer to block lostBlock (1-based) is lost the first lostCount times the
    // block arrives: the product does not take it and waits for it again.
    int lostBlock = 0;
    int lostCount = 0;
};
