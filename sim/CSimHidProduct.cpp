#include "sim/CSimHidProduct.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/SimPreciseWait.h"

namespace {

// Commands of the host, and the report codes of length and data reports.
constexpr uint8_t kCmdVersion = '0';
constexpr uint8_t kCmdProbe = '1';
constexpr uint8_t kCmdWriteLoader = 'A';
constexpr uint8_t kCmdRestartToLoader = 'B';
constexpr uint8_t kCmdHighSpeed = 0x80;
constexpr uint8_t kLengthReport = '6';
constexpr uint8_t kDataReport = '5';

// Answers of the product.
constexpr uint8_t kReplyVersion = '0';
constexpr uint8_t kReplyProbe = '2';
constexpr uint8_t kReplyReady = '5';
constexpr uint8_t kReplyLengthWanted = '6';
constexpr uint8_t kReplyRefused = '8';
constexpr uint8_t kReplyVerified = 'G';
constexpr uint8_t kReplyHighSpeed = 0x81;

uint32_t LittleEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

CSimHidProduct::CSimHidProduct(CSimHidProductOptions options)
    : m_options(std::move(options)), m_mode(m_options.powerUpMode)
{
    m_lostLeft = m_options.faults.lostCount;
    m_thread = std::thread(&CSimHidProduct::Run, this);
}

CSimHidProduct::~CSimHidProduct()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CSimHidProduct::Connect(CSimHidLink* link)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_link = link;
        ++m_powerEpoch;
        m_inbox.clear();
        if (m_jobOpen) {
            EndJob(false, "power lost");
        }
        PowerUp();
    }
    m_wake.notify_all();
}

void CSimHidProduct::PowerUp()
{
    m_mode = m_options.powerUpMode;
    m_phase = Phase::Idle;
    m_silent = false;
    m_lostLeft = m_options.faults.lostCount;
    m_outputFree = {};
    m_inputFree = {};
}

CSimHidProduct::Clock::time_point CSimHidProduct::AcceptOutputReport(const uint8_t* data, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    if (m_link == nullptr || m_stopping) {
        return now;
    }
    const Clock::time_point crossed = std::max(now, m_outputFree) + m_options.reportInterval;
    m_outputFree = crossed;
    PendingReport report;
    report.size = size;
    std::memcpy(report.bytes.data(), data, std::min(size, kOutputReportSize));
    report.crossed = crossed;
    m_inbox.push_back(report);
    ++m_outputReports;
    m_wake.notify_all();
    return crossed;
}

CSimHidProduct::Mode CSimHidProduct::CurrentMode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

std::vector<uint8_t> CSimHidProduct::ApplicationFlash() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_applicationFlash.Kept();
}

std::vector<uint8_t> CSimHidProduct::LoaderFlash() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaderFlash.Kept();
}

uint64_t CSimHidProduct::FlashSize(CSimHidJobReport::Kind kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (kind == CSimHidJobReport::Kind::Application ? m_applicationFlash : m_loaderFlash).Size();
}

std::string CSimHidProduct::FlashDigest(CSimHidJobReport::Kind kind) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (kind == CSimHidJobReport::Kind::Application ? m_applicationFlash : m_loaderFlash).Digest();
}

std::vector<CSimHidJobReport> CSimHidProduct::Jobs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs;
}

bool CSimHidProduct::WaitForJobs(int count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_jobEnded.wait_for(lock, limit, [&] { return static_cast<int>(m_jobs.size()) >= count; });
}

int CSimHidProduct::OutputReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputReports;
}

int CSimHidProduct::InputReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inputReports;
}

std::vector<uint8_t> CSimHidProduct::ExpectedApplicationFlash(const std::vector<uint8_t>& image)
{
    const size_t blocks = (image.size() + kBlockSize - 1) / kBlockSize;
    std::vector<uint8_t> flash(blocks * kBlockSize, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin());
    return flash;
}

