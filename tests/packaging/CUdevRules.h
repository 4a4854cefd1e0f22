#pragma once

#include <optional>
#include <string>
#include <vector>

struct udev_device;

// A udev rules file, read the way udev reads the keys our rules use, and asked
// which devices it gives to the seat's user. Keys it does not know make the
// file unreadable rather than silently ignored, so a rule it cannot judge
// fails the test that reads it.
class CUdevRules {
public:
    struct Key {
        std::string name;       // SUBSYSTEM, ATTRS{idVendor}, TAG, ...
        std::string operation;  // ==, !=, =, +=, -=, :=
        std::string value;
    };
    struct Rule {
        int lineNumber = 0;
        std::vector<Key> keys;

        // The value of the first key with this name and operation, or nothing.
        std::optional<std::string> Value(const std::string& name, const std::string& operation) const;
    };

    // Nothing, with the reason in error, when a line is not a rule of known keys.
    static std::optional<CUdevRules> Parse(const std::string& text, std::string& error);

    const std::vector<Rule>& Rules() const { return m_rules; }

    // The rules whose matches hold for device, in file order.
    std::vector<const Rule*> RulesMatching(udev_device* device) const;
    // Whether a matching rule tags the device for the seat's user (TAG+="uaccess").
    bool GivesToSeat(udev_device* device) const;

private:
    static bool Matches(const Rule& rule, udev_device* device);

    std::vector<Rule> m_rules;
};
