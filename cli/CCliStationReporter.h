#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CCliReporter.h"
#include "engine/CNxUpgradeCallback.h"
#include "jobs/CJobTracker.h"

// Shows the jobs of one station of `trelliq-cli multi` on a stream that every
// station shares: each text line begins with the station's number ("[2] "),
// each JSON line carries "station". Engines call in from their workers, so
// every write is under the lock the stations share. Progress is shown when its
// figure changes; the result goes to the run's result handler.
class CCliStationReporter : public CNxUpgradeCallback {
public:
    enum class Format { Text, Json };
    // Gets the station and the job's result, on the job's worker thread.
    using ResultHandler = std::function<void(int station, int result)>;

    // station: 0-based; it is shown counting from 1, as the stations are labelled.
    CCliStationReporter(int station, std::ostream& out, std::mutex& outMutex, Format format, ResultHandler onResult);

    void OnUpgradeMessage(std::string text) override;
    void OnUpgradeProgress(int percent) override;
    void OnUpgradeResult(int result) override;

    // Before each job's start: the job is tracked for the history (recorder may
    // be null) and its result event carries the job's record.
    void BeginJob(CJobRecorder* recorder, CJobRecord record);
    // The start was refused: the tracked job ends as failed.
    void EndRefusedJob();
    void SetOutputs(const CCliReporter::Outputs& outputs) { m_outputs = outputs; }

    // The station took a product, lost it, or has something of the run's own to say.
    void ShowConnected(const std::string& devicePath);
    void ShowFreed();
    void ShowNote(const std::string& text);

    int ShownNumber() const { return m_nStation + 1; }
    // text with every line of it prefixed by "[number] ".
    static std::string PrefixedLines(int shownNumber, const std::string& text);

private:
    // The event, with the station, to the log file and, in the JSON format, to out; false in the text format.
    bool WriteEvent(nlohmann::json event);
    CCliReporter::Outputs m_outputs;

    const int m_nStation;
    std::ostream& m_out;
    std::mutex& m_outMutex;
    const Format m_format;
    const ResultHandler m_onResult;
    int m_nLastPercent = -1;           // under m_outMutex
    std::vector<std::string> m_lines;  // the running job's status lines, under m_outMutex
    // The running job's; replaced on the stations' thread only once the last job's result is in.
    std::unique_ptr<CJobTracker> m_pTracker;
};
