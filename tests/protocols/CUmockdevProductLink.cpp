/*
 * Passes reports and plug events between a simulated HID product and an emulated device. Output
 * reports go to the product directly in the emulation's handler; what the product gives goes
 * through Post into a queue, which one thread empties in Run. The destructor unhooks both sides,
 * then stops that thread, and events still queued are dropped.
 */
#include "CUmockdevProductLink.h"

#include "sim/CSimHidProduct.h"

CUmockdevProductLink::CUmockdevProductLink(CUmockdevTestbed& testbed, std::shared_ptr<CUmockdevHidDevice> device,
                                           std::shared_ptr<CSimHidProduct> product)
    : m_testbed(testbed), m_device(std::move(device)), m_product(std::move(product))
{
    m_thread = std::thread(&CUmockdevProductLink::Run, this);
    m_product->Connect(this);
    CSimHidProduct* model = m_product.get();
    m_device->SetOutputHandler([model](const CUmockdevHidDevice::Report& report) {
        model->AcceptOutputReport(report.data(), report.size());
        return std::vector<CUmockdevHidDevice::Report>{};
    });
}

CUmockdevProductLink::~CUmockdevProductLink()
{
    m_device->SetOutputHandler(nullptr);
    m_product->Connect(nullptr);
    {
        // Set under the lock, so Run cannot miss the change between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void CUmockdevProductLink::SendInputReport(const InputReport& report, Clock::time_point arrival)
{
    Post({Event::Kind::Input, report, arrival});
}

void CUmockdevProductLink::Leave()
{
    Post({Event::Kind::Leave, {}, Clock::now()});
}

void CUmockdevProductLink::Return()
{
    Post({Event::Kind::Return, {}, Clock::now()});
}

void CUmockdevProductLink::Post(Event event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    m_changed.notify_all();
}

void CUmockdevProductLink::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStopping || !m_events.empty(); });
        if (m_bStopping) {
            return;
        }
        const Event event = m_events.front();
        // Only the front event's time counts: a Leave posted behind an input report due in 20 ms
        // waits those 20 ms too, which keeps the order.
        if (Clock::now() < event.due) {
            m_changed.wait_until(lock, event.due, [this] { return m_bStopping; });
            continue;
        }
        m_events.pop_front();
        // Released during the device call, so that Post does not block meanwhile; the event is
        // already a copy.
        lock.unlock();
        switch (event.kind) {
        case Event::Kind::Input:
            m_device->QueueInputReport(CUmockdevHidDevice::Report(event.report.begin(), event.report.end()));
            break;
        case Event::Kind::Leave:
            m_testbed.Unplug(*m_device);
            break;
        case Event::Kind::Return:
            m_testbed.Replug(*m_device);
            break;
        }
        lock.lock();
    }
}
