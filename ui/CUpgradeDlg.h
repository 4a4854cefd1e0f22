#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/CNxUpgradeCallback.h"
#include "jobs/CForcedSwitchCallback.h"
#include "jobs/CForcedSwitchJob.h"
#include "jobs/CVersionQueryCallback.h"
#include "jobs/CVersionQueryJob.h"
#include "links/CMsgHandler.h"
#include "protocols/CNxComUpgradeUtil.h"
#include "protocols/CNxCustomUpgradeUtil.h"
#include "protocols/CNxHidUpgradeUtil.h"
#include "protocols/CRX4400UpgradeUtil.h"
#include "protocols/CZP714UpgradeUtil.h"
#include "ui/CImageDropDialog.h"
#include "jobs/CJobRequest.h"
#include "jobs/CJobTracker.h"
#include "ui/CQueuedUpgradeCallback.h"
#include "ui/CRegistrySettings.h"
#include "ui/CUpgradeWindowKit.h"

class CDeviceNoticeNotifier;
class CElapsedSecondsCounter;
class CVerdictBand;
class QAction;
class QButtonGroup;
class QComboBox;
class QMenuBar;

namespace Ui {
class CUpgradeDlg;
}

// The pauses and limits of the main window: the elapsed-seconds tick and the
// waits of the version query and the forced switch (see CProductWaits). The
// defaults are the product's own; tests shorten them through SetTimings.
struct CUpgradeDlgTimings {
    std::chrono::milliseconds elapsedTick{1000};
    std::chrono::milliseconds answerWait = CProductWaits::kAnswerWait;
    std::chrono::milliseconds afterReturn = CProductWaits::kAfterReturn;
    std::chrono::milliseconds returnLimit = CProductWaits::kReturnLimit;
    std::chrono::milliseconds returnPoll = CProductWaits::kReturnPoll;
};

