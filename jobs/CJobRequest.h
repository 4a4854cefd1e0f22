#pragma once

#include <cstdint>
#include <string>

#include "engine/CNxUpgradeUtil.h"
#include "jobs/CJobRecord.h"

// How the product is attached. In the command upgrade, UsbLow is the
// product's USB virtual serial port and then its HID boot loader.
enum class CJobLink { Serial, UsbLow, UsbHigh };

// The product families of the command upgrade, whose running application is
// commanded into its boot loader; None for the jobs that need no family.
enum class CProductFamily { None, TQ1900, TQ1910, TQ8100, RX4400, ZP714 };

// One job as a front end asks for it, before any engine is chosen: the
// windows and the command line fill it in alike, and the routing table and
// the job's record read it.
struct CJobRequest {
    static constexpr uint32_t kDefaultRate = 115200;

    CJobLink link = CJobLink::Serial;
    CProductFamily product = CProductFamily::None;
    std::string port;              // serial: the port's bare name or path
    uint32_t rate = kDefaultRate;  // serial: the line rate of the data phase
    std::string devicePath;        // usb-low, usb-high: the interface path; empty lets the engine find the product
    int jobKind = CNxUpgradeUtil::kJobApp;
    std::string imagePath;  // empty: the image appended to the program's own file

    // The link's name in the job history and on the command line: serial,
    // usb-low, usb-high, and usb for a command upgrade over the virtual serial port.
    std::string LinkName() const;
    // The job's record as the front end knows it before the start; interfacePath
    // is the port's path or the interface the job is for (empty when unknown).
    CJobRecord Record(const std::string& interfacePath) const;
};