std::vector<uint8_t> CSimHidProduct::ExpectedLoaderFlash(const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> flash;
    std::array<uint8_t, kBlockSize> block{};
    for (size_t offset = 0; offset < image.size(); offset += kBlockSize) {
        const size_t count = std::min(kBlockSize, image.size() - offset);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), count, block.begin());
        flash.insert(flash.end(), block.begin(), block.end());
    }
    return flash;
}

void CSimHidProduct::Run()
{
    Lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_inbox.empty() || !m_endedJobs.empty(); });
        if (m_stopping) {
            break;
        }
        if (!m_inbox.empty()) {
            const PendingReport report = m_inbox.front();
            m_inbox.pop_front();
            Handle(lock, report);
        }
        std::vector<CSimHidJobReport> ended;
        ended.swap(m_endedJobs);
        if (!ended.empty() && m_options.onJobEnded) {
            // Outside the lock: the observer may ask the product about itself.
            lock.unlock();
            for (const CSimHidJobReport& job : ended) {
                m_options.onJobEnded(job);
            }
            lock.lock();
        }
    }
}

void CSimHidProduct::Handle(Lock& lock, const PendingReport& report)
{
    if (m_link == nullptr || report.size != kOutputReportSize || report.bytes[0] != 0x00) {
        return;
    }
    const uint8_t code = report.bytes[1];
    const bool inData = m_phase == Phase::AppData || m_phase == Phase::LoaderData;
    const bool wantsLength = m_phase == Phase::AppLength || m_phase == Phase::LoaderLength;
    if (code == kDataReport && inData) {
        HandleData(lock, report.bytes.data() + 2, report.crossed);
    } else if (code == kLengthReport && wantsLength) {
        HandleLength(lock, LittleEndian32(report.bytes.data() + 2), report.crossed);
    } else {
        HandleCommand(lock, code, report.crossed);
    }
}

void CSimHidProduct::HandleCommand(Lock& lock, uint8_t command, Clock::time_point at)
{
    switch (command) {
    case kCmdVersion:
        EndJob(false, "abandoned");
        m_phase = Phase::Idle;
        if (PullCableAt(lock, Step::Version, at)) {
            break;
        }
        Answer(Step::Version, kReplyVersion, at, m_options.versionText);
        break;
    case kCmdProbe:
        EndJob(false, "abandoned");
        m_phase = Phase::Idle;
        if (PullCableAt(lock, Step::Probe, at)) {
            break;
        }
        Answer(Step::Probe, kReplyProbe, at);
        break;
    case kCmdWriteLoader:
        EndJob(false, "abandoned");
        m_phase = Phase::LoaderLength;
        if (PullCableAt(lock, Step::Ready, at)) {
            break;
        }
        Answer(Step::Ready, kReplyLengthWanted, at);
        break;
    case kCmdRestartToLoader: {
        EndJob(false, "abandoned");
        if (m_mode == Mode::BootLoader) {
            // Already there: no restart needed.
            m_phase = Phase::AppLength;
            if (PullCableAt(lock, Step::Ready, at)) {
                break;
            }
            Answer(Step::Ready, kReplyLengthWanted, at, m_options.loaderVersionText);
            break;
        }
        m_phase = Phase::Idle;
        if (Silenced(Step::Restart) || PullCableAt(lock, Step::Restart, at)) {
            break;
        }
        if (m_options.faults.wrongCodeAt == Step::Restart) {
            Send(m_options.faults.wrongCode, at, {});
            break;
        }
        if (m_options.restartVersionText) {
            Send(kReplyVersion, at, *m_options.restartVersionText);
        }
        const Clock::time_point leaveAt = at + m_options.leaveDelay;
        if (!Restart(lock, leaveAt, Mode::BootLoader)) {
            break;
        }
        m_phase = Phase::AppLength;
        const Clock::time_point readyAt = leaveAt + m_options.restartDelay + m_options.loaderReportDelay;
        if (PullCableAt(lock, Step::Ready, readyAt)) {
            break;
        }
        Answer(Step::Ready, kReplyLengthWanted, readyAt, m_options.loaderVersionText);
        break;
    }
    case kCmdHighSpeed: {
        EndJob(false, "abandoned");
        m_phase = Phase::Idle;
        if (Silenced(Step::HighSpeed)) {
            break;
        }
        const Clock::time_point answered = Answer(Step::HighSpeed, kReplyHighSpeed, at);
        const Clock::time_point leaveAt = answered + m_options.leaveDelay;
        if (m_options.highSpeedSwitch == CSimHidProductOptions::HighSpeedSwitch::ReturnAsHid) {
            Restart(lock, leaveAt, Mode::Application);
        } else if (SleepUntil(lock, leaveAt)) {
            m_link->Leave();
            m_inbox.clear();
        }
        break;
    }
    default:
        break;  // unknown commands go unanswered
    }
}

