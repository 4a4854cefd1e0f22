// Under a real X server (Xvfb) with the program's own fonts: every window as
// the operator sees it, at the DPI and in the language the test's environment
// names. No text may be cut off by its control, and no control may sit on a
// group box's frame; the screenshots are kept in the build tree for people to
// look at.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

#include "CUiBench.h"
#include "support/TempDir.h"
#include "ui/CAboutDlg.h"
#include "ui/CCommandUpgradeDlg.h"
#include "ui/CMultipleUpgradeDlg.h"
#include "ui/CWindowTranslation.h"

namespace {

// Upper limit for one wait, not a fixed delay: qWaitFor returns as soon as its condition holds, so
// only a stuck job costs the full 30 seconds.
constexpr int kJobLimitMs = 30000;

// What the X server shows of the window, not what the widgets would paint.
QPixmap GrabFromScreen(QWidget& widget)
{
    // windowHandle() is null until the native window exists; the primary screen stands in for that
    // case.
    QScreen* screen = widget.windowHandle() != nullptr ? widget.windowHandle()->screen()
                                                       : QGuiApplication::primaryScreen();
    // Reads pixels back from the X server, so the window must already be exposed and painted; the
    // tests wait for both before they call Shoot.
    return screen->grabWindow(widget.winId());
}

QString Describe(const QWidget* widget, const QString& text)
{
    // The two-argument arg() replaces both places in one pass, so a "%1" inside the widget's own
    // text stays as it is.
    return QStringLiteral("%1 \"%2\"").arg(widget->objectName(), text);
}

// Where a check box's or radio's text goes.
QRect ButtonTextRect(const QAbstractButton* button, QStyle::SubElement element)
{
    QStyleOptionButton option;
    // initFrom fills in only what all widgets share, such as state, rectangle and font metrics;
    // text and icon have to be copied by hand for the style to lay out the button.
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    return button->style()->subElementRect(element, &option, button);
}

// The room inside the bevel and margins. The default and auto-default flags are passed on because
// a style may reserve extra border for them, which leaves less room for the text.
QRect PushButtonTextRect(const QPushButton* button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.features = button->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
    if (button->autoDefault()) {
        option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

// The edit field is what remains of the combo box beside its frame and arrow. It does not depend
// on the entry measured, so ClippedTexts asks for it once per combo box.
QRect ComboTextRect(const QComboBox* combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.currentText = combo->currentText();
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
}

// Compares sizes only, not positions. An exact match fits: 56x16 goes into 56x16, while 57x16 does
// not.
bool Fits(const QSize& text, const QRect& room)
{
    return text.width() <= room.width() && text.height() <= room.height();
}

QString SizeText(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Every text of the window that its control cuts off, and every control that
// sits on the frame of a group box it touches.
QStringList ClippedTexts(QWidget& window)
{
    // Faults are collected rather than stopping at the first, so one run reports them all; an
    // empty list means the window passed.
    QStringList clipped;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        // isVisible() is also false while a parent is hidden, so the window must be shown first;
        // otherwise everything is skipped and the list comes back empty.
        if (!label->isVisible() || label->text().isEmpty()) {
            continue;
        }
        // The label's margin counts on all four sides: a margin of 2 turns contents of 100x20 into
        // room for 96x16.
        const QRect room =
            label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        int flags = Qt::TextExpandTabs | static_cast<int>(label->alignment());
        if (label->wordWrap()) {
            flags |= Qt::TextWordWrap;
        }
        const QSize text = label->fontMetrics().boundingRect(room, flags, label->text()).size();
        if (!Fits(text, room)) {
            clipped << Describe(label, label->text()) +
                           QStringLiteral(" needs %1 in %2").arg(SizeText(text), SizeText(room.size()));
        }
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) {
            continue;
        }
        QRect room;
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            room = PushButtonTextRect(push);
        } else if (qobject_cast<QRadioButton*>(button) != nullptr) {
            room = ButtonTextRect(button, QStyle::SE_RadioButtonContents);
        } else {
            room = ButtonTextRect(button, QStyle::SE_CheckBoxContents);
        }
        // The mnemonic flag keeps a single "&" out of the measurement, since it is drawn as an
        // underline: "&Open" is as wide as "Open".
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        if (!Fits(text, room)) {
            clipped << Describe(button, button->text()) +
                           QStringLiteral(" needs %1 in %2").arg(SizeText(text), SizeText(room.size()));
        }
    }
    for (QComboBox* combo : window.findChildren<QComboBox*>()) {
        if (!combo->isVisible()) {
            continue;
        }
        const QRect room = ComboTextRect(combo);
        // Every entry is measured, not just the current one, so a long text that nobody has
        // selected is still found.
        for (int index = 0; index < combo->count(); ++index) {
            const QSize text = combo->fontMetrics().size(0, combo->itemText(index));
            if (!Fits(text, room)) {
                clipped << Describe(combo, combo->itemText(index)) +
                               QStringLiteral(" needs %1 in %2").arg(SizeText(text), SizeText(room.size()));
            }
        }
    }
    for (QGroupBox* box : window.findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        // The title must be set because its height moves the top of the contents rectangle down.
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect contents =
            box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, box);
        // Both rectangles are moved into window coordinates, so they can be compared with controls
        // that have other parents. Only the corner is mapped; the size stays the same.
        const QRect inner(box->mapTo(&window, contents.topLeft()), contents.size());
        const QRect outer(box->mapTo(&window, QPoint(0, 0)), box->size());
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            // A widget that contains the box overlaps it by nature and is left out. Of the rest,
            // only buttons and combo boxes are checked.
            if (!widget->isVisible() || widget == box || widget->isAncestorOf(box) ||
                (qobject_cast<QAbstractButton*>(widget) == nullptr && qobject_cast<QComboBox*>(widget) == nullptr)) {
                continue;
            }
            const QRect place(widget->mapTo(&window, QPoint(0, 0)), widget->size());
            // Wholly inside or wholly outside is fine; anything between is on the frame. With
            // outer 0,0 200x100 and inner 5,20 190x75, a button 60x20 at 10,70 passes, at 10,80 it
            // reaches past the inner bottom and is reported, and at 10,100 it no longer meets the
            // box.
            if (place.intersects(outer) && !inner.contains(place)) {
                clipped << QStringLiteral("%1 sits on the frame of %2").arg(widget->objectName(), box->objectName());
            }
        }
    }
    return clipped;
}

}  // namespace

