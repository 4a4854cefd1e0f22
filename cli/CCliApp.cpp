/*
 * Turns a command line into one run of one command and returns its exit status. Run binds the
 * options to request structures, lets CLI11 fill them, checks what the parser cannot, and then
 * sets up the log, the job history and the platform before it picks a command. A single upgrade
 * goes through the kLinks table to the method of its link, and the serial and USB paths meet again
 * in RunJob. The members for JSON form, simulation, words, outputs and recorder are shared by
 * these methods, so Run sets them before it dispatches. Errors go to the output stream as JSON
 * lines or to the error stream as text.
 */
#include "cli/CCliApp.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "TrelliqBuildConfig.h"
#include "cli/CCliCommandUpgrade.h"
#include "cli/CCliEventLog.h"
#include "cli/CCliForcedSwitch.h"
#include "cli/CCliVersionQuery.h"
#include "cli/CCliHistory.h"
#include "jobs/CLanguageChoice.h"
#include "cli/CCliDeviceChoice.h"
#include "cli/CCliInterruptWatcher.h"
#include "cli/CCliMultiUpgrade.h"
#if TRELLIQ_HAS_SIMULATOR
#include "cli/CCliSimulatedBench.h"
#include "cli/CCliStationBench.h"
#endif
#include "engine/CNxFirmwareFile.h"
#include "jobs/CCommandUpgradeRoutes.h"
#include "jobs/CJobHistory.h"
#include "jobs/CJobRecorder.h"
#include "links/CNxHidReports.h"
#include "links/CNxPortLookup.h"
#include "links/CNxLinkNotes.h"
#include "links/CNxNoticePump.h"
#include "links/CNxPlatform.h"
#include "protocols/CNxComUpgradeUtil.h"
#include "protocols/CNxCustomUpgradeUtil.h"
#include "protocols/CNxHidUpgradeUtil.h"

