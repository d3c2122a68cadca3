// zdbadmin end to end: schemas, passwords, statements and the registration.
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"
#include "zdb/schema_registry.h"

namespace {

struct Admin {
  tavtest::TempDir home;
  tavtest::TempDir registry;
  platform::ProcessResult run(const std::vector<std::string>& args, const std::string& input = {},
                              std::vector<platform::EnvChange> env = {}) {
    env.push_back({"ZDB_HOME", home.path});
    env.push_back({"TAV_REGISTRY_ROOT", registry.path});
    return tavtest::run("zdbadmin", args, env, {}, input);
  }
};

TEST(Zdbadmin, SchemaLifeWithPassword) {
  Admin a;
  auto r = a.run({"create", "proj", "--password"}, "pw-one\npw-one\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string file = tavtest::slurp(zdb::schema_file_path(a.home.path)).value_or("");
  EXPECT_EQ(file.find("pw-one"), std::string::npos);

  r = a.run({"list"});
  EXPECT_NE(r.out.find("proj"), std::string::npos);
  EXPECT_NE(r.out.find("password"), std::string::npos);

  r = a.run({"sql", "proj", "create table t (n int, s char(5))",
             "insert into t values (1, 'it''s')", "select n, s from t"},
            {}, {{"SCHEMAPWD", "pw-one"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("n | s   \n--+-----\n1 | it's\n(1 row)\n"), std::string::npos) << r.out;

  r = a.run({"sql", "proj", "select 1"}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("needs a password"), std::string::npos) << r.err;

  r = a.run({"sql", "proj", "select 1"}, "wrong\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("wrong password"), std::string::npos) << r.err;

  r = a.run({"passwd", "proj"}, "pw-one\npw-two\npw-two\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = a.run({"sql", "proj", "select count(*) from t"}, "pw-two\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;

  r = a.run({"drop", "proj"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(platform::file_exists(platform::join_path(a.home.path, "schemas/proj.db")));
  r = a.run({"list"});
  EXPECT_EQ(r.out, "");
}

TEST(Zdbadmin, RefusesBadInput) {
  Admin a;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
  };
  const Case cases[] = {
      {{"create", "p", "--password", "given-on-command-line"}, "", 2},
      {{"create", "p", "--password"}, "one\ntwo\n", 1},
      {{"create", "9lives"}, "", 1},
      {{"create", "has.dot"}, "", 1},
      {{"create", "abcdefghijklmnopqrstuvwxyz0123456"}, "", 1},
      {{"drop", "nosuch"}, "", 1},
      {{"sql", "nosuch", "select 1"}, "", 1},
      {{"frobnicate"}, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(a.run(c.args, c.input).exit_code, c.exit_code);
  }
  EXPECT_EQ(a.run({"create", "dup"}).exit_code, 0);
  EXPECT_EQ(a.run({"create", "dup"}).exit_code, 1);
}

TEST(Zdbadmin, RegisterWritesTheRegistration) {
  Admin a;
  auto r = a.run({"register", a.home.path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  if (!platform::kIsWindows) platform::set_env("TAV_REGISTRY_ROOT", a.registry.path);
  platform::RegKey key;
  ASSERT_EQ(platform::reg_open_key(platform::RegRoot::LocalMachine, "SOFTWARE\\Corvane\\ZDB\\05.01", key), 0);
  uint32_t type = 0;
  std::string data;
  EXPECT_EQ(platform::reg_query_value(key, "Version", type, data), 0);
  EXPECT_EQ(data, "05.01.02.24");
  EXPECT_EQ(type, platform::kRegTypeString);
  EXPECT_EQ(platform::reg_query_value(key, "PathName", type, data), 0);
  EXPECT_EQ(data, a.home.path);
  platform::reg_close_key(key);
  platform::reg_delete_tree(platform::RegRoot::LocalMachine, "Software\\Corvane\\ZDB\\05.01");
  if (!platform::kIsWindows) platform::unset_env("TAV_REGISTRY_ROOT");
}

}  // namespace
