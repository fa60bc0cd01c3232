// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdlib>

#include "online/sha256.h"

namespace {

// Closes the algorithm provider and the hash object on every path.
struct CHashHandles {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~CHashHandles() {
        if (hash)
            BCryptDestroyHash(hash);
        if (alg)
            BCryptCloseAlgorithmProvider(alg, 0);
    }
};

bool Hash(std::span<const uint8_t> data, Sha256Digest& digest) {
    CHashHandles h;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(h.alg, &h.hash, nullptr, 0, nullptr, 0, 0)))
        return false;
    // BCryptHashData takes at most a ULONG at a time.
    constexpr size_t STEP = 1u << 30;
    for (size_t at = 0; at < data.size(); at += STEP) {
        const size_t n = std::min(STEP, data.size() - at);
        if (!BCRYPT_SUCCESS(BCryptHashData(h.hash, const_cast<PUCHAR>(data.data() + at),
                                           static_cast<ULONG>(n), 0)))
            return false;
    }
    return BCRYPT_SUCCESS(
        BCryptFinishHash(h.hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace

Sha256Digest Sha256(std::span<const uint8_t> data) {
    Sha256Digest digest{};
    // Fails only when the system cannot hash at all; a wrong digest must never pass for one.
    if (!Hash(data, digest))
        std::abort();
    return digest;
}
