#pragma once

#include <string>

#include "jobs/CLanguageChoice.h"

// The windows' language. The Chinese texts are the source texts; English
// comes from the program's Qt Linguist catalogue, and Qt's own dialogs (the
// file dialog, the message-box buttons) speak the same language as the
// windows through Qt's own catalogue. The engines' status lines arrive in
// Chinese and are shown by their code in the chosen language.
class CWindowTranslation {
public:
    // After the application object exists, before the first window.
    static void Install(CLanguageChoice::Language language);
    static bool IsEnglish();
    // A status line of an engine as the windows show it.
    static std::string StatusLine(const std::string& text);
};