// Qt Test runs each private slot as a test, after initTestCase. Each test builds its own bench and
// window and ends in Shoot, which saves the picture and applies the layout checks; the tests share
// only the settings directory and the file name tag.
class CWindowScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests; if a check fails here, Qt Test skips them all.
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        // Affects only QSettings objects created later, so it has to come before any window or
        // stored value. It keeps the test out of the user's real configuration.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_tag = qEnvironmentVariable("TRELLIQ_SCREENSHOT_TAG", QStringLiteral("default"));
        // The language the windows are shown in, as the program chooses it: its own Chinese, or English.
        const QString language = qEnvironmentVariable("TRELLIQ_SCREENSHOT_LANGUAGE", QStringLiteral("zh_CN"));
        // Rejects any other value, such as "de", which the next statement would otherwise treat as
        // Chinese.
        QVERIFY(language == QStringLiteral("zh_CN") || language == QStringLiteral("en"));
        CWindowTranslation::Install(language == QStringLiteral("en") ? CLanguageChoice::Language::English
                                                                     : CLanguageChoice::Language::Chinese);
        QCOMPARE(CWindowTranslation::IsEnglish(), language == QStringLiteral("en"));
        // Becomes part of each file name, as in trelliq-main-window-default-zh_CN.png, so runs in
        // different languages do not overwrite each other.
        m_tag += QLatin1Char('-') + language;
        // Succeeds if the directory already exists. It is needed because saving a pixmap does not
        // create directories.
        QVERIFY(QDir().mkpath(QStringLiteral(TRELLIQ_SCREENSHOT_DIR)));
    }

    void mainWindowAfterASuccessfulUpgrade()
    {
        // Declared first and therefore destroyed last, after the window and the temporary files.
        CUiBench bench;
        CSimSerialBootLoader& product = bench.AddSerialProduct();
        bench.AttachHid();
        TempDir files;
        CUiBench::Store(QStringLiteral("Interface"), 1009);
        CUiBench::Store(QStringLiteral("PortName"), QStringLiteral("ttySIM0"));
        CUiBench::Store(QStringLiteral("AppPath"),
                        QString::fromStdString(files.WriteFile("app.bin", PatternImage(8 * 1024))));

        CUpgradeDlg window;
        CUiBench::UseFastTimings(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        qobject_cast<QAbstractButton*>(window.Control(CUpgradeDlg::IDC_UPGRADE))->click();
        // An enabled button is taken as the end of the job. qWaitFor tests its condition before
        // waiting, so this relies on click() having disabled the button by the time it returns.
        QVERIFY(QTest::qWaitFor([&] { return window.Control(CUpgradeDlg::IDC_UPGRADE)->isEnabled(); }, kJobLimitMs));
        QVERIFY2(window.LampState() == LAMP_OK,
                 qPrintable(qobject_cast<QPlainTextEdit*>(window.Control(CUpgradeDlg::IDC_LOG))->toPlainText()));
        QVERIFY(product.WaitForJobs(1, std::chrono::seconds(5)));
        // A version text longer than its field shows its start.
        qobject_cast<QAbstractButton*>(window.Control(CUpgradeDlg::IDC_LOADER))->click();
        qobject_cast<QAbstractButton*>(window.Control(CUpgradeDlg::IDC_GET_VERSION))->click();
        auto* version = qobject_cast<QLineEdit*>(window.Control(CUpgradeDlg::IDC_VERSION));
        QVERIFY(QTest::qWaitFor([&] { return !version->text().isEmpty(); }, kJobLimitMs));
        // A line edit scrolls to keep its cursor in view, so a cursor left at the end would show
        // the tail of a long text.
        QCOMPARE(version->cursorPosition(), 0);
        // The band names the product's version in the window's language too.
        auto* band = window.findChild<QLabel*>(QStringLiteral("verdictBand"));
        QVERIFY2(band->text().contains(QStringLiteral("TRELLIQ-SIM BIOS V1.00")), qPrintable(band->text()));
        // Lets pending repaints reach the X server before the picture is taken.
        QTest::qWait(200);
        Shoot(window, QStringLiteral("main-window"));
    }

    void commandWindowWithItsPortList()
    {
        CUiBench bench;
        for (const char* name : {"ttySIM1900", "ttySIM1910", "ttySIMRX44", "ttySIMZP71"}) {
            bench.Bus().RegisterSerialPort(
                {name, std::string("/dev/null"), std::string("Simulated product"), std::string("SIM\\SERIAL")});
        }
        CUiBench::Store(QStringLiteral("CInterface"), 1009);
        // Must outlive the window below, which is given a pointer to it; reverse destruction order
        // sees to that. It is never shown.
        CUpgradeDlg main;
        CCommandUpgradeDlg window(&main);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200);
        Shoot(window, QStringLiteral("command-upgrade"));
    }

    void fourStationsWithFourJobsRunning()
    {
        CUiBench bench;
        TempDir files;
        CUiBench::Store(QStringLiteral("MFilePath"),
                        QString::fromStdString(files.WriteFile("app.bin", PatternImage(40000))));
        CUpgradeDlg main;
        CMultipleUpgradeDlg window(main.AutoBurnCount(), &main);
        CNxCustomTimings highSpeed;
        highSpeed.verdictWait = std::chrono::milliseconds(10000);
        for (int station = 0; station < CMultipleUpgradeDlg::kStations; ++station) {
            window.HighSpeedEngine(station).SetTimings(highSpeed);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CSimHighSpeedOptions slow = CUiBench::FastHighSpeedProduct();
        // Slow enough for all the jobs to overlap: the wait below needs every engine busy at the
        // same moment and would time out if one finished before another began.
        slow.burnTime = std::chrono::milliseconds(1500);
        for (int port = 1; port <= CMultipleUpgradeDlg::kStations; ++port) {
            slow.versionText = "TRELLIQ-SIM HS STATION " + std::to_string(port);
            bench.AttachHighSpeed(slow, "1-5." + std::to_string(port));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (int station = 0; station < CMultipleUpgradeDlg::kStations; ++station) {
                    if (window.HighSpeedEngine(station).IsBusy() == 0) {
                        return false;
                    }
                }
                return true;
            },
            kJobLimitMs));
        // Time for the window to repaint, kept well below the burn time of 1500 ms so that the
        // jobs are still running in the picture.
        QTest::qWait(300);
        Shoot(window, QStringLiteral("four-stations-running"));
        QVERIFY(QTest::qWaitFor([&] { return !window.IsJobRunning(); }, kJobLimitMs));
        QTest::qWait(200);
        Shoot(window, QStringLiteral("four-stations-done"));
    }

    void aboutBox()
    {
        CUiBench bench;
        CAboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::qWait(200);
        Shoot(about, QStringLiteral("about-box"));
    }

