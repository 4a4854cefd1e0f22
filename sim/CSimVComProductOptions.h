#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/CSimHidProductOptions.h"

// How a simulated virtual-COM product behaves. Tests fill it with designated
// initialisers; the defaults are those of a healthy product.
struct CSimVComProductOptions {
    // How the application answers one enter-boot-loader menu command.
    enum class Reply {
        Right,      // "%NEWFW" and ACK
        Wrong,      // "%NEWFW" and NAK: heard but refused
        Silent,     // no answer at all
        PullCable,  // the cable is pulled as the command arrives: the product is gone for good
    };

    // The answers to the menu commands in turn; right ones after the list.
    std::vector<Reply> menuReplies = {};
    // What the bus lists for the application's virtual serial port.
    std::string hardwareId = "USB\\VID_8865&PID_27DD";
    std::string friendlyName = "Trelliq virtual COM";

    // After a right answer the application restarts into its boot loader once
    // the host has been quiet this long.
    std::chrono::milliseconds restartDelay{100};
    // From the serial port's going until the boot loader's HID interface appears.
    std::chrono::milliseconds bootDelay{300};
    // False: the product leaves for its boot loader and never shows up again.
    bool bootLoaderAppears = true;
    // Once its boot loader has burnt a whole image the product restarts into
    // the new application: after the image's last answers and this pause it
    // leaves the HID bus and its virtual serial port comes back.
    bool startsApplicationAfterJob = true;
    std::chrono::milliseconds applicationReturnDelay{500};

    // The boot loader's HID side. It powers up in its boot loader whatever
    // powerUpMode says, and leaves it only as the product restarts.
    CSimHidProductOptions bootLoader = {};
};
