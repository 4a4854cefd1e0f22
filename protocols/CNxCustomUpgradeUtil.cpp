#include "protocols/CNxCustomUpgradeUtil.h"

#include <algorithm>
#include <cstring>

#include "links/CDeviceListenerList.h"
#include "links/CNxDeviceManager.h"
#include "links/CNxPreciseWait.h"

namespace {

// The header: the image length, 32-bit little-endian, then four zero bytes.
void FillHeader(uint8_t* header, uint32_t length)
{
    std::memset(header, 0, CNxCustomUpgradeUtil::kHeaderSize);
    for (int index = 0; index < 4; ++index) {
        header[index] = static_cast<uint8_t>(length >> (8 * index));
    }
}

int Milliseconds(std::chrono::milliseconds duration)
{
    return static_cast<int>(duration.count());
}

}  // namespace

CNxCustomUpgradeUtil::CNxCustomUpgradeUtil()
{
    GetDeviceListenerList().Add(this);
}

CNxCustomUpgradeUtil::~CNxCustomUpgradeUtil()
{
    // No notice may reach the engine once it starts coming apart.
    GetDeviceListenerList().Remove(this);
    StopWorker();
    m_port.Close();
}

int CNxCustomUpgradeUtil::StartUpgrade(const std::string& imagePath, int jobKind, CNxUpgradeCallback* callback,
                                       const std::string& devicePath)
{
    GetDeviceManager().RegisterCustomNotifications(nullptr);
    if (!ReserveForStart(callback)) {
        return 0;
    }
    m_strDevicePath = devicePath;
    return BeginUpgrade(jobKind, imagePath, callback);
}

int CNxCustomUpgradeUtil::OpenLink()
{
    return m_port.OpenDevice(m_strDevicePath);
}

CNxFailureReason CNxCustomUpgradeUtil::LinkFailureReason() const
{
    return m_port.GetOpenFailure();
}

void CNxCustomUpgradeUtil::CloseLink()
{
    m_port.Close();
}

void CNxCustomUpgradeUtil::OnDeviceNotice(DeviceNotice notice)
{
    if (!m_bBusy.load()) {
        return;
    }
    // The engine never reopens its port during a job: arrivals change nothing.
    if (notice.code == NOTICE_REMOVAL && SameDevicePath(m_port.GetPath(), notice.devicePath)) {
        m_port.Close();
    }
}

void CNxCustomUpgradeUtil::WaitMicroTick(std::chrono::steady_clock::time_point since,
                                         std::chrono::microseconds duration)
{
    CNxPreciseWait::Until(since + duration);
}

std::string CNxCustomUpgradeUtil::BadImageText() const
{
    return m_nJobKind.load() == kJobLoader ? m_messages.ErrBadLoaderFile() : m_messages.ErrBadAppFile();
}

int CNxCustomUpgradeUtil::UpgradeApp()
{
    return RunJob(true);
}

int CNxCustomUpgradeUtil::UpgradeLoader()
{
    return RunJob(false);
}

int CNxCustomUpgradeUtil::RunJob(bool pauseBetweenWrites)
{
    std::string versionLine = m_messages.MsgVersionInfo();
    m_bBusy = 1;
    ReportProgress(0);
    if (!m_port.IsOpen()) {
        return FinishUpgrade(0);
    }
    const int imageLength = m_image.GetSize();
    // An empty image would have the product burn nothing and still give its
    // verdict: refused before anything goes out.
    if (imageLength <= 0) {
        ReportMessage(BadImageText());
        return FinishUpgrade(0);
    }

    uint8_t header[kHeaderSize];
    FillHeader(header, static_cast<uint32_t>(imageLength));
    const int headerWritten = m_port.WriteTimeout(header, kHeaderSize, Milliseconds(m_timings.headerWriteLimit));
    if (!m_port.IsOpen()) {
        return FinishUpgrade(0);
    }
    if (headerWritten != kHeaderSize) {
        if (!LinkGone()) {
            ReportMessage(m_messages.ErrTimeout());
        }
        return FinishUpgrade(0);
    }

    uint8_t reply[kReplyBufferSize] = {};
    int received = 0;
    if (!m_port.ReadTimeout(reply, kVersionReadSize, &received, Milliseconds(m_timings.versionReadLimit)) &&
        !LinkGone()) {
        ReportMessage(m_messages.ErrTimeout());
        return FinishUpgrade(0);
    }
    // The text up to its first NUL; the buffer's zeros end a text that fills all 32 bytes.
    versionLine += reinterpret_cast<const char*>(reply);
    versionLine += "\r\n";
    ReportMessage(versionLine);

    ReportMessage(m_messages.MsgUpgrading());
    if (!Pause(m_timings.upgradingPause)) {
        return FinishUpgrade(0);
    }

    uint8_t block[kDataWriteSize];
    int total = 0;
    // No further than the recorded length: an appended image is followed by its trailer.
    // Each block after the first is read during the pause after the write before it.
    int taken = m_image.Read(block, std::min(kDataWriteSize, imageLength));
    while (total < imageLength) {
        if (taken <= 0) {
            // The file ended (or failed) before its recorded length.
            ReportMessage(BadImageText());
            return FinishUpgrade(0);
        }
        if (!m_port.IsOpen()) {
            return FinishUpgrade(0);
        }
        // The pause counts from the write's completion, as the link saw it.
        std::chrono::steady_clock::time_point writtenAt{};
        const int written = m_port.WriteTimeout(block, taken, Milliseconds(m_timings.dataWriteLimit), &writtenAt);
        if (!m_port.IsOpen()) {
            return FinishUpgrade(0);
        }
        if (written != taken) {
            if (!LinkGone()) {
                ReportMessage(m_messages.ErrTimeout());
            }
            return FinishUpgrade(0);
        }
        total += taken;
        ReportProgress(static_cast<int>(static_cast<uint64_t>(total) * 100U / static_cast<uint64_t>(imageLength)));
        if (total < imageLength) {
            taken = m_image.Read(block, std::min(kDataWriteSize, imageLength - total));
        }
        if (pauseBetweenWrites) {
            WaitMicroTick(writtenAt, m_timings.microTick);
        }
    }

    ReportMessage(m_messages.MsgBurning());
    ReportMessage(m_messages.MsgFlashVerifying());
    if (!m_port.IsOpen()) {
        ReportMessage(m_messages.ErrTimeout());
        return FinishUpgrade(0);
    }
    if (pauseBetweenWrites) {
        std::memset(reply, 0, sizeof(reply));
    }
    received = 0;
    if (!m_port.ReadTimeout(reply, kVerdictReadSize, &received, Milliseconds(m_timings.verdictWait))) {
        ReportMessage(m_messages.ErrTimeout());
        return FinishUpgrade(0);
    }
    const bool accepted = received == kVerdictSize && reply[0] != 0 && reply[1] != 0;
    return FinishUpgrade(accepted ? 1 : 0);
}
