#include "ui/CWindowTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <atomic>

#include "engine/CNxUpgradeMessages.h"

namespace {

std::atomic<bool> g_bEnglish{false};
// The translators in force, owned by the application object; a new choice replaces them.
QTranslator* g_pOwnTranslator = nullptr;
QTranslator* g_pQtTranslator = nullptr;

// Where the program's catalogue is looked for: the installed data directory,
// the one beside the program's own (a relocated install), then the build tree.
QStringList CatalogueDirectories()
{
    return {QStringLiteral(TRELLIQ_TRANSLATIONS_INSTALL_DIR),
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/trelliq/translations"),
            QStringLiteral(TRELLIQ_TRANSLATIONS_BUILD_DIR)};
}

}  // namespace

void CWindowTranslation::Install(CLanguageChoice::Language language)
{
    g_bEnglish = language == CLanguageChoice::Language::English;
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    for (QTranslator** translator : {&g_pOwnTranslator, &g_pQtTranslator}) {
        if (*translator != nullptr) {
            QCoreApplication::removeTranslator(*translator);
            delete *translator;
            *translator = nullptr;
        }
    }
    // Qt's own texts are English already; the windows' Chinese texts are their source.
    if (g_bEnglish) {
        g_pOwnTranslator = new QTranslator(application);
        for (const QString& directory : CatalogueDirectories()) {
            if (g_pOwnTranslator->load(QStringLiteral("trelliq_en"), directory)) {
                QCoreApplication::installTranslator(g_pOwnTranslator);
                break;
            }
        }
        return;
    }
    g_pQtTranslator = new QTranslator(application);
    if (g_pQtTranslator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(g_pQtTranslator);
    }
}

bool CWindowTranslation::IsEnglish()
{
    return g_bEnglish.load();
}

std::string CWindowTranslation::StatusLine(const std::string& text)
{
    return IsEnglish() ? CNxUpgradeMessages::English(text) : text;
}
