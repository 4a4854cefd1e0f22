#include "cli/CCliApp.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sim/CSimRX4400Product.h"
#include "sim/CSimTQ19xxProduct.h"
#include "tests/support/TempDir.h"

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun RunCli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "trelliq-cli");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    CCliApp app(out, err, false);
    const int status = app.Run(static_cast<int>(argv.size()), argv.data());
    return {status, out.str(), err.str()};
}

const std::string kProductWords = "0A0B0C0D,1A1B1C1D,2A2B2C2D";

CNxProductWords Words(const std::string& text)
{
    return *CNxProductWords::Parse(text);
}

}  // namespace

struct SimulatedRow {
    const char* product;  // as typed: the names are taken in any case
    const char* family;   // as the verdict names it
    std::string lastLines;
};

void PrintTo(const SimulatedRow& row, std::ostream* out)
{
    *out << row.product;
}

class CliCommandUpgradeSimulateTest : public ::testing::TestWithParam<SimulatedRow> {};

// Each family's simulated product keeps its real pauses: a run takes a few seconds.
TEST_P(CliCommandUpgradeSimulateTest, WritesTheImageIntoTheSimulatedProduct)
{
    const SimulatedRow& row = GetParam();
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(1000));
    const CliRun run = RunCli({"--simulate", "command-upgrade", "--product", row.product, "--link", "serial", image});
    EXPECT_EQ(run.status, CCliApp::kExitSuccess) << run.err;
    EXPECT_EQ(run.out.rfind("烧录固件: image.bin\n版本信息: TRELLIQ-SIM ", 0), 0u) << run.out;
    const std::string tail = "升级中, 请勿拔掉电源线 ...\nprogress 25%\nprogress 50%\nprogress 75%\nprogress 100%\n" +
                             row.lastLines + "progress 0%\n升级成功.\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_EQ(run.err, "trelliq-cli: simulated " + std::string(row.family) +
                           " product: its application flash holds the image (1024 bytes written for 1000)\n");
}

INSTANTIATE_TEST_SUITE_P(Products, CliCommandUpgradeSimulateTest,
                         ::testing::Values(SimulatedRow{"1900", "1900", "FLASH校验中 ...\n"},
                                           SimulatedRow{"1910", "1910", "FLASH校验中 ...\n"},
                                           SimulatedRow{"RX44", "rx44", "FLASH校验中 ...\n"},
                                           // The ZP714 job ends at the last block's answer.
                                           SimulatedRow{"zp71", "zp71", ""}),
                         [](const ::testing::TestParamInfo<SimulatedRow>& info) {
                             return std::string("Product") + info.param.family;
                         });

TEST(CliCommandUpgradeTest, PairsTheWindowDoesNotOfferAreRefused)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(10));
    const struct {
        const char* product;
        const char* link;
        std::string err;
    } rows[] = {
        {"8100", "serial", "不支持！\n"},
        {"rx44", "usb", "不支持！\n"},
        {"zp71", "usb", "不支持！\n"},
        {"1900", "usb", "trelliq-cli: --link usb (the product's USB virtual serial port) is not built into this "
                        "trelliq-cli yet\n"},
        {"8100", "usb", "trelliq-cli: --link usb (the product's USB virtual serial port) is not built into this "
                        "trelliq-cli yet\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.product) + " " + row.link);
        const CliRun run = RunCli({"--simulate", "command-upgrade", "--product", row.product, "--link", row.link, image});
        EXPECT_EQ(run.status, CCliApp::kExitNotStarted);
        EXPECT_EQ(run.err, row.err);
        EXPECT_TRUE(run.out.empty());
    }
    const CliRun unknown = RunCli({"command-upgrade", "--product", "1920", "--link", "serial", "--port", "x", image});
    EXPECT_EQ(unknown.status, CCliApp::kExitNotStarted);
    EXPECT_NE(unknown.err.find("unknown --product '1920'"), std::string::npos);
    const CliRun noPort = RunCli({"command-upgrade", "--product", "1900", "--link", "serial", image});
    EXPECT_EQ(noPort.status, CCliApp::kExitNotStarted);
    EXPECT_NE(noPort.err.find("needs --port"), std::string::npos);
}

// Products of other words than the build's, upgraded with their own words given
// on the command line. Their version texts fill the engines' reads, so that
// the reads end as soon as the texts are in.
TEST(CliCommandUpgradeTest, HandshakeWordsOptionFeedsTheEngine)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(300));
    CSimTQ19xxOptions options;
    options.handshakeWords = Words(kProductWords);
    options.bootLoader.versionText = std::string(32, 'V');
    CSimTQ19xxProduct product(options);
    const CliRun run = RunCli({"--handshake-words", kProductWords, "command-upgrade", "--product", "1900", "--link",
                               "serial", "--port", product.PortPath(), image});
    EXPECT_EQ(run.status, CCliApp::kExitSuccess) << run.out;
    EXPECT_EQ(product.ApplicationFlash(), CSimTQ19xxProduct::ExpectedFlash(PatternImage(300)));
}

TEST(CliCommandUpgradeTest, BootEntryWordsOptionFeedsTheEngine)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(300));
    CSimRX4400Options options;
    options.bootEntryWords = Words(kProductWords);
    options.bootLoader.versionText = std::string(60, 'V');
    CSimRX4400Product product(options);
    const CliRun run = RunCli({"--boot-entry-words", kProductWords, "command-upgrade", "--product", "rx44", "--link",
                               "serial", "--port", product.PortPath(), image});
    EXPECT_EQ(run.status, CCliApp::kExitSuccess) << run.out;
    EXPECT_EQ(product.BootLoaderStarts(), 1);
}
