// What trelliq-cli says when a job cannot start or fails: the product's status
// line as it is, then one line of its own that names the thing, the system's
// reason and what to do; under --json an error event on standard output.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CCliApp.h"
#include "cli/CCliDeviceChoice.h"
#include "links/CNxComPort.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimSerialBootLoader.h"
#include "tests/cli/CProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;  // far above any case here: only a hang reaches it
constexpr auto kPollInterval = 10ms;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// Both lines go to standard output. They end in a bare line feed and are compared byte for byte.
const std::string kOpenPortLine = "错误: 无法打开设备端口 !\n";
const std::string kFailedLine = "错误: 升级失败 !\n";

struct Outcome {
    // A process cannot exit with -1, so an Outcome left at its defaults fails the checks on the
    // status.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built tool as a process of its own and collects what it left. When run is given,
// arguments is ignored and that prepared program is started instead, for a caller that must set
// something on it before the start.
Outcome RunBuilt(std::vector<std::string> arguments, CProgramRun* run = nullptr)
{
    arguments.insert(arguments.begin(), TRELLIQ_CLI_PATH);
    // Built in either case, but started only when the caller brought no program of its own.
    CProgramRun local(arguments);
    CProgramRun& program = run != nullptr ? *run : local;
    // A program that does not start, or does not end within the limit, gives the default Outcome
    // with status -1 and empty texts.
    if (!program.Start() || !program.Finish(kRunLimit)) {
        return {};
    }
    return {program.ExitStatus(), program.Out(), program.Err()};
}

// The command line run in this process, against whatever platform is installed.
Outcome RunInProcess(std::vector<std::string> arguments)
{
    // Run takes its arguments as main does, with the program's name first.
    arguments.insert(arguments.begin(), "trelliq-cli");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        // Points into arguments, which stays unchanged from here until Run returns.
        argv.push_back(argument.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    CCliApp app(out, err, false);
    const int status = app.Run(static_cast<int>(argv.size()), argv.data());
    return {status, out.str(), err.str()};
}

// Every line of out is one JSON object; the error events among them.
std::vector<nlohmann::json> ErrorEvents(const std::string& out)
{
    std::vector<nlohmann::json> errors;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // A line that is not JSON makes parse throw, so a plain status line that slips in among
        // the events fails the test. The checks here are EXPECT and not ASSERT because the
        // function returns a value, which the ASSERT macros do not allow.
        const nlohmann::json event = nlohmann::json::parse(line);
        EXPECT_TRUE(event.contains("event")) << line;
        // The events of other kinds are checked for their name alone and then dropped. The callers
        // compare code and text as strings, hence the type checks.
        if (event["event"] == "error") {
            EXPECT_TRUE(event["code"].is_string()) << line;
            EXPECT_TRUE(event["text"].is_string()) << line;
            errors.push_back(event);
        }
    }
    return errors;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Gives each test a fresh directory with a 600-byte image in it. The permissions are opened up
// because one test runs the tool as another user, who must be able to enter the directory and read
// the image.
class CliErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on an image
        // without a directory.
        ASSERT_FALSE(m_dir.Path().empty());
        // Readable by an unprivileged user too.
        chmod(m_dir.Path().c_str(), 0755);
        m_image = m_dir.WriteFile("app.bin", PatternImage(600));
        chmod(m_image.c_str(), 0644);
    }

    TempDir m_dir;
    std::string m_image;
};

}  // namespace

