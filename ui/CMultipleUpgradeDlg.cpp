#include "ui/CMultipleUpgradeDlg.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include <algorithm>
#include <chrono>

#include "jobs/CJobRequest.h"
#include "links/CDeviceListenerList.h"
#include "links/CNxPlatform.h"
#include "ui/CDemoBenchMenu.h"
#include "ui/CUpgradeWindowKit.h"
#include "ui/CVerdictBand.h"
#include "ui/CWindowJobHistory.h"
#include "ui_CMultipleUpgradeDlg.h"

namespace {

// The auto-burn count of a count radio: "1".."4", and 0 for "*".
int CountOfRadio(int id)
{
    return id == CMultipleUpgradeDlg::IDC_COUNT_EVERY ? CNxStationBoard::kBurnEveryArrival
                                                      : id - CMultipleUpgradeDlg::IDC_COUNT_1 + 1;
}

}  // namespace

CMultipleUpgradeDlg::CMultipleUpgradeDlg(int& autoBurnCount, QWidget* parent)
    : CImageDropDialog(parent),
      m_ui(std::make_unique<Ui::CMultipleUpgradeDlg>()),
      m_stations{CUpgradeHandler(this, 0), CUpgradeHandler(this, 1), CUpgradeHandler(this, 2),
                 CUpgradeHandler(this, 3)},
      m_board(kStations, this),
      m_nAutoBurnCount(autoBurnCount),
      m_settings(kSettingsKey)
{
    for (size_t station = 0; station < m_relays.size(); ++station) {
        m_relays[station] = std::make_unique<CQueuedUpgradeCallback>(this, &m_stations[station]);
        m_trackers[station] = std::make_unique<CJobTracker>(CWindowJobHistory::Recorder(), m_relays[station].get());
    }
    m_ui->setupUi(this);
    const std::array<QLabel*, kStations> bands = {m_ui->stationVerdict0, m_ui->stationVerdict1, m_ui->stationVerdict2,
                                                  m_ui->stationVerdict3};
    for (size_t station = 0; station < bands.size(); ++station) {
        m_verdicts[station] = std::make_unique<CVerdictBand>(bands[station]);
    }
    m_pCountButtons = m_ui->countButtons;
    const std::array<QAbstractButton*, 5> counts = {m_ui->countRadio1, m_ui->countRadio2, m_ui->countRadio3,
                                                    m_ui->countRadio4, m_ui->countRadioEvery};
    for (size_t index = 0; index < counts.size(); ++index) {
        m_pCountButtons->setId(counts[index], IDC_COUNT_1 + static_cast<int>(index));
    }
    m_pInterfaceButtons = m_ui->interfaceButtons;
    m_pInterfaceButtons->setId(m_ui->usbLowRadio, IDC_USB_LOW);
    m_pInterfaceButtons->setId(m_ui->usbHighRadio, IDC_USB_HIGH);

    connect(m_pInterfaceButtons, &QButtonGroup::idClicked, this, &CMultipleUpgradeDlg::OnLinkRadio);
    connect(m_pCountButtons, &QButtonGroup::idClicked, this, &CMultipleUpgradeDlg::OnCountRadio);
    connect(m_ui->browseButton, &QPushButton::clicked, this, &CMultipleUpgradeDlg::OnBrowse);
    connect(m_ui->upgradeButton, &QPushButton::clicked, this, &CMultipleUpgradeDlg::OnUpgrade);
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &CMultipleUpgradeDlg::OnRestartDeadline);

    // After the engines, which have added themselves: they hear a notice before the stations do.
    GetDeviceListenerList().Add(this);
    CDemoBenchMenu::AddTo(this, m_ui->windowLayout, CDemoBenchMenu::Bench::Stations);
    OnInitDialog();
}

CMultipleUpgradeDlg::~CMultipleUpgradeDlg()
{
    GetDeviceListenerList().Remove(this);
    // From here on nothing reaches the window from a worker; the engines end their jobs as they go.
    for (const std::unique_ptr<CQueuedUpgradeCallback>& relay : m_relays) {
        relay->Detach();
    }
    for (size_t station = 0; station < m_hidEngines.size(); ++station) {
        m_hidEngines[station].CancelUpgrade();
        m_highSpeedEngines[station].CancelUpgrade();
    }
}

