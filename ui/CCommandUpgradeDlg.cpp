#include "ui/CCommandUpgradeDlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <algorithm>
#include <vector>

#include "links/CDeviceListenerList.h"
#include "links/CNxPlatform.h"
#include "ui/CDemoBenchMenu.h"
#include "ui/CElapsedSecondsCounter.h"
#include "ui/CUpgradeWindowKit.h"
#include "ui/CVerdictBand.h"
#include "ui/CWindowJobHistory.h"
#include "ui/CWindowTranslation.h"
#include "ui_CCommandUpgradeDlg.h"

namespace {

// The product family of each product radio button.
CProductFamily FamilyOf(int productButton)
{
    switch (productButton) {
    case CCommandUpgradeDlg::IDC_PRODUCT_1900:
        return CProductFamily::TQ1900;
    case CCommandUpgradeDlg::IDC_PRODUCT_1910:
        return CProductFamily::TQ1910;
    case CCommandUpgradeDlg::IDC_PRODUCT_8100:
        return CProductFamily::TQ8100;
    case CCommandUpgradeDlg::IDC_PRODUCT_RX44:
        return CProductFamily::RX4400;
    case CCommandUpgradeDlg::IDC_PRODUCT_ZP71:
        return CProductFamily::ZP714;
    default:
        return CProductFamily::None;
    }
}

}  // namespace

// Outside any namespace, as the resource initialiser must be.
static void LoadCommandWindowResources()
{
    Q_INIT_RESOURCE(trelliq);
}

CCommandUpgradeDlg::CCommandUpgradeDlg(QWidget* parent)
    : CImageDropDialog(parent),
      m_ui(std::make_unique<Ui::CCommandUpgradeDlg>()),
      m_relay(this, this),
      m_tracker(CWindowJobHistory::Recorder(), &m_relay),
      m_settings(kSettingsKey)
{
    LoadCommandWindowResources();
    m_ui->setupUi(this);
    m_lamps = CUpgradeWindowKit::LampPixmaps();
    m_nLampShown = LAMP_NEUTRAL;

    m_pProductButtons = m_ui->productButtons;
    m_pProductButtons->setId(m_ui->product1900Radio, IDC_PRODUCT_1900);
    m_pProductButtons->setId(m_ui->product1910Radio, IDC_PRODUCT_1910);
    m_pProductButtons->setId(m_ui->product8100Radio, IDC_PRODUCT_8100);
    m_pProductButtons->setId(m_ui->productRX44Radio, IDC_PRODUCT_RX44);
    m_pProductButtons->setId(m_ui->productZP71Radio, IDC_PRODUCT_ZP71);
    m_pInterfaceButtons = m_ui->interfaceButtons;
    m_pInterfaceButtons->setId(m_ui->serialRadio, IDC_SERIAL);
    m_pInterfaceButtons->setId(m_ui->usbLowRadio, IDC_USB_LOW);
    m_ui->lampView->installEventFilter(this);
    m_pElapsedCounter = new CElapsedSecondsCounter(m_ui->logEdit, this);
    m_pVerdict = std::make_unique<CVerdictBand>(m_ui->verdictBand);

    connect(m_pProductButtons, &QButtonGroup::idClicked, this, &CCommandUpgradeDlg::OnProductRadio);
    connect(m_pInterfaceButtons, &QButtonGroup::idClicked, this, &CCommandUpgradeDlg::OnLinkRadio);
    connect(m_ui->portCombo, &QComboBox::activated, this, &CCommandUpgradeDlg::OnPortSelected);
    connect(m_ui->browseButton, &QPushButton::clicked, this, &CCommandUpgradeDlg::OnBrowse);
    connect(m_ui->upgradeButton, &QPushButton::clicked, this, &CCommandUpgradeDlg::OnUpgrade);

    GetDeviceListenerList().Add(this);
    CDemoBenchMenu::AddTo(this, m_ui->windowLayout, CDemoBenchMenu::Bench::CommandProducts);
    OnInitDialog();
}

CCommandUpgradeDlg::~CCommandUpgradeDlg()
{
    GetDeviceListenerList().Remove(this);
    // From here on nothing reaches the window from a worker; the engines end their jobs as they go.
    m_relay.Detach();
    m_pElapsedCounter->Stop();
    m_engines.CancelAll();
}

QWidget* CCommandUpgradeDlg::Control(int id) const
{
    return CUpgradeWindowKit::FindControl(this, id);
}

