#pragma once

#include <QDialog>
#include <QTimer>

#include <array>
#include <memory>
#include <string>

#include "jobs/CJobTracker.h"
#include "jobs/CNxStationBoard.h"
#include "jobs/CNxStationOwner.h"
#include "links/CMsgHandler.h"
#include "protocols/CNxCustomUpgradeUtil.h"
#include "protocols/CNxHidUpgradeUtil.h"
#include "ui/CImageDropDialog.h"
#include "ui/CQueuedUpgradeCallback.h"
#include "ui/CRegistrySettings.h"
#include "ui/CUpgradeHandler.h"

class CVerdictBand;
class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace Ui {
class CMultipleUpgradeDlg;
}

// The four-station window: the same application image into up to four
// products on USB at once, one engine per station and link. Products take the
// first free station as their interfaces arrive; the auto-burn count starts
// the ready stations when the station of that number gets its product, or at
// every arrival for "*"; "升级" starts them at once. Each station shows its
// own label, connection text, log and progress bar, and its job reports only
// there. A product's removal frees its station.
//
// Everything runs on the window thread: notices come from the device
// manager's descriptor through the main window's event loop, and the
// stations' engines report through queued relays.
class CMultipleUpgradeDlg : public CImageDropDialog, public CMsgHandler, public CNxStationOwner {
    Q_OBJECT

public:
    static constexpr int kStations = 4;
    static constexpr const char* kSettingsKey = "Software\\ORVANE\\Brisolt V3";

    // Control numbers of the window; a station n has the numbers of station 0 plus n.
    static constexpr int IDC_FILE_PATH = 1001;
    static constexpr int IDC_USB_LOW = 1010;
    static constexpr int IDC_USB_HIGH = 1011;
    static constexpr int IDC_BROWSE = 1012;
    static constexpr int IDC_UPGRADE = 1013;
    static constexpr int IDC_STATION_PROGRESS = 1032;
    static constexpr int IDC_STATION_LABEL = 1036;
    static constexpr int IDC_STATION_LOG = 1040;
    static constexpr int IDC_STATION_CONNECTION = 1044;
    static constexpr int IDC_AUTO_BURN_LABEL = 1048;
    static constexpr int IDC_COUNT_1 = 1049;
    static constexpr int IDC_COUNT_EVERY = 1053;

    // autoBurnCount: the auto-burn count, 1..4 or 0 for every arrival; it
    // outlives the window (the main window keeps it for the whole program).
    explicit CMultipleUpgradeDlg(int& autoBurnCount, QWidget* parent = nullptr);
    ~CMultipleUpgradeDlg() override;

    QWidget* Control(int id) const;

    CNxHidUpgradeUtil& HidEngine(int station) { return m_hidEngines.at(static_cast<size_t>(station)); }
    CNxCustomUpgradeUtil& HighSpeedEngine(int station) { return m_highSpeedEngines.at(static_cast<size_t>(station)); }
    // Whether a job of any station is still running.
    bool IsJobRunning() const override;
    const CNxStation& Station(int station) const { return m_board.Station(station); }
    const std::string& FilePath() const { return m_strFilePath; }

    // Device notices, on the window thread.
    void OnDeviceNotice(DeviceNotice notice) override;

    // The stations' helpers; the handlers report through them.
    void AppendStationLog(int station, const std::string& text);
    void SetStationProgress(int station, int percent);
    void ResetStation(int station);
    // A station's verdict band, shown after its job until the next one starts.
    const CVerdictBand& Verdict(int station) const { return *m_verdicts.at(static_cast<size_t>(station)); }

    // The station board's requests.
    void OnStationConnected(int station) override;
    void OnStationFreed(int station) override;
    bool OnStartStation(int station, const std::string& devicePath, CNxStationLink link) override;
    // How long a product upgraded at low speed may take to restart into its new application.
    void SetStationTimings(const CNxStationTimings& timings);
    // A station's job has ended.
    void OnStationResult(int station, int result);

protected:
    void OnImageDropped(const QString& path) override;

private:
    void OnInitDialog();
    void OnLinkRadio(int id);
    void OnCountRadio(int id);
    void OnBrowse();
    void TakeImagePath(const std::string& path);
    void OnUpgrade();
    // The board follows the checked link radio and the process-wide count.
    void SyncBoard();
    void ShowConnection(int station, bool connected);
    // The interfaces plugged in before the window opened take their stations.
    void AssignPresentInterfaces();
    // The board's next restart deadline, on the window thread.
    void ArmRestartTimer();
    void OnRestartDeadline();

    QPlainTextEdit* StationLog(int station) const;
    QProgressBar* StationProgress(int station) const;
    QLabel* StationConnection(int station) const;

    std::unique_ptr<Ui::CMultipleUpgradeDlg> m_ui;
    QButtonGroup* m_pCountButtons = nullptr;
    QButtonGroup* m_pInterfaceButtons = nullptr;

    std::string m_strFilePath;
    // The stations' callbacks, and the relays that bring the engines' calls to
    // them; declared before the engines, so they outlive the workers.
    std::array<CUpgradeHandler, kStations> m_stations;
    std::array<std::unique_ptr<CQueuedUpgradeCallback>, kStations> m_relays;
    // Between each station's engine and its relay: each job's record for the job history.
    std::array<std::unique_ptr<CJobTracker>, kStations> m_trackers;
    std::array<CNxHidUpgradeUtil, kStations> m_hidEngines;
    std::array<CNxCustomUpgradeUtil, kStations> m_highSpeedEngines;
    // From a station's start to its job's result.
    std::array<bool, kStations> m_jobRunning{};
    std::array<std::unique_ptr<CVerdictBand>, kStations> m_verdicts;
    CNxStationBoard m_board;
    int& m_nAutoBurnCount;
    QTimer m_restartTimer;
    CRegistrySettings m_settings;
};