QWidget* CMultipleUpgradeDlg::Control(int id) const
{
    return CUpgradeWindowKit::FindControl(this, id);
}

QPlainTextEdit* CMultipleUpgradeDlg::StationLog(int station) const
{
    return qobject_cast<QPlainTextEdit*>(Control(IDC_STATION_LOG + station));
}

QProgressBar* CMultipleUpgradeDlg::StationProgress(int station) const
{
    return qobject_cast<QProgressBar*>(Control(IDC_STATION_PROGRESS + station));
}

QLabel* CMultipleUpgradeDlg::StationConnection(int station) const
{
    return qobject_cast<QLabel*>(Control(IDC_STATION_CONNECTION + station));
}

void CMultipleUpgradeDlg::OnInitDialog()
{
    const uint32_t link =
        CRegistrySettings::InRange(m_settings.ReadDword("MInterface"), IDC_USB_LOW, IDC_USB_HIGH, IDC_USB_HIGH);
    m_pInterfaceButtons->button(static_cast<int>(link))->setChecked(true);

    // A count out of range checks "*" but leaves the count where it stood.
    const uint32_t count = m_settings.ReadDword("MUpgradeNum");
    if (count >= static_cast<uint32_t>(IDC_COUNT_1) && count <= static_cast<uint32_t>(IDC_COUNT_EVERY)) {
        m_pCountButtons->button(static_cast<int>(count))->setChecked(true);
        m_nAutoBurnCount = CountOfRadio(static_cast<int>(count));
    } else {
        m_pCountButtons->button(IDC_COUNT_EVERY)->setChecked(true);
    }

    m_strFilePath = m_settings.ReadString("MFilePath");
    m_ui->filePathEdit->setText(CUpgradeWindowKit::FromBytes(m_strFilePath));
    for (int station = 0; station < kStations; ++station) {
        ShowConnection(station, false);
    }
    SyncBoard();
    m_board.SetHighSpeedIdentity(CNxPlatform::Current().GetCustomInterfaceIdentity());
    // What is plugged in already takes its stations as if it had just arrived.
    AssignPresentInterfaces();
}

void CMultipleUpgradeDlg::SyncBoard()
{
    const int link = m_pInterfaceButtons->checkedId();
    m_board.SetLink(link == IDC_USB_LOW    ? CNxStationLink::UsbLow
                    : link == IDC_USB_HIGH ? CNxStationLink::UsbHigh
                                           : CNxStationLink::None);
    m_board.SetAutoBurnCount(m_nAutoBurnCount);
}

void CMultipleUpgradeDlg::OnLinkRadio(int id)
{
    m_settings.WriteDword("MInterface", static_cast<uint32_t>(id));
}

void CMultipleUpgradeDlg::OnCountRadio(int id)
{
    m_nAutoBurnCount = CountOfRadio(id);
    m_settings.WriteDword("MUpgradeNum", static_cast<uint32_t>(id));
}

void CMultipleUpgradeDlg::OnBrowse()
{
    if (const std::optional<QString> path = CUpgradeWindowKit::ChooseImageFile(m_strFilePath)) {
        TakeImagePath(path->toStdString());
    }
}

void CMultipleUpgradeDlg::TakeImagePath(const std::string& path)
{
    m_strFilePath = path;
    m_ui->filePathEdit->setText(CUpgradeWindowKit::FromBytes(path));
    m_settings.WriteString("MFilePath", m_strFilePath);
}

void CMultipleUpgradeDlg::OnImageDropped(const QString& path)
{
    TakeImagePath(path.toStdString());
}

void CMultipleUpgradeDlg::OnUpgrade()
{
    // The path is the one last chosen: text typed into the field is not read back here.
    SyncBoard();
    m_board.UpgradeReady();
}

void CMultipleUpgradeDlg::OnDeviceNotice(DeviceNotice notice)
{
    SyncBoard();
    m_board.OnDeviceNotice(notice);
    ArmRestartTimer();
}

