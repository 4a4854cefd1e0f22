#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/CSimHighSpeedFaults.h"

// How a simulated high-speed product behaves. Tests fill it with designated
// initialisers; the defaults are those of a healthy product.
struct CSimHighSpeedOptions {
    // The USB identity of the product in high-speed mode, and its vendor interface.
    uint16_t vendorId = 0x8865;
    uint16_t productId = 0x8857;
    int interfaceNumber = 0;

    // The pace of the bulk OUT endpoint: a USB 2.0 high-speed bulk transfer
    // moves about 40 MB/s in practice (0: data crosses at once).
    uint64_t bulkBytesPerSecond = 40'000'000;

    // From the header to the version reply.
    std::chrono::microseconds versionDelay{200};
    std::string versionText = "TRELLIQ-SIM HS V1.00";
    // A NUL byte after the text; without it the reply is the text alone.
    bool versionEndsWithNul = true;

    // From the last data byte to the verdict: burning and verifying the flash.
    std::chrono::milliseconds burnTime{300};
    // The verdict as sent: 8 bytes, the first two nonzero, for a good image.
    std::vector<uint8_t> verdict = {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

    CSimHighSpeedFaults faults = {};

    // The largest image the product keeps a copy of (its flash, and each job
    // report's image and write sizes) for a test to read; of a larger one it
    // keeps only the size and the digest. 0 keeps no copy at all.
    size_t keptImageLimit = kDefaultKeptImageLimit;
    static constexpr size_t kDefaultKeptImageLimit = 64 * 1024 * 1024;
};

// One job that got as far as its header, as the product saw it.
struct CSimHighSpeedJobReport {
    int number = 0;               // 1-based, counting every header since construction
    std::vector<uint8_t> header;  // the 8 bytes as they arrived
    uint32_t announcedLength = 0;
    // Every byte of the announced length arrived and the product burnt the image.
    bool completed = false;
    std::string outcome;          // "ok", or how the job ended
    std::vector<uint8_t> image;   // the data as it arrived, when kept (keptImageLimit)
    std::vector<int> writeSizes;  // the size of each data write, in order, when the image is kept
    uint64_t received = 0;        // data bytes taken, kept or not
    std::string digest;           // of the data taken, once the job has ended (CSimFlashDigest)
    // The shortest time from a data write's crossing to the next write's
    // arrival: the rest the host gave the product between data writes.
    std::chrono::steady_clock::duration shortestRest = std::chrono::steady_clock::duration::max();
};
