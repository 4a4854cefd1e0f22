// The four-station window, driven for real against the simulated product
// bench with the main window behind it (whose event loop delivers the device
// notices): its stored choices, the auto-burn count, the stations filling and
// emptying as products come and go, and four upgrades at once.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>

#include "CUiBench.h"
#include "support/TempDir.h"
#include "ui/CDemoBenchMenu.h"
#include "ui/CMultipleUpgradeDlg.h"
#include "ui/CVerdictBand.h"

namespace {

constexpr int kJobLimitMs = 30000;
// Long enough for a notice to have crossed the event loop, when nothing should follow it.
constexpr int kSettleMs = 300;
constexpr size_t kImageSize = 40000;

std::string HighSpeedLocation(int port)
{
    return "1-5." + std::to_string(port);
}

// The window's stations with the main window behind it, on a fresh bench.
class CStationsBench {
public:
    CStationsBench() : m_main(std::make_unique<CUpgradeDlg>()) {}

    void Open()
    {
        m_window = std::make_unique<CMultipleUpgradeDlg>(m_main->AutoBurnCount(), m_main.get());
        CNxCustomTimings highSpeed;
        highSpeed.verdictWait = std::chrono::milliseconds(5000);
        CNxHidTimings hid;
        hid.restartLimit = std::chrono::milliseconds(3000);
        hid.finalReplyWait = std::chrono::milliseconds(3000);
        hid.verifyReplyWait = std::chrono::milliseconds(3000);
        hid.replyLimit = std::chrono::milliseconds(3000);
        for (int station = 0; station < CMultipleUpgradeDlg::kStations; ++station) {
            m_window->HighSpeedEngine(station).SetTimings(highSpeed);
            m_window->HidEngine(station).SetTimings(hid);
        }
    }

    CMultipleUpgradeDlg& Window() { return *m_window; }
    // The count the main window keeps for the four-station window.
    int& AutoBurnCount() { return m_main->AutoBurnCount(); }
    CUiBench& Bench() { return m_bench; }

    std::shared_ptr<CSimHighSpeedProduct> PlugHighSpeed(int port, const std::string& version = "TRELLIQ-SIM HS V1.00")
    {
        CSimHighSpeedOptions options = CUiBench::FastHighSpeedProduct();
        options.versionText = version;
        return m_bench.AttachHighSpeed(options, HighSpeedLocation(port));
    }

    QString Connection(int station)
    {
        return qobject_cast<QLabel*>(m_window->Control(CMultipleUpgradeDlg::IDC_STATION_CONNECTION + station))->text();
    }
    QColor ConnectionColour(int station)
    {
        return m_window->Control(CMultipleUpgradeDlg::IDC_STATION_CONNECTION + station)
            ->palette()
            .color(QPalette::Active, QPalette::WindowText);
    }
    QString Log(int station)
    {
        return qobject_cast<QPlainTextEdit*>(m_window->Control(CMultipleUpgradeDlg::IDC_STATION_LOG + station))
            ->toPlainText();
    }
    QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(m_window->Control(id)); }

    bool WaitConnected(int station, bool connected = true)
    {
        return QTest::qWaitFor([&] { return m_window->Station(station).m_bConnected == (connected ? 1 : 0); },
                               kJobLimitMs);
    }
    bool WaitUpgraded(int station)
    {
        return QTest::qWaitFor([&] { return Log(station).endsWith(QStringLiteral("升级成功.\n")); }, kJobLimitMs);
    }

    std::string WriteImage() { return m_dir.WriteFile("app.bin", PatternImage(kImageSize)); }

private:
    CUiBench m_bench;
    TempDir m_dir;
    std::unique_ptr<CUpgradeDlg> m_main;
    std::unique_ptr<CMultipleUpgradeDlg> m_window;
};

}  // namespace

class CMultipleUpgradeDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
    }

    void startsWithItsDefaults()
    {
        CStationsBench stations;
        stations.Open();
        CMultipleUpgradeDlg& window = stations.Window();
        QCOMPARE(window.windowTitle(), QStringLiteral("Trelliq - 一拖四"));
        QVERIFY(stations.Button(CMultipleUpgradeDlg::IDC_USB_HIGH)->isChecked());
        QVERIFY(stations.Button(CMultipleUpgradeDlg::IDC_COUNT_EVERY)->isChecked());
        QCOMPARE(stations.AutoBurnCount(), 0);
        for (int station = 0; station < CMultipleUpgradeDlg::kStations; ++station) {
            QCOMPARE(qobject_cast<QLabel*>(window.Control(CMultipleUpgradeDlg::IDC_STATION_LABEL + station))->text(),
                     QStringLiteral("\"USB%1\"").arg(station + 1));
            QCOMPARE(stations.Connection(station), QStringLiteral("USB未连接"));
            QCOMPARE(stations.ConnectionColour(station), QColor(0, 0, 0));
        }
        QCOMPARE(qobject_cast<QLineEdit*>(window.Control(CMultipleUpgradeDlg::IDC_FILE_PATH))->text(), QString());
    }

    void startsFromItsStoredChoicesAndStoresClicks()
    {
        struct Row {
            QVariant link;
            QVariant count;
            int countBefore;
            int checkedLink;
            int checkedCount;
            int countAfter;
        };
        const QVariant none;
        const Row rows[] = {
            {1010, 1050, 0, 1010, 1050, 2},
            {1011, 1052, 0, 1011, 1052, 4},
            // Out of range: "USB高速" and "*" are checked, and the count stays what it was.
            {1009, 1048, 3, 1011, 1053, 3},
            {none, 0, 1, 1011, 1053, 1},
            {1012, 1053, 2, 1011, 1053, 0},
        };
        for (const Row& row : rows) {
            CStationsBench stations;
            stations.AutoBurnCount() = row.countBefore;
            if (row.link.isValid()) {
                CUiBench::Store(QStringLiteral("MInterface"), row.link);
            }
            CUiBench::Store(QStringLiteral("MUpgradeNum"), row.count);
            CUiBench::Store(QStringLiteral("MFilePath"), QStringLiteral("multi.bin"));
            stations.Open();
            QVERIFY(stations.Button(row.checkedLink)->isChecked());
            QVERIFY(stations.Button(row.checkedCount)->isChecked());
            QCOMPARE(stations.AutoBurnCount(), row.countAfter);
            QCOMPARE(stations.Window().FilePath(), std::string("multi.bin"));
        }

        CStationsBench stations;
        stations.Open();
        const struct {
            int id;
            const char* value;
            int count;
        } clicks[] = {{1010, "MInterface", 0},  {1011, "MInterface", 0},  {1049, "MUpgradeNum", 1},
                      {1051, "MUpgradeNum", 3}, {1053, "MUpgradeNum", 0}, {1052, "MUpgradeNum", 4}};
        for (const auto& click : clicks) {
            stations.Button(click.id)->click();
            QCOMPARE(CUiBench::Stored(QString::fromLatin1(click.value)).toInt(), click.id);
            if (QString::fromLatin1(click.value) == QStringLiteral("MUpgradeNum")) {
                QCOMPARE(stations.AutoBurnCount(), click.count);
            }
        }
        // The count lives on after the window: the next window starts from the stored radio.
        QCOMPARE(stations.AutoBurnCount(), 4);
    }

    void countTwoWaitsForTheSecondProductThenStartsBoth()
    {
        CStationsBench stations;
        CUiBench::Store(QStringLiteral("MUpgradeNum"), 1050);
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(stations.WriteImage()));
        stations.Open();
        auto first = stations.PlugHighSpeed(1);
        QVERIFY(stations.WaitConnected(0));
        QCOMPARE(stations.Connection(0), QStringLiteral("USB已连接"));
        QCOMPARE(stations.ConnectionColour(0), QColor(0, 0, 255));
        QTest::qWait(kSettleMs);
        QCOMPARE(stations.Window().Station(0).m_bStarted, 0);
        QCOMPARE(stations.Log(0), QString());

        auto second = stations.PlugHighSpeed(2);
        QVERIFY(stations.WaitConnected(1));
        QCOMPARE(stations.Window().Station(0).m_bStarted, 1);
        QCOMPARE(stations.Window().Station(1).m_bStarted, 1);
        QVERIFY(stations.WaitUpgraded(0));
        QVERIFY(stations.WaitUpgraded(1));
        QCOMPARE(first->Jobs().size(), 1U);
        QCOMPARE(second->Jobs().size(), 1U);
        // A started station stays started after its job.
        QCOMPARE(stations.Window().Station(0).m_bStarted, 1);
    }

    void everyArrivalStartsItsOwnStation()
    {
        CStationsBench stations;
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(stations.WriteImage()));
        stations.Open();
        stations.PlugHighSpeed(1);
        QVERIFY(stations.WaitUpgraded(0));
        stations.PlugHighSpeed(2);
        QVERIFY(stations.WaitUpgraded(1));
        QCOMPARE(stations.Window().Station(0).m_bStarted, 1);
        QCOMPARE(stations.Window().Station(1).m_bStarted, 1);
    }

    void upgradeStartsTheWaitingStationsWithTheChosenImage()
    {
        // Count "3" with two products: they start only with the Upgrade command; a path typed meanwhile is not used.
        CStationsBench waiting;
        CUiBench::Store(QStringLiteral("MUpgradeNum"), 1051);
        const std::string image = waiting.WriteImage();
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(image));
        waiting.Open();
        waiting.PlugHighSpeed(1);
        waiting.PlugHighSpeed(2);
        QVERIFY(waiting.WaitConnected(1));
        QTest::qWait(kSettleMs);
        QCOMPARE(waiting.Log(0) + waiting.Log(1), QString());
        auto* field = qobject_cast<QLineEdit*>(waiting.Window().Control(CMultipleUpgradeDlg::IDC_FILE_PATH));
        field->setText(QStringLiteral("/nowhere/typed.bin"));
        waiting.Button(CMultipleUpgradeDlg::IDC_UPGRADE)->click();
        QVERIFY(waiting.WaitUpgraded(0));
        QVERIFY(waiting.WaitUpgraded(1));
        QCOMPARE(waiting.Window().FilePath(), image);
    }

    void aMouseTakesNoStationAndAProductOfTheOtherClassNeverStarts()
    {
        CStationsBench stations;
        CUiBench::Store(QStringLiteral("MInterface"), 1010);
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(stations.WriteImage()));
        stations.Open();
        CSimHidProductOptions mouse = CUiBench::FastHidProduct();
        mouse.identity = CNxHidAttributes{0x046D, 0xC077, 0x7200};
        stations.Bench().AttachHid(mouse, "1-5.1");
        stations.PlugHighSpeed(2);
        QVERIFY(stations.WaitConnected(0));
        QCOMPARE(stations.Connection(0), QStringLiteral("USB已连接"));
        stations.Button(CMultipleUpgradeDlg::IDC_UPGRADE)->click();
        QTest::qWait(kSettleMs);
        QCOMPARE(stations.Window().Station(0).m_strInterfaceClass, std::string(CUSTOM_CLASS_GUID));
        QCOMPARE(stations.Window().Station(0).m_bStarted, 0);
        QCOMPARE(stations.Log(0), QString());
        QCOMPARE(stations.Window().HighSpeedEngine(0).IsBusy(), 0);
        for (int station = 1; station < CMultipleUpgradeDlg::kStations; ++station) {
            QCOMPARE(stations.Window().Station(station).m_bConnected, 0);
            QCOMPARE(stations.Connection(station), QStringLiteral("USB未连接"));
        }
    }

    void aLowSpeedProductIsUpgradedOnceThroughBothItsRestartsAndTheNextOneAtItsPortIsUpgraded()
    {
        // The product restarts into its boot loader during its job and into its new
        // application right after it. With "*" neither restart starts another job nor
        // clears its log; the next product plugged in at that port is upgraded.
        CStationsBench stations;
        CUiBench::Store(QStringLiteral("MInterface"), 1010);
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(stations.WriteImage()));
        stations.Open();
        const auto first = stations.Bench().AttachHid(CUiBench::FastHidProduct(), "1-5.1");
        QVERIFY(stations.WaitUpgraded(0));
        const QString log = stations.Log(0);
        QCOMPARE(log.count(QStringLiteral("升级中, 请勿拔掉电源线 ...")), 1);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return first->CurrentMode() == CSimHidProduct::Mode::Application &&
                       stations.Bench().Bus().EnumerateHidInterfaces().size() == 1 &&
                       stations.Window().Station(0).m_bAway == 0;
            },
            kJobLimitMs));
        QTest::qWait(kSettleMs);
        QCOMPARE(first->Jobs().size(), 1U);
        QCOMPARE(stations.Log(0), log);
        QCOMPARE(stations.Connection(0), QStringLiteral("USB已连接"));
        QCOMPARE(stations.Window().HidEngine(0).IsBusy(), 0);
        for (int station = 1; station < CMultipleUpgradeDlg::kStations; ++station) {
            QCOMPARE(stations.Log(station), QString());
            QCOMPARE(stations.Window().Station(station).m_bConnected, 0);
        }

        stations.Bench().Detach("1-5.1");
        QVERIFY(stations.WaitConnected(0, false));
        const auto second = stations.Bench().AttachHid(CUiBench::FastHidProduct(), "1-5.1");
        QVERIFY(QTest::qWaitFor([&] { return second->Jobs().size() == 1; }, kJobLimitMs));
        QVERIFY(stations.WaitUpgraded(0));
        QCOMPARE(stations.Log(0).count(QStringLiteral("升级中, 请勿拔掉电源线 ...")), 1);
        QCOMPARE(first->Jobs().size(), 1U);
    }

    void productsPluggedInBeforeTheWindowOpensTakeStationsInPortOrder()
    {
        CStationsBench stations;
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(stations.WriteImage()));
        const auto third = stations.PlugHighSpeed(3);
        const auto first = stations.PlugHighSpeed(1);
        CSimHidProductOptions mouse = CUiBench::FastHidProduct();
        mouse.identity = CNxHidAttributes{0x046D, 0xC077, 0x7200};
        stations.Bench().AttachHid(mouse, HighSpeedLocation(2));
        stations.Open();
        // Assigned as the window opens, and started as if they had just arrived ("*").
        CSimDeviceBus& bus = stations.Bench().Bus();
        QCOMPARE(stations.Window().Station(0).m_strDevicePath, bus.HighSpeedPathAt(HighSpeedLocation(1)));
        QCOMPARE(stations.Window().Station(1).m_strDevicePath, bus.HighSpeedPathAt(HighSpeedLocation(3)));
        QVERIFY(stations.WaitUpgraded(0));
        QVERIFY(stations.WaitUpgraded(1));
        // Their arrivals, still on their way as the window opened, change nothing.
        QTest::qWait(kSettleMs);
        QCOMPARE(stations.Window().Station(2).m_bConnected, 0);
        QCOMPARE(first->Jobs().size(), 1U);
        QCOMPARE(third->Jobs().size(), 1U);
    }

    void removalFreesStationZeroWhileTheOthersStayBusy()
    {
        CStationsBench stations;
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(stations.WriteImage()));
        stations.Open();
        for (int port = 1; port <= 3; ++port) {
            stations.PlugHighSpeed(port);
            QVERIFY(stations.WaitConnected(port - 1));
        }
        const std::string firstPath = stations.Window().Station(0).m_strDevicePath;
        stations.Bench().Detach(HighSpeedLocation(1));
        QVERIFY(stations.WaitConnected(0, false));
        QCOMPARE(stations.Connection(0), QStringLiteral("USB未连接"));
        QCOMPARE(stations.ConnectionColour(0), QColor(0, 0, 0));
        QCOMPARE(stations.Window().Station(0).m_strDevicePath, std::string());
        QCOMPARE(stations.Window().Station(0).m_bStarted, 0);
        QCOMPARE(stations.Window().Station(1).m_bConnected, 1);
        QCOMPARE(stations.Window().Station(2).m_bConnected, 1);
        QVERIFY(stations.WaitUpgraded(1));
        QVERIFY(stations.WaitUpgraded(2));

        // The next arrival takes station 0 and starts there.
        stations.PlugHighSpeed(4);
        QVERIFY(stations.WaitConnected(0));
        QVERIFY(stations.Window().Station(0).m_strDevicePath != firstPath);
        QVERIFY(stations.WaitUpgraded(0));
        QCOMPARE(stations.Window().Station(3).m_bConnected, 0);
    }

    void fourUpgradesAtOnceEachReportIntoTheirOwnStation()
    {
        CStationsBench stations;
        CUiBench::Store(QStringLiteral("MUpgradeNum"), 1052);
        const std::string image = stations.WriteImage();
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(image));
        stations.Open();
        std::vector<std::shared_ptr<CSimHighSpeedProduct>> products;
        for (int port = 1; port <= 4; ++port) {
            products.push_back(stations.PlugHighSpeed(port, "SIM HS STATION " + std::to_string(port)));
        }
        QVERIFY(stations.WaitConnected(3));
        // The fourth arrival started all four: they run at the same time.
        for (int station = 0; station < 4; ++station) {
            QCOMPARE(stations.Window().HighSpeedEngine(station).IsBusy(), 1);
        }
        const std::vector<uint8_t> expected = PatternImage(kImageSize);
        for (int station = 0; station < 4; ++station) {
            QVERIFY(stations.WaitUpgraded(station));
            const QString version = QStringLiteral("版本信息: SIM HS STATION %1\n").arg(station + 1);
            QCOMPARE(stations.Log(station), version + QStringLiteral("升级中, 请勿拔掉电源线 ...\n烧录中 ...\n"
                                                                     "FLASH校验中 ...\n升级成功.\n"));
            QCOMPARE(products[static_cast<size_t>(station)]->Flash(), expected);
            auto* bar = qobject_cast<QProgressBar*>(
                stations.Window().Control(CMultipleUpgradeDlg::IDC_STATION_PROGRESS + station));
            QCOMPARE(bar->value(), 0);
        }
    }

    void eachStationShowsItsVerdictAndARefusalShowsFailed()
    {
        CStationsBench stations;
        const std::string image = stations.WriteImage();
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(image));
        stations.Open();
        CMultipleUpgradeDlg& window = stations.Window();
        stations.PlugHighSpeed(1, "SIM HS STATION 1");
        QVERIFY(stations.WaitUpgraded(0));
        QTRY_VERIFY(window.Verdict(0).IsShown());
        QVERIFY2(window.Verdict(0).Text().startsWith(CVerdictBand::PassedText() +
                                                     QStringLiteral("\nSIM HS STATION 1 ")),
                 qPrintable(window.Verdict(0).Text()));
        QVERIFY(!window.Verdict(1).IsShown());

        // An image that cannot be opened: the start is refused and the station says so.
        CUiBench::Store(QStringLiteral("MFilePath"), QStringLiteral("/nowhere/app.bin"));
        stations.Open();
        CMultipleUpgradeDlg& second = stations.Window();
        stations.PlugHighSpeed(2);
        QVERIFY(
            QTest::qWaitFor([&] { return second.Verdict(0).IsShown() || second.Verdict(1).IsShown(); }, kJobLimitMs));
        const int station = second.Verdict(0).IsShown() ? 0 : 1;
        QCOMPARE(second.Verdict(station).Text(), CVerdictBand::FailedText());
    }

    void closingMidJobAsksFirst()
    {
        CStationsBench stations;
        const std::string image = stations.WriteImage();
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(image));
        stations.Open();
        CMultipleUpgradeDlg& window = stations.Window();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A product that takes its time to burn keeps the job running.
        CSimHighSpeedOptions slow = CUiBench::FastHighSpeedProduct();
        slow.burnTime = std::chrono::milliseconds(3000);
        stations.Bench().AttachHighSpeed(slow, HighSpeedLocation(1));
        QVERIFY(QTest::qWaitFor([&] { return window.HighSpeedEngine(0).IsBusy() != 0; }, kJobLimitMs));

        // Enter on "浏览" mid-job opens no file dialog.
        CUiBench::CModalWatch watch(&window);
        QWidget* browse = window.Control(CMultipleUpgradeDlg::IDC_BROWSE);
        browse->setFocus();
        QTest::keyClick(browse, Qt::Key_Return);
        QTest::qWait(50);
        QVERIFY2(watch.opened.isEmpty(), qPrintable(watch.opened.join(QLatin1Char(' '))));

        CUiBench::CCloseQuestion kept;
        CUiBench::AnswerCloseQuestion(kept, false);
        window.close();
        QTest::qWait(50);
        QVERIFY(kept.asked);
        QCOMPARE(kept.text, CJobDialog::CloseQuestionText());
        QVERIFY(window.isVisible());

        // Once the job has ended the window closes without a question.
        QVERIFY(stations.WaitUpgraded(0));
        CUiBench::CCloseQuestion after;
        CUiBench::AnswerCloseQuestion(after, false);
        window.close();
        QTest::qWait(50);
        QVERIFY(!after.asked);
        QVERIFY(!window.isVisible());
    }

    void theMainWindowOpensItModally()
    {
        CUiBench bench;
        CUpgradeDlg main;
        bool opened = false;
        bool modal = false;
        QTimer::singleShot(0, this, [&] {
            auto* window = qobject_cast<CMultipleUpgradeDlg*>(QApplication::activeModalWidget());
            if (window == nullptr) {
                return;
            }
            opened = true;
            modal = window->isModal() && window->parentWidget() == &main;
            window->reject();
        });
        qobject_cast<QAbstractButton*>(main.Control(CUpgradeDlg::IDC_MULTIPLE_UPGRADE))->click();
        QVERIFY(opened);
        QVERIFY(modal);
        // Made for that run and gone with it.
        QVERIFY(main.findChildren<CMultipleUpgradeDlg*>().isEmpty());
    }

    void theSimulatedBenchPlugsProductsInOneAfterAnother()
    {
        CStationsBench stations;
        CUiBench::Store(QStringLiteral("MFilePath"), QString::fromStdString(stations.WriteImage()));
        CDemoBenchMenu::SetBus(&stations.Bench().Bus());
        stations.Open();
        CDemoBenchMenu::SetBus(nullptr);
        auto* menu = stations.Window().findChild<CDemoBenchMenu*>();
        QVERIFY(menu != nullptr);
        QVERIFY(stations.Window().findChild<QMenuBar*>() != nullptr);
        QCOMPARE(menu->AttachHighSpeed(), std::string("1-6.1"));
        QCOMPARE(menu->AttachOtherHid(), std::string("1-6.2"));
        QVERIFY(stations.WaitUpgraded(0));
        // The mouse takes no station.
        QCOMPARE(stations.Window().Station(1).m_bConnected, 0);
        // The last one plugged in goes first.
        QVERIFY(menu->DetachLast());
        QTest::qWait(kSettleMs);
        QCOMPARE(stations.Window().Station(0).m_bConnected, 1);
        QVERIFY(menu->DetachLast());
        QVERIFY(stations.WaitConnected(0, false));
        QVERIFY(!menu->DetachLast());
    }

private:
    QTemporaryDir m_configDir;
};

QTEST_MAIN(CMultipleUpgradeDlgTest)
#include "CMultipleUpgradeDlgTest.moc"
