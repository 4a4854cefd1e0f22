#include "jobs/CVersionQueryJob.h"

#include <system_error>

#include "links/CNxDeviceManager.h"

namespace {

// Commands and replies of the product's HID interface.
constexpr uint8_t kHidCmdBiosVersion = '0';
constexpr uint8_t kHidCmdProbe = '1';
constexpr uint8_t kHidCmdRestartToLoader = 'B';
constexpr uint8_t kHidReplyRestart = '2';
constexpr uint8_t kHidReplyLoaderReady = '6';

// Menu bytes of the serial boot loader, and the starts of its answers.
constexpr uint8_t kSerialCmdBiosVersion = '0';
constexpr uint8_t kSerialCmdProbe = '1';
constexpr uint8_t kSerialCmdMenu = '2';
constexpr uint8_t kSerialCmdLoaderVersion = '8';
constexpr char kSerialLoaderAnswer = '2';
constexpr char kSerialVersionLine = '8';
constexpr const char* kSerialBiosMark = "BIOS";

}  // namespace

CVersionQueryJob::CVersionQueryJob(CVersionQueryCallback* callback) : m_pCallback(callback)
{
}

CVersionQueryJob::~CVersionQueryJob()
{
    Stop();
}

std::string CVersionQueryJob::ProblemText(CVersionQueryCallback::Problem problem)
{
    switch (problem) {
    case CVersionQueryCallback::Problem::NoBiosVersion:
        return "获取BIOS版本失败！！";
    case CVersionQueryCallback::Problem::NoLoaderVersion:
        return "获取Loader版本失败！！";
    case CVersionQueryCallback::Problem::UnexpectedSerialLine:
        return "串口获取版本失败！！";
    }
    return {};
}

bool CVersionQueryJob::Start(const Request& request)
{
    if (m_bRunning) {
        return false;
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_bStopping = false;
    m_product.Reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serialState = SerialState::Waiting;
        m_openFailure = {};
        m_bRead = false;
    }
    if (request.link == Link::UsbLow) {
        // The product's restart into its boot loader reaches the query as notices.
        GetDeviceManager().RegisterHidNotifications(nullptr);
    }
    m_bRunning = true;
    try {
        m_worker = std::thread(&CVersionQueryJob::Run, this, request);
    } catch (const std::system_error&) {
        m_bRunning = false;
        return false;
    }
    return true;
}

void CVersionQueryJob::Stop()
{
    Cancel();
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_serialPort.Close();
}

void CVersionQueryJob::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_signal.notify_all();
    m_product.Stop();
}

CNxFailureReason CVersionQueryJob::OpenFailure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openFailure;
}

void CVersionQueryJob::Run(Request request)
{
    CProductJobOutcome outcome = request.link == Link::Serial ? QuerySerial(request) : QueryHid(request);
    if (m_bStopping) {
        outcome = CProductJobOutcome::Stopped;
    }
    m_bRunning = false;
    if (m_pCallback != nullptr) {
        std::lock_guard<std::mutex> calls(m_callbackMutex);
        m_pCallback->OnVersionResult(outcome);
    }
}

CProductJobOutcome CVersionQueryJob::QuerySerial(const Request& request)
{
    // A port that did not open sends nothing, and the waits below run out.
    if (m_serialPort.Open(request.port, kSerialRate, this) == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openFailure = m_serialPort.GetOpenFailure();
        if (request.endIfUnopened) {
            return CProductJobOutcome::NotOpened;
        }
    }
    auto send = [this](uint8_t byte) { m_serialPort.WriteByte(&byte); };
    if (request.firmware == Firmware::Loader) {
        send(kSerialCmdBiosVersion);
        if (!WaitWhileSerial(SerialState::Waiting) && !m_bStopping) {
            Problem(CVersionQueryCallback::Problem::NoBiosVersion);
        }
    } else {
        send(kSerialCmdProbe);
        if (!WaitWhileSerial(SerialState::Waiting) && !m_bStopping) {
            Problem(CVersionQueryCallback::Problem::NoLoaderVersion);
        }
        bool loaderAnswered = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            loaderAnswered = m_serialState == SerialState::LoaderAnswered;
        }
        if (loaderAnswered && !m_bStopping) {
            send(kSerialCmdMenu);
            send(kSerialCmdLoaderVersion);
            if (!WaitWhileSerial(SerialState::LoaderAnswered) && !m_bStopping) {
                Problem(CVersionQueryCallback::Problem::NoLoaderVersion);
            }
        }
    }
    // No reader call comes after the close.
    m_serialPort.Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRead ? CProductJobOutcome::Done : CProductJobOutcome::Failed;
}

