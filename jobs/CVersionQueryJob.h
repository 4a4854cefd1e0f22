#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "jobs/CFollowedHidProduct.h"
#include "jobs/CProductWaits.h"
#include "jobs/CVersionQueryCallback.h"
#include "links/CNxComEventHandler.h"
#include "links/CNxComEventPort.h"

// Reads the version of the firmware that would carry out an upgrade: with the
// boot loader chosen the BIOS version, with the application the Loader
// version. Over the serial port with single menu bytes whose answers come as
// text lines, or over the HID interface with command reports (the Loader
// version asks the product to restart into its boot loader first).
//
// One query at a time on a worker of its own; it reports only through its
// CVersionQueryCallback, waits no longer than its CProductWaits, and closes
// its port at its end. Destroying the job stops a running query and waits for
// its worker.
class CVersionQueryJob : private CNxComEventHandler {
public:
    static constexpr uint32_t kSerialRate = 9600;

    enum class Link { Serial, UsbLow };
    // The firmware to be upgraded; what is asked for is the version of the one that would carry it out.
    enum class Firmware { App, Loader };

    struct Request {
        Link link = Link::Serial;
        Firmware firmware = Firmware::App;
        // Serial: the port's path or name. UsbLow: the interface path, empty for the product found by its ids.
        std::string port;
        // Serial: a port that does not open ends the query at once (NotOpened),
        // rather than letting the answer waits run out as the window does.
        bool endIfUnopened = false;
    };

    explicit CVersionQueryJob(CVersionQueryCallback* callback);
    ~CVersionQueryJob() override;
    CVersionQueryJob(const CVersionQueryJob&) = delete;
    CVersionQueryJob& operator=(const CVersionQueryJob&) = delete;

    void SetWaits(const CProductWaits& waits) { m_waits = waits; }
    const CProductWaits& GetWaits() const { return m_waits; }

    // Starts the query's worker; false when one still runs or the worker could not be made.
    bool Start(const Request& request);
    bool IsRunning() const { return m_bRunning.load(); }
    // Ends a running query at its next wait and waits for its worker; its result is Stopped.
    void Stop();
    // As Stop, without waiting: from any thread (an interrupt's).
    void Cancel();
    // Why the link did not open, after a query that ended NotOpened.
    CNxFailureReason OpenFailure() const;

    // The system's text of a problem.
    static std::string ProblemText(CVersionQueryCallback::Problem problem);

private:
    // Where a serial query stands: set by the port's reader, awaited by the worker.
    enum class SerialState { Waiting, LoaderAnswered, Finished };

    void Run(Request request);
    CProductJobOutcome QuerySerial(const Request& request);
    CProductJobOutcome QueryHid(const Request& request);
    // After 'B': the boot loader's answer, once the product has come back (or
    // at once, from a product that was in its boot loader already).
    bool AwaitLoaderAnswer(CFollowedHidProduct::Report& report);
    bool WaitWhileSerial(SerialState state);
    void Problem(CVersionQueryCallback::Problem problem);
    void Text(const std::string& text);

    void OnComData(const char* data, int length) override;

    CVersionQueryCallback* const m_pCallback;
    CProductWaits m_waits;
    CFollowedHidProduct m_product;
    CNxComEventPort m_serialPort;
    mutable std::mutex m_mutex;
    std::condition_variable m_signal;
    // Under m_mutex.
    SerialState m_serialState = SerialState::Waiting;
    CNxFailureReason m_openFailure;
    bool m_bRead = false;
    // Keeps the reader's calls and the worker's apart.
    std::mutex m_callbackMutex;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bRunning{false};
    std::thread m_worker;
};
