#include "jobs/CLanguageChoice.h"

#include <cstdlib>

namespace {

bool BeginsWithEn(const char* text)
{
    return text != nullptr && text[0] == 'e' && text[1] == 'n';
}

}  // namespace

CLanguageChoice::Language CLanguageChoice::Choose(const std::string& choice)
{
    return Choose(choice, std::getenv("LANGUAGE"), std::getenv("LANG"));
}

CLanguageChoice::Language CLanguageChoice::Choose(const std::string& choice, const char* language, const char* lang)
{
    if (choice == "en") {
        return Language::English;
    }
    if (choice == "zh") {
        return Language::Chinese;
    }
    // A LANGUAGE list that is set names the first wish; otherwise LANG does.
    if (language != nullptr && language[0] != '\0') {
        return BeginsWithEn(language) ? Language::English : Language::Chinese;
    }
    return BeginsWithEn(lang) ? Language::English : Language::Chinese;
}

bool CLanguageChoice::IsKnown(const std::string& choice)
{
    return choice.empty() || choice == "zh" || choice == "en";
}
