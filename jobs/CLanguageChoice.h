#pragma once

#include <string>

// Which language the front ends speak. Chinese, the operators' language, is
// the default, also in the C and POSIX locales, so that scripts see the texts
// they always saw; English only when asked for: by a choice ("en", from
// --lang or a setting) or by LANGUAGE or LANG beginning with "en".
class CLanguageChoice {
public:
    enum class Language { Chinese, English };

    // choice: "en" or "zh" decide; anything else leaves it to the environment.
    static Language Choose(const std::string& choice);
    // The same from given environment values (null for unset).
    static Language Choose(const std::string& choice, const char* language, const char* lang);
    // True for the choices Choose takes: "", "zh", "en".
    static bool IsKnown(const std::string& choice);
};
