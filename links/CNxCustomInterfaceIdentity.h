#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Which USB interface is the product's own high-speed interface: a
// vendor-specific interface (class ff) with a bulk endpoint each way, on a
// device of the product family's vendor. Product id and interface number narrow
// the choice; left empty, any product matches and each device's first such
// interface is taken.
struct CNxCustomInterfaceIdentity {
    static constexpr uint16_t kDefaultVendorId = 0x8865;

    uint16_t vendorId = kDefaultVendorId;
    std::optional<uint16_t> productId = std::nullopt;
    std::optional<int> interfaceNumber = std::nullopt;

    bool MatchesDevice(uint16_t deviceVendorId, uint16_t deviceProductId) const
    {
        return deviceVendorId == vendorId && (!productId.has_value() || *productId == deviceProductId);
    }
    bool MatchesInterface(int number) const { return !interfaceNumber.has_value() || *interfaceNumber == number; }

    // "VID[:PID[:INTERFACE]]", the ids in hex, the interface number in decimal;
    // an empty PID takes any product ("8865::1"). Nothing for any other text.
    static std::optional<CNxCustomInterfaceIdentity> Parse(const std::string& text);
};
