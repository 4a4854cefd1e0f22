#include "jobs/CJobSha256.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace {

constexpr size_t kDigestSize = 32;

std::string Hex(const unsigned char* digest, size_t length)
{
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace

#ifdef _WIN32

CJobSha256::CJobSha256()
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
        m_bFailed = true;
        return;
    }
    m_pAlgorithm = algorithm;
    if (::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        m_bFailed = true;
        return;
    }
    m_pState = hash;
}

CJobSha256::~CJobSha256()
{
    if (m_pState != nullptr) {
        ::BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(m_pState));
    }
    if (m_pAlgorithm != nullptr) {
        ::BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(m_pAlgorithm), 0);
    }
}

bool CJobSha256::Update(const uint8_t* data, size_t size)
{
    if (m_bFailed || m_pState == nullptr ||
        ::BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(m_pState), const_cast<PUCHAR>(data), static_cast<ULONG>(size),
                         0) != 0) {
        m_bFailed = true;
    }
    return !m_bFailed;
}

std::string CJobSha256::FinishHex()
{
    unsigned char digest[kDigestSize];
    if (m_bFailed || m_pState == nullptr ||
        ::BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(m_pState), digest, sizeof digest, 0) != 0) {
        m_bFailed = true;
        return {};
    }
    m_bFailed = true;  // a finished hash takes nothing more
    return Hex(digest, sizeof digest);
}

#else

CJobSha256::CJobSha256() : m_pState(EVP_MD_CTX_new())
{
    auto* context = static_cast<EVP_MD_CTX*>(m_pState);
    m_bFailed = context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1;
}

CJobSha256::~CJobSha256()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_pState));
}

bool CJobSha256::Update(const uint8_t* data, size_t size)
{
    if (m_bFailed || EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_pState), data, size) != 1) {
        m_bFailed = true;
    }
    return !m_bFailed;
}

std::string CJobSha256::FinishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_bFailed || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_pState), digest, &length) != 1) {
        m_bFailed = true;
        return {};
    }
    m_bFailed = true;  // a finished digest takes nothing more
    return Hex(digest, length);
}

#endif
