#include "protocols/CZP714UpgradeUtil.h"

#include <algorithm>

#include "protocols/CNxComUpgradeUtil.h"
#include "protocols/CNxCommandFrame.h"

CZP714UpgradeUtil::CZP714UpgradeUtil() = default;

CZP714UpgradeUtil::~CZP714UpgradeUtil()
{
    StopWorker();
}

int CZP714UpgradeUtil::StartUpgrade(const std::string& imagePath, const std::string& portName, uint32_t baudRate,
                                    CNxUpgradeCallback* callback)
{
    return StartSerialUpgrade(kJobCommand, imagePath, portName, baudRate, callback);
}

std::vector<uint8_t> CZP714UpgradeUtil::ProbeFrame()
{
    return CNxCommandFrame::Build(kProbeOpcode, {});
}

int CZP714UpgradeUtil::ReadAcknowledgement()
{
    constexpr int kAnswerSize = static_cast<int>(CNxCommandFrame::COMMAND_ACK_FRAME.size());
    std::array<uint8_t, CNxCommandFrame::COMMAND_ACK_FRAME.size()> answer{};
    return m_port.Read(answer.data(), kAnswerSize) == kAnswerSize && answer == CNxCommandFrame::COMMAND_ACK_FRAME ? 1
                                                                                                                  : 0;
}

int CZP714UpgradeUtil::ProbeCommandRate()
{
    const std::vector<uint8_t> probe = ProbeFrame();
    for (const uint32_t rate : kProbeRates) {
        m_port.SetBaudRate(rate);
        if (!Pause(m_timings.probeRateSettle) || !WriteByte(kWakeUp) || !Pause(m_timings.probeAfterWakeUp) ||
            !WriteAll(probe.data(), probe.size())) {
            return 0;
        }
        if (ReadAcknowledgement()) {
            // The acknowledged probe moves the application to 9600 for what follows.
            m_port.SetBaudRate(kBootLoaderRate);
            return Pause(m_timings.afterProbe) ? 1 : 0;
        }
    }
    return 0;
}

int CZP714UpgradeUtil::EnterBootLoader()
{
    if (!WriteByte(kWakeUp) || !Pause(m_timings.bootEntryAfterWakeUp)) {
        return 0;
    }
    std::array<std::vector<uint8_t>, CNxProductWords::kWordCount> frames;
    for (int index = 0; index < CNxProductWords::kWordCount; ++index) {
        frames[static_cast<size_t>(index)] = BootEntryFrame(m_handshakeWords.Word(index));
    }
    for (int attempt = 0; attempt < kBootEntryAttempts; ++attempt) {
        bool acknowledged = true;
        for (const std::vector<uint8_t>& frame : frames) {
            if (!WriteAll(frame.data(), frame.size()) || !Pause(m_timings.bootEntryReplyWait) ||
                !ReadAcknowledgement()) {
                acknowledged = false;
                break;
            }
        }
        if (acknowledged) {
            return 1;
        }
        if (StopRequested()) {
            return 0;
        }
    }
    return 0;
}

int CZP714UpgradeUtil::ProbeBootLoader()
{
    m_port.SetBaudRate(kBootLoaderRate);
    for (int attempt = 0; attempt < kLoaderProbeTries; ++attempt) {
        if (!WriteByte(kCmdLoaderProbe) || !Pause(m_timings.loaderProbeReplyWait)) {
            return 0;
        }
        if (ReadByte() == kReplyLoaderProbe) {
            return 1;
        }
    }
    return 0;
}

int CZP714UpgradeUtil::BootHandshake()
{
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        bool answered = true;
        for (int index = 0; index < CNxProductWords::kWordCount && answered; ++index) {
            const CNxProductWords::WordBytes& word = m_handshakeWords.Word(index);
            answered = WriteAll(word.data(), word.size()) && Pause(m_timings.handshakeReplyWait) &&
                       ReadByte() == kReplyWord;
        }
        if (answered) {
            return 1;
        }
        if (StopRequested()) {
            return 0;
        }
    }
    return 0;
}

int CZP714UpgradeUtil::SwitchBaudRateEchoed(uint32_t rate)
{
    const uint8_t code = CNxComUpgradeUtil::RateCodeFor(rate);
    if (!WriteByte(code) || ReadByte() != code) {
        return 0;
    }
    m_port.SetBaudRate(rate);
    return Pause(m_timings.afterRateSwitch) ? 1 : 0;
}

int CZP714UpgradeUtil::ReadBytePolled(uint8_t& byte)
{
    for (int poll = 0; poll < m_timings.lengthPolls; ++poll) {
        if (!Pause(m_timings.lengthPollPause)) {
            return 0;
        }
        if (m_port.Read(&byte, 1) == 1) {
            return 1;
        }
        if (!m_port.IsUsable()) {
            return 0;
        }
    }
    return 0;
}

int CZP714UpgradeUtil::SendImageLength(uint32_t length)
{
    const std::array<uint8_t, 4> frame = CNxComUpgradeUtil::LengthFrame(length);
    // The count written is not tested: the answer tells.
    m_port.Write(frame.data(), static_cast<int>(frame.size()));
    uint8_t reply = 0;
    return ReadBytePolled(reply) && reply == kReplyLength ? 1 : 0;
}

int CZP714UpgradeUtil::TransferImage()
{
    // Cleared once only: a short last block keeps the bytes of the block before after its own.
    uint8_t frame[kFrameSize] = {};
    const int blocks = ImageBlockCount();
    for (int block = 1; block <= blocks; ++block) {
        // A file that ends before its recorded length would send stale bytes as image.
        if (!m_image.ReadBlock(frame, kBlockSize) || !SendBlock(frame)) {
            return 0;
        }
        ReportProgress(block * 100 / blocks);
    }
    return 1;
}

int CZP714UpgradeUtil::CommandUpgrade()
{
    m_bBusy = 1;
    ReportMessage(m_messages.MsgBurnFirmware() + m_image.GetName() + "\r\n");
    if (ProbeCommandRate() && EnterBootLoader()) {
        // The restarted boot loader introduces itself.
        ReadVersion();
    } else {
        // Already in the boot loader, or it did not take the boot entry: look for it at 9600.
        ProbeBootLoader();
    }
    if (!BootHandshake()) {
        ReportMessage(m_messages.ErrHandshake());
        return FinishUpgrade(0);
    }
    if (!SwitchBaudRateEchoed(m_nBaudRate)) {
        return FinishUpgrade(0);
    }
    const int blocks = ImageBlockCount();
    if (!SendImageLength(static_cast<uint32_t>(blocks) * kBlockSize)) {
        ReportMessage(m_messages.ErrBadAppFile());
        return FinishUpgrade(0);
    }
    ReportMessage(m_messages.MsgUpgrading());
    if (!TransferImage()) {
        ReportMessage(m_messages.ErrTransfer());
        return FinishUpgrade(0);
    }
    return FinishUpgrade(1);
}
