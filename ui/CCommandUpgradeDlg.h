#pragma once

#include <QDialog>
#include <QPixmap>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/CNxUpgradeCallback.h"
#include "links/CMsgHandler.h"
#include "jobs/CCommandUpgradeEngines.h"
#include "jobs/CJobTracker.h"
#include "links/CNxComPort.h"
#include "protocols/CNxComUpgradeUtil.h"
#include "protocols/CNxHidUpgradeUtil.h"
#include "ui/CImageDropDialog.h"
#include "ui/CQueuedUpgradeCallback.h"
#include "ui/CRegistrySettings.h"
#include "ui/CUpgradeWindowKit.h"

class CElapsedSecondsCounter;
class CVerdictBand;
class QButtonGroup;

namespace Ui {
class CCommandUpgradeDlg;
}

// The window's own pause: the elapsed-seconds tick. Tests shorten it.
struct CCommandUpgradeDlgTimings {
    std::chrono::milliseconds elapsedTick{1000};
};

// The command-upgrade window: upgrades the application of a product that is
// running it, which the engine first commands into its boot loader. The
// operator picks the product family, the link ("串口", or "USB低速": the
// product's USB virtual serial port, then its HID interface), the serial port
// and the image, and presses "升级". Its log, progress bar, elapsed-seconds
// counter and lamp behave as the main window's.
//
// Everything runs on the window thread; the engines reach the window only
// through m_relay, which queues their calls onto it.
class CCommandUpgradeDlg : public CImageDropDialog, public CMsgHandler, public CNxUpgradeCallback {
    Q_OBJECT

public:
    static constexpr const char* kSettingsKey = "Software\\ORVANE\\Brisolt V3";

    // Control numbers of the window.
    static constexpr int IDC_LOG = 1000;
    static constexpr int IDC_FILE_PATH = 1001;
    static constexpr int IDC_PROGRESS = 1003;
    static constexpr int IDC_INTERFACE_GROUP = 1008;
    static constexpr int IDC_SERIAL = 1009;
    static constexpr int IDC_USB_LOW = 1010;
    static constexpr int IDC_BROWSE = 1012;
    static constexpr int IDC_UPGRADE = 1013;
    static constexpr int IDC_LAMP = 1015;
    static constexpr int IDC_PRODUCT_GROUP = 1021;
    static constexpr int IDC_PRODUCT_1900 = 1022;
    static constexpr int IDC_PRODUCT_1910 = 1023;
    static constexpr int IDC_PRODUCT_8100 = 1024;
    static constexpr int IDC_PRODUCT_RX44 = 1025;
    static constexpr int IDC_PRODUCT_ZP71 = 1026;
    static constexpr int IDC_PORT = 1030;

    // The data-phase rate of serial jobs.
    static constexpr uint32_t kSerialDataRate = CJobRequest::kDefaultRate;

    explicit CCommandUpgradeDlg(QWidget* parent = nullptr);
    ~CCommandUpgradeDlg() override;

    QWidget* Control(int id) const;

    void SetTimings(const CCommandUpgradeDlgTimings& timings) { m_timings = timings; }
    CNxComUpgradeUtil& SerialEngine() { return m_comUpgrade; }
    CRX4400UpgradeUtil& RX4400Engine() { return m_engines.RX4400(); }
    CZP714UpgradeUtil& ZP714Engine() { return m_engines.ZP714(); }
    CNxVComUpgradeUtil& VirtualComEngine() { return m_engines.VirtualCom(); }
    CTQ19xxUpgradeUtil& TQ19xxEngine() { return m_engines.TQ19xx(); }

    // The engine's side, on the window thread (engines reach it through m_relay).
    void OnUpgradeMessage(std::string text) override;
    void OnUpgradeProgress(int percent) override;
    void OnUpgradeResult(int result) override;
    // Device notices, on the window thread.
    void OnDeviceNotice(DeviceNotice notice) override;

    // Appends text to the log as it is and scrolls to its last line.
    void AppendLog(const std::string& text);

    // The state of the members the fields are bound to.
    const std::string& FilePath() const { return m_strFilePath; }
    const std::string& PortName() const { return m_strPortName; }
    bool IsElapsedTimerRunning() const;
    // The seconds the end-of-job counter shows; the lamp's state (LAMP_*), grey whenever the window is made.
    int ElapsedSeconds() const;
    uint8_t LampState() const { return m_nLampState; }
    bool IsJobRunning() const override { return m_bJobRunning; }

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnImageDropped(const QString& path) override;

private:
    void OnInitDialog();
    void OnProductRadio(int id);
    void OnLinkRadio(int id);
    void OnPortSelected();
    void OnBrowse();
    void TakeImagePath(const QString& path);
    void OnUpgrade();
    // Starts the engine the routing table names for link and product; 1 when a job was started.
    int StartJob(int link, int product);

    void WriteFields();
    void ReadFieldsBack();
    void FillComPortList();
    // The path a port entry's name stands for (the name itself when no entry has it).
    std::string PortArgument(const std::string& name) const;
    void DrawLamp(int state);
    void ShowMessageBox(const QString& text);

    std::unique_ptr<Ui::CCommandUpgradeDlg> m_ui;
    QButtonGroup* m_pProductButtons = nullptr;
    QButtonGroup* m_pInterfaceButtons = nullptr;
    CElapsedSecondsCounter* m_pElapsedCounter = nullptr;
    std::unique_ptr<CVerdictBand> m_pVerdict;
    std::array<QPixmap, 3> m_lamps;
    static constexpr int LAMP_SHOWN_NONE = -1;
    int m_nLampShown = LAMP_SHOWN_NONE;
    uint8_t m_nLampState = LAMP_NEUTRAL;
    CCommandUpgradeDlgTimings m_timings;

    // Declared before the engines, so it outlives their workers.
    CQueuedUpgradeCallback m_relay;
    // Stands between the engines and m_relay: each job's record for the job history.
    CJobTracker m_tracker;
    // Held only: this window never starts these two.
    CNxComUpgradeUtil m_comUpgrade;
    CNxHidUpgradeUtil m_hidUpgrade;
    // The engines of the product families: RX4400, ZP714, virtual-COM and TQ19xx.
    CCommandUpgradeEngines m_engines;
    CRegistrySettings m_settings;

    std::string m_strFilePath;
    std::string m_strPortName = CNxComPort::kDefaultPortName;
    // From a start to the job's result.
    bool m_bJobRunning = false;
};