namespace {

constexpr const char* kProgramName = "trelliq-cli";

// Pairs the word typed after --firmware with the engine's job kind. The names must stay in lower
// case, because Run lowers the typed word before it compares.
struct FirmwareKind {
    const char* name;
    int jobKind;
};
constexpr FirmwareKind kFirmwareKinds[] = {
    {"app", CNxUpgradeUtil::kJobApp},
    {"loader", CNxUpgradeUtil::kJobLoader},
};

// Changes the ASCII letters A to Z only, whatever the locale; other bytes, such as those of UTF-8
// text, pass through unchanged.
std::string LowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

constexpr const char* kUsageCode = "usage";
constexpr const char* kDeviceMonitorCode = "device-monitor";
constexpr const char* kNoDeviceMonitor = "cannot follow the arrival and removal of devices";

// The serial boot loader's rates, the only ones --rate takes.
std::vector<uint32_t> BootLoaderRates()
{
    // Taken from the engine's own table, so that the rates the parser accepts and the codes that
    // table holds cannot drift apart.
    std::vector<uint32_t> rates;
    for (const CNxComUpgradeUtil::RateCode& entry : CNxComUpgradeUtil::RATE_CODES) {
        rates.push_back(entry.rate);
    }
    return rates;
}

// Edits (insert, delete, replace a character) that turn one text into the other.
size_t EditDistance(const std::string& first, const std::string& second)
{
    // One row of the usual distance table is enough. Before round i, row[j] is the distance
    // between the first i - 1 characters of first and the first j of second. Two swapped letters
    // count as two edits: "--prot" to "--port" gives 2.
    std::vector<size_t> row(second.size() + 1);
    // From an empty text, the first j characters of second take j insertions.
    for (size_t j = 0; j <= second.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= first.size(); ++i) {
        // The value up and to the left is about to be overwritten, so it is kept aside; row[0]
        // then becomes i, the deletions that leave an empty text.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= second.size(); ++j) {
            // Saved before the next line overwrites it, since it is the diagonal value of the next
            // column.
            const size_t above = row[j];
            // The three choices are, in order: delete a character of first, insert one of second,
            // or replace one, which costs nothing when the two characters are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (first[i - 1] == second[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[second.size()];
}

// The known name nearest to text, when it is near enough to be what was meant.
std::string NearestName(const std::string& text, const std::vector<std::string>& known)
{
    std::string nearest;
    // One more than the largest distance accepted, which is a third of the length but at least 2.
    // "--prot" has 6 characters, so best starts at 3 and up to 2 edits pass; a 12-character word
    // may be 4 edits away.
    size_t best = std::max<size_t>(2, text.size() / 3) + 1;
    for (const std::string& name : known) {
        // Only the typed text is lowered, so a known name with capitals would be charged one edit
        // for each of them.
        const size_t distance = EditDistance(LowerCase(text), name);
        // Strictly less, so of several equally near names the first in the list wins. When none is
        // near enough, nearest stays empty and the callers leave out the suggestion.
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

// The USB device's port and strings, each only where the device gives it.
void AddUsbDevice(nlohmann::json& object, const CNxUsbDeviceInfo& usb)
{
    // Pointers into usb, so that the loop copies a string only when it is written to the object.
    const std::pair<const char*, const std::string*> fields[] = {
        {"usbPort", &usb.port},
        {"serialNumber", &usb.serialNumber},
        {"manufacturer", &usb.manufacturer},
        {"product", &usb.product},
    };
    for (const auto& [name, value] : fields) {
        // A missing key tells a reader of the JSON that the device gave no such string; an empty
        // value would look like an answer.
        if (!value->empty()) {
            object[name] = *value;
        }
    }
}

std::vector<CLI::App*> AllCommands(CLI::App& app)
{
    // The filter that accepts everything is needed: without one, CLI11 returns only the commands
    // that were parsed, and the error texts need the names of all of them.
    return app.get_subcommands([](CLI::App*) { return true; });
}

std::vector<std::string> OptionNames(CLI::App& app)
{
    // The same name may come up several times, as --link does in several commands. That does no
    // harm, because the list is only searched.
    std::vector<std::string> names = {"--help"};
    std::vector<CLI::App*> apps = AllCommands(app);
    apps.push_back(&app);
    for (CLI::App* each : apps) {
        for (const CLI::Option* option : each->get_options()) {
            // CLI11 stores long names without their dashes, while the arguments compared with them
            // still carry theirs.
            for (const std::string& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
        }
    }
    return names;
}

// Whether an option of that name, in app or any command, takes a value.
bool TakesValue(CLI::App& app, const std::string& name)
{
    std::vector<CLI::App*> apps = AllCommands(app);
    apps.push_back(&app);
    for (CLI::App* each : apps) {
        // The first match decides, with the commands looked at before the app itself. A flag such
        // as --json expects no items and gives false; --log-file expects one and gives true.
        if (const CLI::Option* option = each->get_option_no_throw(name)) {
            return option->get_items_expected_min() > 0;
        }
    }
    return false;
}

// A parse error in the words of the one who typed it: a misspelled option or
// command is named as such, with the nearest valid one.
std::string ParseErrorText(CLI::App& app, const CLI::ParseError& error, int argc, const char* const* argv)
{
    // Three attempts, from the most telling to the least: an unknown long option, then an unknown
    // command, then CLI11's own message. Options come first because a misspelled one can make the
    // parser complain about something else.
    const std::vector<std::string> options = OptionNames(app);
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        // After a bare "--" the rest are positional arguments, even those that begin with dashes.
        if (argument == "--") {
            break;
        }
        // Plain words and single-dash options are not judged here; the size test also leaves at
        // least one character after the dashes.
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            continue;
        }
        // Cuts off an attached value, so "--rat=9600" is looked up as "--rat". Without '=' find
        // gives npos and the whole argument stays.
        const std::string name = argument.substr(0, argument.find('='));
        if (std::find(options.begin(), options.end(), name) != options.end()) {
            continue;
        }
        const std::string nearest = NearestName(name, options);
        return "unknown option '" + name + "'" + (nearest.empty() ? "" : "; did you mean '" + nearest + "'?");
    }
    bool commandGiven = false;
    std::vector<std::string> commands;
    for (CLI::App* command : AllCommands(app)) {
        commands.push_back(command->get_name());
        commandGiven = commandGiven || command->parsed();
    }
    // Once a command has been recognised, a stray word may be a positional argument or a value, so
    // it is no longer reported as a misspelled command.
    if (!commandGiven) {
        for (int index = 1; index < argc; ++index) {
            const std::string argument = argv[index];
            if (argument.compare(0, 1, "-") == 0) {
                // Steps over the value that follows such an option: in "--log-file out.txt upgrad"
                // the word to report is upgrad, not out.txt. With '=' the value sits in the same
                // argument and nothing is skipped.
                if (argument.find('=') == std::string::npos && TakesValue(app, argument)) {
                    ++index;
                }
                continue;
            }
            // The first bare word that is not an option's value stands where the command belongs,
            // so the search ends with it.
            const std::string nearest = NearestName(argument, commands);
            return "unknown command '" + argument + "'" + (nearest.empty() ? "" : "; did you mean '" + nearest + "'?");
        }
    }
    return error.what();
}

}  // namespace

// One row for each link: its name on the command line, its value in the job request, the method
// that upgrades over it, and the text for the job's first phase. Run compares the names exactly,
// so they must match the lower-case names that --link of the upgrade command accepts.
const CCliApp::LinkEntry CCliApp::kLinks[] = {
    {"serial", CJobLink::Serial, &CCliApp::RunSerialUpgrade, "probing the boot loader at 9600 baud"},
    {"usb-low", CJobLink::UsbLow, &CCliApp::RunHidUpgrade, "reaching the boot loader (the product restarts into it)"},
    {"usb-high", CJobLink::UsbHigh, &CCliApp::RunHighSpeedUpgrade, "reaching the boot loader"},
};

// Gives null for a link without a row. RunUpgrade then refuses the job, and RunJob falls back to
// an empty first phase.
const CCliApp::LinkEntry* CCliApp::LinkEntryFor(CJobLink link)
{
    for (const LinkEntry& entry : kLinks) {
        if (entry.link == link) {
            return &entry;
        }
    }
    return nullptr;
}

// The streams are not copied, so both must outlive this object.
CCliApp::CCliApp(std::ostream& out, std::ostream& err, bool outIsTerminal)
    : m_out(out), m_err(err), m_bOutIsTerminal(outIsTerminal)
{
}

// Returns the exit status, so that a caller can report and leave in one statement. The reason is
// not written to the event log, unlike in ShowError, and the output form depends on m_bJson, which
// Run therefore sets before it parses.
int CCliApp::UsageError(const std::string& reason)
{
    if (m_bJson) {
        m_out << CCliError(kUsageCode, reason).JsonLine() << std::flush;
    } else {
        m_err << kProgramName << ": " << reason << "\nRun with --help for more information.\n" << std::flush;
    }
    return kExitNotStarted;
}

void CCliApp::ShowError(const CCliError& error)
{
    // The log gets the error as an event whichever form the user sees. The pointer is null when no
    // --log-file was given.
    if (m_outputs.eventLog != nullptr) {
        m_outputs.eventLog->Write(error.Event());
    }
    if (m_bJson) {
        m_out << error.JsonLine() << std::flush;
    } else {
        m_err << error.TextLines() << std::flush;
    }
}

bool CCliApp::ParseWordsOption(const std::string& text, CNxProductWords& words)
{
    // Parsed into a separate value first, so that words keeps its default when the text is
    // malformed.
    const std::optional<CNxProductWords> parsed = CNxProductWords::Parse(text);
    if (!parsed) {
        return false;
    }
    words = *parsed;
    return true;
}

int CCliApp::Run(int argc, const char* const* argv)
{
    // Known before the parse, so that a usage error is told in the form asked for.
    m_bJson = std::any_of(argv + std::min(argc, 1), argv + argc,
                          [](const char* argument) { return std::string(argument) == "--json"; });
    // An option that is not given leaves its bound variable alone, so these members are reset for
    // each run; otherwise a second Run on the same object would inherit the choices of the first.
    m_bSimulate = false;
    m_strHighSpeedIds = "a high-speed interface of vendor 8865 (see --high-speed-id)";
    m_handshakeWords = CNxProductWords::DefaultHandshake();
    m_bootEntryWords = CNxProductWords::DefaultBootEntry();

    CLI::App app("Writes firmware into a product attached by cable.", kProgramName);
    // The common options are the app's; fallthrough lets them follow a command too.
    app.fallthrough();
    // Exactly one command must be given. Its absence is a parse error and reaches the user through
    // ParseErrorText.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(kProgramName) + " " + TRELLIQ_VERSION_TEXT);

    // These three are taken as plain text and parsed after the parser has finished, where a
    // malformed value gets a usage error with an example.
    std::string handshakeText;
    std::string bootEntryText;
    std::string highSpeedText;
    app.add_flag("--json", m_bJson, "Print one JSON object a line");
    std::string historyPath;
    bool noHistory = false;
    app.add_option("--history", historyPath,
                   "The job history database (default $XDG_DATA_HOME/trelliq/history.db, "
                   "~/.local/share/trelliq/history.db when XDG_DATA_HOME is unset)");
    app.add_flag("--no-history", noHistory, "Keep no record of the jobs in the job history");
    std::string logFile;
    app.add_option("--log-file", logFile, "Append every JSON event of the run, each with its time, to this file");
    std::string language;
    app.add_option("--lang", language,
                   "Language of the status lines: zh (the default) or en (also when LANGUAGE or LANG begins with en)")
        ->check(CLI::IsMember({"zh", "en"}));
    app.add_flag("--simulate", m_bSimulate,
                 "Run against the simulated product bench (a HID product, a high-speed product and a serial product) "
                 "instead of the machine's devices");
    // The option pointers are kept for count(), which tells an option given with an empty text
    // from one not given at all.
    CLI::Option* handshakeOption =
        app.add_option("--handshake-words", handshakeText,
                       "Handshake words of command-upgrade products: W1,W2,W3, 8 hex digits each, in wire order");
    CLI::Option* bootEntryOption =
        app.add_option("--boot-entry-words", bootEntryText,
                       "Boot-entry words of command-upgrade products: W1,W2,W3, 8 hex digits each, in wire order");
    CLI::Option* highSpeedOption =
        app.add_option("--high-speed-id", highSpeedText,
                       "Which vendor interface is the high-speed one: VID[:PID[:INTERFACE]], ids in hex "
                       "(default 8865, any product, each device's first vendor interface with bulk endpoints)");

    // The options below write straight into these variables during the parse, so they must stay in
    // scope until it has finished.
    UpgradeRequest request;
    std::string linkName;
    std::vector<std::string> firmware;
    // The transform on --link also rewrites the value to the listed spelling, so "USB-Low" arrives
    // as "usb-low" and can be compared exactly with the names in kLinks.
    CLI::App* upgrade = app.add_subcommand("upgrade", "Write firmware into a product");
    upgrade->add_option("--link", linkName, "How the product is attached: serial, usb-low, usb-high")
        ->required()
        ->transform(CLI::IsMember({"serial", "usb-low", "usb-high"}, CLI::ignore_case));
    upgrade->add_option("--port", request.job.port, "Serial port: /dev/ttyUSB0, or a bare name such as ttyUSB0");
    upgrade->add_option("--device", request.device,
                        "usb-low, usb-high: the product's interface path, node path or USB port, as list "
                        "shows them (default: the one product present)");
    upgrade->add_option("--rate", request.job.rate, "Line rate of the data phase")
        ->default_val(kDefaultRate)
        ->check(CLI::IsMember(BootLoaderRates()));
    // Exactly two values are demanded, so at(0) and at(1) exist further down. The first is checked
    // only after the parse, because a check added here would be applied to the image path as well.
    upgrade
        ->add_option("--firmware", firmware,
                     "What to write and from where: app|loader IMAGE (\"\" for the image appended to this program)")
        ->expected(2)
        ->required();
    upgrade->add_flag("--force-high-speed", request.forceHighSpeed,
                      "usb-high, app: switch the product attached at low speed (--device names it as list shows "
                      "it under usb-low) over to high speed first, then upgrade it there");

    CCliVersionQuery::Request versionRequest;
    CLI::App* version =
        app.add_subcommand("version",
                           "Read the version of the firmware that would carry out an upgrade: app asks the Loader's, "
                           "loader the BIOS's");
    version->add_option("--link", versionRequest.link, "How the product is attached: serial, usb-low")
        ->required()
        ->transform(CLI::IsMember({"serial", "usb-low"}, CLI::ignore_case));
    version->add_option("--port", versionRequest.port,
                        "serial: the port, /dev/ttyUSB0 or a bare name such as ttyUSB0 (with --simulate: the "
                        "simulated product's)");
    version->add_option("--device", versionRequest.device,
                        "usb-low: the product's interface path, node path or USB port, as list shows them "
                        "(default: the one product present)");
    version->add_option("--firmware", versionRequest.firmware, "The upgrade asked about: app or loader")
        ->required()
        ->transform(CLI::IsMember({"app", "loader"}, CLI::ignore_case));

    CLI::App* list = app.add_subcommand("list", "List the serial ports, HID products and high-speed products present");

    CCliMultiUpgrade::Request multiRequest;
    // Kept as text because the highest valid station number depends on --stations, whose value is
    // known only after the parse; RunMulti checks it.
    std::string multiAuto = "*";
    CLI::App* multi = app.add_subcommand(
        "multi", "Upgrade the application of the products on several USB stations, each as it arrives");
    multi->add_option("--link", multiRequest.link, "How the products are attached: usb-low, usb-high")
        ->required()
        ->transform(CLI::IsMember({"usb-low", "usb-high"}, CLI::ignore_case));
    multi->add_option("--stations", multiRequest.stations, "Number of stations")
        ->default_val(CCliMultiUpgrade::kDefaultStations)
        ->check(CLI::Range(1, kMaxStations));
    multi
        ->add_option("--auto", multiAuto,
                     "Auto-burn count: the ready stations start when station K gets a product, or at every "
                     "arrival for *")
        ->default_val("*");
    // Has no default_val, so without the option the value that the request starts with stays in
    // place.
    multi
        ->add_option("--jobs", multiRequest.jobs, "End once this many jobs have ended (default: run until interrupted)")
        ->check(CLI::Range(1, kMaxJobs));
    multi
        ->add_option("IMAGE", multiRequest.imagePath,
                     "The application image (\"\" for the image appended to this program)")
        ->required();

    CCliCommandUpgrade::Request commandRequest;
    CLI::App* commandUpgrade = app.add_subcommand(
        "command-upgrade", "Upgrade the application of a running product, commanding it into its boot loader first");
    commandUpgrade
        ->add_option("--product", commandRequest.product, "Product family: " + CCommandUpgradeRoutes::FamilyNames())
        ->required();
    commandUpgrade
        ->add_option("--link", commandRequest.link,
                     "How the product is attached: serial, or usb (its USB virtual serial port)")
        ->required()
        ->transform(CLI::IsMember({"serial", "usb"}, CLI::ignore_case));
    commandUpgrade->add_option("--port", commandRequest.port,
                               "Serial port: /dev/ttyUSB0, or a bare name such as ttyUSB0 (with --simulate: the "
                               "simulated product's)");
    commandUpgrade->add_option("--rate", commandRequest.rate, "Line rate of the data phase")
        ->default_val(kDefaultRate)
        ->check(CLI::IsMember(BootLoaderRates()));
    commandUpgrade
        ->add_option("IMAGE", commandRequest.imagePath,
                     "The application image (\"\" for the image appended to this program)")
        ->required();

    CJobHistory::Query historyQuery;
    bool historyCsv = false;
    CLI::App* history = app.add_subcommand("history", "Show the recorded jobs, newest first");
    CLI::Option* csvOption = history->add_flag("--csv", historyCsv, "Print CSV with a header, for a spreadsheet");
    history
        ->add_option("--since", historyQuery.since,
                     "Only jobs started at or after this UTC time: "
                     "YYYY-MM-DD[THH[:MM[:SS[.mmm]]]][Z]")
        ->check(CLI::Validator(
            [](std::string& text) {
                // A CLI11 validator returns an error text, or an empty string for success, and may
                // rewrite its argument. The query therefore receives the normalised time and not
                // what was typed.
                const std::string normalised = CJobHistory::NormalisedTime(text);
                if (normalised.empty()) {
                    return std::string("not a time such as 2026-12-31 or 2026-12-31T10:00");
                }
                text = normalised;
                return std::string();
            },
            "TIME"));
    history->add_option("--result", historyQuery.state, "Only the jobs that ended so: ok or failed")
        ->check(CLI::IsMember({CJobRecord::kStateOk, CJobRecord::kStateFailed}));
    history->add_option("--limit", historyQuery.limit, "At most this many jobs")->check(CLI::PositiveNumber);

    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must come first; otherwise --help would end as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, m_out, m_err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, m_out, m_err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, m_out, m_err);
    } catch (const CLI::ParseError& e) {
        return UsageError(ParseErrorText(app, e, argc, argv));
    }

