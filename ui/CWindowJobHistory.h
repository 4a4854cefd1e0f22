#pragma once

#include <string>

class CJobRecorder;

// The job history of the windows: one recorder for the whole program, which
// every window's jobs write through, made at its first use. The program
// decides the file once at start (its option or its setting).
class CWindowJobHistory {
public:
    // Before the first window: the database file (empty: the per-user default)
    // and whether jobs are recorded at all.
    static void Configure(const std::string& path, bool enabled);
    // The recorder; null when jobs are not recorded.
    static CJobRecorder* Recorder();
    // The database file the windows write and read.
    static std::string Path();
    // Why jobs are not being recorded, the first time it is asked after the
    // recorder gave up; empty otherwise, and ever after.
    static std::string TakeTrouble();
};
