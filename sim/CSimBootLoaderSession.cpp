#include "sim/CSimBootLoaderSession.h"

#include "CSimCrcX25.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr uint8_t kProbe = '1';
constexpr uint8_t kProbeAnswer = '2';
constexpr uint8_t kVersionRequest = '0';
constexpr uint8_t kApplicationJob = '8';
constexpr uint8_t kLoaderJob = '9';
constexpr uint8_t kLengthAccepted = '7';
constexpr uint8_t kBlockAccepted = 'G';
constexpr uint8_t kBlockRefused = 'R';
constexpr uint8_t kWrongAnswer = 'X';
constexpr size_t kLengthBytes = 4;

struct RateCode {
    uint8_t code;
    uint32_t rate;
};
constexpr std::array<RateCode, 5> kRateCodes = {{
    {'2', 9600},
    {'3', 19200},
    {'4', 38400},
    {'e', 57600},
    {'f', 115200},
}};

std::string BlockText(const char* what, int block)
{
    return std::string(what) + " block " + std::to_string(block);
}

}  // namespace

CSimBootLoaderSession::CSimBootLoaderSession(CSimSerialLine& line, CSimBootLoaderOptions options)
    : m_line(line), m_options(std::move(options))
{
    m_line.SetDeliveryDelay(m_options.bridgeLatency);
}

std::vector<uint8_t> CSimBootLoaderSession::ApplicationFlash() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_applicationFlash.Kept();
}

std::vector<uint8_t> CSimBootLoaderSession::LoaderFlash() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaderFlash.Kept();
}

uint64_t CSimBootLoaderSession::FlashSize(JobKind kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Region(kind).Size();
}

std::string CSimBootLoaderSession::FlashDigest(JobKind kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Region(kind).Digest();
}

CSimFlashRegion& CSimBootLoaderSession::Region(JobKind kind)
{
    return kind == JobKind::Application ? m_applicationFlash : m_loaderFlash;
}

const CSimFlashRegion& CSimBootLoaderSession::Region(JobKind kind) const
{
    return kind == JobKind::Application ? m_applicationFlash : m_loaderFlash;
}

uint32_t CSimBootLoaderSession::AnnouncedLength() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_announcedLength;
}

int CSimBootLoaderSession::FramesReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_framesReceived;
}

int CSimBootLoaderSession::JobsCompleted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobsCompleted;
}

bool CSimBootLoaderSession::WaitForJobs(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_jobEnded.wait_for(lock, limit, [&] { return m_jobsCompleted >= count; });
}

std::vector<uint8_t> CSimBootLoaderSession::HeardBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heard;
}

std::vector<CSimSerialJobReport> CSimBootLoaderSession::Jobs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs;
}

std::optional<uint32_t> CSimBootLoaderSession::RateOfCode(uint8_t code)
{
    for (const RateCode& entry : kRateCodes) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return std::nullopt;
}

std::vector<uint8_t> CSimBootLoaderSession::ExpectedFlash(const std::vector<uint8_t>& image)
{
    const size_t blocks = (image.size() + kBlockSize - 1) / kBlockSize;
    std::vector<uint8_t> flash;
    flash.reserve(blocks * kBlockSize);
    std::array<uint8_t, kBlockSize> buffer{};
    for (size_t block = 0; block < blocks; ++block) {
        const size_t start = block * kBlockSize;
        const size_t count = std::min(kBlockSize, image.size() - start);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(start), count, buffer.begin());
        flash.insert(flash.end(), buffer.begin(), buffer.end());
    }
    return flash;
}

bool CSimBootLoaderSession::ListenOnce(Clock::time_point deadline)
{
    const std::optional<uint8_t> byte = Hear(deadline);
    if (!byte) {
        return false;
    }
    if (*byte == kVersionRequest) {
        SendVersionText();
        return false;
    }
    if (*byte != kProbe || Silent(Step::Probe) || PullCableAt(Step::Probe)) {
        return false;
    }
    if (Wrong(Step::Probe)) {
        Answer(kWrongAnswer);
        return false;
    }
    Answer(kProbeAnswer);
    RunJob();
    m_line.SetProductRate(CSimSerialLine::kPowerUpRate);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heardFresh = true;
    return true;
}