    // Notes about the links opened (a bridge that stays slow) go to stderr while this run lasts.
    CNxLinkNotes::SetReceiver([this](const std::string& text) {
        // The receiver captures this object, which is why it has to be removed again before Run
        // returns.
        m_err << kProgramName << ": " << text << '\n' << std::flush;
    });
    // A destructor removes the receiver on each of the many returns below. Left in place, it could
    // be called after this object is gone.
    struct NotesEnd {
        ~NotesEnd() { CNxLinkNotes::SetReceiver(nullptr); }
    } notesEnd;

    // The count test comes first, so the default words stay when the option is absent, while an
    // empty text that was given is still parsed and refused.
    if (handshakeOption->count() > 0 && !ParseWordsOption(handshakeText, m_handshakeWords)) {
        return UsageError("--handshake-words takes three words of 8 hex digits, e.g. 0102A0B0,0304C0D0,0506E0F0");
    }
    if (bootEntryOption->count() > 0 && !ParseWordsOption(bootEntryText, m_bootEntryWords)) {
        return UsageError("--boot-entry-words takes three words of 8 hex digits, e.g. 0102A0B0,0304C0D0,0506E0F0");
    }

    // Starts with the default identity. It becomes empty only when Parse rejects the text, and
    // that path returns, so the value can be dereferenced below.
    std::optional<CNxCustomInterfaceIdentity> highSpeedIdentity = CNxCustomInterfaceIdentity{};
    if (highSpeedOption->count() > 0) {
        highSpeedIdentity = CNxCustomInterfaceIdentity::Parse(highSpeedText);
        if (!highSpeedIdentity) {
            return UsageError("--high-speed-id takes VID[:PID[:INTERFACE]] with hex ids, e.g. 8865:8857:0");
        }
        // RunJob hands this text on as the ids looked for, so it must name the choice actually in
        // force.
        m_strHighSpeedIds = "a high-speed interface of --high-speed-id " + highSpeedText;
    }
    // Each run starts from the default, so that one run's choice does not outlive it.
    CNxPlatform::Current().SetCustomInterfaceIdentity(*highSpeedIdentity);

#ifdef _WIN32
    // The high-speed link needs a WinUSB back end, which this build does not have yet.
    if ((upgrade->parsed() && LowerCase(linkName) == "usb-high") ||
        (multi->parsed() && LowerCase(multiRequest.link) == "usb-high")) {
        return UsageError("--link usb-high is not supported on Windows yet; use --link usb-low or serial");
    }
#endif
#if !TRELLIQ_HAS_SIMULATOR
    if (m_bSimulate) {
        return UsageError("--simulate is not part of this build: the simulated products run on Linux");
    }
#endif
    // Cleared first because it may still point to the event log of an earlier run, which ended
    // with that run.
    m_outputs = {};
    m_outputs.english = CLanguageChoice::Choose(language) == CLanguageChoice::Language::English;
    // Lives in Run's own scope and is only borrowed through m_outputs, so the jobs that write to
    // it must have ended before Run returns.
    std::optional<CCliEventLog> eventLog;
    if (!logFile.empty()) {
        eventLog.emplace();
        if (!eventLog->Open(logFile)) {
            return UsageError("cannot open the log file '" + logFile + "' for appending");
        }
        m_outputs.eventLog = &*eventLog;
    }

