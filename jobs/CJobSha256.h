#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A SHA-256 taken a piece at a time, from the system's own cryptography:
// libcrypto on Linux, CNG (bcrypt.dll) on Windows.
class CJobSha256 {
public:
    CJobSha256();
    ~CJobSha256();
    CJobSha256(const CJobSha256&) = delete;
    CJobSha256& operator=(const CJobSha256&) = delete;

    // False once the digest cannot be taken (made or fed).
    bool Update(const uint8_t* data, size_t size);
    // The digest of everything fed, in lower-case hex; empty when it cannot be taken. Ends the digest.
    std::string FinishHex();

private:
    void* m_pState = nullptr;      // the library's own context
    void* m_pAlgorithm = nullptr;  // Windows: the algorithm provider
    bool m_bFailed = false;
};
