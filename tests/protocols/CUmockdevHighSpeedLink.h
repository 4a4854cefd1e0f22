#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "CUmockdevUsbDevice.h"
#include "sim/CSimHighSpeedLink.h"

class CSimHighSpeedProduct;

// Puts a simulated high-speed product behind an emulated usbfs device: the
// host's bulk OUT transfers go to the product (a transfer the product does
// not take stays pending), the product's bulk IN transfers reach the host at
// their time, and a pulled cable unplugs the emulated device.
//
// The product pulls the cable from inside the emulation's handler, where the
// emulation cannot be changed: the unplug goes out from a thread of its own.
class CUmockdevHighSpeedLink : public CSimHighSpeedLink {
public:
    CUmockdevHighSpeedLink(std::shared_ptr<CUmockdevUsbDevice> device, std::shared_ptr<CSimHighSpeedProduct> product);
    ~CUmockdevHighSpeedLink() override;
    CUmockdevHighSpeedLink(const CUmockdevHighSpeedLink&) = delete;
    CUmockdevHighSpeedLink& operator=(const CUmockdevHighSpeedLink&) = delete;

    void SendBulkIn(const std::vector<uint8_t>& message, Clock::time_point arrival) override;
    void Leave() override;

private:
    const std::shared_ptr<CUmockdevUsbDevice> m_device;
    const std::shared_ptr<CSimHighSpeedProduct> m_product;
    std::mutex m_mutex;
    std::thread m_unplug;
};
