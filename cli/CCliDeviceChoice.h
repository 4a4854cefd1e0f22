#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/CCliError.h"

// Which device a usb-low or usb-high job is for, from --device as `list`
// prints it: the interface path, the node path or the USB port ("1-4.2").
// Without --device a lone product is left for the engine to find, as the
// windows do; several products are refused, so that a job never picks one
// of them by chance.
class CCliDeviceChoice {
public:
    struct Present {
        std::string path;      // the interface path
        std::string node;      // the node path, empty where there is none
        std::string usbPort;   // the USB port, empty where the system gives none
        bool product = false;  // it has the ids the link looks for
    };

    // The interfaces of link present now, in the platform's order.
    static std::vector<Present> PresentFor(const std::string& link);

    // The interface path to start the job with (empty: let the engine find the
    // product), or the error that refuses the job.
    struct Choice {
        std::string path;
        std::optional<CCliError> error;
    };
    static Choice Choose(const std::string& link, const std::string& device, const std::vector<Present>& present);
};
