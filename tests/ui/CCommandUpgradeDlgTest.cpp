// The command-upgrade window, driven for real against the simulated products
// of the command families, with the main window behind it (whose event loop
// delivers the device notices): its start table, its stored choices and
// their fallbacks, the port list, the callbacks and its lamp.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>

#include "CUiBench.h"
#include "sim/CSimRX4400Product.h"
#include "sim/CSimTQ19xxProduct.h"
#include "sim/CSimVComProduct.h"
#include "support/FastSerialTimings.h"
#include "support/TempDir.h"
#include "ui/CCommandUpgradeDlg.h"
#include "ui/CDemoBenchMenu.h"

using namespace std::chrono_literals;

namespace {

// An upper bound only: QTest::qWaitFor returns as soon as its condition holds, so the 30 seconds
// are spent only when something never happens.
constexpr int kJobLimitMs = 30000;
constexpr const char* kVComLocation = "1-4.5";

// Serves the link and product choices and the upgrade button alike. The cast gives null for a
// control that is not a button, and callers use the result unchecked, so pass button ids only.
QAbstractButton* Button(CCommandUpgradeDlg& window, int id)
{
    return qobject_cast<QAbstractButton*>(window.Control(id));
}

// Lines come back separated by "\n", even where the message was written with "\r\n", so expected
// texts in the tests end in a plain "\n".
QString LogOf(CCommandUpgradeDlg& window)
{
    return qobject_cast<QPlainTextEdit*>(window.Control(CCommandUpgradeDlg::IDC_LOG))->toPlainText();
}

QComboBox* Ports(CCommandUpgradeDlg& window)
{
    return qobject_cast<QComboBox*>(window.Control(CCommandUpgradeDlg::IDC_PORT));
}

// Sends real key events to the field instead of setting its text, so the window learns of the path
// the way it does from a user.
void TypePath(CCommandUpgradeDlg& window, const std::string& path)
{
    auto* field = qobject_cast<QLineEdit*>(window.Control(CCommandUpgradeDlg::IDC_FILE_PATH));
    field->clear();
    QTest::keyClicks(field, QString::fromStdString(path));
}

// Returns the texts of the boxes on screen and closes them, so a second call does not report the
// same box again. Hidden boxes are skipped, since a closed one may still be a child of the window.
QStringList TakeMessageBoxes(CCommandUpgradeDlg& window)
{
    QStringList texts;
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            texts << box->text();
            box->close();
        }
    }
    return texts;
}

// The name is what the port list shows and what is stored as the choice; the path is the key to
// give UnregisterSerialPort later.
void RegisterPort(CSimDeviceBus& bus, const std::string& name, const std::string& path)
{
    bus.RegisterSerialPort({name, path, "Simulated product (" + name + ")", "SIM\\SERIAL"});
}

CSimTQ19xxOptions FastTQ19xxProduct()
{
    CSimTQ19xxOptions options;
    options.restartDelay = 100ms;
    options.bootLoader.rateSwitchDelay = 5ms;
    options.bootLoader.verifyTime = 50ms;
    return options;
}

// The limits stay far above the delays set in FastVComProduct, for instance 5000 ms for the loader
// to arrive against a boot delay of 50 ms, so a loaded machine does not fail a job that is merely
// slow.
CNxVComTimings FastVComTimings()
{
    CNxVComTimings timings;
    timings.port.readPerByte = 10ms;
    timings.port.readConstant = 150ms;
    timings.answerLimit = 500ms;
    timings.loaderArrivalLimit = 5000ms;
    timings.loaderSettle = 50ms;
    timings.restartArrivalLimit = 50ms;
    timings.restartSettle = 20ms;
    timings.finalReplyWait = 3000ms;
    timings.verifyReplyWait = 3000ms;
    timings.replyLimit = 3000ms;
    return timings;
}

CSimVComProductOptions FastVComProduct()
{
    CSimVComProductOptions options;
    options.bootDelay = 50ms;
    options.startsApplicationAfterJob = false;
    options.bootLoader = CUiBench::FastHidProduct();
    options.bootLoader.leaveDelay = 1ms;
    options.bootLoader.restartDelay = 20ms;
    return options;
}

