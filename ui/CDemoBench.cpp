#include "ui/CDemoBench.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimSerialBootLoader.h"

CDemoBench::CDemoBench() = default;

CDemoBench::~CDemoBench()
{
    if (m_bus) {
        CNxPlatform::Install(nullptr);
        m_bus->Detach(kHidLocation);
    }
    if (!m_strDirectory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_strDirectory, ignored);
    }
}

bool CDemoBench::Start(std::ostream& out, std::ostream& err)
{
    if (!WriteSampleImage(err)) {
        return false;
    }

    CSimBootLoaderOptions serialOptions;
    // Its version line names the boot loader, as the version query expects.
    serialOptions.versionText = "TRELLIQ-SIM BIOS V1.00";
    m_serialProduct = std::make_unique<CSimSerialBootLoader>(serialOptions);
    if (m_serialProduct->PortPath().empty()) {
        err << "trelliq: the simulated serial product has no pseudo-terminal\n";
        return false;
    }

    m_bus = std::make_shared<CSimDeviceBus>();
    CNxSerialPortInfo port;
    port.name = kSerialPortName;
    port.path = m_serialProduct->PortPath();
    port.friendlyName = std::string("Simulated serial product (") + kSerialPortName + ")";
    port.hardwareId = "SIM\\SERIAL";
    m_bus->RegisterSerialPort(port);

    m_hidProduct = std::make_shared<CSimHidProduct>();
    m_bus->Attach(m_hidProduct, kHidLocation);
    CNxPlatform::Install(m_bus);

    out << "trelliq: simulated products: a serial product on port " << kSerialPortName << " ("
        << m_serialProduct->PortPath() << "), a product on USB at low speed\n"
        << "trelliq: a sample image to write: " << m_strSampleImage << '\n';
    return true;
}

bool CDemoBench::WriteSampleImage(std::ostream& err)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "trelliq-simulate-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        err << "trelliq: cannot make a directory for the sample image\n";
        return false;
    }
    m_strDirectory = pattern;
    m_strSampleImage = (std::filesystem::path(m_strDirectory) / "sample-app.bin").string();

    // Bytes that differ from block to block, so that a misplaced block would show.
    std::vector<char> bytes(kSampleImageSize);
    uint32_t state = 0x5EED1234u;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    std::ofstream file(m_strSampleImage, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        err << "trelliq: cannot write the sample image " << m_strSampleImage << '\n';
        return false;
    }
    return true;
}
