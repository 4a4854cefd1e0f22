#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/CSimFlashDigest.h"

// One flash region of a simulated product as a test sees it: the size and the
// running digest of every byte burnt into it since it was last erased, and
// only what the test asked to keep of those bytes: a copy while the image is
// no larger than a limit, and a file that receives them as they are burnt.
// Not thread-safe: the product guards it.
class CSimFlashRegion {
public:
    // What a product keeps of each image it burns.
    struct Keeping {
        // The largest image kept as a copy; of a larger one only the size and the digest. 0: no copy.
        size_t keptLimit = 0;
        // A file that holds the region once an image has been burnt whole (empty: none). The
        // bytes go to FILE.part as they come, which becomes FILE when the job completes.
        std::string file = {};
    };

    CSimFlashRegion() = default;
    // A region that goes away in mid-job leaves no file behind.
    ~CSimFlashRegion();
    CSimFlashRegion(CSimFlashRegion&& other);
    CSimFlashRegion& operator=(CSimFlashRegion&& other);

    // Erased for an image of length bytes, kept as keeping asks.
    void Erase(uint64_t length, const Keeping& keeping);
    void Burn(const uint8_t* data, size_t size);
    // The job that burnt the region has ended: its file, if any, becomes the
    // region's file when it completed and goes away otherwise. False when the
    // file could not be written whole.
    bool Seal(bool completed);

    // The bytes burnt since the last erase, when kept (empty otherwise).
    const std::vector<uint8_t>& Kept() const { return m_kept; }
    bool IsKept() const { return m_bKeeping; }
    uint64_t Size() const { return m_digest.Size(); }
    std::string Digest() const { return m_digest.Hex(); }

private:
    CSimFlashDigest m_digest;
    bool m_bKeeping = false;
    std::vector<uint8_t> m_kept;
    std::string m_strFile;
    std::ofstream m_partFile;
};
