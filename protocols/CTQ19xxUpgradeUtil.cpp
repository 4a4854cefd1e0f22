#include "protocols/CTQ19xxUpgradeUtil.h"

CTQ19xxUpgradeUtil::CTQ19xxUpgradeUtil() = default;

CTQ19xxUpgradeUtil::~CTQ19xxUpgradeUtil()
{
    StopWorker();
}

int CTQ19xxUpgradeUtil::StartUpgrade(const std::string& imagePath, int mode, const std::string& portName,
                                     uint32_t baudRate, CNxUpgradeCallback* callback)
{
    if (!ReserveForStart(callback)) {
        return 0;
    }
    m_nCommandMode = mode;
    m_nBaudRate = baudRate;
    m_strPortName = portName;
    return BeginUpgrade(kJobCommand, imagePath, callback);
}

void CTQ19xxUpgradeUtil::SetTimings(const CTQ19xxTimings& timings)
{
    m_commandTimings = timings;
    CNxComUpgradeUtil::SetTimings(timings.bootLoader);
}

int CTQ19xxUpgradeUtil::CommandUpgrade()
{
    switch (m_nCommandMode) {
    case 0:
    case 2:
        return FullCommandUpgrade();
    case 1:
    case 3:
        return ShortCommandUpgrade();
    default:
        return 0;
    }
}

int CTQ19xxUpgradeUtil::SendTextCommand(const std::array<uint8_t, kCommandSize>& command,
                                        const std::array<uint8_t, kReplySize>& reply,
                                        std::chrono::milliseconds replyWait)
{
    if (m_port.Write(command.data(), static_cast<int>(command.size())) != static_cast<int>(command.size()) ||
        !Pause(replyWait)) {
        return 0;
    }
    // Cleared first: a silent product never matches.
    std::array<uint8_t, kReplySize> received{};
    m_port.Read(received.data(), static_cast<int>(received.size()));
    return received == reply ? 1 : 0;
}

int CTQ19xxUpgradeUtil::FactoryReset()
{
    for (const uint32_t rate : kFactoryResetRates) {
        m_port.SetBaudRate(rate);
        if (!Pause(m_commandTimings.factoryRateSettle)) {
            return 0;
        }
        if (SendTextCommand(kFactoryResetCommand, kFactoryResetReply, m_commandTimings.factoryReplyWait)) {
            // The factory settings include the product's line rate.
            m_port.SetBaudRate(kBootLoaderRate);
            return Pause(m_commandTimings.afterFactoryReset) ? 1 : 0;
        }
        if (StopRequested()) {
            return 0;
        }
    }
    return 0;
}

int CTQ19xxUpgradeUtil::EnterNewFirmware()
{
    for (int send = 0; send < kNewFirmwareSends; ++send) {
        if (!SendTextCommand(kNewFirmwareCommand, kNewFirmwareReply, m_commandTimings.newFirmwareReplyWait)) {
            return 0;
        }
    }
    m_port.SetBaudRate(kBootLoaderRate);
    return 1;
}

int CTQ19xxUpgradeUtil::CommandHandshake()
{
    for (int index = 0; index < CNxProductWords::kWordCount; ++index) {
        const CNxProductWords::WordBytes& word = m_handshakeWords.Word(index);
        if (m_port.Write(word.data(), static_cast<int>(word.size())) != static_cast<int>(word.size()) ||
            !Pause(m_commandTimings.handshakeReplyWait)) {
            return 0;
        }
        uint8_t reply = 0;
        m_port.Read(&reply, 1);
        // A refused word ends the handshake: the next ones would not be heard as words.
        if (reply != kReplyWord) {
            return 0;
        }
    }
    return 1;
}

int CTQ19xxUpgradeUtil::SwitchBaudRateEchoed(uint32_t rate)
{
    const uint8_t code = RateCodeFor(rate);
    if (!WriteByte(code) || !Pause(m_commandTimings.rateEchoWait)) {
        return 0;
    }
    uint8_t echo = 0;
    m_port.Read(&echo, 1);
    // The product has switched once it has echoed; the host follows whatever came back.
    m_port.SetBaudRate(rate);
    if (!Pause(m_commandTimings.afterRateSwitch)) {
        return 0;
    }
    return echo == code ? 1 : 0;
}

int CTQ19xxUpgradeUtil::FullCommandUpgrade()
{
    m_bBusy = 1;
    ReportMessage(m_messages.MsgBurnFirmware() + m_image.GetLabel());
    if (!FactoryReset()) {
        if (StopRequested()) {
            return FinishUpgrade(0);
        }
        // The product may already be at its factory settings; the next command tells.
        ReportMessage(m_messages.ErrFactoryReset());
    }
    if (!EnterNewFirmware()) {
        ReportMessage(m_messages.ErrHandshake());
        return FinishUpgrade(0);
    }
    if (!Pause(m_commandTimings.beforeVersion)) {
        return FinishUpgrade(0);
    }
    ReadVersion();
    if (!CommandHandshake()) {
        ReportMessage(m_messages.ErrHandshake());
        return FinishUpgrade(0);
    }
    if (!SwitchBaudRateEchoed(m_nBaudRate)) {
        return FinishUpgrade(0);
    }
    if (!SendImageLength(static_cast<uint32_t>(m_image.GetSize()))) {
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

int CTQ19xxUpgradeUtil::ShortCommandUpgrade()
{
    m_bBusy = 1;
    ReportMessage(m_messages.MsgBurnFirmware() + m_image.GetLabel());
    if (!EnterNewFirmware()) {
        ReportMessage(m_messages.ErrHandshake());
        return FinishUpgrade(0);
    }
    if (!Pause(m_commandTimings.shortRestartWait)) {
        return FinishUpgrade(0);
    }
    return CNxComUpgradeUtil::UpgradeApp();
}
