#include "protocols/CNxComUpgradeUtil.h"

#include <cstring>

#include "protocols/CNxCrc16.h"

namespace {

using Clock = std::chrono::steady_clock;

// Models whose boot loader verifies its flash before answering the last block,
// so the host must not wait for a second answer. The first match decides.
constexpr const char* SKIP_VERIFY_MODELS[] = {
    "RK9100", "TQ1700", "LW610", "LW630", "HV7100", "HV73K0", "HV76K0", "zP714",
};
// RK9100 products from version 2 on do send the verification answer.
constexpr const char* kVerifyingGeneration = "V2";
constexpr size_t kGenerationTailSize = 6;

}  // namespace

CNxComUpgradeUtil::CNxComUpgradeUtil() = default;

CNxComUpgradeUtil::~CNxComUpgradeUtil()
{
    StopWorker();
}

int CNxComUpgradeUtil::StartUpgrade(int kind, const std::string& imagePath, const std::string& portName,
                                    uint32_t baudRate, CNxUpgradeCallback* callback)
{
    if (!ReserveForStart(callback)) {
        return 0;
    }
    m_nBaudRate = baudRate;
    m_strPortName = portName;
    return BeginUpgrade(kind, imagePath, callback);
}

int CNxComUpgradeUtil::OpenLink()
{
    m_port.SetTimeouts(m_timings.port);
    return m_port.Open(m_strPortName, kBootLoaderRate);
}

CNxFailureReason CNxComUpgradeUtil::LinkFailureReason() const
{
    return m_port.GetOpenFailure();
}

void CNxComUpgradeUtil::CloseLink()
{
    m_port.Close();
}

uint8_t CNxComUpgradeUtil::RateCodeFor(uint32_t rate)
{
    for (const RateCode& entry : RATE_CODES) {
        if (entry.rate == rate) {
            return entry.code;
        }
    }
    return kUnknownRateCode;
}

int CNxComUpgradeUtil::SkipVerifyFor(const std::string& versionText)
{
    for (const char* model : SKIP_VERIFY_MODELS) {
        if (versionText.find(model) == std::string::npos) {
            continue;
        }
        if (std::strcmp(model, SKIP_VERIFY_MODELS[0]) == 0) {
            const size_t tailStart = versionText.size() > kGenerationTailSize ? versionText.size() - kGenerationTailSize
                                                                              : 0;
            return versionText.find(kVerifyingGeneration, tailStart) == std::string::npos ? 1 : 0;
        }
        return 1;
    }
    return -1;
}

std::array<uint8_t, 4> CNxComUpgradeUtil::LengthFrame(uint32_t length)
{
    const uint32_t rounded = (length + (kBlockSize - 1)) & ~uint32_t{kBlockSize - 1};
    return {static_cast<uint8_t>(rounded), static_cast<uint8_t>(rounded >> 8), static_cast<uint8_t>(rounded >> 16),
            static_cast<uint8_t>(rounded >> 24)};
}

int CNxComUpgradeUtil::WriteByte(uint8_t byte)
{
    return m_port.Write(&byte, 1) == 1 ? 1 : 0;
}

int CNxComUpgradeUtil::ProbeLoader()
{
    if (!WriteByte(kCmdProbe) || !Pause(m_timings.probeReplyWait)) {
        return 0;
    }
    uint8_t reply = 0;
    if (m_port.Read(&reply, 1) != 1 && !StopRequested()) {
        CNxFailureReason silence = CNxFailureReason::Make(CNxFailureReason::Kind::NoAnswer, m_port.GetPortName());
        silence.baudRate = m_port.GetBaudRate();
        SetFailureReason(silence);
    }
    return reply == kReplyProbe ? 1 : 0;
}

int CNxComUpgradeUtil::SwitchBaudRate(uint32_t rate)
{
    const int written = WriteByte(RateCodeFor(rate));
    // The product switches its own line while the host waits; both sides settle before the next byte.
    Pause(m_timings.rateSwitchSettle);
    m_port.SetBaudRate(rate);
    Pause(m_timings.rateSwitchSettle);
    return written;
}

int CNxComUpgradeUtil::SendEchoed(uint8_t byte)
{
    if (!WriteByte(byte)) {
        return 0;
    }
    uint8_t reply = 0;
    m_port.Read(&reply, 1);
    return reply == byte ? 1 : 0;
}

void CNxComUpgradeUtil::ReadVersion()
{
    std::string text = m_messages.MsgVersionInfo();
    uint8_t buffer[kVersionReadSize];
    const int received = m_port.Read(buffer, kVersionReadSize);
    text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(received > 0 ? received : 0));
    ReportMessage(text + "\r\n");
    const int skip = SkipVerifyFor(text);
    if (skip >= 0) {
        m_bSkipVerify = skip;
    }
}

int CNxComUpgradeUtil::SendImageLength(uint32_t length)
{
    const std::array<uint8_t, 4> frame = LengthFrame(length);
    if (m_port.Write(frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size())) {
        return 0;
    }
    uint8_t reply = 0;
    return ReadByte(reply) && reply == kReplyLength ? 1 : 0;
}

int CNxComUpgradeUtil::WriteFrame(const uint8_t* frame)
{
    return m_port.Write(frame, kFrameSize) == kFrameSize ? 1 : 0;
}

