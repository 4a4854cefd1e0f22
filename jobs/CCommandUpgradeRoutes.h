#pragma once

#include <optional>
#include <span>
#include <string>

#include "jobs/CJobRequest.h"

// The one table of the command upgrade: which engine upgrades a product
// family over a link, with which mode, and which pairs are refused with what
// text. The command-upgrade window, trelliq-cli command-upgrade and the
// simulated bench all read it.
//
//   serial + 1900   TQ19xx, full command upgrade (mode 0)
//   serial + 1910   TQ19xx, short command upgrade (mode 3)
//   serial + rx44   RX4400 command upgrade (job kind 3)
//   serial + zp71   ZP714 command upgrade
//   usb + 1900, 1910, 8100   the virtual-COM engine
//   any other pair  "不支持！"
class CCommandUpgradeRoutes {
public:
    enum class Engine { None, TQ19xx, RX4400, ZP714, VirtualCom };

    // What the operator is told of a pair the table refuses.
    static constexpr const char* kNotSupported = "不支持！";
    static constexpr const char* kNotSupportedEnglish = "Not supported!";
    // The TQ19xx engine's modes of its two families.
    static constexpr int kFullCommandMode = 0;
    static constexpr int kShortCommandMode = 3;

    struct Family {
        CProductFamily family;
        const char* name;   // on the command line (taken in any case) and in the simulated product's port name
        const char* label;  // the family's radio button in the window
    };
    struct Route {
        CProductFamily family;
        CJobLink link;
        Engine engine;        // None: the pair is refused
        int mode;             // TQ19xx: the command mode; RX4400: the job kind; otherwise 0
        const char* refusal;  // the text a refused pair shows; null for a route
        bool IsRefused() const { return engine == Engine::None; }
    };

    static std::span<const Family> Families();
    static std::span<const Route> Routes();
    // The row of a family and a link; null for a family or link the table does not know.
    static const Route* Find(CProductFamily family, CJobLink link);
    static const Route* Find(const CJobRequest& request) { return Find(request.product, request.link); }

    // The names the command line takes: families by name in any case, links "serial" and "usb".
    static std::optional<CProductFamily> FamilyNamed(const std::string& name);
    static std::optional<CJobLink> LinkNamed(const std::string& name);
    static const char* NameOf(CProductFamily family);
    static const char* LabelOf(CProductFamily family);
    // "1900, 1910, 8100, rx44, zp71", for a line that lists them.
    static std::string FamilyNames();
};
