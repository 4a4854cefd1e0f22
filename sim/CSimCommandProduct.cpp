#include "sim/CSimCommandProduct.h"

#include <sys/prctl.h>
#include <utility>

namespace {

// Timer slack of the product's thread: it wakes for every byte on the line.
constexpr unsigned long kTimerSlackNanoseconds = 1;
// Bytes the host writes in one go follow each other on the wire; a gap of a
// few byte times (and never less than the margin) ends the burst.
constexpr int kBurstGapBytes = 3;
constexpr std::chrono::milliseconds kBurstGapMargin{2};

constexpr uint8_t kWakeUpByte = 0x00;
constexpr uint8_t kZeroProbe = 0x00;
constexpr uint8_t kZeroProbeAnswer = '2';
constexpr uint8_t kWordAnswer = '1';
constexpr uint8_t kWordRefused = 'E';
constexpr uint8_t kWrongAnswer = 'X';
constexpr size_t kChecksumSize = 2;

}  // namespace

CSimCommandProduct::CSimCommandProduct(CSimBootLoaderOptions bootLoader, bool startInBootLoader,
                                       uint32_t applicationRate)
    : m_bootLoader(m_line, std::move(bootLoader)),
      m_nApplicationRate(applicationRate),
      m_bStartInBootLoader(startInBootLoader)
{
    m_bootLoader.SetHeardObserver([this](uint8_t byte) { Log(byte); });
}

CSimCommandProduct::~CSimCommandProduct()
{
    Shutdown();
}

void CSimCommandProduct::Start()
{
    if (m_line.IsOpen()) {
        m_thread = std::thread(&CSimCommandProduct::Run, this);
    }
}

void CSimCommandProduct::Shutdown()
{
    m_stopping = true;
    m_bootLoader.Stop();
    m_line.Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string CSimCommandProduct::PortPath() const
{
    return m_line.SlavePath();
}

uint32_t CSimCommandProduct::HostBaudRate() const
{
    return m_line.HostBaudRate();
}

bool CSimCommandProduct::InBootLoader() const
{
    return m_inBootLoader;
}

int CSimCommandProduct::BootLoaderStarts() const
{
    return m_bootLoaderStarts;
}

std::vector<uint8_t> CSimCommandProduct::ApplicationFlash() const
{
    return m_bootLoader.ApplicationFlash();
}

uint32_t CSimCommandProduct::AnnouncedLength() const
{
    return m_bootLoader.AnnouncedLength();
}

int CSimCommandProduct::FramesReceived() const
{
    return m_bootLoader.FramesReceived();
}

int CSimCommandProduct::JobsCompleted() const
{
    return m_bootLoader.JobsCompleted();
}

bool CSimCommandProduct::WaitForJobs(int count, std::chrono::milliseconds limit) const
{
    return m_bootLoader.WaitForJobs(count, limit);
}

std::vector<CSimSerialJobReport> CSimCommandProduct::Jobs() const
{
    return m_bootLoader.Jobs();
}

std::vector<uint8_t> CSimCommandProduct::HeardBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heard;
}

std::vector<std::string> CSimCommandProduct::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void CSimCommandProduct::PullCable()
{
    m_line.PullCable();
}

std::vector<uint8_t> CSimCommandProduct::ExpectedFlash(const std::vector<uint8_t>& image)
{
    return CSimBootLoaderSession::ExpectedFlash(image);
}

std::vector<uint8_t> CSimCommandProduct::WithChecksum(std::vector<uint8_t> frame)
{
    unsigned sum = 0;
    for (const uint8_t byte : frame) {
        sum += byte;
    }
    const unsigned checksum = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
    frame.push_back(static_cast<uint8_t>(checksum >> 8));
    frame.push_back(static_cast<uint8_t>(checksum & 0xFF));
    return frame;
}

void CSimCommandProduct::Run()
{
    prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds);
    bool inBootLoader = m_bStartInBootLoader;
    bool restarted = false;
    while (!m_stopping) {
        if (!inBootLoader) {
            m_inBootLoader = false;
            m_line.SetProductRate(m_nApplicationRate);
            if (!RunApplication()) {
                break;
            }
            inBootLoader = true;
            restarted = true;
            ++m_bootLoaderStarts;
            m_line.SetProductRate(CSimSerialLine::kPowerUpRate);
            Note("restart into the boot loader");
        }
        m_inBootLoader = true;
        if (RunBootLoader(restarted) && !m_stopping) {
            inBootLoader = false;
            Note("restart into the application");
        }
        restarted = false;
    }
}

void CSimCommandProduct::Log(uint8_t byte)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heard.push_back(byte);
}

std::optional<uint8_t> CSimCommandProduct::Hear(Clock::time_point deadline)
{
    const std::optional<uint8_t> byte = m_line.Receive(deadline);
    if (byte) {
        Log(*byte);
    }
    return byte;
}

