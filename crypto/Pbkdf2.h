#pragma once
// PBKDF2 (RFC 8018) with HMAC-SHA1, the key derivation of encrypted zip archives.

#include <cstddef>
#include <cstdint>
#include <string>

namespace crypto {

void Pbkdf2HmacSha1(const std::string& password, const std::uint8_t* salt, std::size_t saltSize,
                    unsigned iterations, std::uint8_t* key, std::size_t keySize);

}  // namespace crypto