    // Every job of the commands that run jobs leaves a record; a history that
    // cannot be written is told once at the end and never fails the job.
    const bool runsJobs = upgrade->parsed() || multi->parsed() || commandUpgrade->parsed();
    m_pRecorder.reset();
    if (runsJobs && !noHistory && TRELLIQ_HAS_JOB_HISTORY) {
        m_pRecorder =
            std::make_unique<CJobRecorder>(historyPath.empty() ? CJobHistory::DefaultPath() : historyPath, nullptr);
    }
    // Whichever way the command ends, what is queued is written and a trouble told.
    struct HistoryEnd {
        // Locals are destroyed in reverse order: the command's own objects are gone when
        // EndHistory runs, and the receiver for link notes is still set. The exit status has been
        // computed by then, so trouble with the history cannot change it.
        CCliApp& app;
        ~HistoryEnd() { app.EndHistory(); }
    } historyEnd{*this};

    if (history->parsed()) {
#if !TRELLIQ_HAS_JOB_HISTORY
        ShowError(CCliError("no-history", "the job history is not part of this build (it was built without SQLite)"));
        return kExitNotStarted;
#endif
        // Checked here because --json belongs to the app and --csv to the command, and without
        // --json each of them is valid.
        if (m_bJson && csvOption->count() > 0) {
            return UsageError("history takes --json or --csv, not both");
        }
        const CCliHistory::Format format = historyCsv ? CCliHistory::Format::Csv
                                           : m_bJson  ? CCliHistory::Format::Json
                                                      : CCliHistory::Format::Text;
        CCliHistory run(m_out, m_err);
        return run.Run(historyPath.empty() ? CJobHistory::DefaultPath() : historyPath, historyQuery, format);
    }
    if (version->parsed()) {
        return RunVersion(versionRequest);
    }
    if (list->parsed()) {
#if TRELLIQ_HAS_SIMULATOR
        // Declared outside the if so that the bench lives until RunList has returned; it is
        // constructed only with --simulate.
        std::optional<CCliSimulatedBench> bench;
        if (m_bSimulate) {
            bench.emplace();
        }
#endif
        return RunList();
    }
    if (multi->parsed()) {
        return RunMulti(multiRequest, multiAuto);
    }
    if (commandUpgrade->parsed()) {
        // This command does not go through RunJob; it gets the same settings from JobSettings and,
        // in addition, the words for the handshake and the boot entry.
        CCliCommandUpgrade run(m_out, m_err, JobSettings());
        run.SetWords(m_handshakeWords, m_bootEntryWords);
        return run.Run(commandRequest, m_bSimulate);
    }
    if (upgrade->parsed()) {
        const LinkEntry* link = std::find_if(std::begin(kLinks), std::end(kLinks),
                                             [&](const LinkEntry& entry) { return linkName == entry.name; });
        // The parser's list of links and kLinks are separate, so a name added to the first alone
        // ends here with a message instead of a dereferenced end pointer.
        if (link == std::end(kLinks)) {
            std::string known;
            for (const LinkEntry& entry : kLinks) {
                // The first name goes in without a comma, which gives "serial, usb-low, usb-high".
                known += known.empty() ? entry.name : std::string(", ") + entry.name;
            }
            return UsageError("unknown --link '" + linkName + "' (known: " + known + ")");
        }
        request.job.link = link->link;
        const std::string kind = LowerCase(firmware.at(0));
        // Marks that no name has matched yet, so the job kinds in kFirmwareKinds must not be
        // negative.
        request.job.jobKind = -1;
        for (const FirmwareKind& entry : kFirmwareKinds) {
            if (kind == entry.name) {
                request.job.jobKind = entry.jobKind;
            }
        }
        if (request.job.jobKind < 0) {
            return UsageError("--firmware takes app or loader, then the image file, not '" + firmware.at(0) + "'");
        }
        request.job.imagePath = firmware.at(1);
        // The switch ends with the product on the high-speed link, and the job continues there, so
        // another link or the loader image is refused before a device is touched.
        if (request.forceHighSpeed && request.job.link != CJobLink::UsbHigh) {
            return UsageError("--force-high-speed switches the product to --link usb-high, not " + linkName);
        }
        if (request.forceHighSpeed && request.job.jobKind != CNxUpgradeUtil::kJobApp) {
            return UsageError("--force-high-speed upgrades the application only: --firmware app IMAGE");
        }
        if (m_bSimulate) {
            return RunSimulatedUpgrade(request);
        }
        return RunUpgrade(request);
    }
    // Reached only if the parser let a command line without a command through, which
    // require_subcommand(1) otherwise prevents.
    return UsageError("no command given");
}

