#include "protocols/CNxSerialCommandUpgradeUtil.h"

#include <algorithm>

#include "protocols/CNxCommandFrame.h"
#include "protocols/CNxCrc16.h"

CNxSerialCommandUpgradeUtil::~CNxSerialCommandUpgradeUtil()
{
    m_port.Close();
}

std::vector<uint8_t> CNxSerialCommandUpgradeUtil::BootEntryFrame(const CNxProductWords::WordBytes& word)
{
    // Sized first and copied into: GCC 12 takes an insert that grows a one-byte vector for an overflow.
    std::vector<uint8_t> data(1 + word.size());
    data[0] = kBootEntryPrefix;
    std::copy(word.begin(), word.end(), data.begin() + 1);
    return CNxCommandFrame::Build(kBootEntryOpcode, data);
}

int CNxSerialCommandUpgradeUtil::StartSerialUpgrade(int kind, const std::string& imagePath, const std::string& portName,
                                                    uint32_t baudRate, CNxUpgradeCallback* callback)
{
    if (!ReserveForStart(callback)) {
        return 0;
    }
    m_nBaudRate = baudRate;
    m_strPortName = portName;
    return BeginUpgrade(kind, imagePath, callback);
}

int CNxSerialCommandUpgradeUtil::OpenLink()
{
    m_port.SetTimeouts(PortTimeouts());
    return m_port.Open(m_strPortName, kBootLoaderRate);
}

CNxFailureReason CNxSerialCommandUpgradeUtil::LinkFailureReason() const
{
    return m_port.GetOpenFailure();
}

void CNxSerialCommandUpgradeUtil::CloseLink()
{
    m_port.Close();
}

int CNxSerialCommandUpgradeUtil::WriteAll(const uint8_t* bytes, size_t count)
{
    return m_port.Write(bytes, static_cast<int>(count)) == static_cast<int>(count) ? 1 : 0;
}

int CNxSerialCommandUpgradeUtil::WriteByte(uint8_t byte)
{
    return WriteAll(&byte, 1);
}

uint8_t CNxSerialCommandUpgradeUtil::ReadByte()
{
    uint8_t byte = 0;
    m_port.Read(&byte, 1);
    return byte;
}

void CNxSerialCommandUpgradeUtil::ReadVersion()
{
    std::string text = m_messages.MsgVersionInfo();
    uint8_t buffer[kVersionReadSize];
    const int received = m_port.Read(buffer, kVersionReadSize);
    text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(received > 0 ? received : 0));
    ReportMessage(text + "\r\n");
}

int CNxSerialCommandUpgradeUtil::SendBlock(uint8_t* frame)
{
    const uint16_t crc = CrcX25(frame, kBlockSize);
    frame[kBlockSize] = static_cast<uint8_t>(crc & 0xFF);
    frame[kBlockSize + 1] = static_cast<uint8_t>(crc >> 8);
    for (int send = 0; send < kBlockSends; ++send) {
        if (!WriteAll(frame, kFrameSize)) {
            // A closed or broken port takes no resend.
            return 0;
        }
        if (ReadByte() == kReplyGood) {
            return 1;
        }
        if (StopRequested()) {
            return 0;
        }
    }
    return 0;
}

int CNxSerialCommandUpgradeUtil::ImageBlockCount() const
{
    const int size = m_image.GetSize();
    return size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0);
}
