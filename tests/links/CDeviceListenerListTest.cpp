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
    ChangingListener(CDeviceListenerList& list, CMsgHandler* toRemove, CMsgHandler* toAdd,
                     std::vector<std::string>& log)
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
        m_calls.fetch_add(1);
    }
    std::atomic<bool> m_removed{false};
    std::atomic<bool> m_calledAfterRemove{false};
    std::atomic<int> m_calls{0};
};

// Takes its time over each notice, so that a Remove on another thread comes
// while the broadcast is under way.
class SlowListener : public CMsgHandler {
public:
    void OnDeviceNotice(DeviceNotice) override
    {
        m_entered.store(true);
        std::this_thread::sleep_for(200us);
    }
    std::atomic<bool> m_entered{false};
};

}  // namespace

TEST(CDeviceListenerListTest, NoListenerIsCalledAfterItsRemoveReturned)
{
    constexpr int kRounds = 50;
    // Between broadcasts, so that Add and Remove get the lock.
    constexpr auto kBroadcastGap = 20us;
    CDeviceListenerList list;
    SlowListener slow;
    list.Add(&slow);
    std::atomic<bool> broadcasting{true};
    std::thread broadcaster([&] {
        while (broadcasting.load()) {
            list.Broadcast(kNotice);
            std::this_thread::sleep_for(kBroadcastGap);
        }
    });

    for (int round = 0; round < kRounds; ++round) {
        GuardedListener listener;
        list.Add(&listener);
        while (listener.m_calls.load() == 0) {
            std::this_thread::yield();
        }
        // Remove while a broadcast that holds the listener is in the slow one.
        slow.m_entered = false;
        while (!slow.m_entered.load()) {
            std::this_thread::yield();
        }
        list.Remove(&listener);
        listener.m_removed = true;
        std::this_thread::sleep_for(300us);
        EXPECT_FALSE(listener.m_calledAfterRemove.load()) << "round " << round;
        // The listener goes out of scope here: a late call would touch a dead object.
    }
    broadcasting = false;
    broadcaster.join();
    list.Remove(&slow);
}
