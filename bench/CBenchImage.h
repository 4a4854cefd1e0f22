#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The images the benchmarks upgrade with: reproducible pseudo-random bytes,
// so that a flash can be compared with what was sent.
class CBenchImage {
public:
    // The same seed gives the same bytes.
    static std::vector<uint8_t> Sample(size_t size, uint32_t seed);
    // False when the file could not be written whole.
    static bool Write(const std::string& path, const std::vector<uint8_t>& image);
};
