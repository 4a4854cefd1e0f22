// The windows' job history: a job in the main window leaves its record, the
// history window shows it and exports it as CSV, and a history that cannot be
// written is told once in the log while the job goes on.
#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <sstream>

#include "CUiBench.h"
#include "jobs/CJobRecorder.h"
#include "support/TempDir.h"
#include "ui/CHistoryDlg.h"
#include "ui/CJobHistoryModel.h"
#include "ui/CWindowJobHistory.h"
#include "ui/CWindowTranslation.h"

namespace {

constexpr int kJobLimitMs = 30000;

QAbstractButton* Button(CUpgradeDlg& window, int id)
{
    return qobject_cast<QAbstractButton*>(window.Control(id));
}

QString LogOf(CUpgradeDlg& window)
{
    return qobject_cast<QPlainTextEdit*>(window.Control(CUpgradeDlg::IDC_LOG))->toPlainText();
}

// One high-speed application job in the main window, to its end.
bool RunHighSpeedJob(CUpgradeDlg& window, const std::string& imagePath)
{
    CUiBench::UseFastTimings(window);
    window.show();
    Button(window, 1007)->click();
    Button(window, 1011)->click();
    auto* field = qobject_cast<QLineEdit*>(window.Control(CUpgradeDlg::IDC_FILE_PATH));
    field->setText(QString::fromStdString(imagePath));
    Button(window, CUpgradeDlg::IDC_UPGRADE)->click();
    return QTest::qWaitFor([&] { return Button(window, CUpgradeDlg::IDC_UPGRADE)->isEnabled(); }, kJobLimitMs);
}

std::string FileText(const QString& path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

class CHistoryDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
    }

    void cleanup() { CWindowJobHistory::Configure("", true); }

    void jobInTheMainWindowIsShownAndExported()
    {
        TempDir files;
        const std::string history = (files.Path() / "history.db").string();
        CWindowJobHistory::Configure(history, true);
        CUiBench bench;
        bench.AttachHighSpeed();
        const std::string imagePath = files.WriteFile("image.bin", PatternImage(1000, 5));
        {
            CUpgradeDlg window;
            QVERIFY(window.findChild<QAction*>(QStringLiteral("historyAction")) != nullptr);
            QVERIFY(RunHighSpeedJob(window, imagePath));
            QCOMPARE(window.LampState(), LAMP_OK);
        }
        CWindowJobHistory::Recorder()->Flush();

        CHistoryDlg dialog(history);
        CJobHistoryModel* model = dialog.Model();
        QCOMPARE(model->rowCount(), 1);
        const CJobRecord& record = model->Records().front();
        QCOMPARE(QString::fromStdString(record.state), QStringLiteral("ok"));
        QCOMPARE(QString::fromStdString(record.link), QStringLiteral("usb-high"));
        QCOMPARE(QString::fromStdString(record.usbPort), QString::fromLatin1(CUiBench::kHighSpeedLocation));
        QCOMPARE(record.imageSize, 1000);
        QCOMPARE(record.imageSha256.size(), size_t{64});
        QCOMPARE(model->data(model->index(0, CJobHistoryModel::State)).toString(), QStringLiteral("ok"));
        QCOMPARE(model->data(model->index(0, CJobHistoryModel::Image)).toString(), QStringLiteral("image.bin"));

        const QString csvPath = QString::fromStdString((files.Path() / "export.csv").string());
        QVERIFY(dialog.ExportCsv(csvPath));
        const std::string csv = FileText(csvPath);
        QVERIFY2(csv.rfind("id,start,end,durationMs,host,", 0) == 0, csv.c_str());
        QVERIFY2(csv.find(record.imageSha256) != std::string::npos, csv.c_str());
    }

    void theForcedSwitchsHighSpeedJobLeavesItsRecord_data()
    {
        QTest::addColumn<bool>("imageThere");
        QTest::addColumn<QString>("state");
        QTest::newRow("upgraded") << true << QStringLiteral("ok");
        // The switch goes ahead; the engine then refuses the job, which ends failed.
        QTest::newRow("image missing") << false << QStringLiteral("failed");
    }