bool CVersionQueryJob::WaitWhileSerial(SerialState state)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_signal.wait_for(lock, m_waits.answerWait, [&] { return m_bStopping.load() || m_serialState != state; });
    return !m_bStopping && m_serialState != state;
}

void CVersionQueryJob::OnComData(const char* data, int length)
{
    (void)length;
    // The line as delivered, its terminating line feed or comma included.
    const std::string line = data != nullptr ? std::string(data) : std::string();
    SerialState state = SerialState::Finished;
    if (line.find(kSerialBiosMark) != std::string::npos) {
        Text(line);
    } else if (!line.empty() && line.front() == kSerialLoaderAnswer) {
        state = SerialState::LoaderAnswered;
    } else if (!line.empty() && line.front() == kSerialVersionLine) {
        Text(line.substr(1));
    } else {
        Problem(CVersionQueryCallback::Problem::UnexpectedSerialLine);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_serialState = state;
    }
    m_signal.notify_all();
}

CProductJobOutcome CVersionQueryJob::QueryHid(const Request& request)
{
    CFollowedHidProduct::Report report{};
    if (!m_product.Open(request.port, true)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openFailure = m_product.OpenFailure();
        return CProductJobOutcome::NotOpened;
    }
    const std::chrono::milliseconds answerWait = m_waits.answerWait;
    if (request.firmware == Firmware::Loader) {
        m_product.Send(kHidCmdBiosVersion);
        if (m_product.Read(report, answerWait)) {
            Text(CFollowedHidProduct::ReportText(report));
        } else if (!m_bStopping) {
            Problem(CVersionQueryCallback::Problem::NoBiosVersion);
        }
    } else {
        m_product.Send(kHidCmdProbe);
        if (!m_product.Read(report, answerWait)) {
            if (!m_bStopping) {
                Problem(CVersionQueryCallback::Problem::NoLoaderVersion);
            }
        } else {
            bool haveAnswer = true;
            if (report[CFollowedHidProduct::kReplyCodeByte] == kHidReplyRestart) {
                // The product restarts into its boot loader, which then tells its version.
                m_product.ExpectReturn();
                m_product.Send(kHidCmdRestartToLoader);
                haveAnswer = AwaitLoaderAnswer(report);
                if (!haveAnswer && !m_bStopping) {
                    Problem(CVersionQueryCallback::Problem::NoLoaderVersion);
                }
            }
            // A product already in its boot loader answers the first command with the version.
            if (haveAnswer && report[CFollowedHidProduct::kReplyCodeByte] == kHidReplyLoaderReady) {
                Text(CFollowedHidProduct::ReportText(report));
            }
        }
    }
    m_product.Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRead ? CProductJobOutcome::Done : CProductJobOutcome::Failed;
}

bool CVersionQueryJob::AwaitLoaderAnswer(CFollowedHidProduct::Report& report)
{
    const auto deadline = std::chrono::steady_clock::now() + m_waits.returnLimit;
    while (!m_bStopping && std::chrono::steady_clock::now() < deadline) {
        if (m_product.HasReturned()) {
            // The port has been reopened on the product's return.
            return m_product.Pause(m_waits.afterReturn) && m_product.Read(report, m_waits.answerWait);
        }
        if (m_product.IsOpen() && m_product.Read(report, m_waits.returnPoll) &&
            report[CFollowedHidProduct::kReplyCodeByte] == kHidReplyLoaderReady) {
            return true;
        }
        // Away, or its port not closed yet: wait a little for the return.
        m_product.WaitForReturn(m_waits.returnPoll);
    }
    return false;
}

void CVersionQueryJob::Problem(CVersionQueryCallback::Problem problem)
{
    if (m_pCallback != nullptr) {
        std::lock_guard<std::mutex> calls(m_callbackMutex);
        m_pCallback->OnVersionProblem(problem, ProblemText(problem));
    }
}

void CVersionQueryJob::Text(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRead = true;
    }
    if (m_pCallback != nullptr) {
        std::lock_guard<std::mutex> calls(m_callbackMutex);
        m_pCallback->OnVersionText(text);
    }
}
