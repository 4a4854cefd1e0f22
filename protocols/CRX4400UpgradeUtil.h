#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CNxProductWords.h"
#include "engine/CNxUpgradeUtil.h"
#include "links/CNxComPort.h"

// The pauses and limits of the RX4400 exchange. The defaults are the
// product's own; tests shorten them.
struct CRX4400Timings {
    // The application's probe, at each rate.
    std::chrono::milliseconds probeRateSettle{300};
    std::chrono::milliseconds probeAfterWakeUp{50};
    std::chrono::milliseconds probeReplyWait{300};
    // The boot entry.
    std::chrono::milliseconds bootEntryAfterWakeUp{30};
    std::chrono::milliseconds bootEntryFrameGap{300};   // after frames 1 and 2
    std::chrono::milliseconds bootEntryRestart{2500};   // after frame 3: the product restarts
    std::chrono::milliseconds bootEntryRateSettle{300};  // after the return to 9600
    std::chrono::milliseconds beforeBootLoader{300};
    // The boot-loader conversation.
    std::chrono::milliseconds loaderProbeReplyWait{20};
    std::chrono::milliseconds rateCodeSettle{500};       // between the code byte and the host's switch
    std::chrono::milliseconds afterRateSwitch{1000};
    std::chrono::milliseconds beforeVersion{500};
    std::chrono::milliseconds lengthReplyWait{10};
    std::chrono::milliseconds verifyPollPause{200};
    int verifyPolls = 300;
    CNxSerialTimeouts port;
};

// Upgrades the application of an RX4400 product over its serial line: a
// probe frame finds the running application at one of five rates, three
// boot-entry frames restart it into its boot loader, which then takes the
// image in 256-byte blocks and reports its flash verification.
class CRX4400UpgradeUtil : public CNxUpgradeUtil {
public:
    static constexpr uint32_t kBootLoaderRate = 9600;
    static constexpr int kBlockSize = 256;
    static constexpr int kFrameSize = kBlockSize + 2;
    static constexpr int kProbeReplySize = 14;
    static constexpr int kVersionReadSize = 60;
    static constexpr int kBlockSends = 4;
    static constexpr std::array<uint32_t, 5> kProbeRates = {9600, 19200, 38400, 57600, 115200};

    static constexpr std::array<uint8_t, 3> kWakeUp = {0x00, 0x00, 0x00};
    static constexpr uint8_t kProbeOpcode = 0xD7;
    static constexpr uint8_t kBootEntryOpcode = 0x5A;
    static constexpr uint8_t kBootEntryPrefix = 0x00;  // the data byte before the word

    static constexpr uint8_t kCmdProbe = '1';
    static constexpr uint8_t kReplyProbe = '2';
    static constexpr uint8_t kCmdWriteApp = '8';
    static constexpr uint8_t kReplyLength = '7';
    static constexpr uint8_t kReplyGood = 'G';

    CRX4400UpgradeUtil();
    ~CRX4400UpgradeUtil() override;

    int StartUpgrade(const std::string& imagePath, int kind, const std::string& portName, uint32_t baudRate,
                     CNxUpgradeCallback* callback);

    int UpgradeApp() override;
    int CommandUpgrade() override;

    void SetTimings(const CRX4400Timings& timings) { m_timings = timings; }
    const CRX4400Timings& GetTimings() const { return m_timings; }
    // The words of the three boot-entry frames; set before a start.
    void SetBootEntryWords(const CNxProductWords& words) { m_bootEntryWords = words; }

    // The frames the command part sends.
    static std::vector<uint8_t> ProbeFrame();
    static std::vector<uint8_t> BootEntryFrame(const CNxProductWords::WordBytes& word);

protected:
    int OpenLink() override;
    void CloseLink() override;

    int ProbeCommandRate();
    int EnterBootLoader();
    int WriteByte(uint8_t byte);
    uint8_t ReadByte();
    int SwitchBaudRate(uint32_t rate);
    int SendEchoed(uint8_t byte);
    void ReadVersion();
    int SendImageLength(uint32_t length);
    int SendBlock(uint8_t* frame);
    int WaitVerification();
    int WriteAll(const uint8_t* bytes, size_t count);

    CNxComPort m_port;
    std::string m_strPortName;
    uint32_t m_nBaudRate = kBootLoaderRate;
    CRX4400Timings m_timings;
    CNxProductWords m_bootEntryWords = CNxProductWords::DefaultBootEntry();
};
