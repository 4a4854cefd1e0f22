// The settings store on its own: missing values, ranges, text lengths, and
// that every write reaches the per-user store at once.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "ui/CRegistrySettings.h"
#include "ui/CUpgradeDlg.h"

// Qt Test runs init before each test function and before each row of a data function, so a test
// starts with no store file at all. The path set once in initTestCase keeps the real settings of
// whoever runs the tests out of reach.
class CRegistrySettingsTest : public QObject {
    Q_OBJECT

private slots:
    // Has to come first: setPath only affects QSettings objects created after it, so a store
    // opened earlier would still use the user's own directory.
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configDir.path());
    }

    // The result is ignored on purpose, because remove returns false when the file does not exist
    // yet, as before the first test.
    void init() { QFile::remove(StorePath()); }

    void missingValuesGiveTheMarkers()
    {
        CRegistrySettings settings(CUpgradeDlg::kSettingsKey);
        QVERIFY(settings.IsOpen());
        QCOMPARE(settings.ReadDword("Firmware"), CRegistrySettings::kMissingDword);
        QCOMPARE(settings.ReadString("AppPath"), std::string());
    }

    void valuesSurviveTheObjectInTheUsersStore()
    {
        const std::string path = "/固件/产品,第二版/app 1.bin";
        {
            // The inner scope destroys the writer before the file is looked for and before a
            // second object reads the values back.
            CRegistrySettings settings(CUpgradeDlg::kSettingsKey);
            settings.WriteDword("Interface", 1011);
            settings.WriteString("AppPath", path);
        }
        QVERIFY(QFile::exists(StorePath()));
        CRegistrySettings later(CUpgradeDlg::kSettingsKey);
        QCOMPARE(later.ReadDword("Interface"), 1011u);
        QCOMPARE(later.ReadString("AppPath"), path);
    }

    void twoObjectsOnOneKeySeeEachOthersWrites()
    {
        CRegistrySettings mainWindow(CUpgradeDlg::kSettingsKey);
        CRegistrySettings childWindow(CUpgradeDlg::kSettingsKey);
        // Reading the missing value first matters: an object that kept its own copy from that
        // moment would still return an empty text after the other object's write.
        QCOMPARE(mainWindow.ReadString("PortName"), std::string());
        childWindow.WriteString("PortName", "ttyUSB1");
        QCOMPARE(mainWindow.ReadString("PortName"), std::string("ttyUSB1"));
        mainWindow.WriteString("PortName", "ttyUSB2");
        QCOMPARE(childWindow.ReadString("PortName"), std::string("ttyUSB2"));
    }

    // The accepted range is 1005 to 1007 with both ends included, and 1007 is also the default.
    // The last row is 4294967296 + 1006: cut to 32 bits it would become 1006 and pass as valid, so
    // the expected 1007 shows that it must not wrap.
    void numbersOutsideTheRangeGiveTheDefault_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("expected");
        QTest::newRow("missing") << false << QString() << 1007u;
        QTest::newRow("1004") << true << QStringLiteral("1004") << 1007u;
        QTest::newRow("1005") << true << QStringLiteral("1005") << 1005u;
        QTest::newRow("1006") << true << QStringLiteral("1006") << 1006u;
        QTest::newRow("1007") << true << QStringLiteral("1007") << 1007u;
        QTest::newRow("1008") << true << QStringLiteral("1008") << 1007u;
        QTest::newRow("0") << true << QStringLiteral("0") << 1007u;
        QTest::newRow("not a number") << true << QStringLiteral("APP") << 1007u;
        QTest::newRow("more than 32 bits") << true << QStringLiteral("4294968302") << 1007u;
    }

    void numbersOutsideTheRangeGiveTheDefault()
    {
        QFETCH(bool, stored);
        QFETCH(QString, text);
        QFETCH(uint, expected);
        CRegistrySettings settings(CUpgradeDlg::kSettingsKey);
        if (stored) {
            // Written as text, as an operator editing the file might leave it.
            settings.WriteString("Firmware", text.toStdString());
        }
        // Two steps are tested together: ReadDword turns a missing or unusable text into a number,
        // and InRange then replaces a number outside the limits.
        const uint32_t value = settings.ReadDword("Firmware");
        QCOMPARE(CRegistrySettings::InRange(value, 1005, 1007, 1007), expected);
    }

    void aTextMustFitTheBufferWithItsTerminator()
    {
        CRegistrySettings settings(CUpgradeDlg::kSettingsKey);
        // One byte of the buffer belongs to the terminator, so size - 1 is the longest text that
        // comes back. One byte more reads as empty, not as a shortened text.
        const std::string fits(CRegistrySettings::kStringBufferSize - 1, 'a');
        const std::string tooLong(CRegistrySettings::kStringBufferSize, 'a');
        settings.WriteString("LoaderPath", fits);
        settings.WriteString("AppPath", tooLong);
        QCOMPARE(settings.ReadString("LoaderPath"), fits);
        QCOMPARE(settings.ReadString("AppPath"), std::string());
        // Bytes count, not characters: 341 three-byte characters and one more byte make 1024.
        std::string wide;
        for (int i = 0; i < 341; ++i) {
            wide += "固";
        }
        settings.WriteString("AppPath", wide);
        QCOMPARE(settings.ReadString("AppPath"), wide);
        settings.WriteString("AppPath", wide + "x");
        QCOMPARE(settings.ReadString("AppPath"), std::string());
    }

private:
    // QSettings on Unix builds this path from the organisation and application names. It must
    // match the names the settings class uses, or init would remove nothing.
    QString StorePath() const { return m_configDir.path() + QStringLiteral("/ORVANE/Brisolt V3.conf"); }

    QTemporaryDir m_configDir;
};

QTEST_GUILESS_MAIN(CRegistrySettingsTest)
#include "CRegistrySettingsTest.moc"
