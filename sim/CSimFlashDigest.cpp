#include "sim/CSimFlashDigest.h"

#include <openssl/evp.h>

#include <array>

void CSimFlashDigest::ContextFree::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

CSimFlashDigest::CSimFlashDigest() : m_context(EVP_MD_CTX_new())
{
    Reset();
}

CSimFlashDigest::~CSimFlashDigest() = default;

CSimFlashDigest::CSimFlashDigest(const CSimFlashDigest& other) : m_context(EVP_MD_CTX_new()), m_nSize(other.m_nSize)
{
    EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get());
}

CSimFlashDigest& CSimFlashDigest::operator=(const CSimFlashDigest& other)
{
    if (this != &other) {
        EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get());
        m_nSize = other.m_nSize;
    }
    return *this;
}

void CSimFlashDigest::Reset()
{
    EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr);
    m_nSize = 0;
}

void CSimFlashDigest::Add(const uint8_t* data, size_t size)
{
    if (size > 0) {
        EVP_DigestUpdate(m_context.get(), data, size);
        m_nSize += size;
    }
}

std::string CSimFlashDigest::Hex() const
{
    // Finished on a copy, so the running digest can take more bytes.
    std::unique_ptr<evp_md_ctx_st, ContextFree> finished(EVP_MD_CTX_new());
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int length = 0;
    if (!finished || EVP_MD_CTX_copy_ex(finished.get(), m_context.get()) != 1 ||
        EVP_DigestFinal_ex(finished.get(), value.data(), &length) != 1) {
        return {};
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int index = 0; index < length; ++index) {
        hex += kDigits[value[index] >> 4];
        hex += kDigits[value[index] & 0x0F];
    }
    return hex;
}

std::string CSimFlashDigest::Of(const std::vector<uint8_t>& bytes)
{
    CSimFlashDigest digest;
    digest.Add(bytes);
    return digest.Hex();
}
