// tavproject end to end: a new project, shown and opened by a program of the
// common library; refusals that leave nothing behind. The cases that concern
// the schema run on both backends: an embedded schema and a schema made in a
// private database of the PostgreSQL test server (TAV_TEST_PG_URI).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/terminal_run.h"
#include "tests/support/test_support.h"
#include "tests/zdb/zdb_test_util.h"

namespace {

// A private registry and ZDB product directory for the programs run by a test.
struct KitTest : ::testing::Test {
  tavtest::TempDir dir;
  std::vector<platform::EnvChange> env;
  void SetUp() override {
    std::string zdb = platform::join_path(dir.path, "zdb");
    ASSERT_TRUE(platform::make_directory(zdb));
    env = {{"TAV_REGISTRY_ROOT", platform::join_path(dir.path, "registry")},
           {"ZDB_HOME", zdb},
           {"ACTIVEPROJECT", std::nullopt},
           {"TAVPRJFILE", std::nullopt},
           {"SCHEMAPWD", std::nullopt}};
  }
  platform::ProcessResult tavproject(const std::vector<std::string>& args, const std::string& input = {}) {
    return tavtest::run("tavproject", args, env, {}, input);
  }
  std::string project(const std::string& name) { return platform::join_path(dir.path, name); }
};

// The same on a backend: on PostgreSQL every new schema goes to a private
// database of the test server, whose role's password libpq finds by itself.
struct KitOnBackend : KitTest, ::testing::WithParamInterface<zdbtest::Backend> {
  std::unique_ptr<zdbtest::ServerDatabase> server;
  void SetUp() override {
    KitTest::SetUp();
    if (GetParam() != zdbtest::Backend::PostgreSQL) return;
    if (std::string why = zdbtest::backend_unavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
    server = std::make_unique<zdbtest::ServerDatabase>();
    ASSERT_TRUE(server->ok) << server->error;
  }
  // "create PROJECT --schema SCHEMA [FLAG]", on the server for PostgreSQL (as ROLE when given).
  std::vector<std::string> create(const std::string& name, const std::string& schema, const std::string& flag = {},
                                  const std::string& role = {}) {
    std::vector<std::string> args = {"create", project(name), "--schema", schema};
    if (server) args.insert(args.end(), {"--server", server->uri(role)});
    if (!flag.empty()) args.push_back(flag);
    return args;
  }
};

std::string backend_test_name(const ::testing::TestParamInfo<zdbtest::Backend>& info) {
  return zdbtest::backend_name(info.param);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_P(KitOnBackend, CreateShowAndOpenANewProject) {
  platform::ProcessResult c = tavproject(create("roads", "roads"));
  ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
  EXPECT_TRUE(platform::file_exists(platform::join_path(project("roads"), "dgn")));
  EXPECT_EQ(tavtest::slurp(platform::join_path(project("roads"), "tablemap.txt")).value_or("x"), "");
  std::string definition = tavtest::slurp(project("roads") + ".prj").value_or("");
  EXPECT_TRUE(contains(definition, "SCHEMA: roads\n"));
  EXPECT_TRUE(contains(definition, "ADMIN:\n"));
  EXPECT_TRUE(contains(definition, "CREATION DATE: "));
  EXPECT_TRUE(contains(definition, "PRODUCTS:\ntavcore 05.01.02\n"));

  platform::ProcessResult s = tavproject({"show", project("roads")});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  EXPECT_TRUE(contains(s.out, "SCHEMA:              roads\n"));
  for (const char* row : {"category                                2      0        1",
                          "feature                                 3      0        1",
                          "attribute_catalog                       4      0        1"})
    EXPECT_TRUE(contains(s.out, row)) << s.out;

  std::vector<platform::EnvChange> open_env = env;
  open_env.push_back({"ACTIVEPROJECT", project("roads")});
  platform::ProcessResult p = tavtest::run("catalog_probe", {"list"}, open_env);
  ASSERT_EQ(p.exit_code, 0) << p.out << p.err;
  EXPECT_TRUE(contains(p.out, "schema roads\n"));
  EXPECT_TRUE(contains(p.out, "feature 3 128 T\n"));
  EXPECT_TRUE(contains(p.out, "mscatalog 0 128 T\n"));
  EXPECT_TRUE(contains(p.out, "wrk_work_feature 0 128 T\n"));
}

// The creator's name comes from the system when no variable gives it.
TEST_F(KitTest, CreatorNamedWithoutUserVariables) {
  struct Case {
    const char* project;
    const char* user;  // USER and USERNAME, or none
    const char* expect;  // the name written, or null for whatever the system says
  };
  const Case cases[] = {{"given", "mapper7", "mapper7"}, {"unset", nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    env.push_back({"USER", c.user != nullptr ? std::optional<std::string>(c.user) : std::nullopt});
    env.push_back({"USERNAME", c.user != nullptr ? std::optional<std::string>(c.user) : std::nullopt});
    platform::ProcessResult r = tavproject({"create", project(c.project), "--schema", c.project});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string definition = tavtest::slurp(project(c.project) + ".prj").value_or("");
    std::size_t at = definition.find("CREATED BY: ");
    ASSERT_NE(at, std::string::npos) << definition;
    std::size_t end = definition.find('\n', at);
    std::string who = definition.substr(at + 12, end - at - 12);
    if (c.expect != nullptr) EXPECT_EQ(who, c.expect);
    else EXPECT_FALSE(who.empty());
    EXPECT_TRUE(contains(definition, "MODIFIED BY: " + who + "\n"));
  }
}

TEST_F(KitTest, SchemaWithPassword) {
  platform::ProcessResult c =
      tavproject({"create", project("secure"), "--schema", "secure", "--password"}, "pw42\npw42\n");
  ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
  EXPECT_FALSE(contains(tavtest::slurp(project("secure") + ".prj").value_or(""), "pw42"));
  platform::ProcessResult denied = tavproject({"show", project("secure")});
  EXPECT_NE(denied.exit_code, 0);
  platform::ProcessResult s = tavproject({"show", project("secure"), "--password"}, "pw42\n");
  EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
  EXPECT_TRUE(contains(s.out, "attribute_catalog"));
  platform::ProcessResult differ =
      tavproject({"create", project("other"), "--schema", "other", "--password"}, "a1\nb2\n");
  EXPECT_NE(differ.exit_code, 0);
  EXPECT_TRUE(contains(differ.err, "differ"));
  EXPECT_FALSE(platform::file_exists(project("other")));
  platform::ProcessResult empty =
      tavproject({"create", project("other"), "--schema", "other", "--password"}, "\n\n");
  EXPECT_NE(empty.exit_code, 0);
  EXPECT_TRUE(contains(empty.err, "1 to 32 characters")) << empty.err;
  EXPECT_FALSE(platform::file_exists(project("other")));
}

TEST_P(KitOnBackend, RefusalsLeaveNothingHalfMade) {
  ASSERT_EQ(tavproject(create("first", "first")).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* must_not_exist;
  } cases[] = {
      {create("first", "fresh"), "already exists", nullptr},
      {create("second", "first"), "schema first already exists", "second"},
      {create("third", "3rd"), "schema name", "third"},
      {create("with blank", "blank"), "blanks", "with blank"},
      {{"create", project("fourth")}, "usage", "fourth"},
      {{"show", project("nowhere")}, "does not exist", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    platform::ProcessResult r = tavproject(c.args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    if (c.must_not_exist != nullptr) {
      EXPECT_FALSE(platform::file_exists(project(c.must_not_exist)));
      EXPECT_FALSE(platform::file_exists(project(c.must_not_exist) + ".prj"));
    }
  }
  // The refused second run of "fresh" made no schema: a project for it can still be made.
  EXPECT_EQ(tavproject(create("fresh", "fresh")).exit_code, 0);
  platform::ProcessResult list = tavtest::run("zdbadmin", {"list"}, env);
  EXPECT_FALSE(contains(list.out, "second"));
  EXPECT_FALSE(contains(list.out, "third"));
}

TEST_P(KitOnBackend, AFailedStepRemovesTheSchemaAgain) {
  // /proc takes no new directories: the directory step fails after the schema
  // and its tables were made.
  if (platform::kIsWindows || !platform::file_exists("/proc/self")) GTEST_SKIP() << "needs /proc";
  std::vector<std::string> args = create("", "undone");
  args[1] = "/proc/tav_kit_test";
  platform::ProcessResult r = tavproject(args);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.err, "cannot create the project directory")) << r.err;
  platform::ProcessResult list = tavtest::run("zdbadmin", {"list"}, env);
  EXPECT_FALSE(contains(list.out, "undone")) << list.out;
  EXPECT_FALSE(platform::file_exists(platform::join_path(platform::join_path(dir.path, "zdb"), "schemas/undone.db")));
  if (server) {
    // The server schema is gone too: the same schema can be made again there.
    EXPECT_EQ(tavproject(create("again", "undone")).exit_code, 0);
  }
}

// A server schema's password is the password of the database role: asked for
// once, checked by the server, never written down; a wrong one makes nothing.
struct KitOnServer : KitOnBackend {};

TEST_P(KitOnServer, ServerSchemaTakesTheRolePassword) {
  const std::string role = server->add_role("mapper", "pw-role");
  platform::ProcessResult wrong = tavproject(create("denied", "denied", "--password", role), "nope\n");
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_FALSE(platform::file_exists(project("denied")));
  EXPECT_FALSE(contains(tavtest::run("zdbadmin", {"list"}, env).out, "denied"));

  platform::ProcessResult c = tavproject(create("secure", "secure", "--password", role), "pw-role\n");
  ASSERT_EQ(c.exit_code, 0) << c.out << c.err;
  EXPECT_FALSE(contains(tavtest::slurp(project("secure") + ".prj").value_or(""), "pw-role"));
  EXPECT_FALSE(contains(tavtest::slurp(platform::join_path(platform::join_path(dir.path, "zdb"), "schemas.zdb")).value_or(""),
                        "pw-role"));
  platform::ProcessResult denied = tavproject({"show", project("secure")});
  EXPECT_NE(denied.exit_code, 0);
  platform::ProcessResult s = tavproject({"show", project("secure"), "--password"}, "pw-role\n");
  EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
  EXPECT_TRUE(contains(s.out, "attribute_catalog                       4      0        1")) << s.out;

  platform::ProcessResult existing = tavproject(create("other", "secure", "--existing"));
  EXPECT_NE(existing.exit_code, 0);
  EXPECT_TRUE(contains(existing.err, "--server makes a new schema")) << existing.err;

  // A second workstation (a ZDB product directory of its own) attaches the
  // schema and puts a project of its own on it.
  tavtest::TempDir other_zdb;
  std::vector<platform::EnvChange> second = env;
  for (auto& e : second)
    if (e.name == "ZDB_HOME") e.value = other_zdb.path;
  platform::ProcessResult attached =
      tavtest::run("zdbadmin", {"attach", "secure", "--server", server->uri(role)}, second, {}, "pw-role\n");
  ASSERT_EQ(attached.exit_code, 0) << attached.out << attached.err;
  platform::ProcessResult joined = tavtest::run(
      "tavproject", {"create", project("second"), "--schema", "secure", "--existing", "--password"}, second, {},
      "pw-role\n");
  EXPECT_EQ(joined.exit_code, 0) << joined.out << joined.err;
  platform::ProcessResult shown =
      tavtest::run("tavproject", {"show", project("second"), "--password"}, second, {}, "pw-role\n");
  EXPECT_TRUE(contains(shown.out, "attribute_catalog")) << shown.out << shown.err;
}


TEST_F(KitTest, ProjectOnAnExistingSchema) {
  ASSERT_EQ(tavproject({"create", project("one"), "--schema", "shared", "--password"}, "pw-s\npw-s\n").exit_code, 0);
  platform::ProcessResult r =
      tavproject({"create", project("two"), "--schema", "shared", "--existing", "--password"}, "pw-s\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(tavtest::slurp(project("two") + ".prj").value_or(""), "SCHEMA: shared\n"));
  platform::ProcessResult s = tavproject({"show", project("two"), "--password"}, "pw-s\n");
  EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
  EXPECT_TRUE(contains(s.out, "attribute_catalog"));

  // A schema with part of the project catalog, a wrong password, no such
  // schema: refused, and the schema stays.
  ASSERT_EQ(tavtest::run("zdbadmin", {"create", "part"}, env).exit_code, 0);
  ASSERT_EQ(tavtest::run("zdbadmin", {"sql", "part", "create table mscatalog (tablename char(32))"}, env).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* message;
  } cases[] = {
      {{"create", project("three"), "--schema", "part", "--existing"}, "", "missing: category feature"},
      {{"create", project("four"), "--schema", "shared", "--existing", "--password"}, "wrong\n", "cannot open the schema"},
      {{"create", project("five"), "--schema", "absent", "--existing"}, "", "there is no schema absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    platform::ProcessResult f = tavproject(c.args, c.input);
    EXPECT_NE(f.exit_code, 0);
    EXPECT_TRUE(contains(f.err, c.message)) << f.err;
    EXPECT_FALSE(platform::file_exists(c.args[1]));
  }
  platform::ProcessResult list = tavtest::run("zdbadmin", {"list"}, env);
  EXPECT_TRUE(contains(list.out, "part"));
  EXPECT_TRUE(contains(list.out, "shared"));
  platform::ProcessResult tables = tavtest::run("zdbadmin", {"sql", "part", "select count(*) from zdb5tables where zdb_object = 'N'"}, env);
  EXPECT_EQ(tavtest::sql_rows(tables.out), (std::vector<std::vector<std::string>>{{"1"}})) << tables.out;
}

// The road the README shows: a schema made by zdbadmin alone takes a project
// with --existing, which makes its catalog; its password comes from SCHEMAPWD
// as for every tool. A run that fails takes back what it made, the catalog
// in the schema and the client's registration included.
TEST_F(KitTest, ExistingEmptySchemaGetsItsCatalog) {
  std::string registry = platform::join_path(dir.path, "registry");
  auto registered = [&] {
    platform::ProcessResult r = platform::run_process({"/bin/sh", "-c", "find '" + registry + "' -print"});
    return contains(r.out, "Corvane");
  };
  // Nothing registered yet: a refusal after the registration removes it.
  platform::ProcessResult absent = tavproject({"create", project("none"), "--schema", "absent", "--existing"});
  EXPECT_NE(absent.exit_code, 0);
  EXPECT_TRUE(contains(absent.err, "there is no schema absent")) << absent.err;
  if (!platform::kIsWindows) {
    EXPECT_FALSE(registered());
  }

  ASSERT_EQ(tavtest::run("zdbadmin", {"create", "mine", "--password"}, env, {}, "pw-mine\npw-mine\n").exit_code, 0);
  env.push_back({"SCHEMAPWD", "pw-mine"});
  if (!platform::kIsWindows && platform::file_exists("/proc/self")) {
    // The directory step fails after the catalog was made: the catalog goes again.
    platform::ProcessResult failed = tavproject({"create", "/proc/tav_kit_mine", "--schema", "mine", "--existing"});
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_TRUE(contains(failed.err, "cannot create the project directory")) << failed.err;
    platform::ProcessResult tables =
        tavtest::run("zdbadmin", {"sql", "mine", "select count(*) from zdb5tables where zdb_object = 'N'"}, env);
    EXPECT_EQ(tavtest::sql_rows(tables.out), (std::vector<std::vector<std::string>>{{"0"}})) << tables.out << tables.err;
    EXPECT_FALSE(registered());
  }
  platform::ProcessResult made = tavproject({"create", project("mine"), "--schema", "mine", "--existing"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  EXPECT_TRUE(contains(made.out, "(with password; give it in SCHEMAPWD")) << made.out;
  platform::ProcessResult s = tavproject({"show", project("mine")});
  EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
  EXPECT_TRUE(contains(s.out, "attribute_catalog                       4      0        1")) << s.out;
  // A second project on it takes the catalog as it is.
  platform::ProcessResult again = tavproject({"create", project("mine2"), "--schema", "mine", "--existing"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  // Without SCHEMAPWD the password is missing: refused, nothing made.
  env.back().value = std::nullopt;
  platform::ProcessResult denied = tavproject({"create", project("mine3"), "--schema", "mine", "--existing"});
  EXPECT_NE(denied.exit_code, 0);
  EXPECT_FALSE(platform::file_exists(project("mine3")));
}

TEST_F(KitTest, HelpVersionAndAFullDisk) {
  for (const char* flag : {"-h", "--help"}) {
    platform::ProcessResult h = tavproject({flag});
    EXPECT_EQ(h.exit_code, 0);
    EXPECT_TRUE(contains(h.out, "usage: tavproject create")) << h.out;
    for (const char* var : {"ZDB_HOME", "TAV_REGISTRY_ROOT", "SCHEMAPWD", "TAVSQL"}) EXPECT_TRUE(contains(h.out, var)) << var;
  }
  EXPECT_EQ(tavproject({"--version"}).exit_code, 0);
  platform::ProcessResult full =
      tavtest::run_to_full_disk("tavproject", {"create", project("full"), "--schema", "full"}, env);
  if (full.started) {
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_TRUE(contains(full.err, "cannot write standard output")) << full.err;
  }
}

TEST_F(KitTest, EchoComesBackAfterASignalAtThePasswordPrompt) {
  platform::TerminalRun t = platform::run_on_terminal_and_signal(
      {tavtest::program("tavproject"), "create", project("quiet"), "--schema", "quiet", "--password"}, env,
      "Password of the new schema: ", platform::StopSignal::Terminate);
  if (!t.started) GTEST_SKIP() << "no pseudo-terminals on this platform";
  EXPECT_TRUE(t.prompt_seen) << t.output;
  EXPECT_NE(t.exit_code, 0);
  EXPECT_TRUE(t.echo_after);
  EXPECT_FALSE(platform::file_exists(project("quiet")));
}

INSTANTIATE_TEST_SUITE_P(Backends, KitOnBackend,
                         ::testing::Values(zdbtest::Backend::SQLite, zdbtest::Backend::PostgreSQL), backend_test_name);
INSTANTIATE_TEST_SUITE_P(Server, KitOnServer, ::testing::Values(zdbtest::Backend::PostgreSQL), backend_test_name);

}  // namespace
