#include "ui/CUpgradeApp.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/CDemoBench.h"
#include "ui/CDemoBenchMenu.h"
#include "jobs/CLanguageChoice.h"
#include "ui/CRegistrySettings.h"
#include "ui/CUpgradeDlg.h"
#include "ui/CWindowJobHistory.h"
#include "ui/CWindowTranslation.h"

namespace {

constexpr const char* kUsage =
    "usage: trelliq [--simulate] [--history FILE | --no-history] [--lang zh|en] [--version]\n"
    "  --simulate      run against the simulated product bench instead of this machine's devices\n"
    "  --history FILE  the job history database (default $XDG_DATA_HOME/trelliq/history.db)\n"
    "  --no-history    keep no record of the jobs\n"
    "  --lang zh|en    the windows' language (default Chinese; English when LANGUAGE or LANG begins with en)\n"
    "  --version       print the program's version\n";

// Qt needs a window system, unless a platform such as offscreen is asked for.
bool HaveDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

CUpgradeApp::CUpgradeApp() = default;

CUpgradeApp::~CUpgradeApp() = default;

int CUpgradeApp::Run(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    bool simulate = false;
    std::optional<std::string> historyPath;
    bool noHistory = false;
    std::optional<std::string> language;
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--history" || option == "--lang") {
            if (index + 1 >= argc) {
                err << "trelliq: " << option << " needs a value\n" << kUsage;
                return kExitUsage;
            }
            const std::string value = argv[++index];
            if (option == "--lang" && value != "zh" && value != "en") {
                err << "trelliq: --lang takes zh or en, not " << value << '\n' << kUsage;
                return kExitUsage;
            }
            (option == "--history" ? historyPath : language) = value;
            continue;
        }
        if (option == "--no-history") {
            noHistory = true;
            continue;
        }
        if (option == "--version") {
            out << kApplicationName << ' ' << kVersion << '\n';
            return kExitOk;
        }
        if (option == "--help" || option == "-h") {
            out << kUsage;
            return kExitOk;
        }
        if (option == "--simulate") {
            simulate = true;
            continue;
        }
        err << "trelliq: unknown option " << option << '\n' << kUsage;
        return kExitUsage;
    }
    if (!HaveDisplay()) {
        err << "trelliq: no display (DISPLAY or WAYLAND_DISPLAY is not set); "
               "QT_QPA_PLATFORM=offscreen runs the window without one\n";
        return kExitNoDisplay;
    }

    // The bench is in force before any window or link exists.
    if (simulate) {
        m_pBench = std::make_unique<CDemoBench>();
        if (!m_pBench->Start(out, err)) {
            return kExitNoBench;
        }
        // The windows' own benches: products to plug in while they are open.
        CDemoBenchMenu::SetBus(m_pBench->Bus());
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    if (simulate) {
        // The simulated bench keeps its choices apart from those made with real products.
        const QString demoStore = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                  QStringLiteral("/trelliq-simulate");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, demoStore);
    }
    // The stored choices stand unless the command line says otherwise.
    CRegistrySettings settings(CUpgradeDlg::kSettingsKey);
    CWindowJobHistory::Configure(historyPath ? *historyPath : settings.ReadString("HistoryPath"), !noHistory);
    const std::string choice = language ? *language : settings.ReadString("Language");
    CWindowTranslation::Install(CLanguageChoice::Choose(choice));
    const int status = InitInstance();
    m_pBench.reset();
    return status;
}

int CUpgradeApp::InitInstance()
{
    {
        CUpgradeDlg window;
        window.exec();
    }
    return kExitOk;
}
