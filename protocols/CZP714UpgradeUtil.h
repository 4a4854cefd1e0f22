#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CNxProductWords.h"
#include "links/CNxComPort.h"
#include "protocols/CNxSerialCommandUpgradeUtil.h"

// The pauses and limits of the ZP714 exchange. The defaults are the
// product's own; tests shorten them.
struct CZP714Timings {
    std::chrono::milliseconds probeRateSettle{500};  // after each rate change
    std::chrono::milliseconds probeAfterWakeUp{30};
    std::chrono::milliseconds afterProbe{500};  // once back at 9600
    std::chrono::milliseconds bootEntryAfterWakeUp{50};
    std::chrono::milliseconds bootEntryReplyWait{500};
    std::chrono::milliseconds loaderProbeReplyWait{30};
    std::chrono::milliseconds handshakeReplyWait{30};
    std::chrono::milliseconds afterRateSwitch{500};
    std::chrono::milliseconds lengthPollPause{10};
    int lengthPolls = 201;
    CNxSerialTimeouts port;
};

// Upgrades the application of a ZP714 product over its serial line: an
// acknowledged probe frame finds the running application at one of five rates,
// three acknowledged boot-entry frames restart it into its boot loader, which
// takes the handshake words, an echoed rate switch and the image in 256-byte
// blocks. The last block's acknowledgement ends the job.
class CZP714UpgradeUtil : public CNxSerialCommandUpgradeUtil {
public:
    static constexpr int kBootEntryAttempts = 5;
    static constexpr int kLoaderProbeTries = 5;
    static constexpr int kHandshakeAttempts = 5;

    static constexpr uint8_t kWakeUp = 0x00;
    static constexpr uint8_t kProbeOpcode = 0xC8;

    static constexpr uint8_t kCmdLoaderProbe = 0x00;
    static constexpr uint8_t kReplyLoaderProbe = '2';
    static constexpr uint8_t kReplyWord = '1';
    static constexpr uint8_t kReplyLength = '7';

    CZP714UpgradeUtil();
    ~CZP714UpgradeUtil() override;

    // Always a command upgrade (job kind 3).
    int StartUpgrade(const std::string& imagePath, const std::string& portName, uint32_t baudRate,
                     CNxUpgradeCallback* callback);

    int CommandUpgrade() override;

    void SetTimings(const CZP714Timings& timings) { m_timings = timings; }
    const CZP714Timings& GetTimings() const { return m_timings; }
    // The words of the boot-entry frames and of the boot loader's handshake; set before a start.
    void SetHandshakeWords(const CNxProductWords& words) { m_handshakeWords = words; }

    // The probe the command part sends; the boot-entry frames are the shared ones.
    static std::vector<uint8_t> ProbeFrame();

protected:
    const CNxSerialTimeouts& PortTimeouts() const override { return m_timings.port; }

    int ProbeCommandRate();
    int EnterBootLoader();
    int ProbeBootLoader();
    int BootHandshake();
    int SwitchBaudRateEchoed(uint32_t rate);
    int ReadBytePolled(uint8_t& byte);
    int SendImageLength(uint32_t length);
    int TransferImage();
    // Reads an answer frame; 1 when it is exactly the acknowledgement.
    int ReadAcknowledgement();

    CZP714Timings m_timings;
    CNxProductWords m_handshakeWords = CNxProductWords::DefaultHandshake();
};
