#include "links/CDeviceListenerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Writes its name into a shared log for every notice.
class NamedListener : public CMsgHandler {
public:
    NamedListener(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void OnDeviceNotice(DeviceNotice notice) override { m_log.push_back(m_name + ":" + notice.devicePath); }

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

const DeviceNotice kNotice{NOTICE_ARRIVAL, "hid:1-4:1.0#VID_8865&PID_8856#{4d1e55b2-f16f-11cf-88cb-001111000030}"};

std::string Entry(const std::string& name)
{
    return name + ":" + kNotice.devicePath;
}

}  // namespace

TEST(CDeviceListenerListTest, BroadcastReachesListenersInTheOrderTheyWereAdded)
{
    std::vector<std::string> log;
    NamedListener first("first", log);
    NamedListener second("second", log);
    NamedListener absent("absent", log);
    CDeviceListenerList list;
    list.Add(&first);
    list.Add(&second);
    list.Add(&first);  // duplicates are kept: first hears every notice twice

    list.Broadcast(kNotice);
    EXPECT_EQ(log, (std::vector<std::string>{Entry("first"), Entry("second"), Entry("first")}));

    // Remove takes one entry, the first; a handler not in the list changes nothing.
    log.clear();
    list.Remove(&first);
    list.Remove(&absent);
    list.Broadcast(kNotice);
    EXPECT_EQ(log, (std::vector<std::string>{Entry("second"), Entry("first")}));

    log.clear();
    list.Remove(&first);
    list.Remove(&second);
    list.Remove(&second);
    list.Broadcast(kNotice);
    EXPECT_TRUE(log.empty());
}

namespace {

// Changes the list from inside its own notice.
class ChangingListener : public CMsgHandler {
public:
    ChangingListener(CDeviceListenerList& list, CMsgHandler* toRemove, CMsgHandler* toAdd, std::vector<std::string>& log)
        : m_list(list), m_toRemove(toRemove), m_toAdd(toAdd), m_log(log)
    {
    }
    void OnDeviceNotice(DeviceNotice notice) override
    {
        m_log.push_back(Entry("changer"));
        if (m_toRemove != nullptr) {
            m_list.Remove(m_toRemove);
            m_toRemove = nullptr;
        }
        if (m_toAdd != nullptr) {
            m_list.Add(m_toAdd);
            m_toAdd = nullptr;
        }
        (void)notice;
    }

private:
    CDeviceListenerList& m_list;
    CMsgHandler* m_toRemove;
    CMsgHandler* m_toAdd;
    std::vector<std::string>& m_log;
};

}  // namespace

TEST(CDeviceListenerListTest, AListenerRemovedDuringANoticeIsNotCalledAfterwards)
{
    std::vector<std::string> log;
    NamedListener before("before", log);
    NamedListener removed("removed", log);
    NamedListener added("added", log);
    CDeviceListenerList list;
    ChangingListener changer(list, &removed, &added, log);
    list.Add(&before);
    list.Add(&changer);
    list.Add(&removed);

    list.Broadcast(kNotice);
    EXPECT_EQ(log, (std::vector<std::string>{Entry("before"), Entry("changer")}));

    log.clear();
    list.Broadcast(kNotice);
    EXPECT_EQ(log, (std::vector<std::string>{Entry("before"), Entry("changer"), Entry("added")}));
}

namespace {

// Fails the test when it is called after its owner said it was removed.
class GuardedListener : public CMsgHandler {
public:
    void OnDeviceNotice(DeviceNotice) override
    {
        if (m_removed.load()) {
            m_calledAfterRemove.store(true);
        }
        // Widens the window in which a Remove on another thread meets the call.
        std::this_thread::sleep_for(50us);
        m_calls.fetch_add(1);
    }
    std::atomic<bool> m_removed{false};
    std::atomic<bool> m_calledAfterRemove{false};
    std::atomic<int> m_calls{0};
};

}  // namespace

TEST(CDeviceListenerListTest, NoListenerIsCalledAfterItsRemoveReturned)
{
    constexpr int kRounds = 200;
    CDeviceListenerList list;
    std::atomic<bool> broadcasting{true};
    std::thread broadcaster([&] {
        while (broadcasting.load()) {
            list.Broadcast(kNotice);
        }
    });

    int calls = 0;
    for (int round = 0; round < kRounds; ++round) {
        GuardedListener listener;
        list.Add(&listener);
        while (listener.m_calls.load() == 0) {
            std::this_thread::yield();
        }
        list.Remove(&listener);
        listener.m_removed = true;
        // The listener goes out of scope here: a late call would touch a dead object.
        std::this_thread::sleep_for(100us);
        EXPECT_FALSE(listener.m_calledAfterRemove.load()) << "round " << round;
        calls += listener.m_calls.load();
    }
    broadcasting = false;
    broadcaster.join();
    EXPECT_GE(calls, kRounds);
}