bool CCommandUpgradeDlg::IsElapsedTimerRunning() const
{
    return m_pElapsedCounter->IsRunning();
}

int CCommandUpgradeDlg::ElapsedSeconds() const
{
    return m_pElapsedCounter->Seconds();
}

void CCommandUpgradeDlg::OnInitDialog()
{
    const uint32_t link = m_settings.ReadDword("CInterface");
    if (link >= static_cast<uint32_t>(IDC_SERIAL) && link <= static_cast<uint32_t>(IDC_USB_LOW)) {
        m_pInterfaceButtons->button(static_cast<int>(link))->setChecked(true);
        m_ui->portCombo->setEnabled(link != static_cast<uint32_t>(IDC_USB_LOW));
    } else {
        m_ui->usbLowRadio->setChecked(true);
        m_ui->portCombo->setEnabled(false);
    }
    const uint32_t product = CRegistrySettings::InRange(m_settings.ReadDword("CProduct"), IDC_PRODUCT_1900,
                                                        IDC_PRODUCT_ZP71, IDC_PRODUCT_1900);
    m_pProductButtons->button(static_cast<int>(product))->setChecked(true);

    m_strFilePath = m_settings.ReadString("CFilePath");
    m_ui->filePathEdit->setText(CUpgradeWindowKit::FromBytes(m_strFilePath));
    FillComPortList();
    m_strPortName = m_settings.ReadString("CPortName");
    WriteFields();
    ReadFieldsBack();
}

// ---- field exchange -------------------------------------------------------

void CCommandUpgradeDlg::WriteFields()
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
}

void CCommandUpgradeDlg::ReadFieldsBack()
{
    m_strFilePath = m_ui->filePathEdit->text().toStdString();
    const int selected = m_ui->portCombo->currentIndex();
    m_strPortName = selected >= 0 ? m_ui->portCombo->itemText(selected).toStdString() : std::string();
}

void CCommandUpgradeDlg::accept()
{
    ReadFieldsBack();
    QDialog::accept();
}

// ---- window helpers -------------------------------------------------------

void CCommandUpgradeDlg::AppendLog(const std::string& text)
{
    QPlainTextEdit* log = m_ui->logEdit;
    CUpgradeWindowKit::InsertAtEnd(log, text);
    log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
    m_pVerdict->Note(text);
}

void CCommandUpgradeDlg::FillComPortList()
{
    QComboBox* ports = m_ui->portCombo;
    ports->clear();
    const std::vector<CNxSerialPortInfo> present = CNxPlatform::Current().EnumerateSerialPorts();
    std::vector<CNxSerialPortInfo> sorted = present;
    std::sort(sorted.begin(), sorted.end(),
              [](const CNxSerialPortInfo& a, const CNxSerialPortInfo& b) { return a.name < b.name; });
    for (const CNxSerialPortInfo& port : sorted) {
        ports->addItem(CUpgradeWindowKit::FromBytes(port.name), CUpgradeWindowKit::FromBytes(port.path));
    }
    // This window falls back to the port enumerated last, not to the first of the sorted list.
    if (m_strPortName.empty() && !present.empty()) {
        m_strPortName = present.back().name;
    }
}

std::string CCommandUpgradeDlg::PortArgument(const std::string& name) const
{
    const QComboBox* ports = m_ui->portCombo;
    for (int index = 0; index < ports->count(); ++index) {
        if (ports->itemText(index).toStdString() == name) {
            return ports->itemData(index).toString().toStdString();
        }
    }
    return name;
}

void CCommandUpgradeDlg::DrawLamp(int state)
{
    m_nLampShown = state >= 0 && state < static_cast<int>(m_lamps.size()) ? state : LAMP_SHOWN_NONE;
    m_ui->lampView->update();
}

