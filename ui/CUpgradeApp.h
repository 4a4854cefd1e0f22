#pragma once

#include <memory>
#include <ostream>

class CDemoBench;

// The program: reads its few options, starts the application, runs the main
// window modally and ends when it closes.
//
//   trelliq               the main window on this machine's devices
//   trelliq --simulate    the same against the simulated product bench
//   trelliq --version     prints the program's version
class CUpgradeApp {
public:
    static constexpr const char* kApplicationName = "Trelliq";
    static constexpr const char* kVersion = "3.0.1.1";

    static constexpr int kExitOk = 0;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitNoDisplay = 3;
    static constexpr int kExitNoBench = 4;

    CUpgradeApp();
    ~CUpgradeApp();
    CUpgradeApp(const CUpgradeApp&) = delete;
    CUpgradeApp& operator=(const CUpgradeApp&) = delete;

    // The process's exit status.
    int Run(int argc, char** argv, std::ostream& out, std::ostream& err);

private:
    // Runs the main window; the program ends when it returns.
    int InitInstance();

    std::unique_ptr<CDemoBench> m_pBench;
};