// Each case as text (status line on stdout, the explanation on stderr) and as
// JSON (the same status line as a message event, then an error event).
TEST_F(CliErrorTest, APortThatCannotBeOpenedIsNamedWithTheSystemsReasonAndWhatToDo)
{
    CSimSerialBootLoader product;
    // A name inside the test's own directory, so no real port of the machine can be meant by it.
    const std::string missing = (m_dir.Path() / "ttyUSB9").string();
    // The busy port is held by this very process, so its pid is the one the message has to show.
    const pid_t self = getpid();

    // All the parts in explained must appear on standard error. The first one must also be in the
    // text of the JSON event, so it has to be the part that names the port.
    struct Case {
        const char* name;
        std::string port;
        std::string code;
        std::vector<std::string> explained;
    };
    const std::vector<Case> cases = {
        {"missing",
         missing,
         "port-not-found",
         {"there is no serial port " + missing, "No such file or directory", "see trelliq-cli list"}},
        {"in use",
         product.PortPath(),
         "port-busy",
         {product.PortPath() + " is in use by ", "(pid " + std::to_string(self) + ")", "close that program"}},
    };
    // The port is held by this test while the tool tries it.
    CNxComPort holder;
    // Open answers 1 on success. The holder stays open through the whole loop, which the "in use"
    // case needs for both of its runs; the "missing" case does not depend on it.
    ASSERT_EQ(holder.Open(product.PortPath(), 9600), 1);
    for (const Case& entry : cases) {
        const Outcome text =
            RunBuilt({"upgrade", "--link", "serial", "--port", entry.port, "--firmware", "app", m_image});
        // The job counts as not started, and not as failed, because the port was never opened.
        EXPECT_EQ(text.status, CCliApp::kExitNotStarted) << entry.name;
        // An exact comparison: standard output holds the status line and nothing of the
        // explanation.
        EXPECT_EQ(text.out, kOpenPortLine) << entry.name;
        for (const std::string& part : entry.explained) {
            EXPECT_TRUE(Contains(text.err, "trelliq-cli: ")) << text.err;
            EXPECT_TRUE(Contains(text.err, part)) << entry.name << ": " << text.err;
        }

        const Outcome json =
            RunBuilt({"--json", "upgrade", "--link", "serial", "--port", entry.port, "--firmware", "app", m_image});
        EXPECT_EQ(json.status, CCliApp::kExitNotStarted) << entry.name;
        // Under --json the explanation moves into the error event, and standard error stays empty.
        EXPECT_EQ(json.err, "") << entry.name;
        const std::vector<nlohmann::json> errors = ErrorEvents(json.out);
        // Fatal, because the next lines read errors[0].
        ASSERT_EQ(errors.size(), 1u) << json.out;
        EXPECT_EQ(errors[0]["code"], entry.code);
        EXPECT_TRUE(Contains(errors[0]["text"], entry.explained[0])) << errors[0];
    }
}

TEST_F(CliErrorTest, APortTheUserMayNotOpenPointsToTheDialoutGroup)
{
    // Changing to another user takes root, so without it the test is skipped and not failed.
    if (geteuid() != 0) {
        GTEST_SKIP() << "runs the tool as another user, which takes root";
    }
    CSimSerialBootLoader product;
    // With mode 0600 the port belongs to its owner alone, and the user the tool runs as below is
    // refused by the system.
    ASSERT_EQ(chmod(product.PortPath().c_str(), 0600), 0);
    CProgramRun run(
        {TRELLIQ_CLI_PATH, "upgrade", "--link", "serial", "--port", product.PortPath(), "--firmware", "app", m_image});
    // Must come before the start, which is why this test builds the program itself and hands it to
    // RunBuilt.
    run.RunAs(kNobody, kNoGroup);
    // The empty list is not used: the command line is the one given to run above.
    const Outcome outcome = RunBuilt({}, &run);
    EXPECT_EQ(outcome.status, CCliApp::kExitNotStarted) << outcome.err;
    EXPECT_EQ(outcome.out, kOpenPortLine);
    EXPECT_TRUE(Contains(outcome.err, "no permission to open " + product.PortPath() + " (Permission denied)"))
        << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "dialout group")) << outcome.err;
}

