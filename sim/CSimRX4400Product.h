#pragma once

#include <array>
#include <vector>

#include "sim/CSimCommandProduct.h"
#include "sim/CSimRX4400Options.h"

// An RX4400 product: its application answers the probe frame with its
// identity and restarts into the plain serial boot loader after the three
// boot-entry frames, each checked byte for byte (checksum and word included),
// in order.
class CSimRX4400Product : public CSimCommandProduct {
public:
    explicit CSimRX4400Product(CSimRX4400Options options = {});
    ~CSimRX4400Product() override;

    // The frames the application takes, as a host must send them.
    static std::vector<uint8_t> ProbeFrame();
    static std::vector<uint8_t> BootEntryFrame(const CNxProductWords::WordBytes& word);
    // The application's answer to the probe.
    static std::vector<uint8_t> IdentityFrame();

private:
    bool RunApplication() override;
    bool RunBootLoader(bool restarted) override;

    const CSimRX4400Options m_options;
    std::array<std::vector<uint8_t>, CNxProductWords::kWordCount> m_bootEntryFrames;
};
