// Under a real X server (Xvfb): the main window after a successful simulated
// upgrade, and the About box, saved as PNG files into the build tree for
// people to look at.
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "CUiBench.h"
#include "support/TempDir.h"
#include "ui/CAboutDlg.h"

namespace {

// What the X server shows of the window, not what the widgets would paint.
QPixmap GrabFromScreen(QWidget& widget)
{
    // A widget has no window handle until its native window exists; the primary screen stands in
    // for that case.
    QScreen* screen = widget.windowHandle() != nullptr ? widget.windowHandle()->screen() : QGuiApplication::primaryScreen();
    return screen->grabWindow(widget.winId());
}

}  // namespace

// Both tests need a real screen, since the pictures are read back from it. Each waits for its
// window to be exposed before grabbing, and the settings go to a temporary directory.
class CUpgradeDlgScreenshot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
        // Stops the run on another Qt platform, such as offscreen, where there is no X server to
        // take the picture from.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    void mainWindowAfterASuccessfulUpgrade()
    {
        CUiBench bench;
        CSimSerialBootLoader& product = bench.AddSerialProduct();
        // The job runs over the serial port; the attached USB product is there so that the picture
        // shows a connected state as well.
        bench.AttachHid();
        TempDir files;
        const std::vector<uint8_t> image = PatternImage(8 * 1024);
        // The link, port and image path are stored before the window exists, because it picks them
        // up as it starts.
        CUiBench::Store(QStringLiteral("Interface"), 1009);
        CUiBench::Store(QStringLiteral("PortName"), QStringLiteral("ttySIM0"));
        CUiBench::Store(QStringLiteral("AppPath"), QString::fromStdString(files.WriteFile("app.bin", image)));

        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        qobject_cast<QAbstractButton*>(window.Control(CUpgradeDlg::IDC_UPGRADE))->click();
        // The button is disabled during the job, so its return marks the end, whether the job
        // passed or failed. The lamp tells which.
        QVERIFY(QTest::qWaitFor([&] { return window.Control(CUpgradeDlg::IDC_UPGRADE)->isEnabled(); }, 30000));
        QCOMPARE(g_nLampState.load(), LAMP_OK);
        QVERIFY(product.WaitForJobs(1, std::chrono::seconds(5)));
        // Lets the last queued updates be painted and reach the screen before the grab.
        QTest::qWait(300);

        const QPixmap shot = GrabFromScreen(window);
        QVERIFY(!shot.isNull());
        // The directory comes from the build as a string literal and is joined to the file name at
        // compile time.
        QVERIFY(shot.save(QStringLiteral(TRELLIQ_SCREENSHOT_DIR "/trelliq-main-window.png")));
    }

    void aboutBox()
    {
        CUiBench bench;
        CAboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // Exposed does not yet mean fully painted, hence the short extra wait.
        QTest::qWait(200);
        QVERIFY(GrabFromScreen(about).save(QStringLiteral(TRELLIQ_SCREENSHOT_DIR "/trelliq-about-box.png")));
    }

private:
    QTemporaryDir m_configDir;
};

QTEST_MAIN(CUpgradeDlgScreenshot)
#include "CUpgradeDlgScreenshot.moc"
