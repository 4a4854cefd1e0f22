/*
 * Makes repeatable test bytes from a seed and writes them to a file.
 */
#include "bench/CBenchImage.h"

#include <cstdio>

std::vector<uint8_t> CBenchImage::Sample(size_t size, uint32_t seed)
{
    std::vector<uint8_t> image(size);
    uint32_t state = seed;
    for (uint8_t& byte : image) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return image;
}

bool CBenchImage::Write(const std::string& path, const std::vector<uint8_t>& image)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    // fclose comes first in the expression, so the file is closed even after a short write, and a
    // failed flush counts too.
    return std::fclose(file) == 0 && written;
}
