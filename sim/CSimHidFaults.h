#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// Faults a scenario injects into a simulated HID product; the defaults inject none.
struct CSimHidFaults {
    // The answers of the product, as it sees its side of a job.
    enum class Step {
        Probe,      // '2' to command '1'
        Version,    // '0' with the version text, to command '0'
        Restart,    // command 'B' in the application: the product neither answers nor restarts
        Ready,      // '6' from the boot loader after its restart, or to command 'A'
        Length,     // the answer to the length report
        Data,       // the acknowledgements of data reports
        Burn,       // the application's final '5' once its image is burnt
        Verify,     // 'G' once the flash is verified
        HighSpeed,  // 0x81 to command 0x80
    };

    // No answer at this step, nor at any later one until the product restarts or is plugged in again.
    std::optional<Step> silentAt = std::nullopt;
    // This step is answered with wrongCode in place of its own code.
    std::optional<Step> wrongCodeAt = std::nullopt;
    uint8_t wrongCode = 'X';
    // The cable is pulled as the product would give this step's answer; the product does not come back.
    // At Ready the product has come back from its restart first.
    std::optional<Step> pullCableAt = std::nullopt;
    // Data report number lostChunk (1-based over the whole image) never reaches
    // the product the first lostCount times it is sent: no acknowledgement comes.
    int lostChunk = 0;
    int lostCount = 0;
    // Data report number wrongChunk (1-based over the whole image) is acknowledged with wrongCode.
    int wrongChunk = 0;
    // The acknowledgement of data report number lateChunk comes lateBy after it arrived.
    int lateChunk = 0;
    std::chrono::milliseconds lateBy{0};
    // The product answers the length report with '8': it refuses the image.
    bool refuseImage = false;
    // The cable is pulled as data report number pullCableAtChunk arrives; the product does not come back.
    int pullCableAtChunk = 0;
};
