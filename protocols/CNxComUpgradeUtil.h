#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/CNxUpgradeUtil.h"
#include "links/CNxComPort.h"

// The pauses and limits of the serial boot-loader exchange. The defaults are
// the product's own; tests shorten them through SetTimings.
struct CNxComTimings {
    std::chrono::milliseconds probeReplyWait{20};
    std::chrono::milliseconds rateSwitchSettle{1000};  // before and again after the host's switch
    std::chrono::milliseconds afterAppEcho{1000};
    std::chrono::milliseconds afterLoaderCommand{200};
    // A last block answered this late has been verified by the product already.
    std::chrono::milliseconds verifiedLastBlock{500};
    std::chrono::milliseconds verifyLimit{45000};
    // How long a reply ('7', 'G') may stay away before the step fails as a wrong reply.
    std::chrono::milliseconds replyLimit{10000};
    CNxSerialTimeouts port;
};

// Writes application or boot-loader firmware over the product's serial boot loader.
class CNxComUpgradeUtil : public CNxUpgradeUtil {
public:
    static constexpr uint32_t kBootLoaderRate = 9600;
    static constexpr int kBlockSize = 256;
    static constexpr int kFrameSize = kBlockSize + 2;
    static constexpr int kVersionReadSize = 32;
    static constexpr int kBlockSends = 6;

    // Commands and replies of the boot loader.
    static constexpr uint8_t kCmdLoaderMode = '0';
    static constexpr uint8_t kCmdProbe = '1';
    static constexpr uint8_t kReplyProbe = '2';
    static constexpr uint8_t kCmdWriteApp = '8';
    static constexpr uint8_t kCmdWriteLoader = '9';
    static constexpr uint8_t kReplyLength = '7';
    static constexpr uint8_t kReplyGood = 'G';

    struct RateCode {
        uint32_t rate;
        uint8_t code;
    };
    static constexpr std::array<RateCode, 5> RATE_CODES = {{
        {9600, '2'},
        {19200, '3'},
        {38400, '4'},
        {57600, 'e'},
        {115200, 'f'},
    }};
    static constexpr uint8_t kUnknownRateCode = '2';

    CNxComUpgradeUtil();
    ~CNxComUpgradeUtil() override;

    int StartUpgrade(int kind, const std::string& imagePath, const std::string& portName, uint32_t baudRate,
                     CNxUpgradeCallback* callback);

    int UpgradeApp() override;
    int UpgradeLoader() override;

    void SetTimings(const CNxComTimings& timings) { m_timings = timings; }
    const CNxComTimings& GetTimings() const { return m_timings; }

    static uint8_t RateCodeFor(uint32_t rate);
    // Whether a product with this version text skips the final verification
    // wait: 1 or 0 for a known model, -1 when no model matches.
    static int SkipVerifyFor(const std::string& versionText);
    // The length frame: the length rounded up to whole blocks, least significant byte first.
    static std::array<uint8_t, 4> LengthFrame(uint32_t length);

protected:
    int OpenLink() override;
    void CloseLink() override;
    CNxFailureReason LinkFailureReason() const override;

    // The protocol steps, shared with the engines that derive from this one.
    int WriteByte(uint8_t byte);
    int ProbeLoader();
    int SwitchBaudRate(uint32_t rate);
    int SendEchoed(uint8_t byte);
    void ReadVersion();
    int SendImageLength(uint32_t length);
    // A block's frame in two halves, so that the host prepares the next frame
    // while the product takes and answers this one: the first send, then the
    // answer awaited with the resends it calls for (up to kBlockSends in all).
    int WriteFrame(const uint8_t* frame);
    int AwaitBlockAccepted(const uint8_t* frame);
    // Reads the next block into the frame's data, over what it holds, and sets
    // its CRC; 0 when the image ends before its recorded length.
    int PrepareFrame(uint8_t* frame);
    int ReadByte(uint8_t& byte);
    int ReadByteWithin(uint8_t& byte, std::chrono::milliseconds limit);
    int TransferImage();

    CNxComPort m_port;
    std::string m_strPortName;
    uint32_t m_nBaudRate = kBootLoaderRate;
    std::atomic<int> m_bSkipVerify{0};
    CNxComTimings m_timings;
};
