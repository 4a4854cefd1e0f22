// trelliq-sim: simulated products on pseudo-terminals, for trying the upgrade
// tool without hardware.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/CSimSerialBootLoader.h"
#include "sim/CSimTQ19xxProduct.h"

namespace {

std::mutex g_outputMutex;

void PrintLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::cout << line << std::endl;
}

void PrintError(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::cerr << "trelliq-sim: " << line << std::endl;
}

// Points linkPath at target, replacing an older link but never a real file.
bool MakeLink(const std::string& linkPath, const std::string& target)
{
    struct stat status {};
    if (lstat(linkPath.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode)) {
            PrintError("refusing to replace " + linkPath + ": it is not a symbolic link");
            return false;
        }
        if (unlink(linkPath.c_str()) != 0) {
            PrintError("cannot remove the old link " + linkPath + ": " + std::strerror(errno));
            return false;
        }
    }
    if (symlink(target.c_str(), linkPath.c_str()) != 0) {
        PrintError("cannot create the link " + linkPath + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// Removes linkPath if it still points at target.
void RemoveLink(const std::string& linkPath, const std::string& target)
{
    char pointsAt[4096] = {};
    const ssize_t length = readlink(linkPath.c_str(), pointsAt, sizeof pointsAt - 1);
    if (length > 0 && std::string(pointsAt, static_cast<size_t>(length)) == target) {
        unlink(linkPath.c_str());
    }
}

std::string DescribeJob(const CSimSerialJobReport& report)
{
    const char* kind = report.kind == CSimSerialJobReport::Kind::Application ? "application" : "boot loader";
    std::string line = "job " + std::to_string(report.number) + ": " + kind;
    if (report.lengthAccepted) {
        line += ", " + std::to_string(report.announcedLength) + " bytes announced, " +
                std::to_string(report.blocksAccepted) + " of " + std::to_string(report.blocksExpected) + " blocks";
        if (report.framesReceived > report.blocksAccepted) {
            line += " (" + std::to_string(report.framesReceived - report.blocksAccepted) + " frames refused)";
        }
    }
    return line + ", " + report.outcome;
}

// Blocks the termination signals (in every thread started later) so that the
// main thread can wait for them.
sigset_t BlockTerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Puts the product's pseudo-terminal at linkPath and keeps it there until one
// of signals comes; the exit status of the sub-command.
int ServeUntilSignalled(const sigset_t& signals, const std::string& linkPath, const std::string& slavePath,
                        const std::string& what)
{
    if (slavePath.empty()) {
        PrintError("cannot create a pseudo-terminal");
        return 1;
    }
    if (!MakeLink(linkPath, slavePath)) {
        return 1;
    }
    PrintLine(what + " listening on " + linkPath + " (" + slavePath + ")");

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    RemoveLink(linkPath, slavePath);
    PrintLine("stopped");
    return 0;
}

int RunSerial(const std::string& linkPath, CSimBootLoaderOptions options, const std::string& saveFlashPath)
{
    const sigset_t signals = BlockTerminationSignals();
    // The product writes the flash to the file itself, block by block: no copy of it is held.
    options.flashFile = saveFlashPath;
    options.keptImageLimit = 0;
    options.onJobEnded = [saveFlashPath](const CSimSerialJobReport& report) {
        PrintLine(DescribeJob(report));
        if (report.flashFileFailed) {
            PrintError("cannot write the flash to " + saveFlashPath);
        }
    };

    CSimSerialBootLoader product(std::move(options));
    return ServeUntilSignalled(signals, linkPath, product.PortPath(), "serial boot loader");
}

// A TQ19xx product running its application on a new pseudo-terminal, until a
// termination signal; its boot loader writes each job's flash to saveFlashPath.
int RunCommandProduct(const std::string& linkPath, CSimTQ19xxOptions options, const std::string& saveFlashPath)
{
    const sigset_t signals = BlockTerminationSignals();
    options.bootLoader.flashFile = saveFlashPath;
    options.bootLoader.keptImageLimit = 0;
    options.bootLoader.onJobEnded = [](const CSimSerialJobReport& report) { PrintLine(DescribeJob(report)); };

    CSimTQ19xxProduct product(std::move(options));
    return ServeUntilSignalled(signals, linkPath, product.PortPath(), "TQ19xx application");
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Simulated products for the Trelliq upgrade tool"};
    app.set_version_flag("--version", std::string(TRELLIQ_PROJECT_VERSION));
    app.require_subcommand(1);

    CLI::App* serial = app.add_subcommand("serial", "A serial boot loader on a new pseudo-terminal");
    std::string linkPath;
    std::string saveFlashPath;
    std::string lastBlock = "ack-then-verify";
    int verifyMilliseconds = -1;
    CSimBootLoaderOptions options;
    serial->add_option("--link", linkPath, "Symbolic link to create to the product's serial port")->required();
    serial->add_option("--version", options.versionText, "The product's version text");
    const std::map<std::string, CSimBootLoaderOptions::LastBlock> lastBlockModes = {
        {"ack-then-verify", CSimBootLoaderOptions::LastBlock::AckThenVerify},
        {"verify-then-ack", CSimBootLoaderOptions::LastBlock::VerifyThenAck},
        {"ack-only", CSimBootLoaderOptions::LastBlock::AckOnly},
    };
    serial->add_option("--last-block", lastBlock, "How the product ends a job")
        ->check(CLI::IsMember({"ack-then-verify", "verify-then-ack", "ack-only"}));
    serial->add_option("--verify-ms", verifyMilliseconds, "Flash verification time in milliseconds")
        ->check(CLI::NonNegativeNumber);
    serial->add_option("--save-flash", saveFlashPath, "File that receives the flashed region of each finished job");

    CLI::App* command = app.add_subcommand("command", "A TQ19xx product's application on a new pseudo-terminal");
    std::string commandLinkPath;
    std::string commandFlashPath;
    std::string family = "1900";
    command->add_option("--link", commandLinkPath, "Symbolic link to create to the product's serial port")->required();
    command->add_option("--family", family, "1900 (version, handshake words, rate echo) or 1910 (plain boot loader)")
        ->check(CLI::IsMember({"1900", "1910"}));
    command->add_option("--save-flash", commandFlashPath,
                        "File that receives the application flash of each finished job");

    CLI11_PARSE(app, argc, argv);

    if (command->parsed()) {
        CSimTQ19xxOptions productOptions;
        productOptions.family = family == "1910" ? CSimTQ19xxOptions::Family::TQ1910
                                                 : CSimTQ19xxOptions::Family::TQ1900;
        return RunCommandProduct(commandLinkPath, std::move(productOptions), commandFlashPath);
    }

    if (serial->parsed()) {
        options.lastBlock = lastBlockModes.at(lastBlock);
        if (verifyMilliseconds >= 0) {
            options.verifyTime = std::chrono::milliseconds(verifyMilliseconds);
        }
        return RunSerial(linkPath, std::move(options), saveFlashPath);
    }
    return 0;
}
