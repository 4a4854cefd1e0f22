#include "CUmockdevHidDevice.h"

#include <linux/hidraw.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr int kInputReportBytes = 32;
constexpr int kOutputReportBytes = 33;

// Vendor page, one application collection, 32 bytes in, 33 bytes out.
std::vector<uint8_t> ReportDescriptor(const uint8_t* reportIdItem, size_t reportIdItemSize)
{
    const std::vector<uint8_t> reports = {
        0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, kInputReportBytes,  0x81, 0x02,
        0x09, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, kOutputReportBytes, 0x91, 0x02,
        0xC0,
    };
    std::vector<uint8_t> descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    descriptor.reserve(descriptor.size() + reportIdItemSize + reports.size());
    descriptor.insert(descriptor.end(), reportIdItem, reportIdItem + reportIdItemSize);
    descriptor.insert(descriptor.end(), reports.begin(), reports.end());
    return descriptor;
}

template <typename Value>
bool ResolveInto(UMockdevIoctlClient* client, const Value& value)
{
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(argument, 0, sizeof(Value), &error);
    if (data == nullptr) {
        g_clear_error(&error);
        return false;
    }
    std::memcpy(data->data, &value, sizeof(Value));
    return true;
}

}  // namespace

CUmockdevHidDevice::CUmockdevHidDevice(CUmockdevHidSpec spec) : m_spec(std::move(spec))
{
}

CUmockdevHidDevice::~CUmockdevHidDevice()
{
    // The testbed has stopped its worker by now: no handler runs any more.
    for (const std::unique_ptr<Attachment>& attachment : m_attachments) {
        if (attachment->ioctl != nullptr) {
            g_signal_handlers_disconnect_by_data(attachment->ioctl, attachment.get());
            g_object_unref(attachment->ioctl);
        }
    }
}

std::vector<uint8_t> CUmockdevHidDevice::ProductReportDescriptor()
{
    return ReportDescriptor(nullptr, 0);
}

std::vector<uint8_t> CUmockdevHidDevice::NumberedReportDescriptor(uint8_t reportId)
{
    const uint8_t reportIdItem[] = {0x85, reportId};
    return ReportDescriptor(reportIdItem, sizeof(reportIdItem));
}

bool CUmockdevHidDevice::HasNumberedReports() const
{
    const std::vector<uint8_t> descriptor = m_spec.reportDescriptor.empty() ? ProductReportDescriptor()
                                                                            : m_spec.reportDescriptor;
    // Short items only in the descriptors tests give: a prefix with the data size in its low bits.
    for (size_t index = 0; index < descriptor.size();) {
        const uint8_t prefix = descriptor[index];
        if ((prefix & 0xFC) == 0x84) {
            return true;
        }
        const size_t size = (prefix & 0x03) == 0x03 ? 4 : (prefix & 0x03);
        index += 1 + size;
    }
    return false;
}

void CUmockdevHidDevice::SetOutputHandler(OutputHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputHandler = std::move(handler);
}

CUmockdevHidDevice::Report CUmockdevHidDevice::ToWireForm(const Report& report) const
{
    if (HasNumberedReports() || report.empty()) {
        return report;
    }
    return Report(report.begin() + 1, report.end());
}

void CUmockdevHidDevice::QueueInputReport(const Report& report)
{
    QueueRawInput(ToWireForm(report));
}

void CUmockdevHidDevice::QueueRawInput(const Report& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QueueLocked(bytes);
}

void CUmockdevHidDevice::QueueLocked(Report bytes)
{
    if (!m_bPlugged || m_attachments.empty()) {
        return;
    }
    m_inputs.push_back(std::move(bytes));
    SignalLocked(*m_attachments.back());
}

void CUmockdevHidDevice::SignalLocked(Attachment& attachment)
{
    // The node is the slave of a pseudo-terminal: one byte in it makes a poll
    // on the node report readable. The read handler takes it out again.
    if (attachment.signalPending || attachment.masterFd < 0) {
        return;
    }
    const uint8_t marker = 1;
    if (::write(attachment.masterFd, &marker, 1) == 1) {
        attachment.signalPending = true;
    }
}

std::vector<CUmockdevHidDevice::Report> CUmockdevHidDevice::OutputReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputs;
}

bool CUmockdevHidDevice::WaitForOutputReports(size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_outputWritten.wait_for(lock, limit, [&] { return m_outputs.size() >= count; });
}

std::string CUmockdevHidDevice::Node() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attachments.empty() ? std::string() : m_attachments.back()->node;
}

bool CUmockdevHidDevice::IsPlugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPlugged;
}

CUmockdevHidDevice::Attachment* CUmockdevHidDevice::BeginPlug(const std::string& node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto attachment = std::make_unique<Attachment>();
    attachment->device = this;
    attachment->plug = ++m_nPlug;
    attachment->node = node;
    m_attachments.push_back(std::move(attachment));
    // A device that comes back starts with nothing to say.
    m_inputs.clear();
    m_bPlugged = true;
    return m_attachments.back().get();
}

