#include "cli/CCliApp.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "sim/CSimRX4400Product.h"
#include "sim/CSimTQ19xxProduct.h"
#include "tests/cli/CProgramRun.h"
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

// The simulated products keep their real pauses, a few seconds a job: the runs
// of a test go at once, each program with a product of its own.
constexpr auto kRunLimit = std::chrono::seconds(60);

}  // namespace

TEST(CliCommandUpgradeTest, EverySupportedPairWritesTheImageIntoItsSimulatedProduct)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(1000));
    const struct {
        const char* product;  // as typed: the names are taken in any case
        const char* family;   // as the verdict names it
        std::string verification;
    } rows[] = {
        {"1900", "1900", "FLASH校验中 ...\n"},
        {"1910", "1910", "FLASH校验中 ...\n"},
        {"RX44", "rx44", "FLASH校验中 ...\n"},
        // The ZP714 job ends at the last block's answer.
        {"zp71", "zp71", ""},
    };
    std::vector<std::unique_ptr<CProgramRun>> runs;
    for (const auto& row : rows) {
        runs.push_back(std::make_unique<CProgramRun>(std::vector<std::string>{
            TRELLIQ_CLI_PATH, "--simulate", "command-upgrade", "--product", row.product, "--link", "serial", image}));
        ASSERT_TRUE(runs.back()->Start());
    }
    for (size_t index = 0; index < runs.size(); ++index) {
        const auto& row = rows[index];
        CProgramRun& run = *runs[index];
        SCOPED_TRACE(row.product);
        ASSERT_TRUE(run.Finish(kRunLimit));
        EXPECT_EQ(run.ExitStatus(), CCliApp::kExitSuccess) << run.Err();
        EXPECT_EQ(run.Out().rfind("烧录固件: image.bin\n版本信息: TRELLIQ-SIM ", 0), 0u) << run.Out();
        const std::string tail =
            "升级中, 请勿拔掉电源线 ...\nprogress 25%\nprogress 50%\nprogress 75%\nprogress 100%\n" + row.verification +
            "progress 0%\n升级成功.\n";
        ASSERT_GE(run.Out().size(), tail.size());
        EXPECT_EQ(run.Out().substr(run.Out().size() - tail.size()), tail);
        EXPECT_EQ(run.Err(), "trelliq-cli: simulated " + std::string(row.family) +
                                 " product: its application flash holds the image (1024 bytes written for 1000)\n");
    }
}

TEST(CliCommandUpgradeTest, PairsTheWindowDoesNotOfferAreRefused)
{
    TempDir dir;
    const std::string image = dir.WriteFile("image.bin", PatternImage(10));
    const struct {
        const char* product;
        const char* link;
        const char* language;
        std::string err;
    } rows[] = {
        {"8100", "serial", "zh", "不支持！\n"},
        {"rx44", "usb", "zh", "不支持！\n"},
        {"zp71", "usb", "zh", "不支持！\n"},
        {"zp71", "usb", "en", "Not supported!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.product) + " " + row.link + " " + row.language);
        const CliRun run = RunCli({"--lang", row.language, "--simulate", "command-upgrade", "--product", row.product,
                                   "--link", row.link, image});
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
TEST(CliCommandUpgradeTest, WordsOptionsFeedTheEngines)
{
    TempDir dir;
    const std::vector<uint8_t> bytes = PatternImage(300);
    const std::string image = dir.WriteFile("image.bin", bytes);
    CSimTQ19xxOptions tq;
    tq.handshakeWords = Words(kProductWords);
    tq.bootLoader.versionText = std::string(32, 'V');
    CSimTQ19xxProduct tqProduct(tq);
    CSimRX4400Options rx;
    rx.bootEntryWords = Words(kProductWords);
    rx.bootLoader.versionText = std::string(60, 'V');
    CSimRX4400Product rxProduct(rx);

    CProgramRun tqRun({TRELLIQ_CLI_PATH, "--handshake-words", kProductWords, "command-upgrade", "--product", "1900",
                       "--link", "serial", "--port", tqProduct.PortPath(), image});
    CProgramRun rxRun({TRELLIQ_CLI_PATH, "--boot-entry-words", kProductWords, "command-upgrade", "--product", "rx44",
                       "--link", "serial", "--port", rxProduct.PortPath(), image});
    ASSERT_TRUE(tqRun.Start());
    ASSERT_TRUE(rxRun.Start());
    ASSERT_TRUE(tqRun.Finish(kRunLimit));
    ASSERT_TRUE(rxRun.Finish(kRunLimit));
    EXPECT_EQ(tqRun.ExitStatus(), CCliApp::kExitSuccess) << tqRun.Out();
    EXPECT_EQ(tqProduct.ApplicationFlash(), CSimTQ19xxProduct::ExpectedFlash(bytes));
    EXPECT_EQ(rxRun.ExitStatus(), CCliApp::kExitSuccess) << rxRun.Out();
    EXPECT_EQ(rxProduct.ApplicationFlash(), CSimRX4400Product::ExpectedFlash(bytes));
}
