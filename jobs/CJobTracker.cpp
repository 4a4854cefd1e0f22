#include "jobs/CJobTracker.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <cstdio>
#include <vector>

#include "TrelliqBuildConfig.h"
#include "engine/CNxFirmwareFile.h"
#include "engine/CNxUpgradeMessages.h"
#include "jobs/CJobRecorder.h"
#include "jobs/CJobSha256.h"
#include "links/CNxInterfacePath.h"
#include "links/CNxPlatform.h"

namespace {

// The SHA-256 of the image's bytes in lower-case hex, read a chunk at a time
// so that a large image is never held whole; empty when it cannot be taken.
std::string ImageSha256Hex(CNxFirmwareFile& file, int64_t& size)
{
    constexpr size_t kChunk = 64 * 1024;
    CJobSha256 digest;
    std::vector<uint8_t> chunk(kChunk);
    int64_t left = std::max(0, file.GetSize());
    size = 0;
    while (left > 0) {
        const int read = file.Read(chunk.data(), static_cast<int>(std::min<int64_t>(left, kChunk)));
        if (read <= 0) {
            break;
        }
        if (!digest.Update(chunk.data(), static_cast<size_t>(read))) {
            return {};
        }
        size += read;
        left -= read;
    }
    return digest.FinishHex();
}

// The words a version line carries after its text, without the line break.
std::string VersionOf(const std::string& line)
{
    std::string version = line.substr(CNxUpgradeMessages::MsgVersionInfo().size());
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) {
        version.pop_back();
    }
    return version;
}

}  // namespace

CJobTracker::CJobTracker(CJobRecorder* recorder, CNxUpgradeCallback* sink) : m_pRecorder(recorder), m_pSink(sink)
{
}

void CJobTracker::DescribeImage(CJobRecord& record)
{
    CNxFirmwareFile file;
    if (!file.Open(record.imagePath)) {
        return;
    }
    record.imageName = file.GetName();
    int64_t size = 0;
    record.imageSha256 = ImageSha256Hex(file, size);
    record.imageSize = size;
    file.Close();
}

std::string CJobTracker::UsbPortOf(const std::string& interfacePath)
{
    std::string port = CNxInterfacePath::UsbPortOf(interfacePath);
    if (!port.empty() || interfacePath.empty()) {
        return port;
    }
    for (const CNxSerialPortInfo& serial : CNxPlatform::Current().EnumerateSerialPorts()) {
        if (serial.path == interfacePath || serial.name == interfacePath) {
            return serial.usb.port;
        }
    }
    return {};
}

std::string CJobTracker::SerialNumberAt(const std::string& usbPort)
{
    if (usbPort.empty()) {
        return {};
    }
    CNxPlatform& platform = CNxPlatform::Current();
    for (const CNxHidInterfaceInfo& hid : platform.EnumerateHidInterfaces()) {
        if (hid.usb.port == usbPort) {
            return hid.usb.serialNumber;
        }
    }
    for (const CNxCustomInterfaceInfo& highSpeed : platform.EnumerateCustomInterfaces()) {
        if (highSpeed.usb.port == usbPort) {
            return highSpeed.usb.serialNumber;
        }
    }
    for (const CNxSerialPortInfo& serial : platform.EnumerateSerialPorts()) {
        if (serial.usb.port == usbPort) {
            return serial.usb.serialNumber;
        }
    }
    return {};
}

void CJobTracker::Begin(CJobRecord record)
{
    record.id = 0;
    record.startTime = CJobRecord::NowUtc();
    record.endTime.clear();
    record.durationMs = 0;
    record.host = CNxPlatform::HostName();
    record.programVersion = TRELLIQ_VERSION_TEXT;
    if (record.usbPort.empty()) {
        record.usbPort = UsbPortOf(record.interfacePath);
    }
    if (record.serialNumber.empty()) {
        record.serialNumber = SerialNumberAt(record.usbPort);
    }
    DescribeImage(record);
    record.state = CJobRecord::kStateRunning;
    record.error.clear();
    record.messages.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record = std::move(record);
    m_started = std::chrono::steady_clock::now();
    m_bRunning = true;
    if (m_pRecorder != nullptr) {
        m_nToken = m_pRecorder->Begin(m_record);
    }
}

void CJobTracker::Refused()
{
    End(0);
}

void CJobTracker::OnUpgradeMessage(std::string text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bRunning) {
            if (m_record.productVersion.empty() && CNxUpgradeMessages::CodeOf(text) == "version-info") {
                m_record.productVersion = VersionOf(text);
            }
            m_record.messages.push_back(text);
        }
    }
    if (m_pSink != nullptr) {
        m_pSink->OnUpgradeMessage(std::move(text));
    }
}

void CJobTracker::OnUpgradeProgress(int percent)
{
    if (m_pSink != nullptr) {
        m_pSink->OnUpgradeProgress(percent);
    }
}

void CJobTracker::End(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bRunning) {
        return;
    }
    m_bRunning = false;
    m_record.endTime = CJobRecord::NowUtc();
    m_record.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started).count();
    m_record.state = result == 1 ? CJobRecord::kStateOk : CJobRecord::kStateFailed;
    m_record.error = CNxUpgradeMessages::FailureCode(m_record.messages, result);
    if (m_pRecorder != nullptr) {
        m_pRecorder->Complete(m_nToken, m_record);
    }
}

void CJobTracker::OnUpgradeResult(int result)
{
    End(result);
    if (m_pSink != nullptr) {
        m_pSink->OnUpgradeResult(result);
    }
}

CJobRecord CJobTracker::Record() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_record;
}
