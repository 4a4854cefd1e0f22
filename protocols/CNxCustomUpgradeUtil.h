#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/CNxUpgradeUtil.h"
#include "links/CMsgHandler.h"
#include "links/CNxDevicePort.h"

// The pauses and limits of the high-speed exchange. The defaults are the
// product's own; tests shorten them through SetTimings.
struct CNxCustomTimings {
    // After "upgrading" is shown, before the first data write.
    std::chrono::milliseconds upgradingPause{50};
    // Between the data writes of an application image (none for the boot loader).
    std::chrono::microseconds microTick{100};
    // For the verdict, once the whole image is out: the product burns and verifies its flash first.
    std::chrono::milliseconds verdictWait{45000};
    // For the header to go out, for the version reply and for each data write:
    // a product that stops taking or answering ends the job with a time-out
    // rather than keeping it waiting for ever.
    std::chrono::milliseconds headerWriteLimit{10000};
    std::chrono::milliseconds versionReadLimit{10000};
    std::chrono::milliseconds dataWriteLimit{10000};
};

// Writes application or boot-loader firmware into a product through its own
// high-speed USB interface: an 8-byte header with the image length, the
// product's version reply, the image in 512-byte writes with no
// acknowledgement, and one 8-byte verdict once the product has burnt and
// verified its flash.
//
// Device notices arrive on the notice thread while the job runs on the
// worker; a removal of the engine's interface closes the port, which ends the
// transfer the worker waits on.
class CNxCustomUpgradeUtil : public CNxUpgradeUtil, public CMsgHandler {
public:
    static constexpr int kHeaderSize = 8;
    static constexpr int kDataWriteSize = 512;
    static constexpr int kVersionReadSize = 32;
    static constexpr int kVerdictReadSize = 64;
    static constexpr int kReplyBufferSize = 64;
    static constexpr int kVerdictSize = 8;

    CNxCustomUpgradeUtil();
    ~CNxCustomUpgradeUtil() override;

    // An empty device path takes the first high-speed interface present; an
    // empty image path takes the image appended to the program's own file.
    int StartUpgrade(const std::string& imagePath, int jobKind, CNxUpgradeCallback* callback,
                     const std::string& devicePath);

    int UpgradeApp() override;
    int UpgradeLoader() override;

    void OnDeviceNotice(DeviceNotice notice) override;

    void SetTimings(const CNxCustomTimings& timings) { m_timings = timings; }
    const CNxCustomTimings& GetTimings() const { return m_timings; }

    // The pause between application writes: never ends before duration has
    // passed since the write completed (since), and is mostly slept, so many
    // stations can pause at once on few processors. The engine reports progress
    // and reads the next block within it.
    static void WaitMicroTick(std::chrono::steady_clock::time_point since, std::chrono::microseconds duration);

protected:
    int OpenLink() override;
    void CloseLink() override;
    CNxFailureReason LinkFailureReason() const override;

private:
    // Both jobs; only the application job pauses between its writes.
    int RunJob(bool pauseBetweenWrites);
    // Whether the port has been closed or its device has gone.
    bool LinkGone() const { return !m_port.IsUsable(); }
    std::string BadImageText() const;

    CNxDevicePort m_port;
    std::string m_strDevicePath;
    CNxCustomTimings m_timings;
};
