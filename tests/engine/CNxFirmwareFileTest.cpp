#include "engine/CNxFirmwareFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

// A stand-in for the program file: some program bytes, then the image and its trailer.
std::vector<uint8_t> ProgramWithImage(const std::vector<uint8_t>& image, const std::string& name,
                                      uint32_t recordedLength)
{
    std::vector<uint8_t> file(1000, 0x90);
    file.insert(file.end(), image.begin(), image.end());
    std::vector<uint8_t> nameField(CNxFirmwareFile::kNameFieldSize, 0);
    std::copy(name.begin(), name.end(), nameField.begin());
    file.insert(file.end(), nameField.begin(), nameField.end());
    file.insert(file.end(), {0x11, 0x22, 0x33, 0x44});
    file.insert(file.end(), {static_cast<uint8_t>(recordedLength >> 24), static_cast<uint8_t>(recordedLength >> 16),
                             static_cast<uint8_t>(recordedLength >> 8), static_cast<uint8_t>(recordedLength)});
    return file;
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
