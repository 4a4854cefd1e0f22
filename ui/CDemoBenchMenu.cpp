#include "ui/CDemoBenchMenu.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <memory>

#include "links/CNxHidReports.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimHighSpeedProduct.h"

namespace {

// A USB mouse's identity: a HID device of another maker.
constexpr uint16_t kMouseVendorId = 0x046D;
constexpr uint16_t kMouseProductId = 0xC077;
constexpr uint16_t kMouseVersion = 0x7200;

}  // namespace

CSimDeviceBus* CDemoBenchMenu::Bus()
{
    return dynamic_cast<CSimDeviceBus*>(&CNxPlatform::Current());
}

std::vector<std::string>& CDemoBenchMenu::Plugged()
{
    static std::vector<std::string> locations;
    return locations;
}

template <class Plug>
std::string CDemoBenchMenu::AttachAtFreePort(Plug plug)
{
    CSimDeviceBus* bus = Bus();
    if (bus == nullptr) {
        return {};
    }
    for (int port = 1; port <= kHubPorts; ++port) {
        const std::string location = std::string(kHubLocation) + "." + std::to_string(port);
        // The bus refuses a port that holds something already.
        if (plug(*bus, location)) {
            Plugged().push_back(location);
            return location;
        }
    }
    return {};
}

std::string CDemoBenchMenu::AttachLowSpeed()
{
    return AttachAtFreePort([](CSimDeviceBus& bus, const std::string& location) {
        return bus.Attach(std::make_shared<CSimHidProduct>(), location);
    });
}

std::string CDemoBenchMenu::AttachHighSpeed()
{
    return AttachAtFreePort([](CSimDeviceBus& bus, const std::string& location) {
        return bus.AttachHighSpeed(std::make_shared<CSimHighSpeedProduct>(), location);
    });
}

std::string CDemoBenchMenu::AttachOtherHid()
{
    return AttachAtFreePort([](CSimDeviceBus& bus, const std::string& location) {
        CSimHidProductOptions mouse;
        mouse.identity = CNxHidAttributes{kMouseVendorId, kMouseProductId, kMouseVersion};
        return bus.Attach(std::make_shared<CSimHidProduct>(mouse), location);
    });
}

bool CDemoBenchMenu::DetachLast()
{
    CSimDeviceBus* bus = Bus();
    std::vector<std::string>& plugged = Plugged();
    while (bus != nullptr && !plugged.empty()) {
        const std::string location = plugged.back();
        plugged.pop_back();
        if (bus->Detach(location)) {
            return true;
        }
    }
    return false;
}

QMenuBar* CDemoBenchMenu::AddTo(QWidget* window, QLayout* layout)
{
    if (Bus() == nullptr || layout == nullptr) {
        return nullptr;
    }
    auto* menuBar = new QMenuBar(window);
    QMenu* menu = menuBar->addMenu(QStringLiteral("模拟台"));
    QObject::connect(menu->addAction(QStringLiteral("插上低速产品 (USB低速)")), &QAction::triggered,
                     [] { AttachLowSpeed(); });
    QObject::connect(menu->addAction(QStringLiteral("插上高速产品 (USB高速)")), &QAction::triggered,
                     [] { AttachHighSpeed(); });
    QObject::connect(menu->addAction(QStringLiteral("插上USB鼠标")), &QAction::triggered, [] { AttachOtherHid(); });
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("拔下最后插上的设备")), &QAction::triggered,
                     [] { DetachLast(); });
    layout->setMenuBar(menuBar);
    return menuBar;
}
