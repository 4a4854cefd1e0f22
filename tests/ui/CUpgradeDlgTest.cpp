// The main window, driven for real against the simulated product bench: its
// start from the stored choices, the radios, the Upgrade command and its
// engines, the callbacks, the counter, the device notices, choosing the image,
// the version query, the forced switch, and closing it while a job runs.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "CUiBench.h"
#include "engine/CNxUpgradeMessages.h"
#include "links/CNxLinkNotes.h"
#include "support/TempDir.h"
#include "ui/CAboutDlg.h"
#include "ui/CCommandUpgradeDlg.h"
#include "ui/CDemoBench.h"
#include "ui/CMultipleUpgradeDlg.h"
#include "ui/CQueuedUpgradeCallback.h"
#include "ui/CUpgradeApp.h"
#include "ui/CVerdictBand.h"

using namespace std::chrono_literals;

namespace {

// Far above what a shortened job needs; it only bounds the wait when a job hangs.
constexpr int kJobLimitMs = 30000;

// Gives null when the control is not a button, so callers pass button ids only.
QAbstractButton* Button(CUpgradeDlg& window, int id)
{
    return qobject_cast<QAbstractButton*>(window.Control(id));
}

QString LogOf(CUpgradeDlg& window)
{
    return qobject_cast<QPlainTextEdit*>(window.Control(CUpgradeDlg::IDC_LOG))->toPlainText();
}

// Labels and line edits are read the same way, so a test can compare a control's text without
// knowing its type. Another kind of control, or none, gives an empty text.
QString TextOf(CUpgradeDlg& window, int id)
{
    QWidget* control = window.Control(id);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    return {};
}

// The Active group is named explicitly: a label that is disabled, or in a window without focus,
// would otherwise report the colour of another palette group.
QColor UsbStateColour(CUpgradeDlg& window)
{
    return window.Control(CUpgradeDlg::IDC_USB_STATE)->palette().color(QPalette::Active, QPalette::WindowText);
}

// The message boxes the window shows, closed once read.
QStringList TakeMessageBoxes(CUpgradeDlg& window, QStringList* captions = nullptr)
{
    // Works for boxes that let the test carry on while they are open. A box that blocks its caller
    // has to be answered from a timer, as AnswerCloseQuestion does.
    QStringList texts;
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        // A box closed earlier may still be a child of the window, and must not be counted twice.
        if (!box->isVisible()) {
            continue;
        }
        texts << box->text();
        if (captions != nullptr) {
            *captions << box->windowTitle();
        }
        box->close();
    }
    return texts;
}

void ClickUpgrade(CUpgradeDlg& window)
{
    Button(window, CUpgradeDlg::IDC_UPGRADE)->click();
}

// Safe to call straight after the click, since the window disables the button before click
// returns. If no job started the button is still enabled and this returns at once.
bool WaitForUpgradeButton(CUpgradeDlg& window)
{
    return QTest::qWaitFor([&] { return Button(window, CUpgradeDlg::IDC_UPGRADE)->isEnabled(); }, kJobLimitMs);
}

void TypePath(CUpgradeDlg& window, const std::string& path)
{
    auto* field = qobject_cast<QLineEdit*>(window.Control(CUpgradeDlg::IDC_FILE_PATH));
    // Clearing first matters because the field may already show the stored path, and typing would
    // add to it. Key clicks are used so that the field sees an edit by a user.
    field->clear();
    QTest::keyClicks(field, QString::fromStdString(path));
}

// A real drop starts with the drag entering the window, so both events are sent with the same
// data. sendEvent returns only after the event was handled, which keeps the local data alive long
// enough.
void DropFiles(CUpgradeDlg& window, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data.setUrls(urls);
    const QPoint where(20, 20);
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
}

}  // namespace

