#include "ui/CMultipleUpgradeDlg.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include "links/CDeviceListenerList.h"
#include "ui/CDemoBenchMenu.h"
#include "ui/CUpgradeWindowKit.h"
#include "ui/UpgradeState.h"
#include "ui_CMultipleUpgradeDlg.h"

namespace {

// The auto-burn count of a count radio: "1".."4", and 0 for "*".
int CountOfRadio(int id)
{
    return id == CMultipleUpgradeDlg::IDC_COUNT_EVERY ? CNxStationBoard::kBurnEveryArrival
                                                      : id - CMultipleUpgradeDlg::IDC_COUNT_1 + 1;
}

}  // namespace

CMultipleUpgradeDlg::CMultipleUpgradeDlg(QWidget* parent)
    : CImageDropDialog(parent),
      m_ui(std::make_unique<Ui::CMultipleUpgradeDlg>()),
      m_stations{CUpgradeHandler(this, 0), CUpgradeHandler(this, 1), CUpgradeHandler(this, 2),
                 CUpgradeHandler(this, 3)},
      m_board(kStations, this),
      m_settings(kSettingsKey)
{
    for (size_t station = 0; station < m_relays.size(); ++station) {
        m_relays[station] = std::make_unique<CQueuedUpgradeCallback>(this, &m_stations[station]);
    }
    m_ui->setupUi(this);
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
        m_customEngines[station].CancelUpgrade();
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
        g_nAutoBurnCount = CountOfRadio(static_cast<int>(count));
    } else {
        m_pCountButtons->button(IDC_COUNT_EVERY)->setChecked(true);
    }

    m_strFilePath = m_settings.ReadString("MFilePath");
    m_ui->filePathEdit->setText(CUpgradeWindowKit::FromBytes(m_strFilePath));
    for (int station = 0; station < kStations; ++station) {
        ShowConnection(station, false);
    }
    SyncBoard();
}

void CMultipleUpgradeDlg::SyncBoard()
{
    const int link = m_pInterfaceButtons->checkedId();
    m_board.SetLink(link == IDC_USB_LOW    ? CNxStationLink::UsbLow
                    : link == IDC_USB_HIGH ? CNxStationLink::UsbHigh
                                           : CNxStationLink::None);
    m_board.SetAutoBurnCount(g_nAutoBurnCount);
}

void CMultipleUpgradeDlg::OnLinkRadio(int id)
{
    m_settings.WriteDword("MInterface", static_cast<uint32_t>(id));
}

void CMultipleUpgradeDlg::OnCountRadio(int id)
{
    g_nAutoBurnCount = CountOfRadio(id);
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
}

void CMultipleUpgradeDlg::OnStationConnected(int station)
{
    ShowConnection(station, true);
}

void CMultipleUpgradeDlg::OnStationFreed(int station)
{
    ShowConnection(station, false);
}

bool CMultipleUpgradeDlg::JobRunsOn(const std::string& devicePath)
{
    for (size_t index = 0; index < m_jobPaths.size(); ++index) {
        const bool busy = m_hidEngines[index].IsBusy() != 0 || m_customEngines[index].IsBusy() != 0;
        if (busy && SameDevicePath(m_jobPaths[index], devicePath)) {
            return true;
        }
    }
    return false;
}

void CMultipleUpgradeDlg::OnStartStation(int station, const std::string& devicePath, CNxStationLink link)
{
    // A low-speed product restarts into its boot loader in the middle of its job and so
    // leaves and arrives again: its running job goes on, and no second engine (nor a
    // cleared log) may meet the same product.
    if (JobRunsOn(devicePath)) {
        return;
    }
    ResetStation(station);
    const size_t index = static_cast<size_t>(station);
    m_jobPaths[index] = devicePath;
    CQueuedUpgradeCallback* callback = m_relays[index].get();
    // The start's result is not looked at: a refusal has told its reason into the station's log.
    if (link == CNxStationLink::UsbHigh) {
        m_customEngines[index].StartUpgrade(m_strFilePath, CNxUpgradeUtil::kJobApp, callback, devicePath);
    } else if (link == CNxStationLink::UsbLow) {
        m_hidEngines[index].StartUpgrade(m_strFilePath, CNxUpgradeUtil::kJobApp, callback, devicePath);
    }
}

void CMultipleUpgradeDlg::ShowConnection(int station, bool connected)
{
    QLabel* label = StationConnection(station);
    label->setText(connected ? QStringLiteral("USB已连接") : QStringLiteral("USB未连接"));
    CUpgradeWindowKit::SetConnectionColour(label, connected);
}

void CMultipleUpgradeDlg::AppendStationLog(int station, const std::string& text)
{
    QPlainTextEdit* log = StationLog(station);
    CUpgradeWindowKit::InsertAtEnd(log, text);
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
}