TEST_F(CliErrorTest, AnImageThatCannotBeOpenedIsNamedWithTheSystemsReason)
{
    const std::string missing = (m_dir.Path() / "missing.bin").string();
    // /dev/null exists and can be opened, so the missing image is what the tool has to report
    // here.
    const Outcome outcome =
        RunBuilt({"upgrade", "--link", "serial", "--port", "/dev/null", "--firmware", "loader", missing});
    EXPECT_EQ(outcome.status, CCliApp::kExitNotStarted);
    // --firmware loader selects the wording with Loader, and this status line has a space before
    // its line feed. The JSON run below asks for app and checks the code in place of the wording.
    EXPECT_EQ(outcome.out, "错误: 无法打开Loader文件 ! \n");
    EXPECT_EQ(outcome.err, "trelliq-cli: cannot open the image " + missing + " (No such file or directory)\n");

    const Outcome json =
        RunBuilt({"--json", "upgrade", "--link", "serial", "--port", "/dev/null", "--firmware", "app", missing});
    const std::vector<nlohmann::json> errors = ErrorEvents(json.out);
    ASSERT_EQ(errors.size(), 1u) << json.out;
    EXPECT_EQ(errors[0]["code"], "image-unreadable");
}

TEST_F(CliErrorTest, AProductSilentAtTheProbeIsNamedWithItsLineRate)
{
    CSimBootLoaderOptions options;
    // The simulated product takes the probe, the first thing the job sends, and stays silent.
    options.faults.silentAt = CSimSerialFaults::Step::Probe;
    CSimSerialBootLoader product(options);
    const Outcome outcome =
        RunBuilt({"upgrade", "--link", "serial", "--port", product.PortPath(), "--firmware", "app", m_image});
    // Unlike the cases with a bad port, the port opens here and the job runs, so the exit status
    // is that of a failed job.
    EXPECT_EQ(outcome.status, CCliApp::kExitJobFailed);
    EXPECT_EQ(outcome.out, kFailedLine);
    // No --rate is given in the arguments, so 9600 is the rate the tool uses by itself.
    EXPECT_EQ(outcome.err, "trelliq-cli: no answer from the boot loader at 9600 baud on " + product.PortPath() +
                               "; check the cable, and that the product is on and waiting in its boot loader\n");

    // The explanation comes before the result, which ends the job's events.
    const Outcome json =
        RunBuilt({"--json", "upgrade", "--link", "serial", "--port", product.PortPath(), "--firmware", "app", m_image});
    EXPECT_EQ(json.status, CCliApp::kExitJobFailed);
    const std::vector<nlohmann::json> errors = ErrorEvents(json.out);
    ASSERT_EQ(errors.size(), 1u) << json.out;
    EXPECT_EQ(errors[0]["code"], "no-answer");
    std::istringstream lines(json.out);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        last = line;
    }
    // ErrorEvents found exactly one error event above. With the result as the last line, that
    // event must have come earlier.
    EXPECT_EQ(nlohmann::json::parse(last)["event"], "result");
}

