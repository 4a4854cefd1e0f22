/*
 * Plays the product's application as a loop over the frames heard in each burst: it answers probes
 * and follows the boot-entry sequence with a single index. Completing the sequence leaves
 * RunApplication, and RunBootLoader serves the plain boot loader.
 */
#include "sim/CSimRX4400Product.h"

#include <algorithm>
#include <utility>

namespace {

constexpr uint8_t kSourceHost = 0x04;
constexpr uint8_t kSourceProduct = 0x00;
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kProbeOpcode = 0xD7;
constexpr uint8_t kBootEntryOpcode = 0x5A;
constexpr uint8_t kIdentity[] = {'R', 'X', '4', '4', '0', '0', 0x01, 0x00};

}  // namespace

CSimRX4400Product::CSimRX4400Product(CSimRX4400Options options)
    : CSimCommandProduct(options.bootLoader, options.startInBootLoader, options.applicationRate),
      m_options(std::move(options))
{
    // RunApplication compares against these frames, so they are all built before Start.
    for (int index = 0; index < CNxProductWords::kWordCount; ++index) {
        m_bootEntryFrames[static_cast<size_t>(index)] = BootEntryFrame(m_options.bootEntryWords.Word(index));
    }
    Start();
}

CSimRX4400Product::~CSimRX4400Product()
{
    // Called here while this class's members and overrides still exist; in the base destructor
    // both would be gone.
    Shutdown();
}

std::vector<uint8_t> CSimRX4400Product::ProbeFrame()
{
    return {0x06, kProbeOpcode, kSourceHost, kStatusOk, 0x01, 0x31, 0xFE, 0xED};
}

std::vector<uint8_t> CSimRX4400Product::BootEntryFrame(const CNxProductWords::WordBytes& word)
{
    std::vector<uint8_t> frame = {0x09, kBootEntryOpcode, kSourceHost, kStatusOk, 0x00};
    frame.insert(frame.end(), word.begin(), word.end());
    return WithChecksum(std::move(frame));
}

std::vector<uint8_t> CSimRX4400Product::IdentityFrame()
{
    // The length byte counts the 4 leading bytes and the 8 of kIdentity, giving 12; the checksum
    // is not included.
    std::vector<uint8_t> frame = {static_cast<uint8_t>(4 + sizeof kIdentity), kProbeOpcode, kSourceProduct, kStatusOk};
    frame.insert(frame.end(), std::begin(kIdentity), std::end(kIdentity));
    return WithChecksum(std::move(frame));
}

bool CSimRX4400Product::RunApplication()
{
    size_t next = 0;  // the boot-entry frame expected next
    while (!Stopping()) {
        for (const std::vector<uint8_t>& frame : SplitFrames(HearBurst(Clock::time_point::max()))) {
            if (frame == ProbeFrame() && m_options.pullCableAtProbe) {
                Note("cable pulled at the probe");
                m_line.PullCable();
                continue;
            }
            // Neither probe branch touches next, so a probe between boot-entry frames does not
            // break the sequence.
            if (frame == ProbeFrame()) {
                Note("probe");
                const std::vector<uint8_t> identity = IdentityFrame();
                // The cap keeps an oversized probeAnswerSize from reading past the frame.
                const size_t size = std::min(m_options.probeAnswerSize, identity.size());
                Send(std::vector<uint8_t>(identity.begin(), identity.begin() + static_cast<std::ptrdiff_t>(size)));
                continue;
            }
            // A host that starts over begins again with the first frame.
            const size_t index = next < m_bootEntryFrames.size() && frame == m_bootEntryFrames[next] ? next
                                 : frame == m_bootEntryFrames[0]                                     ? 0
                                                                 : m_bootEntryFrames.size();
            // The array's size stands for no match. After frames 1 and 2, next is 2; hearing frame
            // 1 again gives index 0 and next becomes 1, while frame 2 again matches nothing and
            // resets next to 0.
            if (index == m_bootEntryFrames.size()) {
                if (ChecksumHolds(frame)) {
                    Note("unknown frame");
                }
                next = 0;
                continue;
            }
            Note("boot entry " + std::to_string(index + 1));
            next = index + 1;
            // Frames left in the same burst are dropped by this return.
            if (next == m_bootEntryFrames.size()) {
                return HearAndIgnore(m_options.restartDelay);
            }
        }
    }
    return false;
}

bool CSimRX4400Product::RunBootLoader(bool)
{
    return ServePlainBootLoader();
}
