// The progress a person sees on a terminal: the built tool runs with its
// output on a real pseudo-terminal, against the simulated serial product.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "cli/CCliTerminalProgress.h"
#include "sim/CSimSerialBootLoader.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRunLimit = 60s;  // far above the job's own pauses: only a hang reaches it
constexpr int kReadSlice = 100;  // milliseconds of one poll of the terminal
// Long enough that the silent verification shows its phase at least once.
constexpr auto kVerifyTime = 4000ms;

struct TerminalRun {
    int status = -1;
    std::string screen;  // every byte the tool wrote to its terminal
};

TerminalRun RunOnTerminal(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0) {
        return run;
    }
    const Clock::time_point deadline = Clock::now() + kRunLimit;
    while (Clock::now() < deadline) {
        pollfd wait{master, POLLIN, 0};
        if (poll(&wait, 1, kReadSlice) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count <= 0) {
            break;  // the tool has gone and its terminal with it
        }
        run.screen.append(buffer, static_cast<size_t>(count));
    }
    if (Clock::now() >= deadline) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

TEST(CliTerminalTest, TheBarCountsBytesAndRateAndSilentPhasesSayWhatTheyWaitFor)
{
    CSimBootLoaderOptions options;
    options.versionText = "TRELLIQ-SIM SERIAL BOOT LDR V1.0";
    options.faults.verifyDelay = kVerifyTime;
    CSimSerialBootLoader product(options);
    TempDir dir;
    const std::string image = dir.WriteFile("app.bin", PatternImage(30000));

    const TerminalRun run = RunOnTerminal(
        {TRELLIQ_CLI_PATH, "upgrade", "--link", "serial", "--port", product.PortPath(), "--firmware", "app", image});
    ASSERT_EQ(run.status, 0) << run.screen;

    // The status lines as they are; no "progress N%" lines on a terminal.
    EXPECT_NE(run.screen.find("FLASH校验中 ..."), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("升级成功."), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find("progress "), std::string::npos) << run.screen;
    // The bar: percentage, bytes sent of the image, rate and time left.
    EXPECT_TRUE(
        std::regex_search(run.screen, std::regex(R"(\] +100%  29\.3 KiB of 29\.3 KiB  [0-9.]+ KiB/s  0:00 left)")))
        << run.screen;
    EXPECT_TRUE(std::regex_search(
        run.screen, std::regex(R"(\] +[0-9]+%  [0-9.]+ KiB of 29\.3 KiB  [0-9.]+ KiB/s  [0-9]+:[0-9]{2} left)")))
        << run.screen;
    // The silent phases, each with its seconds, redrawn in place.
    EXPECT_TRUE(
        std::regex_search(run.screen, std::regex(R"(\rprobing the boot loader at 9600 baud \.\.\. [1-9][0-9]* s)")))
        << run.screen;
    EXPECT_TRUE(std::regex_search(run.screen, std::regex(R"(\rverifying the flash \.\.\. [1-9][0-9]* s)")))
        << run.screen;
}

TEST(CliTerminalTest, ThePhaseFollowsTheStatusLinesAndTheTimeSinceTheLastReport)
{
    using Progress = CCliTerminalProgress;
    const Clock::time_point start = Clock::now();
    Progress progress(start);
    progress.SetFirstPhase("probing");
    progress.SetImageSize(10240);
    EXPECT_EQ(progress.Line(start + 2500ms).substr(0, 20), "\rprobing ... 2 s    ");
    EXPECT_EQ(progress.Line(start).size(), Progress::kLineWidth + 1);

    progress.OnMessage("升级中, 请勿拔掉电源线 ...\r\n", start + 3s);
    progress.OnProgress(10, start + 4s);
    progress.OnProgress(60, start + 5s);
    // 5 KiB in the second since the first block: 1 s left for the other 4 KiB.
    const std::string bar = progress.Line(start + 5s);
    EXPECT_NE(bar.find("  60%  6.0 KiB of 10.0 KiB  5.0 KiB/s  0:01 left"), std::string::npos) << bar;
    // A second of silence turns the line into the phase.
    EXPECT_NE(progress.Line(start + 7s).find("sending the image ... 4 s"), std::string::npos);

    progress.OnProgress(100, start + 8s);
    EXPECT_NE(progress.Line(start + 10s).find("burning the flash ... 2 s"), std::string::npos);
    progress.OnMessage("FLASH校验中 ...\r\n", start + 10s);
    EXPECT_NE(progress.Line(start + 13s).find("verifying the flash ... 3 s"), std::string::npos);
}
