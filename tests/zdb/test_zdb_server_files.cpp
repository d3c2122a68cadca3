// Server schemas and the files around libpq: the password file, read by the
// rules libpq reads it by (the Windows client reads it itself), and a Windows
// client that has no libpq.dll beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/test_support.h"
#include "tests/zdb/zdb_test_util.h"
#include "zdb/pg_server.h"
#include "zdb/schema_registry.h"

namespace {

// Both codes have the top bit set, so as an int they are negative; the cast gives the signed value
// that the case table stores and the result of exec is compared with. The first is expected when
// no line of the password file matches, the second when the matching line holds a wrong password.
constexpr int kPasswordMissing = static_cast<int32_t>(0x8A94A142u);
constexpr int kPasswordWrong = static_cast<int32_t>(0x8A949F02u);

// host, port and database of a URI postgresql://USER@HOST:PORT/DB.
struct UriParts {
  std::string user, host, port, db;
};
UriParts parts_of(const std::string& uri) {
  UriParts p;
  std::string rest = uri.substr(uri.find("://") + 3);
  p.user = rest.substr(0, rest.find('@'));
  rest = rest.substr(rest.find('@') + 1);
  std::string hostport = rest.substr(0, rest.find('/'));
  p.db = rest.substr(rest.find('/') + 1);
  p.host = hostport.substr(0, hostport.find(':'));
  // A URI may leave the port out, but the case that gives every field needs a number to write, so
  // PostgreSQL's default port stands in.
  p.port = hostport.find(':') == std::string::npos ? "5432" : hostport.substr(hostport.find(':') + 1);
  return p;
}

// libpq's text of a connection tried twice (with TLS, then without) holds
// the same complaint twice; the client says it once.
TEST(ZdbServerMessages, RepeatedLinesOfLibpqAreSaidOnce) {
  const std::string refused =
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for user \"m\"";
  // The cases fix the joining rules: lines are joined by one space, blank lines vanish, and
  // trailing blanks go while leading ones stay. A repeat is dropped even when another line stands
  // between, so a, b, a gives "a b".
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"the same line twice", refused + "\n" + refused + "\n", refused},
      {"two different lines", "first\nsecond\n", "first second"},
      {"a repeat after another line", "a\nb\na\n", "a b"},
      {"blank lines and trailing blanks", "\n  a  \n\nb\n \n", "  a b"},
      {"one line without a newline", "only", "only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zdb::pg_join_error_lines(c.text), c.expected);
  }
}

