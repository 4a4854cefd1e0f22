#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "links/CNxLinuxPlatform.h"
#include "links/CNxPlatform.h"

namespace {

// Bytes that only this test's own executable holds.
constexpr char kProgramMark[] = "trelliq system test: this is the program's own file";

}  // namespace

TEST(CNxLinuxSystemTest, TheSystemPlatformIsTheLinuxOne)
{
    const std::unique_ptr<CNxPlatform> platform = CNxPlatform::CreateSystemPlatform();
    EXPECT_NE(dynamic_cast<CNxLinuxPlatform*>(platform.get()), nullptr);
}

TEST(CNxLinuxSystemTest, TheProgramPathIsTheRunningExecutable)
{
    const std::string path = CNxPlatform::ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    std::ifstream program(path, std::ios::binary);
    ASSERT_TRUE(program.is_open()) << path;
    const std::string bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find(kProgramMark), std::string::npos) << path;
}
