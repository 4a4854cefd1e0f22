#pragma once

#include <cstdint>
#include <string>

// Why a link could not be opened or a product could not be reached, as the
// layer where it happened saw it. The status texts stay as they are; a front
// end shows this beside them, so the operator learns what to do.
struct CNxFailureReason {
    enum class Kind {
        None,
        PortMissing,      // no such node, or no such interface present
        PortBusy,         // another program holds the port
        PortDenied,       // the user may not open it
        PortError,        // any other refusal by the system
        NoDevice,         // nothing present with the ids looked for
        NoAnswer,         // the product stayed silent
        ImageUnreadable,  // the image file could not be opened
    };

    Kind kind = Kind::None;
    std::string subject;    // the path that failed, or the ids looked for
    int systemError = 0;    // errno of the call that failed; 0 when the system gave none
    std::string holders;    // PortBusy: the programs holding the port, where the system tells ("minicom (pid 812)")
    uint32_t baudRate = 0;  // NoAnswer on a serial line: the rate the product was spoken to at

    explicit operator bool() const { return kind != Kind::None; }

    static CNxFailureReason Make(Kind kind, const std::string& subject = {}, int systemError = 0);
    // The reason for a failed open of subject with errno error.
    static CNxFailureReason FromSystemError(const std::string& subject, int error);
};