TEST(ZdbServerPasswordFile, LinesAreMatchedByHostPortDatabaseAndUser) {
  if (std::string why = zdbtest::backend_unavailable(zdbtest::Backend::PostgreSQL); !why.empty())
    GTEST_SKIP() << why;
  zdbtest::Product product(zdbtest::Backend::PostgreSQL);
  ASSERT_TRUE(product.server && product.server->ok);
  // A password with the two characters a password file escapes.
  product.add_schema("pf", "pa:ss\\wd");
  // The fixture picks the server address, so it is read back from the saved schema entry; exactly
  // one entry must exist before entries[0] is used.
  std::vector<zdb::SchemaEntry> entries;
  std::string error;
  ASSERT_TRUE(zdb::load_schemas(zdb::schema_file_path(product.dir.path), entries, error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  const UriParts u = parts_of(entries[0].db_file);
  // After C++ unescaping this is pa\:ss\\wd. An unescaped colon would end the field early, and a
  // lone backslash would be taken as an escape.
  const std::string pw = "pa\\:ss\\\\wd";  // as the file writes it
  // In the case with too few fields, the user name falls in the database field and the password in
  // the user field, so nothing matches. The case with a comment also leaves off the final newline,
  // so an unterminated last line must still count.
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    int code;
  } cases[] = {
      {"every field given", u.host + ":" + u.port + ":" + u.db + ":" + u.user + ":" + pw + "\n", 0},
      {"wildcards", "*:*:*:" + u.user + ":" + pw + "\n", 0},
      {"comment and other users first", "# workstation\n*:*:*:someone:x\n*:*:*:" + u.user + ":" + pw, 0},
      {"CRLF line ends", "*:*:*:someone:x\r\n*:*:*:" + u.user + ":" + pw + "\r\n", 0},
      {"another port", u.host + ":1:*:" + u.user + ":" + pw + "\n", kPasswordMissing},
      {"another database", "*:*:elsewhere:" + u.user + ":" + pw + "\n", kPasswordMissing},
      {"an escaped star is a name", "\\*:*:*:" + u.user + ":" + pw + "\n", kPasswordMissing},
      {"too few fields", "*:*:" + u.user + ":" + pw + "\n", kPasswordMissing},
      {"the first matching line wins", "*:*:*:" + u.user + ":nope\n*:*:*:" + u.user + ":" + pw + "\n",
       kPasswordWrong},
      {"no file", "", kPasswordMissing},
  };
  tavtest::TempDir files;
  tavtest::ScopedEnv env;
  // libpq prefers PGPASSWORD to the password file, so a value inherited from the environment would
  // hide what the file does.
  env.unset("PGPASSWORD");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new name, so the last one points PGPASSFILE at pgpass10, which was never
    // written.
    std::string path = files.file("pgpass" + std::to_string(++n));
    if (!c.file.empty()) {
      files.write("pgpass" + std::to_string(n), c.file);
      // On Unix, libpq ignores a password file that group or others can access, so even the
      // matching cases would fail without this.
      std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::replace);
    }
    env.set("PGPASSFILE", path);
    EXPECT_EQ(zdbtest::exec("default schema pf"), c.code) << zdbtest::last_error();
    // Closing the schema makes the next case open it anew with its own file.
    if (c.code == 0) {
      EXPECT_EQ(zdbtest::exec("close schema pf"), 0);
    }
  }
}

// A Windows client without libpq.dll beside it: embedded schemas work as
// ever; a server schema is refused with the library named.
TEST(ZdbServerLibrary, WithoutLibpqEmbeddedSchemasWorkAndServerSchemasSayWhy) {
  if (!platform::kIsWindows) GTEST_SKIP() << "this client links libpq";
  tavtest::TempDir bin, home;
  // Only these two files go into the new directory, so no libpq.dll lies beside the program.
  for (const char* f : {"zdbadmin.exe", "i9zdb6.dll"})
    std::filesystem::copy_file(platform::join_path(platform::self_exe_dir(), f), bin.file(f));
  const std::vector<platform::EnvChange> env = {{"ZDB_HOME", home.path}};
  // Each call is a new process running the copied program, so the steps share state only through
  // the home directory; the select therefore reads a row that an earlier process stored.
  const auto admin = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin.file("zdbadmin.exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::run_process(argv, env);
  };
  platform::ProcessResult r = admin({"create", "emb"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = admin({"sql", "emb", "create table t (n int)", "insert into t values (4)"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = admin({"sql", "emb", "select n from t"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tavtest::sql_rows(r.out), (std::vector<std::vector<std::string>>{{"4"}}));

  const std::string uri = "postgresql://someone@127.0.0.1:1/db";
  r = admin({"attach", "srv", "--server", uri});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the PostgreSQL client library libpq.dll was not found"), std::string::npos) << r.err;

  // Attach was refused, so the server entry is written straight into the schema file to test
  // opening it too. Loading first keeps emb in the list that is saved back.
  std::vector<zdb::SchemaEntry> entries;
  std::string error;
  ASSERT_TRUE(zdb::load_schemas(zdb::schema_file_path(home.path), entries, error)) << error;
  entries.push_back({"srv", uri, ""});
  ASSERT_TRUE(zdb::save_schemas(zdb::schema_file_path(home.path), entries, error)) << error;
  r = admin({"sql", "srv", "select 1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the PostgreSQL client library libpq.dll was not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-950"), std::string::npos) << r.err;
}

}  // namespace