void CSimBootLoaderSession::RunJob()
{
    // The host may probe again before it asks for a rate; anything else is noise.
    uint32_t rate = 0;
    while (rate == 0) {
        const std::optional<uint8_t> byte = HearWithinIdleReset();
        if (!byte) {
            return;
        }
        if (*byte == kProbe) {
            Answer(kProbeAnswer);
        } else if (const std::optional<uint32_t> coded = RateOfCode(*byte)) {
            rate = *coded;
        }
    }
    // Switching takes a while, and the product hears nothing meanwhile; a code
    // for the rate it already runs at needs no switch.
    if (rate != m_line.ProductRate()) {
        if (!Busy(m_options.rateSwitchDelay)) {
            return;
        }
        m_line.SetProductRate(rate);
    }

    uint8_t region = 0;
    while (region == 0) {
        const std::optional<uint8_t> byte = HearWithinIdleReset();
        if (!byte) {
            return;
        }
        if (*byte == kApplicationJob || *byte == kLoaderJob) {
            region = *byte;
        }
    }

    CSimSerialJobReport report = BeginJob(region == kApplicationJob ? JobKind::Application : JobKind::Loader);
    if (PullCableAt(Step::Echo)) {
        return EndJob(report, false, "cable pulled at the job choice");
    }
    if (Silent(Step::Echo)) {
        StaySilent();
        return EndJob(report, false, "fell silent instead of echoing");
    }
    if (Wrong(Step::Echo)) {
        Answer(kWrongAnswer);
        return EndJob(report, false, "answered the job choice wrongly");
    }
    Answer(region);
    if (region == kApplicationJob) {
        if (PullCableAt(Step::Version)) {
            return EndJob(report, false, "cable pulled at the version");
        }
        if (Silent(Step::Version)) {
            StaySilent();
            return EndJob(report, false, "fell silent instead of sending its version");
        }
        SendVersionText();
    }
    RunLengthAndTransfer(report);
}

void CSimBootLoaderSession::RunDataPhase(JobKind kind)
{
    CSimSerialJobReport report = BeginJob(kind);
    RunLengthAndTransfer(report);
}

CSimSerialJobReport CSimBootLoaderSession::BeginJob(JobKind kind)
{
    CSimSerialJobReport report;
    report.kind = kind;
    std::lock_guard<std::mutex> lock(m_mutex);
    report.number = ++m_jobsStarted;
    return report;
}

void CSimBootLoaderSession::RunLengthAndTransfer(CSimSerialJobReport& report)
{
    uint32_t length = 0;
    for (size_t index = 0; index < kLengthBytes; ++index) {
        const std::optional<uint8_t> byte = HearWithinIdleReset();
        if (!byte) {
            return EndJob(report, false, "the host went quiet before the image length");
        }
        length |= static_cast<uint32_t>(*byte) << (8 * index);
    }
    report.announcedLength = length;
    if (m_options.faults.lengthDelay && !Busy(*m_options.faults.lengthDelay)) {
        return;
    }
    if (PullCableAt(Step::Length)) {
        return EndJob(report, false, "cable pulled at the image length");
    }
    if (Silent(Step::Length)) {
        StaySilent();
        return EndJob(report, false, "fell silent at the image length");
    }
    if (Wrong(Step::Length)) {
        Answer(kWrongAnswer);
        return EndJob(report, false, "refused the image length");
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Region(report.kind).Erase(length, {m_options.keptImageLimit, m_options.flashFile});
        m_announcedLength = length;
        m_framesReceived = 0;
    }
    report.lengthAccepted = true;
    Answer(kLengthAccepted);
    RunTransfer(report);
}

void CSimBootLoaderSession::RunTransfer(CSimSerialJobReport& report)
{
    const CSimSerialFaults& faults = m_options.faults;
    const int blocks = static_cast<int>((uint64_t{report.announcedLength} + kBlockSize - 1) / kBlockSize);
    report.blocksExpected = blocks;
    if (blocks == 0) {
        return EndJob(report, true, "ok");
    }
    CSimFlashRegion& region = Region(report.kind);
    int refusalsLeft = faults.nakCount;
    int lossesLeft = faults.lostCount;
    std::array<uint8_t, kFrameSize> frame{};

    for (int block = 1; block <= blocks; ++block) {
        for (;;) {
            for (size_t filled = 0; filled < frame.size();) {
                const size_t heard = HearSomeWithinIdleReset(frame.data() + filled, frame.size() - filled);
                if (heard == 0) {
                    return EndJob(report, false, BlockText("the host went quiet in", block));
                }
                filled += heard;
            }
            ++report.framesReceived;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_framesReceived;
            }
            if (faults.pullCableAtBlock == block) {
                m_line.PullCable();
                return EndJob(report, false, BlockText("cable pulled at", block));
            }
            if (faults.silentAtBlock == block || (block == 1 && Silent(Step::Block))) {
                StaySilent();
                return EndJob(report, false, BlockText("fell silent at", block));
            }
            if (block == faults.lostBlock && lossesLeft > 0) {
                --lossesLeft;
                continue;
            }
            const uint16_t sentCrc = static_cast<uint16_t>(frame[kBlockSize] | (frame[kBlockSize + 1] << 8));
            if (CSimCrcX25::Of(frame.data(), kBlockSize) != sentCrc) {
                Answer(kBlockRefused);
                continue;
            }
            if (block == faults.nakBlock && refusalsLeft > 0) {
                --refusalsLeft;
                Answer(kBlockRefused);
                continue;
            }
            if (Wrong(Step::Block)) {
                Answer(kWrongAnswer);
                continue;
            }
            break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            region.Burn(frame.data(), kBlockSize);
        }
        ++report.blocksAccepted;
        if (!Busy(m_options.blockWriteTime)) {
            return;
        }
        if (block < blocks) {
            Answer(kBlockAccepted);
        }
    }
    FinishLastBlock(report);
}

