#include "links/CNxComEventPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PtyPair.h"

using namespace std::chrono_literals;

namespace {

// Records what the reader delivers, from the reader thread.
class RecordingHandler : public CNxComEventHandler {
public:
    void OnComEvent(int byte) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bytes.push_back(static_cast<char>(byte));
            ++m_calls;
        }
        m_changed.notify_all();
    }

    void OnComData(const char* data, int length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The line must arrive zero-terminated at its length.
            m_lines.emplace_back(data, static_cast<size_t>(length));
            m_terminated.push_back(data[length] == '\0');
            ++m_calls;
        }
        m_changed.notify_all();
        if (CNxComEventPort* port = m_pPortToClose.load()) {
            port->Close();
        }
    }

    bool WaitForLines(size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_lines.size() >= count; });
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string Bytes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    int Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool AllTerminated() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const bool terminated : m_terminated) {
            if (!terminated) {
                return false;
            }
        }
        return true;
    }

    bool WaitForBytes(const std::string& bytes, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_bytes == bytes; });
    }

    // When set, the handler closes this port from its first line.
    std::atomic<CNxComEventPort*> m_pPortToClose{nullptr};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::vector<bool> m_terminated;
    std::string m_bytes;
    int m_calls = 0;
};

// A silence ends a partial line after the port's read time-out; shortened here.
CNxSerialTimeouts ShortSilence()
{
    CNxSerialTimeouts timeouts;
    timeouts.readPerByte = 0ms;
    timeouts.readConstant = 100ms;
    return timeouts;
}

struct LineCase {
    const char* name;
    std::string received;
    std::vector<std::string> lines;
    std::string bytes;  // what OnComEvent saw, in order
};

}  // namespace

TEST(CNxComEventPortTest, ReceivedBytesAreSplitIntoLines)
{
    const std::string longRun(1030, 'x');
    const std::vector<LineCase> cases = {
        {"comma and line feed both end a line", "OK,V1\n", {"OK,", "V1\n"}, "OK,V1\n"},
        {"silence ends an unterminated line", "ABC", {"ABC"}, "ABC"},
        {"a zero byte ends a line unstored", std::string("A\0B\n", 4), {"A", "B\n"}, "AB\n"},
        {"a zero byte alone delivers nothing", std::string("\0,", 2), {","}, ","},
        {"a full buffer ends a line", longRun, {std::string(1024, 'x'), std::string(6, 'x')}, longRun},
    };
    for (const LineCase& lineCase : cases) {
        SCOPED_TRACE(lineCase.name);
        PtyPair pty;
        ASSERT_TRUE(pty.IsOpen());
        RecordingHandler handler;
        CNxComEventPort port;
        port.SetTimeouts(ShortSilence());
        ASSERT_EQ(port.Open(pty.SlavePath(), 9600, &handler), 1);

        ASSERT_TRUE(pty.Send(lineCase.received));
        EXPECT_TRUE(handler.WaitForLines(lineCase.lines.size()));
        // Long enough for a wrongly split extra line to show up.
        std::this_thread::sleep_for(250ms);
        EXPECT_EQ(port.Close(), 1);

        EXPECT_EQ(handler.Lines(), lineCase.lines);
        EXPECT_EQ(handler.Bytes(), lineCase.bytes);
        EXPECT_TRUE(handler.AllTerminated());
    }
}

TEST(CNxComEventPortTest, DefaultSilenceEndsAPartialLineAfterAboutASecond)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    RecordingHandler handler;
    CNxComEventPort port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, &handler), 1);

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty.Send("V1"));
    ASSERT_TRUE(handler.WaitForLines(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(handler.Lines(), std::vector<std::string>{"V1"});
}

TEST(CNxComEventPortTest, CloseStopsTheReaderAtOnceAndNothingIsDeliveredAfter)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    RecordingHandler handler;
    CNxComEventPort port;
    // A reader left to its time-out would keep Close waiting for a minute.
    CNxSerialTimeouts timeouts;
    timeouts.readConstant = 60s;
    port.SetTimeouts(timeouts);
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, &handler), 1);

    ASSERT_TRUE(pty.Send("one\npart"));
    ASSERT_TRUE(handler.WaitForLines(1));
    std::this_thread::sleep_for(100ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Close(), 1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    const int callsAtClose = handler.Calls();

    pty.Send("two\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(handler.Calls(), callsAtClose);
    // The partial line was cut by the close, not handed over.
    EXPECT_EQ(handler.Lines(), std::vector<std::string>{"one\n"});
    EXPECT_EQ(port.Close(), 0);
}

TEST(CNxComEventPortTest, TheHandlerMayCloseThePortFromItsOwnCall)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    RecordingHandler handler;
    CNxComEventPort port;
    port.SetTimeouts(ShortSilence());
    handler.m_pPortToClose = &port;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, &handler), 1);

    ASSERT_TRUE(pty.Send("first\nsecond\n"));
    ASSERT_TRUE(handler.WaitForLines(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(handler.Lines(), std::vector<std::string>{"first\n"});
    EXPECT_EQ(port.IsOpen(), 0);

    // The port opens again, with a reader of its own.
    handler.m_pPortToClose = nullptr;
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, &handler), 1);
    ASSERT_TRUE(pty.Send("third\n"));
    ASSERT_TRUE(handler.WaitForLines(2));
    EXPECT_EQ(handler.Lines().back(), "third\n");
}

TEST(CNxComEventPortTest, WithoutAHandlerNoReaderTakesTheBytes)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    CNxComEventPort port;
    port.SetTimeouts(ShortSilence());
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, nullptr), 1);

    const char byte = 'Q';
    EXPECT_EQ(port.WriteByte(&byte), 1);
    EXPECT_EQ(pty.Receive(1, 1s), "Q");

    ASSERT_TRUE(pty.Send("mine"));
    std::this_thread::sleep_for(50ms);
    char buffer[4] = {};
    EXPECT_EQ(port.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "mine");
}

TEST(CNxComEventPortTest, PulledCableEndsTheReader)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    RecordingHandler handler;
    CNxComEventPort port;
    port.SetTimeouts(ShortSilence());
    ASSERT_EQ(port.Open(pty.SlavePath(), 9600, &handler), 1);

    ASSERT_TRUE(pty.Send("last"));
    ASSERT_TRUE(handler.WaitForBytes("last"));
    pty.CloseMaster();
    // What had arrived is still handed over as a line.
    EXPECT_TRUE(handler.WaitForLines(1));
    EXPECT_EQ(handler.Lines(), std::vector<std::string>{"last"});
    EXPECT_FALSE(port.IsUsable());
    EXPECT_EQ(port.Close(), 1);
}
