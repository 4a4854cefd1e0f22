#pragma once

#include <memory>
#include <ostream>
#include <string>

class CSimDeviceBus;
class CSimHidProduct;
class CSimSerialBootLoader;

// The simulated product bench of `trelliq --simulate`: a serial product on a
// pseudo-terminal listed as a port, and a product attached at low speed that
// the forced switch moves over to high speed, plus a sample image to write.
// Put in force before any window or link exists, taken out of force when it goes.
class CDemoBench {
public:
    static constexpr const char* kSerialPortName = "ttySIM0";
    static constexpr const char* kHidLocation = "1-4.2";
    // 64 KiB less 536 bytes: not a whole number of 256-byte blocks.
    static constexpr size_t kSampleImageSize = 65000;

    CDemoBench();
    ~CDemoBench();
    CDemoBench(const CDemoBench&) = delete;
    CDemoBench& operator=(const CDemoBench&) = delete;

    // False, with the reason on err, when the bench could not be set up; what
    // it offers is told on out.
    bool Start(std::ostream& out, std::ostream& err);

    const std::string& SampleImagePath() const { return m_strSampleImage; }

private:
    bool WriteSampleImage(std::ostream& err);

    std::shared_ptr<CSimDeviceBus> m_bus;
    std::unique_ptr<CSimSerialBootLoader> m_serialProduct;
    std::shared_ptr<CSimHidProduct> m_hidProduct;
    std::string m_strDirectory;
    std::string m_strSampleImage;
};
