#include "ui/CUpgradeDlg.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QSocketNotifier>

#include <algorithm>
#include <system_error>
#include <vector>

#include "engine/CNxUpgradeMessages.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxLinkNotes.h"
#include "links/CNxPlatform.h"
#include "links/CNxPortLookup.h"
#include "ui/CAboutDlg.h"
#include "ui/CCommandUpgradeDlg.h"
#include "ui/CElapsedSecondsCounter.h"
#include "ui/CHistoryDlg.h"
#include "ui/CMultipleUpgradeDlg.h"
#include "ui/CUpgradeWindowKit.h"
#include "ui/CVerdictBand.h"
#include "ui/CWindowJobHistory.h"
#include "ui/CWindowTranslation.h"
#include "ui/UpgradeState.h"
#include "ui_CUpgradeDlg.h"

// Outside any namespace, as the resource initialiser must be.
static void LoadWindowResources()
{
    Q_INIT_RESOURCE(trelliq);
}

namespace {

// Commands of the product's HID interface used by the version query and the forced switch.
constexpr uint8_t kHidCmdBiosVersion = '0';
constexpr uint8_t kHidCmdProbe = '1';
constexpr uint8_t kHidCmdRestartToLoader = 'B';
constexpr uint8_t kHidCmdHighSpeed = 0x80;
constexpr uint8_t kHidReplyRestart = '2';
constexpr uint8_t kHidReplyLoaderReady = '6';
constexpr uint8_t kHidReplyHighSpeed = 0x81;
constexpr int kReplyCodeByte = 1;
constexpr int kTextLengthByte = 2;
constexpr int kTextStartByte = 3;

// Menu bytes of the serial version query.
constexpr uint8_t kSerialCmdBiosVersion = '0';
constexpr uint8_t kSerialCmdProbe = '1';
constexpr uint8_t kSerialCmdMenu = '2';
constexpr uint8_t kSerialCmdLoaderVersion = '8';

const QColor kTitleColour(255, 0, 0);

}  // namespace

CUpgradeDlg::CUpgradeDlg(QWidget* parent)
    : CImageDropDialog(parent), m_ui(std::make_unique<Ui::CUpgradeDlg>()), m_relay(this, this),
      m_tracker(CWindowJobHistory::Recorder(), &m_relay), m_settings(kSettingsKey)
{
    LoadWindowResources();
    m_ui->setupUi(this);
    m_logo = CUpgradeWindowKit::WithWhiteTransparent(QStringLiteral(":/trelliq/logo144.png"));
    m_ui->logoLabel->setPixmap(m_logo);
    m_lamps = CUpgradeWindowKit::LampPixmaps();

    m_pFirmwareButtons = m_ui->firmwareButtons;
    m_pFirmwareButtons->setId(m_ui->biosRadio, IDC_BIOS);
    m_pFirmwareButtons->setId(m_ui->loaderRadio, IDC_LOADER);
    m_pFirmwareButtons->setId(m_ui->appRadio, IDC_APP);
    m_pInterfaceButtons = m_ui->interfaceButtons;
    m_pInterfaceButtons->setId(m_ui->serialRadio, IDC_SERIAL);
    m_pInterfaceButtons->setId(m_ui->usbLowRadio, IDC_USB_LOW);
    m_pInterfaceButtons->setId(m_ui->usbHighRadio, IDC_USB_HIGH);

    BuildMenu();
    m_ui->clientArea->installEventFilter(this);
    m_ui->lampView->installEventFilter(this);

    m_pElapsedCounter = new CElapsedSecondsCounter(m_ui->logEdit, this);
    m_pVerdict = std::make_unique<CVerdictBand>(m_ui->verdictBand);

    connect(m_ui->upgradeButton, &QPushButton::clicked, this, &CUpgradeDlg::OnUpgrade);
    connect(m_ui->browseButton, &QPushButton::clicked, this, &CUpgradeDlg::OnBrowse);
    connect(m_pFirmwareButtons, &QButtonGroup::idClicked, this, &CUpgradeDlg::OnFirmwareRadio);
    connect(m_pInterfaceButtons, &QButtonGroup::idClicked, this, &CUpgradeDlg::OnLinkRadio);
    connect(m_ui->portCombo, &QComboBox::activated, this, &CUpgradeDlg::OnPortSelected);
    connect(m_ui->forceCheck, &QCheckBox::clicked, this, &CUpgradeDlg::ReadFieldsBack);
    connect(m_ui->versionButton, &QPushButton::clicked, this, &CUpgradeDlg::OnVersionQuery);
    connect(m_ui->multipleUpgradeButton, &QPushButton::clicked, this, &CUpgradeDlg::OnMultipleUpgrade);

    OnInitDialog();

    // Notes about the links the engines open (a USB serial bridge that stays slow) go to the log, once each.
    CNxLinkNotes::SetReceiver([this](const std::string& text) { PostAppendLog(text + "\r\n"); });
}