TEST_F(CliErrorTest, InterruptEndsTheJobWithExit130AndBlamesNothingElse)
{
    // The product hears the image length and never answers it: the job waits
    // there, where a failing step would blame the image file.
    CSimBootLoaderOptions options;
    options.versionText = "TRELLIQ-SIM SERIAL BOOT LDR V1.0";
    options.faults.silentAt = CSimSerialFaults::Step::Length;
    // Added up: 1 for the probe, 1 for the rate code, 1 for the write command and 4 for the length
    // make 7. Once the product has heard this many, the job is waiting for the answer to the
    // length.
    constexpr size_t kBytesUpToTheLength = 7;  // probe, rate code, write command, 4 length bytes

    for (const bool json : {false, true}) {
        // A new product for each round has heard nothing yet, so the wait below counts the bytes
        // of this run and not those of the round before.
        CSimSerialBootLoader product(options);
        std::vector<std::string> arguments = {TRELLIQ_CLI_PATH,   "upgrade",    "--link", "serial", "--port",
                                              product.PortPath(), "--firmware", "app",    m_image};
        if (json) {
            // Here --json stands at the end of the line, while other tests put it before the
            // command; both places are accepted.
            arguments.push_back("--json");
        }
        CProgramRun run(arguments);
        ASSERT_TRUE(run.Start());
        const auto limit = std::chrono::steady_clock::now() + kRunLimit;
        // Waits for what the product has heard and not for a fixed time, because an earlier signal
        // would meet the job at a different step. The limit keeps a run that never gets there from
        // hanging the test.
        while (product.HeardBytes().size() < kBytesUpToTheLength && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(kPollInterval);
        }
        // The loop also ends at the time limit, and this tells the two endings apart before the
        // signal is sent.
        ASSERT_GE(product.HeardBytes().size(), kBytesUpToTheLength);
        // SIGINT is what Ctrl+C sends in a terminal.
        run.Signal(SIGINT);
        ASSERT_TRUE(run.Finish(kRunLimit));
        // By shell convention, an end through signal 2 is reported as 128 + 2 = 130, the number in
        // the test's name.
        EXPECT_EQ(run.ExitStatus(), CCliApp::kExitInterrupted) << run.Err();
        // This is the status line that puts the blame on the image file, which is in order here.
        EXPECT_FALSE(Contains(run.Out(), "错误的App文件")) << run.Out();
        if (json) {
            const std::vector<nlohmann::json> errors = ErrorEvents(run.Out());
            ASSERT_EQ(errors.size(), 1u) << run.Out();
            EXPECT_EQ(errors[0]["code"], "interrupted");
        } else {
            // Checks that the output ends with the failure line; other lines may stand before it.
            // The size is compared first because the subtraction is unsigned and would wrap around
            // on a shorter output.
            EXPECT_TRUE(run.Out().size() >= kFailedLine.size() &&
                        run.Out().compare(run.Out().size() - kFailedLine.size(), kFailedLine.size(), kFailedLine) == 0)
                << run.Out();
            // The whole of standard error is this one line, so no second explanation, such as one
            // about a silent product, may follow.
            EXPECT_EQ(run.Err(), "trelliq-cli: interrupted, stopping the job\n");
        }
    }
}

TEST_F(CliErrorTest, UsageErrorsNameTheMistakeAndTheNearestValidWord)
{
    // The reason is looked for right after the "trelliq-cli: " prefix in the text run, and
    // anywhere in the event's text in the JSON run.
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    // The misspelt words must come back with a suggestion. For the numbers out of range, 0 and 65
    // stations and 0 jobs, the test asks just for the option's name and leaves the rest of the
    // wording open.
    const std::vector<Case> cases = {
        {{"lst"}, "unknown command 'lst'; did you mean 'list'?"},
        {{"upgrade", "--lnk", "serial"}, "unknown option '--lnk'; did you mean '--link'?"},
        {{"--jsn", "list"}, "unknown option '--jsn'; did you mean '--json'?"},
        {{"upgrade", "--link", "serial", "--port", "/dev/null", "--rate", "12345", "--firmware", "app", "x"},
         "--rate: 12345 not in {9600,19200,38400,57600,115200}"},
        {{"multi", "--link", "usb-low", "--stations", "0", "x"}, "--stations"},
        {{"multi", "--link", "usb-low", "--stations", "65", "x"}, "--stations"},
        {{"multi", "--link", "usb-low", "--jobs", "0", "x"}, "--jobs"},
        {{"upgrade", "--link", "parallel", "--firmware", "app", "x"},
         "--link: parallel not in {serial,usb-low,usb-high}"},
    };
    for (const Case& entry : cases) {
        // Run in this process: these lines fail while they are parsed, before a port or a product
        // matters.
        const Outcome text = RunInProcess(entry.arguments);
        EXPECT_EQ(text.status, CCliApp::kExitNotStarted) << entry.reason;
        // No status line either, since no job was begun.
        EXPECT_EQ(text.out, "");
        EXPECT_TRUE(Contains(text.err, "trelliq-cli: " + entry.reason)) << text.err;

        std::vector<std::string> jsonArguments = entry.arguments;
        // The tool has to heed --json even when the words before it are wrong, or the mistake
        // would be told as plain text to a program that reads JSON.
        jsonArguments.push_back("--json");
        const Outcome json = RunInProcess(jsonArguments);
        EXPECT_EQ(json.status, CCliApp::kExitNotStarted);
        EXPECT_EQ(json.err, "");
        const std::vector<nlohmann::json> errors = ErrorEvents(json.out);
        ASSERT_EQ(errors.size(), 1u) << json.out;
        EXPECT_EQ(errors[0]["code"], "usage");
        EXPECT_TRUE(Contains(errors[0]["text"], entry.reason)) << errors[0];
    }
}

