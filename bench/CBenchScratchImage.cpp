/*
 * Puts an image in a fresh directory and removes both in the destructor, going by the paths Create
 * has recorded.
 */
#include "bench/CBenchScratchImage.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "bench/CBenchImage.h"

CBenchScratchImage::~CBenchScratchImage()
{
    // The file goes first, since rmdir removes only an empty directory.
    if (!m_strPath.empty()) {
        std::remove(m_strPath.c_str());
    }
    if (!m_strDirectory.empty()) {
        rmdir(m_strDirectory.c_str());
    }
}

bool CBenchScratchImage::Create(const std::string& program, const std::vector<uint8_t>& image)
{
    std::string pattern = "/tmp/" + program + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "%s: cannot make a scratch directory\n", program.c_str());
        return false;
    }
    m_strDirectory = pattern;
    const std::string path = m_strDirectory + "/app.bin";
    if (!CBenchImage::Write(path, image)) {
        std::fprintf(stderr, "%s: cannot write %s\n", program.c_str(), path.c_str());
        // m_strPath is still empty here, so the destructor would miss a partial file and its rmdir
        // would fail.
        std::remove(path.c_str());
        return false;
    }
    m_strPath = path;
    return true;
}
