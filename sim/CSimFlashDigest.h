#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct evp_md_ctx_st;

// A running SHA-256 of the bytes a simulated product burns, so that a check
// of its flash needs no copy of an image that may be hundreds of megabytes.
class CSimFlashDigest {
public:
    CSimFlashDigest();
    ~CSimFlashDigest();
    CSimFlashDigest(const CSimFlashDigest& other);
    CSimFlashDigest& operator=(const CSimFlashDigest& other);

    // Starts again from no bytes.
    void Reset();
    void Add(const uint8_t* data, size_t size);
    void Add(const std::vector<uint8_t>& bytes) { Add(bytes.data(), bytes.size()); }
    // The digest of the bytes added so far, in lower-case hex; more may be added after.
    std::string Hex() const;
    // Bytes added so far.
    uint64_t Size() const { return m_nSize; }

    static std::string Of(const std::vector<uint8_t>& bytes);

private:
    struct ContextFree {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextFree> m_context;
    uint64_t m_nSize = 0;
};
