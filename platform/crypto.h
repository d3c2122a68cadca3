// Cryptographic primitives from the platform's own library (OpenSSL libcrypto on
// POSIX, CNG on Windows). Callers that use them link the library named by the
// build (crypto / bcrypt); programs that do not, need neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Fills out with bytes from the system's cryptographic random source.
bool crypto_random(uint8_t* out, size_t size);

// PBKDF2 with HMAC-SHA-256. False when the platform refuses the input.
bool crypto_pbkdf2_sha256(const std::string& password, const uint8_t* salt, size_t salt_size,
                          uint32_t iterations, uint8_t* out, size_t out_size);

}  // namespace platform
