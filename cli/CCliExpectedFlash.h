#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What a product's flash should hold after a job that sent the image at a
// path, as a size and a digest (CSimFlashDigest), read the way the engines
// read it: an image appended to the program reads on into its trailer, so a
// last block that goes past the image holds the trailer's first bytes. The
// image is read a block at a time, never held whole.
class CCliExpectedFlash {
public:
    // The image's own bytes and nothing more (the high-speed product keeps what was announced).
    static constexpr size_t kImageBytesOnly = 0;

    // blockSize: whole blocks of this size, each read into a buffer that is
    // first filled with fill or, without one, still holds the block before
    // (zeros at first); kImageBytesOnly takes the image's bytes alone.
    // False when the image does not open.
    bool Compute(const std::string& imagePath, size_t blockSize, std::optional<uint8_t> fill);

    uint64_t ImageSize() const { return m_nImageSize; }
    uint64_t FlashSize() const { return m_nFlashSize; }
    const std::string& Digest() const { return m_strDigest; }

private:
    uint64_t m_nImageSize = 0;
    uint64_t m_nFlashSize = 0;
    std::string m_strDigest;
};
