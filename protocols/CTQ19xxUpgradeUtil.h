#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "engine/CNxProductWords.h"
#include "protocols/CNxComUpgradeUtil.h"

// The pauses of the TQ19xx command exchange, and those of the serial boot
// loader it ends in. The defaults are the product's own; tests shorten them.
struct CTQ19xxTimings {
    CNxComTimings bootLoader;
    std::chrono::milliseconds factoryRateSettle{300};  // after each rate change, before the command
    std::chrono::milliseconds factoryReplyWait{10};
    std::chrono::milliseconds afterFactoryReset{1000};  // once back at 9600
    std::chrono::milliseconds newFirmwareReplyWait{20};
    std::chrono::milliseconds beforeVersion{1000};  // while the product restarts into its boot loader
    std::chrono::milliseconds handshakeReplyWait{20};
    std::chrono::milliseconds rateEchoWait{1000};  // between the rate code and reading its echo
    std::chrono::milliseconds afterRateSwitch{1000};
    std::chrono::milliseconds shortRestartWait{2000};  // the short upgrade's restart into the boot loader
};

// Upgrades the application of a TQ19xx product that is running it: text
// commands restore its factory settings and send it into its boot loader,
// then the serial boot-loader exchange writes the image.
class CTQ19xxUpgradeUtil : public CNxComUpgradeUtil {
public:
    static constexpr size_t kCommandSize = 10;
    static constexpr size_t kReplySize = 7;
    static constexpr int kNewFirmwareSends = 3;
    static constexpr uint8_t kReplyWord = '1';

    // SYN, M, CR, then the command text; the product answers with the text
    // (without its full stop) and ACK.
    static constexpr std::array<uint8_t, kCommandSize> kFactoryResetCommand = {0x16, 0x4D, 0x0D, '%', '%',
                                                                               '%',  'D',  'E',  'F', '.'};
    static constexpr std::array<uint8_t, kReplySize> kFactoryResetReply = {'%', '%', '%', 'D', 'E', 'F', 0x06};
    static constexpr std::array<uint8_t, kCommandSize> kNewFirmwareCommand = {0x16, 0x4D, 0x0D, '%', 'N',
                                                                              'E',  'W',  'F',  'W', '.'};
    static constexpr std::array<uint8_t, kReplySize> kNewFirmwareReply = {'%', 'N', 'E', 'W', 'F', 'W', 0x06};
    static constexpr std::array<uint32_t, 5> kFactoryResetRates = {9600, 19200, 38400, 57600, 115200};

    CTQ19xxUpgradeUtil();
    ~CTQ19xxUpgradeUtil() override;

    // Modes 0 and 2 run the full upgrade, 1 and 3 the short one; any other mode fails at once.
    int StartUpgrade(const std::string& imagePath, int mode, const std::string& portName, uint32_t baudRate,
                     CNxUpgradeCallback* callback);

    int CommandUpgrade() override;

    void SetTimings(const CTQ19xxTimings& timings);
    const CTQ19xxTimings& GetCommandTimings() const { return m_commandTimings; }
    // The boot loader's three handshake words; set before a start.
    void SetHandshakeWords(const CNxProductWords& words) { m_handshakeWords = words; }
    int GetCommandMode() const { return m_nCommandMode; }

protected:
    int FullCommandUpgrade();
    int ShortCommandUpgrade();

    int FactoryReset();
    int EnterNewFirmware();
    int CommandHandshake();
    int SwitchBaudRateEchoed(uint32_t rate);
    // Sends a command and reads its 7-byte reply into a cleared buffer; 1 when it matches.
    int SendTextCommand(const std::array<uint8_t, kCommandSize>& command, const std::array<uint8_t, kReplySize>& reply,
                        std::chrono::milliseconds replyWait);

    int m_nCommandMode = 0;
    CTQ19xxTimings m_commandTimings;
    CNxProductWords m_handshakeWords = CNxProductWords::DefaultHandshake();
};
