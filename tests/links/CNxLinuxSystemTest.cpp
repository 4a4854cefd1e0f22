/*
 * Checks the Linux platform object against the running system, with no emulated devices. One test
 * confirms which class the factory makes, one reads the file behind the reported program path, and
 * one compares device lookups made by several threads at once with a lookup made alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "links/CNxLinuxPlatform.h"
#include "links/CNxPlatform.h"

namespace {

// Bytes that only this test's own executable holds.
constexpr char kProgramMark[] = "trelliq system test: this is the program's own file";

}  // namespace

TEST(CNxLinuxSystemTest, TheSystemPlatformIsTheLinuxOne)
{
    const std::unique_ptr<CNxPlatform> platform = CNxPlatform::CreateSystemPlatform();
    // The cast gives null both for another class and for an empty pointer, so one check covers
    // both.
    EXPECT_NE(dynamic_cast<CNxLinuxPlatform*>(platform.get()), nullptr);
}

TEST(CNxLinuxSystemTest, TheProgramPathIsTheRunningExecutable)
{
    const std::string path = CNxPlatform::ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    std::ifstream program(path, std::ios::binary);
    ASSERT_TRUE(program.is_open()) << path;
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
    // The mark is compiled into this executable, so finding it shows that the path leads to this
    // very program.
    EXPECT_NE(bytes.find(kProgramMark), std::string::npos) << path;
}

TEST(CNxLinuxSystemTest, LookupsFromManyThreadsAtOnceFindWhatOneFinds)
{
    // Engines, the notice pump and the jobs look the machine's devices up on
    // threads of their own; this is the first device lookup of the process.
    CNxLinuxPlatform platform;
    constexpr int kThreads = 6;
    // Sized before the threads start: each writes only its own element and the outer vector never
    // reallocates, so no lock is needed.
    std::vector<std::vector<std::string>> found(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is copied, since the loop changes it while threads run.
        threads.emplace_back([&platform, &found, i] {
            for (const CNxSerialPortInfo& port : platform.EnumerateSerialPorts()) {
                found[static_cast<size_t>(i)].push_back(port.path);
            }
            for (const CNxHidInterfaceInfo& hid : platform.EnumerateHidInterfaces()) {
                found[static_cast<size_t>(i)].push_back(hid.node);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::string> alone;
    for (const CNxSerialPortInfo& port : platform.EnumerateSerialPorts()) {
        alone.push_back(port.path);
    }
    for (const CNxHidInterfaceInfo& hid : platform.EnumerateHidInterfaces()) {
        alone.push_back(hid.node);
    }
    for (const std::vector<std::string>& paths : found) {
        // Order counts as well as content.
        EXPECT_EQ(paths, alone);
    }
}
