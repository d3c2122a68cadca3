/*
 * Draws random bytes and derives PBKDF2 keys with HMAC-SHA256 through Windows CNG, reporting
 * failure as false.
 */
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <vector>

#include "platform/crypto.h"

namespace platform {

bool crypto_random(uint8_t* out, size_t size) {
  // CNG lengths are 32-bit: where size_t has 64 bits, 4294967296 would be cast to 0 and no bytes
  // would be filled.
  if (size > ULONG_MAX) return false;
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool crypto_pbkdf2_sha256(const std::string& password, const uint8_t* salt, size_t salt_size,
                          uint32_t iterations, uint8_t* out, size_t out_size) {
  if (iterations == 0 || password.size() > ULONG_MAX || salt_size > ULONG_MAX ||
      out_size > ULONG_MAX)
    return false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  // PBKDF2 uses this provider as its keyed function, so it must be opened with the HMAC flag.
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  // CNG takes non-const buffers; copies keep the caller's data untouched.
  std::vector<UCHAR> pw(password.begin(), password.end());
  std::vector<UCHAR> sl(salt, salt + salt_size);
  NTSTATUS st = ::BCryptDeriveKeyPBKDF2(alg, pw.empty() ? nullptr : pw.data(),
                                        static_cast<ULONG>(pw.size()),
                                        sl.empty() ? nullptr : sl.data(),
                                        static_cast<ULONG>(sl.size()), iterations, out,
                                        static_cast<ULONG>(out_size), 0);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  // The status is judged after the provider is closed, so a failed derivation releases the handle
  // too.
  return BCRYPT_SUCCESS(st);
}

}  // namespace platform
