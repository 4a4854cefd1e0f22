/*
 * Ties a simulated product to an emulated USB device for as long as the link lives: the
 * constructor hooks up both sides, and the destructor unhooks them before it waits for the unplug
 * thread.
 */
#include "CUmockdevHighSpeedLink.h"

#include "sim/CSimHighSpeedProduct.h"

CUmockdevHighSpeedLink::CUmockdevHighSpeedLink(std::shared_ptr<CUmockdevUsbDevice> device,
                                               std::shared_ptr<CSimHighSpeedProduct> product)
    : m_device(std::move(device)), m_product(std::move(product))
{
    m_product->Connect(this);
    // The transfer completes as soon as the product has it; the emulation shows no bus pace.
    m_device->SetOutHandler([product = m_product](uint8_t, const CUmockdevUsbDevice::Bytes& data) {
        return product->AcceptBulkOut(data.data(), data.size()).has_value();
    });
}

CUmockdevHighSpeedLink::~CUmockdevHighSpeedLink()
{
    m_device->SetOutHandler(nullptr);
    m_product->Connect(nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Joinable only if Leave ran; destroying a std::thread that is still joinable would end the
    // program.
    if (m_unplug.joinable()) {
        m_unplug.join();
    }
}

void CUmockdevHighSpeedLink::SendBulkIn(const std::vector<uint8_t>& message, Clock::time_point arrival)
{
    m_device->QueueIn(message, arrival);
}

void CUmockdevHighSpeedLink::Leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A finished thread stays joinable until joined, so a second Leave does nothing.
    if (!m_unplug.joinable()) {
        m_unplug = std::thread([device = m_device] { device->Unplug(); });
    }
}
