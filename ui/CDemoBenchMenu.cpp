#include "ui/CDemoBenchMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <algorithm>

#include "jobs/CCommandUpgradeRoutes.h"
#include "links/CNxHidReports.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimHighSpeedProduct.h"
#include "sim/CSimRX4400Product.h"
#include "sim/CSimTQ19xxProduct.h"
#include "sim/CSimVComProduct.h"
#include "sim/CSimZP714Product.h"

namespace {

// A USB mouse's identity: a HID device of another maker.
constexpr uint16_t kMouseVendorId = 0x046D;
constexpr uint16_t kMouseProductId = 0xC077;
constexpr uint16_t kMouseVersion = 0x7200;

std::string UpperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
    return text;
}

// The simulated product of a serial route's family, with the build's words.
std::unique_ptr<CSimCommandProduct> SimulatedProduct(const CCommandUpgradeRoutes::Route& route)
{
    switch (route.engine) {
    case CCommandUpgradeRoutes::Engine::TQ19xx: {
        CSimTQ19xxOptions options;
        options.family = route.mode == CCommandUpgradeRoutes::kShortCommandMode ? CSimTQ19xxOptions::Family::TQ1910
                                                                                : CSimTQ19xxOptions::Family::TQ1900;
        return std::make_unique<CSimTQ19xxProduct>(options);
    }
    case CCommandUpgradeRoutes::Engine::RX4400:
        return std::make_unique<CSimRX4400Product>();
    case CCommandUpgradeRoutes::Engine::ZP714:
        return std::make_unique<CSimZP714Product>();
    default:
        return nullptr;
    }
}

CSimDeviceBus*& BenchBus()
{
    static CSimDeviceBus* bus = nullptr;
    return bus;
}

}  // namespace

void CDemoBenchMenu::SetBus(CSimDeviceBus* bus)
{
    BenchBus() = bus;
}

bool CDemoBenchMenu::IsEnabled()
{
    return BenchBus() != nullptr;
}

CDemoBenchMenu::CDemoBenchMenu(QWidget* window, CSimDeviceBus* bus) : QObject(window), m_pBus(bus)
{
}

CDemoBenchMenu::~CDemoBenchMenu()
{
    while (DetachLast()) {
    }
    m_virtualComProducts.clear();
    for (const std::string& port : m_serialPorts) {
        m_pBus->UnregisterSerialPort(port);
    }
    m_serialProducts.clear();
}

CDemoBenchMenu* CDemoBenchMenu::AddTo(QWidget* window, QLayout* layout, Bench bench)
{
    CSimDeviceBus* bus = BenchBus();
    if (bus == nullptr || layout == nullptr) {
        return nullptr;
    }
    auto* menuBench = new CDemoBenchMenu(window, bus);
    auto* menuBar = new QMenuBar(window);
    QMenu* menu = menuBar->addMenu(QCoreApplication::translate("CDemoBenchMenu", "模拟台"));
    auto add = [&](const QString& text, std::string (CDemoBenchMenu::*plug)()) {
        QObject::connect(menu->addAction(text), &QAction::triggered, menuBench,
                         [menuBench, plug] { (menuBench->*plug)(); });
    };
    if (bench == Bench::Stations) {
        add(QCoreApplication::translate("CDemoBenchMenu", "插上低速产品 (USB低速)"), &CDemoBenchMenu::AttachLowSpeed);
        add(QCoreApplication::translate("CDemoBenchMenu", "插上高速产品 (USB高速)"), &CDemoBenchMenu::AttachHighSpeed);
        add(QCoreApplication::translate("CDemoBenchMenu", "插上USB鼠标"), &CDemoBenchMenu::AttachOtherHid);
    } else {
        menuBench->AddSerialProducts();
        add(QCoreApplication::translate("CDemoBenchMenu", "插上虚拟串口产品 (USB低速)"),
            &CDemoBenchMenu::AttachVirtualCom);
    }
    menu->addSeparator();
    QObject::connect(menu->addAction(QCoreApplication::translate("CDemoBenchMenu", "拔下最后插上的设备")),
                     &QAction::triggered, menuBench, [menuBench] { menuBench->DetachLast(); });
    layout->setMenuBar(menuBar);
    return menuBench;
}