TEST_F(CliErrorTest, LinkIsTakenInAnyLetterCase)
{
    const std::string missing = (m_dir.Path() / "ttyUSB9").string();
    const Outcome outcome =
        RunInProcess({"upgrade", "--link", "SeRiAl", "--port", missing, "--firmware", "app", m_image});
    // Past the parse: the port is what fails.
    EXPECT_EQ(outcome.status, CCliApp::kExitNotStarted);
    // A refused --link value would leave standard output empty, as in the usage cases; the port's
    // status line shows that "SeRiAl" was taken as serial.
    EXPECT_EQ(outcome.out, kOpenPortLine);
    EXPECT_TRUE(Contains(outcome.err, "there is no serial port " + missing)) << outcome.err;
}

// On a bench of simulated USB products installed in this process.
class CliDeviceErrorTest : public CliErrorTest {
protected:
    // The base has to run first, since it makes the directory and the image.
    void SetUp() override
    {
        CliErrorTest::SetUp();
        // The platform is replaced for this process, so these tests must use RunInProcess: a tool
        // started as its own process would not see the bus.
        CNxPlatform::Install(m_bus);
    }
    // Takes the bus out again, so that a later test in the same process does not find these
    // products.
    void TearDown() override { CNxPlatform::Install(nullptr); }

    void Attach(const std::string& location)
    {
        // The test keeps its own reference to each product, so that it can look into the flash
        // after the run.
        auto product = std::make_shared<CSimHidProduct>();
        m_products.push_back(product);
        ASSERT_TRUE(m_bus->Attach(product, location));
    }

    // Made anew with each fixture object, so a test begins with an empty bus.
    std::shared_ptr<CSimDeviceBus> m_bus = std::make_shared<CSimDeviceBus>();
    std::vector<std::shared_ptr<CSimHidProduct>> m_products;
};

TEST_F(CliDeviceErrorTest, NoProductWithTheIdsNamesTheIds)
{
    // Nothing has been attached, so the search by the ids finds no product at all.
    const Outcome outcome = RunInProcess({"upgrade", "--link", "usb-low", "--firmware", "app", m_image});
    EXPECT_EQ(outcome.status, CCliApp::kExitNotStarted);
    EXPECT_EQ(outcome.out, kOpenPortLine);
    EXPECT_EQ(outcome.err,
              "trelliq-cli: no product with the ids VID_8865&PID_8856&REV_0200 is attached; see trelliq-cli list\n");

    const Outcome json = RunInProcess({"--json", "upgrade", "--link", "usb-low", "--firmware", "app", m_image});
    const std::vector<nlohmann::json> errors = ErrorEvents(json.out);
    ASSERT_EQ(errors.size(), 1u) << json.out;
    EXPECT_EQ(errors[0]["code"], "no-device");
}