int CCliApp::RunMulti(CCliMultiUpgrade::Request request, const std::string& autoBurn)
{
    // The request is this method's own copy, so the auto-burn count can be filled in. For 8
    // stations, "*" and "1" to "8" are the values the message offers.
    if (!CCliMultiUpgrade::ParseAutoBurn(autoBurn, request.stations, request.autoBurnCount)) {
        return UsageError("--auto takes * or a station number from 1 to " + std::to_string(request.stations) +
                          ", not '" + autoBurn + "'");
    }
    const std::string reason = CCliMultiUpgrade::CheckRequest(request);
    if (!reason.empty()) {
        return UsageError(reason);
    }
    CCliMultiUpgrade run(m_out, m_err, m_bJson);
#if TRELLIQ_HAS_SIMULATOR
    std::optional<CCliStationBench> bench;
    if (m_bSimulate) {
        bench.emplace(CCliMultiUpgrade::LinkNamed(request.link), request.stations, request.jobs);
    }
    // The listener holds bench by reference, and bench is destroyed before run, so run may call it
    // only while Run is still in progress.
    if (bench) {
        // As an operator does: each upgraded product makes way for the next one.
        run.SetJobEndedListener([&](int, const std::string& devicePath, int) { bench->OnJobEnded(devicePath); });
    }
#endif
    run.SetWatchInterrupts(m_bWatchInterrupts);
    run.SetRecorder(m_pRecorder.get());
    run.SetOutputs(m_outputs);
    // The products are attached from a callback, so the stations are still empty when Run begins
    // and the arrivals come when it asks for them.
    const int status = run.Run(request, [&] {
#if TRELLIQ_HAS_SIMULATOR
        if (bench) {
            bench->AttachOneAfterAnother();
        }
#endif
    });
#if TRELLIQ_HAS_SIMULATOR
    // The flash is judged only when jobs have ended, well or badly; with another status there is
    // nothing to compare. The verdict goes to the error stream and keeps JSON output free of plain
    // text.
    if (bench && (status == kExitSuccess || status == kExitJobFailed)) {
        m_err << kProgramName << ": " << bench->FlashVerdict(request.imagePath) << '\n' << std::flush;
    }
#endif
    return status;
}