private:
    // A failed check returns from this function only: the test is marked as failed, but the
    // calling slot carries on, so the four-station test still takes its second picture.
    void Shoot(QWidget& window, const QString& name)
    {
        const QPixmap shot = GrabFromScreen(window);
        QVERIFY(!shot.isNull());
        // The picture is saved before the layout is checked, so a window that fails still leaves
        // its image, and the failure message names the path.
        const QString path = QStringLiteral(TRELLIQ_SCREENSHOT_DIR "/trelliq-%1-%2.png").arg(name, m_tag);
        QVERIFY(shot.save(path));
        QStringList clipped = ClippedTexts(window);
        const QRect screen = window.screen()->availableGeometry();
        // Position counts as well as size: the whole frame, decorations included, must lie within
        // the area that panels leave free.
        if (!screen.contains(window.frameGeometry())) {
            clipped << QStringLiteral("the window (%1) does not fit on the screen (%2)")
                           .arg(SizeText(window.frameGeometry().size()), SizeText(screen.size()));
        }
        QVERIFY2(clipped.isEmpty(), qPrintable(path + QStringLiteral(":\n") + clipped.join(QLatin1Char('\n'))));
    }

    // Deleted with its contents when the test object is destroyed.
    QTemporaryDir m_configDir;
    QString m_tag;
};

// Supplies main() with the application object that widgets need. The .moc include after it brings
// in the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(CWindowScreenshotTest)
#include "CWindowScreenshotTest.moc"
