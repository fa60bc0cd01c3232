// SHA-256 from the system's cryptography (libcrypto on Linux, BCrypt on Windows): the digest
// an info file may give for a firmware, and what orvik-devsim reports its flash holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::span<const uint8_t> data);

// Lower-case hex, 64 digits.
std::string Sha256Hex(std::span<const uint8_t> data);

// 64 hexadecimal digits (either case) and nothing else; nullopt otherwise.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text);
