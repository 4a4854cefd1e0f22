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

#include <algorithm>
#include <vector>

#include "links/CNxDeviceManager.h"
#include "links/CNxHidReports.h"
#include "links/CNxLinkNotes.h"
#include "links/CNxPlatform.h"
#include "links/CNxPortLookup.h"
#include "ui/CAboutDlg.h"
#include "ui/CCommandUpgradeDlg.h"
#include "ui/CDeviceNoticeNotifier.h"
#include "ui/CElapsedSecondsCounter.h"
#include "ui/CHistoryDlg.h"
#include "ui/CMultipleUpgradeDlg.h"
#include "ui/CUpgradeWindowKit.h"
#include "ui/CVerdictBand.h"
#include "ui/CWindowJobHistory.h"
#include "ui/CWindowTranslation.h"
#include "ui_CUpgradeDlg.h"

// Outside any namespace, as the resource initialiser must be.
static void LoadWindowResources()
{
    Q_INIT_RESOURCE(trelliq);
}

namespace {

const QColor kTitleColour(255, 0, 0);

}  // namespace

CUpgradeDlg::CUpgradeDlg(QWidget* parent)
    : CImageDropDialog(parent),
      m_ui(std::make_unique<Ui::CUpgradeDlg>()),
      m_relay(this, this),
      m_tracker(CWindowJobHistory::Recorder(), &m_relay),
      m_settings(kSettingsKey)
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
    CNxLinkNotes::SetReceiver([this](const std::string& text) {
        const std::string line = text + "\r\n";
        m_relay.Post([this, line] { AppendLog(line); });
    });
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
    // The jobs end at their next wait and close their ports; what they still
    // report is dropped by the detached relay.
    m_versionQuery.Stop();
    m_forcedSwitch.Stop();
    // The engines stop their running jobs as they are destroyed.
    m_comUpgrade.CancelUpgrade();
    m_hidUpgrade.CancelUpgrade();
    m_highSpeedUpgrade.CancelUpgrade();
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
    const CNxNoticeReadiness readiness = GetDeviceManager().NoticeReadiness();
    if (!readiness.IsValid()) {
        return;
    }
    m_pNoticeNotifier = new CDeviceNoticeNotifier(readiness, this);
    connect(m_pNoticeNotifier, &CDeviceNoticeNotifier::NoticesWaiting, this,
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
        m_bUsbConnected = true;
        ShowUsbState(HID_CLASS_GUID);
        SetForceHighSpeed(1);
        break;
    case ProbeHit::HighSpeed:
        m_bUsbConnected = true;
        ShowUsbState(CUSTOM_CLASS_GUID);
        break;
    case ProbeHit::VirtualCom:
        m_bUsbConnected = true;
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
    if (m_bUsbConnected) {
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
    CUpgradeWindowKit::SetConnectionColour(label, m_bUsbConnected);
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
            m_nLampShown = m_nLampState < m_lamps.size() ? m_nLampState : LAMP_SHOWN_NONE;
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
    m_nLampState = LAMP_NEUTRAL;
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
    CJobRequest request;
    request.jobKind = jobKind;
    request.imagePath = m_strFilePath;
    if (link == IDC_SERIAL) {
        request.link = CJobLink::Serial;
        request.port = PortArgument(m_strPortName);
        request.rate = kSerialDataRate;
        BeginJobRecord(request, request.port);
        engineStarted = true;
        started = m_comUpgrade.StartUpgrade(request.jobKind, request.imagePath, request.port, request.rate, &m_tracker);
    } else if (link == IDC_USB_LOW) {
        request.link = CJobLink::UsbLow;
        std::string path;
        BeginJobRecord(request, FindHidDevice(path) ? path : std::string());
        engineStarted = true;
        started = m_hidUpgrade.StartUpgrade(request.imagePath, request.jobKind, &m_tracker, request.devicePath);
    } else if (link == IDC_USB_HIGH && jobKind == CNxUpgradeUtil::kJobApp && m_bForceHighSpeed == 1) {
        m_forcedSwitch.SetWaits(JobWaits());
        if (m_forcedSwitch.Start("")) {
            m_bForcedSwitch = true;
            started = 1;
        } else {
            ShowMessageBox(tr("强制高速升级线程开启失败！！"), false);
        }
    } else if (link == IDC_USB_HIGH) {
        request.link = CJobLink::UsbHigh;
        std::string path;
        BeginJobRecord(request, FindCustomDevicePath(path) ? path : std::string());
        engineStarted = true;
        started = m_highSpeedUpgrade.StartUpgrade(request.imagePath, request.jobKind, &m_tracker, request.devicePath);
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
    m_nLampState = LAMP_FAILED;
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
    CMultipleUpgradeDlg window(m_nAutoBurnCount, this);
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

void CUpgradeDlg::BeginJobRecord(const CJobRequest& request, const std::string& interfacePath)
{
    m_tracker.Begin(request.Record(interfacePath));
}

void CUpgradeDlg::OnUpgradeResult(int result)
{
    const std::string trouble = CWindowJobHistory::TakeTrouble();
    if (!trouble.empty()) {
        // Told once; the jobs go on without their records.
        AppendLog(tr("历史记录无法保存: ").toStdString() + trouble + "\r\n");
    }
    m_pElapsedCounter->Stop();
    m_pElapsedCounter->Reset();
    m_nLampState = result == 1 ? LAMP_OK : LAMP_FAILED;
    DrawLamp(m_nLampState);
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
        // The version query and the forced switch follow their product's notices themselves.
        m_bUsbConnected = true;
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
        if (classText == USB_CLASS_GUID) {
            FillComPortList();
            WriteFields();
        }
        // Another product may still be attached: look again, as at start.
        std::string virtualPort;
        const ProbeHit hit = ProbeAttachedProduct(virtualPort);
        m_bUsbConnected = hit != ProbeHit::None;
        switch (hit) {
        case ProbeHit::Hid:
            if (!m_bForcedSwitch) {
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

CProductWaits CUpgradeDlg::JobWaits() const
{
    CProductWaits waits;
    waits.answerWait = m_timings.answerWait;
    waits.afterReturn = m_timings.afterReturn;
    waits.returnLimit = m_timings.returnLimit;
    waits.returnPoll = m_timings.returnPoll;
    return waits;
}

void CUpgradeDlg::OnVersionQuery()
{
    CVersionQueryJob::Request request;
    const int link = CheckedLink();
    const int firmware = CheckedFirmware();
    if (link == IDC_SERIAL) {
        request.link = CVersionQueryJob::Link::Serial;
        request.port = PortArgument(m_strPortName);
    } else if (link == IDC_USB_LOW) {
        request.link = CVersionQueryJob::Link::UsbLow;
    } else {
        return;
    }
    if (firmware == IDC_LOADER) {
        request.firmware = CVersionQueryJob::Firmware::Loader;
    } else if (firmware == IDC_APP) {
        request.firmware = CVersionQueryJob::Firmware::App;
    } else {
        // Neither asks for anything.
        return;
    }
    m_versionQuery.SetWaits(JobWaits());
    if (!m_versionQuery.Start(request)) {
        ShowMessageBox(tr("获取版本线程开启失败！！"), false);
        return;
    }
    m_bQueryRunning = true;
    ShowBusy();
}

void CUpgradeDlg::OnVersionText(std::string text)
{
    m_relay.Post([this, text] { SetVersionText(text); });
}

void CUpgradeDlg::OnVersionProblem(CVersionQueryCallback::Problem problem, std::string text)
{
    (void)text;
    QString shown;
    bool errorBox = true;
    switch (problem) {
    case CVersionQueryCallback::Problem::NoBiosVersion:
        shown = tr("获取BIOS版本失败！！");
        break;
    case CVersionQueryCallback::Problem::NoLoaderVersion:
        shown = tr("获取Loader版本失败！！");
        break;
    case CVersionQueryCallback::Problem::UnexpectedSerialLine:
        shown = tr("串口获取版本失败！！");
        errorBox = false;
        break;
    }
    m_relay.Post([this, shown, errorBox] { ShowMessageBox(shown, errorBox); });
}

void CUpgradeDlg::OnVersionResult(CProductJobOutcome outcome)
{
    (void)outcome;
    m_relay.Post([this] {
        m_bQueryRunning = false;
        ShowBusy();
    });
}

void CUpgradeDlg::OnSwitchLine(CForcedSwitchCallback::Line line, std::string text)
{
    std::string shown = text;
    switch (line) {
    case CForcedSwitchCallback::Line::NoBiosVersion:
        shown = tr("获取BIOS版本失败！！\r\n").toStdString();
        break;
    case CForcedSwitchCallback::Line::NoAnswer:
        shown = tr("设备无响应！！\r\n").toStdString();
        break;
    case CForcedSwitchCallback::Line::EnteringHighSpeed:
        shown = tr("准备进入高速升级 ...\r\n").toStdString();
        break;
    case CForcedSwitchCallback::Line::Version:
    case CForcedSwitchCallback::Line::NoHighSpeedInterface:
        break;
    }
    m_relay.Post([this, shown] { AppendLog(shown); });
}

void CUpgradeDlg::OnSwitchResult(CProductJobOutcome outcome, std::string highSpeedPath)
{
    (void)outcome;
    // The engine is started, and the switch ended, on the window thread.
    m_relay.Post([this, highSpeedPath] { FinishForcedSwitch(highSpeedPath); });
}

void CUpgradeDlg::FinishForcedSwitch(const std::string& highSpeedPath)
{
    int started = 0;
    if (!highSpeedPath.empty()) {
        // The job on the interface the product came back as is recorded like any other.
        CJobRequest request;
        request.link = CJobLink::UsbHigh;
        request.jobKind = CNxUpgradeUtil::kJobApp;
        request.imagePath = m_strFilePath;
        request.devicePath = highSpeedPath;
        BeginJobRecord(request, request.devicePath);
        started = m_highSpeedUpgrade.StartUpgrade(request.imagePath, request.jobKind, &m_tracker, request.devicePath);
        if (!started) {
            m_tracker.Refused();
        }
    }
    m_bForcedSwitch = false;
    SetForceHighSpeed(0);
    if (!started) {
        // The switch failed, or the engine refused the job: nothing was written.
        m_bJobRunning = false;
        ShowBusy();
        ShowRefused();
    }
}

void CUpgradeDlg::SetVersionText(const std::string& text)
{
    // The start of a long version text is what tells one product from another.
    m_ui->versionEdit->setText(CUpgradeWindowKit::FromBytes(text));
    m_ui->versionEdit->setCursorPosition(0);
}

void CUpgradeDlg::ShowMessageBox(const QString& text, bool errorBox)
{
    // Shown without a nested event loop: the window goes on handling the jobs' calls.
    auto* box = new QMessageBox(errorBox ? QMessageBox::Critical : QMessageBox::NoIcon,
                                errorBox ? QStringLiteral("Error") : windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
