#include "protocols/CRX4400UpgradeUtil.h"

#include "protocols/CNxComUpgradeUtil.h"
#include "protocols/CNxCommandFrame.h"

namespace {

// The probe asks the application for its identity; the answer is not examined.
const std::vector<uint8_t> kProbeData = {0x01, 0x31};

}  // namespace

CRX4400UpgradeUtil::CRX4400UpgradeUtil() = default;

CRX4400UpgradeUtil::~CRX4400UpgradeUtil()
{
    StopWorker();
}

int CRX4400UpgradeUtil::StartUpgrade(const std::string& imagePath, int kind, const std::string& portName,
                                     uint32_t baudRate, CNxUpgradeCallback* callback)
{
    return StartSerialUpgrade(kind, imagePath, portName, baudRate, callback);
}

std::vector<uint8_t> CRX4400UpgradeUtil::ProbeFrame()
{
    return CNxCommandFrame::Build(kProbeOpcode, kProbeData);
}

int CRX4400UpgradeUtil::ProbeCommandRate()
{
    const std::vector<uint8_t> probe = ProbeFrame();
    for (const uint32_t rate : kProbeRates) {
        m_port.SetBaudRate(rate);
        if (!Pause(m_timings.probeRateSettle) || !WriteAll(kWakeUp.data(), kWakeUp.size()) ||
            !Pause(m_timings.probeAfterWakeUp) || !WriteAll(probe.data(), probe.size()) ||
            !Pause(m_timings.probeReplyWait)) {
            return 0;
        }
        uint8_t reply[kProbeReplySize];
        if (m_port.Read(reply, kProbeReplySize) == kProbeReplySize) {
            return 1;
        }
    }
    return 0;
}

int CRX4400UpgradeUtil::EnterBootLoader()
{
    if (!WriteAll(kWakeUp.data(), kWakeUp.size()) || !Pause(m_timings.bootEntryAfterWakeUp)) {
        return 0;
    }
    for (int index = 0; index < CNxProductWords::kWordCount; ++index) {
        const std::vector<uint8_t> frame = BootEntryFrame(m_bootEntryWords.Word(index));
        // No answer is read: the application restarts after the third frame.
        WriteAll(frame.data(), frame.size());
        const bool last = index == CNxProductWords::kWordCount - 1;
        if (!Pause(last ? m_timings.bootEntryRestart : m_timings.bootEntryFrameGap)) {
            return 0;
        }
    }
    m_port.SetBaudRate(kBootLoaderRate);
    return Pause(m_timings.bootEntryRateSettle) ? 1 : 0;
}

int CRX4400UpgradeUtil::SwitchBaudRate(uint32_t rate)
{
    WriteByte(CNxComUpgradeUtil::RateCodeFor(rate));
    if (!Pause(m_timings.rateCodeSettle)) {
        return 0;
    }
    m_port.SetBaudRate(rate);
    return Pause(m_timings.afterRateSwitch) ? 1 : 0;
}

int CRX4400UpgradeUtil::SendEchoed(uint8_t byte)
{
    return WriteByte(byte) && ReadByte() == byte ? 1 : 0;
}

int CRX4400UpgradeUtil::SendImageLength(uint32_t length)
{
    const std::array<uint8_t, 4> frame = CNxComUpgradeUtil::LengthFrame(length);
    if (!WriteAll(frame.data(), frame.size()) || !Pause(m_timings.lengthReplyWait)) {
        return 0;
    }
    return ReadByte() == kReplyLength ? 1 : 0;
}

int CRX4400UpgradeUtil::WaitVerification()
{
    uint8_t reply = 0;
    for (int poll = 0; poll < m_timings.verifyPolls && reply == 0; ++poll) {
        if (!Pause(m_timings.verifyPollPause)) {
            return 0;
        }
        reply = ReadByte();
    }
    return reply == kReplyGood ? 1 : 0;
}

int CRX4400UpgradeUtil::CommandUpgrade()
{
    m_bBusy = 1;
    ReportMessage(m_messages.MsgBurnFirmware() + m_image.GetLabel());
    // An application that does not answer is taken to be in its boot loader already.
    if (ProbeCommandRate()) {
        EnterBootLoader();
    }
    m_port.SetBaudRate(kBootLoaderRate);
    if (!Pause(m_timings.beforeBootLoader)) {
        return FinishUpgrade(0);
    }
    return UpgradeApp();
}

int CRX4400UpgradeUtil::UpgradeApp()
{
    // Cleared once only: a short last block keeps the bytes of the block before after its own.
    uint8_t frame[kFrameSize] = {};
    m_bBusy = 1;
    WriteByte(kCmdProbe);
    if (!Pause(m_timings.loaderProbeReplyWait) || ReadByte() != kReplyProbe) {
        return FinishUpgrade(0);
    }
    if (!SwitchBaudRate(m_nBaudRate) || !SendEchoed(kCmdWriteApp) || !Pause(m_timings.beforeVersion)) {
        return FinishUpgrade(0);
    }
    ReadVersion();
    const int blocks = ImageBlockCount();
    if (!SendImageLength(static_cast<uint32_t>(blocks) * kBlockSize)) {
        ReportMessage(m_messages.ErrBadAppFile());
        return FinishUpgrade(0);
    }
    ReportMessage(m_messages.MsgUpgrading());
    for (int block = 1; block <= blocks; ++block) {
        // A file that ends before its recorded length would send stale bytes as image.
        if (!m_image.ReadBlock(frame, kBlockSize) || !SendBlock(frame)) {
            ReportMessage(m_messages.ErrTransfer());
            return FinishUpgrade(0);
        }
        ReportProgress(block * 100 / blocks);
    }
    ReportMessage(m_messages.MsgFlashVerifying());
    if (!WaitVerification()) {
        ReportMessage(m_messages.ErrFlashVerify());
        return FinishUpgrade(0);
    }
    return FinishUpgrade(1);
}
