#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// What the history keeps of one job: where and when it ran, what it wrote
// into which product, and how it ended. The field names of ToJson are those
// of the CLI's result event and of `history --json`; the CSV columns follow
// them in the same order.
class CJobRecord {
public:
    static constexpr const char* kStateRunning = "running";
    static constexpr const char* kStateOk = "ok";
    static constexpr const char* kStateFailed = "failed";

    int64_t id = 0;         // the store's number; 0 before it is stored
    std::string startTime;  // UTC, ISO 8601 with milliseconds: 2026-12-31T10:41:00.123Z
    std::string endTime;    // empty while running
    int64_t durationMs = 0;
    std::string host;
    std::string programVersion;
    int station = 0;             // counted from 1 on a multi-station bench; 0 elsewhere
    std::string link;            // serial, usb-low, usb-high, usb
    std::string interfacePath;   // the interface path or the serial port's path
    std::string usbPort;         // the USB port the product sits on, e.g. 1-4.2
    std::string serialNumber;    // the USB serial number where the device has one
    std::string productVersion;  // the version text the product reported
    std::string jobKind;         // app, loader, command
    std::string imagePath;       // empty: the image appended to the program
    std::string imageName;
    int64_t imageSize = 0;
    std::string imageSha256;  // lower-case hex
    std::string state = kStateRunning;
    std::string error;                  // the failure's code; empty unless failed
    std::vector<std::string> messages;  // every status text of the job, in order

    // The result as the engines give it: 1, 0, or -1 while running.
    int Result() const;

    nlohmann::json ToJson() const;
    static std::vector<std::string> CsvHeader();
    std::vector<std::string> CsvFields() const;
    // One CSV line (RFC 4180 quoting, CRLF) of the fields.
    static std::string CsvLine(const std::vector<std::string>& fields);

    // Now, as the records write their times.
    static std::string NowUtc();
    // The job kind's name for an engine's job kind number.
    static std::string JobKindName(int jobKind);
};
