#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "CUmockdevHidDevice.h"
#include "CUmockdevTestbed.h"
#include "sim/CSimHidLink.h"

class CSimHidProduct;

// Puts a simulated HID product behind an emulated hidraw device: the host's
// output reports go to the product, the product's input reports reach the
// host at their time, and the product's restarts unplug the emulated device
// and plug it in again under the next hidraw number.
//
// The product calls in with its own lock held, and the emulation's handlers
// call the product: so the reports and the plugging go out from a thread of
// the link's own, in the order the product gave them.
class CUmockdevProductLink : public CSimHidLink {
public:
    CUmockdevProductLink(CUmockdevTestbed& testbed, std::shared_ptr<CUmockdevHidDevice> device,
                         std::shared_ptr<CSimHidProduct> product);
    ~CUmockdevProductLink() override;
    CUmockdevProductLink(const CUmockdevProductLink&) = delete;
    CUmockdevProductLink& operator=(const CUmockdevProductLink&) = delete;

    void SendInputReport(const InputReport& report, Clock::time_point arrival) override;
    void Leave() override;
    void Return() override;

private:
    struct Event {
        enum class Kind { Input, Leave, Return } kind;
        InputReport report{};
        Clock::time_point due;
    };

    void Post(Event event);
    void Run();

    CUmockdevTestbed& m_testbed;
    const std::shared_ptr<CUmockdevHidDevice> m_device;
    const std::shared_ptr<CSimHidProduct> m_product;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Event> m_events;
    bool m_bStopping = false;
    std::thread m_thread;
};