int CNxComUpgradeUtil::AwaitBlockAccepted(const uint8_t* frame)
{
    for (int send = 1;; ++send) {
        uint8_t reply = 0;
        if (ReadByte(reply) && reply == kReplyGood) {
            return 1;
        }
        // An answer that stays away is a wrong one and the block goes again;
        // a closed port or a stop takes no resend.
        if (!m_port.IsUsable() || StopRequested() || send == kBlockSends || !WriteFrame(frame)) {
            break;
        }
    }
    ReportMessage(m_messages.ErrTransfer());
    return 0;
}

int CNxComUpgradeUtil::PrepareFrame(uint8_t* frame)
{
    // A file that ends before its recorded length would send stale bytes as image.
    if (!m_image.ReadBlock(frame, kBlockSize)) {
        return 0;
    }
    const uint16_t crc = CrcX25(frame, kBlockSize);
    frame[kBlockSize] = static_cast<uint8_t>(crc & 0xFF);
    frame[kBlockSize + 1] = static_cast<uint8_t>(crc >> 8);
    return 1;
}

int CNxComUpgradeUtil::ReadByte(uint8_t& byte)
{
    return ReadByteWithin(byte, m_timings.replyLimit);
}

int CNxComUpgradeUtil::ReadByteWithin(uint8_t& byte, std::chrono::milliseconds limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    do {
        if (m_port.Read(&byte, 1) == 1) {
            return 1;
        }
    } while (m_port.IsUsable() && !StopRequested() && Clock::now() < deadline);
    return 0;
}

int CNxComUpgradeUtil::TransferImage()
{
    const int size = m_image.GetSize();
    const int blocks = size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0);
    if (blocks == 0) {
        return 1;
    }
    // Two frames in turn: the next one is read and its CRC computed while the
    // product takes and answers the current one, so that it goes out as soon
    // as the answer is in. Each starts as a copy of the one before (the first
    // cleared), so a short last block keeps the bytes of the block before after its own.
    uint8_t frames[2][kFrameSize] = {};
    const auto sendFirst = [this](const uint8_t* frame) {
        if (WriteFrame(frame)) {
            return true;
        }
        ReportMessage(m_messages.ErrTransfer());
        return false;
    };
    if (StopRequested()) {
        return 0;
    }
    if (!PrepareFrame(frames[0])) {
        ReportMessage(m_messages.ErrTransfer());
        return 0;
    }
    Clock::time_point lastSent = Clock::now();
    if (!sendFirst(frames[0])) {
        return 0;
    }
    for (int block = 1; block <= blocks; ++block) {
        uint8_t* current = frames[(block - 1) % 2];
        uint8_t* next = frames[block % 2];
        // The block before is reported once this one is on its way.
        if (block > 1) {
            ReportProgress(100 * (block - 1) / blocks);
        }
        bool nextReady = true;
        if (block < blocks) {
            std::memcpy(next, current, kBlockSize);
            nextReady = PrepareFrame(next) != 0;
        }
        if (!AwaitBlockAccepted(current)) {
            return 0;
        }
        if (block < blocks) {
            if (StopRequested()) {
                return 0;
            }
            if (!nextReady) {
                ReportProgress(100 * block / blocks);
                ReportMessage(m_messages.ErrTransfer());
                return 0;
            }
            if (block + 1 == blocks) {
                lastSent = Clock::now();
            }
            if (!sendFirst(next)) {
                return 0;
            }
            continue;
        }
        const Clock::duration answeredAfter = Clock::now() - lastSent;
        ReportProgress(100 * block / blocks);
        if (m_bSkipVerify.exchange(0) == 1) {
            return 1;
        }
        if (answeredAfter >= m_timings.verifiedLastBlock) {
            return 1;
        }
        ReportMessage(m_messages.MsgFlashVerifying());
        uint8_t verdict = 0;
        if (ReadByteWithin(verdict, m_timings.verifyLimit) && verdict == kReplyGood) {
            return 1;
        }
        ReportMessage(m_messages.ErrFlashVerify());
        return 0;
    }
    return 1;
}

int CNxComUpgradeUtil::UpgradeApp()
{
    m_bBusy = 1;
    if (!ProbeLoader()) {
        return FinishUpgrade(0);
    }
    SwitchBaudRate(m_nBaudRate);
    if (!SendEchoed(kCmdWriteApp) || !Pause(m_timings.afterAppEcho)) {
        return FinishUpgrade(0);
    }
    ReadVersion();
    if (!SendImageLength(static_cast<uint32_t>(m_image.GetSize()))) {
        ReportMessage(m_messages.ErrBadAppFile());
        return FinishUpgrade(0);
    }
    ReportMessage(m_messages.MsgUpgrading());
    if (!TransferImage()) {
        return FinishUpgrade(0);
    }
    return FinishUpgrade(1);
}

int CNxComUpgradeUtil::UpgradeLoader()
{
    m_bBusy = 1;
    WriteByte(kCmdLoaderMode);
    if (!Pause(m_timings.afterLoaderCommand)) {
        return FinishUpgrade(0);
    }
    ReadVersion();
    if (!ProbeLoader()) {
        return FinishUpgrade(0);
    }
    SwitchBaudRate(m_nBaudRate);
    if (!SendEchoed(kCmdWriteLoader)) {
        return FinishUpgrade(0);
    }
    if (!SendImageLength(static_cast<uint32_t>(m_image.GetSize()))) {
        ReportMessage(m_messages.ErrBadLoaderFile());
        return FinishUpgrade(0);
    }
    ReportMessage(m_messages.MsgUpgrading());
    if (!TransferImage()) {
        ReportMessage(m_messages.ErrTransfer());
        return FinishUpgrade(0);
    }
    return FinishUpgrade(1);
}
