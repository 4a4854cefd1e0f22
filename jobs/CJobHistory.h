#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/CJobRecord.h"

struct sqlite3;

// The job history: one SQLite database a user, written by every program that
// runs jobs at once (WAL, a busy timeout), read back newest first. Each
// connection is used from one thread at a time.
class CJobHistory {
public:
    // The schema this build writes; older databases are brought up to it on open.
    static constexpr int kSchemaVersion = 2;
    // How long a write waits for another program's write to finish.
    static constexpr std::chrono::milliseconds kBusyTimeout{10000};
    // The pause before opening again when another program held the new file.
    static constexpr std::chrono::milliseconds kBusyRetryPause{20};

    struct Query {
        std::string since = {};  // ISO 8601 UTC prefix, e.g. 2026-12-31 or 2026-12-31T10:00; empty: all
        std::string state = {};  // ok, failed, running; empty: all
        int limit = 0;           // 0: no limit
    };

    CJobHistory() = default;
    ~CJobHistory();
    CJobHistory(const CJobHistory&) = delete;
    CJobHistory& operator=(const CJobHistory&) = delete;

    // $XDG_DATA_HOME/trelliq/history.db, with ~/.local/share when it is unset.
    static std::string DefaultPath();
    // A --since text made comparable with the stored times; empty when it is not a time.
    static std::string NormalisedTime(const std::string& text);

    // Opens (creating the file and its directory) and migrates; false with Error() set.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }

    // Stores a new record; its id, or 0 on failure.
    int64_t Insert(const CJobRecord& record);
    // Rewrites the stored record of record.id.
    bool Update(const CJobRecord& record);
    std::vector<CJobRecord> Find(const Query& query);

    int SchemaVersion();
    const std::string& Error() const { return m_strError; }

private:
    bool Execute(const char* sql);
    bool Migrate();
    bool Fail(const std::string& what);

    sqlite3* m_pDb = nullptr;
    std::string m_strPath;
    std::string m_strError;
};
