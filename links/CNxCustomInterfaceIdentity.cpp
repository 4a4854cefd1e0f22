/*
 * Parses the text form of a USB interface choice. Fields cuts the text at its colons, and Parse
 * has each piece checked for length and digits before it is converted, so the conversions cannot
 * throw, and signs, blanks and a 0x prefix are refused.
 */
#include "links/CNxCustomInterfaceIdentity.h"

#include <cctype>
#include <vector>

namespace {

constexpr size_t kMaxIdDigits = 4;
constexpr size_t kMaxInterfaceDigits = 3;
constexpr int kMaxInterfaceNumber = 255;

std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        // Empty pieces are kept: "8865::1" gives "8865", "" and "1". An empty text gives one empty
        // field, so fields[0] exists for Parse.
        fields.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) {
            return fields;
        }
        start = colon + 1;
    }
}

bool AllOf(const std::string& text, int (*test)(int))
{
    for (const char character : text) {
        // The cast keeps a char above 127 from reaching test as a negative number, which the
        // cctype functions do not accept.
        if (test(static_cast<unsigned char>(character)) == 0) {
            return false;
        }
    }
    return true;
}

std::optional<uint16_t> HexId(const std::string& text)
{
    if (text.empty() || text.size() > kMaxIdDigits || !AllOf(text, std::isxdigit)) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(std::stoul(text, nullptr, 16));
}

}  // namespace

std::optional<CNxCustomInterfaceIdentity> CNxCustomInterfaceIdentity::Parse(const std::string& text)
{
    const std::vector<std::string> fields = Fields(text);
    if (fields.size() > 3) {
        return std::nullopt;
    }
    CNxCustomInterfaceIdentity identity;
    const std::optional<uint16_t> vendorId = HexId(fields[0]);
    if (!vendorId) {
        return std::nullopt;
    }
    identity.vendorId = *vendorId;
    // An empty product field is allowed but an empty interface field is not: "8865:" parses,
    // "8865:1:" does not.
    if (fields.size() >= 2 && !fields[1].empty()) {
        identity.productId = HexId(fields[1]);
        if (!identity.productId) {
            return std::nullopt;
        }
    }
    if (fields.size() == 3) {
        const std::string& number = fields[2];
        // Three digits can still spell 256 to 999, hence the range test.
        if (number.empty() || number.size() > kMaxInterfaceDigits || !AllOf(number, std::isdigit) ||
            std::stoi(number) > kMaxInterfaceNumber) {
            return std::nullopt;
        }
        identity.interfaceNumber = std::stoi(number);
    }
    return identity;
}
