#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CNxProductWords.h"
#include "links/CNxComPort.h"
#include "protocols/CNxSerialCommandUpgradeUtil.h"

// The pauses and limits of the RX4400 exchange. The defaults are the
// product's own; tests shorten them.
struct CRX4400Timings {
    // The application's probe, at each rate.
    std::chrono::milliseconds probeRateSettle{300};
    std::chrono::milliseconds probeAfterWakeUp{50};
    std::chrono::milliseconds probeReplyWait{300};
    // The boot entry.
    std::chrono::milliseconds bootEntryAfterWakeUp{30};
    std::chrono::milliseconds bootEntryFrameGap{300};    // after frames 1 and 2
    std::chrono::milliseconds bootEntryRestart{2500};    // after frame 3: the product restarts
    std::chrono::milliseconds bootEntryRateSettle{300};  // after the return to 9600
    std::chrono::milliseconds beforeBootLoader{300};
    // The boot-loader conversation.
    std::chrono::milliseconds loaderProbeReplyWait{20};
    std::chrono::milliseconds rateCodeSettle{500};  // between the code byte and the host's switch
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
class CRX4400UpgradeUtil : public CNxSerialCommandUpgradeUtil {
public:
    static constexpr int kProbeReplySize = 14;

    static constexpr std::array<uint8_t, 3> kWakeUp = {0x00, 0x00, 0x00};
    static constexpr uint8_t kProbeOpcode = 0xD7;

    static constexpr uint8_t kCmdProbe = '1';
    static constexpr uint8_t kReplyProbe = '2';
    static constexpr uint8_t kCmdWriteApp = '8';
    static constexpr uint8_t kReplyLength = '7';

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

    // The probe the command part sends; the boot-entry frames are the shared ones.
    static std::vector<uint8_t> ProbeFrame();

protected:
    const CNxSerialTimeouts& PortTimeouts() const override { return m_timings.port; }

    int ProbeCommandRate();
    int EnterBootLoader();
    int SwitchBaudRate(uint32_t rate);
    int SendEchoed(uint8_t byte);
    int SendImageLength(uint32_t length);
    int WaitVerification();

    CRX4400Timings m_timings;
    CNxProductWords m_bootEntryWords = CNxProductWords::DefaultBootEntry();
};
