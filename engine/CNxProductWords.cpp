#include "engine/CNxProductWords.h"

#include <string_view>

#include "TrelliqBuildConfig.h"

namespace {

constexpr int kHexDigitsPerWord = CNxProductWords::kWordSize * 2;
// "W1,W2,W3": the words and a comma between each two.
constexpr size_t kTextLength = CNxProductWords::kWordCount * kHexDigitsPerWord + (CNxProductWords::kWordCount - 1);
constexpr char kSeparator = ',';

constexpr int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

constexpr bool ParseWords(std::string_view text,
                          std::array<CNxProductWords::WordBytes, CNxProductWords::kWordCount>& words)
{
    if (text.size() != kTextLength) {
        return false;
    }
    size_t position = 0;
    for (int word = 0; word < CNxProductWords::kWordCount; ++word) {
        if (word > 0) {
            if (text[position] != kSeparator) {
                return false;
            }
            ++position;
        }
        for (int byte = 0; byte < CNxProductWords::kWordSize; ++byte) {
            const int high = HexValue(text[position]);
            const int low = HexValue(text[position + 1]);
            if (high < 0 || low < 0) {
                return false;
            }
            words[static_cast<size_t>(word)][static_cast<size_t>(byte)] = static_cast<uint8_t>(high * 16 + low);
            position += 2;
        }
    }
    return true;
}

constexpr bool IsWordsText(std::string_view text)
{
    std::array<CNxProductWords::WordBytes, CNxProductWords::kWordCount> words{};
    return ParseWords(text, words);
}

// A wrong build setting stops the build here rather than a product's upgrade later.
static_assert(IsWordsText(TRELLIQ_DEFAULT_HANDSHAKE_WORDS),
              "TRELLIQ_HANDSHAKE_WORDS must be three words of 8 hex digits: W1,W2,W3");
static_assert(IsWordsText(TRELLIQ_DEFAULT_BOOT_ENTRY_WORDS),
              "TRELLIQ_BOOT_ENTRY_WORDS must be three words of 8 hex digits: W1,W2,W3");

CNxProductWords FromBuildSetting(std::string_view text)
{
    std::array<CNxProductWords::WordBytes, CNxProductWords::kWordCount> words{};
    ParseWords(text, words);
    return CNxProductWords(words);
}

}  // namespace

std::optional<CNxProductWords> CNxProductWords::Parse(const std::string& text)
{
    std::array<WordBytes, kWordCount> words{};
    if (!ParseWords(text, words)) {
        return std::nullopt;
    }
    return CNxProductWords(words);
}

CNxProductWords CNxProductWords::DefaultHandshake()
{
    return FromBuildSetting(TRELLIQ_DEFAULT_HANDSHAKE_WORDS);
}

CNxProductWords CNxProductWords::DefaultBootEntry()
{
    return FromBuildSetting(TRELLIQ_DEFAULT_BOOT_ENTRY_WORDS);
}

std::string CNxProductWords::ToString() const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kTextLength);
    for (int word = 0; word < kWordCount; ++word) {
        if (word > 0) {
            text += kSeparator;
        }
        for (uint8_t byte : m_words[static_cast<size_t>(word)]) {
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0x0F];
        }
    }
    return text;
}
