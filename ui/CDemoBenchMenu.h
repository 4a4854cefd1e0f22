#pragma once

#include <string>
#include <vector>

class CSimDeviceBus;
class QLayout;
class QMenuBar;
class QWidget;

// The "模拟台" (simulated bench) menu of `trelliq --simulate`: it plugs
// products into the simulated bus one after another, at the next free port
// of a hub of their own, and pulls the last one plugged in, so the windows
// that follow arrivals can be watched filling and emptying. Only a run with
// the simulated bus in force has it.
//
// Products plugged in here stay on the bus when the window closes; the bus
// unplugs them when it goes. Window thread only.
class CDemoBenchMenu {
public:
    // The hub the menu's products go into: ports 1, 2, ... of it.
    static constexpr const char* kHubLocation = "1-6";
    static constexpr int kHubPorts = 16;

    // Gives window the menu, on layout's menu bar, when the simulated bus is
    // in force; null (and nothing added) otherwise.
    static QMenuBar* AddTo(QWidget* window, QLayout* layout);

    // Each plugs a product in at the next free port and gives its location,
    // or empty when there is no bus or no free port.
    static std::string AttachLowSpeed();
    static std::string AttachHighSpeed();
    // A HID device that is not the product (a mouse).
    static std::string AttachOtherHid();
    // Pulls the product plugged in last through this menu; false when none is left.
    static bool DetachLast();

private:
    static CSimDeviceBus* Bus();
    template <class Plug>
    static std::string AttachAtFreePort(Plug plug);
    static std::vector<std::string>& Plugged();
};
