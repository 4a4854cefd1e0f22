/*
 * Gives a window test a simulated set of products and a predictable start. Constructing a bench
 * installs a simulated device bus as the platform and empties the settings store; products are
 * then added, choices are stored, and only after that is the window created, because it reads both
 * as it starts. The static helpers work without a bench: they read and write the store, shorten
 * the waits of a window and its three engines, and deal with modal boxes from timers while the
 * caller is blocked. The bench must outlive the window, since its destructor takes the bus out of
 * force.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QString>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "links/CNxPlatform.h"
#include "protocols/CNxComUpgradeUtil.h"
#include "protocols/CNxCustomUpgradeUtil.h"
#include "protocols/CNxHidUpgradeUtil.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimHighSpeedProduct.h"
#include "sim/CSimSerialBootLoader.h"
#include "ui/CJobDialog.h"
#include "ui/CUpgradeDlg.h"
#include "ui/CUpgradeWindowKit.h"

// The products of one test on the simulated device bus, put in force before
// the window exists; an empty settings store and the program-start state,
// as at a fresh start of the program.
class CUiBench {
public:
    // The two USB locations differ so that a low-speed and a high-speed product can be attached
    // together with the default arguments.
    static constexpr const char* kSerialPortName = "ttySIM0";
    static constexpr const char* kHidLocation = "1-4.2";
    static constexpr const char* kHighSpeedLocation = "1-4.3";

    CUiBench() : m_bus(std::make_shared<CSimDeviceBus>())
    {
        CNxPlatform::Install(m_bus);
        ClearSettings();
    }

    // The bus stops being the platform before its devices are removed. A location may be detached
    // here a second time, since Detach does not take it off the list and a test may have used it
    // for two products in turn.
    ~CUiBench()
    {
        CNxPlatform::Install(nullptr);
        for (const std::string& location : m_locations) {
            m_bus->Detach(location);
        }
    }

    // A copy would uninstall the platform and detach the products when it went, while the first
    // bench was still in use.
    CUiBench(const CUiBench&) = delete;
    CUiBench& operator=(const CUiBench&) = delete;

    // The test must have redirected the user scope with QSettings::setPath beforehand; otherwise
    // this empties the real settings of the person running it.
    static void ClearSettings()
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVANE"),
                        QStringLiteral("Brisolt V3"));
        store.clear();
        store.sync();
    }

    // Choices meant for the start of a window have to be stored before that window is constructed.
    static void Store(const QString& name, const QVariant& value)
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVANE"),
                        QStringLiteral("Brisolt V3"));
        store.setValue(name, value);
        store.sync();
    }

    // A name that was never stored gives an invalid QVariant, which reads as 0 or as an empty text
    // in the callers' comparisons.
    static QVariant Stored(const QString& name)
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVANE"),
                        QStringLiteral("Brisolt V3"));
        return store.value(name);
    }

    // A serial product on a pseudo-terminal, listed as a port with this name.
    CSimSerialBootLoader& AddSerialProduct(CSimBootLoaderOptions options = FastSerialProduct(),
                                           const std::string& name = kSerialPortName,
                                           const std::string& hardwareId = "SIM\\SERIAL")
    {
        // Held through a pointer so that the returned reference stays valid when the vector grows
        // for another product.
        m_serialProducts.push_back(std::make_unique<CSimSerialBootLoader>(std::move(options)));
        CSimSerialBootLoader& product = *m_serialProducts.back();
        CNxSerialPortInfo port;
        port.name = name;
        // The pseudo-terminal's path is only known once the product exists, so the port is
        // described after construction. The window lists the name; the path is what leads to the
        // simulated product.
        port.path = product.PortPath();
        port.friendlyName = "Simulated serial product (" + name + ")";
        port.hardwareId = hardwareId;
        m_bus->RegisterSerialPort(port);
        return product;
    }

    std::shared_ptr<CSimHidProduct> AttachHid(CSimHidProductOptions options = FastHidProduct(),
                                              const std::string& location = kHidLocation)
    {
        auto product = std::make_shared<CSimHidProduct>(std::move(options));
        // The product is returned even if the bus refuses it, but only a location that was really
        // taken is remembered for the destructor.
        if (m_bus->Attach(product, location)) {
            m_locations.push_back(location);
        }
        return product;
    }

    std::shared_ptr<CSimHighSpeedProduct> AttachHighSpeed(CSimHighSpeedOptions options = FastHighSpeedProduct(),
                                                          const std::string& location = kHighSpeedLocation)
    {
        auto product = std::make_shared<CSimHighSpeedProduct>(std::move(options));
        if (m_bus->AttachHighSpeed(product, location)) {
            m_locations.push_back(location);
        }
        return product;
    }

    void Detach(const std::string& location = kHidLocation) { m_bus->Detach(location); }

    CSimDeviceBus& Bus() { return *m_bus; }

    static CSimBootLoaderOptions FastSerialProduct()
    {
        CSimBootLoaderOptions options;
        options.versionText = "TRELLIQ-SIM BIOS V1.00";
        options.rateSwitchDelay = std::chrono::milliseconds(5);
        options.verifyTime = std::chrono::milliseconds(50);
        return options;
    }

    static CSimHidProductOptions FastHidProduct()
    {
        CSimHidProductOptions options;
        // No pause between reports, so a job runs at full speed. Tests that must catch a job
        // halfway set 1000 microseconds instead.
        options.reportInterval = std::chrono::microseconds(0);
        options.restartDelay = std::chrono::milliseconds(100);
        options.burnTime = std::chrono::milliseconds(50);
        options.verifyTime = std::chrono::milliseconds(50);
        return options;
    }

    static CSimHighSpeedOptions FastHighSpeedProduct()
    {
        CSimHighSpeedOptions options;
        options.burnTime = std::chrono::milliseconds(50);
        return options;
    }

    // The engines' and the window's pauses, shortened through their own settings.
    static void UseFastTimings(CUpgradeDlg& window)
    {
        // Each struct starts from its defaults and is handed over whole, so fields not named here
        // go back to their defaults. A test that wants one more change reads the window's timings
        // after this call, alters them and sets them again.
        CNxComTimings serial;
        serial.rateSwitchSettle = std::chrono::milliseconds(40);
        serial.afterAppEcho = std::chrono::milliseconds(40);
        serial.afterLoaderCommand = std::chrono::milliseconds(60);
        serial.verifyLimit = std::chrono::milliseconds(1500);
        serial.replyLimit = std::chrono::milliseconds(800);
        serial.port.readPerByte = std::chrono::milliseconds(4);
        serial.port.readConstant = std::chrono::milliseconds(150);
        window.SerialEngine().SetTimings(serial);

        CNxHidTimings hid;
        // These are upper limits, not pauses: the simulated product restarts in 100 ms and burns
        // or verifies in 50 ms, so 3 s is only used up when an answer is missing.
        hid.restartLimit = std::chrono::milliseconds(3000);
        hid.finalReplyWait = std::chrono::milliseconds(3000);
        hid.verifyReplyWait = std::chrono::milliseconds(3000);
        hid.replyLimit = std::chrono::milliseconds(3000);
        window.HidEngine().SetTimings(hid);

        CNxCustomTimings highSpeed;
        highSpeed.verdictWait = std::chrono::milliseconds(3000);
        highSpeed.headerWriteLimit = std::chrono::milliseconds(3000);
        highSpeed.versionReadLimit = std::chrono::milliseconds(3000);
        highSpeed.dataWriteLimit = std::chrono::milliseconds(3000);
        window.HighSpeedEngine().SetTimings(highSpeed);

        CUpgradeDlgTimings own;
        own.elapsedTick = std::chrono::milliseconds(50);
        // Longer than the product's own 2 s: a busy test machine must not lose an answer.
        own.answerWait = std::chrono::milliseconds(3000);
        own.afterReturn = std::chrono::milliseconds(50);
        own.returnLimit = std::chrono::milliseconds(3000);
        window.SetTimings(own);
    }

    // What a window asked before it closed, if it asked.
    struct CCloseQuestion {
        bool asked = false;
        QString text;
        QString defaultAnswer;
    };

    // Answers the next question a window asks before it closes: with its
    // default button (Enter), or with the answer that closes the window.
    static void AnswerCloseQuestion(CCloseQuestion& seen, bool close)
    {
        // Call this before the action that closes the window. The box blocks its caller in its own
        // event loop, and the zero timer fires inside that loop. Without a box the timer fires at
        // the next turn of the event loop and leaves asked false. The caller's struct is held by
        // reference, so it must live until then.
        QTimer::singleShot(0, [&seen, close] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            seen.asked = true;
            seen.text = box->text();
            seen.defaultAnswer = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
            if (!close) {
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
            // The closing answer is found by its text, as it is not the default button.
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == CJobDialog::CloseAnswerText()) {
                    button->click();
                }
            }
        });
    }

    // Closes every modal window other than owner that opens while it watches, and counts them.
    class CModalWatch {
    public:
        explicit CModalWatch(QWidget* owner) : m_pOwner(owner)
        {
            // The timer is a member, so the connection ends with the watch and the captured
            // pointer cannot outlive it.
            QObject::connect(&m_timer, &QTimer::timeout, [this] {
                QWidget* modal = QApplication::activeModalWidget();
                if (modal != nullptr && modal != m_pOwner) {
                    // The class name is noted before closing, because a window may delete itself
                    // when it closes.
                    opened << QString::fromLatin1(modal->metaObject()->className());
                    modal->close();
                }
            });
            m_timer.start(10);
        }
        QStringList opened;

    private:
        QWidget* m_pOwner;
        QTimer m_timer;
    };

private:
    // Shared with the platform while it is installed there.
    std::shared_ptr<CSimDeviceBus> m_bus;
    std::vector<std::unique_ptr<CSimSerialBootLoader>> m_serialProducts;
    std::vector<std::string> m_locations;
};
