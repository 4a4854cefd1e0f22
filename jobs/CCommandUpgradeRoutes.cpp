#include "jobs/CCommandUpgradeRoutes.h"

#include <algorithm>
#include <iterator>

namespace {

using Engine = CCommandUpgradeRoutes::Engine;
using Family = CCommandUpgradeRoutes::Family;
using Route = CCommandUpgradeRoutes::Route;

constexpr Family kFamilies[] = {
    {CProductFamily::TQ1900, "1900", "1900/1920/615"}, {CProductFamily::TQ1910, "1910", "1910+/1950"},
    {CProductFamily::TQ8100, "8100", "8100+"},         {CProductFamily::RX4400, "rx44", "RX44"},
    {CProductFamily::ZP714, "zp71", "ZP71"},
};

constexpr const char* kRefused = CCommandUpgradeRoutes::kNotSupported;

constexpr Route kRoutes[] = {
    {CProductFamily::TQ1900, CJobLink::Serial, Engine::TQ19xx, CCommandUpgradeRoutes::kFullCommandMode, nullptr},
    {CProductFamily::TQ1910, CJobLink::Serial, Engine::TQ19xx, CCommandUpgradeRoutes::kShortCommandMode, nullptr},
    {CProductFamily::TQ8100, CJobLink::Serial, Engine::None, 0, kRefused},
    {CProductFamily::RX4400, CJobLink::Serial, Engine::RX4400, CNxUpgradeUtil::kJobCommand, nullptr},
    {CProductFamily::ZP714, CJobLink::Serial, Engine::ZP714, 0, nullptr},
    {CProductFamily::TQ1900, CJobLink::UsbLow, Engine::VirtualCom, 0, nullptr},
    {CProductFamily::TQ1910, CJobLink::UsbLow, Engine::VirtualCom, 0, nullptr},
    {CProductFamily::TQ8100, CJobLink::UsbLow, Engine::VirtualCom, 0, nullptr},
    {CProductFamily::RX4400, CJobLink::UsbLow, Engine::None, 0, kRefused},
    {CProductFamily::ZP714, CJobLink::UsbLow, Engine::None, 0, kRefused},
};

struct LinkName {
    const char* name;
    CJobLink link;
};
constexpr LinkName kLinkNames[] = {
    {"serial", CJobLink::Serial},
    {"usb", CJobLink::UsbLow},
};

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

const Family* FamilyEntry(CProductFamily family)
{
    const auto entry = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                    [&](const Family& known) { return known.family == family; });
    return entry == std::end(kFamilies) ? nullptr : entry;
}

}  // namespace

std::span<const Family> CCommandUpgradeRoutes::Families()
{
    return kFamilies;
}

std::span<const Route> CCommandUpgradeRoutes::Routes()
{
    return kRoutes;
}

const Route* CCommandUpgradeRoutes::Find(CProductFamily family, CJobLink link)
{
    const auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                    [&](const Route& row) { return row.family == family && row.link == link; });
    return route == std::end(kRoutes) ? nullptr : route;
}

std::optional<CProductFamily> CCommandUpgradeRoutes::FamilyNamed(const std::string& name)
{
    const std::string lower = LowerCase(name);
    for (const Family& family : kFamilies) {
        if (lower == family.name) {
            return family.family;
        }
    }
    return std::nullopt;
}

std::optional<CJobLink> CCommandUpgradeRoutes::LinkNamed(const std::string& name)
{
    const std::string lower = LowerCase(name);
    for (const LinkName& entry : kLinkNames) {
        if (lower == entry.name) {
            return entry.link;
        }
    }
    return std::nullopt;
}

const char* CCommandUpgradeRoutes::NameOf(CProductFamily family)
{
    const Family* entry = FamilyEntry(family);
    return entry != nullptr ? entry->name : "";
}

const char* CCommandUpgradeRoutes::LabelOf(CProductFamily family)
{
    const Family* entry = FamilyEntry(family);
    return entry != nullptr ? entry->label : "";
}

std::string CCommandUpgradeRoutes::FamilyNames()
{
    std::string names;
    for (const Family& family : kFamilies) {
        names += (names.empty() ? "" : ", ") + std::string(family.name);
    }
    return names;
}