CUpgradeDlg::~CUpgradeDlg()
{
    // From here on nothing reaches the window from another thread.
    CNxLinkNotes::SetReceiver(nullptr);
    m_relay.Detach();
    m_pElapsedCounter->Stop();
    if (GetDeviceManager().GetWindowHandler() == this) {
        delete m_pNoticeNotifier;
        m_pNoticeNotifier = nullptr;
        GetDeviceManager().Reset();
    }
    // The workers end at their next wait; closing the HID port cuts a read short.
    // The serial query's own waits end at once, and it closes its port itself.
    m_bClosing = true;
    WakeWorkers();
    m_devicePort.Close();
    JoinWorker(m_queryThread);
    JoinWorker(m_switchThread);
    m_versionPort.Close();
    m_devicePort.Close();
    // The engines stop their running jobs as they are destroyed.
    m_comUpgrade.CancelUpgrade();
    m_hidUpgrade.CancelUpgrade();
    m_customUpgrade.CancelUpgrade();
}

QWidget* CUpgradeDlg::Control(int id) const
{
    return CUpgradeWindowKit::FindControl(this, id);
}

QAction* CUpgradeDlg::MenuCommand(int id) const
{
    const QList<QAction*> actions = m_pMenuBar->findChildren<QAction*>();
    for (QAction* action : actions) {
        if (action->data().isValid() && action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}

void CUpgradeDlg::SetTimings(const CUpgradeDlgTimings& timings)
{
    m_timings = timings;
}

bool CUpgradeDlg::IsElapsedTimerRunning() const
{
    return m_pElapsedCounter->IsRunning();
}

void CUpgradeDlg::BuildMenu()
{
    // Menu 151.
    m_pMenuBar = new QMenuBar(this);
    auto addCommand = [](QMenu* menu, const QString& text, int id) {
        QAction* action = menu->addAction(text);
        action->setData(id);
        return action;
    };
    QMenu* fileMenu = m_pMenuBar->addMenu(tr("文件"));
    QAction* history = fileMenu->addAction(tr("历史记录"));
    history->setObjectName(QStringLiteral("historyAction"));
    connect(history, &QAction::triggered, this, &CUpgradeDlg::OnHistory);
    connect(addCommand(fileMenu, tr("退出"), ID_EXIT), &QAction::triggered, this, &QDialog::reject);
    QMenu* methodMenu = m_pMenuBar->addMenu(tr("升级方式"));
    QAction* commandUpgrade = addCommand(methodMenu, tr("命令升级"), ID_COMMAND_UPGRADE);
    connect(commandUpgrade, &QAction::triggered, this, &CUpgradeDlg::OnCommandUpgrade);
    QMenu* helpMenu = m_pMenuBar->addMenu(tr("帮助"));
    connect(addCommand(helpMenu, tr("关于"), ID_ABOUT), &QAction::triggered, this, &CUpgradeDlg::OnAbout);
    m_ui->windowLayout->setMenuBar(m_pMenuBar);
}

void CUpgradeDlg::OnInitDialog()
{
    setWindowIcon(QIcon(QStringLiteral(":/trelliq/icon128.png")));

    const uint32_t firmware = CRegistrySettings::InRange(m_settings.ReadDword("Firmware"), IDC_BIOS, IDC_APP, IDC_APP);
    m_pFirmwareButtons->button(static_cast<int>(firmware))->setChecked(true);
    const uint32_t link =
        CRegistrySettings::InRange(m_settings.ReadDword("Interface"), IDC_SERIAL, IDC_USB_HIGH, IDC_USB_LOW);
    m_pInterfaceButtons->button(static_cast<int>(link))->setChecked(true);

    if (m_ui->serialRadio->isChecked()) {
        m_ui->usbStateLabel->setEnabled(false);
    } else if (m_ui->usbLowRadio->isChecked()) {
        m_ui->portCombo->setEnabled(false);
    } else if (m_ui->usbHighRadio->isChecked()) {
        m_ui->portCombo->setEnabled(false);
        m_ui->versionButton->setEnabled(false);
    }
    m_ui->biosRadio->setEnabled(false);

    CNxDeviceManager& manager = GetDeviceManager();
    manager.RegisterCustomNotifications(this);
    manager.RegisterHidNotifications(this);
    manager.RegisterUsbNotifications();
    WatchDeviceNotices();

    ShowProbeHit(ProbeAttachedProduct(m_strPortName));

    if (m_ui->loaderRadio->isChecked()) {
        m_strFilePath = m_settings.ReadString("LoaderPath");
    } else if (m_ui->appRadio->isChecked()) {
        m_strFilePath = m_settings.ReadString("AppPath");
    }
    m_ui->filePathEdit->setText(CUpgradeWindowKit::FromBytes(m_strFilePath));
    FillComPortList();
    m_strPortName = m_settings.ReadString("PortName");
    WriteFields();
    ReadFieldsBack();
    UpdateUsbColour();
}

void CUpgradeDlg::WatchDeviceNotices()
{
    const int fd = GetDeviceManager().NoticeFd();
    if (fd < 0) {
        return;
    }
    m_pNoticeNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pNoticeNotifier, &QSocketNotifier::activated, this,
            [] { GetDeviceManager().DispatchPendingNotices(); });
}

CUpgradeDlg::ProbeHit CUpgradeDlg::ProbeAttachedProduct(std::string& portName)
{
    CNxDevicePort hidProbe;
    CNxDevicePort highSpeedProbe;
    ProbeHit hit = ProbeHit::None;
    if (OpenHidDevice(hidProbe, "")) {
        hit = ProbeHit::Hid;
    } else if (highSpeedProbe.OpenDevice("")) {
        hit = ProbeHit::HighSpeed;
    } else if (FindComPort(portName)) {
        hit = ProbeHit::VirtualCom;
    }
    hidProbe.Close();
    highSpeedProbe.Close();
    return hit;
}

void CUpgradeDlg::ShowProbeHit(ProbeHit hit)
{
    switch (hit) {
    case ProbeHit::Hid:
        g_bUsbConnected = 1;
        ShowUsbState(HID_CLASS_GUID);
        SetForceHighSpeed(1);
        break;
    case ProbeHit::HighSpeed:
        g_bUsbConnected = 1;
        ShowUsbState(CUSTOM_CLASS_GUID);
        break;
    case ProbeHit::VirtualCom:
        g_bUsbConnected = 1;
        ShowUsbState("");
        break;
    case ProbeHit::None:
        break;
    }
}

// ---- field exchange -------------------------------------------------------

void CUpgradeDlg::WriteFields()
{
    m_ui->filePathEdit->setText(CUpgradeWindowKit::FromBytes(m_strFilePath));
    QComboBox* ports = m_ui->portCombo;
    const QString wanted = CUpgradeWindowKit::FromBytes(m_strPortName);
    int selected = -1;
    for (int index = 0; index < ports->count(); ++index) {
        if (ports->itemText(index).startsWith(wanted, Qt::CaseInsensitive)) {
            selected = index;
            break;
        }
    }
    ports->setCurrentIndex(selected);
    m_ui->forceCheck->setChecked(m_bForceHighSpeed != 0);
}

void CUpgradeDlg::ReadFieldsBack()
{
    m_strFilePath = m_ui->filePathEdit->text().toStdString();
    const int selected = m_ui->portCombo->currentIndex();
    m_strPortName = selected >= 0 ? m_ui->portCombo->itemText(selected).toStdString() : std::string();
    m_bForceHighSpeed = m_ui->forceCheck->isChecked() ? 1 : 0;
}

void CUpgradeDlg::SetForceHighSpeed(int force)
{
    // Box 1059 mirrors the member, so a read-back keeps what the notices decided.
    m_bForceHighSpeed = force;
    m_ui->forceCheck->setChecked(force != 0);
}

void CUpgradeDlg::accept()
{
    ReadFieldsBack();
    QDialog::accept();
}

// ---- window helpers -------------------------------------------------------

void CUpgradeDlg::ShowBusy()
{
    // A job or a version query has the product: nothing else may start on it,
    // nor may another window that would reach it open.
    const bool busy = m_bJobRunning || m_bQueryRunning;
    m_ui->upgradeButton->setEnabled(!busy);
    m_ui->versionButton->setEnabled(!busy && CheckedLink() != IDC_USB_HIGH);
    m_ui->multipleUpgradeButton->setEnabled(!busy);
    if (QAction* commandUpgrade = MenuCommand(ID_COMMAND_UPGRADE)) {
        commandUpgrade->setEnabled(!busy);
    }
    SetBusyKeyboard(busy, m_ui->logEdit);
}

void CUpgradeDlg::AppendLog(const std::string& text)
{
    QPlainTextEdit* log = m_ui->logEdit;
    CUpgradeWindowKit::InsertAtEnd(log, text);
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    m_pVerdict->Note(text);
}

void CUpgradeDlg::ShowUsbState(const std::string& classText)
{
    QString text;
    if (g_bUsbConnected == 1) {
        if (classText == HID_CLASS_GUID) {
            text = tr("USB已连接（低速线）");
        } else if (classText == CUSTOM_CLASS_GUID) {
            text = tr("USB已连接（高速线）");
        } else {
            text = tr("USB已连接");
        }
    } else {
        text = tr("USB未连接");
    }
    m_ui->usbStateLabel->setText(text);
    UpdateUsbColour();
}

void CUpgradeDlg::UpdateUsbColour()
{
    QLabel* label = m_ui->usbStateLabel;
    CUpgradeWindowKit::SetConnectionColour(label, g_bUsbConnected == 1);
}

void CUpgradeDlg::DrawLamp(int state)
{
    m_nLampShown = state >= 0 && state < static_cast<int>(m_lamps.size()) ? state : LAMP_SHOWN_NONE;
    m_ui->lampView->update();
}

void CUpgradeDlg::FillComPortList()
{
    QComboBox* ports = m_ui->portCombo;
    ports->clear();
    std::vector<CNxSerialPortInfo> present = CNxPlatform::Current().EnumerateSerialPorts();
    std::sort(present.begin(), present.end(),
              [](const CNxSerialPortInfo& a, const CNxSerialPortInfo& b) { return a.name < b.name; });
    for (const CNxSerialPortInfo& port : present) {
        ports->addItem(CUpgradeWindowKit::FromBytes(port.name), CUpgradeWindowKit::FromBytes(port.path));
    }
    if (m_strPortName.empty() && ports->count() > 0) {
        m_strPortName = ports->itemText(0).toStdString();
    }
}

std::string CUpgradeDlg::PortArgument(const std::string& name) const
{
    const QComboBox* ports = m_ui->portCombo;
    for (int index = 0; index < ports->count(); ++index) {
        if (ports->itemText(index).toStdString() == name) {
            return ports->itemData(index).toString().toStdString();
        }
    }
    return name;
}

int CUpgradeDlg::CheckedFirmware() const
{
    const int id = m_pFirmwareButtons->checkedId();
    return id < 0 ? 0 : id;
}

int CUpgradeDlg::CheckedLink() const
{
    const int id = m_pInterfaceButtons->checkedId();
    return id < 0 ? 0 : id;
}

// ---- painting -------------------------------------------------------------

bool CUpgradeDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        if (watched == m_ui->clientArea) {
            // The lamp follows the shared state.
            m_nLampShown = g_nLampState < m_lamps.size() ? g_nLampState.load() : LAMP_SHOWN_NONE;
            return false;
        }
        if (watched == m_ui->lampView) {
            if (m_nLampShown != LAMP_SHOWN_NONE) {
                QPainter painter(m_ui->lampView);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawPixmap(m_ui->lampView->rect(), m_lamps[static_cast<size_t>(m_nLampShown)]);
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- commands -------------------------------------------------------------

void CUpgradeDlg::OnUpgrade()
{
    g_nLampState = LAMP_NEUTRAL;
    DrawLamp(LAMP_NEUTRAL);
    m_ui->logEdit->clear();
    m_pElapsedCounter->Forget();
    m_pVerdict->Start();
    // The job takes what the fields show.
    ReadFieldsBack();

    const int firmware = CheckedFirmware();
    const int link = CheckedLink();
    int jobKind = 0;
    if (firmware == IDC_APP) {
        jobKind = CNxUpgradeUtil::kJobApp;
    } else if (firmware == IDC_LOADER) {
        jobKind = CNxUpgradeUtil::kJobLoader;
    } else {
        return;
    }

    int started = 0;
    bool engineStarted = false;
    if (link == IDC_SERIAL) {
        BeginJobRecord("serial", jobKind, PortArgument(m_strPortName));
        engineStarted = true;
        started = m_comUpgrade.StartUpgrade(jobKind, m_strFilePath, PortArgument(m_strPortName), kSerialDataRate,
                                            &m_tracker);
    } else if (link == IDC_USB_LOW) {
        std::string path;
        BeginJobRecord("usb-low", jobKind, FindHidDevice(path) ? path : std::string());
        engineStarted = true;
        started = m_hidUpgrade.StartUpgrade(m_strFilePath, jobKind, &m_tracker, "");
    } else if (link == IDC_USB_HIGH && jobKind == CNxUpgradeUtil::kJobApp && m_bForceHighSpeed == 1) {
        JoinWorker(m_switchThread);
        try {
            ++m_nRunningWorkers;
            m_switchThread = std::thread(&CUpgradeDlg::ForcedSwitchThread, this);
            started = 1;
        } catch (const std::system_error&) {
            --m_nRunningWorkers;
            ShowMessageBox(tr("强制高速升级线程开启失败！！"), false);
        }
    } else if (link == IDC_USB_HIGH) {
        std::string path;
        BeginJobRecord("usb-high", jobKind, FindCustomDevicePath(path) ? path : std::string());
        engineStarted = true;
        started = m_customUpgrade.StartUpgrade(m_strFilePath, jobKind, &m_tracker, "");
    }
    if (engineStarted && !started) {
        m_tracker.Refused();
    }
    if (started) {
        m_bJobRunning = true;
        ShowBusy();
    } else if (link != 0) {
        // The engine has said why; the operator sees at once that nothing is being written.
        ShowRefused();
    }
}

void CUpgradeDlg::ShowRefused()
{
    g_nLampState = LAMP_FAILED;
    DrawLamp(LAMP_FAILED);
    m_pVerdict->ShowRefused();
}

void CUpgradeDlg::OnBrowse()
{
    if (const std::optional<QString> path = CUpgradeWindowKit::ChooseImageFile(m_strFilePath)) {
        TakeImagePath(*path);
    }
}

void CUpgradeDlg::TakeImagePath(const QString& path)
{
    m_strFilePath = path.toStdString();
    m_ui->filePathEdit->setText(path);
    if (m_ui->loaderRadio->isChecked()) {
        m_settings.WriteString("LoaderPath", m_strFilePath);
    } else if (m_ui->appRadio->isChecked()) {
        m_settings.WriteString("AppPath", m_strFilePath);
    }
}

void CUpgradeDlg::OnImageDropped(const QString& path)
{
    TakeImagePath(path);
}

void CUpgradeDlg::OnFirmwareRadio(int id)
{
    m_settings.WriteDword("Firmware", static_cast<uint32_t>(id));
    if (id == IDC_LOADER) {
        m_strFilePath = m_settings.ReadString("LoaderPath");
        m_ui->filePathEdit->setText(CUpgradeWindowKit::FromBytes(m_strFilePath));
    } else if (id == IDC_APP) {
        m_strFilePath = m_settings.ReadString("AppPath");
        m_ui->filePathEdit->setText(CUpgradeWindowKit::FromBytes(m_strFilePath));
    }
}

void CUpgradeDlg::OnLinkRadio(int id)
{
    m_ui->usbStateLabel->setEnabled(id != IDC_SERIAL);
    m_ui->portCombo->setEnabled(id == IDC_SERIAL);
    ShowBusy();
    m_settings.WriteDword("Interface", static_cast<uint32_t>(id));
}

void CUpgradeDlg::OnPortSelected()
{
    ReadFieldsBack();
    m_settings.WriteString("PortName", m_strPortName);
}

void CUpgradeDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void CUpgradeDlg::OnHistory()
{
    CHistoryDlg window(CWindowJobHistory::Path(), this);
    window.exec();
}

void CUpgradeDlg::OnCommandUpgrade()
{
    CCommandUpgradeDlg window(this);
    window.exec();
}

void CUpgradeDlg::OnMultipleUpgrade()
{
    CMultipleUpgradeDlg window(this);
    window.exec();
}

// ---- callbacks ------------------------------------------------------------

void CUpgradeDlg::OnUpgradeMessage(std::string text)
{
    AppendLog(CWindowTranslation::StatusLine(text));
}

void CUpgradeDlg::OnUpgradeProgress(int percent)
{
    m_ui->progressBar->setValue(percent);
    if (percent == 100) {
        m_pElapsedCounter->Start(m_timings.elapsedTick);
    }
}

void CUpgradeDlg::BeginJobRecord(const std::string& link, int jobKind, const std::string& interfacePath)
{
    CJobRecord record;
    record.link = link;
    record.interfacePath = interfacePath;
    record.jobKind = CJobRecord::JobKindName(jobKind);
    record.imagePath = m_strFilePath;
    m_tracker.Begin(std::move(record));
}

void CUpgradeDlg::OnUpgradeResult(int result)
{
    const std::string trouble = CWindowJobHistory::TakeTrouble();
    if (!trouble.empty()) {
        // Told once; the jobs go on without their records.
        AppendLog(tr("历史记录无法保存: ").toStdString() + trouble + "\r\n");
    }
    m_pElapsedCounter->Stop();
    g_nElapsedSeconds = 0;
    g_nLampState = result == 1 ? LAMP_OK : LAMP_FAILED;
    DrawLamp(g_nLampState);
    m_pVerdict->ShowResult(result);
    m_bJobRunning = false;
    ShowBusy();
}

void CUpgradeDlg::ElapsedSecondsTick()
{
    m_pElapsedCounter->Tick();
}

// ---- device notices -------------------------------------------------------

void CUpgradeDlg::OnDeviceNotice(DeviceNotice notice)
{
    const std::string classText = InterfaceClassOf(notice.devicePath);
    if (notice.code == NOTICE_ARRIVAL) {
        g_bUsbConnected = 1;
        if (g_bHidVersionQuery == 1 || g_bForcedSwitch == 1) {
            // Only the followed product's return counts, and the port reopens on it alone.
            bool returned = false;
            std::string followedPath;
            {
                std::lock_guard<std::mutex> lock(m_waitMutex);
                returned = m_strFollowedUsbPort.empty() ||
                           CNxInterfacePath::UsbPortOf(notice.devicePath) == m_strFollowedUsbPort;
                if (returned) {
                    g_bDeviceArrived = 1;
                }
                followedPath = m_strFollowedPath;
            }
            if (returned && g_bHidVersionQuery == 1) {
                OpenHidDevice(m_devicePort, followedPath);
            }
            WakeWorkers();
        }
        if (classText == USB_CLASS_GUID) {
            FillComPortList();
            WriteFields();
            ShowUsbState("");
        } else if (classText == HID_CLASS_GUID) {
            SetForceHighSpeed(1);
            ShowUsbState(HID_CLASS_GUID);
        } else if (classText == CUSTOM_CLASS_GUID) {
            // The text names the cable attached now, also when a forced switch brought it;
            // the switch itself ends the force.
            if (!(m_bJobRunning && m_bForceHighSpeed != 0)) {
                SetForceHighSpeed(0);
            }
            ShowUsbState(CUSTOM_CLASS_GUID);
        }
        UpdateUsbColour();
    } else if (notice.code == NOTICE_REMOVAL) {
        if ((g_bHidVersionQuery == 1 || g_bForcedSwitch == 1) && m_devicePort.IsOpen()) {
            m_devicePort.Close();
        }
        if (classText == USB_CLASS_GUID) {
            FillComPortList();
            WriteFields();
        }
        // Another product may still be attached: look again, as at start.
        std::string virtualPort;
        const ProbeHit hit = ProbeAttachedProduct(virtualPort);
        g_bUsbConnected = hit == ProbeHit::None ? 0 : 1;
        switch (hit) {
        case ProbeHit::Hid:
            if (g_bForcedSwitch == 0) {
                SetForceHighSpeed(1);
            }
            ShowUsbState(HID_CLASS_GUID);
            break;
        case ProbeHit::HighSpeed:
            ShowUsbState(CUSTOM_CLASS_GUID);
            break;
        case ProbeHit::VirtualCom:
        case ProbeHit::None:
            ShowUsbState("");
            break;
        }
    }
}

// ---- version query and forced switch ---------------------------------------

void CUpgradeDlg::OnVersionQuery()
{
    JoinWorker(m_queryThread);
    try {
        ++m_nRunningWorkers;
        m_queryThread = std::thread(&CUpgradeDlg::QueryVersionThread, this, CheckedFirmware(), CheckedLink(),
                                    PortArgument(m_strPortName));
    } catch (const std::system_error&) {
        --m_nRunningWorkers;
        ShowMessageBox(tr("获取版本线程开启失败！！"), false);
        return;
    }
    m_bQueryRunning = true;
    ShowBusy();
}

void CUpgradeDlg::QueryVersionThread(int firmware, int link, std::string portName)
{
    g_nVersionState = VERSION_WAITING;
    if (link == IDC_SERIAL) {
        QuerySerialVersion(firmware, portName);
    } else if (link == IDC_USB_LOW) {
        QueryHidVersion(firmware);
    }
    m_relay.Post([this] {
        m_bQueryRunning = false;
        ShowBusy();
    });
    --m_nRunningWorkers;
}

void CUpgradeDlg::QuerySerialVersion(int firmware, const std::string& portName)
{
    // A port that did not open sends nothing, and the waits below run out.
    m_versionPort.Open(portName, kVersionQueryRate, this);
    auto send = [this](uint8_t byte) { m_versionPort.WriteByte(&byte); };
    if (firmware == IDC_LOADER) {
        send(kSerialCmdBiosVersion);
        const bool answered = WaitFor(m_timings.answerWait, [] { return g_nVersionState != VERSION_WAITING; });
        if (!answered && !m_bClosing) {
            PostMessageBox(tr("获取BIOS版本失败！！"), true);
        }
    } else if (firmware == IDC_APP) {
        send(kSerialCmdProbe);
        const bool answered = WaitFor(m_timings.answerWait, [] { return g_nVersionState != VERSION_WAITING; });
        if (!answered && !m_bClosing) {
            PostMessageBox(tr("获取Loader版本失败！！"), true);
        }
        if (g_nVersionState == VERSION_LOADER_ANSWERED && !m_bClosing) {
            send(kSerialCmdMenu);
            send(kSerialCmdLoaderVersion);
            const bool finished =
                WaitFor(m_timings.answerWait, [] { return g_nVersionState != VERSION_LOADER_ANSWERED; });
            if (!finished && !m_bClosing) {
                PostMessageBox(tr("获取Loader版本失败！！"), true);
            }
        }
    }
    m_versionPort.Close();
}

void CUpgradeDlg::QueryHidVersion(int firmware)
{
    g_bHidVersionQuery = 1;
    std::array<uint8_t, kHidInputReportSize> report{};
    if (!m_bClosing && OpenHidDevice(m_devicePort, "")) {
        FollowProduct(m_devicePort.GetPath());
        if (firmware == IDC_LOADER) {
            SendHidCommand(m_devicePort, kHidCmdBiosVersion);
            if (ReadReport(report)) {
                PostSetVersionText(ReportText(report));
            } else if (!m_bClosing) {
                PostMessageBox(tr("获取BIOS版本失败！！"), true);
            }
        } else if (firmware == IDC_APP) {
            SendHidCommand(m_devicePort, kHidCmdProbe);
            if (!ReadReport(report)) {
                if (!m_bClosing) {
                    PostMessageBox(tr("获取Loader版本失败！！"), true);
                }
            } else {
                bool haveAnswer = true;
                if (report[kReplyCodeByte] == kHidReplyRestart) {
                    // The product restarts into its boot loader, which then tells its version.
                    {
                        std::lock_guard<std::mutex> lock(m_waitMutex);
                        g_bDeviceArrived = 0;
                    }
                    SendHidCommand(m_devicePort, kHidCmdRestartToLoader);
                    haveAnswer = AwaitLoaderAnswer(report);
                    if (!haveAnswer && !m_bClosing) {
                        PostMessageBox(tr("获取Loader版本失败！！"), true);
                    }
                }
                // A product already in its boot loader answers the first command with the version.
                if (haveAnswer && report[kReplyCodeByte] == kHidReplyLoaderReady) {
                    PostSetVersionText(ReportText(report));
                }
            }
        }
    }
    if (m_devicePort.IsOpen()) {
        m_devicePort.Close();
    }
    g_bHidVersionQuery = 0;
    FollowProduct("");
}

void CUpgradeDlg::FollowProduct(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_strFollowedPath = path;
    m_strFollowedUsbPort = CNxInterfacePath::UsbPortOf(path);
}

void CUpgradeDlg::OnComData(const char* data, int length)
{
    (void)length;
    const std::string line = data != nullptr ? std::string(data) : std::string();
    uint8_t state = VERSION_FINISHED;
    if (line.find("BIOS") != std::string::npos) {
        PostSetVersionText(line);
    } else if (!line.empty() && line.front() == '2') {
        state = VERSION_LOADER_ANSWERED;
    } else if (!line.empty() && line.front() == '8') {
        PostSetVersionText(line.substr(1));
    } else {
        PostMessageBox(tr("串口获取版本失败！！"), false);
    }
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        g_nVersionState = state;
    }
    WakeWorkers();
}

void CUpgradeDlg::ForcedSwitchThread()
{
    std::string versionLine = CNxUpgradeMessages::MsgVersionInfo();
    std::array<uint8_t, kHidInputReportSize> report{};
    bool startJob = false;
    std::string usbPort;
    if (!m_bClosing && OpenHidDevice(m_devicePort, "")) {
        // The product comes back as its high-speed interface on the same USB port.
        FollowProduct(m_devicePort.GetPath());
        usbPort = CNxInterfacePath::UsbPortOf(m_devicePort.GetPath());
        g_bForcedSwitch = 1;
        SendHidCommand(m_devicePort, kHidCmdBiosVersion);
        if (!m_devicePort.IsOpen() || !ReadReport(report)) {
            PostAppendLog(tr("获取BIOS版本失败！！\r\n").toStdString());
        } else {
            versionLine += ReportText(report) + "\r\n";
            PostAppendLog(versionLine);
            {
                std::lock_guard<std::mutex> lock(m_waitMutex);
                g_bDeviceArrived = 0;
            }
            SendHidCommand(m_devicePort, kHidCmdHighSpeed);
            report.fill(0);
            if (!m_devicePort.IsOpen() || !ReadReport(report)) {
                PostAppendLog(tr("设备无响应！！\r\n").toStdString());
            } else {
                if (report[kReplyCodeByte] == kHidReplyHighSpeed) {
                    PostAppendLog(tr("准备进入高速升级 ...\r\n").toStdString());
                }
                // The product comes back as the high-speed device; its HID interface's
                // removal has closed the port meanwhile.
                if (!WaitFor(m_timings.returnLimit, [] { return g_bDeviceArrived == 1; })) {
                    if (!m_bClosing) {
                        PostAppendLog(tr("设备无响应！！\r\n").toStdString());
                    }
                } else {
                    startJob = PauseWorker(m_timings.afterReturn);
                }
            }
        }
        if (m_devicePort.IsOpen()) {
            m_devicePort.Close();
        }
    }
    // The engine is started, and the switch ended, on the window thread.
    FollowProduct("");
    const bool posted = m_relay.Post([this, startJob, usbPort] { FinishForcedSwitch(startJob, usbPort); });
    if (!posted) {
        g_bForcedSwitch = 0;
    }
    --m_nRunningWorkers;
}

void CUpgradeDlg::FinishForcedSwitch(bool startJob, const std::string& usbPort)
{
    int started = 0;
    if (startJob) {
        // Never another product's high-speed interface: none on that port fails as a closed port does.
        std::string devicePath;
        if (FindCustomDevicePathAt(usbPort, devicePath)) {
            started = m_customUpgrade.StartUpgrade(m_strFilePath, CNxUpgradeUtil::kJobApp, &m_relay, devicePath);
        } else {
            AppendLog(CNxUpgradeMessages::ErrOpenPort());
        }
    }
    g_bForcedSwitch = 0;
    SetForceHighSpeed(0);
    if (!started) {
        // The switch failed, or the engine refused the job: nothing was written.
        m_bJobRunning = false;
        ShowBusy();
        ShowRefused();
    }
}

bool CUpgradeDlg::ReadReport(std::array<uint8_t, kHidInputReportSize>& report)
{
    int received = 0;
    const int milliseconds = static_cast<int>(m_timings.answerWait.count());
    return m_devicePort.ReadTimeout(report.data(), kHidInputReportSize, &received, milliseconds) == 1 &&
           received > 0;
}

bool CUpgradeDlg::AwaitLoaderAnswer(std::array<uint8_t, kHidInputReportSize>& report)
{
    const auto deadline = std::chrono::steady_clock::now() + m_timings.returnLimit;
    const int poll = static_cast<int>(m_timings.returnPoll.count());
    while (!m_bClosing && std::chrono::steady_clock::now() < deadline) {
        if (g_bDeviceArrived == 1) {
            // The window has reopened the port on the product's return.
            return PauseWorker(m_timings.afterReturn) && ReadReport(report);
        }
        int received = 0;
        if (m_devicePort.IsOpen() &&
            m_devicePort.ReadTimeout(report.data(), kHidInputReportSize, &received, poll) == 1 && received > 0 &&
            report[kReplyCodeByte] == kHidReplyLoaderReady) {
            return true;
        }
        // Away, or its port not closed yet: wait a little for the return.
        WaitFor(m_timings.returnPoll, [] { return g_bDeviceArrived == 1; });
    }
    return false;
}

std::string CUpgradeDlg::ReportText(const std::array<uint8_t, kHidInputReportSize>& report)
{
    const int length = std::min<int>(report[kTextLengthByte], kMaxReportText);
    return std::string(reinterpret_cast<const char*>(report.data() + kTextStartByte), static_cast<size_t>(length));
}

bool CUpgradeDlg::WaitFor(std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_waitSignal.wait_for(lock, limit, [this, &done] { return m_bClosing.load() || done(); });
    return !m_bClosing && done();
}

bool CUpgradeDlg::PauseWorker(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_waitSignal.wait_for(lock, duration, [this] { return m_bClosing.load(); });
    return !m_bClosing;
}

void CUpgradeDlg::WakeWorkers()
{
    {
        // Taken so that a worker between its test and its wait cannot miss the signal.
        std::lock_guard<std::mutex> lock(m_waitMutex);
    }
    m_waitSignal.notify_all();
}

void CUpgradeDlg::JoinWorker(std::thread& worker)
{
    if (worker.joinable()) {
        worker.join();
    }
}

void CUpgradeDlg::PostAppendLog(const std::string& text)
{
    m_relay.Post([this, text] { AppendLog(text); });
}

void CUpgradeDlg::PostSetVersionText(const std::string& text)
{
    m_relay.Post([this, text] {
        // The start of a long version text is what tells one product from another.
        m_ui->versionEdit->setText(CUpgradeWindowKit::FromBytes(text));
        m_ui->versionEdit->setCursorPosition(0);
    });
}

void CUpgradeDlg::PostMessageBox(const QString& text, bool errorBox)
{
    m_relay.Post([this, text, errorBox] { ShowMessageBox(text, errorBox); });
}

void CUpgradeDlg::ShowMessageBox(const QString& text, bool errorBox)
{
    // Shown without a nested event loop: the window goes on handling the jobs' calls.
    auto* box = new QMessageBox(errorBox ? QMessageBox::Critical : QMessageBox::NoIcon,
                                errorBox ? QStringLiteral("Error") : windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