    void theForcedSwitchsHighSpeedJobLeavesItsRecord()
    {
        QFETCH(bool, imageThere);
        QFETCH(QString, state);
        TempDir files;
        const std::string history = (files.Path() / "history.db").string();
        CWindowJobHistory::Configure(history, true);
        CUiBench bench;
        // Another product on its high-speed interface, listed first: the record names the switched one.
        bench.AttachHighSpeed();
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        options.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
        bench.AttachHid(options);
        const std::string imagePath = imageThere ? files.WriteFile("app.bin", PatternImage(800, 8))
                                                 : (files.Path() / "gone.bin").string();
        CUiBench::Store(QStringLiteral("Interface"), 1011);
        CUiBench::Store(QStringLiteral("AppPath"), QString::fromStdString(imagePath));
        std::string switchedPath;
        {
            CUpgradeDlg window;
            CUiBench::UseFastTimings(window);
            QCOMPARE(window.ForceHighSpeed(), 1);
            Button(window, CUpgradeDlg::IDC_UPGRADE)->click();
            QTRY_VERIFY(LogOf(window).contains(QStringLiteral("准备进入高速升级 ...")));
            QTRY_VERIFY(bench.Bus().EnumerateHidInterfaces().empty());
            bench.Detach(CUiBench::kHidLocation);
            bench.AttachHighSpeed(CUiBench::FastHighSpeedProduct(), CUiBench::kHidLocation);
            switchedPath = bench.Bus().HighSpeedPathAt(CUiBench::kHidLocation);
            QVERIFY(
                QTest::qWaitFor([&] { return Button(window, CUpgradeDlg::IDC_UPGRADE)->isEnabled(); }, kJobLimitMs));
            QCOMPARE(window.LampState(), imageThere ? LAMP_OK : LAMP_FAILED);
        }
        CWindowJobHistory::Recorder()->Flush();

        CHistoryDlg dialog(history);
        const std::vector<CJobRecord>& records = dialog.Model()->Records();
        QCOMPARE(records.size(), size_t{1});
        const CJobRecord& record = records.front();
        QCOMPARE(QString::fromStdString(record.state), state);
        QCOMPARE(QString::fromStdString(record.link), QStringLiteral("usb-high"));
        QCOMPARE(QString::fromStdString(record.jobKind), QStringLiteral("app"));
        QCOMPARE(record.interfacePath, switchedPath);
        QCOMPARE(QString::fromStdString(record.usbPort), QString::fromLatin1(CUiBench::kHidLocation));
        QCOMPARE(record.imagePath, imagePath);
        QVERIFY(!record.endTime.empty());
        QVERIFY(!record.messages.empty());
    }

    void unwritableHistoryIsToldOnceInTheLogAndTheJobsGoOn()
    {
        TempDir files;
        const std::string blocker = files.WriteFile("plain-file", std::vector<uint8_t>{1});
        CWindowJobHistory::Configure(blocker + "/history.db", true);
        CUiBench bench;
        bench.AttachHighSpeed();
        const std::string imagePath = files.WriteFile("image.bin", PatternImage(1000, 6));
        CUpgradeDlg window;
        // The recorder gives up on its thread: the first job's end may come before that.
        int told = 0;
        for (int job = 0; job < 3; ++job) {
            CWindowJobHistory::Recorder()->Flush();
            QVERIFY(RunHighSpeedJob(window, imagePath));
            QCOMPARE(window.LampState(), LAMP_OK);
            told += LogOf(window).count(QStringLiteral("历史记录无法保存"));
        }
        QCOMPARE(told, 1);
    }

    void oneJobInChineseAndInEnglish_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("fileMenu");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("okButton");
        QTest::newRow("zh") << false << QStringLiteral("文件") << QStringLiteral("升级成功.") << QStringLiteral("确定");
        QTest::newRow("en") << true << QStringLiteral("File") << QStringLiteral("Upgrade succeeded.")
                            << QStringLiteral("OK");
    }

    void oneJobInChineseAndInEnglish()
    {
        QFETCH(bool, english);
        QFETCH(QString, fileMenu);
        QFETCH(QString, lastLine);
        QFETCH(QString, okButton);
        TempDir files;
        CWindowJobHistory::Configure((files.Path() / "history.db").string(), true);
        CWindowTranslation::Install(english ? CLanguageChoice::Language::English : CLanguageChoice::Language::Chinese);
        CUiBench bench;
        bench.AttachHighSpeed();
        const std::string imagePath = files.WriteFile("image.bin", PatternImage(1000, 7));
        {
            CUpgradeDlg window;
            QList<QMenu*> menus = window.findChildren<QMenu*>();
            QStringList titles;
            for (QMenu* menu : menus) {
                titles << menu->title();
            }
            QVERIFY2(titles.contains(fileMenu), qPrintable(titles.join(QLatin1Char(','))));
            QVERIFY(RunHighSpeedJob(window, imagePath));
            const QStringList lines = LogOf(window).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.last(), lastLine);
        }
        // Qt's own standard buttons speak the windows' language.
        QDialogButtonBox buttons(QDialogButtonBox::Ok);
        QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&')), okButton);
        CWindowTranslation::Install(CLanguageChoice::Language::Chinese);
    }

private:
    QTemporaryDir m_configDir;
};

QTEST_MAIN(CHistoryDlgTest)
#include "CHistoryDlgTest.moc"