void CSimHidProduct::HandleLength(Lock& lock, uint32_t length, Clock::time_point at)
{
    const bool application = m_phase == Phase::AppLength;
    StartJob(application ? CSimHidJobReport::Kind::Application : CSimHidJobReport::Kind::Loader, length);
    if (m_options.faults.refuseImage) {
        Answer(Step::Length, kReplyRefused, at);
        EndJob(false, "image refused");
        m_phase = Phase::Idle;
        return;
    }
    m_job.chunksExpected = static_cast<int>((length + kPayloadSize - 1) / kPayloadSize);
    if (PullCableAt(lock, Step::Length, at)) {
        return;
    }
    const Clock::time_point answered = Answer(Step::Length, application ? m_options.readyCode : kReplyReady, at);
    m_phase = application ? Phase::AppData : Phase::LoaderData;
    if (m_job.chunksExpected == 0) {
        // Nothing to receive: the product answers as it does after a last report.
        FinishImage(lock, answered);
    }
}

void CSimHidProduct::HandleData(Lock& lock, const uint8_t* payload, Clock::time_point at)
{
    const int number = m_job.chunksReceived + 1;
    const CSimHidFaults& faults = m_options.faults;
    if (faults.lostChunk == number && m_lostLeft > 0) {
        --m_lostLeft;
        return;
    }
    m_jobFlash.Burn(payload, kPayloadSize);
    ++m_job.chunksReceived;
    if (faults.pullCableAtChunk == number) {
        EndJob(false, "cable pulled");
        m_phase = Phase::Idle;
        if (SleepUntil(lock, at)) {
            m_link->Leave();
            m_inbox.clear();
        }
        return;
    }
    const bool last = m_job.chunksReceived >= m_job.chunksExpected;
    const bool application = m_phase == Phase::AppData;
    const Clock::time_point ackAt = faults.lateChunk == number ? at + faults.lateBy : at;
    Clock::time_point answered = ackAt;
    if (!last || !application || m_options.dataAcks == CSimHidProductOptions::DataAcks::Every) {
        answered = faults.wrongChunk == number && !Silenced(Step::Data) ? Send(faults.wrongCode, ackAt, {})
                                                                        : Answer(Step::Data, kReplyReady, ackAt);
    }
    if (last) {
        FinishImage(lock, application && m_options.dataAcks == CSimHidProductOptions::DataAcks::AllButLast ? ackAt
                                                                                                           : answered);
    }
}

void CSimHidProduct::FinishImage(Lock& lock, Clock::time_point at)
{
    const bool application = m_job.kind == CSimHidJobReport::Kind::Application;
    // Sealed first: the job's report takes the digest of what it burnt.
    EndJob(true, "ok");
    (application ? m_applicationFlash : m_loaderFlash) = std::move(m_jobFlash);
    m_jobFlash = {};
    m_phase = Phase::Idle;

    Clock::time_point lastAnswer = at;
    if (application) {
        if (PullCableAt(lock, Step::Burn, at + m_options.burnTime)) {
            return;
        }
        lastAnswer = Answer(Step::Burn, kReplyReady, at + m_options.burnTime);
        if (m_options.answersVerify) {
            if (PullCableAt(lock, Step::Verify, lastAnswer + m_options.verifyTime)) {
                return;
            }
            lastAnswer = Answer(Step::Verify, kReplyVerified, lastAnswer + m_options.verifyTime);
        }
    } else if (m_options.answersVerify) {
        if (PullCableAt(lock, Step::Verify, at + m_options.burnTime + m_options.verifyTime)) {
            return;
        }
        lastAnswer = Answer(Step::Verify, kReplyVerified, at + m_options.burnTime + m_options.verifyTime);
    }
    if (application && m_options.startsApplicationAfterJob && m_mode == Mode::BootLoader) {
        Restart(lock, lastAnswer + m_options.leaveDelay, Mode::Application);
    }
}