// Calls the method in the link's row through a member pointer. A row whose pointer is null would
// stand for a link that is known but has no upgrade path, and gets the same refusal as a missing
// row.
int CCliApp::RunUpgrade(const UpgradeRequest& request)
{
    const LinkEntry* entry = LinkEntryFor(request.job.link);
    if (entry == nullptr || entry->run == nullptr) {
        return UsageError("--link " + request.job.LinkName() + " is not supported yet");
    }
    return (this->*entry->run)(request);
}

int CCliApp::RunSerialUpgrade(UpgradeRequest request)
{
    // The parser cannot demand --port, because only the serial link needs it.
    if (request.job.port.empty()) {
        return UsageError("--link serial needs --port PORT");
    }
    CNxComUpgradeUtil engine;
    const CJobRequest& job = request.job;
    // The port doubles as the interface path handed to RunJob. The callback's lambda refers to the
    // local engine and request, so the call must be over before this method returns.
    return RunJob(engine, job, job.port, [&](CNxUpgradeCallback* callback) {
        return engine.StartUpgrade(job.jobKind, job.imagePath, job.port, job.rate, callback);
    });
}

int CCliApp::RunHidUpgrade(UpgradeRequest request)
{
    // The product restarts in mid-job: its removal and return reach the engine through the pump.
    return RunUsbUpgrade<CNxHidUpgradeUtil>(std::move(request), [](std::string& path) { return FindHidDevice(path); });
}

