#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CRecordingCallback.h"

// An image cut down to a few hundred bytes once its job has opened it. What the
// stream has read ahead by then (a buffer's worth) still comes; the rest does not.
constexpr int kCutImageSize = 16384;
constexpr int kCutImageKept = 600;

// Records a job and cuts its image file short the moment the job announces its
// data phase, as a file truncated while a job runs would be.
class CImageCuttingCallback : public CRecordingCallback {
public:
    static bool ReachedTheEnd(const std::vector<int>& progress)
    {
        for (const int percent : progress) {
            if (percent >= 100) {
                return true;
            }
        }
        return false;
    }

    static constexpr const char* kUpgradingText = "升级中, 请勿拔掉电源线 ...\r\n";

    CImageCuttingCallback(std::filesystem::path image, std::uintmax_t keptBytes)
        : m_image(std::move(image)), m_keptBytes(keptBytes)
    {
    }

    void OnUpgradeMessage(std::string text) override
    {
        if (text == kUpgradingText && !m_cut.exchange(true)) {
            std::filesystem::resize_file(m_image, m_keptBytes);
        }
        CRecordingCallback::OnUpgradeMessage(std::move(text));
    }

    bool Cut() const { return m_cut.load(); }

private:
    std::filesystem::path m_image;
    std::uintmax_t m_keptBytes;
    std::atomic<bool> m_cut{false};
};