void CSimBootLoaderSession::FinishLastBlock(CSimSerialJobReport& report)
{
    using LastBlock = CSimBootLoaderOptions::LastBlock;
    const std::chrono::milliseconds verifyTime = m_options.faults.verifyDelay.value_or(m_options.verifyTime);
    const LastBlock mode = m_options.lastBlock;

    if (mode == LastBlock::AckOnly) {
        Answer(kBlockAccepted);
        return EndJob(report, true, "ok");
    }
    if (mode == LastBlock::AckThenVerify) {
        Answer(kBlockAccepted);
    }
    if (!Busy(verifyTime)) {
        return;
    }
    // Pulled once the host waits for the verification, its last block's answer in hand.
    if (PullCableAt(Step::Verify)) {
        return EndJob(report, false, "cable pulled at the verification");
    }
    if (Silent(Step::Verify)) {
        return EndJob(report, true, "verified, but gave no verification answer");
    }
    if (Wrong(Step::Verify)) {
        Answer(kWrongAnswer);
        return EndJob(report, true, "verified, but answered the verification wrongly");
    }
    Answer(kBlockAccepted);
    EndJob(report, true, "ok");
}

std::optional<uint8_t> CSimBootLoaderSession::Hear(Clock::time_point deadline)
{
    const std::optional<uint8_t> byte = m_line.Receive(deadline);
    if (byte) {
        NoteHeard(&*byte, 1);
    }
    return byte;
}

std::optional<uint8_t> CSimBootLoaderSession::HearWithinIdleReset()
{
    return Hear(Clock::now() + m_options.idleReset);
}

size_t CSimBootLoaderSession::HearSomeWithinIdleReset(uint8_t* data, size_t count)
{
    const size_t heard = m_line.Receive(data, count, Clock::now() + m_options.idleReset);
    NoteHeard(data, heard);
    return heard;
}

void CSimBootLoaderSession::NoteHeard(const uint8_t* data, size_t count)
{
    if (count == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_heardFresh) {
            m_heard.clear();
            m_heardFresh = false;
        }
        // A long job's log keeps its start: the frames past it add nothing a test reads.
        const size_t kept =
            std::min(count, m_options.heardLogLimit - std::min(m_options.heardLogLimit, m_heard.size()));
        m_heard.insert(m_heard.end(), data, data + kept);
    }
    if (m_heardObserver) {
        for (size_t index = 0; index < count; ++index) {
            m_heardObserver(data[index]);
        }
    }
}

void CSimBootLoaderSession::StaySilent()
{
    while (HearWithinIdleReset()) {
    }
}

bool CSimBootLoaderSession::Busy(Clock::duration time)
{
    if (time <= Clock::duration::zero()) {
        return !m_stopping;
    }
    const Clock::time_point until = Clock::now() + time;
    while (Hear(until)) {
    }
    return !m_stopping;
}

void CSimBootLoaderSession::Answer(uint8_t byte)
{
    m_line.Send(byte);
}

void CSimBootLoaderSession::SendVersionText()
{
    if (Silent(Step::Version)) {
        return;
    }
    if (Wrong(Step::Version)) {
        Answer(kWrongAnswer);
        return;
    }
    const std::string& text = m_options.versionText;
    m_line.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool CSimBootLoaderSession::Silent(Step step) const
{
    return m_options.faults.silentAt == step;
}

bool CSimBootLoaderSession::Wrong(Step step) const
{
    return m_options.faults.wrongAnswerAt == step;
}

bool CSimBootLoaderSession::PullCableAt(Step step)
{
    if (m_options.faults.pullCableAt != step) {
        return false;
    }
    m_line.PullCable();
    return true;
}

void CSimBootLoaderSession::EndJob(CSimSerialJobReport& report, bool completed, std::string outcome)
{
    if (m_stopping) {
        return;
    }
    // Back to listening at 9600 before anyone learns the job is over: the host may
    // start its next job at once.
    m_line.SetProductRate(CSimSerialLine::kPowerUpRate);
    report.completed = completed;
    report.outcome = std::move(outcome);
    if (report.lengthAccepted) {
        std::lock_guard<std::mutex> lock(m_mutex);
        CSimFlashRegion& region = Region(report.kind);
        report.digest = region.Digest();
        report.flashFileFailed = !region.Seal(completed);
    } else {
        report.digest = CSimFlashDigest().Hex();
    }
    if (m_options.onJobEnded) {
        m_options.onJobEnded(report);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heardFresh = true;
    if (completed) {
        ++m_jobsCompleted;
    }
    m_jobs.push_back(std::move(report));
    m_jobEnded.notify_all();
}