void CUmockdevHidDevice::AttachIoctl(Attachment& attachment, UMockdevIoctlBase* ioctl)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        attachment.ioctl = ioctl;
    }
    g_signal_connect(ioctl, "handle-ioctl", G_CALLBACK(&CUmockdevHidDevice::OnIoctl), &attachment);
    g_signal_connect(ioctl, "handle-read", G_CALLBACK(&CUmockdevHidDevice::OnRead), &attachment);
    g_signal_connect(ioctl, "handle-write", G_CALLBACK(&CUmockdevHidDevice::OnWrite), &attachment);
}

void CUmockdevHidDevice::SetMasterFd(Attachment& attachment, int masterFd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    attachment.masterFd = masterFd;
    // Reports queued before the node's other end was known still wake the host.
    if (!m_inputs.empty() && &attachment == m_attachments.back().get()) {
        SignalLocked(attachment);
    }
}

void CUmockdevHidDevice::MarkUnplugged()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bPlugged = false;
    m_inputs.clear();
    // A host waiting on the node wakes and finds it gone.
    if (!m_attachments.empty()) {
        SignalLocked(*m_attachments.back());
    }
}

int CUmockdevHidDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data)
{
    auto* attachment = static_cast<Attachment*>(data);
    CUmockdevHidDevice& device = *attachment->device;
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    const std::vector<uint8_t> descriptor = device.m_spec.reportDescriptor.empty() ? ProductReportDescriptor()
                                                                                   : device.m_spec.reportDescriptor;

    bool answered = false;
    if (request == HIDIOCGRDESCSIZE) {
        answered = ResolveInto(client, static_cast<int>(descriptor.size()));
    } else if (request == HIDIOCGRDESC) {
        struct hidraw_report_descriptor reply {};
        reply.size = static_cast<__u32>(std::min<size_t>(descriptor.size(), HID_MAX_DESCRIPTOR_SIZE));
        std::memcpy(reply.value, descriptor.data(), reply.size);
        answered = ResolveInto(client, reply);
    } else if (request == HIDIOCGRAWINFO) {
        struct hidraw_devinfo reply {};
        reply.bustype = BUS_USB;
        reply.vendor = static_cast<__s16>(device.m_spec.vendorId);
        reply.product = static_cast<__s16>(device.m_spec.productId);
        answered = ResolveInto(client, reply);
    }
    if (answered) {
        umockdev_ioctl_client_complete(client, 0, 0);
    } else {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
    return TRUE;
}

int CUmockdevHidDevice::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data)
{
    auto* attachment = static_cast<Attachment*>(data);
    CUmockdevHidDevice& device = *attachment->device;
    std::lock_guard<std::mutex> lock(device.m_mutex);

    if (attachment->signalPending) {
        // Takes the marker byte out of the terminal, on the host's own
        // descriptor. If it has not reached the terminal yet, a later read does.
        int error = 0;
        GError* failure = nullptr;
        if (umockdev_ioctl_client_execute(client, &error, &failure) > 0) {
            attachment->signalPending = false;
        }
        g_clear_error(&failure);
    }
    const bool current = device.m_bPlugged && attachment->plug == device.m_nPlug;
    if (!current) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    if (device.m_inputs.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
    }
    const Report report = std::move(device.m_inputs.front());
    device.m_inputs.pop_front();
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    const size_t count = std::min(report.size(), static_cast<size_t>(std::max(buffer->data_len, 0)));
    std::memcpy(buffer->data, report.data(), count);
    if (!device.m_inputs.empty()) {
        device.SignalLocked(*attachment);
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(count), 0);
    return TRUE;
}

int CUmockdevHidDevice::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data)
{
    auto* attachment = static_cast<Attachment*>(data);
    CUmockdevHidDevice& device = *attachment->device;
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    const Report report(buffer->data, buffer->data + std::max(buffer->data_len, 0));

    OutputHandler handler;
    {
        std::lock_guard<std::mutex> lock(device.m_mutex);
        if (!device.m_bPlugged || attachment->plug != device.m_nPlug) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        device.m_outputs.push_back(report);
        handler = device.m_outputHandler;
    }
    device.m_outputWritten.notify_all();
    umockdev_ioctl_client_complete(client, static_cast<glong>(report.size()), 0);

    // The model answers outside the lock, so that it may queue reports itself.
    if (handler) {
        std::vector<Report> replies = handler(report);
        std::lock_guard<std::mutex> lock(device.m_mutex);
        if (device.m_bPlugged && attachment->plug == device.m_nPlug) {
            for (const Report& reply : replies) {
                device.QueueLocked(device.ToWireForm(reply));
            }
        }
    }
    return TRUE;
}