void CMultipleUpgradeDlg::OnStationConnected(int station)
{
    ShowConnection(station, true);
}

void CMultipleUpgradeDlg::OnStationFreed(int station)
{
    ShowConnection(station, false);
}

bool CMultipleUpgradeDlg::IsJobRunning() const
{
    return std::any_of(m_jobRunning.begin(), m_jobRunning.end(), [](bool running) { return running; });
}

void CMultipleUpgradeDlg::OnStationResult(int station, int result)
{
    m_jobRunning.at(static_cast<size_t>(station)) = false;
    m_verdicts.at(static_cast<size_t>(station))->ShowResult(result);
    SetBusyKeyboard(IsJobRunning(), StationLog(station));
    // A product that restarts after its job keeps the station, its log and its verdict.
    m_board.JobEnded(station, result);
    ArmRestartTimer();
}

bool CMultipleUpgradeDlg::OnStartStation(int station, const std::string& devicePath, CNxStationLink link)
{
    // A product restarting during its job or right after it keeps its station
    // and is not started again (see CNxStationBoard): this is a new job.
    ResetStation(station);
    const size_t index = static_cast<size_t>(station);
    CJobTracker* callback = m_trackers[index].get();
    CJobRequest request;
    request.link = link == CNxStationLink::UsbHigh ? CJobLink::UsbHigh : CJobLink::UsbLow;
    request.devicePath = devicePath;
    request.jobKind = CNxUpgradeUtil::kJobApp;
    request.imagePath = m_strFilePath;
    CJobRecord record = request.Record(devicePath);
    record.station = station + 1;
    callback->Begin(std::move(record));
    // A refusal has told its reason into the station's log.
    int started = 0;
    if (link == CNxStationLink::UsbHigh) {
        started =
            m_highSpeedEngines[index].StartUpgrade(request.imagePath, request.jobKind, callback, request.devicePath);
    } else if (link == CNxStationLink::UsbLow) {
        started = m_hidEngines[index].StartUpgrade(request.imagePath, request.jobKind, callback, request.devicePath);
    }
    if (started != 0) {
        m_jobRunning[index] = true;
        SetBusyKeyboard(true, StationLog(station));
    } else {
        callback->Refused();
        m_verdicts[index]->ShowRefused();
    }
    return started != 0;
}

void CMultipleUpgradeDlg::SetStationTimings(const CNxStationTimings& timings)
{
    m_board.SetTimings(timings);
}

void CMultipleUpgradeDlg::ArmRestartTimer()
{
    const std::optional<CNxStationBoard::Clock::time_point> deadline = m_board.NextRestartDeadline();
    if (!deadline) {
        m_restartTimer.stop();
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - CNxStationBoard::Clock::now());
    m_restartTimer.start(std::max(left, std::chrono::milliseconds::zero()));
}

void CMultipleUpgradeDlg::OnRestartDeadline()
{
    m_board.ExpireRestarts();
    ArmRestartTimer();
}

void CMultipleUpgradeDlg::AssignPresentInterfaces()
{
    m_board.ArrivePresent(CNxStationBoard::PresentInterfaces());
}

void CMultipleUpgradeDlg::ShowConnection(int station, bool connected)
{
    QLabel* label = StationConnection(station);
    label->setText(connected ? tr("USB已连接") : tr("USB未连接"));
    CUpgradeWindowKit::SetConnectionColour(label, connected);
}

void CMultipleUpgradeDlg::AppendStationLog(int station, const std::string& text)
{
    QPlainTextEdit* log = StationLog(station);
    CUpgradeWindowKit::InsertAtEnd(log, text);
    m_verdicts.at(static_cast<size_t>(station))->Note(text);
    // The caret to the end, and scrolled into view.
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
}

void CMultipleUpgradeDlg::SetStationProgress(int station, int percent)
{
    StationProgress(station)->setValue(percent);
}

void CMultipleUpgradeDlg::ResetStation(int station)
{
    StationLog(station)->clear();
    StationProgress(station)->setValue(0);
    m_verdicts.at(static_cast<size_t>(station))->Start();
}
