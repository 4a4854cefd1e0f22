#include "ui/CDemoBench.h"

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
}

bool CDemoBench::Start(std::ostream& err)
{
    CSimBootLoaderOptions serialOptions;
    // Its version line names the boot loader, as the version query expects.
    serialOptions.versionText = "TRELLIQ-SIM BIOS V1.00";
    // The version query sends its menu bytes back to back: the product takes the second at once.
    serialOptions.rateSwitchDelay = std::chrono::milliseconds(0);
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
    return true;
}