void CDemoBenchMenu::AddSerialProducts()
{
    // One product of each family the window reaches over the serial port, each
    // on the port its name says: ttySIM1900, ttySIM1910, ttySIMRX44, ttySIMZP71.
    for (const CCommandUpgradeRoutes::Route& route : CCommandUpgradeRoutes::Routes()) {
        if (route.link != CJobLink::Serial || route.IsRefused()) {
            continue;
        }
        std::unique_ptr<CSimCommandProduct> product = SimulatedProduct(route);
        const std::string path = product != nullptr ? product->PortPath() : std::string();
        if (path.empty()) {
            continue;
        }
        const std::string name = "ttySIM" + UpperCase(CCommandUpgradeRoutes::NameOf(route.family));
        CNxSerialPortInfo port;
        port.name = name;
        port.path = path;
        port.friendlyName = std::string("Simulated ") + CCommandUpgradeRoutes::LabelOf(route.family) + " product (" +
                            name + ")";
        port.hardwareId = "SIM\\SERIAL";
        m_pBus->RegisterSerialPort(port);
        m_serialPorts.push_back(path);
        m_serialProducts.push_back(std::move(product));
    }
}

bool CDemoBenchMenu::PortTaken(const std::string& location) const
{
    return std::any_of(m_virtualComProducts.begin(), m_virtualComProducts.end(),
                       [&](const std::unique_ptr<CSimVComProduct>& product) {
                           return product->Location() == location;
                       });
}

template <class Plug>
std::string CDemoBenchMenu::AttachAtFreePort(Plug plug)
{
    for (int port = 1; port <= kHubPorts; ++port) {
        const std::string location = std::string(kHubLocation) + "." + std::to_string(port);
        // The bus refuses a port that holds something already.
        if (!PortTaken(location) && plug(location)) {
            m_plugged.push_back(location);
            return location;
        }
    }
    return {};
}

std::string CDemoBenchMenu::AttachLowSpeed()
{
    return AttachAtFreePort(
        [this](const std::string& location) { return m_pBus->Attach(std::make_shared<CSimHidProduct>(), location); });
}

std::string CDemoBenchMenu::AttachHighSpeed()
{
    return AttachAtFreePort([this](const std::string& location) {
        return m_pBus->AttachHighSpeed(std::make_shared<CSimHighSpeedProduct>(), location);
    });
}

std::string CDemoBenchMenu::AttachOtherHid()
{
    return AttachAtFreePort([this](const std::string& location) {
        CSimHidProductOptions mouse;
        mouse.identity = CNxHidAttributes{kMouseVendorId, kMouseProductId, kMouseVersion};
        return m_pBus->Attach(std::make_shared<CSimHidProduct>(mouse), location);
    });
}

std::string CDemoBenchMenu::AttachVirtualCom()
{
    return AttachAtFreePort([this](const std::string& location) {
        // The product plugs itself in; the bus outlives it (it is in force for the whole run).
        const std::shared_ptr<CSimDeviceBus> bus(std::shared_ptr<CSimDeviceBus>(), m_pBus);
        m_virtualComProducts.push_back(std::make_unique<CSimVComProduct>(bus, location));
        return true;
    });
}

bool CDemoBenchMenu::DetachLast()
{
    while (!m_plugged.empty()) {
        const std::string location = m_plugged.back();
        m_plugged.pop_back();
        const auto product = std::find_if(m_virtualComProducts.begin(), m_virtualComProducts.end(),
                                          [&](const std::unique_ptr<CSimVComProduct>& present) {
                                              return present->Location() == location;
                                          });
        if (product != m_virtualComProducts.end()) {
            // It takes itself off the bus as it goes.
            m_virtualComProducts.erase(product);
            return true;
        }
        if (m_pBus->Detach(location)) {
            return true;
        }
    }
    return false;
}
