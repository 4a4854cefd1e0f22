#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CNxProductWords.h"
#include "engine/CNxUpgradeUtil.h"
#include "links/CNxComPort.h"

// What the serial product families with a command-frame application share:
// the serial link, the boot-entry frame, and their boot loader's reading of
// the version and its 256-byte blocks with a CRC and a 'G' answer.
class CNxSerialCommandUpgradeUtil : public CNxUpgradeUtil {
public:
    static constexpr uint32_t kBootLoaderRate = 9600;
    static constexpr int kBlockSize = 256;
    static constexpr int kFrameSize = kBlockSize + 2;
    static constexpr int kVersionReadSize = 60;
    static constexpr int kBlockSends = 4;
    static constexpr std::array<uint32_t, 5> kProbeRates = {9600, 19200, 38400, 57600, 115200};

    static constexpr uint8_t kBootEntryOpcode = 0x5A;
    static constexpr uint8_t kBootEntryPrefix = 0x00;  // the data byte before the word
    static constexpr uint8_t kReplyGood = 'G';

    ~CNxSerialCommandUpgradeUtil() override;

    // One of the three frames that restart the application into its boot loader.
    static std::vector<uint8_t> BootEntryFrame(const CNxProductWords::WordBytes& word);

protected:
    // The port's limits, from the product's own timings.
    virtual const CNxSerialTimeouts& PortTimeouts() const = 0;

    int OpenLink() override;
    void CloseLink() override;
    CNxFailureReason LinkFailureReason() const override;

    // Takes the port and the transfer rate, then starts the job.
    int StartSerialUpgrade(int kind, const std::string& imagePath, const std::string& portName, uint32_t baudRate,
                           CNxUpgradeCallback* callback);

    int WriteAll(const uint8_t* bytes, size_t count);
    int WriteByte(uint8_t byte);
    // 0 when nothing came.
    uint8_t ReadByte();
    // Reports what the boot loader says of its version.
    void ReadVersion();
    // Fills in the CRC of a block of kBlockSize bytes in frame and sends it until it is taken.
    int SendBlock(uint8_t* frame);
    // How many blocks the image takes, the last one short or not.
    int ImageBlockCount() const;

    CNxComPort m_port;
    std::string m_strPortName;
    uint32_t m_nBaudRate = kBootLoaderRate;
};
