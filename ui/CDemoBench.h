#pragma once

#include <memory>
#include <ostream>

class CSimDeviceBus;
class CSimHidProduct;
class CSimSerialBootLoader;

// The simulated product bench of `trelliq --simulate`: a serial product on a
// pseudo-terminal listed as a port, and a product attached at low speed that
// the forced switch moves over to high speed. Put in force before any window
// or link exists, taken out of force when it goes.
class CDemoBench {
public:
    static constexpr const char* kSerialPortName = "ttySIM0";
    static constexpr const char* kHidLocation = "1-4.2";

    CDemoBench();
    ~CDemoBench();
    CDemoBench(const CDemoBench&) = delete;
    CDemoBench& operator=(const CDemoBench&) = delete;

    // False, with the reason on err, when a product could not be set up.
    bool Start(std::ostream& err);

private:
    std::shared_ptr<CSimDeviceBus> m_bus;
    std::unique_ptr<CSimSerialBootLoader> m_serialProduct;
    std::shared_ptr<CSimHidProduct> m_hidProduct;
};
