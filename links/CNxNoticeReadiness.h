#pragma once

// What an event loop watches to learn that device notices wait, in the
// system's own form: on Linux a descriptor that turns readable, on Windows an
// event object that is set while they wait. Empty where the system offers
// none. Only the adapter that joins it to an event loop looks inside.
class CNxNoticeReadiness {
public:
#ifdef _WIN32
    using Native = void*;  // an event object's HANDLE
    static constexpr Native kNone = nullptr;
#else
    using Native = int;  // a descriptor
    static constexpr Native kNone = -1;
#endif

    CNxNoticeReadiness() = default;
    explicit CNxNoticeReadiness(Native native) : m_native(native)
    {
    }

    bool IsValid() const
    {
        return m_native != kNone;
    }
    Native NativeHandle() const
    {
        return m_native;
    }

private:
    Native m_native = kNone;
};
