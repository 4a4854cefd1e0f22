#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class CSimCommandProduct;
class CSimDeviceBus;
class CSimVComProduct;
class QLayout;
class QWidget;

// The "模拟台" (simulated bench) menu of `trelliq --simulate`: the products a
// window of the simulated run works with. The four-station window's menu
// plugs USB products into the simulated bus one after another, at the next
// free port of a hub of their own, and pulls the last one plugged in, so the
// stations can be watched filling, starting and emptying. The command-upgrade
// window's bench puts a product of each serial family on a port of its own
// as the window opens, and its menu plugs in products that show a virtual
// serial port on USB.
//
// What a window's bench put in is taken out again when the window goes. Only
// the simulated run has a bench: the program turns it on with the simulated
// bus in force (tests that put their own products on the bus leave it off).
// Window thread only.
class CDemoBenchMenu : public QObject {
    Q_OBJECT

public:
    enum class Bench { Stations, CommandProducts };

    // The hub the menu's USB products go into: ports 1, 2, ... of it.
    static constexpr const char* kHubLocation = "1-6";
    static constexpr int kHubPorts = 16;

    // The simulated run hands over the bus it put in force; null turns the
    // benches off. The bus must outlive every window opened meanwhile.
    static void SetBus(CSimDeviceBus* bus);
    static bool IsEnabled();

    // Gives window its bench and the menu, on layout's menu bar, when the
    // bench is on; null (and nothing added) otherwise. Called before the
    // window lists its ports, so that they show.
    static CDemoBenchMenu* AddTo(QWidget* window, QLayout* layout, Bench bench);
    ~CDemoBenchMenu() override;

    // Each plugs a product in at the next free port and gives its location,
    // or empty when there is no free port.
    std::string AttachLowSpeed();
    std::string AttachHighSpeed();
    // A HID device that is not the product (a mouse).
    std::string AttachOtherHid();
    // A product running its application with a virtual serial port.
    std::string AttachVirtualCom();
    // Pulls the device plugged in last through this menu; false when none is left.
    bool DetachLast();

private:
    CDemoBenchMenu(QWidget* window, CSimDeviceBus* bus);
    void AddSerialProducts();
    template <class Plug>
    std::string AttachAtFreePort(Plug plug);
    bool PortTaken(const std::string& location) const;

    CSimDeviceBus* m_pBus;  // in force for the whole run
    // What this bench put in: bus locations in the order plugged (the
    // virtual-COM products' among them), the serial products and their ports.
    std::vector<std::string> m_plugged;
    std::vector<std::unique_ptr<CSimVComProduct>> m_virtualComProducts;
    std::vector<std::unique_ptr<CSimCommandProduct>> m_serialProducts;
    std::vector<std::string> m_serialPorts;
};
