#include "sim/CSimTQ19xxProduct.h"

#include <utility>

namespace {

const std::vector<uint8_t> kFactoryResetCommand = {0x16, 0x4D, 0x0D, '%', '%', '%', 'D', 'E', 'F', '.'};
const std::vector<uint8_t> kFactoryResetReply = {'%', '%', '%', 'D', 'E', 'F', 0x06};
const std::vector<uint8_t> kNewFirmwareCommand = {0x16, 0x4D, 0x0D, '%', 'N', 'E', 'W', 'F', 'W', '.'};
const std::vector<uint8_t> kNewFirmwareReply = {'%', 'N', 'E', 'W', 'F', 'W', 0x06};
// The text with NAK: the command was heard but refused.
const std::vector<uint8_t> kNewFirmwareRefusal = {'%', 'N', 'E', 'W', 'F', 'W', 0x15};
constexpr uint32_t kFactoryRate = 9600;

}  // namespace

CSimTQ19xxProduct::CSimTQ19xxProduct(CSimTQ19xxOptions options)
    : CSimCommandProduct(options.bootLoader, false, options.applicationRate), m_options(std::move(options))
{
    Start();
}

CSimTQ19xxProduct::~CSimTQ19xxProduct()
{
    Shutdown();
}

bool CSimTQ19xxProduct::RunApplication()
{
    bool restartArmed = false;
    while (!Stopping()) {
        const Clock::time_point deadline = restartArmed ? Clock::now() + m_options.restartDelay
                                                        : Clock::time_point::max();
        const std::vector<uint8_t> burst = HearBurst(deadline);
        if (burst.empty()) {
            if (restartArmed && !Stopping()) {
                return true;
            }
            continue;
        }
        if (burst == kFactoryResetCommand) {
            if (!m_options.answersFactoryReset) {
                continue;
            }
            Note("factory reset");
            Send(kFactoryResetReply);
            m_line.SetProductRate(kFactoryRate);
            m_nApplicationRate = kFactoryRate;
        } else if (burst == kNewFirmwareCommand) {
            const CSimTQ19xxOptions::Reply reply = m_nextReply < m_options.newFirmwareReplies.size()
                                                       ? m_options.newFirmwareReplies[m_nextReply]
                                                       : CSimTQ19xxOptions::Reply::Right;
            ++m_nextReply;
            if (reply == CSimTQ19xxOptions::Reply::Right) {
                Note("enter boot loader");
                Send(kNewFirmwareReply);
                restartArmed = true;
            } else if (reply == CSimTQ19xxOptions::Reply::Wrong) {
                Note("enter boot loader refused");
                Send(kNewFirmwareRefusal);
            } else if (reply == CSimTQ19xxOptions::Reply::PullCable) {
                Note("cable pulled at enter boot loader");
                m_line.PullCable();
            } else {
                Note("enter boot loader unanswered");
            }
        }
    }
    return false;
}

bool CSimTQ19xxProduct::RunBootLoader(bool restarted)
{
    if (m_options.family == CSimTQ19xxOptions::Family::TQ1910) {
        return ServePlainBootLoader();
    }
    // The boot loader introduces itself as it starts.
    if (restarted) {
        m_bootLoader.SendVersionText();
    }
    const int completed = m_bootLoader.JobsCompleted();
    if (!RunHandshake(m_options.handshakeWords, m_options.handshakeFaults, false)) {
        return false;
    }
    m_bootLoader.RunDataPhase(CSimSerialJobReport::Kind::Application);
    return m_bootLoader.JobsCompleted() > completed;
}