void CCommandUpgradeDlg::ShowMessageBox(const QString& text)
{
    // Shown without a nested event loop: the window goes on handling the jobs' calls.
    auto* box = new QMessageBox(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool CCommandUpgradeDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->lampView && event->type() == QEvent::Paint) {
        // The lamp follows the window's own state; the window draws no logo.
        const uint8_t state = m_nLampState;
        m_nLampShown = state < m_lamps.size() ? state : LAMP_SHOWN_NONE;
        if (m_nLampShown != LAMP_SHOWN_NONE) {
            QPainter painter(m_ui->lampView);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(m_ui->lampView->rect(), m_lamps[static_cast<size_t>(m_nLampShown)]);
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- commands -------------------------------------------------------------

void CCommandUpgradeDlg::OnProductRadio(int id)
{
    m_settings.WriteDword("CProduct", static_cast<uint32_t>(id));
}

void CCommandUpgradeDlg::OnLinkRadio(int id)
{
    m_ui->portCombo->setEnabled(id == IDC_SERIAL);
    m_settings.WriteDword("CInterface", static_cast<uint32_t>(id == IDC_SERIAL ? IDC_SERIAL : IDC_USB_LOW));
}

void CCommandUpgradeDlg::OnPortSelected()
{
    ReadFieldsBack();
    m_settings.WriteString("CPortName", m_strPortName);
}

void CCommandUpgradeDlg::OnBrowse()
{
    if (const std::optional<QString> path = CUpgradeWindowKit::ChooseImageFile(m_strFilePath)) {
        TakeImagePath(*path);
    }
}

void CCommandUpgradeDlg::TakeImagePath(const QString& path)
{
    m_strFilePath = path.toStdString();
    m_ui->filePathEdit->setText(path);
    m_settings.WriteString("CFilePath", m_strFilePath);
}

void CCommandUpgradeDlg::OnImageDropped(const QString& path)
{
    TakeImagePath(path);
}

void CCommandUpgradeDlg::OnUpgrade()
{
    // A path typed into the field and the selected port are what the job uses.
    ReadFieldsBack();
    m_nLampState = LAMP_NEUTRAL;
    DrawLamp(LAMP_NEUTRAL);
    m_ui->logEdit->clear();
    m_pElapsedCounter->Forget();
    m_pVerdict->Start();

    const int link = m_pInterfaceButtons->checkedId();
    const int product = m_pProductButtons->checkedId();
    if (link < 0 || product < 0) {
        return;
    }
    if (StartJob(link, product)) {
        m_bJobRunning = true;
        m_ui->upgradeButton->setEnabled(false);
        SetBusyKeyboard(true, m_ui->logEdit);
    } else {
        // Refused, or not offered for this product: nothing is being written.
        m_nLampState = LAMP_FAILED;
        DrawLamp(LAMP_FAILED);
        m_pVerdict->ShowRefused();
    }
}

int CCommandUpgradeDlg::StartJob(int link, int product)
{
    CJobRequest request;
    request.link = link == IDC_SERIAL ? CJobLink::Serial : CJobLink::UsbLow;
    request.product = FamilyOf(product);
    request.jobKind = CNxUpgradeUtil::kJobCommand;
    request.imagePath = m_strFilePath;
    if (request.link == CJobLink::Serial) {
        request.port = PortArgument(m_strPortName);
        request.rate = kSerialDataRate;
    }
    const CCommandUpgradeRoutes::Route* route = CCommandUpgradeRoutes::Find(request);
    if (route == nullptr) {
        return 0;
    }
    // The pairs this window does not offer start nothing and leave no record.
    if (route->IsRefused()) {
        ShowMessageBox(tr(route->refusal));
        return 0;
    }
    m_tracker.Begin(request.Record(request.port));
    const int started = m_engines.Start(*route, request, &m_tracker);
    if (!started) {
        m_tracker.Refused();
    }
    return started;
}

// ---- callbacks ------------------------------------------------------------

void CCommandUpgradeDlg::OnUpgradeMessage(std::string text)
{
    AppendLog(CWindowTranslation::StatusLine(text));
}

void CCommandUpgradeDlg::OnUpgradeProgress(int percent)
{
    m_ui->progressBar->setValue(percent);
    if (percent == 100) {
        m_pElapsedCounter->Reset();
        m_pElapsedCounter->Start(m_timings.elapsedTick);
    }
}

void CCommandUpgradeDlg::OnUpgradeResult(int result)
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
    m_ui->upgradeButton->setEnabled(true);
    SetBusyKeyboard(false, nullptr);
}

// ---- device notices -------------------------------------------------------

void CCommandUpgradeDlg::OnDeviceNotice(DeviceNotice notice)
{
    // Any USB device coming or going may be a serial port; nothing else concerns this window.
    if ((notice.code == NOTICE_ARRIVAL || notice.code == NOTICE_REMOVAL) &&
        InterfaceClassOf(notice.devicePath) == USB_CLASS_GUID) {
        FillComPortList();
        WriteFields();
    }
}
