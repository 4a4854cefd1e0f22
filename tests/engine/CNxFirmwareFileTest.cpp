#include "engine/CNxFirmwareFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <iostream>

#include "tests/support/TempDir.h"

namespace {

// A stand-in for the program file: some program bytes, then the image and its trailer.
std::vector<uint8_t> ProgramWithImage(const std::vector<uint8_t>& image, const std::string& name,
                                      uint32_t recordedLength)
{
    std::vector<uint8_t> file(1000, 0x90);
    file.reserve(file.size() + image.size() + CNxFirmwareFile::kNameFieldSize + 8);
    file.insert(file.end(), image.begin(), image.end());
    std::vector<uint8_t> nameField(CNxFirmwareFile::kNameFieldSize, 0);
    std::copy(name.begin(), name.end(), nameField.begin());
    file.insert(file.end(), nameField.begin(), nameField.end());
    file.insert(file.end(), {0x11, 0x22, 0x33, 0x44});
    file.insert(file.end(), {static_cast<uint8_t>(recordedLength >> 24), static_cast<uint8_t>(recordedLength >> 16),
                             static_cast<uint8_t>(recordedLength >> 8), static_cast<uint8_t>(recordedLength)});
    return file;
}

// Opens path on a thread of its own. An open still blocked after the limit (a
// FIFO waiting for a writer) is freed by opening the FIFO's other end, so a
// failing test ends rather than hangs.
int OpenWithin(CNxFirmwareFile& image, const std::string& path, std::chrono::seconds limit, bool& blocked)
{
    std::future<int> opened = std::async(std::launch::async, [&] { return image.Open(path); });
    blocked = opened.wait_for(limit) != std::future_status::ready;
    if (blocked) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    return opened.get();
}

}  // namespace

TEST(FirmwareFileTest, NamedFileGivesNameLabelAndSize)
{
    TempDir dir;
    const std::string path = dir.WriteFile("app-v2.bin", PatternImage(300));
    CNxFirmwareFile image;
    ASSERT_EQ(image.Open(path), 1);
    EXPECT_EQ(image.GetName(), "app-v2.bin");
    EXPECT_EQ(image.GetLabel(), "app-v2.bin\r\n");
    EXPECT_EQ(image.GetSize(), 300);
    EXPECT_EQ(image.GetPath(), path);

    std::vector<uint8_t> read(512);
    EXPECT_EQ(image.Read(read.data(), 256), 256);
    EXPECT_EQ(image.Read(read.data() + 256, 256), 44);
    read.resize(300);
    EXPECT_EQ(read, PatternImage(300));
    EXPECT_EQ(image.Read(read.data(), 256), 0);
}

TEST(FirmwareFileTest, PathWithoutDirectoryIsItsOwnName)
{
    TempDir dir;
    dir.WriteFile("plain.bin", PatternImage(10));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    CNxFirmwareFile image;
    EXPECT_EQ(image.Open("plain.bin"), 1);
    std::filesystem::current_path(previous);
    EXPECT_EQ(image.GetName(), "plain.bin");
    EXPECT_EQ(image.GetLabel(), "plain.bin\r\n");
}

TEST(FirmwareFileTest, SecondOpenKeepsTheFirstImage)
{
    TempDir dir;
    CNxFirmwareFile image;
    ASSERT_EQ(image.Open(dir.WriteFile("first.bin", PatternImage(10))), 1);
    EXPECT_EQ(image.Open(dir.WriteFile("second.bin", PatternImage(20))), 1);
    EXPECT_EQ(image.GetName(), "first.bin");
    EXPECT_EQ(image.GetSize(), 10);
}

TEST(FirmwareFileTest, EmptyAndReadOnlyImagesOpen)
{
    TempDir dir;
    CNxFirmwareFile empty;
    ASSERT_EQ(empty.Open(dir.WriteFile("empty.bin", {})), 1);
    EXPECT_EQ(empty.GetSize(), 0);

    const std::string path = dir.WriteFile("locked.bin", PatternImage(64));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    CNxFirmwareFile locked;
    EXPECT_EQ(locked.Open(path), 1);
    EXPECT_EQ(locked.GetSize(), 64);
}

TEST(FirmwareFileTest, MissingFileDoesNotOpenButKeepsItsName)
{
    TempDir dir;
    CNxFirmwareFile image;
    EXPECT_EQ(image.Open((dir.Path() / "absent.bin").string()), 0);
    EXPECT_EQ(image.IsOpen(), 0);
    EXPECT_EQ(image.GetName(), "absent.bin");
    EXPECT_EQ(image.Read(nullptr, 10), 0);
}

