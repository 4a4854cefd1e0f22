#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CUmockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

// What the device model of a USB device with bulk interfaces is made of.
struct CUmockdevUsbSpec {
    struct Endpoint {
        uint8_t address = 0;           // bit 7 set: IN
        uint8_t attributes = 0x02;     // bulk
        uint16_t maxPacketSize = 512;  // high speed
    };
    struct Interface {
        int number = 0;
        uint8_t interfaceClass = 0xFF;  // vendor-specific
        std::vector<Endpoint> endpoints;
    };

    std::string location = "2-1";  // the device's port on bus 2; its interfaces are location + ":1.N"
    uint16_t vendorId = 0x8865;
    uint16_t productId = 0x8857;
    uint16_t bcdDevice = 0x0100;
    std::vector<Interface> interfaces = {{0, 0xFF, {{0x01}, {0x81}}}};
    std::string product = "Trelliq High-Speed";
};

// One emulated USB device behind a usbfs node (/dev/bus/usb/002/NNN), with
// its descriptors in sysfs as libusb reads them. The node answers the usbfs
// requests libusb makes: capabilities, claiming and releasing interfaces,
// and bulk URBs, which it submits, completes, gives back on reaping and
// discards on cancelling.
//
// OUT transfers go to the model set with SetOutHandler, on umockdev's worker
// thread; a handler that returns false leaves the transfer pending (an
// endpoint that does not take it) until the host cancels it. IN transfers
// complete with the bytes queued by QueueIn, one queued message a transfer,
// from any thread and at any time. The node is an ordinary file, so the
// host's poll always says ready: a reap with nothing to give is held a few
// milliseconds before it is answered, which keeps libusb from spinning.
//
// Unplug gives every transfer in flight back with the status the kernel
// gives on a disconnect, then fails every later request, and takes the
// device off the testbed with "remove" events. Let the testbed go before the
// device, and the code under test close what it opened before both.
class CUmockdevUsbDevice {
public:
    using Bytes = std::vector<uint8_t>;
    using Clock = std::chrono::steady_clock;
    using OutHandler = std::function<bool(uint8_t endpoint, const Bytes& data)>;

    // The device added to testbed, announced with "add" events; null when umockdev refused it.
    static std::shared_ptr<CUmockdevUsbDevice> Add(CUmockdevTestbed& testbed, const CUmockdevUsbSpec& spec = {});

    ~CUmockdevUsbDevice();
    CUmockdevUsbDevice(const CUmockdevUsbDevice&) = delete;
    CUmockdevUsbDevice& operator=(const CUmockdevUsbDevice&) = delete;

    void SetOutHandler(OutHandler handler);
    // One IN transfer's bytes, handed to the host at or after at.
    void QueueIn(const Bytes& data, Clock::time_point at = Clock::now());
    void Unplug();

    const CUmockdevUsbSpec& Spec() const { return m_spec; }
    std::string Node() const { return m_strNode; }
    int BusNumber() const { return kBusNumber; }
    int DeviceAddress() const { return m_nDeviceAddress; }
    bool IsPlugged() const;

    // Every OUT transfer the host submitted, as submitted.
    std::vector<Bytes> OutTransfers() const;
    bool WaitForOutTransfers(size_t count, std::chrono::milliseconds limit) const;
    // The length of every IN transfer the host submitted, in order.
    std::vector<int> InRequestLengths() const;
    bool WaitForInRequests(size_t count, std::chrono::milliseconds limit) const;
    // Interfaces the host holds claimed now, and every claim it made.
    std::vector<int> ClaimedInterfaces() const;
    int Claims() const;
    // Transfers submitted and not yet given back to the host.
    int UrbsInFlight() const;

private:
    static constexpr int kBusNumber = 2;

    struct Urb {
        unsigned long address = 0;  // the host's URB, as it names it when cancelling
        UMockdevIoctlData* urbData = nullptr;
        UMockdevIoctlData* bufferData = nullptr;
        uint8_t endpoint = 0;
        int bufferLength = 0;
        int status = 0;
        int actualLength = 0;
        Bytes inData;
    };
    struct Message {
        Bytes data;
        Clock::time_point at;
    };
    struct ParkedReap {
        UMockdevIoctlClient* client = nullptr;
        Clock::time_point deadline;
    };
    // A reap answered outside the lock: with a URB, or with an error when urb is null.
    struct ReapAnswer {
        UMockdevIoctlClient* client = nullptr;
        std::unique_ptr<Urb> urb;
        int error = 0;
    };

    CUmockdevUsbDevice(CUmockdevTestbed& testbed, CUmockdevUsbSpec spec, int deviceAddress, std::string root);
    bool Plug();

    static int OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* data);
    void HandleSubmit(UMockdevIoctlClient* client);
    void HandleReap(UMockdevIoctlClient* client);
    void HandleDiscard(UMockdevIoctlClient* client);
    void HandleClaim(UMockdevIoctlClient* client, unsigned long request);

    void RunScheduler();
    // Hands due messages to waiting IN transfers; with m_mutex held.
    void MatchInLocked(Clock::time_point now);
    // Takes the parked reaps that can be answered now; with m_mutex held.
    std::vector<ReapAnswer> TakeAnswerableReapsLocked(Clock::time_point now);
    static void Answer(ReapAnswer& answer);
    static void Release(Urb& urb);

    CUmockdevTestbed& m_testbed;
    const CUmockdevUsbSpec m_spec;
    const int m_nDeviceAddress;
    const std::string m_strRoot;  // the device's sysfs path, under /sys
    std::string m_strNode;
    std::vector<std::string> m_syspaths;  // children first
    UMockdevIoctlBase* m_pIoctl = nullptr;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_bPlugged = false;
    bool m_bStopping = false;
    OutHandler m_outHandler;
    std::deque<std::unique_ptr<Urb>> m_pendingIn;
    std::vector<std::unique_ptr<Urb>> m_pendingOut;
    std::deque<std::unique_ptr<Urb>> m_reapable;
    std::deque<Message> m_messages;
    std::deque<ParkedReap> m_parkedReaps;
    std::vector<Bytes> m_outTransfers;
    std::vector<int> m_inRequestLengths;
    std::vector<int> m_claimed;
    int m_nClaims = 0;
    std::thread m_scheduler;
};
