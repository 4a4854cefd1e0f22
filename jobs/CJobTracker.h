#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/CNxUpgradeCallback.h"
#include "jobs/CJobRecord.h"

class CJobRecorder;

// Stands between an engine and the front end's sink for one job at a time:
// passes every call on, and keeps the job's record (its lines, its version
// text, its end) for the history and for the front end's result. The record
// is complete before the sink hears the result, so the sink may read it then.
class CJobTracker : public CNxUpgradeCallback {
public:
    // recorder: where records go; null keeps them only here. sink may be null.
    CJobTracker(CJobRecorder* recorder, CNxUpgradeCallback* sink);

    // Before StartUpgrade: the job's details as the front end knows them, the
    // image's name, size and SHA-256 read here. Stamps the start and queues
    // the running record.
    void Begin(CJobRecord record);
    // StartUpgrade returned 0: the job ends as failed with the lines it reported.
    void Refused();

    void OnUpgradeMessage(std::string text) override;
    void OnUpgradeProgress(int percent) override;
    void OnUpgradeResult(int result) override;

    CJobRecord Record() const;

    // The image's name, size and SHA-256, read as the engine reads it.
    static void DescribeImage(CJobRecord& record);
    // The USB port of an interface path, or of a serial port on a USB bridge
    // (by path or bare name); empty for anything else.
    static std::string UsbPortOf(const std::string& interfacePath);
    // The serial number of the USB device on a port, where it has one.
    static std::string SerialNumberAt(const std::string& usbPort);

private:
    void End(int result);

    CJobRecorder* const m_pRecorder;
    CNxUpgradeCallback* const m_pSink;
    mutable std::mutex m_mutex;
    CJobRecord m_record;
    uint64_t m_nToken = 0;
    bool m_bRunning = false;
    std::chrono::steady_clock::time_point m_started;
};
