#include "ui/CDemoBench.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"
#include "sim/CSimHighSpeedProduct.h"
#include "sim/CSimSerialBootLoader.h"

CDemoBench::CDemoBench() = default;

CDemoBench::~CDemoBench()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_bStopWatching = true;
    }
    m_watchSignal.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
    if (m_bus) {
        CNxPlatform::Install(nullptr);
        m_bus->Detach(kHidLocation);
        m_bus->Detach(kHighSpeedLocation);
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

    CSimHidProductOptions lowSpeed;
    lowSpeed.highSpeedSwitch = CSimHidProductOptions::HighSpeedSwitch::StayAway;
    m_hidProduct = std::make_shared<CSimHidProduct>(lowSpeed);
    m_bus->Attach(m_hidProduct, kHidLocation);
    m_highSpeedProduct = std::make_shared<CSimHighSpeedProduct>();
    m_bus->AttachHighSpeed(m_highSpeedProduct, kHighSpeedLocation);
    CNxPlatform::Install(m_bus);
    m_watcher = std::thread(&CDemoBench::WatchForSwitch, this);

    out << "trelliq: simulated products: a serial product on port " << kSerialPortName << " ("
        << m_serialProduct->PortPath() << "), a product on USB at low speed that \"强制\" switches to high speed,"
        << " a product on USB at high speed\n"
        << "trelliq: a sample image to write: " << m_strSampleImage << '\n';
    return true;
}

bool CDemoBench::LowSpeedPresent() const
{
    const std::string path = m_bus->HidPathAt(kHidLocation);
    for (const CNxHidInterfaceInfo& present : m_bus->EnumerateHidInterfaces()) {
        if (present.path == path) {
            return true;
        }
    }
    return false;
}

void CDemoBench::WatchForSwitch()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_watchMutex);
    Clock::time_point awaySince{};
    bool away = false;
    while (!m_bStopWatching) {
        m_watchSignal.wait_for(lock, kWatchInterval, [this] { return m_bStopWatching; });
        if (m_bStopWatching) {
            break;
        }
        if (LowSpeedPresent()) {
            away = false;
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!away) {
            away = true;
            awaySince = now;
        } else if (now - awaySince >= kSwitchedAfter) {
            m_bus->Detach(kHidLocation);
            m_switchedProduct = std::make_shared<CSimHighSpeedProduct>();
            m_bus->AttachHighSpeed(m_switchedProduct, kHidLocation);
            return;
        }
    }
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
