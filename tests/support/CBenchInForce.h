#pragma once

#include <memory>

#include "links/CNxDeviceManager.h"
#include "links/CNxPlatform.h"
#include "sim/CSimDeviceBus.h"

// Puts a simulated bench in force for one test and takes it away afterwards,
// with the device manager as it was at start.
class CBenchInForce {
public:
    CBenchInForce() : bus(std::make_shared<CSimDeviceBus>())
    {
        GetDeviceManager().Reset();
        CNxPlatform::Install(bus);
    }
    ~CBenchInForce()
    {
        GetDeviceManager().Reset();
        CNxPlatform::Install(nullptr);
    }
    CBenchInForce(const CBenchInForce&) = delete;
    CBenchInForce& operator=(const CBenchInForce&) = delete;

    std::shared_ptr<CSimDeviceBus> bus;
};
