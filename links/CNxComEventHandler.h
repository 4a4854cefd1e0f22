#pragma once

// Receiver of a CNxComEventPort's reader thread; both calls run on that thread.
class CNxComEventHandler {
public:
    virtual ~CNxComEventHandler() = default;
    // Every byte stored in the line buffer, right after it is stored (1..255).
    virtual void OnComEvent(int byte) { (void)byte; }
    // Every non-empty line, zero-terminated, with its length in bytes.
    virtual void OnComData(const char* data, int length)
    {
        (void)data;
        (void)length;
    }
};
