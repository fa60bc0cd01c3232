#include <openssl/evp.h>

#include <cstdlib>

#include "online/sha256.h"

Sha256Digest Sha256(std::span<const uint8_t> data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // Fails only when libcrypto cannot work at all; a wrong digest must never pass for one.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        std::abort();
    return digest;
}