int CCliApp::RunHighSpeedUpgrade(UpgradeRequest request)
{
    // RunForcedHighSpeedUpgrade clears the flag and calls this method again, so the second pass
    // takes the ordinary route below.
    if (request.forceHighSpeed) {
        return RunForcedHighSpeedUpgrade(std::move(request));
    }
    // An unplugged product ends the job at once: its removal reaches the engine through the pump.
    return RunUsbUpgrade<CNxCustomUpgradeUtil>(std::move(request),
                                               [](std::string& path) { return FindCustomDevicePath(path) != 0; });
}

// The shared course of both USB links: choose the device, start the notice pump, then create the
// engine. The pump is declared before the engine and so destroyed after it, which keeps device
// notices coming for as long as the engine exists.
template <class Engine>
int CCliApp::RunUsbUpgrade(UpgradeRequest request, const std::function<bool(std::string&)>& findProduct)
{
    if (!ChooseDevice(request.job.LinkName(), request.device, request.job.devicePath)) {
        return kExitNotStarted;
    }
    CNxNoticePump pump;
    if (!pump.Start()) {
        ShowError(CCliError(kDeviceMonitorCode, kNoDeviceMonitor));
        return kExitNotStarted;
    }
    Engine engine;
    const CJobRequest& job = request.job;
    // The record names the product the engine will find when no path is given.
    std::string interfacePath = job.devicePath;
    // findProduct serves only the record. If it fails, whatever it left in the path is dropped,
    // and the job still starts with the path the user chose.
    if (interfacePath.empty() && !findProduct(interfacePath)) {
        interfacePath.clear();
    }
    return RunJob(engine, job, interfacePath, [&](CNxUpgradeCallback* callback) {
        return engine.StartUpgrade(job.imagePath, job.jobKind, callback, job.devicePath);
    });
}

int CCliApp::RunForcedHighSpeedUpgrade(UpgradeRequest request)
{
    // Declared outside the inner block, because the path must survive the switch object that fills
    // it in.
    std::string highSpeedPath;
    {
        // Its notice pump ends before the engine's starts.
        CCliForcedSwitch forcedSwitch(m_out, m_err, m_bJson);
        forcedSwitch.SetWatchInterrupts(m_bWatchInterrupts);
        forcedSwitch.SetOutputs(m_outputs);
        const int status = forcedSwitch.Run(request.device, highSpeedPath);
        // Another status means the product did not change over; it is already an exit status and
        // is passed on as it is.
        if (status != CCliForcedSwitch::kExitSwitched) {
            return status;
        }
    }
    // Never another product's high-speed interface: the one the switched product came back as.
    request.forceHighSpeed = false;
    // Until here the device named the product at low speed. The new path is looked up among the
    // high-speed interfaces when RunUsbUpgrade chooses its device.
    request.device = highSpeedPath;
    return RunHighSpeedUpgrade(std::move(request));
}

int CCliApp::RunVersion(CCliVersionQuery::Request request)
{
    // Makes the exact comparisons below hold even for a caller that did not go through the
    // parser's transform.
    request.link = LowerCase(request.link);
    request.firmware = LowerCase(request.firmware);
#if TRELLIQ_HAS_SIMULATOR
    std::optional<CCliSimulatedBench> bench;
    if (m_bSimulate) {
        // The bench must exist before the port check below, since with --simulate its serial port
        // stands in when none was named.
        bench.emplace();
        if (request.link == "serial" && request.port.empty()) {
            request.port = bench->SerialPortPath();
        }
    }
#endif
    if (request.link == "serial" && request.port.empty()) {
        return UsageError("--link serial needs --port PORT");
    }
    // An option meant for the other link is refused rather than ignored, so that nobody believes
    // it had an effect.
    if (request.link == "serial" && !request.device.empty()) {
        return UsageError("--device is for --link usb-low; the serial link takes --port");
    }
    if (request.link == "usb-low" && !request.port.empty()) {
        return UsageError("--port is for --link serial; the usb-low link takes --device");
    }
    CCliVersionQuery run(m_out, m_err, m_bJson);
    run.SetWatchInterrupts(m_bWatchInterrupts);
    run.SetOutputs(m_outputs);
    return run.Run(request);
}

int CCliApp::RunSimulatedUpgrade(UpgradeRequest request)
{
#if !TRELLIQ_HAS_SIMULATOR
    (void)request;
    return UsageError("--simulate is not part of this build: the simulated products run on Linux");
#else
    // A forced switch finds the low-speed product that comes back as its high-speed interface.
    const CCliSimulatedBench bench(request.forceHighSpeed ? CCliSimulatedBench::LowSpeed::SwitchesToHighSpeed
                                                          : CCliSimulatedBench::LowSpeed::StaysLowSpeed);
    // A port named by the user is kept, even with --simulate; only an empty one is replaced.
    if (request.job.link == CJobLink::Serial && request.job.port.empty()) {
        request.job.port = bench.SerialPortPath();
    }
    // The bench outlives this call, so the products' flash can still be read afterwards. A status
    // other than success or a failed job is returned without a verdict, because no job ran to its
    // end.
    const int status = RunUpgrade(request);
    if (status != kExitSuccess && status != kExitJobFailed) {
        return status;
    }
    // What the engine sent, read the way the engine reads it.
    m_err << kProgramName << ": "
          << bench.FlashVerdict(request.job.LinkName(), request.job.jobKind, request.job.imagePath,
                                status == kExitSuccess)
          << '\n'
          << std::flush;
    return status;
#endif
}

