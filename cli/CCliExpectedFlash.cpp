#include "cli/CCliExpectedFlash.h"

#include <algorithm>
#include <vector>

#include "engine/CNxFirmwareFile.h"
#include "sim/CSimFlashDigest.h"

namespace {

// How much of an image is read at a time when it is taken as it is.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

bool CCliExpectedFlash::Compute(const std::string& imagePath, size_t blockSize, std::optional<uint8_t> fill)
{
    CNxFirmwareFile file;
    if (!file.Open(imagePath)) {
        return false;
    }
    m_nImageSize = static_cast<uint64_t>(std::max(0, file.GetSize()));
    CSimFlashDigest digest;
    if (blockSize == kImageBytesOnly) {
        std::vector<uint8_t> chunk(kReadChunk);
        uint64_t left = m_nImageSize;
        while (left > 0) {
            const int wanted = static_cast<int>(std::min<uint64_t>(left, chunk.size()));
            const int read = file.Read(chunk.data(), wanted);
            if (read <= 0) {
                break;
            }
            digest.Add(chunk.data(), static_cast<size_t>(read));
            left -= static_cast<uint64_t>(read);
        }
    } else {
        std::vector<uint8_t> block(blockSize, 0);
        const uint64_t blocks = (m_nImageSize + blockSize - 1) / blockSize;
        for (uint64_t number = 0; number < blocks; ++number) {
            if (fill) {
                std::fill(block.begin(), block.end(), *fill);
            }
            file.Read(block.data(), static_cast<int>(blockSize));
            digest.Add(block);
        }
    }
    file.Close();
    m_nFlashSize = digest.Size();
    m_strDigest = digest.Hex();
    return true;
}
