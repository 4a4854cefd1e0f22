#include "engine/CNxUpgradeMessages.h"

namespace {

using M = CNxUpgradeMessages;

const M::Entry kEntries[] = {
    {"burn-firmware", &M::MsgBurnFirmware, "Burning firmware: ", false},
    {"version-info", &M::MsgVersionInfo, "Version information: ", false},
    {"upgrade-ok", &M::MsgUpgradeOk, "Upgrade succeeded.\r\n", false},
    {"upgrade-app", &M::MsgUpgradeApp, "Upgrading App.\r\n", false},
    {"upgrade-loader", &M::MsgUpgradeLoader, "Upgrading Loader.\r\n", false},
    {"upgrading", &M::MsgUpgrading, "Upgrading, do not unplug the power cable ...\r\n", false},
    {"set-baud-rate", &M::MsgSetBaudRate, "Configuring the baud rate ...\r\n", false},
    {"burning", &M::MsgBurning, "Burning ...\r\n", false},
    {"please-wait", &M::MsgPleaseWait, "Please wait ...\r\n", false},
    {"flash-verifying", &M::MsgFlashVerifying, "Verifying flash ...\r\n", false},
    {"resend", &M::MsgResend, "Resending data.\r\n", false},
    {"factory-reset-ok", &M::MsgFactoryResetOk, "Factory settings restored.\r\n", false},
    {"bad-app-file", &M::ErrBadAppFile, "Error: wrong App file!\r\n", true},
    {"bad-loader-file", &M::ErrBadLoaderFile, "Error: wrong Loader file!\r\n", true},
    {"open-app-file", &M::ErrOpenAppFile, "Error: cannot open the App file!\r\n", true},
    {"open-loader-file", &M::ErrOpenLoaderFile, "Error: cannot open the Loader file!\r\n", true},
    {"open-port", &M::ErrOpenPort, "Error: cannot open the device port!\r\n", true},
    {"upgrade-failed", &M::ErrUpgradeFailed, "Error: upgrade failed!\r\n", true},
    {"no-device", &M::ErrNoDevice, "Error: cannot find the device!\r\n", true},
    {"handshake", &M::ErrHandshake, "Error: upgrade handshake failed!\r\n", true},
    {"transfer", &M::ErrTransfer, "Error: data transfer error!\r\n", true},
    {"flash-verify", &M::ErrFlashVerify, "Error: flash verification failed!\r\n", true},
    {"timeout", &M::ErrTimeout, "Error: timed out waiting!\r\n", true},
    {"factory-reset", &M::ErrFactoryReset, "Error: restoring factory settings failed!\r\n", true},
    {"app-handshake", &M::ErrAppHandshake, "Error: App handshake failed!\r\n", true},
};

constexpr const char* kGenericFailureCode = "upgrade-failed";

}  // namespace

std::span<const CNxUpgradeMessages::Entry> CNxUpgradeMessages::Table()
{
    return kEntries;
}

const CNxUpgradeMessages::Entry* CNxUpgradeMessages::Find(const std::string& line)
{
    // The longest text the line begins with: a text with words appended still
    // belongs to its text, and no text is the beginning of another.
    const Entry* found = nullptr;
    size_t foundLength = 0;
    for (const Entry& entry : kEntries) {
        const std::string text = entry.text();
        if (text.size() > foundLength && line.compare(0, text.size(), text) == 0) {
            found = &entry;
            foundLength = text.size();
        }
    }
    return found;
}

std::string CNxUpgradeMessages::CodeOf(const std::string& line)
{
    const Entry* entry = Find(line);
    return entry != nullptr ? entry->code : "";
}

std::string CNxUpgradeMessages::English(const std::string& line)
{
    const Entry* entry = Find(line);
    if (entry == nullptr) {
        return line;
    }
    return entry->english + line.substr(entry->text().size());
}

std::string CNxUpgradeMessages::FailureCode(const std::vector<std::string>& lines, int result)
{
    if (result == 1) {
        return "";
    }
    for (const std::string& line : lines) {
        const Entry* entry = Find(line);
        if (entry != nullptr && entry->failure && std::string(entry->code) != kGenericFailureCode) {
            return entry->code;
        }
    }
    return kGenericFailureCode;
}
