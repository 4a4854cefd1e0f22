#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "links/CNxComEventHandler.h"
#include "links/CNxComPort.h"

// A serial port with a reader thread that hands every byte and every line
// (ended by a line feed or a comma, or by 1.1 s of silence) to a handler.
// No handler call happens after Close returns.
class CNxComEventPort : public CNxComPort {
public:
    static constexpr int kLineSize = 1024;

    CNxComEventPort() = default;
    ~CNxComEventPort() override;

    int Open(const std::string& name, uint32_t baudRate, CNxComEventHandler* handler);
    int Close() override;
    int WriteByte(const void* byte);

private:
    void ReadLoop();
    // Clears the flag and the handler, wakes the reader and waits for it to end.
    void StopReader();
    // Collects a reader that has stopped but was not waited for.
    void JoinStoppedReader();

    std::thread m_pReader;
    std::atomic<CNxComEventHandler*> m_pHandler{nullptr};
    std::atomic<int> m_bReading{0};
    std::mutex m_readerMutex;
};
