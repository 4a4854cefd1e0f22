#pragma once

#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

// --log-file: every JSON event of the run appended to a file, one a line,
// each with the UTC time it happened ("time"), for lines that collect logs.
// Engines' workers and the run's own thread write at once, under one lock.
class CCliEventLog {
public:
    // False when the file cannot be opened for appending.
    bool Open(const std::string& path);
    void Write(nlohmann::json event);

private:
    std::mutex m_mutex;
    std::ofstream m_file;
};