bool CSimHidProduct::Restart(Lock& lock, Clock::time_point leaveAt, Mode mode)
{
    if (!SleepUntil(lock, leaveAt)) {
        return false;
    }
    m_link->Leave();
    // What the host sends while the product is away never arrives.
    m_inbox.clear();
    if (!SleepUntil(lock, leaveAt + m_options.restartDelay)) {
        return false;
    }
    m_mode = mode;
    m_phase = Phase::Idle;
    m_silent = false;
    m_inbox.clear();
    m_link->Return();
    return true;
}

bool CSimHidProduct::PullCableAt(Lock& lock, Step step, Clock::time_point at)
{
    if (m_options.faults.pullCableAt != step) {
        return false;
    }
    EndJob(false, "cable pulled");
    m_phase = Phase::Idle;
    // Gone for good: nothing it still hears is answered.
    m_silent = true;
    if (SleepUntil(lock, at)) {
        m_link->Leave();
        m_inbox.clear();
    }
    return true;
}

bool CSimHidProduct::Silenced(Step step)
{
    if (!m_silent && m_options.faults.silentAt == step) {
        m_silent = true;
    }
    return m_silent;
}

CSimHidProduct::Clock::time_point CSimHidProduct::Answer(Step step, uint8_t code, Clock::time_point at,
                                                         const std::string& text)
{
    if (Silenced(step)) {
        return at;
    }
    return Send(m_options.faults.wrongCodeAt == step ? m_options.faults.wrongCode : code, at, text);
}

CSimHidProduct::Clock::time_point CSimHidProduct::Send(uint8_t code, Clock::time_point at, const std::string& text)
{
    CSimHidLink::InputReport report{};
    report[0] = 0x00;
    report[1] = code;
    if (!text.empty()) {
        const size_t length = std::min(text.size(), kMaxTextSize);
        report[2] = static_cast<uint8_t>(length);
        std::memcpy(report.data() + 3, text.data(), length);
    }
    const Clock::time_point arrival = std::max(at, m_inputFree) + m_options.reportInterval;
    m_inputFree = arrival;
    if (m_link != nullptr) {
        m_link->SendInputReport(report, arrival);
        ++m_inputReports;
    }
    return arrival;
}

bool CSimHidProduct::SleepUntil(Lock& lock, Clock::time_point time)
{
    const uint64_t epoch = m_powerEpoch;
    WaitPreciselyUntil(lock, m_wake, time, [&] { return m_stopping || m_powerEpoch != epoch; });
    return !m_stopping && m_powerEpoch == epoch && m_link != nullptr;
}

void CSimHidProduct::StartJob(CSimHidJobReport::Kind kind, uint32_t length)
{
    EndJob(false, "abandoned");
    m_job = {};
    m_job.number = ++m_jobsStarted;
    m_job.kind = kind;
    m_job.announcedLength = length;
    m_jobFlash.Erase(length, {m_options.keptImageLimit, {}});
    m_jobOpen = true;
}

void CSimHidProduct::EndJob(bool completed, const std::string& outcome)
{
    if (!m_jobOpen) {
        return;
    }
    m_jobOpen = false;
    m_job.completed = completed;
    m_job.outcome = outcome;
    m_job.digest = m_jobFlash.Digest();
    m_jobs.push_back(m_job);
    m_endedJobs.push_back(m_job);
    m_jobEnded.notify_all();
}