TEST_F(CliDeviceErrorTest, SeveralProductsAndNoDeviceAreRefusedWithTheList)
{
    Attach("1-4.2");
    Attach("1-4.4");
    const Outcome outcome = RunInProcess({"upgrade", "--link", "usb-low", "--firmware", "app", m_image});
    EXPECT_EQ(outcome.status, CCliApp::kExitNotStarted);
    // The choice is refused before any job begins, so not even the status line for the port
    // appears.
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(Contains(outcome.err, "trelliq-cli: 2 products found for --link usb-low, specify --device"))
        << outcome.err;
    // One product is looked up by its interface path and the other by its USB port, which covers
    // both entries and both ways of naming them.
    EXPECT_TRUE(Contains(outcome.err, "\n  " + m_bus->HidPathAt("1-4.2"))) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "(USB port 1-4.4)")) << outcome.err;
    for (const auto& product : m_products) {
        // The refusal must leave the products untouched: neither may have been written on a guess.
        EXPECT_TRUE(product->ApplicationFlash().empty());
    }

    const Outcome json = RunInProcess({"--json", "upgrade", "--link", "usb-low", "--firmware", "app", m_image});
    const std::vector<nlohmann::json> errors = ErrorEvents(json.out);
    ASSERT_EQ(errors.size(), 1u) << json.out;
    EXPECT_EQ(errors[0]["code"], "ambiguous-device");
    // One entry for each of the two products, so a program can offer the choice without taking the
    // text apart.
    EXPECT_EQ(errors[0]["details"].size(), 2u);

    // Nothing is attached at 1-9. The device named is refused, and the tool does not fall back on
    // one of the two present.
    const Outcome unknown =
        RunInProcess({"upgrade", "--link", "usb-low", "--device", "1-9", "--firmware", "app", m_image});
    EXPECT_EQ(unknown.status, CCliApp::kExitNotStarted);
    EXPECT_TRUE(Contains(unknown.err, "trelliq-cli: no usb-low device is 1-9")) << unknown.err;
}

// --device takes each form list prints, and only its own device.
TEST(CliDeviceChoiceTest, DeviceIsTheInterfacePathTheNodeOrTheUsbPort)
{
    const std::string first = "hid:1-4.2:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const std::string second = "hid:1-4.4:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // The mouse sits on the same USB port as the second product, 1-4.4, but on interface 1.1 and
    // with ids of its own.
    const std::string mouse = "hid:1-4.4:1.1#VID_046D&PID_C077#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // Each entry holds the interface path, the device node, the USB port and whether the interface
    // is the product's own.
    const std::vector<CCliDeviceChoice::Present> present = {
        {first, "/dev/hidraw3", "1-4.2", true},
        {mouse, "/dev/hidraw4", "1-4.4", false},
        {second, "/dev/hidraw5", "1-4.4", true},
    };
    struct Case {
        std::string device;
        std::string path;  // empty: refused
        std::string code;
    };
    // A path matches in any letter case, and the choice gives it back as the list spells it. A
    // port must match whole: 1-4 is the beginning of both 1-4.2 and 1-4.4 and still finds nothing.
    // With no device named, the two products make the choice ambiguous.
    const Case cases[] = {
        {first, first, ""},
        {"HID:1-4.4:1.0#VID_8865&PID_8856#{4D1E55B2-F16F-11CF-88CB-001111000030}", second, ""},
        {"/dev/hidraw3", first, ""},
        {"/dev/hidraw4", mouse, ""},
        {"1-4.2", first, ""},
        // The port also carries a mouse: the product's own interface is meant.
        {"1-4.4", second, ""},
        {"1-4", "", "device-not-found"},
        {"/dev/hidraw9", "", "device-not-found"},
        {"", "", "ambiguous-device"},
    };
    for (const Case& entry : cases) {
        // Choose works on the list it is handed, so no bus or platform is needed here.
        const CCliDeviceChoice::Choice choice = CCliDeviceChoice::Choose("usb-low", entry.device, present);
        EXPECT_EQ(choice.path, entry.path) << entry.device;
        EXPECT_EQ(choice.error ? choice.error->Code() : "", entry.code) << entry.device;
    }
    // One product alone is left for the engine to find.
    const CCliDeviceChoice::Choice alone = CCliDeviceChoice::Choose("usb-low", "", {present[0], present[1]});
    // In the table above an empty path comes with an error code. Here it comes without one and
    // means that no particular device was asked for.
    EXPECT_EQ(alone.path, "");
    EXPECT_FALSE(alone.error);
}