// The program's main window: the operator picks an image, the firmware kind
// and the link, starts the matching engine and watches its log, progress bar,
// elapsed-seconds counter and result lamp. It follows device arrivals and
// removals, reads the product's version, and switches a product attached at
// low speed over to high speed before upgrading it there.
//
// The version query and the forced switch are jobs of their own (jobs/); the
// window is their front end. Everything here runs on the window thread except
// the jobs' callbacks, which arrive on the jobs' threads: the engines and the
// jobs reach the window only through m_relay, which queues their calls onto
// the window thread.
class CUpgradeDlg : public CImageDropDialog,
                    public CNxUpgradeCallback,
                    public CMsgHandler,
                    private CVersionQueryCallback,
                    private CForcedSwitchCallback {
    Q_OBJECT

public:
    static constexpr const char* kSettingsKey = "Software\\ORVANE\\Brisolt V3";

    // Control numbers of the window.
    static constexpr int IDC_LOG = 1000;
    static constexpr int IDC_FILE_PATH = 1001;
    static constexpr int IDC_PROGRESS = 1003;
    static constexpr int IDC_FIRMWARE_GROUP = 1004;
    static constexpr int IDC_BIOS = 1005;
    static constexpr int IDC_LOADER = 1006;
    static constexpr int IDC_APP = 1007;
    static constexpr int IDC_INTERFACE_GROUP = 1008;
    static constexpr int IDC_SERIAL = 1009;
    static constexpr int IDC_USB_LOW = 1010;
    static constexpr int IDC_USB_HIGH = 1011;
    static constexpr int IDC_BROWSE = 1012;
    static constexpr int IDC_UPGRADE = 1013;
    static constexpr int IDC_USB_STATE = 1014;
    static constexpr int IDC_LAMP = 1015;
    static constexpr int IDC_TITLE = 1016;
    static constexpr int IDC_PORT = 1030;
    static constexpr int IDC_MULTIPLE_UPGRADE = 1054;
    static constexpr int IDC_VERSION = 1056;
    static constexpr int IDC_GET_VERSION = 1057;
    static constexpr int IDC_FORCE = 1059;
    // Menu commands.
    static constexpr int ID_EXIT = 32771;
    static constexpr int ID_COMMAND_UPGRADE = 32772;
    static constexpr int ID_ABOUT = 32773;

    // The data-phase rate of serial jobs.
    static constexpr uint32_t kSerialDataRate = 115200;

    explicit CUpgradeDlg(QWidget* parent = nullptr);
    ~CUpgradeDlg() override;

    // A control by its number, a menu command by its number; null if there is none.
    QWidget* Control(int id) const;
    QAction* MenuCommand(int id) const;

    void SetTimings(const CUpgradeDlgTimings& timings);
    const CUpgradeDlgTimings& GetTimings() const { return m_timings; }

    CNxComUpgradeUtil& SerialEngine() { return m_comUpgrade; }
    CNxHidUpgradeUtil& HidEngine() { return m_hidUpgrade; }
    CNxCustomUpgradeUtil& HighSpeedEngine() { return m_highSpeedUpgrade; }

    // The engine's side, on the window thread (engines reach it through m_relay).
    void OnUpgradeMessage(std::string text) override;
    void OnUpgradeProgress(int percent) override;
    void OnUpgradeResult(int result) override;
    // Device notices, on the window thread.
    void OnDeviceNotice(DeviceNotice notice) override;

    // Appends text to the log as it is and scrolls to its last line.
    void AppendLog(const std::string& text);
    // Before an engine's start: the request's record begins, for the interface the job is for.
    void BeginJobRecord(const CJobRequest& request, const std::string& interfacePath);
    // One tick of the elapsed-seconds counter (timer 1).
    void ElapsedSecondsTick();

    // The state of the members the fields are bound to.
    const std::string& FilePath() const { return m_strFilePath; }
    const std::string& PortName() const { return m_strPortName; }
    int ForceHighSpeed() const { return m_bForceHighSpeed; }
    bool IsElapsedTimerRunning() const;
    // The lamp's state (LAMP_*): grey at start and while a job runs.
    uint8_t LampState() const { return m_nLampState; }
    // Whether the version query or the forced switch is still running.
    bool IsWorkerRunning() const { return m_versionQuery.IsRunning() || m_forcedSwitch.IsRunning(); }
    bool IsVersionQueryRunning() const { return m_versionQuery.IsRunning(); }
    bool IsForcedSwitchRunning() const { return m_bForcedSwitch; }
    // The four-station window's auto-burn count: 1..4, or 0 for every arrival.
    // It outlives that window, for as long as this one lives.
    int& AutoBurnCount() { return m_nAutoBurnCount; }
    // Whether a job (or the forced switch before it) runs on the product.
    bool IsJobRunning() const override { return m_bJobRunning; }

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnImageDropped(const QString& path) override;

private:
    enum class ProbeHit { None, Hid, HighSpeed, VirtualCom };

    void OnInitDialog();
    void BuildMenu();
    void WatchDeviceNotices();

    void OnUpgrade();
    void OnBrowse();
    void TakeImagePath(const QString& path);
    void OnFirmwareRadio(int id);
    void OnLinkRadio(int id);
    void OnPortSelected();
    void OnVersionQuery();
    void OnAbout();
    void OnHistory();
    void OnCommandUpgrade();
    void OnMultipleUpgrade();

    void WriteFields();
    void ReadFieldsBack();
    void SetForceHighSpeed(int force);
    // Enables what may start while no job and no version query runs.
    void ShowBusy();
    // A start that wrote nothing: the red lamp and the red band.
    void ShowRefused();
    void ShowUsbState(const std::string& classText);
    void UpdateUsbColour();
    void DrawLamp(int state);
    void FillComPortList();
    // Looks for an attached product as at start; portName gets the virtual serial port's name.
    ProbeHit ProbeAttachedProduct(std::string& portName);
    void ShowProbeHit(ProbeHit hit);
    // The path a port entry's name stands for (the name itself when no entry has it).
    std::string PortArgument(const std::string& name) const;
    int CheckedFirmware() const;
    int CheckedLink() const;

    // The jobs' side, on their threads: each call is queued onto the window thread.
    void OnVersionText(std::string text) override;
    void OnVersionProblem(CVersionQueryCallback::Problem problem, std::string text) override;
    void OnVersionResult(CProductJobOutcome outcome) override;
    void OnSwitchLine(CForcedSwitchCallback::Line line, std::string text) override;
    void OnSwitchResult(CProductJobOutcome outcome, std::string highSpeedPath) override;
    // The forced switch has ended: starts the high-speed job on the product that came back as highSpeedPath.
    void FinishForcedSwitch(const std::string& highSpeedPath);
    CProductWaits JobWaits() const;
    void SetVersionText(const std::string& text);
    void ShowMessageBox(const QString& text, bool errorBox);

    std::unique_ptr<Ui::CUpgradeDlg> m_ui;
    QMenuBar* m_pMenuBar = nullptr;
    QButtonGroup* m_pFirmwareButtons = nullptr;
    QButtonGroup* m_pInterfaceButtons = nullptr;
    // The seconds counter at the end of the log, shared with the command-upgrade window.
    CElapsedSecondsCounter* m_pElapsedCounter = nullptr;
    std::unique_ptr<CVerdictBand> m_pVerdict;
    CDeviceNoticeNotifier* m_pNoticeNotifier = nullptr;
    QPixmap m_logo;
    std::array<QPixmap, 3> m_lamps;
    static constexpr int LAMP_SHOWN_NONE = -1;
    int m_nLampShown = LAMP_SHOWN_NONE;
    CUpgradeDlgTimings m_timings;

    // Declared before the engines, so it outlives their workers.
    CQueuedUpgradeCallback m_relay;
    // Stands between the engines and m_relay: each job's record for the job history.
    CJobTracker m_tracker;
    CNxComUpgradeUtil m_comUpgrade;
    CNxHidUpgradeUtil m_hidUpgrade;
    CNxCustomUpgradeUtil m_highSpeedUpgrade;
    // Held as the command-upgrade products' engines, never started by this window.
    CRX4400UpgradeUtil m_rx4400Upgrade;
    CZP714UpgradeUtil m_zp714Upgrade;
    // After the relay, so that they end before it.
    CVersionQueryJob m_versionQuery{this};
    CForcedSwitchJob m_forcedSwitch{this};
    CRegistrySettings m_settings;

    std::string m_strFilePath;
    std::string m_strPortName = CNxComPort::kDefaultPortName;
    int m_bForceHighSpeed = 0;
    // From a start (or the forced switch's) to the job's result; from a version query's start to its end.
    bool m_bJobRunning = false;
    bool m_bQueryRunning = false;
    // From the forced switch's start to the window's hearing of its end.
    bool m_bForcedSwitch = false;
    uint8_t m_nLampState = LAMP_NEUTRAL;
    bool m_bUsbConnected = false;
    int m_nAutoBurnCount = 0;
};
