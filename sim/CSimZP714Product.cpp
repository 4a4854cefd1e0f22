#include "sim/CSimZP714Product.h"

#include <utility>

namespace {

constexpr uint8_t kSourceHost = 0x04;
constexpr uint8_t kSourceProduct = 0x00;
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusRefused = 0x01;
constexpr uint8_t kProbeOpcode = 0xC8;
constexpr uint8_t kBootEntryOpcode = 0x5A;
constexpr uint8_t kAcknowledgementOpcode = 0xD0;
// The acknowledged probe moves the application to this rate.
constexpr uint32_t kCommandRate = 9600;

}  // namespace

CSimZP714Product::CSimZP714Product(CSimZP714Options options)
    : CSimCommandProduct(options.bootLoader, options.startInBootLoader, options.applicationRate),
      m_options(std::move(options)),
      m_refusalsLeft(m_options.refusedBootEntryFrame > 0 ? m_options.refusedBootEntryTimes : 0)
{
    for (int index = 0; index < CNxProductWords::kWordCount; ++index) {
        m_bootEntryFrames[static_cast<size_t>(index)] = BootEntryFrame(m_options.handshakeWords.Word(index));
    }
    Start();
}

CSimZP714Product::~CSimZP714Product()
{
    Shutdown();
}

std::vector<uint8_t> CSimZP714Product::ProbeFrame()
{
    return {0x04, kProbeOpcode, kSourceHost, kStatusOk, 0xFF, 0x30};
}

std::vector<uint8_t> CSimZP714Product::BootEntryFrame(const CNxProductWords::WordBytes& word)
{
    std::vector<uint8_t> frame = {0x09, kBootEntryOpcode, kSourceHost, kStatusOk, 0x00};
    frame.insert(frame.end(), word.begin(), word.end());
    return WithChecksum(std::move(frame));
}

std::vector<uint8_t> CSimZP714Product::AcknowledgementFrame()
{
    return {0x04, kAcknowledgementOpcode, kSourceProduct, kStatusOk, 0xFF, 0x2C};
}

std::vector<uint8_t> CSimZP714Product::RefusalFrame()
{
    return WithChecksum({0x04, kAcknowledgementOpcode, kSourceProduct, kStatusRefused});
}

bool CSimZP714Product::RunApplication()
{
    size_t next = 0;  // the boot-entry frame expected next
    while (!Stopping()) {
        for (const std::vector<uint8_t>& frame : SplitFrames(HearBurst(Clock::time_point::max()))) {
            if (frame == ProbeFrame() && m_options.probeAnswer != CSimZP714Options::ProbeAnswer::Acknowledge) {
                Note("probe not acknowledged");
                if (m_options.probeAnswer == CSimZP714Options::ProbeAnswer::Refuse) {
                    Send(RefusalFrame());
                } else if (m_options.probeAnswer == CSimZP714Options::ProbeAnswer::PullCable) {
                    m_line.PullCable();
                }
                continue;
            }
            if (frame == ProbeFrame()) {
                Note("probe");
                Send(AcknowledgementFrame());
                m_line.SetProductRate(kCommandRate);
                next = 0;
                continue;
            }
            // A host that starts over begins again with the first frame.
            const size_t index = next < m_bootEntryFrames.size() && frame == m_bootEntryFrames[next] ? next
                                 : frame == m_bootEntryFrames[0]                                     ? 0
                                                                 : m_bootEntryFrames.size();
            if (index == m_bootEntryFrames.size()) {
                if (ChecksumHolds(frame)) {
                    Note("unknown frame");
                }
                next = 0;
                continue;
            }
            const int number = static_cast<int>(index) + 1;
            if (number == m_options.pullCableAtBootEntryFrame) {
                Note("cable pulled at boot entry " + std::to_string(number));
                m_line.PullCable();
                continue;
            }
            if (number == m_options.silentBootEntryFrame) {
                Note("boot entry " + std::to_string(number) + " unanswered");
                next = 0;
                continue;
            }
            if (number == m_options.refusedBootEntryFrame && m_refusalsLeft > 0) {
                --m_refusalsLeft;
                Note("boot entry " + std::to_string(number) + " refused");
                Send(RefusalFrame());
                next = 0;
                continue;
            }
            Note("boot entry " + std::to_string(number));
            Send(AcknowledgementFrame());
            next = index + 1;
            if (next == m_bootEntryFrames.size()) {
                return HearAndIgnore(m_options.restartDelay);
            }
        }
    }
    return false;
}

bool CSimZP714Product::RunBootLoader(bool restarted)
{
    // The boot loader introduces itself as it starts.
    if (restarted) {
        m_bootLoader.SendVersionText();
    }
    const int completed = m_bootLoader.JobsCompleted();
    if (!RunHandshake(m_options.handshakeWords, m_options.handshakeFaults, m_options.answersLoaderProbe)) {
        return false;
    }
    m_bootLoader.RunDataPhase(CSimSerialJobReport::Kind::Application);
    return m_bootLoader.JobsCompleted() > completed;
}
