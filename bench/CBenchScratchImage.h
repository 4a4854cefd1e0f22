#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A scratch directory under /tmp holding the image a benchmark upgrades with;
// the file and the directory go with the object.
class CBenchScratchImage {
public:
    CBenchScratchImage() = default;
    ~CBenchScratchImage();
    CBenchScratchImage(const CBenchScratchImage&) = delete;
    CBenchScratchImage& operator=(const CBenchScratchImage&) = delete;

    // Makes /tmp/<program>-XXXXXX and writes the image in it as app.bin. On a
    // failure says so on stderr under the program's name.
    bool Create(const std::string& program, const std::vector<uint8_t>& image);
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strDirectory;
    std::string m_strPath;
};
