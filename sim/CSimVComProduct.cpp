#include "sim/CSimVComProduct.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sim/CSimDeviceBus.h"
#include "sim/CSimHidProduct.h"

namespace {

constexpr std::array<uint8_t, 10> kMenuCommand = {0x16, 0x4D, 0x0D, '%', 'N', 'E', 'W', 'F', 'W', '.'};
constexpr std::array<uint8_t, 7> kMenuAcknowledged = {'%', 'N', 'E', 'W', 'F', 'W', 0x06};
constexpr std::array<uint8_t, 7> kMenuRefused = {'%', 'N', 'E', 'W', 'F', 'W', 0x15};

// The boot loader's HID side as the product runs it: it is there only while
// the product is in its boot loader, and tells the product of every image it
// has burnt.
template <class Shared>
std::shared_ptr<CSimHidProduct> MakeBootLoader(CSimHidProductOptions options, const std::shared_ptr<Shared>& shared)
{
    options.powerUpMode = CSimHidProductOptions::Mode::BootLoader;
    options.startsApplicationAfterJob = false;
    auto observer = std::move(options.onJobEnded);
    options.onJobEnded = [observer, shared](const CSimHidJobReport& job) {
        if (observer) {
            observer(job);
        }
        if (job.completed && job.kind == CSimHidJobReport::Kind::Application) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->completedImages;
            shared->wake.notify_all();
        }
    };
    return std::make_shared<CSimHidProduct>(std::move(options));
}

}  // namespace

CSimVComProduct::CSimVComProduct(std::shared_ptr<CSimDeviceBus> bus, std::string location,
                                 CSimVComProductOptions options)
    : m_bus(std::move(bus)),
      m_strLocation(std::move(location)),
      m_options(std::move(options)),
      m_shared(std::make_shared<Shared>()),
      m_bootLoader(MakeBootLoader(m_options.bootLoader, m_shared))
{
    m_thread = std::thread(&CSimVComProduct::Run, this);
}

CSimVComProduct::~CSimVComProduct()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->wake.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_lineMutex);
        if (m_line != nullptr) {
            m_line->Stop();
        }
    }
    m_thread.join();
    if (m_inBootLoader) {
        m_bus->Detach(m_strLocation);
    }
    LeaveSerialBus();
}

std::string CSimVComProduct::PortPath() const
{
    std::lock_guard<std::mutex> lock(m_lineMutex);
    return m_strPortPath;
}

bool CSimVComProduct::InBootLoader() const
{
    return m_inBootLoader;
}

int CSimVComProduct::BootLoaderStarts() const
{
    return m_bootLoaderStarts;
}

int CSimVComProduct::MenuCommandsHeard() const
{
    return m_menuCommands;
}

void CSimVComProduct::Run()
{
    while (RunApplication() && RunBootLoader()) {
    }
}

bool CSimVComProduct::RunApplication()
{
    auto newLine = std::make_unique<CSimSerialLine>();
    if (!newLine->IsOpen()) {
        WaitForStop();
        return false;
    }
    CSimSerialLine* line = newLine.get();
    {
        std::lock_guard<std::mutex> lock(m_lineMutex);
        {
            std::lock_guard<std::mutex> sharedLock(m_shared->mutex);
            if (m_shared->stopping) {
                return false;
            }
        }
        m_line = std::move(newLine);
        m_strPortPath = line->SlavePath();
    }
    // The port's name in parentheses is the path the host opens.
    const std::string path = line->SlavePath();
    CNxSerialPortInfo port;
    port.name = path;
    port.path = path;
    port.friendlyName = m_options.friendlyName + " (" + path + ")";
    port.hardwareId = m_options.hardwareId;
    // The port sits on the product's USB port, where its boot loader will appear.
    port.usb.port = m_strLocation;
    m_bus->RegisterSerialPort(port);

    // The last bytes heard, as long as a menu command.
    std::vector<uint8_t> heard;
    bool restartArmed = false;
    Clock::time_point restartAt{};
    for (;;) {
        const std::optional<uint8_t> byte = line->Receive(restartArmed ? restartAt : Clock::time_point::max());
        if (line->Stopped()) {
            return false;
        }
        if (!byte) {
            if (restartArmed) {
                LeaveSerialBus();
                return true;
            }
            continue;
        }
        // The host is still talking: the restart waits until it is quiet.
        restartAt = Clock::now() + m_options.restartDelay;
        heard.push_back(*byte);
        if (heard.size() > kMenuCommand.size()) {
            heard.erase(heard.begin());
        }
        if (!std::equal(heard.begin(), heard.end(), kMenuCommand.begin(), kMenuCommand.end())) {
            continue;
        }
        heard.clear();
        ++m_menuCommands;
        switch (NextReply()) {
        case Reply::Right:
            line->Send(kMenuAcknowledged.data(), kMenuAcknowledged.size());
            restartArmed = true;
            break;
        case Reply::Wrong:
            line->Send(kMenuRefused.data(), kMenuRefused.size());
            restartArmed = false;
            break;
        case Reply::Silent:
            restartArmed = false;
            break;
        case Reply::PullCable:
            LeaveSerialBus();
            WaitForStop();
            return false;
        }
    }
}

bool CSimVComProduct::RunBootLoader()
{
    if (!Sleep(m_options.bootDelay)) {
        return false;
    }
    if (!m_options.bootLoaderAppears) {
        WaitForStop();
        return false;
    }
    int imagesSeen = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        imagesSeen = m_shared->completedImages;
    }
    m_bus->Attach(m_bootLoader, m_strLocation);
    m_inBootLoader = true;
    ++m_bootLoaderStarts;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_shared->mutex);
            m_shared->wake.wait(lock, [&] { return m_shared->stopping || m_shared->completedImages > imagesSeen; });
            if (m_shared->stopping) {
                return false;
            }
            imagesSeen = m_shared->completedImages;
        }
        if (!m_options.startsApplicationAfterJob) {
            continue;
        }
        // The new application starts once the boot loader has given its last answers.
        const CSimHidProductOptions& loader = m_options.bootLoader;
        if (!Sleep(loader.burnTime + loader.verifyTime + m_options.applicationReturnDelay)) {
            return false;
        }
        m_bus->Detach(m_strLocation);
        m_inBootLoader = false;
        return true;
    }
}

bool CSimVComProduct::Sleep(std::chrono::steady_clock::duration duration)
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return !m_shared->wake.wait_for(lock, duration, [&] { return m_shared->stopping; });
}

void CSimVComProduct::WaitForStop()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->wake.wait(lock, [&] { return m_shared->stopping; });
}

CSimVComProduct::Reply CSimVComProduct::NextReply()
{
    const Reply reply = m_nextReply < m_options.menuReplies.size() ? m_options.menuReplies[m_nextReply] : Reply::Right;
    ++m_nextReply;
    return reply;
}

void CSimVComProduct::LeaveSerialBus()
{
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_lineMutex);
        if (m_line == nullptr || m_strPortPath.empty()) {
            return;
        }
        // The host's open handle hangs up and the node goes away.
        m_line->PullCable();
        path.swap(m_strPortPath);
    }
    m_bus->UnregisterSerialPort(path);
}
