/*
 * Supplies random bytes and PBKDF2 key derivation with HMAC-SHA-256 through OpenSSL, refusing
 * sizes its int parameters cannot hold and reporting success only when the library returns 1.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto.h"

namespace platform {

bool crypto_random(uint8_t* out, size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) return false;
  return ::RAND_bytes(out, static_cast<int>(size)) == 1;
}

bool crypto_pbkdf2_sha256(const std::string& password, const uint8_t* salt, size_t salt_size,
                          uint32_t iterations, uint8_t* out, size_t out_size) {
  // Zero rounds are refused, and a count above INT_MAX would not survive the cast to int below.
  if (iterations == 0 || iterations > static_cast<uint32_t>(INT_MAX)) return false;
  if (password.size() > static_cast<size_t>(INT_MAX) || salt_size > static_cast<size_t>(INT_MAX) ||
      out_size > static_cast<size_t>(INT_MAX))
    return false;
  return ::PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(salt_size), static_cast<int>(iterations),
                             ::EVP_sha256(), static_cast<int>(out_size), out) == 1;
}

}  // namespace platform