// Most tests follow one pattern: a bench, stored choices, then the window, which is therefore
// destroyed first while the simulated bus is still installed. Results that arrive through the
// event loop are awaited with QTRY or qWaitFor, while effects of a click that must be immediate
// are checked directly after it.
class CUpgradeDlgTest : public QObject {
    Q_OBJECT

private slots:
    // The bench constructor clears the store, so the redirection has to be in place before the
    // first bench is made.
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
    }

    // ---- start ---------------------------------------------------------------

    void startsWithTheDefaultsWhenNothingIsStored()
    {
        CUiBench bench;
        CUpgradeDlg window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Trelliq"));
        QVERIFY(Button(window, CUpgradeDlg::IDC_APP)->isChecked());
        QVERIFY(Button(window, CUpgradeDlg::IDC_USB_LOW)->isChecked());
        // The BIOS radio stays disabled even where a stored 1005 checks it, as the tests of stored
        // choices show.
        QVERIFY(!Button(window, CUpgradeDlg::IDC_BIOS)->isEnabled());
        QVERIFY(!window.Control(CUpgradeDlg::IDC_PORT)->isEnabled());
        QVERIFY(window.Control(CUpgradeDlg::IDC_GET_VERSION)->isEnabled());
        QVERIFY(window.Control(CUpgradeDlg::IDC_FORCE)->isHidden());
        QVERIFY(!window.Control(CUpgradeDlg::IDC_FORCE)->isEnabled());
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_FILE_PATH), QString());
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB未连接"));
        QCOMPARE(UsbStateColour(window), QColor(0, 0, 0));
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_TITLE), QStringLiteral("Trelliq V3.0.3(内部使用)"));
        QCOMPARE(window.Control(CUpgradeDlg::IDC_TITLE)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        // Without a stored name and without ports there is nothing to choose, and the port name
        // stays empty.
        QCOMPARE(window.PortName(), std::string());
        QCOMPARE(window.ForceHighSpeed(), 0);
    }

    // Firmware numbers run from 1005 to 1007 with 1007 as default, link numbers from 1009 to 1011
    // with 1010 as default. The rows take values just outside and show the default being checked:
    // 1004, 1008 and 0 give 1007, and link 1012 gives 1010.
    void startsFromTheStoredChoices_data()
    {
        QTest::addColumn<QVariant>("firmware");
        QTest::addColumn<QVariant>("link");
        QTest::addColumn<int>("checkedFirmware");
        QTest::addColumn<int>("checkedLink");
        QTest::addColumn<QString>("shownPath");
        QTest::addColumn<bool>("stateEnabled");
        QTest::addColumn<bool>("portEnabled");
        QTest::addColumn<bool>("versionEnabled");
        // An invalid QVariant stands for "not stored", so one column can hold either a number or
        // nothing.
        const QVariant none;
        QTest::newRow("firmware 1004") << QVariant(1004) << none << 1007 << 1010 << "app.bin" << true << false << true;
        QTest::newRow("firmware 1008") << QVariant(1008) << none << 1007 << 1010 << "app.bin" << true << false << true;
        QTest::newRow("firmware 0") << QVariant(0) << none << 1007 << 1010 << "app.bin" << true << false << true;
        QTest::newRow("interface 1012") << none << QVariant(1012) << 1007 << 1010 << "app.bin" << true << false << true;
        // Serial is the link that enables the port list and disables the USB state text.
        QTest::newRow("loader, serial") << QVariant(1006) << QVariant(1009) << 1006 << 1009 << "loader.bin" << false
                                        << true << true;
        // A BIOS image has no stored path, so the field starts empty although both other paths are
        // in the store. High speed is the link without a version query.
        QTest::newRow("bios, high speed")
            << QVariant(1005) << QVariant(1011) << 1005 << 1011 << "" << true << false << false;
    }

    void startsFromTheStoredChoices()
    {
        QFETCH(QVariant, firmware);
        QFETCH(QVariant, link);
        QFETCH(int, checkedFirmware);
        QFETCH(int, checkedLink);
        QFETCH(QString, shownPath);
        QFETCH(bool, stateEnabled);
        QFETCH(bool, portEnabled);
        QFETCH(bool, versionEnabled);
        CUiBench bench;
        if (firmware.isValid()) {
            CUiBench::Store(QStringLiteral("Firmware"), firmware);
        }
        if (link.isValid()) {
            CUiBench::Store(QStringLiteral("Interface"), link);
        }
        // Both paths are present in every row, so the field shows which one the firmware choice
        // selects.
        CUiBench::Store(QStringLiteral("AppPath"), QStringLiteral("app.bin"));
        CUiBench::Store(QStringLiteral("LoaderPath"), QStringLiteral("loader.bin"));
        CUpgradeDlg window;
        QVERIFY(Button(window, checkedFirmware)->isChecked());
        QVERIFY(Button(window, checkedLink)->isChecked());
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_FILE_PATH), shownPath);
        QCOMPARE(window.Control(CUpgradeDlg::IDC_USB_STATE)->isEnabled(), stateEnabled);
        QCOMPARE(window.Control(CUpgradeDlg::IDC_PORT)->isEnabled(), portEnabled);
        QCOMPARE(window.Control(CUpgradeDlg::IDC_GET_VERSION)->isEnabled(), versionEnabled);
        QVERIFY(!Button(window, CUpgradeDlg::IDC_BIOS)->isEnabled());
    }

    // Each block has its own bench, so the products of one block are gone before the next window
    // looks for them.
    void startsSeeingTheAttachedProduct()
    {
        {
            CUiBench bench;
            bench.AttachHid();
            CUpgradeDlg window;
            QCOMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（低速线）"));
            QCOMPARE(UsbStateColour(window), QColor(0, 0, 255));
            // 1 means that an application job over the high-speed link would first have to switch
            // this product over.
            QCOMPARE(window.ForceHighSpeed(), 1);
        }
        {
            CUiBench bench;
            bench.AttachHighSpeed();
            CUpgradeDlg window;
            QCOMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（高速线）"));
            // A product already on its high-speed interface needs no switch.
            QCOMPARE(window.ForceHighSpeed(), 0);
        }
        {
            // The product's virtual serial port only names the state; the port used stays the stored one.
            CUiBench bench;
            bench.AddSerialProduct(CUiBench::FastSerialProduct(), "ttySIM0");
            // The hardware id is what sets this port apart from the plain simulated one. It gives
            // a connected text that names no cable.
            bench.AddSerialProduct(CUiBench::FastSerialProduct(), "ttyACM0", "USB\\VID_8865&PID_27DD");
            CUiBench::Store(QStringLiteral("PortName"), QStringLiteral("ttySIM0"));
            CUpgradeDlg window;
            QCOMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接"));
            QCOMPARE(UsbStateColour(window), QColor(0, 0, 255));
            QCOMPARE(window.PortName(), std::string("ttySIM0"));
            auto* ports = qobject_cast<QComboBox*>(window.Control(CUpgradeDlg::IDC_PORT));
            QCOMPARE(ports->count(), 2);
            // This port was registered second but is listed first, so the list does not follow the
            // order of registration. The current entry therefore has to be found by its stored
            // name, not by position.
            QCOMPARE(ports->itemText(0), QStringLiteral("ttyACM0"));
            QCOMPARE(ports->currentText(), QStringLiteral("ttySIM0"));
            QCOMPARE(window.ForceHighSpeed(), 0);
        }
    }

    // ---- radios and the port list ---------------------------------------------

    void radioClicksStoreTheirNumbers()
    {
        CUiBench bench;
        bench.AddSerialProduct();
        CUiBench::Store(QStringLiteral("AppPath"), QStringLiteral("app.bin"));
        CUiBench::Store(QStringLiteral("LoaderPath"), QStringLiteral("loader.bin"));
        CUpgradeDlg window;
        struct Row {
            int id;
            const char* value;
            QString path;  // shown after the click
        };
        // The order of the clicks counts. Loader comes first because application is already
        // checked at the start; the link clicks that follow must leave the path of the last
        // firmware choice, app.bin, in the field.
        const Row rows[] = {{1006, "Firmware", "loader.bin"},
                            {1007, "Firmware", "app.bin"},
                            {1009, "Interface", "app.bin"},
                            {1011, "Interface", "app.bin"},
                            {1010, "Interface", "app.bin"}};
        for (const Row& row : rows) {
            Button(window, row.id)->click();
            QCOMPARE(CUiBench::Stored(QString::fromLatin1(row.value)).toInt(), row.id);
            QCOMPARE(TextOf(window, CUpgradeDlg::IDC_FILE_PATH), row.path);
        }
        // The checked radio stores its number again.
        CUiBench::ClearSettings();
        // The store was just emptied and 1010 is already checked, so the number can only come back
        // if a click stores it without a change of radio.
        Button(window, 1010)->click();
        QCOMPARE(CUiBench::Stored(QStringLiteral("Interface")).toInt(), 1010);

        // The link table's enabled states.
        Button(window, 1009)->click();
        QVERIFY(!window.Control(CUpgradeDlg::IDC_USB_STATE)->isEnabled());
        QVERIFY(window.Control(CUpgradeDlg::IDC_PORT)->isEnabled());
        QVERIFY(window.Control(CUpgradeDlg::IDC_GET_VERSION)->isEnabled());
        Button(window, 1011)->click();
        QVERIFY(window.Control(CUpgradeDlg::IDC_USB_STATE)->isEnabled());
        QVERIFY(!window.Control(CUpgradeDlg::IDC_PORT)->isEnabled());
        QVERIFY(!window.Control(CUpgradeDlg::IDC_GET_VERSION)->isEnabled());

        // A selection in the port list is stored as it is chosen.
        Button(window, 1009)->click();
        auto* ports = qobject_cast<QComboBox*>(window.Control(CUpgradeDlg::IDC_PORT));
        QCOMPARE(ports->count(), 1);
        // With a single entry the key press could change nothing if that entry were already
        // current. Clearing the selection first makes the Down key a real choice.
        ports->setCurrentIndex(-1);
        QTest::keyClick(ports, Qt::Key_Down);
        QCOMPARE(CUiBench::Stored(QStringLiteral("PortName")).toString(), QStringLiteral("ttySIM0"));
        QCOMPARE(window.PortName(), std::string("ttySIM0"));
    }

    // ---- the Upgrade command ---------------------------------------------------

    void upgradeStartsTheEngineOfTheLink_data()
    {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("lowSpeedAttached");
        QTest::newRow("serial app") << 1007 << 1009 << true;
        QTest::newRow("serial loader") << 1006 << 1009 << true;
        QTest::newRow("usb low app") << 1007 << 1010 << true;
        QTest::newRow("usb low loader") << 1006 << 1010 << true;
        // No low-speed product in this row: with one attached, an application job would go through
        // the forced switch, which has tests of its own.
        QTest::newRow("usb high app") << 1007 << 1011 << false;
        // With a low-speed product attached only an application job is switched over first.
        QTest::newRow("usb high loader") << 1006 << 1011 << true;
    }

    // All products needed for the row are attached at once, so the job must find the right one by
    // the chosen link. The flash of that product is then compared with the image.
    void upgradeStartsTheEngineOfTheLink()
    {
        QFETCH(int, firmware);
        QFETCH(int, link);
        QFETCH(bool, lowSpeedAttached);
        CUiBench bench;
        CSimSerialBootLoader& serialProduct = bench.AddSerialProduct();
        std::shared_ptr<CSimHidProduct> hidProduct;
        if (lowSpeedAttached) {
            hidProduct = bench.AttachHid();
        }
        std::shared_ptr<CSimHighSpeedProduct> highSpeedProduct = bench.AttachHighSpeed();
        TempDir files;
        const std::vector<uint8_t> image = PatternImage(1000, static_cast<uint32_t>(firmware + link));
        const std::string imagePath = files.WriteFile("image.bin", image);
        CUiBench::Store(QStringLiteral("PortName"), QStringLiteral("ttySIM0"));
        // The stored paths lead nowhere, so a job that used them instead of the typed path could
        // not succeed.
        CUiBench::Store(QStringLiteral("AppPath"), QStringLiteral("/nowhere/stored.bin"));
        CUiBench::Store(QStringLiteral("LoaderPath"), QStringLiteral("/nowhere/stored.bin"));

        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        window.show();
        // The radios are clicked before the path is typed, because a click on a firmware radio
        // fills the field from the store.
        Button(window, firmware)->click();
        Button(window, link)->click();
        // The path typed into the field is the one the job takes, not the stored one.
        TypePath(window, imagePath);
        // A leftover line, to show that starting a job empties the log.
        window.AppendLog("earlier job\r\n");
        ClickUpgrade(window);
        QVERIFY(!LogOf(window).contains(QStringLiteral("earlier job")));
        // Checked without waiting: a second click must be impossible from the moment the first one
        // returns.
        QVERIFY(!Button(window, CUpgradeDlg::IDC_UPGRADE)->isEnabled());
        QCOMPARE(window.LampState(), LAMP_NEUTRAL);
        QVERIFY(WaitForUpgradeButton(window));
        QCOMPARE(window.LampState(), LAMP_OK);
        QVERIFY2(LogOf(window).contains(QStringLiteral("升级成功.")), qPrintable(LogOf(window)));
        QVERIFY(!window.IsElapsedTimerRunning());
        QCOMPARE(window.FilePath(), imagePath);

        // The flag follows the attached product, not the job. In the loader row over high speed it
        // stays 1, and the job still runs directly.
        QCOMPARE(window.ForceHighSpeed(), lowSpeedAttached ? 1 : 0);
        if (link == 1009) {
            // The window may finish before the product has recorded its job, so the flash is read
            // only after the product reports it.
            QVERIFY(serialProduct.WaitForJobs(1, 5s));
            const std::vector<uint8_t> flash = firmware == 1007 ? serialProduct.ApplicationFlash()
                                                                : serialProduct.LoaderFlash();
            // The serial product is compared with the expected flash content derived from the
            // image. The high-speed product below is compared with the image itself.
            QVERIFY(flash == CSimSerialBootLoader::ExpectedFlash(image));
        } else if (link == 1011) {
            QVERIFY(highSpeedProduct->WaitForJobs(1, 5s));
            QVERIFY(highSpeedProduct->Flash() == image);
            // This line is logged when a forced switch is under way, so its absence shows that the
            // job went straight to the engine.
            QVERIFY(!LogOf(window).contains(QStringLiteral("准备进入高速升级")));
        } else {
            QVERIFY(hidProduct->WaitForJobs(1, 5s));
            const std::vector<uint8_t> flash = firmware == 1007 ? hidProduct->ApplicationFlash()
                                                                : hidProduct->LoaderFlash();
            const std::vector<uint8_t> expected = firmware == 1007 ? CSimHidProduct::ExpectedApplicationFlash(image)
                                                                   : CSimHidProduct::ExpectedLoaderFlash(image);
            QVERIFY(flash == expected);
        }
    }

    // Two ways for a click to start nothing: a firmware choice with no job behind it, and an
    // engine that declines. Only the second one counts as a failure for the operator.
    void upgradeStartsNothingForBiosOrARefusingEngine()
    {
        CUiBench bench;
        TempDir files;
        const std::string imagePath = files.WriteFile("image.bin", PatternImage(600));
        {
            CUiBench::Store(QStringLiteral("Firmware"), 1005);
            CUpgradeDlg window;
            TypePath(window, imagePath);
            window.AppendLog("earlier job\r\n");
            ClickUpgrade(window);
            // The old line is gone and no new one was written: the click cleared the log and
            // stopped there.
            QCOMPARE(LogOf(window), QString());
            QCOMPARE(window.LampState(), LAMP_NEUTRAL);
            QVERIFY(Button(window, CUpgradeDlg::IDC_UPGRADE)->isEnabled());
            QVERIFY(!window.HidEngine().IsBusy());
        }
        {
            // No product on the low-speed link: the engine says why and the button stays usable.
            CUiBench::ClearSettings();
            // With the store cleared the window takes the defaults, application over low-speed
            // USB, and the bench has no such product.
            CUpgradeDlg window;
            TypePath(window, imagePath);
            ClickUpgrade(window);
            QVERIFY(Button(window, CUpgradeDlg::IDC_UPGRADE)->isEnabled());
            // The engine's message comes through the event loop, so it is awaited, unlike the
            // button state checked just before.
            QTRY_VERIFY(!LogOf(window).isEmpty());
            QVERIFY2(LogOf(window).contains(QStringLiteral("错误")), qPrintable(LogOf(window)));
            // Nothing is being written: the lamp and the band say so at once.
            QCOMPARE(window.LampState(), LAMP_FAILED);
            auto* band = window.findChild<QLabel*>(QStringLiteral("verdictBand"));
            QVERIFY(!band->isHidden());
            QCOMPARE(band->text(), CVerdictBand::FailedText());
        }
    }

    // The same sequence with both outcomes, to show that band text, second line and colour follow
    // the verdict.
    void afterEachJobTheBandShowsTheVerdictUntilTheNextStart_data()
    {
        QTest::addColumn<bool>("passes");
        QTest::newRow("passed") << true;
        QTest::newRow("failed") << false;
    }

    void afterEachJobTheBandShowsTheVerdictUntilTheNextStart()
    {
        QFETCH(bool, passes);
        CUiBench bench;
        CSimBootLoaderOptions options = CUiBench::FastSerialProduct();
        if (!passes) {
            // The product falls silent only at the verify step. By then the bar has moved and the
            // version is known, so the failed row can expect the same second line as the passed
            // one. The engine gives up after its shortened verify limit of 1.5 s.
            options.faults.silentAt = CSimSerialFaults::Step::Verify;
        }
        bench.AddSerialProduct(options);
        TempDir files;
        CUiBench::Store(QStringLiteral("Interface"), 1009);
        CUiBench::Store(QStringLiteral("PortName"), QStringLiteral("ttySIM0"));
        CUiBench::Store(QStringLiteral("AppPath"),
                        QString::fromStdString(files.WriteFile("app.bin", PatternImage(3000))));
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        // The band has no control id and is found by its object name.
        auto* band = window.findChild<QLabel*>(QStringLiteral("verdictBand"));
        auto* bar = qobject_cast<QProgressBar*>(window.Control(CUpgradeDlg::IDC_PROGRESS));
        QVERIFY(band->isHidden());
        QVERIFY(bar->isTextVisible());
        QCOMPARE(bar->text(), QStringLiteral("0%"));

        // The second round shows that the band disappears again for a new job and comes back with
        // a new verdict.
        for (int job = 0; job < 2; ++job) {
            ClickUpgrade(window);
            // Gone from the start of the next job.
            QVERIFY(band->isHidden());
            QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, kJobLimitMs));
            QCOMPARE(bar->text(), QStringLiteral("%1%").arg(bar->value()));
            QVERIFY(WaitForUpgradeButton(window));
            QVERIFY(!band->isHidden());
            // The first line is the verdict, the second the product's version followed by the time
            // taken. The seconds vary from run to run, so the pattern only asks for digits.
            const QStringList lines = band->text().split(QLatin1Char('\n'));
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines[0], passes ? CVerdictBand::PassedText() : CVerdictBand::FailedText());
            QVERIFY2(
                QRegularExpression(QStringLiteral("^TRELLIQ-SIM BIOS V1.00 +用时 \\d+ 秒$")).match(lines[1]).hasMatch(),
                qPrintable(lines[1]));
            QCOMPARE(band->palette().color(QPalette::Window), passes ? QColor(27, 138, 47) : QColor(198, 40, 40));
        }
    }

    // ---- callbacks and the counter ---------------------------------------------

    void callbacksMoveTheBarTheCounterAndTheLamp()
    {
        // No engine runs here. The callbacks are made directly on the window's thread, which makes
        // the order of events exact.
        CUiBench bench;
        CUpgradeDlg window;
        auto* bar = qobject_cast<QProgressBar*>(window.Control(CUpgradeDlg::IDC_PROGRESS));
        window.OnUpgradeProgress(40);
        QCOMPARE(bar->value(), 40);
        // Progress alone does not start the counter: after 40 it is still standing. It runs after
        // the burning message followed by 100.
        QVERIFY(!window.IsElapsedTimerRunning());
        window.AppendLog(CNxUpgradeMessages::MsgBurning());
        window.OnUpgradeProgress(100);
        QVERIFY(window.IsElapsedTimerRunning());
        // Either result stops the counter; the number decides the lamp, 0 for failed and 1 for
        // passed.
        window.OnUpgradeResult(0);
        QVERIFY(!window.IsElapsedTimerRunning());
        QCOMPARE(window.LampState(), LAMP_FAILED);
        window.OnUpgradeResult(1);
        QCOMPARE(window.LampState(), LAMP_OK);

        // The counter stands at the end of the last line and counts there.
        window.AppendLog("烧录中 ...\r\n");
        const QString before = LogOf(window);
        // The tick is called by hand, so the test needs no real seconds. The log ends in a line
        // break, which chopped(1) removes to show where the count is inserted: "...\n" becomes
        // "...01S\n".
        window.ElapsedSecondsTick();
        QCOMPARE(LogOf(window), before.chopped(1) + QStringLiteral("01S\n"));
        // The second tick replaces 01S with 02S instead of adding to it.
        window.ElapsedSecondsTick();
        QCOMPARE(LogOf(window), before.chopped(1) + QStringLiteral("02S\n"));
        // Two ticks came before, so this loop ends at the hundredth. The count has two digits and
        // shows 100 as 00, and the next tick gives 01 again.
        for (int second = 3; second <= 100; ++second) {
            window.ElapsedSecondsTick();
        }
        QCOMPARE(LogOf(window), before.chopped(1) + QStringLiteral("00S\n"));
        window.ElapsedSecondsTick();
        QCOMPARE(LogOf(window), before.chopped(1) + QStringLiteral("01S\n"));

        // A status line that arrives while it counts keeps every character.
        window.OnUpgradeResult(1);
        // A new count begins after the result: the next tick shows 01, where the old count would
        // have gone on to 02.
        window.AppendLog("FLASH校验中 ...\r\n");
        const QString counted = LogOf(window);
        window.ElapsedSecondsTick();
        QCOMPARE(LogOf(window), counted.chopped(1) + QStringLiteral("01S\n"));
        window.AppendLog(CNxUpgradeMessages::MsgUpgradeOk());
        // The counter is no longer at the end of the log. It must still replace its own digits in
        // the earlier line, and leave the new line below it whole.
        window.ElapsedSecondsTick();
        QCOMPARE(LogOf(window), counted.chopped(1) + QStringLiteral("02S\n升级成功.\n"));
    }

    // The relay carries engine calls from a worker thread to the window's thread. The recorder
    // takes the place of the window and notes what arrives, in which order and on which thread.
    void theRelayKeepsOrderAndDropsCallsOnceDetached()
    {
        // Calls made on a worker thread reach the window thread in order.
        CRecorder recorder;
        // Owned by a pointer so that the test can destroy it later while the relay still exists.
        auto context = std::make_unique<QObject>();
        CQueuedUpgradeCallback relay(context.get(), &recorder);
        std::thread worker([&relay] {
            for (int percent = 0; percent <= 100; ++percent) {
                relay.OnUpgradeProgress(percent);
            }
            relay.OnUpgradeMessage("done\r\n");
            relay.OnUpgradeResult(1);
        });
        // The worker has ended but this thread has not yet run its event loop. An empty list here
        // proves that the calls were queued and not made on the worker.
        worker.join();
        QVERIFY(recorder.events.empty());
        // 101 progress calls, 0 to 100, plus one message and one result make 103. The message
        // therefore stands at index 101 and the result at 102.
        QTRY_COMPARE(recorder.events.size(), size_t(103));
        for (int percent = 0; percent <= 100; ++percent) {
            QCOMPARE(recorder.events[static_cast<size_t>(percent)], std::to_string(percent));
        }
        QCOMPARE(recorder.events[101], std::string("done\r\n"));
        QCOMPARE(recorder.events[102], std::string("result 1"));
        QVERIFY(recorder.threadsMatch);

        // Queued calls go with the context; later ones are not queued at all.
        relay.OnUpgradeResult(0);
        // Qt discards calls still queued for an object when it is destroyed, so the result posted
        // just before never arrives.
        context.reset();
        relay.Detach();
        // After Detach a call is refused at once and Post says so. The relay must not use the
        // context here, as it no longer exists.
        QVERIFY(!relay.Post([&recorder] { recorder.events.push_back("late"); }));
        // Gives a stray call the time to arrive; the count must still be 103.
        QTest::qWait(50);
        QCOMPARE(recorder.events.size(), size_t(103));
    }

    // Notes are remembered per key for the whole process. A test that expects its note to appear
    // needs a key no other test has used, whichever window was open then.
    void aLinkNoteReachesTheLogOnceAndNotAfterTheWindowHasGone()
    {
        // The platform posts its note (a USB serial bridge that stays slow) from the engine's worker thread.
        const std::string note =
            "/dev/ttyUSB7: this USB serial bridge's driver refuses low-latency mode; see the README";
        // Posts the same note twice under one key from a thread that is not the window's, as two
        // openings of one port would.
        const auto postFromWorker = [&] {
            std::thread worker([&] {
                for (int open = 0; open < 2; ++open) {
                    CNxLinkNotes::Post("low-latency /dev/ttyUSB7", note);
                }
            });
            worker.join();
        };
        CUiBench bench;
        {
            CUpgradeDlg window;
            postFromWorker();
            QTRY_VERIFY(LogOf(window).contains(QString::fromStdString(note)));
            // The first copy is already there; this wait gives a second one the chance to show up
            // before the count.
            QTest::qWait(50);
            QCOMPARE(LogOf(window).count(QString::fromStdString(note)), 1);
            // Said once a process: another job on the same bridge adds nothing.
            postFromWorker();
            QTest::qWait(50);
            QCOMPARE(LogOf(window).count(QString::fromStdString(note)), 1);
        }
        // With the window gone, a note about another bridge goes nowhere (and reaches no freed window).
        CNxLinkNotes::Post("low-latency /dev/ttyUSB8", "/dev/ttyUSB8: after the window");
        // A second window checks the other side: a note posted while no window was open is not
        // kept for the next one.
        CUpgradeDlg next;
        QTest::qWait(50);
        QVERIFY(!LogOf(next).contains(QStringLiteral("after the window")));
    }

    // ---- device notices ----------------------------------------------------------

    void noticesChangeTheConnectionText()
    {
        // The window is created with nothing attached, so what it shows later can only come from
        // device notices.
        CUiBench bench;
        CUpgradeDlg window;
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB未连接"));
        bench.AttachHid();
        QTRY_COMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（低速线）"));
        QCOMPARE(UsbStateColour(window), QColor(0, 0, 255));
        QCOMPARE(window.ForceHighSpeed(), 1);

        // With a second product still attached, a removal leaves the text connected.
        bench.AttachHid(CUiBench::FastHidProduct(), "1-4.3");
        // Lets the second arrival be handled first. Otherwise the removal could be processed
        // before the window knew of the other product.
        QTest::qWait(100);
        bench.Detach(CUiBench::kHidLocation);
        // A fixed wait, because the text is expected to stay the same and a retrying check would
        // pass before the notice was handled.
        QTest::qWait(200);
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（低速线）"));
        QCOMPARE(UsbStateColour(window), QColor(0, 0, 255));

        // This also frees the location: 1-4.3 is the default place for the high-speed product
        // attached next.
        bench.Detach("1-4.3");
        QTRY_COMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB未连接"));
        QCOMPARE(UsbStateColour(window), QColor(0, 0, 0));

        // A high-speed device outside a forced switch: no switch is needed any more.
        bench.AttachHighSpeed();
        QTRY_COMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（高速线）"));
        QCOMPARE(UsbStateColour(window), QColor(0, 0, 255));
        // The flag was 1 while a low-speed product was there; the high-speed arrival finds or
        // leaves it at 0.
        QCOMPARE(window.ForceHighSpeed(), 0);
    }

    // ---- choosing the image ------------------------------------------------------

    void aChosenImageIsStoredForLoaderAndAppOnly_data()
    {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QString>("storedAs");
        QTest::newRow("loader") << 1006 << QStringLiteral("LoaderPath");
        QTest::newRow("app") << 1007 << QStringLiteral("AppPath");
        // The empty name matches neither stored path, so in this row both must stay unset.
        QTest::newRow("bios") << 1005 << QString();
    }

    // Two ways of choosing, a drop and the file dialog, must have the same effect on the field and
    // on the store.
    void aChosenImageIsStoredForLoaderAndAppOnly()
    {
        QFETCH(int, firmware);
        QFETCH(QString, storedAs);
        CUiBench bench;
        TempDir files;
        // The name has characters outside ASCII, so the path has to survive the conversions
        // between the field, the store and FilePath.
        const QString first = QString::fromStdString(files.WriteFile("第一.bin", PatternImage(10)));
        const QString second = QString::fromStdString(files.WriteFile("second.bin", PatternImage(10)));
        CUiBench::Store(QStringLiteral("Firmware"), firmware);
        CUpgradeDlg window;
        window.show();

        // Dropped files: only the first one is taken.
        DropFiles(window, {first, second});
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_FILE_PATH), first);
        QCOMPARE(window.FilePath(), first.toStdString());
        for (const QString& name : {QStringLiteral("LoaderPath"), QStringLiteral("AppPath")}) {
            // Both names are checked: the chosen one must hold the path, and the other must still
            // be empty, so a loader image never replaces the stored application path.
            QCOMPARE(CUiBench::Stored(name).toString(), name == storedAs ? first : QString());
        }

        // Browse: the file dialog opens on the current path with the image filters first.
        QStringList filters;
        QString initial;
        // Set up before the click, because the click does not return until the dialog has closed.
        // The timer fires inside the dialog's own event loop.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                return;
            }
            filters = dialog->nameFilters();
            // Read before the selection is changed; it is the file the dialog opened on.
            initial = dialog->selectedFiles().value(0);
            dialog->selectFile(second);
            // accept is not public in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        Button(window, CUpgradeDlg::IDC_BROWSE)->click();
        // If the dialog had not been found the list would be empty and the test would fail here.
        QCOMPARE(filters, QStringList({QStringLiteral("Bin Files(*.bin)"), QStringLiteral("ALL Files(*.*)")}));
        QCOMPARE(initial, first);
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_FILE_PATH), second);
        for (const QString& name : {QStringLiteral("LoaderPath"), QStringLiteral("AppPath")}) {
            QCOMPARE(CUiBench::Stored(name).toString(), name == storedAs ? second : QString());
        }
    }

    // ---- version query -----------------------------------------------------------

    void theVersionQueryOverSerial_data()
    {
        // The firmware choice decides who is asked: for a loader image the BIOS, for an
        // application image the loader. The simulated product answers with the text of the row.
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QString>("productText");  // empty: no product on the port
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("box");
        QTest::newRow("loader asks the bios") << 1006 << "TRELLIQ-SIM BIOS V1.00"
                                              << "TRELLIQ-SIM BIOS V1.00" << QString();
        QTest::newRow("app asks the loader") << 1007 << "TRELLIQ-SIM LOADER V2.10"
                                             << "TRELLIQ-SIM LOADER V2.10" << QString();
        // An answer that is not a version line is a different failure from silence. It has its own
        // text, and its box carries the program's name as caption instead of "Error".
        QTest::newRow("unexpected line") << 1006 << "HELLO" << QString() << "串口获取版本失败！！";
        QTest::newRow("nothing attached, loader") << 1006 << QString() << QString() << "获取BIOS版本失败！！";
        QTest::newRow("nothing attached, app") << 1007 << QString() << QString() << "获取Loader版本失败！！";
    }

    void theVersionQueryOverSerial()
    {
        // With no product there is no port either: the query's sends go nowhere.
        QFETCH(int, firmware);
        QFETCH(QString, productText);
        QFETCH(QString, shown);
        QFETCH(QString, box);
        CUiBench bench;
        // An empty text means that no product is added at all, not one that sends an empty
        // version.
        if (!productText.isEmpty()) {
            CSimBootLoaderOptions options = CUiBench::FastSerialProduct();
            options.versionText = productText.toStdString();
            bench.AddSerialProduct(options);
        }
        CUiBench::Store(QStringLiteral("Firmware"), firmware);
        CUiBench::Store(QStringLiteral("Interface"), 1009);
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        QWidget* button = window.Control(CUpgradeDlg::IDC_GET_VERSION);
        Button(window, CUpgradeDlg::IDC_GET_VERSION)->click();
        // The query runs beside the window, which disables its button for that time. The button's
        // return is the signal that the query has ended.
        QVERIFY(!button->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return button->isEnabled(); }, 10000));
        QStringList captions;
        // Surrounding white space from the serial line is not part of the comparison.
        QTRY_COMPARE(TextOf(window, CUpgradeDlg::IDC_VERSION).trimmed(), shown);
        // A version longer than the field shows its start.
        QCOMPARE(qobject_cast<QLineEdit*>(window.Control(CUpgradeDlg::IDC_VERSION))->cursorPosition(), 0);
        const QStringList boxes = TakeMessageBoxes(window, &captions);
        // The whole list is compared, so a successful query must show no box and a failed one
        // exactly one.
        QCOMPARE(boxes, box.isEmpty() ? QStringList() : QStringList{box});
        if (!box.isEmpty()) {
            // The silent failures begin with the same two characters, which is enough to tell
            // which caption belongs to the box.
            QCOMPARE(captions.front(),
                     box.startsWith(QStringLiteral("获取")) ? QStringLiteral("Error") : QStringLiteral("Trelliq"));
        }
    }

    void theVersionQueryOverHid_data()
    {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("inLoader");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("box");
        QTest::newRow("loader asks the bios") << 1006 << true << false << "TRELLIQ-SIM BIOS V1.00" << QString();
        // To ask the loader, a product running its application first has to restart. The next row
        // starts in the loader and expects the same version.
        QTest::newRow("app restarts into the loader")
            << 1007 << true << false << "TRELLIQ-SIM LOADER V1.00" << QString();
        QTest::newRow("app, already in the loader") << 1007 << true << true << "TRELLIQ-SIM LOADER V1.00" << QString();
        QTest::newRow("app, no answer after the restart")
            << 1007 << true << false << QString() << QStringLiteral("获取Loader版本失败！！");
        // With no product the query ends quietly, with neither a version nor a box, unlike the
        // same case over serial.
        QTest::newRow("no product") << 1006 << false << false << QString() << QString();
    }

    void theVersionQueryOverHid()
    {
        QFETCH(int, firmware);
        QFETCH(bool, attached);
        QFETCH(bool, inLoader);
        QFETCH(QString, shown);
        QFETCH(QString, box);
        CUiBench bench;
        std::shared_ptr<CSimHidProduct> product;
        if (attached) {
            CSimHidProductOptions options = CUiBench::FastHidProduct();
            options.powerUpMode = inLoader ? CSimHidProductOptions::Mode::BootLoader
                                           : CSimHidProductOptions::Mode::Application;
            // The one attached row without an expected version needs a product that restarts but
            // does not report ready.
            if (shown.isEmpty()) {
                options.faults.silentAt = CSimHidFaults::Step::Ready;
            }
            product = bench.AttachHid(options);
        }
        CUiBench::Store(QStringLiteral("Firmware"), firmware);
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        QWidget* button = window.Control(CUpgradeDlg::IDC_GET_VERSION);
        Button(window, CUpgradeDlg::IDC_GET_VERSION)->click();
        QVERIFY(QTest::qWaitFor([&] { return button->isEnabled(); }, 10000));
        QTRY_COMPARE(TextOf(window, CUpgradeDlg::IDC_VERSION), shown);
        QCOMPARE(TakeMessageBoxes(window), box.isEmpty() ? QStringList() : QStringList{box});
        // This holds in the row without an answer too: the product did restart into the loader, it
        // only kept silent afterwards.
        if (product && firmware == 1007) {
            QCOMPARE(product->CurrentMode(), CSimHidProduct::Mode::BootLoader);
        }
        QVERIFY(!window.IsVersionQueryRunning());
    }

    // ---- forced switch -------------------------------------------------------------

    void theForcedSwitchEndsInAHighSpeedJob()
    {
        // The whole path: the window asks for the BIOS version, tells the product to change over,
        // waits for it to return, and then runs a normal high-speed job on it.
        CUiBench bench;
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        // The simulated product leaves the bus and does not return on its own. The test plays the
        // return, and so controls what comes back, where and when.
        options.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
        bench.AttachHid(options);
        TempDir files;
        const std::vector<uint8_t> image = PatternImage(1300);
        CUiBench::Store(QStringLiteral("Interface"), 1011);
        CUiBench::Store(QStringLiteral("AppPath"), QString::fromStdString(files.WriteFile("app.bin", image)));
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（低速线）"));
        ClickUpgrade(window);
        QTRY_VERIFY(LogOf(window).contains(QStringLiteral("准备进入高速升级 ...")));
        QVERIFY(!Button(window, CUpgradeDlg::IDC_UPGRADE)->isEnabled());

        // The product has left its low-speed interface; it comes back as the high-speed device.
        QTRY_VERIFY(bench.Bus().EnumerateHidInterfaces().empty());
        // Detached only after the low-speed interface has gone, so the switch command has
        // certainly been carried out.
        bench.Detach(CUiBench::kHidLocation);
        // Attached at the location the low-speed product had. That is how the returning product
        // can be told from any other.
        std::shared_ptr<CSimHighSpeedProduct> highSpeed =
            bench.AttachHighSpeed(CUiBench::FastHighSpeedProduct(), CUiBench::kHidLocation);
        // The text names the cable attached now: the product is back on its high-speed interface.
        QTRY_COMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（高速线）"));

        QVERIFY(WaitForUpgradeButton(window));
        QCOMPARE(window.LampState(), LAMP_OK);
        QVERIFY(highSpeed->WaitForJobs(1, 5s));
        QVERIFY(highSpeed->Flash() == image);
        const QString log = LogOf(window);
        // The order matters: the version is logged before the switch is announced, and both stay
        // in the log when the job that follows adds its own lines.
        QVERIFY2(log.startsWith(QStringLiteral("版本信息: TRELLIQ-SIM BIOS V1.00\n准备进入高速升级 ...\n")),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("升级成功.")), qPrintable(log));
        QCOMPARE(window.ForceHighSpeed(), 0);
        QVERIFY(!window.IsForcedSwitchRunning());
        QCOMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（高速线）"));
    }

    // Guards against taking the first high-speed device found. Three products are present in the
    // end, and only the one at the original location may be written to.
    void theForcedSwitchUpgradesTheProductItSwitchedWhateverElseIsAttached()
    {
        CUiBench bench;
        // Another product on its high-speed interface is there from the start, listed first.
        std::shared_ptr<CSimHighSpeedProduct> other = bench.AttachHighSpeed();
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        options.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
        bench.AttachHid(options);
        TempDir files;
        const std::vector<uint8_t> image = PatternImage(900);
        CUiBench::Store(QStringLiteral("Interface"), 1011);
        CUiBench::Store(QStringLiteral("AppPath"), QString::fromStdString(files.WriteFile("app.bin", image)));
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        // The high-speed product already attached does not cancel the need for a switch as long as
        // a low-speed one is there too.
        QCOMPARE(window.ForceHighSpeed(), 1);
        ClickUpgrade(window);
        QTRY_VERIFY(LogOf(window).contains(QStringLiteral("准备进入高速升级 ...")));
        // The simulated product drops off by itself after the command; only then does the test
        // clear its location for the return.
        QTRY_VERIFY(bench.Bus().EnumerateHidInterfaces().empty());
        bench.Detach(CUiBench::kHidLocation);
        // A third product arrives elsewhere before the switched one is back: it ends no wait.
        bench.AttachHid(CUiBench::FastHidProduct(), "1-4.4");
        std::shared_ptr<CSimHighSpeedProduct> switched =
            bench.AttachHighSpeed(CUiBench::FastHighSpeedProduct(), CUiBench::kHidLocation);

        QVERIFY(WaitForUpgradeButton(window));
        QCOMPARE(window.LampState(), LAMP_OK);
        // The job count and the flash are checked on the right product, and the empty job list on
        // the other one.
        QVERIFY(switched->WaitForJobs(1, 5s));
        QVERIFY(switched->Flash() == image);
        QCOMPARE(other->Jobs().size(), size_t{0});
    }

    // Each row stops the switch one step later than the row before, so the expected log grows from
    // one line to three.
    void theForcedSwitchReportsItsFailures_data()
    {
        // The step travels as a plain int, which leaves room for -1 as the case without a fault.
        QTest::addColumn<int>("silentStep");  // -1: the product answers but never comes back
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no bios version") << int(CSimHidFaults::Step::Version) << QStringList{"获取BIOS版本失败！！"};
        QTest::newRow("no answer to the switch")
            << int(CSimHidFaults::Step::HighSpeed) << QStringList{"版本信息: TRELLIQ-SIM BIOS V1.00", "设备无响应！！"};
        // The product answers the version query and the switch, so the time for its return is what
        // runs out.
        QTest::newRow("never comes back")
            << -1 << QStringList{"版本信息: TRELLIQ-SIM BIOS V1.00", "准备进入高速升级 ...", "设备无响应！！"};
    }

    void theForcedSwitchReportsItsFailures()
    {
        QFETCH(int, silentStep);
        QFETCH(QStringList, lines);
        CUiBench bench;
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        options.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
        if (silentStep >= 0) {
            options.faults.silentAt = static_cast<CSimHidFaults::Step>(silentStep);
        }
        bench.AttachHid(options);
        TempDir files;
        CUiBench::Store(QStringLiteral("Interface"), 1011);
        CUiBench::Store(QStringLiteral("AppPath"),
                        QString::fromStdString(files.WriteFile("app.bin", PatternImage(600))));
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        // Read back after UseFastTimings, so that only these two limits change. Both can be short:
        // the silent products never answer, and the absent one never returns.
        CUpgradeDlgTimings timings = window.GetTimings();
        timings.answerWait = 300ms;
        timings.returnLimit = 500ms;
        window.SetTimings(timings);
        QCOMPARE(window.ForceHighSpeed(), 1);
        ClickUpgrade(window);
        QVERIFY(!Button(window, CUpgradeDlg::IDC_UPGRADE)->isEnabled());
        QVERIFY(WaitForUpgradeButton(window));
        // The complete log is compared, so an extra line fails the test as surely as a missing
        // one.
        QCOMPARE(LogOf(window), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        // The flag goes back to 0 after a failure as well.
        QCOMPARE(window.ForceHighSpeed(), 0);
        QVERIFY(!window.IsForcedSwitchRunning());
        // The product was not upgraded: the lamp says so.
        QCOMPARE(window.LampState(), LAMP_FAILED);
        // A failed switch must not go on to start the high-speed job.
        QVERIFY(!window.HighSpeedEngine().IsBusy());
    }

    // ---- closing -------------------------------------------------------------------

    void closingTheWindowMidJobStopsTheJob()
    {
        CUiBench bench;
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        // One millisecond between reports stretches the 64 KiB job, so that it is still running
        // when the window is destroyed.
        options.reportInterval = std::chrono::microseconds(1000);
        std::shared_ptr<CSimHidProduct> product = bench.AttachHid(options);
        TempDir files;
        CUiBench::Store(QStringLiteral("AppPath"),
                        QString::fromStdString(files.WriteFile("app.bin", PatternImage(64 * 1024))));
        auto window = std::make_unique<CUpgradeDlg>();
        CUiBench::UseFastTimings(*window);
        auto* bar = qobject_cast<QProgressBar*>(window->Control(CUpgradeDlg::IDC_PROGRESS));
        ClickUpgrade(*window);
        // Waiting for the bar to move makes sure that data is really flowing, not just that the
        // job was accepted.
        QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, kJobLimitMs));
        QElapsedTimer closing;
        closing.start();
        // Destroying the window has to stop the job and wait for its thread. No question is asked
        // on this path, as it does not go through closing the window.
        window.reset();
        QVERIFY2(closing.elapsed() < 10000, "closing the window waited for the job");
        // Nothing more reaches the product: the job's worker has gone with the window.
        const int reportsAtClose = product->OutputReports();
        QTest::qWait(200);
        // An unchanged count after 200 ms shows that no thread is still sending.
        QCOMPARE(product->OutputReports(), reportsAtClose);
        // The product never received a complete job, so it was stopped and not finished in a
        // hurry.
        QVERIFY(product->Jobs().empty());
    }

    // Three ways to leave the window, which must all meet the same question.
    void closingMidJobAsksFirstAndKeepsTheWindowByDefault_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << QStringLiteral("escape");
        QTest::newRow("close button") << QStringLiteral("close");
        QTest::newRow("exit command") << QStringLiteral("exit");
    }

    // The three stages run on one window: closing without a job, refusing to close during a job,
    // and agreeing to close.
    void closingMidJobAsksFirstAndKeepsTheWindowByDefault()
    {
        QFETCH(QString, how);
        CUiBench bench;
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        options.reportInterval = std::chrono::microseconds(1000);
        std::shared_ptr<CSimHidProduct> product = bench.AttachHid(options);
        TempDir files;
        CUiBench::Store(QStringLiteral("AppPath"),
                        QString::fromStdString(files.WriteFile("app.bin", PatternImage(64 * 1024))));
        auto window = std::make_unique<CUpgradeDlg>();
        CUiBench::UseFastTimings(*window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto closeWindow = [&] {
            if (how == QStringLiteral("escape")) {
                // A key press goes to the widget with the focus, as it would for a user; the
                // window itself serves when none has it.
                QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window.get();
                QTest::keyClick(focus, Qt::Key_Escape);
            } else if (how == QStringLiteral("close")) {
                window->close();
            } else {
                window->MenuCommand(CUpgradeDlg::ID_EXIT)->trigger();
            }
            // When no box appears, this wait lets the pending answer timer run while the struct it
            // refers to still exists.
            QTest::qWait(50);
        };

        // No job: the window closes without a question.
        CUiBench::CCloseQuestion idle;
        // An answer is prepared although no question is expected. If one came it would be
        // recorded, and the test would fail instead of hanging.
        CUiBench::AnswerCloseQuestion(idle, false);
        closeWindow();
        QVERIFY(!idle.asked);
        QVERIFY(!window->isVisible());
        // Closing only hides this window, so the same object can be shown again for the next
        // stage.
        window->show();

        auto* bar = qobject_cast<QProgressBar*>(window->Control(CUpgradeDlg::IDC_PROGRESS));
        ClickUpgrade(*window);
        QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, kJobLimitMs));
        CUiBench::CCloseQuestion kept;
        // Must be queued before closeWindow, which is blocked inside the box until the answer has
        // been given.
        CUiBench::AnswerCloseQuestion(kept, false);
        closeWindow();
        QVERIFY(kept.asked);
        QCOMPARE(kept.text, CJobDialog::CloseQuestionText());
        QCOMPARE(kept.defaultAnswer, CJobDialog::KeepOpenAnswerText());
        QVERIFY(window->isVisible());
        // Keeping the window must also keep the job; asking the question does not pause or end it.
        QVERIFY(window->HidEngine().IsBusy());

        CUiBench::CCloseQuestion closed;
        CUiBench::AnswerCloseQuestion(closed, true);
        closeWindow();
        QVERIFY(closed.asked);
        QVERIFY(!window->isVisible());
        // Closed, the window goes as the program ends, and the job with it.
        window.reset();
        // Taken after the window has been destroyed, so a later report could only come from a job
        // that outlived it.
        const int reportsAtClose = product->OutputReports();
        QTest::qWait(200);
        QCOMPARE(product->OutputReports(), reportsAtClose);
        QVERIFY(product->Jobs().empty());
    }

    // Disabling the button under the focus makes Qt move the focus on. If it landed on another
    // push button, a second Enter would press that one in the middle of the job.
    void midJobNothingElseStartsOnTheProductAndEnterOpensNothing()
    {
        CUiBench bench;
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        options.reportInterval = std::chrono::microseconds(1000);
        std::shared_ptr<CSimHidProduct> product = bench.AttachHid(options);
        TempDir files;
        CUiBench::Store(QStringLiteral("AppPath"),
                        QString::fromStdString(files.WriteFile("app.bin", PatternImage(64 * 1024))));
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        window.show();
        // The focus checks below need an active window, which is more than a visible one.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The operator clicks "升级": the focus is on it as the job starts.
        QTest::mouseClick(Button(window, CUpgradeDlg::IDC_UPGRADE), Qt::LeftButton);
        auto* bar = qobject_cast<QProgressBar*>(window.Control(CUpgradeDlg::IDC_PROGRESS));
        QVERIFY(QTest::qWaitFor([&] { return bar->value() > 0; }, kJobLimitMs));

        QVERIFY(!window.Control(CUpgradeDlg::IDC_UPGRADE)->isEnabled());
        QVERIFY(!window.Control(CUpgradeDlg::IDC_GET_VERSION)->isEnabled());
        QVERIFY(!window.Control(CUpgradeDlg::IDC_MULTIPLE_UPGRADE)->isEnabled());
        QVERIFY(!window.MenuCommand(CUpgradeDlg::ID_COMMAND_UPGRADE)->isEnabled());
        QVERIFY(window.focusWidget() != nullptr);
        // The focus may be on something that is no button, or on a radio button, which Enter does
        // not press.
        QVERIFY(qobject_cast<QAbstractButton*>(window.focusWidget()) == nullptr ||
                qobject_cast<QRadioButton*>(window.focusWidget()) != nullptr);

        // Enter wherever the focus may go: no file dialog, no other window, no second start.
        CUiBench::CModalWatch watch(&window);
        // Kept to show later that the log was not started afresh.
        const QString logBefore = LogOf(window);
        QList<QWidget*> focusable;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            // Takes what the Tab key could reach, and leaves out the inner widgets of the log,
            // which belong to the text view.
            if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) != 0 &&
                qobject_cast<QPlainTextEdit*>(widget->parentWidget()) == nullptr) {
                focusable << widget;
            }
        }
        for (QWidget* widget : focusable) {
            widget->setFocus();
            QTest::keyClick(widget, Qt::Key_Return);
            // Twice the period of the modal watch, so a window opened by the key press is noticed
            // before the next widget gets its turn.
            QTest::qWait(20);
        }
        QVERIFY2(watch.opened.isEmpty(), qPrintable(watch.opened.join(QLatin1Char(' '))));
        QVERIFY(window.HidEngine().IsBusy());
        QVERIFY(!window.IsWorkerRunning());
        // Only the first ten characters are compared, because the running job goes on adding
        // lines.
        QVERIFY(LogOf(window).startsWith(logBefore.left(10)));

        // After the job the buttons answer again.
        QVERIFY(WaitForUpgradeButton(window));
        QVERIFY(window.Control(CUpgradeDlg::IDC_GET_VERSION)->isEnabled());
        QVERIFY(window.Control(CUpgradeDlg::IDC_MULTIPLE_UPGRADE)->isEnabled());
        QVERIFY(window.MenuCommand(CUpgradeDlg::ID_COMMAND_UPGRADE)->isEnabled());
        // The Browse button must again react to Enter when it has the focus.
        QVERIFY(qobject_cast<QPushButton*>(window.Control(CUpgradeDlg::IDC_BROWSE))->autoDefault());
    }

    // The counterpart of the test above: here the version query is the running work, and the
    // upgrade commands are the ones held back.
    void aVersionQueryKeepsTheUpgradeFromStarting()
    {
        CUiBench bench;
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        // A product that never tells its version keeps the query waiting for the full answer
        // limit, which leaves time to look at the buttons.
        options.faults.silentAt = CSimHidFaults::Step::Version;
        bench.AttachHid(options);
        CUiBench::Store(QStringLiteral("Firmware"), 1006);
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        CUpgradeDlgTimings timings = window.GetTimings();
        // Shortened to half a second, since this query is bound to run into its limit.
        timings.answerWait = 500ms;
        window.SetTimings(timings);
        Button(window, CUpgradeDlg::IDC_GET_VERSION)->click();
        QVERIFY(!window.Control(CUpgradeDlg::IDC_UPGRADE)->isEnabled());
        QVERIFY(!window.Control(CUpgradeDlg::IDC_MULTIPLE_UPGRADE)->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return window.Control(CUpgradeDlg::IDC_GET_VERSION)->isEnabled(); }, 10000));
        QVERIFY(window.Control(CUpgradeDlg::IDC_UPGRADE)->isEnabled());
        // The query does end in a failure, so the buttons must come back on that path too.
        QCOMPARE(TakeMessageBoxes(window), QStringList{QStringLiteral("获取BIOS版本失败！！")});
    }

    // Here the window is destroyed while its own worker waits for the product to return, before
    // any engine has a job.
    void closingTheWindowWhileAWorkerWaitsForTheProduct()
    {
        CUiBench bench;
        CSimHidProductOptions options = CUiBench::FastHidProduct();
        options.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
        bench.AttachHid(options);
        CUiBench::Store(QStringLiteral("Interface"), 1011);
        // The timings are left at their defaults on purpose; no image is stored either, as the
        // switch comes before the image is needed.
        auto window = std::make_unique<CUpgradeDlg>();
        ClickUpgrade(*window);
        // The default limit for the product's return is far longer than the wait here.
        QTRY_VERIFY(LogOf(*window).contains(QStringLiteral("准备进入高速升级")));
        QVERIFY(window->IsWorkerRunning());
        QElapsedTimer closing;
        closing.start();
        window.reset();
        // The worker has to be woken from its wait. If the window only waited for the limit to
        // pass, this would take longer.
        QVERIFY(closing.elapsed() < 5000);
    }

    // ---- layout --------------------------------------------------------------------

    void theWindowsResizeAndTheirLogsTakeTheRoom()
    {
        CUiBench bench;
        // Declared before the two windows that have it as parent. They are destroyed first, so the
        // parent never deletes an object on the stack.
        CUpgradeDlg main;
        CCommandUpgradeDlg command(&main);
        CMultipleUpgradeDlg stations(main.AutoBurnCount(), &main);
        // Each row names a window, one log in it and one button, so the same resize can be tried
        // on all three.
        const struct {
            QDialog* window;
            QWidget* log;
            QWidget* button;
        } rows[] = {
            {&main, main.Control(CUpgradeDlg::IDC_LOG), main.Control(CUpgradeDlg::IDC_BROWSE)},
            {&command, command.Control(CCommandUpgradeDlg::IDC_LOG), command.Control(CCommandUpgradeDlg::IDC_BROWSE)},
            {&stations, stations.Control(CMultipleUpgradeDlg::IDC_STATION_LOG + 3),
             stations.Control(CMultipleUpgradeDlg::IDC_BROWSE)},
        };
        for (const auto& row : rows) {
            row.window->show();
            QVERIFY(QTest::qWaitForWindowExposed(row.window));
            // Measured after the window is exposed, when the layout has given the widgets their
            // real sizes.
            const QSize logBefore = row.log->size();
            const QSize buttonBefore = row.button->size();
            row.window->resize(row.window->size() + QSize(200, 150));
            // The window grows by 200 by 150. Asking for 90 and 70 leaves room for logs that share
            // the growth in pairs, where each would gain about 100 and 75.
            QTRY_VERIFY(row.log->width() >= logBefore.width() + 90);
            QVERIFY(row.log->height() >= logBefore.height() + 70);
            // The extra height must go to the log and not stretch the buttons.
            QCOMPARE(row.button->height(), buttonBefore.height());
            row.window->hide();
        }
    }

    // ---- the demo -------------------------------------------------------------------

    void theDemoBenchUpgradesOverEachLink()
    {
        // There is no CUiBench object in this test, because the demo brings its own simulated
        // products; only the store is emptied.
        CUiBench::ClearSettings();
        CDemoBench demo;
        std::ostringstream out;
        std::ostringstream err;
        // On failure the demo's own error text is printed as the reason.
        QVERIFY2(demo.Start(out, err), err.str().c_str());
        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        CUpgradeDlgTimings timings = window.GetTimings();
        // The bench notices the switch only once the product has stayed away for a while.
        timings.returnLimit = 4 * CDemoBench::kSwitchedAfter;
        window.SetTimings(timings);
        // Typed once for all three jobs: changing the link does not replace the path, only a
        // firmware click does.
        TypePath(window, demo.SampleImagePath());
        // The last one switches the low-speed product over first.
        for (int link : {CUpgradeDlg::IDC_SERIAL, CUpgradeDlg::IDC_USB_LOW, CUpgradeDlg::IDC_USB_HIGH}) {
            // The forced switch needs the product back on low speed and the window aware of it.
            // Without these waits the click could come during the restart, when there is nothing
            // to switch.
            if (link == CUpgradeDlg::IDC_USB_HIGH) {
                // The low-speed product restarts its new application after its job: let it come back.
                QTest::qWait(1000);
                QTRY_VERIFY(demo.LowSpeedPresent());
                QTRY_COMPARE(TextOf(window, CUpgradeDlg::IDC_USB_STATE), QStringLiteral("USB已连接（低速线）"));
                QCOMPARE(window.ForceHighSpeed(), 1);
            }
            Button(window, link)->click();
            ClickUpgrade(window);
            QVERIFY(WaitForUpgradeButton(window));
            // The log is printed on failure, since the lamp alone does not tell which step went
            // wrong.
            QVERIFY2(window.LampState() == LAMP_OK, qPrintable(LogOf(window)));
        }
        // Starting a job empties the log, so this line belongs to the last job and shows that it
        // went through the switch.
        QVERIFY(LogOf(window).contains(QStringLiteral("准备进入高速升级 ...")));
    }

    // ---- menu, About box, start-up ---------------------------------------------------

    void theAboutBoxOpensFromTheHelpMenu()
    {
        CUiBench bench;
        CUpgradeDlg window;
        QVERIFY(window.MenuCommand(CUpgradeDlg::ID_EXIT) != nullptr);
        QVERIFY(window.MenuCommand(CUpgradeDlg::ID_COMMAND_UPGRADE) != nullptr);
        QString caption;
        QStringList texts;
        // Prepared before the command is triggered, as the box blocks the caller until it is
        // closed.
        QTimer::singleShot(0, this, [&] {
            auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
            if (about == nullptr) {
                return;
            }
            caption = about->windowTitle();
            for (QLabel* label : about->findChildren<QLabel*>()) {
                texts << label->text();
            }
            // Ends the modal box, which lets trigger return and the comparisons below run.
            about->findChild<QAbstractButton*>(QStringLiteral("okButton"))->click();
        });
        window.MenuCommand(CUpgradeDlg::ID_ABOUT)->trigger();
        QCOMPARE(caption, QStringLiteral("关于Trelliq"));
        QVERIFY(texts.contains(QStringLiteral("Trelliq V3.0.3")));
    }

    void theProgramPrintsItsVersion()
    {
        CUpgradeApp application;
        std::ostringstream out;
        std::ostringstream err;
        char name[] = "trelliq";
        char option[] = "--version";
        // Laid out like the arguments of main, with a null at the end that the count of 2 leaves
        // out. The texts are writable arrays because argv is not const.
        char* argv[] = {name, option, nullptr};
        QCOMPARE(application.Run(2, argv, out, err), CUpgradeApp::kExitOk);
        QCOMPARE(out.str(), std::string("Trelliq 3.0.1.1\n"));
        char wrong[] = "--bogus";
        char* badArgv[] = {name, wrong, nullptr};
        // An unknown option gives the usage exit code, distinct from the code for success.
        QCOMPARE(application.Run(2, badArgv, out, err), CUpgradeApp::kExitUsage);
    }

private:
    // Records the calls that reach the window thread.
    class CRecorder : public CNxUpgradeCallback {
    public:
        // All three kinds of call become texts in one list, so their order relative to each other
        // can be checked.
        void OnUpgradeMessage(std::string text) override { Add(std::move(text)); }
        void OnUpgradeProgress(int percent) override { Add(std::to_string(percent)); }
        void OnUpgradeResult(int result) override { Add("result " + std::to_string(result)); }
        std::vector<std::string> events;
        bool threadsMatch = true;

    private:
        void Add(std::string event)
        {
            // Once false, this stays false, so a single call on the wrong thread is enough to fail
            // the test.
            threadsMatch = threadsMatch && QThread::currentThread() == QCoreApplication::instance()->thread();
            events.push_back(std::move(event));
        }
    };

    QTemporaryDir m_configDir;
};

// The widgets need a full QApplication, unlike the settings test, which runs without a GUI.
QTEST_MAIN(CUpgradeDlgTest)
#include "CUpgradeDlgTest.moc"
