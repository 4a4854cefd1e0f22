#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

// What the device model of a HID product is made of.
struct CUmockdevHidSpec {
    std::string location = "1-4";  // the USB device's port; its interface is location + ":1.0"
    uint16_t vendorId = 0x8865;
    uint16_t productId = 0x8856;
    uint16_t bcdDevice = 0x0200;
    std::vector<uint8_t> reportDescriptor = {};  // empty: the product's own (no numbered reports)
    std::string name = "Trelliq HID";
};

// One emulated HID product behind a hidraw node: it sees every output report
// the host writes, exactly as written, and gives the host one input report per
// read, the way hidraw does (a device without numbered reports delivers its
// reports without the ID byte).
//
// A device model (a simulated product) hooks in with SetOutputHandler: each
// output report goes to it, and the input reports it returns are queued for
// the host. QueueInputReport may also be called at any time from any thread.
// The handler runs on umockdev's worker thread and must not block; a product
// that answers late queues its reports later from its own thread.
//
// The host must open the node non-blocking (as the product code does) and
// poll before it reads: a read with nothing queued fails with EAGAIN.
class CUmockdevHidDevice {
public:
    using Report = std::vector<uint8_t>;
    using OutputHandler = std::function<std::vector<Report>(const Report& outputReport)>;

    ~CUmockdevHidDevice();
    CUmockdevHidDevice(const CUmockdevHidDevice&) = delete;
    CUmockdevHidDevice& operator=(const CUmockdevHidDevice&) = delete;

    // The product's report descriptor: 32-byte input and 33-byte output reports, no report IDs.
    static std::vector<uint8_t> ProductReportDescriptor();
    // The same reports, numbered with reportId.
    static std::vector<uint8_t> NumberedReportDescriptor(uint8_t reportId);

    void SetOutputHandler(OutputHandler handler);
    // A report in the host's form, byte 0 the report ID; it reaches the host's
    // read as hidraw would give it.
    void QueueInputReport(const Report& report);
    // Exactly the bytes one read() returns.
    void QueueRawInput(const Report& bytes);

    // Every output report written so far, as written.
    std::vector<Report> OutputReports() const;
    // Waits until count output reports have been written, at most limit.
    bool WaitForOutputReports(size_t count, std::chrono::milliseconds limit) const;

    const CUmockdevHidSpec& Spec() const { return m_spec; }
    bool HasNumberedReports() const;
    // The hidraw node of the current plug, e.g. /dev/hidraw1.
    std::string Node() const;
    std::string InterfaceName() const { return m_spec.location + ":1.0"; }
    bool IsPlugged() const;

private:
    friend class CUmockdevTestbed;

    // One plug of the device: its node's handler and pseudo-terminal. A node of
    // an earlier plug answers like a device that has gone away.
    struct Attachment {
        CUmockdevHidDevice* device = nullptr;
        unsigned plug = 0;
        std::string node;
        UMockdevIoctlBase* ioctl = nullptr;
        int masterFd = -1;
        bool signalPending = false;  // a byte waits in the terminal to make the node readable
    };

    explicit CUmockdevHidDevice(CUmockdevHidSpec spec);

    // Called by the testbed for every plug and unplug.
    Attachment* BeginPlug(const std::string& node);
    // Connects the node's handler; the testbed attaches it to the node after this.
    // The handler goes on before the node appears, so a host that opens the node
    // on its arrival notice never meets a bare terminal.
    void AttachIoctl(Attachment& attachment, UMockdevIoctlBase* ioctl);
    void SetMasterFd(Attachment& attachment, int masterFd);
    void MarkUnplugged();

    void QueueLocked(Report bytes);
    void SignalLocked(Attachment& attachment);
    Report ToWireForm(const Report& report) const;

    static int OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* data);
    static int OnRead(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* data);
    static int OnWrite(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* data);

    const CUmockdevHidSpec m_spec;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_outputWritten;
    std::vector<std::unique_ptr<Attachment>> m_attachments;
    unsigned m_nPlug = 0;
    bool m_bPlugged = false;
    std::deque<Report> m_inputs;
    std::vector<Report> m_outputs;
    OutputHandler m_outputHandler;
};
