#pragma once

#include <array>
#include <vector>

#include "sim/CSimCommandProduct.h"
#include "sim/CSimZP714Options.h"

// A ZP714 product: its application acknowledges the probe frame (and moves to
// 9600) and each of the three boot-entry frames, checked byte for byte, then
// restarts into its boot loader, which introduces itself and takes the
// handshake words and an echoed rate code before the image.
class CSimZP714Product : public CSimCommandProduct {
public:
    explicit CSimZP714Product(CSimZP714Options options = {});
    ~CSimZP714Product() override;

    static std::vector<uint8_t> ProbeFrame();
    static std::vector<uint8_t> BootEntryFrame(const CNxProductWords::WordBytes& word);
    static std::vector<uint8_t> AcknowledgementFrame();
    static std::vector<uint8_t> RefusalFrame();

private:
    bool RunApplication() override;
    bool RunBootLoader(bool restarted) override;

    const CSimZP714Options m_options;
    std::array<std::vector<uint8_t>, CNxProductWords::kWordCount> m_bootEntryFrames;
    int m_refusalsLeft;  // product thread only
};
