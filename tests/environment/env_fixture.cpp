/*
 * Gives each environment test a known starting state in a process whose locale, message file and
 * cached settings are shared by all tests. SetUp switches to a multibyte locale, opens a generated
 * message file and clears what an earlier test may have left; TearDown clears it again, releases
 * the file and restores the locale. A test that needs a product file adds its own through
 * use_products.
 */
#include "tests/environment/env_fixture.h"

#include <cstdio>
#include <map>

#include "environment/tav_getopt.h"
#include "environment/tav_prd.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "report/tav_xmsg.h"

namespace envtest {

std::string write_message_file(const tavtest::TempDir& dir, const std::string& name) {
  // Texts the suites compare exactly; every other code reads "NAME args".
  const std::map<std::uint32_t, std::string> special = {
      {TAV_PROJECT_FILE_SUFFIX, std::string("| ") + kProjectSuffix},
      {TAV_TABLE_MAP_FILE_NAME, std::string("| ") + kMapFileName},
      {TAV_OPTION_UNDECLARED, "| illegal option -- {1}\n|"},
      {TAV_OPTION_MISSING_ARG, "| option requires an argument -- {1}\n|"},
      {TAV_SIGNAME_SIGINT, "| Interrupt"},
      {TAV_SIGNAME_SIGTERM, "| Termination request"},
      {TAV_UNKNOWN_NAME, "| (unknown signal)"},
      {TAV_TERMINATED_BY_SIGNAL, "| Ended by signal {1}."},
      {TAV_TERMINATED_NEGATIVE, "| Ended with code {1}."},
  };
  std::string text = "# test messages\n";
  // Each entry is a line with code and name, then the text marked by a bar, then a blank line.
  // Codes without a special text echo their name and first two arguments, so a test can tell which
  // message was reported.
  for (const TavCodeInfo& c : tav_codes()) {
    char head[64];
    std::snprintf(head, sizeof head, "0x%X %s\n", static_cast<unsigned>(c.code), c.name);
    text += head;
    auto it = special.find(c.code);
    text += it != special.end() ? it->second : std::string("| ") + c.name + " {1}{2}";
    text += "\n\n";
  }
  return dir.write(name, text);
}


std::string double_byte_char() { return platform::kIsWindows ? "\x82\xA0" : "\xC3\xA9"; }

void EnvTest::SetUp() {
  // Saved before the first ASSERT because googletest runs TearDown even when SetUp fails, and
  // TearDown restores this name.
  saved_locale_ = platform::ctype_locale_name();
  const std::string mb = platform::multibyte_test_locale();
  ASSERT_FALSE(mb.empty()) << "no multibyte locale on this machine";
  ASSERT_TRUE(platform::set_ctype_locale(mb));
  msg_file = write_message_file(dir);
  ASSERT_EQ(XMSGinitialise(msg_file.c_str(), 5), XMSG_INIT_OPENED);
  for (const char* v : {"TAVPRD", "TAVPRJFILE", "ACTIVEPROJECT", "SCHEMAPWD", "TAVTMP"}) env.unset(v);
  TAVmsg_clear();
  TAVprd_forget();
  TAVprj_forget();
  TAVgetopt_reset();
}

void EnvTest::TearDown() {
  TAVmsg_clear();
  TAVprd_forget();
  TAVprj_forget();
  TAVgetopt_reset();
  XMSGrelease(msg_file.c_str());
  platform::set_ctype_locale(saved_locale_);
}

std::string EnvTest::use_products(const std::string& content) {
  std::string path = dir.write("tav.prd", content);
  // SetUp unset this variable, so a test sees a product file only after this call.
  env.set("TAVPRD", path);
  return path;
}

}  // namespace envtest
