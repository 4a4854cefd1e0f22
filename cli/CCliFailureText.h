#pragma once

#include <string>

#include "cli/CCliError.h"
#include "links/CNxFailureReason.h"

// Turns the reason a link, the platform or an engine kept for a failure into
// the line trelliq-cli shows beside the product's status line.
class CCliFailureText {
public:
    // What the job was reaching for, for the advice the line ends with.
    struct Context {
        std::string link;          // serial, usb-low, usb-high
        std::string idsLookedFor;  // for a reason that names none itself: "vendor 8865"
    };

    // The line for reason; a reason of kind None gives an empty code.
    static CCliError Explain(const CNxFailureReason& reason, const Context& context);

    // The system's text for errno error: "No such file or directory".
    static std::string SystemText(int error);
};
