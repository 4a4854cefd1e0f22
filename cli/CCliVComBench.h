#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CSimDeviceBus;
class CSimVComProduct;

// The simulated bench of `trelliq-cli --simulate command-upgrade --link usb`:
// while it lives, a simulated device bus is in force in place of the machine's
// devices, with the virtual-COM product plugged in, running its application
// on its virtual serial port. It keeps its real pauses.
//
// It is a bench of its own: once in its boot loader the product shows the
// same HID identity as the low-speed product of the standard bench, and the
// engine takes the first product with that identity it finds.
class CCliVComBench {
public:
    static constexpr const char* kLocation = "1-4.2";

    CCliVComBench();
    ~CCliVComBench();
    CCliVComBench(const CCliVComBench&) = delete;
    CCliVComBench& operator=(const CCliVComBench&) = delete;

    // Whether the product's virtual serial port is on the bus.
    bool IsReady() const;
    // What the product's boot loader has burnt into its application flash.
    std::vector<uint8_t> ApplicationFlash() const;
    // What a correct host leaves there: whole blocks, padded with 0xFF.
    static std::vector<uint8_t> ExpectedFlash(const std::vector<uint8_t>& image);

private:
    std::shared_ptr<CSimDeviceBus> m_bus;
    std::unique_ptr<CSimVComProduct> m_product;
};
