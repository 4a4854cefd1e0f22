/*
 * Builds failure reasons, either from a kind the caller already knows or from an errno value
 * sorted into one of four port kinds.
 */
#include "links/CNxFailureReason.h"

#include <cerrno>

CNxFailureReason CNxFailureReason::Make(Kind kind, const std::string& subject, int systemError)
{
    CNxFailureReason reason;
    reason.kind = kind;
    reason.subject = subject;
    reason.systemError = systemError;
    return reason;
}

// The kind is never None: even error 0 falls to the default, so the result always tests true.
CNxFailureReason CNxFailureReason::FromSystemError(const std::string& subject, int error)
{
    CNxFailureReason reason;
    reason.subject = subject;
    reason.systemError = error;
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        reason.kind = Kind::PortMissing;
        break;
    case EACCES:
    case EPERM:
        reason.kind = Kind::PortDenied;
        break;
    case EBUSY:
    case EWOULDBLOCK:
        reason.kind = Kind::PortBusy;
        break;
    default:
        reason.kind = Kind::PortError;
        break;
    }
    return reason;
}
