/*
 * Makes the scratch projects once per process and gives each test a TAV with its remembered state
 * cleared. The first SetUp triggers shared_root, which sets the registry and ZDB variables and
 * then runs tavproject for each project. A test then calls start_tav, open_schema, and exec or
 * scalar, in that order. TearDown ends TAV only when start_tav got as far as TAVinit, and clears
 * the same kinds of state again, because the tests of one process share it.
 */
#include "tests/catalog/catalog_fixture.h"

#include <cstring>

#include "database/tav_catalog.h"
#include "database/tav_schema.h"
#include "database/tav_sql.h"
#include "environment/tav_env.h"
#include "environment/tav_prd.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace cattest {

std::string tessera_dir() {
  std::string bin = platform::self_exe_dir();
  // Cuts at the last separator of either kind, so /build/tessera/bin gives /build/tessera. A path
  // without a separator comes back whole.
  return bin.substr(0, bin.find_last_of("/\\"));
}

void create_project(const std::string& root, const std::string& name, const std::string& password) {
  std::vector<std::string> args = {"create", platform::join_path(root, name), "--schema", name};
  if (!password.empty()) args.push_back("--password");
  // The password goes in twice, each time ended by a newline; without one, standard input is
  // empty.
  platform::ProcessResult r =
      tavtest::run("tavproject", args, {}, {}, password.empty() ? "" : password + "\n" + password + "\n");
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}


const std::string& shared_root() {
  static tavtest::TempDir* dir = [] {
    auto* d = new tavtest::TempDir;  // kept for the process: the client holds its databases open
    // Both variables must be set before the first create_project, so that the projects are made
    // under this scratch directory's registry.
    platform::set_env("TAV_REGISTRY_ROOT", platform::join_path(d->path, "registry"));
    std::string zdb = platform::join_path(d->path, "zdb");
    platform::make_directory(zdb);
    platform::set_env("ZDB_HOME", zdb);
    create_project(d->path, "proj");
    create_project(d->path, "pwproj", "secret7");
    create_project(d->path, "adm");
    return d;
  }();
  return dir->path;
}

void CatalogTest::SetUp() {
  ASSERT_FALSE(shared_root().empty());
  for (const char* v : {"TAVPRJFILE", "ACTIVEPROJECT", "SCHEMAPWD", "TAVSQL", "TAVINITSQLFILE", "MS_CATALOG", "TAVTMP"})
    env.unset(v);
  TAVsql_trace_reset();
  TAVprj_forget();
  TAVprd_forget();
  TAVforget_work_lists();
  TAVset_table_list(nullptr, 0);
  TAVset_work_reads_in_admin_schema(false);
  TAVmsg_clear();
}

void CatalogTest::TearDown() {
  if (started) {
    TAVmsg_clear();
    TAVterminate(0);
  }
  TAVmsg_clear();
  TAVsql_trace_reset();
  TAVset_table_list(nullptr, 0);
  TAVforget_work_lists();
  TAVset_work_reads_in_admin_schema(false);
  TAVprj_forget();
}

void CatalogTest::start_tav(const std::string& project) {
  std::string config = platform::join_path(tessera_dir(), "config");
  env.set("TAVPRD", platform::join_path(config, "tav.prd"));
  env.set("ACTIVEPROJECT", platform::join_path(shared_root(), project));
  std::uint32_t st = 0;
  TAVinit({platform::join_path(config, "tav_msg.msg"), platform::join_path(config, "tavdpmsg.msg")}, &st);
  // Set before the status is checked, so that TearDown calls TAVterminate after a failed start
  // too.
  started = true;
  ASSERT_EQ(st, TAV_SUCCESS) << TAVmsg_top();
}

void CatalogTest::open_schema(std::uint32_t flags) {
  char schema_text[33] = "";
  std::uint32_t st = 0;
  ASSERT_EQ(TAVinit_schema(flags, schema_text, sizeof schema_text, &st), TAV_SUCCESS) << TAVmsg_top();
}

void CatalogTest::exec(const std::string& sql) {
  std::uint32_t st = 0;
  ASSERT_EQ(TAVsql_exec(sql.c_str(), &st), TAV_SUCCESS) << sql << "\n" << TAVmsg_top();
}

int CatalogTest::scalar(const std::string& sql) {
  std::int32_t v = -1;
  std::uint32_t st = 0;
  EXPECT_EQ(TAVsql_select_int(sql.c_str(), &v, &st), TAV_SUCCESS) << sql;
  return v;
}

}  // namespace cattest