std::vector<uint8_t> CSimCommandProduct::HearBurst(Clock::time_point deadline)
{
    std::vector<uint8_t> burst;
    std::optional<uint8_t> byte = Hear(deadline);
    while (byte) {
        burst.push_back(*byte);
        const Clock::duration gap = CSimSerialLine::ByteTime(m_line.ProductRate()) * kBurstGapBytes + kBurstGapMargin;
        byte = Hear(Clock::now() + gap);
    }
    return burst;
}

std::vector<std::vector<uint8_t>> CSimCommandProduct::SplitFrames(const std::vector<uint8_t>& burst)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t index = 0;
    while (index < burst.size()) {
        if (burst[index] == kWakeUpByte) {
            ++index;
            continue;
        }
        const size_t size = size_t{burst[index]} + kChecksumSize;
        if (burst.size() - index < size) {
            break;
        }
        frames.emplace_back(burst.begin() + static_cast<std::ptrdiff_t>(index),
                            burst.begin() + static_cast<std::ptrdiff_t>(index + size));
        index += size;
    }
    return frames;
}

bool CSimCommandProduct::HearAndIgnore(Clock::duration time)
{
    const Clock::time_point until = Clock::now() + time;
    while (Hear(until)) {
    }
    return !m_stopping;
}

bool CSimCommandProduct::ChecksumHolds(const std::vector<uint8_t>& frame)
{
    if (frame.size() < kChecksumSize) {
        return false;
    }
    return WithChecksum(std::vector<uint8_t>(frame.begin(), frame.end() - kChecksumSize)) == frame;
}

bool CSimCommandProduct::Send(const std::vector<uint8_t>& bytes)
{
    return m_line.Send(bytes.data(), bytes.size());
}

void CSimCommandProduct::Note(const std::string& what)
{
    const std::string event = what + " at " + std::to_string(m_line.HostBaudRate());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
}

bool CSimCommandProduct::ServePlainBootLoader()
{
    const int completed = m_bootLoader.JobsCompleted();
    m_bootLoader.ListenOnce(Clock::time_point::max());
    return m_bootLoader.JobsCompleted() > completed;
}

bool CSimCommandProduct::RunHandshake(const CNxProductWords& words, const CSimHandshakeFaults& faults,
                                      bool answersZeroProbe)
{
    int matched = 0;
    int wrongAnswersLeft = faults.wrongWord > 0 ? faults.wrongWordTimes : 0;
    const auto isWord = [&](const std::vector<uint8_t>& burst, int index) {
        const CNxProductWords::WordBytes& word = words.Word(index);
        return burst.size() == word.size() && std::equal(word.begin(), word.end(), burst.begin());
    };
    while (!m_stopping) {
        const std::vector<uint8_t> burst = HearBurst(Clock::now() + m_bootLoader.Options().idleReset);
        if (burst.empty()) {
            return false;
        }
        if (burst.size() == 1 && burst[0] == kZeroProbe && answersZeroProbe && matched == 0) {
            m_bootLoader.Answer(kZeroProbeAnswer);
            continue;
        }
        if (burst.size() == 1 && matched == CNxProductWords::kWordCount) {
            const std::optional<uint32_t> rate = CSimBootLoaderSession::RateOfCode(burst[0]);
            if (!rate) {
                continue;
            }
            Note("rate code for " + std::to_string(*rate));
            if (faults.pullCableAtRateCode) {
                m_line.PullCable();
                return false;
            }
            if (faults.silentRateEcho) {
                m_bootLoader.StaySilent();
                return false;
            }
            m_bootLoader.Answer(faults.wrongRateEcho ? kWrongAnswer : burst[0]);
            if (*rate != m_line.ProductRate()) {
                if (!m_bootLoader.Busy(m_bootLoader.Options().rateSwitchDelay)) {
                    return false;
                }
                m_line.SetProductRate(*rate);
            }
            return true;
        }
        // A host that starts over begins again with the first word.
        const int index = matched < CNxProductWords::kWordCount && isWord(burst, matched) ? matched
                          : isWord(burst, 0)                                              ? 0
                                                                                          : -1;
        if (index < 0) {
            if (burst.size() == CNxProductWords::kWordSize) {
                Note("unknown handshake word");
                m_bootLoader.Answer(kWordRefused);
                matched = 0;
            }
            continue;
        }
        const int number = index + 1;
        if (faults.pullCableAtWord == number) {
            Note("cable pulled at handshake word " + std::to_string(number));
            m_line.PullCable();
            return false;
        }
        if (faults.silentAtWord == number) {
            Note("silence at handshake word " + std::to_string(number));
            m_bootLoader.StaySilent();
            return false;
        }
        if (faults.wrongWord == number && wrongAnswersLeft > 0) {
            --wrongAnswersLeft;
            Note("wrong answer to handshake word " + std::to_string(number));
            m_bootLoader.Answer(kWrongAnswer);
            matched = 0;
            continue;
        }
        Note("handshake word " + std::to_string(number));
        m_bootLoader.Answer(kWordAnswer);
        matched = index + 1;
    }
    return false;
}