// Called from the destructor in Run, on early returns too. The recorder is null when the command
// runs no jobs or the history is turned off.
void CCliApp::EndHistory()
{
    if (!m_pRecorder) {
        return;
    }
    // Flushed before the trouble is asked for, so that a failure to write the last records is told
    // as well.
    m_pRecorder->Flush();
    const std::string trouble = m_pRecorder->Trouble();
    if (!trouble.empty()) {
        m_err << kProgramName << ": the job history is not kept: " << trouble << '\n' << std::flush;
    }
    m_pRecorder.reset();
}

// Takes a copy of the current members and lends out the recorder without giving up ownership, so
// it must be called after Run has set up the outputs and the recorder, and the job must end before
// EndHistory.
CCliJob::Settings CCliApp::JobSettings() const
{
    CCliJob::Settings settings;
    settings.json = m_bJson;
    settings.outIsTerminal = m_bOutIsTerminal;
    settings.watchInterrupts = m_bWatchInterrupts;
    settings.recorder = m_pRecorder.get();
    settings.outputs = m_outputs;
    return settings;
}

// The common end of the serial and USB upgrades. The start function hides that the engines take
// their arguments in a different order: the serial one wants kind, image, port and rate, the USB
// ones image, kind, callback and path.
int CCliApp::RunJob(CNxUpgradeUtil& engine, const CJobRequest& request, const std::string& interfacePath,
                    const std::function<int(CNxUpgradeCallback*)>& start)
{
    const LinkEntry* entry = LinkEntryFor(request.link);
    CCliJob::Telling telling;
    telling.context.link = request.LinkName();
    // Only the high-speed link has ids the user can choose, so only there does the text repeat
    // them.
    telling.context.idsLookedFor = request.link == CJobLink::UsbHigh ? m_strHighSpeedIds
                                                                     : std::string("the product's ids");
    telling.firstPhase = entry != nullptr ? entry->firstPhase : "";
    return CCliJob(m_out, m_err, JobSettings()).Run(engine, request, interfacePath, telling, start);
}

// Shows the error itself, so a caller only has to return its status. On failure path keeps its old
// value.
bool CCliApp::ChooseDevice(const std::string& link, const std::string& device, std::string& path)
{
    const CCliDeviceChoice::Choice choice = CCliDeviceChoice::Choose(link, device, CCliDeviceChoice::PresentFor(link));
    if (choice.error) {
        ShowError(*choice.error);
        return false;
    }
    path = choice.path;
    return true;
}

// Prints one line for each device: a JSON object, or three columns separated by tabs. With no
// device present it prints nothing and still succeeds.
int CCliApp::RunList()
{
    for (const CNxSerialPortInfo& port : CNxPlatform::Current().EnumerateSerialPorts()) {
        if (m_bJson) {
            nlohmann::json object = {
                {"kind", "serial"},
                {"path", port.path},
                {"name", port.name},
                {"friendlyName", port.friendlyName},
                {"hardwareId", port.hardwareId},
            };
            AddUsbDevice(object, port.usb);
            // The indent of -1 keeps the object on one line. The replace handler matters because
            // strings read from devices may not be valid UTF-8, and the default handler would
            // throw on them.
            m_out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else {
            m_out << port.path << '\t' << port.friendlyName << '\t' << port.hardwareId << '\n';
        }
    }
    for (const CNxHidInterfaceInfo& hid : CNxPlatform::Current().EnumerateHidInterfaces()) {
        // With four-digit ids the text takes 30 characters; snprintf would cut a longer one
        // instead of overrunning the buffer. Short ids are padded, so 0x1A prints as 001A.
        char ids[64];
        std::snprintf(ids, sizeof ids, "HID\\VID_%04X&PID_%04X&REV_%04X", hid.vendorId, hid.productId,
                      hid.versionNumber);
        if (m_bJson) {
            // The ids are plain numbers here and therefore decimal: vendor 0x8865 appears as
            // 34917, while the text form shows VID_8865.
            nlohmann::json object = {
                {"kind", "usb-low"},        {"path", hid.path},           {"node", hid.node},
                {"vendorId", hid.vendorId}, {"productId", hid.productId}, {"versionNumber", hid.versionNumber},
            };
            AddUsbDevice(object, hid.usb);
            m_out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else {
            m_out << hid.path << '\t' << hid.node << '\t' << ids << '\n';
        }
    }
    for (const CNxCustomInterfaceInfo& highSpeed : CNxPlatform::Current().EnumerateCustomInterfaces()) {
        char ids[64];
        // The interface number is padded to two hex digits, so interface 0 gives MI_00.
        std::snprintf(ids, sizeof ids, "USB\\VID_%04X&PID_%04X&MI_%02X", highSpeed.vendorId, highSpeed.productId,
                      highSpeed.interfaceNumber);
        if (m_bJson) {
            nlohmann::json object = {
                {"kind", "usb-high"},
                {"path", highSpeed.path},
                {"vendorId", highSpeed.vendorId},
                {"productId", highSpeed.productId},
                {"interfaceNumber", highSpeed.interfaceNumber},
            };
            AddUsbDevice(object, highSpeed.usb);
            m_out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        } else {
            // The link's name fills the middle column, where a HID line has its node, so that this
            // line also has three columns.
            m_out << highSpeed.path << '\t' << "usb-high" << '\t' << ids << '\n';
        }
    }
    // The lines above end in '\n' without flushing, so one flush here hands over the whole list.
    m_out << std::flush;
    return kExitSuccess;
}
