#pragma once

#include <string>

// The link a station board starts its jobs on: the product's HID interface at
// low speed, or its own interface at high speed.
enum class CNxStationLink { None, UsbLow, UsbHigh };

// One station of a station board: the cable a product is plugged into, and
// what is known of the product on it.
//
//   free      connected 0, started 0   (at start; after its product's removal)
//   assigned  connected 1, started 0   (an arrival took it)
//   started   connected 1, started 1   (an Upgrade command started its job; it
//                                        stays so after the job until removal)
struct CNxStation {
    int m_nStation = 0;
    // The interface path of the assigned product.
    std::string m_strDevicePath;
    int m_bConnected = 0;
    int m_bStarted = 0;
    // The product's class text (HID or high-speed), or empty for a HID device
    // that is not the product: such a station is never started.
    std::string m_strInterfaceClass;
};