// The command window with the main window behind it.
struct CCommandBench {
    // The order of these members matters. They are destroyed in reverse: the window goes first and
    // so leaves its parent's child list before main would delete it a second time, and the bench
    // with its bus goes last.
    CUiBench bench;
    CUpgradeDlg main;
    std::unique_ptr<CCommandUpgradeDlg> window;

    // Settings a test wants the window to start from must be stored before this call. A second
    // call builds the new window before the old one is deleted, and references returned earlier
    // are dangling from then on.
    CCommandUpgradeDlg& Open()
    {
        window = std::make_unique<CCommandUpgradeDlg>(&main);
        // Set before any job can start. A test that needs other timings sets them again after
        // Open, because this would overwrite them.
        window->TQ19xxEngine().SetTimings(FastTQ19xxTimings());
        window->VirtualComEngine().SetTimings(FastVComTimings());
        // A short tick for the elapsed counter, so that tests waiting for it to reach 4 do not
        // take that many real seconds.
        window->SetTimings({.elapsedTick = 50ms});
        return *window;
    }
};

}  // namespace

// Qt Test runs the private slots in the order of their declaration, on one object. Each test
// builds its own bench and window, while the settings directory is shared by them all.
class CCommandUpgradeDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        // Sends the user's settings to the temporary directory, so the tests neither read nor
        // change real ones. It affects only QSettings objects made afterwards, hence its place
        // before the first test. Qt ignores the call for the native format on Windows and macOS.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
    }

    void startsFromItsStoredChoicesAndTheirFallbacks()
    {
        // What is stored before the window opens, and the buttons that must be checked once it
        // has.
        struct Row {
            QVariant link;
            QVariant product;
            int checkedLink;
            int checkedProduct;
        };
        // An invalid QVariant stands for a key that is not stored, so the first row opens the
        // window without either choice.
        const QVariant none;
        // 1011 is a link of the main window, not of this one.
        const Row rows[] = {{none, none, 1010, 1022}, {1011, 1027, 1010, 1022}, {1009, 1025, 1009, 1025},
                            {1010, 1026, 1010, 1026}, {1008, 1021, 1010, 1022}, {1009, 1023, 1009, 1023}};
        // The window reads its choices when it is opened, so each row needs a new one. Numbers
        // just outside the accepted ones fall back: 1008 and 1011 to link 1010, 1021 and 1027 to
        // product 1022. The remaining rows must come back as stored.
        for (const Row& row : rows) {
            CCommandBench command;
            if (row.link.isValid()) {
                CUiBench::Store(QStringLiteral("CInterface"), row.link);
            }
            if (row.product.isValid()) {
                CUiBench::Store(QStringLiteral("CProduct"), row.product);
            }
            CUiBench::Store(QStringLiteral("CFilePath"), QStringLiteral("command.bin"));
            CCommandUpgradeDlg& window = command.Open();
            QCOMPARE(window.windowTitle(), QStringLiteral("Trelliq - 命令升级App"));
            QVERIFY(Button(window, row.checkedLink)->isChecked());
            QVERIFY(Button(window, row.checkedProduct)->isChecked());
            QCOMPARE(Ports(window)->isEnabled(), row.checkedLink == CCommandUpgradeDlg::IDC_SERIAL);
            QCOMPARE(window.FilePath(), std::string("command.bin"));
            QCOMPARE(window.LampState(), LAMP_NEUTRAL);
        }

        // Clicks store the clicked numbers, and only "串口" enables the port list.
        CCommandBench command;
        CCommandUpgradeDlg& window = command.Open();
        // The last link clicked here is 1010, with two product clicks after it, so the check below
        // also shows that choosing a product does not enable the port list.
        for (int id : {1009, 1024, 1010, 1026, 1022}) {
            Button(window, id)->click();
            // Links and products are stored under separate keys; the id alone tells which of the
            // two the click must have changed.
            const bool isLink = id == 1009 || id == 1010;
            QCOMPARE(CUiBench::Stored(isLink ? QStringLiteral("CInterface") : QStringLiteral("CProduct")).toInt(), id);
        }
        QVERIFY(!Ports(window)->isEnabled());
        Button(window, 1009)->click();
        QVERIFY(Ports(window)->isEnabled());
    }

    void portListFallsBackToTheLastEnumeratedPortAndRefillsOnUsbNotices()
    {
        // One bench serves two windows in turn: the first opens with ports and a stored name, the
        // second with neither.
        CCommandBench command;
        CSimDeviceBus& bus = command.bench.Bus();
        {
            // The stored port is selected; a selection is stored as it is chosen.
            RegisterPort(bus, "ttyA", "/dev/null-a");
            RegisterPort(bus, "ttyC", "/dev/null-c");
            CUiBench::Store(QStringLiteral("CPortName"), QStringLiteral("ttyC"));
            CCommandUpgradeDlg& window = command.Open();
            QCOMPARE(Ports(window)->currentText(), QStringLiteral("ttyC"));
            QCOMPARE(window.PortName(), std::string("ttyC"));
            // The port list is enabled only for the serial link, and a disabled combo box takes no
            // keys.
            Button(window, CCommandUpgradeDlg::IDC_SERIAL)->click();
            // With nothing selected, the Down key moves to the first entry, ttyA. The key counts
            // as a choice by the user, so the stored ttyC must give way to it.
            Ports(window)->setCurrentIndex(-1);
            QTest::keyClick(Ports(window), Qt::Key_Down);
            QCOMPARE(CUiBench::Stored(QStringLiteral("CPortName")).toString(), QStringLiteral("ttyA"));
            // Both ports leave the bus so that the next window opens with an empty list.
            bus.UnregisterSerialPort("/dev/null-a");
            bus.UnregisterSerialPort("/dev/null-c");
        }
        // Drops the ttyA stored by the key press above; otherwise the second window would not
        // start with an empty port name.
        CUiBench::ClearSettings();
        CCommandUpgradeDlg& window = command.Open();
        QCOMPARE(Ports(window)->count(), 0);
        QCOMPARE(window.PortName(), std::string());
        // Ports come with a USB device: the list is filled anew, and an empty
        // name falls back to the port enumerated last, not the first in the list.
        RegisterPort(bus, "ttyA", "/dev/null-a");
        RegisterPort(bus, "ttyC", "/dev/null-c");
        RegisterPort(bus, "ttyB", "/dev/null-b");
        // The ports are on the bus before the device is attached, because it is the notice of the
        // device that makes the window read them again. The notice travels through the event loop,
        // hence the wait.
        command.bench.AttachHighSpeed();
        QVERIFY(QTest::qWaitFor([&] { return Ports(window)->count() == 3; }, kJobLimitMs));
        QCOMPARE(Ports(window)->itemText(0), QStringLiteral("ttyA"));
        // ttyB was registered last but sorts between the other two, so it can be neither the first
        // entry nor the last by name that was picked.
        QCOMPARE(window.PortName(), std::string("ttyB"));
        QCOMPARE(Ports(window)->currentText(), QStringLiteral("ttyB"));
        // And go with one.
        bus.UnregisterSerialPort("/dev/null-b");
        command.bench.Detach(CUiBench::kHighSpeedLocation);
        QVERIFY(QTest::qWaitFor([&] { return Ports(window)->count() == 2; }, kJobLimitMs));
    }

    void startTableStartsEachSupportedPairAndRefusesTheOthers()
    {
        CCommandBench command;
        // A live product behind the serial port keeps the serial jobs talking long enough for the
        // checks to see them busy.
        CSimTQ19xxProduct product(FastTQ19xxProduct());
        RegisterPort(command.bench.Bus(), "ttySIM0", product.PortPath());
        CUiBench::Store(QStringLiteral("CPortName"), QStringLiteral("ttySIM0"));
        TempDir files;
        const std::string image = files.WriteFile("image.bin", PatternImage(3000));
        // Differs from the path typed below and names no real file, so a job that took the stored
        // path would have no image to send.
        CUiBench::Store(QStringLiteral("CFilePath"), QStringLiteral("/nowhere/stored.bin"));
        CCommandUpgradeDlg& window = command.Open();
        // The path typed into the field is the one the jobs take.
        TypePath(window, image);

        // None marks the pairs for which the window must refuse to start.
        enum class Engine { None, TQ19xx, RX4400, ZP714, VCom };
        const struct {
            int link;
            int product;
            Engine engine;
            // Compared only for rows of the TQ19xx engine, where product 1022 runs in command mode
            // 0 and 1023 in mode 3; elsewhere the 0 is a filler.
            int mode;
        } rows[] = {
            {1009, 1022, Engine::TQ19xx, 0}, {1009, 1023, Engine::TQ19xx, 3}, {1009, 1024, Engine::None, 0},
            {1009, 1025, Engine::RX4400, 0}, {1009, 1026, Engine::ZP714, 0},  {1010, 1022, Engine::VCom, 0},
            {1010, 1023, Engine::VCom, 0},   {1010, 1024, Engine::VCom, 0},   {1010, 1025, Engine::None, 0},
            {1010, 1026, Engine::None, 0},
        };
        // Each row leaves the traces of an earlier job, clicks upgrade, checks which engine took
        // the job, then cancels it and waits for the button. The next row depends on that wait, as
        // clicking a disabled button does nothing.
        for (const auto& row : rows) {
            const QByteArray name = QByteArray::number(row.link) + "/" + QByteArray::number(row.product);
            Button(window, row.link)->click();
            Button(window, row.product)->click();
            // A leftover line and a green lamp make it visible that a click on upgrade clears
            // both, even when the pair is refused.
            window.AppendLog("earlier job\r\n");
            // The lamp of an earlier job.
            window.OnUpgradeResult(1);
            QCOMPARE(window.LampState(), LAMP_OK);
            Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->click();
            // For a refused pair the log must be empty. A started job may already have written
            // lines of its own, so there only the old line has to be gone.
            QVERIFY2(LogOf(window).isEmpty() || row.engine != Engine::None, name);
            QVERIFY2(!LogOf(window).contains(QStringLiteral("earlier job")), name);
            // A pair the window does not offer writes nothing: the lamp says so at once.
            QCOMPARE(window.LampState(), row.engine == Engine::None ? LAMP_FAILED : LAMP_NEUTRAL);
            const std::array<std::pair<Engine, CNxUpgradeUtil*>, 4> engines = {
                {{Engine::TQ19xx, &window.TQ19xxEngine()},
                 {Engine::RX4400, &window.RX4400Engine()},
                 {Engine::ZP714, &window.ZP714Engine()},
                 {Engine::VCom, &window.VirtualComEngine()}}};
            for (const auto& [kind, engine] : engines) {
                // The virtual-COM job finds no virtual serial port on this bench and may
                // already have ended; the others are still talking to the product.
                const bool mayHaveEnded = kind == Engine::VCom;
                // Only the engine of the row may be busy. For 1009 with 1025, that is the RX4400
                // engine, and the other three must be idle.
                if (kind == row.engine) {
                    QVERIFY2(engine->IsBusy() == 1 || mayHaveEnded, name);
                } else {
                    QVERIFY2(engine->IsBusy() == 0, name);
                }
            }
            // The window has this engine as well, but no pair in the table may start it.
            QVERIFY(window.SerialEngine().IsBusy() == 0);
            if (row.engine == Engine::None) {
                // The click has returned while the box is still open, so the box does not block.
                // Taking its text also closes it, which leaves the next row a clean start.
                QCOMPARE(TakeMessageBoxes(window), QStringList{QStringLiteral("不支持！")});
                QVERIFY(Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->isEnabled());
                // No job was started, so there is nothing to cancel or wait for.
                continue;
            }
            QVERIFY2(TakeMessageBoxes(window).isEmpty(), name);
            QVERIFY2(!Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->isEnabled(), name);
            if (row.engine == Engine::TQ19xx) {
                QCOMPARE(window.TQ19xxEngine().GetCommandMode(), row.mode);
            }
            // Stopped: the job ends failed, the lamp turns red and the button comes back.
            for (const auto& [kind, engine] : engines) {
                // Cancels all four engines, idle ones included, so the row needs no lookup of its
                // own engine.
                engine->CancelUpgrade();
            }
            QVERIFY2(QTest::qWaitFor([&] { return Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->isEnabled(); },
                                     kJobLimitMs),
                     name);
            QCOMPARE(window.LampState(), LAMP_FAILED);
        }
    }

    void upgradesASerialProductEndToEnd()
    {
        CCommandBench command;
        CSimTQ19xxOptions options = FastTQ19xxProduct();
        // The product has to fit the stored choice: 1023 is the one the start table runs in
        // command mode 3.
        options.family = CSimTQ19xxOptions::Family::TQ1910;
        CSimTQ19xxProduct product(options);
        RegisterPort(command.bench.Bus(), "ttySIM0", product.PortPath());
        TempDir files;
        const std::vector<uint8_t> image = PatternImage(3000, 7);
        CUiBench::Store(QStringLiteral("CFilePath"), QString::fromStdString(files.WriteFile("image.bin", image)));
        CUiBench::Store(QStringLiteral("CInterface"), 1009);
        CUiBench::Store(QStringLiteral("CProduct"), 1023);
        CCommandUpgradeDlg& window = command.Open();
        Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->click();
        QVERIFY(
            QTest::qWaitFor([&] { return Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->isEnabled(); }, kJobLimitMs));
        // Compares the end of the log, since progress lines come before it; the whole log is
        // printed on a mismatch.
        QVERIFY2(LogOf(window).endsWith(QStringLiteral("升级成功.\n")), qPrintable(LogOf(window)));
        QCOMPARE(window.LampState(), LAMP_OK);
        // The window's own report is not enough: the bytes that reached the simulated flash are
        // compared with those expected for the image.
        QCOMPARE(product.ApplicationFlash(), CSimCommandProduct::ExpectedFlash(image));
        QVERIFY(!window.IsElapsedTimerRunning());
    }

    void upgradesAVirtualComProductEndToEnd()
    {
        CCommandBench command;
        // Only the product is stored. The link falls back to 1010, and 1010 with 1024 starts the
        // virtual-COM engine.
        CUiBench::Store(QStringLiteral("CProduct"), 1024);
        TempDir files;
        const std::vector<uint8_t> image = PatternImage(2000, 9);
        CUiBench::Store(QStringLiteral("CFilePath"), QString::fromStdString(files.WriteFile("image.bin", image)));
        CCommandUpgradeDlg& window = command.Open();
        // The bench outlives the product: a pointer that does not own it.
        const std::shared_ptr<CSimDeviceBus> bus(std::shared_ptr<CSimDeviceBus>(), &command.bench.Bus());
        CSimVComProduct product(bus, kVComLocation, FastVComProduct());
        // The product gets its port some time after it is created. A job started before that would
        // find no virtual serial port and could end at once.
        QVERIFY(QTest::qWaitFor([&] { return !product.PortPath().empty(); }, kJobLimitMs));
        Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->click();
        // No events are processed between the click and this check, so the button must have been
        // disabled within the click itself.
        QVERIFY(!Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->isEnabled());
        QVERIFY(
            QTest::qWaitFor([&] { return Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->isEnabled(); }, kJobLimitMs));
        QVERIFY2(LogOf(window).endsWith(QStringLiteral("升级成功.\n")), qPrintable(LogOf(window)));
        QCOMPARE(window.LampState(), LAMP_OK);
        QCOMPARE(product.BootLoader()->ApplicationFlash(), CSimHidProduct::ExpectedApplicationFlash(image));
    }

    void closingMidJobAsksFirstAndEnterStartsNothing()
    {
        CCommandBench command;
        CSimTQ19xxOptions options = FastTQ19xxProduct();
        options.family = CSimTQ19xxOptions::Family::TQ1910;
        // A product that never ends its verification keeps the job running until the window goes.
        options.bootLoader.faults.silentAt = CSimSerialFaults::Step::Verify;
        CSimTQ19xxProduct product(options);
        RegisterPort(command.bench.Bus(), "ttySIM0", product.PortPath());
        TempDir files;
        const std::vector<uint8_t> image = PatternImage(3000, 7);
        CUiBench::Store(QStringLiteral("CFilePath"), QString::fromStdString(files.WriteFile("image.bin", image)));
        CUiBench::Store(QStringLiteral("CInterface"), 1009);
        CUiBench::Store(QStringLiteral("CProduct"), 1023);
        CCommandUpgradeDlg& window = command.Open();
        // Has to follow Open, which sets the fast timings. With 60 seconds to wait for the
        // verification, the engine does not give up on the silent product while the test is still
        // asking its questions.
        CTQ19xxTimings timings = FastTQ19xxTimings();
        timings.bootLoader.verifyLimit = 60s;
        window.TQ19xxEngine().SetTimings(timings);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(Button(window, CCommandUpgradeDlg::IDC_UPGRADE), Qt::LeftButton);
        QVERIFY(window.IsJobRunning());
        // Enter activates a focused push button in a dialog, so once the upgrade button is
        // disabled the focus must not land on another one.
        QVERIFY(qobject_cast<QPushButton*>(window.focusWidget()) == nullptr);

        // Records windows that open from here on. If Enter worked as a click on the browse button,
        // a file dialog would show up in it.
        CUiBench::CModalWatch watch(&window);
        QWidget* browse = window.Control(CCommandUpgradeDlg::IDC_BROWSE);
        browse->setFocus();
        QTest::keyClick(browse, Qt::Key_Return);
        QTest::qWait(50);
        QVERIFY2(watch.opened.isEmpty(), qPrintable(watch.opened.join(QLatin1Char(' '))));
        QVERIFY(window.IsJobRunning());

        CUiBench::CCloseQuestion kept;
        // The answer is set up before the key is sent, as the question appears in response to it.
        // False keeps the window open.
        CUiBench::AnswerCloseQuestion(kept, false);
        QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
        QTest::qWait(50);
        QVERIFY(kept.asked);
        // The preselected answer must be the harmless one, so that a stray Enter does not end a
        // running job.
        QCOMPARE(kept.defaultAnswer, CJobDialog::KeepOpenAnswerText());
        QVERIFY(window.isVisible());

        CUiBench::CCloseQuestion closed;
        CUiBench::AnswerCloseQuestion(closed, true);
        window.close();
        QTest::qWait(50);
        QVERIFY(closed.asked);
        QVERIFY(!window.isVisible());
        // Measures the destruction of the window with its job still running. The limit of 10
        // seconds lies well below the 60 the verification may take, so waiting the job out instead
        // of stopping it would show.
        QElapsedTimer closing;
        closing.start();
        // From here on the window reference is dangling and must not be used.
        command.window.reset();
        QVERIFY2(closing.elapsed() < 10000, "closing the window waited for the job");
    }

    void callbacksDriveTheBarTheSharedCounterAndTheLamp()
    {
        CCommandBench command;
        CCommandUpgradeDlg& window = command.Open();
        auto* bar = qobject_cast<QProgressBar*>(window.Control(CCommandUpgradeDlg::IDC_PROGRESS));
        window.OnUpgradeProgress(40);
        QCOMPARE(bar->value(), 40);
        // Progress below 100 moves the bar but does not start the counter.
        QVERIFY(!window.IsElapsedTimerRunning());
        window.OnUpgradeMessage("烧录中 ...\r\n");
        // At 100 the counter starts again from nothing, whatever an earlier job left in it.
        window.OnUpgradeProgress(100);
        // Lets the counter leave 0 first; otherwise the restart checked next could not be told
        // from a counter that never ran.
        QVERIFY(QTest::qWaitFor([&] { return window.ElapsedSeconds() >= 1; }, kJobLimitMs));
        window.OnUpgradeProgress(100);
        QVERIFY(window.IsElapsedTimerRunning());
        // Exactly 0 can be expected, because no event is processed after the second 100 and so no
        // tick can come between.
        QCOMPARE(window.ElapsedSeconds(), 0);
        // The counter writes its value at the end of the log; the first message must still stand
        // at the top after that.
        QVERIFY(QTest::qWaitFor([&] { return LogOf(window).endsWith(QStringLiteral("02S\n")); }, kJobLimitMs));
        QVERIFY(LogOf(window).startsWith(QStringLiteral("烧录中 ...")));
        // A line that comes while it counts keeps every character.
        window.OnUpgradeMessage("FLASH校验中 ...\r\n");
        // Waits for further ticks after the message came in at a count of about 2. The log must
        // then still end with that message, so later ticks may not write over it or after it.
        QVERIFY(QTest::qWaitFor([&] { return window.ElapsedSeconds() >= 4; }, kJobLimitMs));
        QVERIFY(LogOf(window).endsWith(QStringLiteral("\nFLASH校验中 ...\n")));
        // A result of 0 means failure and 1 success. Either is accepted here without a job having
        // been started.
        window.OnUpgradeResult(0);
        QVERIFY(!window.IsElapsedTimerRunning());
        QCOMPARE(window.ElapsedSeconds(), 0);
        QCOMPARE(window.LampState(), LAMP_FAILED);
        window.OnUpgradeResult(1);
        QCOMPARE(window.LampState(), LAMP_OK);
        QVERIFY(Button(window, CCommandUpgradeDlg::IDC_UPGRADE)->isEnabled());
    }

    void theMainWindowsMenuOpensItModally()
    {
        CUiBench bench;
        CUpgradeDlg main;
        bool opened = false;
        // Queued before the menu entry is triggered, since the trigger does not return while the
        // modal window is open. The function runs inside that window's own event loop, and its
        // reject is what lets the trigger return.
        QTimer::singleShot(0, this, [&] {
            auto* window = qobject_cast<CCommandUpgradeDlg*>(QApplication::activeModalWidget());
            if (window == nullptr) {
                return;
            }
            opened = window->isModal() && window->parentWidget() == &main;
            window->reject();
        });
        main.MenuCommand(CUpgradeDlg::ID_COMMAND_UPGRADE)->trigger();
        QVERIFY(opened);
        // The window is created for one use and must be gone from its parent once it is closed.
        QVERIFY(main.findChildren<CCommandUpgradeDlg*>().isEmpty());
    }

    void theSimulatedBenchListsAProductOfEachSerialFamily()
    {
        CCommandBench command;
        // The bus is set before the window is built, which picks it up for its simulated products,
        // and taken back right after, so that windows opened later do not get a menu on a bus that
        // is gone.
        CDemoBenchMenu::SetBus(&command.bench.Bus());
        CCommandUpgradeDlg& window = command.Open();
        CDemoBenchMenu::SetBus(nullptr);
        QStringList ports;
        for (int index = 0; index < Ports(window)->count(); ++index) {
            ports << Ports(window)->itemText(index);
        }
        QCOMPARE(ports, (QStringList{QStringLiteral("ttySIM1900"), QStringLiteral("ttySIM1910"),
                                     QStringLiteral("ttySIMRX44"), QStringLiteral("ttySIMZP71")}));
        auto* menu = window.findChild<CDemoBenchMenu*>();
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->AttachVirtualCom(), std::string("1-6.1"));
        // Gone with the window: its ports and products leave the bus.
        command.window.reset();
        // The ports may be gone at once or only after some events have been processed; both are
        // accepted.
        QVERIFY(command.bench.Bus().EnumerateSerialPorts().empty() ||
                QTest::qWaitFor([&] { return command.bench.Bus().EnumerateSerialPorts().empty(); }, kJobLimitMs));
    }

private:
    // Holds the settings of the whole run. The directory is deleted with the test object, after
    // the last test.
    QTemporaryDir m_configDir;
};

// Creates the QApplication the widgets need before the test object. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(CCommandUpgradeDlgTest)
#include "CCommandUpgradeDlgTest.moc"