TEST(FirmwareFileTest, AppendedImageReadsFromItsFirstByteOnIntoTheTrailer)
{
    TempDir dir;
    const std::vector<uint8_t> payload = PatternImage(300);
    CNxFirmwareFile image;
    image.SetProgramPath(dir.WriteFile("program", ProgramWithImage(payload, "V1.2", 300)));
    ASSERT_EQ(image.Open(""), 1);
    EXPECT_EQ(image.GetLabel(), "Firmware : V1.2\r\n");
    EXPECT_EQ(image.GetSize(), 300);
    EXPECT_EQ(image.GetName(), "");

    // Two 256-byte blocks: the second runs on into the name field.
    std::vector<uint8_t> read(512);
    EXPECT_EQ(image.Read(read.data(), 512), 512);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), read.begin()));
    EXPECT_EQ(std::string(read.begin() + 300, read.begin() + 304), "V1.2");
}

TEST(FirmwareFileTest, ProgramWithoutAppendedImageDoesNotOpen)
{
    TempDir dir;
    const struct {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"no marker", std::vector<uint8_t>(2000, 0x90)},
        {"too short", {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 1}},
        {"length beyond the file", ProgramWithImage(PatternImage(10), "big", 100000)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        CNxFirmwareFile image;
        image.SetProgramPath(dir.WriteFile("program", row.file));
        EXPECT_EQ(image.Open(""), 0);
        EXPECT_EQ(image.IsOpen(), 0);
    }
}

TEST(FirmwareFileTest, RunningProgramCarriesNoImage)
{
    CNxFirmwareFile image;
    EXPECT_EQ(image.Open(""), 0);
}

TEST(FirmwareFileTest, ImageLongerThanItsLengthCanHoldIsRefused)
{
    // Sparse files: nothing of them is written to the disk.
    TempDir dir;
    const std::string largest = dir.WriteFile("largest.bin", {});
    std::filesystem::resize_file(largest, std::numeric_limits<int>::max());
    CNxFirmwareFile fits;
    ASSERT_EQ(fits.Open(largest), 1);
    EXPECT_EQ(fits.GetSize(), std::numeric_limits<int>::max());

    const std::string tooLong = dir.WriteFile("too-long.bin", {});
    std::filesystem::resize_file(tooLong, std::uintmax_t{1} << 31);
    CNxFirmwareFile refused;
    EXPECT_EQ(refused.Open(tooLong), 0);
}

TEST(FirmwareFileTest, BlockReadsTellWhetherTheFileHeldTheImageBytesDueInThem)
{
    TempDir dir;
    std::vector<uint8_t> block(256);
    // A short last block is whole when it holds what is left of the image.
    CNxFirmwareFile image;
    ASSERT_EQ(image.Open(dir.WriteFile("image.bin", PatternImage(300))), 1);
    EXPECT_EQ(image.ReadBlock(block.data(), 256), 1);
    EXPECT_EQ(image.ReadBlock(block.data(), 256), 1);
    EXPECT_EQ(image.GetRemaining(), 0);

    // An appended image's last block runs on into the trailer.
    CNxFirmwareFile appended;
    appended.SetProgramPath(dir.WriteFile("program", ProgramWithImage(PatternImage(300), "V1", 300)));
    ASSERT_EQ(appended.Open(""), 1);
    EXPECT_EQ(appended.ReadBlock(block.data(), 256), 1);
    EXPECT_EQ(appended.ReadBlock(block.data(), 256), 1);

    // A file cut short after its open: what the stream had read ahead still
    // comes, then a block comes short.
    constexpr int kBlocks = 64;
    const std::string path = dir.WriteFile("cut.bin", PatternImage(kBlocks * 256));
    CNxFirmwareFile cut;
    ASSERT_EQ(cut.Open(path), 1);
    std::filesystem::resize_file(path, 600);
    int whole = 0;
    while (whole < kBlocks && cut.ReadBlock(block.data(), 256) == 1) {
        ++whole;
    }
    EXPECT_LT(whole, kBlocks);
}

TEST(FirmwareFileTest, OnlyARegularFileIsAnImage)
{
    TempDir dir;
    const std::string fifo = (dir.Path() / "image.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const std::string socketPath = (dir.Path() / "image.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    std::vector<std::string> paths = {dir.Path().string(), fifo, socketPath, "/dev/null"};
    // Directories of the kernel's own filesystems open and read as empty files.
    if (std::filesystem::is_directory("/sys/class")) {
        paths.push_back("/sys/class");
    } else {
        std::cout << "no /sys/class here: the directory case runs on the scratch directory only\n";
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CNxFirmwareFile image;
        bool blocked = false;
        EXPECT_EQ(OpenWithin(image, path, std::chrono::seconds(10), blocked), 0);
        EXPECT_FALSE(blocked) << "the open waited for a writer";
        EXPECT_EQ(image.IsOpen(), 0);
    }
    ::close(listener);

    // The program's own file is held to the same rule.
    CNxFirmwareFile embedded;
    embedded.SetProgramPath(fifo);
    bool blocked = false;
    EXPECT_EQ(OpenWithin(embedded, "", std::chrono::seconds(10), blocked), 0);
    EXPECT_FALSE(blocked);
}
