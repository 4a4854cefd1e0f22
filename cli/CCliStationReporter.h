#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "engine/CNxUpgradeCallback.h"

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

    // The station took a product, lost it, or has something of the run's own to say.
    void ShowConnected(const std::string& devicePath);
    void ShowFreed();
    void ShowNote(const std::string& text);

    int ShownNumber() const { return m_nStation + 1; }
    // text with every line of it prefixed by "[number] ".
    static std::string PrefixedLines(int shownNumber, const std::string& text);

private:
    void WriteJson(const std::string& event, const std::string& key, const std::string& value);

    const int m_nStation;
    std::ostream& m_out;
    std::mutex& m_outMutex;
    const Format m_format;
    const ResultHandler m_onResult;
    int m_nLastPercent = -1;  // under m_outMutex
};
