// zdbadmin end to end: schemas, passwords, statements and the registration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/terminal_run.h"
#include "tests/support/test_support.h"
#include "tests/zdb/zdb_test_util.h"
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

TEST(Zdbadmin, APasswordBeingSetIsNeverEmpty) {
  Admin a;
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case refused[] = {
      {{"create", "p", "--password"}, "\n\n"},
      {{"create", "p", "--password"}, "has.dot\nhas.dot\n"},
      {{"create", "p", "--password"}, std::string(33, 'x') + "\n" + std::string(33, 'x') + "\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.input);
    auto r = a.run(c.args, c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("1 to 32 characters"), std::string::npos) << r.err;
  }
  EXPECT_EQ(a.run({"list"}).out, "") << "nothing was created";

  ASSERT_EQ(a.run({"create", "p", "--password"}, "pw\npw\n").exit_code, 0);
  auto r = a.run({"passwd", "p"}, "pw\n\n\n");
  EXPECT_EQ(r.exit_code, 1) << "an empty entry does not drop the password";
  EXPECT_NE(a.run({"list"}).out.find("password"), std::string::npos);
  r = a.run({"passwd", "p", "--remove"}, "pw\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("no password now"), std::string::npos);
  EXPECT_NE(a.run({"list"}).out.find("open"), std::string::npos);
  EXPECT_EQ(a.run({"sql", "p", "select 1"}, "").exit_code, 0);
}

std::string build_product_dir() {
  std::string bin = platform::self_exe_dir();
  return bin.substr(0, bin.find_last_of("/\\"));
}

// Removes the client's registration, as registered_path does after reading it.
void forget_registration(const Admin& a) {
  if (!platform::kIsWindows) platform::set_env("TAV_REGISTRY_ROOT", a.registry.path);
  platform::reg_delete_tree(platform::RegRoot::LocalMachine, "Software\\Corvane\\ZDB\\05.01");
  if (!platform::kIsWindows) platform::unset_env("TAV_REGISTRY_ROOT");
}

std::string registered_path(const Admin& a) {
  if (!platform::kIsWindows) platform::set_env("TAV_REGISTRY_ROOT", a.registry.path);
  platform::RegKey key;
  std::string data;
  if (platform::reg_open_key(platform::RegRoot::LocalMachine, "SOFTWARE\\Corvane\\ZDB\\05.01", key) == 0) {
    uint32_t type = 0;
    EXPECT_EQ(platform::reg_query_value(key, "Version", type, data), 0);
    EXPECT_EQ(data, "05.01.02.24");
    EXPECT_EQ(type, platform::kRegTypeString);
    data.clear();
    EXPECT_EQ(platform::reg_query_value(key, "PathName", type, data), 0);
    platform::reg_close_key(key);
  }
  platform::reg_delete_tree(platform::RegRoot::LocalMachine, "Software\\Corvane\\ZDB\\05.01");
  if (!platform::kIsWindows) platform::unset_env("TAV_REGISTRY_ROOT");
  return data;
}

TEST(Zdbadmin, RegisterWritesTheRegistration) {
  Admin a;
  // The Windows registry is shared with the programs earlier tests ran.
  forget_registration(a);
  // A directory without the client library is refused, naming what is missing.
  auto r = a.run({"register", a.home.path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(platform::join_path("lib", platform::library_file_name("i9zdb6")) + " is missing"),
            std::string::npos) << r.err;
  EXPECT_EQ(registered_path(a), "");

  r = a.run({"register", build_product_dir()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(registered_path(a), build_product_dir());

  // Bare: the product directory that holds this client library, not ZDB_HOME.
  r = a.run({"register"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(registered_path(a), build_product_dir());
}


// Runs one zdbadmin per argument list at the same time and gives each result.
std::vector<platform::ProcessResult> run_at_once(Admin& a, const std::vector<std::vector<std::string>>& runs,
                                                 const std::vector<std::string>& inputs) {
  // The variables are set once for this process and the children inherit
  // them: a runner that sets and restores them per child would race with itself.
  tavtest::ScopedEnv env;
  env.set("ZDB_HOME", a.home.path);
  env.set("TAV_REGISTRY_ROOT", a.registry.path);
  std::vector<platform::ProcessResult> results(runs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&, i] {
      results[i] = tavtest::run("zdbadmin", runs[i], {}, {}, inputs.empty() ? std::string() : inputs[i]);
    });
  for (std::thread& t : threads) t.join();
  return results;
}

TEST(ZdbadminConcurrency, CreatesAtOnceAreAllRecorded) {
  Admin a;
  constexpr int kRuns = 12;
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back({"create", "par" + std::to_string(i)});
  for (const auto& r : run_at_once(a, runs, {})) EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<zdb::SchemaEntry> entries;
  std::string error;
  ASSERT_TRUE(zdb::load_schemas(zdb::schema_file_path(a.home.path), entries, error)) << error;
  EXPECT_EQ(entries.size(), static_cast<size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(zdb::find_schema(entries, "par" + std::to_string(i)), nullptr);
    auto r = a.run({"sql", "par" + std::to_string(i), "select count(*) from zdb5tables"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST(ZdbadminConcurrency, PasswordChangesAtOnceAllTakeEffect) {
  Admin a;
  constexpr int kRuns = 6;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> inputs;
  for (int i = 0; i < kRuns; ++i) {
    std::string name = "pw" + std::to_string(i);
    ASSERT_EQ(a.run({"create", name}).exit_code, 0);
    runs.push_back({"passwd", name});
    inputs.push_back("secret-" + std::to_string(i) + "\nsecret-" + std::to_string(i) + "\n");
  }
  for (const auto& r : run_at_once(a, runs, inputs)) EXPECT_EQ(r.exit_code, 0) << r.err;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    std::string name = "pw" + std::to_string(i);
    EXPECT_EQ(a.run({"sql", name, "select 1"}, "").exit_code, 1);  // a password is needed now
    auto r = a.run({"sql", name, "select 1"}, "", {{"SCHEMAPWD", "secret-" + std::to_string(i)}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

TEST(ZdbadminFaults, FailedCreateLeavesNoDatabaseBehind) {
  Admin a;
  // The schema file cannot be replaced: a directory stands where its new copy goes.
  std::string blocker = zdb::schema_file_path(a.home.path) + ".new";
  ASSERT_TRUE(platform::make_directory(blocker));
  auto r = a.run({"create", "retry"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_FALSE(platform::file_exists(platform::join_path(platform::join_path(a.home.path, "schemas"), "retry.db")));
  ASSERT_TRUE(platform::remove_tree(blocker));
  r = a.run({"create", "retry"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The integer of a one-value query run through zdbadmin, or -1.
long long count_of_rows(Admin& a, const std::string& schema, const std::string& sql) {
  auto r = a.run({"sql", schema, sql});
  size_t rule = r.out.find("-\n");
  if (r.exit_code != 0 || rule == std::string::npos) return -1;
  return std::stoll(r.out.substr(rule + 2));
}

TEST(ZdbadminSql, EveryStatementOfATextRuns) {
  Admin a;
  ASSERT_EQ(a.run({"create", "multi"}).exit_code, 0);
  ASSERT_EQ(a.run({"create", "other"}).exit_code, 0);
  auto r = a.run({"sql", "multi", "create table t (n int, s varchar(20))",
                  "insert into t values (1, 'a;b'); insert into t values (2, 'it''s; fine');"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 row changed\n1 row changed\n"), std::string::npos) << r.out;
  EXPECT_EQ(count_of_rows(a, "multi", "select count(*) from t where s in ('a;b', 'it''s; fine')"), 2);

  // Standard input: statements across and within lines, quotes holding ';' and line ends.
  r = a.run({"sql", "multi"}, "insert into t values (3, 'x;\ny'); insert into t\n values (4, 'z');\n-- done\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of_rows(a, "multi", "select count(*) from t where n in (3, 4)"), 2);

  r = a.run({"sql", "multi", "update t set s = 'u' where n <= 2", "delete from t where n = 99"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("2 rows changed\n0 rows changed\n"), std::string::npos) << r.out;
}

TEST(ZdbadminSql, AFailingStatementStopsTheRunUnlessKeepGoing) {
  Admin a;
  ASSERT_EQ(a.run({"create", "stop"}).exit_code, 0);
  ASSERT_EQ(a.run({"create", "other"}).exit_code, 0);
  ASSERT_EQ(a.run({"sql", "stop", "create table t (n int)"}).exit_code, 0);
  ASSERT_EQ(a.run({"sql", "other", "create table t (n int)"}).exit_code, 0);

  auto r = a.run({"sql", "stop", "insert into t values (1); insert into nosuch values (1); insert into t values (2)"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no such table"), std::string::npos) << r.err;
  EXPECT_EQ(count_of_rows(a, "stop", "select count(*) from t where n = 1"), 1);
  EXPECT_EQ(count_of_rows(a, "stop", "select count(*) from t where n = 2"), 0);

  r = a.run({"sql", "--keep-going", "stop", "insert into nosuch values (1); insert into t values (3)"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(count_of_rows(a, "stop", "select count(*) from t where n = 3"), 1);

  r = a.run({"sql", "stop"}, "insert into t values (4);\nselec oops;\ninsert into t values (5);\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(count_of_rows(a, "stop", "select count(*) from t where n in (4, 5)"), 1);

  // A failed change of the default schema runs nothing more, even with --keep-going.
  r = a.run({"sql", "--keep-going", "other", "default schema nosuch", "insert into t values (6)"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(count_of_rows(a, "other", "select count(*) from t"), 0);
}

TEST(ZdbadminDrop, AsksForThePasswordAndForConfirmation) {
  Admin a;
  ASSERT_EQ(a.run({"create", "guarded", "--password"}, "pw-3\npw-3\n").exit_code, 0);
  ASSERT_EQ(a.run({"create", "plain"}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<platform::EnvChange> env;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {{"drop", "guarded", "--yes"}, "", {}, 1, "needs a password"},
      {{"drop", "guarded", "--yes"}, "wrong\n", {}, 1, "wrong password"},
      {{"drop", "guarded", "--yes"}, "", {{"SCHEMAPWD", std::string("nope")}}, 1, "wrong password"},
      {{"drop", "plain"}, "", {}, 1, "--yes"},  // no terminal to confirm on
      {{"drop", "plain", "--yes"}, "", {}, 0, ""},
      {{"drop", "guarded", "--yes"}, "pw-3\n", {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.input.empty() ? "" : " with input"));
    auto r = a.run(c.args, c.input, c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  auto r = a.run({"list"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no schemas"), std::string::npos) << r.err;
}

TEST(ZdbadminCommandLine, HelpAndVersion) {
  Admin a;
  for (const char* flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    auto r = a.run({flag});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("usage: zdbadmin register"), std::string::npos) << r.out;
    for (const char* var : {"ZDB_HOME", "TAV_REGISTRY_ROOT", "SCHEMAPWD"})
      EXPECT_NE(r.out.find(var), std::string::npos) << var;
    EXPECT_EQ(r.err, "");
  }
  auto r = a.run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "zdbadmin 05.01.02.24\n");
  r = a.run({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("usage:"), std::string::npos);
}

TEST(ZdbadminTerminal, EchoComesBackAfterASignalAtThePasswordPrompt) {
  Admin a;
  for (platform::StopSignal stop : {platform::StopSignal::Terminate, platform::StopSignal::Interrupt}) {
    platform::TerminalRun t = platform::run_on_terminal_and_signal(
        {tavtest::program("zdbadmin"), "create", "quiet", "--password"},
        {{"ZDB_HOME", a.home.path}, {"TAV_REGISTRY_ROOT", a.registry.path}}, "New password: ", stop);
    if (!t.started) GTEST_SKIP() << "no pseudo-terminals on this platform";
    EXPECT_TRUE(t.prompt_seen) << t.output;
    EXPECT_NE(t.signal, 0) << t.output;
    EXPECT_TRUE(t.echo_after);
  }
}

}  // namespace

namespace {

using zdbtest::Backend;

class ZdbadminBackends : public zdbtest::BackendTest {};

INSTANTIATE_TEST_SUITE_P(Backends, ZdbadminBackends, zdbtest::all_backends(), zdbtest::backend_test_name);

// A schema's life with a password: create, list, sql, passwd and drop with
// the same input on either backend; on a server the password is its role's.
TEST_P(ZdbadminBackends, SchemaLifeWithPassword) {
  Admin a;
  const bool server = on_server();
  std::unique_ptr<zdbtest::ServerDatabase> db;
  std::vector<std::string> create = {"create", "proj"};
  std::string input;
  std::vector<platform::EnvChange> env;
  std::string where;
  if (server) {
    db = std::make_unique<zdbtest::ServerDatabase>();
    ASSERT_TRUE(db->ok) << db->error;
    where = db->uri(db->add_role("proj", "pw-one"));
    create.insert(create.end(), {"--server", where});
    env.push_back({"SCHEMAPWD", "pw-one"});
  } else {
    create.push_back("--password");
    input = "pw-one\npw-one\n";
  }
  auto r = a.run(create, input, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string file = tavtest::slurp(zdb::schema_file_path(a.home.path)).value_or("");
  EXPECT_EQ(file.find("pw-one"), std::string::npos);
  if (server) {
    EXPECT_NE(file.find("proj\t" + where + "\t\n"), std::string::npos) << file;
  }

  r = a.run({"list"});
  EXPECT_NE(r.out.find("proj"), std::string::npos);
  EXPECT_NE(r.out.find(server ? " postgresql role     " + where : " sqlite     password "), std::string::npos)
      << r.out;

  r = a.run({"sql", "proj", "create table t (n int, s char(5))", "insert into t values (1, 'it''s')",
             "select n, s from t"},
            {}, {{"SCHEMAPWD", "pw-one"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n1 row changed\nn | s   \n--+-----\n1 | it's\n(1 row)\n");

  r = a.run({"sql", "proj", "select 1"}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("needs a password"), std::string::npos) << r.err;

  r = a.run({"sql", "proj", "select 1"}, "wrong\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("wrong password"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0x8A949F02"), std::string::npos) << r.err;

  r = a.run({"passwd", "proj"}, "wrong\npw-two\npw-two\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("wrong password"), std::string::npos) << r.err;
  r = a.run({"passwd", "proj"}, "pw-one\npw-two\npw-two\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "password of schema proj changed\n");
  r = a.run({"sql", "proj", "select count(*) from t"}, "pw-one\n");
  EXPECT_NE(r.err.find("wrong password"), std::string::npos) << r.err;
  r = a.run({"sql", "proj", "select count(*) from t"}, "pw-two\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "count(*)\n--------\n1       \n(1 row)\n");

  r = a.run({"drop", "proj", "--yes"}, "pw-one\n");
  EXPECT_EQ(r.exit_code, 1);
  r = a.run({"drop", "proj", "--yes"}, "pw-two\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = a.run({"list"});
  EXPECT_EQ(r.out, "");
  if (server) {
    std::string err;
    EXPECT_TRUE(db->run("create schema proj", err)) << "the schema stayed on the server: " << err;
  } else {
    EXPECT_FALSE(platform::file_exists(platform::join_path(a.home.path, "schemas/proj.db")));
  }
}

// Two workstations on one server project: the second attaches the schema
// the first created (only once it is a project schema), reaches the same
// tables, and detaches it again without dropping anything; a schema of a
// database file is never detached.
TEST(ZdbadminServer, AttachAndDetachAServerSchema) {
  if (std::string why = zdbtest::backend_unavailable(zdbtest::Backend::PostgreSQL); !why.empty()) GTEST_SKIP() << why;
  zdbtest::ServerDatabase db;
  ASSERT_TRUE(db.ok) << db.error;
  const std::string uri = db.uri(db.add_role("shared", "pw"));
  const std::vector<platform::EnvChange> pw = {{"SCHEMAPWD", "pw"}};
  Admin first, second;
  auto r = first.run({"create", "shared", "--server", uri}, {}, pw);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  r = second.run({"attach", "shared", "--server", uri}, {}, pw);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("is not a project schema: it lacks mscatalog, category, feature, attribute_catalog"),
            std::string::npos)
      << r.err;
  r = first.run({"sql", "shared",
                 "create table mscatalog (tablename char(32), entitynum integer, nextocc integer);"
                 "create table category (mslink integer, cname char(254));"
                 "create table feature (mslink integer, fcode char(12));"
                 "create table attribute_catalog (tablename char(32), columnname char(32), defaultvalue char(317));"
                 "insert into mscatalog values ('feature', 3, 7)"},
                {}, pw);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  struct Refused {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"attach", "nosuch", "--server", uri}, "holds no schema nosuch"},
      {{"attach", "shared", "--server", "postgresql://shared:secret@127.0.0.1/db"}, "must not hold a password"},
      {{"attach", "shared"}, "usage"},
  };
  for (const Refused& c : refused) {
    r = second.run(c.args, {}, pw);
    EXPECT_NE(r.exit_code, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(platform::file_exists(zdb::schema_file_path(second.home.path)));

  r = second.run({"attach", "shared", "--server", uri}, {}, pw);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = second.run({"list"});
  EXPECT_NE(r.out.find("postgresql"), std::string::npos) << r.out;
  r = second.run({"sql", "shared", "select nextocc from mscatalog"}, {}, pw);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("7"), std::string::npos) << r.out;
  r = second.run({"attach", "shared", "--server", uri}, {}, pw);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;

  r = second.run({"detach", "shared"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(second.run({"list"}).out, "");
  r = first.run({"sql", "shared", "select nextocc from mscatalog"}, {}, pw);
  EXPECT_EQ(r.exit_code, 0) << "the schema stayed on the server: " << r.err;

  ASSERT_EQ(second.run({"create", "local"}).exit_code, 0);
  r = second.run({"detach", "local"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("detach is for server schemas"), std::string::npos) << r.err;
  EXPECT_NE(second.run({"list"}).out.find("local"), std::string::npos);
}

// A server URI is checked before anything is made: none with a password in
// it, none without a database, no embedded options with it.
TEST(ZdbadminServer, RefusesBadServerUris) {
  Admin a;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"create", "s1", "--server", "postgresql://tav:secret@127.0.0.1/db"}, "must not hold a password"},
      {{"create", "s1", "--server", "postgresql://tav@127.0.0.1/db?password=secret"}, "must not hold a password"},
      {{"create", "s1", "--server", "postgresql://127.0.0.1"}, "names no database"},
      {{"create", "s1", "--server", "mysql://127.0.0.1/db"}, "postgresql://HOST"},
      {{"create", "s1", "--server", "postgresql://127.0.0.1/db", "--password"}, "do not apply to a server schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3]);
    auto r = a.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(platform::file_exists(zdb::schema_file_path(a.home.path)));
}

}  // namespace
