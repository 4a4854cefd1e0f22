#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/CSimSerialFaults.h"

struct CSimSerialJobReport;

// How a simulated serial boot loader behaves. Tests fill it with designated
// initialisers; the defaults are those of a healthy product.
struct CSimBootLoaderOptions {
    // How the product ends a job after the last block.
    enum class LastBlock {
        AckThenVerify,  // 'G' at once, a second 'G' once the flash is verified
        VerifyThenAck,  // a single 'G' after verifying
        AckOnly,        // a single 'G', no verification answer
    };

    std::string versionText = "TRELLIQ-SIM BL V1.00";
    // The product changes its own rate this long after hearing the rate code,
    // and ignores what it hears meanwhile.
    std::chrono::milliseconds rateSwitchDelay{20};
    LastBlock lastBlock = LastBlock::AckThenVerify;
    std::chrono::milliseconds verifyTime{200};
    // Flash write time of each block, before its acknowledgement.
    std::chrono::microseconds blockWriteTime{0};
    // A job the host leaves silent this long is abandoned and the product listens
    // at 9600 again. A healthy host pauses up to about 5.2 s in mid-job (the
    // version read after the echo), so the default stays well above that.
    std::chrono::milliseconds idleReset{10000};
    // A USB-serial bridge between product and host holds every answer this
    // long before the host gets it, as its latency timer does (0: none).
    std::chrono::microseconds bridgeLatency{0};
    CSimSerialFaults faults = {};
    // Called on the product's thread whenever a job ends, however it ended.
    std::function<void(const CSimSerialJobReport&)> onJobEnded = nullptr;

    // The largest image whose flash the product keeps a copy of for a test to
    // read; of a larger one it keeps only the size and the digest. 0 keeps no copy.
    size_t keptImageLimit = kDefaultKeptImageLimit;
    static constexpr size_t kDefaultKeptImageLimit = 64 * 1024 * 1024;
    // A file that receives the flash of each job that completes (empty: none).
    std::string flashFile = {};
    // The most bytes of a job the product's log of what it heard keeps: its first ones.
    size_t heardLogLimit = kDefaultHeardLogLimit;
    static constexpr size_t kDefaultHeardLogLimit = 1024 * 1024;
};

// The outcome of one job, as the product saw it.
struct CSimSerialJobReport {
    enum class Kind { Application, Loader };

    int number = 0;  // 1-based, counting every job the product started
    Kind kind = Kind::Application;
    bool lengthAccepted = false;
    uint32_t announcedLength = 0;
    int blocksExpected = 0;
    int blocksAccepted = 0;
    int framesReceived = 0;
    // The product went through its whole sequence: every block received and the
    // final answer given (faults may have made that answer wrong or silent).
    bool completed = false;
    std::string outcome;  // "ok", or how the job ended
    // Of the accepted blocks' data bytes, once the job has ended (CSimFlashDigest).
    std::string digest;
    // The job completed but its flash file could not be written (CSimBootLoaderOptions::flashFile).
    bool flashFileFailed = false;
};
