// The platform's PBKDF2-HMAC-SHA256 and the schema verifiers built on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/crypto.h"
#include "zdb/schema_registry.h"

namespace {

// Checks key derivation against known answers, that two random draws differ, and that password
// verifiers accept the right password and refuse others. Results pass through hex, which writes
// two lower-case digits per byte so that they compare and print as strings; its three-byte buffer
// holds two digits and the NUL.
std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

TEST(Crypto, Pbkdf2Sha256KnownAnswers) {
  struct Vector {
    const char* password;
    const char* salt;
    uint32_t iterations;
    const char* expected;
  };
  const Vector vectors[] = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.iterations);
    uint8_t out[32];
    // Held as a string to get the salt's length without the terminating NUL.
    std::string salt = v.salt;
    // Fatal on failure, because out has no defined content until the call succeeds.
    ASSERT_TRUE(platform::crypto_pbkdf2_sha256(v.password, reinterpret_cast<const uint8_t*>(salt.data()),
                                               salt.size(), v.iterations, out, sizeof out));
    EXPECT_EQ(hex(out, sizeof out), v.expected);
  }
}

TEST(Crypto, RandomBytesDiffer) {
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(platform::crypto_random(a, sizeof a));
  ASSERT_TRUE(platform::crypto_random(b, sizeof b));
  // Two 16-byte draws coincide by chance once in 2^128, so this does not fail at random.
  EXPECT_NE(hex(a, 16), hex(b, 16));
}

TEST(Crypto, VerifiersAreSaltedAndChecked) {
  std::string v1 = zdb::make_verifier("pw", 10);
  std::string v2 = zdb::make_verifier("pw", 10);
  ASSERT_FALSE(v1.empty());
  EXPECT_NE(v1, v2);  // fresh salt each time
  EXPECT_TRUE(zdb::check_verifier(v1, "pw"));
  EXPECT_FALSE(zdb::check_verifier(v1, "pW"));
  EXPECT_FALSE(zdb::check_verifier(v1, ""));
  // Covers a zero iteration count, a field that is not hexadecimal, an unknown scheme and a
  // missing field.
  const char* broken[] = {"", "pw", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$10$zz$00",
                          "md5$10$00$00", "pbkdf2-sha256$10$00"};
  for (const char* b : broken) EXPECT_FALSE(zdb::check_verifier(b, "pw")) << b;
}

}  // namespace
