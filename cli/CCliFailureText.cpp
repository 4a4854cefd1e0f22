#include "cli/CCliFailureText.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kSeeList = "see trelliq-cli list";

std::string WithSystemText(const std::string& text, int error)
{
    return error != 0 ? text + " (" + CCliFailureText::SystemText(error) + ")" : text;
}

std::string PortWord(const std::string& link)
{
    return link == "serial" ? "serial port" : "device";
}

}  // namespace

std::string CCliFailureText::SystemText(int error)
{
    char buffer[256];
#ifdef _WIN32
    strerror_s(buffer, sizeof buffer, error);
    return buffer;
#else
    // The GNU strerror_r gives its text back, which need not be the buffer.
    return strerror_r(error, buffer, sizeof buffer);
#endif
}

CCliError CCliFailureText::Explain(const CNxFailureReason& reason, const Context& context)
{
    using Kind = CNxFailureReason::Kind;
    const std::string& subject = reason.subject;
    switch (reason.kind) {
    case Kind::None:
        return {};
    case Kind::PortMissing:
        return {"port-not-found",
                WithSystemText("there is no " + PortWord(context.link) + " " + subject, reason.systemError) + "; " +
                    kSeeList};
    case Kind::PortBusy:
        return {"port-busy",
                WithSystemText(subject + " is in use by " +
                                   (reason.holders.empty() ? std::string("another program") : reason.holders),
                               reason.systemError) +
                    "; close that program and try again"};
    case Kind::PortDenied: {
        const std::string advice =
            context.link == "serial"
                ? "add yourself to the dialout group (sudo usermod -aG dialout $USER) and log in again"
                : "install the udev rule 60-trelliq.rules (see the README) and plug the product in again";
        return {"port-denied", WithSystemText("no permission to open " + subject, reason.systemError) + "; " + advice};
    }
    case Kind::PortError:
        if (reason.systemError == ENOTTY) {
            return {"port-error",
                    WithSystemText(subject + " is not a serial port", reason.systemError) + "; " + kSeeList};
        }
        return {"port-error", WithSystemText("cannot open " + subject, reason.systemError)};
    case Kind::NoDevice: {
        const std::string ids = subject.empty() ? context.idsLookedFor : "the ids " + subject;
        return {"no-device", "no product with " + ids + " is attached; " + kSeeList};
    }
    case Kind::NoAnswer: {
        std::string text = "no answer from the boot loader";
        if (reason.baudRate != 0) {
            text += " at " + std::to_string(reason.baudRate) + " baud";
        }
        if (!subject.empty()) {
            text += " on " + subject;
        }
        return {"no-answer", text + "; check the cable, and that the product is on and waiting in its boot loader"};
    }
    case Kind::ImageUnreadable:
        if (reason.systemError == 0) {
            return {"image-unreadable", "no image is appended to " + subject + "; give the image file instead of \"\""};
        }
        return {"image-unreadable", WithSystemText("cannot open the image " + subject, reason.systemError)};
    }
    return {};
}
