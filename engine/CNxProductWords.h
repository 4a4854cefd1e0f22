#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Three 4-byte words a command-upgrade product expects, in wire order: the
// handshake of its running application or the command that sends it into its
// boot loader. Written as "W1,W2,W3", each word exactly 8 hex digits, so that
// "0102A0B0" goes out as the bytes 01 02 A0 B0.
class CNxProductWords {
public:
    static constexpr int kWordCount = 3;
    static constexpr int kWordSize = 4;
    using WordBytes = std::array<uint8_t, kWordSize>;

    CNxProductWords() = default;
    explicit CNxProductWords(const std::array<WordBytes, kWordCount>& words) : m_words(words) {}

    // The words of a "W1,W2,W3" text; nothing for any other text.
    static std::optional<CNxProductWords> Parse(const std::string& text);
    // The words this build was configured with (TRELLIQ_HANDSHAKE_WORDS, TRELLIQ_BOOT_ENTRY_WORDS).
    static CNxProductWords DefaultHandshake();
    static CNxProductWords DefaultBootEntry();

    // Word i, 0 <= i < kWordCount.
    const WordBytes& Word(int i) const { return m_words[static_cast<size_t>(i)]; }
    // The "W1,W2,W3" text of the words, upper-case hex.
    std::string ToString() const;

    bool operator==(const CNxProductWords&) const = default;

private:
    std::array<WordBytes, kWordCount> m_words{};
};
