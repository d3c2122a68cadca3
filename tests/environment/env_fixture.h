// Shared set-up of the environment suites: a message file with known texts,
// environment variables restored after each test, and the multibyte locale.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/pending_messages.h"
#include "tests/support/test_support.h"

namespace envtest {

// Texts the suites look for.
inline constexpr const char* kProjectSuffix = ".prj";
inline constexpr const char* kMapFileName = "tablemap.txt";

// The message file the suites load (codes in the layout of the message-file
// service), written into dir.
std::string write_message_file(const tavtest::TempDir& dir, const std::string& name = "test_msg.msg");

using tavtest::ScopedEnv;

// A character of two bytes in the multibyte test locale (UTF-8 "é" on POSIX,
// a double-byte Japanese character on Windows).
std::string double_byte_char();

// Base fixture: a scratch directory, the message file opened, the multibyte
// locale in force, the pending messages cleared, the product table, project
// record and option scanner forgotten; everything put back at the end.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes tav.prd into the scratch directory and points TAVPRD at it.
  std::string use_products(const std::string& content);
  // All pending message lines, newest first, removed.
  std::vector<std::string> drain_messages() { return tavtest::drain_pending(); }
  // True when some pending line holds the text (the lines stay).
  bool pending_contains(const std::string& text) { return tavtest::pending_contains(text); }

  tavtest::TempDir dir;
  ScopedEnv env;
  std::string msg_file;

 private:
  std::string saved_locale_;
};

}  // namespace envtest
