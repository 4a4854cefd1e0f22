#include "ui/CAboutDlg.h"

#include "ui_CAboutDlg.h"

// Outside any namespace, as the resource initialiser must be.
static void LoadAboutResources()
{
    Q_INIT_RESOURCE(trelliq);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::CAboutDlg>())
{
    LoadAboutResources();
    m_ui->setupUi(this);
}

CAboutDlg::~CAboutDlg() = default;
