#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "links/CNxHidReports.h"
#include "sim/CSimHidFaults.h"

struct CSimHidJobReport;

// How a simulated HID product behaves. Tests fill it with designated
// initialisers; the defaults are those of a healthy product.
struct CSimHidProductOptions {
    enum class Mode { Application, BootLoader };
    // How the boot loader acknowledges the data reports of an application image.
    enum class DataAcks {
        AllButLast,  // the last report is answered by the final '5' once the image is burnt
        Every,       // every report has its own '5', then the final '5' (hosts that pace each report)
    };
    // What the product does after answering command 0x80.
    enum class HighSpeedSwitch {
        ReturnAsHid,  // restarts and comes back under the same HID identity, in its application
        StayAway,     // leaves the HID bus for good (it has become another kind of device)
    };

    CNxHidAttributes identity{HID_VENDOR_ID, HID_PRODUCT_ID, HID_VERSION_NUMBER};
    Mode powerUpMode = Mode::Application;

    // A full-speed interrupt endpoint moves one report a frame each way.
    std::chrono::microseconds reportInterval{1000};

    // Answered to command '0' (at most 30 characters reach the host).
    std::string versionText = "TRELLIQ-SIM BIOS V1.00";
    // Carried by the boot loader's '6' after its restart; empty: none.
    std::string loaderVersionText = "TRELLIQ-SIM LOADER V1.00";
    // When set, the application answers 'B' with '0' and this text before it restarts.
    std::optional<std::string> restartVersionText = std::nullopt;

    // From command 'B' (or 0x80) until the product leaves the bus, and how long it stays away.
    std::chrono::milliseconds leaveDelay{5};
    std::chrono::milliseconds restartDelay{300};
    // From the boot loader's return after a restart until its first report
    // (the '6'): a product made for hosts that read only through an open
    // handle waits until the host has had time to reopen it.
    std::chrono::milliseconds loaderReportDelay{0};
    // The boot loader's answer to the length report of an application image: '5', or '7'.
    uint8_t readyCode = '5';
    DataAcks dataAcks = DataAcks::AllButLast;
    // From the last data report to the final answer, and from there to 'G'.
    std::chrono::milliseconds burnTime{200};
    std::chrono::milliseconds verifyTime{100};
    // Products that verify as they burn send no 'G'.
    bool answersVerify = true;
    // After an application image the boot loader starts the new application:
    // it leaves the bus once its last answer is out and comes back after restartDelay.
    bool startsApplicationAfterJob = true;
    HighSpeedSwitch highSpeedSwitch = HighSpeedSwitch::ReturnAsHid;

    CSimHidFaults faults = {};
    // Called on the product's thread whenever a job ends, however it ended.
    std::function<void(const CSimHidJobReport&)> onJobEnded = nullptr;

    // The largest image whose flash the product keeps a copy of for a test to
    // read; of a larger one it keeps only the size and the digest. 0 keeps no copy.
    size_t keptImageLimit = kDefaultKeptImageLimit;
    static constexpr size_t kDefaultKeptImageLimit = 64 * 1024 * 1024;
};

// One job that got as far as its length report, as the product saw it.
struct CSimHidJobReport {
    enum class Kind { Application, Loader };

    int number = 0;  // 1-based, counting every job since construction
    Kind kind = Kind::Application;
    uint32_t announcedLength = 0;
    int chunksExpected = 0;
    int chunksReceived = 0;
    // Every data report arrived and the product burnt the image.
    bool completed = false;
    std::string outcome;  // "ok", or how the job ended
    // Of the data reports' payloads as they came, once the job has ended (CSimFlashDigest).
    std::string digest;
};
