// featpost end to end on generated capture jobs: a new project, its schema
// filled from the job's feature table, a real load, and everything the load
// leaves checked against the generator's plan (output files and their
// elements, attribute rows, database linkages, catalog numbering), also when
// the output cannot be written, when the load is killed, and when two loads
// run at once. The load itself, the killed load and the two loads at once also
// run on a project whose schema lives on the PostgreSQL test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <cstring>
#include <thread>

#include "dgn/dgn_element.h"
#include "loader/bl_loads.h"
#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/process.h"
#include "platform/search_path.h"
#include "tests/support/test_support.h"
#ifndef _WIN32
#include "tests/support/latency_proxy.h"
#endif
#include "tests/zdb/zdb_test_util.h"
#include "tools/capturegen/capture_job.h"
#include "zdb/schema_registry.h"

namespace {

using platform::EnvChange;
using platform::ProcessResult;

std::string trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  const std::size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// What dgndump says about a file.
struct Dump {
  long long elements = -1;
  long long marker_at = -1;
};

Dump dgndump(const std::string& path) {
  ProcessResult r = tavtest::run("dgndump", {path});
  EXPECT_EQ(r.exit_code, 0) << path << "\n" << r.err;
  Dump d;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    long long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "elements: %lld deleted: %lld", &a, &b) == 2) d.elements = a;
    else if (std::sscanf(line.c_str(), "end marker: present at byte %lld", &a) == 1) d.marker_at = a;
  }
  return d;
}

// The database linkages the load gave the elements of an output file: the
// attribute data of every element that has some, read as 4-word linkages
// (first word 0x8000 for a feature row, 0 for an attribute row). Anything else
// in attribute data counts as foreign.
struct DbLink {
  bool feature_row = false;
  long long entity = 0, mslink = 0;
};
struct Links {
  std::vector<DbLink> links;
  long long foreign = 0;
};

Links database_links(const std::string& path) {
  Links out;
  BL_dgn_input in;
  EXPECT_TRUE(BL_dgn_open(in, path)) << path;
  BL_element e;
  BL_raw_info info;
  while (BL_read_raw(in, e, info) == BL_raw::element) {
    if (!BL_ele_has_attr_data(e)) continue;
    const uint32_t end = BL_ele_words(e);
    uint32_t i = uint32_t{e.w[15]} + 16;
    for (; i + 4 <= end; i += 4) {
      if (e.w[i] != 0x8000 && e.w[i] != 0) break;
      out.links.push_back({e.w[i] == 0x8000, e.w[i + 1], e.w[i + 2] | (static_cast<long long>(e.w[i + 3] & 0xFF) << 16)});
    }
    if (i != end) ++out.foreign;
  }
  BL_dgn_close(in);
  return out;
}

// A project of its own (private registry and ZDB product directory), a job
// generated for it, and the programs run against both.
struct E2E : ::testing::Test {
  tavtest::TempDir dir;
  std::vector<EnvChange> env;
  std::string schema = "e2e";
  std::string project;
  // Set before SetUp: the project's schema goes to a private database of the test server.
  std::unique_ptr<zdbtest::ServerDatabase> server;

  void SetUp() override {
    const std::string zdb = dir.file("zdb");
    ASSERT_TRUE(platform::make_directory(zdb));
    env = tavtest::private_project_env(dir.file("registry"), zdb);
    project = dir.file("proj");
    std::vector<std::string> create = {"create", project, "--schema", schema};
    if (server) create.insert(create.end(), {"--server", server->uri()});
    ProcessResult r = tavtest::run("tavproject", create, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  ProcessResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
    return tavtest::run(program, args, env, {}, input);
  }

  // Generates a job into dir/NAME and fills the schema from its table once.
  capgen::Plan job(const std::string& name, long long elements, uint64_t seed, bool fill = true,
                   const std::string& mix = "all") {
    const std::string out = dir.file(name);
    ProcessResult g = run("capturegen", {out, "--elements", std::to_string(elements), "--categories", "6",
                                         "--seed", std::to_string(seed), "--name", name, "--schema", schema,
                                         "--project", project, "--mix", mix});
    EXPECT_EQ(g.exit_code, 0) << g.err;
    capgen::Plan plan;
    std::string error;
    EXPECT_TRUE(capgen::parse_plan(tavtest::slurp(platform::join_path(out, "plan.txt")).value_or(""), plan, error))
        << error;
    plan.job = platform::join_path(out, "job.txt");
    plan.design = platform::join_path(out, name + ".dgn");
    plan.seed_file = platform::join_path(out, "seed.dgn");
    if (fill) {
      ProcessResult sql = run("capturegen", {"--sql", platform::join_path(out, name + ".tbl")});
      EXPECT_EQ(sql.exit_code, 0) << sql.err;
      ProcessResult filled = run("zdbadmin", {"sql", schema}, sql.out);
      EXPECT_EQ(filled.exit_code, 0) << filled.err;
    }
    return plan;
  }

  // Rows of a query, cells trimmed.
  std::vector<std::vector<std::string>> query(const std::string& statement) {
    ProcessResult r = run("zdbadmin", {"sql", schema, statement});
    EXPECT_EQ(r.exit_code, 0) << statement << "\n" << r.err;
    return tavtest::sql_rows(r.out);
  }
  long long number(const std::string& statement) { return number_in(schema, statement); }
  long long number_in(const std::string& in_schema, const std::string& statement) {
    ProcessResult r = run("zdbadmin", {"sql", in_schema, statement});
    EXPECT_EQ(r.exit_code, 0) << statement << "\n" << r.err;
    auto rows = tavtest::sql_rows(r.out);
    return rows.size() == 1 && !rows[0].empty() ? std::stoll(rows[0][0]) : -1;
  }
  std::map<std::string, long long> nextocc() {
    std::map<std::string, long long> out;
    for (const auto& row : query("select tablename, nextocc from mscatalog")) out[row[0]] = std::stoll(row[1]);
    return out;
  }
  // Attribute rows of every table the plan names.
  std::map<std::string, long long> row_counts(const capgen::Plan& plan) {
    std::map<std::string, long long> out;
    for (const auto& f : plan.features)
      if (!f.table.empty()) out[f.table] = number("select count(*) from " + f.table);
    return out;
  }

  // The project holds exactly one load of the plan: every planned row, each
  // table's mslinks distinct, and its next occurrence just above them (or,
  // after a load was taken out, anywhere above them).
  void expect_whole_load(const capgen::Plan& plan, bool just_above = true) {
    const auto after = nextocc();
    for (const auto& f : plan.features) {
      if (f.table.empty()) continue;
      EXPECT_EQ(number("select count(*) from " + f.table), f.rows) << f.table;
      EXPECT_EQ(number("select count(distinct mslink) from " + f.table), f.rows) << f.table;
      if (f.rows > 0 && just_above) {
        EXPECT_EQ(after.at(f.table), number("select max(mslink) from " + f.table) + 1) << f.table;
      } else if (f.rows > 0) {
        EXPECT_GT(after.at(f.table), number("select max(mslink) from " + f.table)) << f.table;
      }
    }
  }

  std::string output(const std::string& name, int index) {
    return platform::join_path(platform::join_path(project, "dgn"), name.substr(0, 5) + std::to_string(index) + ".dgn");
  }

  ProcessResult featpost(const std::string& setup) { return run("featpost", {setup}); }

  // The project back to where it stood before a load of the plan: no output
  // files, no attribute rows, the catalog's next occurrences of `before`.
  void start_over(const capgen::Plan& plan, const std::map<std::string, long long>& before) {
    const std::string dgn = platform::join_path(project, "dgn");
    platform::remove_tree(dgn);
    EXPECT_TRUE(platform::make_directory(dgn));
    for (const auto& f : plan.features)
      if (!f.table.empty()) query("delete from " + f.table);
    for (const auto& [t, n] : before)
      query(platform::format("update mscatalog set nextocc = %lld where tablename = '%s'", n, t.c_str()));
  }
};

// The same on a backend: on PostgreSQL the schema is made in a private
// database of the test server, whose role's password libpq finds by itself.
struct E2EOnBackend : E2E, ::testing::WithParamInterface<zdbtest::Backend> {
  void SetUp() override {
    if (GetParam() == zdbtest::Backend::PostgreSQL) {
      if (std::string why = zdbtest::backend_unavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
      server = std::make_unique<zdbtest::ServerDatabase>();
      ASSERT_TRUE(server->ok) << server->error;
    }
    E2E::SetUp();
  }
};

std::string seed_body(const std::string& seed_path) {
  std::string seed = tavtest::slurp(seed_path).value_or("");
  return seed.size() >= 2 ? seed.substr(0, seed.size() - 2) : seed;
}

TEST_F(E2E, SchemaFilledFromTheGeneratedTable) {
  const capgen::Plan plan = job("alpha", 50, 4);
  EXPECT_EQ(number("select count(*) from category"), static_cast<long long>(plan.categories.size()));
  EXPECT_EQ(number("select count(*) from feature"), static_cast<long long>(plan.features.size()));
  EXPECT_EQ(number("select count(distinct mslink) from feature"), static_cast<long long>(plan.features.size()));
  const auto occ = nextocc();
  EXPECT_EQ(occ.at("feature"), 1 + static_cast<long long>(plan.features.size()));
  for (const auto& f : plan.features) {
    if (f.table.empty()) continue;
    EXPECT_EQ(occ.at(f.table), 1) << f.table;
    EXPECT_EQ(number("select count(*) from attribute_catalog where tablename = '" + f.table + "'"), f.attributes);
  }
  EXPECT_EQ(number("select count(distinct entitynum) from mscatalog"), number("select count(*) from mscatalog"));
  // A feature name with an apostrophe arrives whole.
  EXPECT_EQ(number("select count(*) from feature where fname = 'Surveyor''s reference line'"), 1);
}

// Loads a job of the mix and checks everything the load leaves against its plan.
void expect_load_as_planned(E2E& t, const std::string& mix, long long elements) {
  const capgen::Plan plan = t.job("alpha", elements, 11, true, mix);
  const auto before = t.nextocc();
  ProcessResult r = t.featpost(plan.job);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n Operation completed\n"), std::string::npos) << r.out;

  // Output files: each category's file and file 0 hold the seed, then exactly
  // the planned elements, then one end marker; no other file was made.
  const std::string seed = seed_body(plan.seed_file);
  std::map<int, long long> expected = {{0, plan.file0_elements}};
  for (const auto& c : plan.categories)
    if (c.file != 0) expected[c.file] = c.elements;
  // Feature mslink -> the category its linkages may appear under.
  std::map<std::string, int> category_of;
  for (const auto& f : plan.features) category_of[f.code] = f.category;
  std::map<long long, int> feature_category;
  for (const auto& row : t.query("select mslink, fcode from feature")) feature_category[std::stoll(row[0])] = category_of[row[1]];
  std::map<int, int> file_category = {{0, 0}};
  for (const auto& c : plan.categories) file_category[c.file] = c.number;
  std::vector<DbLink> links;
  for (const auto& [index, elements] : expected) {
    const std::string path = t.output("alpha", index);
    SCOPED_TRACE(path);
    const std::string bytes = tavtest::slurp(path).value_or("");
    ASSERT_GE(bytes.size(), seed.size() + 2);
    EXPECT_EQ(bytes.substr(0, seed.size()), seed);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xFF");
    const Dump d = dgndump(path);
    EXPECT_EQ(d.elements, plan.seed_elements + elements);
    EXPECT_EQ(d.marker_at, static_cast<long long>(bytes.size()) - 2);  // nothing after the first marker
    // Each copy of an element carries only the feature row linkages of its own
    // file's category; output file 0 gets none, and no element keeps linkages
    // of any other kind.
    const Links found = database_links(path);
    EXPECT_EQ(found.foreign, 0);
    for (const DbLink& l : found.links) {
      if (l.feature_row) {
        EXPECT_EQ(feature_category[l.mslink], file_category[index]) << "feature mslink " << l.mslink;
      }
    }
    links.insert(links.end(), found.links.begin(), found.links.end());
  }
  EXPECT_FALSE(platform::file_exists(t.output("alpha", static_cast<int>(expected.size()))));

  // Attribute rows: as many as planned, numbered on from the old nextocc.
  const auto after = t.nextocc();
  std::map<long long, std::string> by_entity;
  for (const auto& row : t.query("select entitynum, tablename from mscatalog")) by_entity[std::stoll(row[0])] = row[1];
  std::set<long long> features;
  for (const auto& row : t.query("select mslink from feature")) features.insert(std::stoll(row[0]));
  for (const auto& f : plan.features) {
    if (f.table.empty()) continue;
    SCOPED_TRACE(f.table);
    const long long old = before.at(f.table);
    EXPECT_EQ(after.at(f.table), old + f.rows);
    auto rows = t.query("select count(*), count(distinct mslink), min(mslink), max(mslink) from " + f.table);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stoll(rows[0][0]), f.rows);
    EXPECT_EQ(std::stoll(rows[0][1]), f.rows);
    if (f.rows > 0) {
      EXPECT_EQ(std::stoll(rows[0][2]), old);
      EXPECT_EQ(std::stoll(rows[0][3]), old + f.rows - 1);
    }
  }

  // Database linkages: a feature row linkage names a feature-catalog row, an
  // attribute row linkage a row of the table with that entity number.
  std::map<std::string, std::set<long long>> mslinks;
  long long attribute_links = 0;
  for (const DbLink& l : links) {
    if (l.feature_row) {
      EXPECT_EQ(by_entity[l.entity], "feature");
      EXPECT_TRUE(features.count(l.mslink)) << "feature mslink " << l.mslink;
      continue;
    }
    ++attribute_links;
    ASSERT_TRUE(by_entity.count(l.entity)) << "entity " << l.entity;
    const std::string table = by_entity[l.entity];
    if (!mslinks.count(table))
      for (const auto& row : t.query("select mslink from " + table)) mslinks[table].insert(std::stoll(row[0]));
    EXPECT_TRUE(mslinks[table].count(l.mslink)) << table << " mslink " << l.mslink;
  }
  EXPECT_GE(attribute_links, plan.records);
}

TEST_P(E2EOnBackend, EveryElementRowAndLinkageArrives) { expect_load_as_planned(*this, "all", 800); }

// A map: arcs, texts, curves, shapes, complex shapes and cells among the
// elements, every one linked.
TEST_P(E2EOnBackend, EveryElementRowAndLinkageOfAMapArrives) { expect_load_as_planned(*this, "map", 1500); }

// A password the server refuses: the server's words once, though libpq
// tried the connection twice (with TLS, then without).
TEST_P(E2EOnBackend, RefusedPasswordIsReportedOnce) {
  if (!server) GTEST_SKIP() << "a server schema's password is checked by the server";
  const capgen::Plan plan = job("alpha", 20, 23);
  env.push_back({"SCHEMAPWD", "not-the-role-password"});
  ProcessResult r = featpost(plan.job);
  EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
  const std::string all = r.out + r.err;
  size_t count = 0;
  for (size_t at = all.find("password authentication failed"); at != std::string::npos;
       at = all.find("password authentication failed", at + 1))
    ++count;
  EXPECT_EQ(count, 1u) << all;
}

struct GdalReadsOutputs : E2E, ::testing::WithParamInterface<const char*> {};

// Every mix's output files: the scattered one and the map.
TEST_P(GdalReadsOutputs, EveryOutputFileToItsEnd) {
  const std::string ogrinfo = platform::kIsWindows ? std::string() : platform::find_program("ogrinfo");
  if (ogrinfo.empty()) GTEST_SKIP() << "GDAL's ogrinfo (gdal-bin) is needed, natively";
  const capgen::Plan plan = job("alpha", 300, 12, true, GetParam());
  ProcessResult r = featpost(plan.job);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto has = [&](const std::string& path, long long id) {
    ProcessResult g = platform::run_process({ogrinfo, "-q", "-fid", std::to_string(id), path, "elements"});
    return g.out.find("OGRFeature(elements):" + std::to_string(id) + "\n") != std::string::npos;
  };
  // GDAL numbers every element from 0: the last one is found, none after it.
  for (int index = 0; platform::file_exists(output("alpha", index)); ++index) {
    const std::string path = output("alpha", index);
    SCOPED_TRACE(path);
    const Dump d = dgndump(path);
    ASSERT_GT(d.elements, 0);
    EXPECT_TRUE(has(path, d.elements - 1));
    EXPECT_FALSE(has(path, d.elements));
  }
}

INSTANTIATE_TEST_SUITE_P(Mixes, GdalReadsOutputs, ::testing::Values("all", "map"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Output that cannot be written: the load fails, and the schema keeps no row.
TEST_F(E2E, OutputThatCannotBeWrittenCommitsNothing) {
  const capgen::Plan plan = job("alpha", 200, 13);
  const auto before = nextocc();
  const std::string dgn = platform::join_path(project, "dgn");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string reason;  // the system's reason the output names, when it has one
  };
  std::vector<Case> cases = {
      {"a directory where a category's output file goes",
       [&] { ASSERT_TRUE(platform::make_directory(output("alpha", 1))); }, ""},
      {"a file where the output directory goes",
       [&] {
         ASSERT_TRUE(platform::remove_tree(dgn));
         ASSERT_TRUE(platform::write_text_file(dgn, "in the way"));
       },
       platform::kIsWindows ? "" : output("alpha", 0) + ": " + std::strerror(ENOTDIR) + "\n"},
  };
  // A full disk under the output files: the third write fails.
  cases.push_back({"the disk fills while the output files are written",
                   [&] { env.push_back({"TAV_FILE_FAULT", std::string("write:3:ENOSPC")}); },
                   std::strerror(ENOSPC)});
  const std::vector<EnvChange> plain_env = env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env = plain_env;
    platform::remove_tree(dgn);
    ASSERT_TRUE(platform::make_directory(dgn));
    c.arrange();
    ProcessResult r = featpost(plan.job);
    env = plain_env;
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Operation completed"), std::string::npos) << r.out;
    if (!c.reason.empty()) {
      EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    }
    EXPECT_EQ(nextocc(), before);
    for (const auto& [table, rows] : row_counts(plan)) EXPECT_EQ(rows, 0) << table;
  }
}

// Whether a real small disk can be put under a directory for one process
// tree (a private mount namespace): root on Linux with unshare.
std::string no_small_disk() {
  if (platform::kIsWindows) return "a small disk is mounted by a POSIX tool";
  ProcessResult r = platform::run_process(
      {"/bin/sh", "-c", "[ \"$(id -u)\" -eq 0 ] && unshare -m sh -c 'd=$(mktemp -d) && mount -t tmpfs -o size=64k "
                        "none \"$d\" && umount \"$d\" && rmdir \"$d\"'"},
      {});
  return r.exit_code == 0 ? std::string() : "no tmpfs can be mounted here (needs root and unshare)";
}

// A full disk under the schema's database or under the output files, on a
// real small file system: the load fails and commits nothing, even where the
// engine itself rolls the transaction back (the rows a batch hands it again
// one by one must not commit on their own); the output directory keeps no
// debris; and once there is room again a load makes a whole project (each
// table's mslinks distinct, its next occurrence above them).
TEST_F(E2E, FullDiskUnderTheSchemaOrTheOutputsCommitsNothing) {
  if (std::string why = no_small_disk(); !why.empty()) GTEST_SKIP() << why;
  const capgen::Plan plan = job("alpha", 300000, 29, true, "lines");
  const auto before = nextocc();
  const std::string schemas = dir.file("zdb") + "/schemas";
  const std::string dgn = platform::join_path(project, "dgn");
  const std::string stash = dir.file("stash");
  struct Case {
    const char* what;
    std::string under;  // the directory that gets the small disk
    const char* size;
  } cases[] = {{"the schema's database", schemas, "6m"}, {"the output files", dgn, "256k"}};
  // In a mount namespace of its own: the directory's files move onto the
  // small disk, the load runs, and what it left there is copied back out.
  const std::string script =
      "set -e; rm -rf \"$4\"; mkdir -p \"$4/files\"; cp -a \"$3\"/. \"$4/files\"/\n"
      "mount -t tmpfs -o size=$5 none \"$3\"; cp -a \"$4/files\"/. \"$3\"/; rm -rf \"$4/files\"/*\n"
      "set +e; \"$1\" \"$2\" </dev/null >\"$4/out\" 2>&1; echo \"status=$?\"\n"
      "cp -a \"$3\"/. \"$4/files\"/; echo \"left: $(ls \"$3\" | tr '\\n' ' ')\"\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = platform::run_process(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", tavtest::program("featpost"), plan.job, c.under, stash,
         c.size},
        env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string said = tavtest::slurp(stash + "/out").value_or("");
    EXPECT_EQ(r.out.find("status=0"), std::string::npos) << r.out << said;
    EXPECT_EQ(said.find("Operation completed"), std::string::npos) << said;
    // What the load left on the small disk is what the directory now holds.
    ASSERT_TRUE(platform::remove_tree(c.under));
    ASSERT_EQ(platform::run_process({"/bin/cp", "-a", stash + "/files", c.under}, {}).exit_code, 0);
    EXPECT_EQ(nextocc(), before);
    for (const auto& [table, rows] : row_counts(plan)) EXPECT_EQ(rows, 0) << table;
    if (c.under == dgn) {  // nothing but the index's lock, which stays by design
      std::istringstream left(r.out.substr(std::min(r.out.size(), r.out.find("left:") + 5)));
      for (std::string name; left >> name;) EXPECT_TRUE(name.ends_with(".idx.lock")) << name;
    }
  }
  ProcessResult r = featpost(plan.job);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_whole_load(plan);
}

// The same on a server whose disk under the project's tables fills: the
// tables move onto a tablespace on a small file system of its own, the load
// fails with nothing committed, and once the tables are back a load makes a
// whole project.
TEST_P(E2EOnBackend, FullDiskUnderTheServersTablesCommitsNothing) {
  if (GetParam() != zdbtest::Backend::PostgreSQL) GTEST_SKIP() << "the embedded case is FullDiskUnderTheSchemaOrTheOutputsCommitsNothing";
#ifdef _WIN32
  GTEST_SKIP() << "a small disk is mounted by a POSIX tool";
#else
  if (std::string why = no_small_disk(); !why.empty()) GTEST_SKIP() << why;
  ProcessResult owner = platform::run_process({"/usr/bin/id", "-u", "tavpg"}, {});
  if (owner.exit_code != 0) GTEST_SKIP() << "the test server does not run as its own user here";
  const capgen::Plan plan = job("alpha", 60000, 37, true, "lines");
  const auto before = nextocc();
  // A small file system the server's user owns, reachable by it.
  const std::string small = "/tmp/tav-small-" + std::to_string(platform::process_id());
  const std::string tablespace = "tav_small_" + std::to_string(platform::process_id());
  std::string error;
  ASSERT_TRUE(platform::make_directory(small));
  ASSERT_EQ(platform::run_process({"/bin/mount", "-t", "tmpfs", "-o", "size=1m,mode=0700,uid=" + trim(owner.out.substr(0, owner.out.find('\n'))), "none", small}, {}).exit_code, 0);
  std::vector<std::string> moved;
  struct Undo {
    E2EOnBackend& t;
    const std::string& small;
    const std::string& tablespace;
    std::vector<std::string>& moved;
    ~Undo() {
      std::string ignored;
      for (const std::string& table : moved) t.server->run("alter table " + t.schema + "." + table + " set tablespace pg_default", ignored);
      t.server->run("drop tablespace if exists " + tablespace, ignored);
      platform::run_process({"/bin/umount", small}, {});
      platform::remove_tree(small);
    }
  } undo{*this, small, tablespace, moved};
  ASSERT_TRUE(server->run("create tablespace " + tablespace + " location '" + small + "'", error)) << error;
  for (const auto& f : plan.features) {
    if (f.table.empty()) continue;
    ASSERT_TRUE(server->run("alter table " + schema + "." + f.table + " set tablespace " + tablespace, error)) << error;
    moved.push_back(f.table);
  }
  ProcessResult r = featpost(plan.job);
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Operation completed"), std::string::npos) << r.out;
  EXPECT_NE((r.out + r.err).find("nothing is committed"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(nextocc(), before);
  for (const auto& [table, rows] : row_counts(plan)) EXPECT_EQ(rows, 0) << table;
  for (const std::string& table : moved)
    ASSERT_TRUE(server->run("alter table " + schema + "." + table + " set tablespace pg_default", error)) << error;
  moved.clear();
  ProcessResult again = featpost(plan.job);
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  expect_whole_load(plan);
#endif
}

// A load's temporary files carry its process number; the next load removes
// those of processes that hold no live lock (a killed load) and never those
// of a load that is still running.
TEST_F(E2E, TemporariesOfKilledLoadsGoAndThoseOfLiveLoadsStay) {
  const capgen::Plan plan = job("alpha", 300, 31);
  const std::string dgn = platform::join_path(project, "dgn");
  struct Planted {
    const char* name;
    bool stays;
  } planted[] = {
      {"alpha1.dgn.4000001.tmp", false},  // a killed load of this input
      {"other.idx.4000001.tmp", false},   // its index
      {"beta2.dgn.4000002.tmp", false},   // a killed load of another input
      {"featpost.4000003.lock", false},   // a load killed before its first file
      {"gamma1.dgn.4000004.tmp", true},   // a load that is running: it holds its lock
      {"notes.tmp", true},                // not a temporary of a load
      {"alpha1.dgn.x12.tmp", true},
  };
  for (const Planted& p : planted) ASSERT_TRUE(platform::write_text_file(platform::join_path(dgn, p.name), "x"));
  platform::FileLock live;
  std::string error;
  ASSERT_TRUE(platform::lock_file(platform::join_path(dgn, "featpost.4000004.lock"), live, error)) << error;
  ProcessResult r = featpost(plan.job);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" 3 temporary output files of earlier loads that did not finish are removed"),
            std::string::npos)
      << r.out;
  for (const Planted& p : planted)
    EXPECT_EQ(platform::file_exists(platform::join_path(dgn, p.name)), p.stays) << p.name;
  EXPECT_TRUE(platform::file_exists(platform::join_path(dgn, "featpost.4000004.lock")));
  platform::unlock_file(live);
  // The load's own lock went with it; the running load's temporaries go with
  // the next load once it has ended.
  ASSERT_EQ(run("featpost", {plan.job}, "Y\n").exit_code, 0);  // a reload, confirmed
  std::vector<std::string> names;
  ASSERT_TRUE(platform::list_directory(dgn, names));
  for (const std::string& name : names) {
    EXPECT_FALSE(name.starts_with("featpost.")) << name;
    EXPECT_NE(name, "gamma1.dgn.4000004.tmp");
  }
}

// Every tool closes the project's database on its way out, so the database
// file alone is the whole schema (a copy of it taken as a backup loses
// nothing): no write-ahead log stays beside it, after a success or a failure.
TEST_F(E2E, EveryToolLeavesTheDatabaseFileWhole) {
  const capgen::Plan plan = job("alpha", 500, 33, false);
  const std::string db = dir.file("zdb") + "/schemas/" + schema + ".db";
  const std::string tessera = platform::join_path(platform::self_exe_dir(), "..");
  const std::string table = platform::join_path(dir.file("alpha"), "alpha.tbl");
  struct Step {
    const char* what;
    std::vector<std::string> argv;
    int code;
  } steps[] = {
      {"tblx2tav fills the schema", {"tblx2tav", table, schema, tessera}, 0},
      {"tblx2tav fails on a filled schema", {"tblx2tav", table, schema, tessera}, -1},
      {"featpost loads", {"featpost", plan.job}, 0},
      {"tav2tblx writes a table", {"tav2tblx", schema, dir.file("back.tbl"), tessera}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ProcessResult r = run(step.argv[0], std::vector<std::string>(step.argv.begin() + 1, step.argv.end()));
    if (step.code >= 0) {
      EXPECT_EQ(r.exit_code, step.code) << r.out << r.err;
    } else {
      EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    }
    EXPECT_FALSE(platform::file_exists(db + "-wal"));
  }
  // The database file copied alone holds the load.
  ASSERT_TRUE(platform::file_exists(db));
  const capgen::FeaturePlan* with_rows = nullptr;
  for (const auto& f : plan.features)
    if (!f.table.empty() && f.rows > 0) with_rows = &f;
  ASSERT_NE(with_rows, nullptr);
  EXPECT_EQ(number("select count(*) from " + with_rows->table), with_rows->rows);
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A run that cannot go on says what is wrong in words a user can act on: the
// value a short setup file lacks, why a seed is no design file, what to do
// instead of running tav, each complaint once, and that a refused overwrite
// loaded nothing.
TEST_F(E2E, MessagesSayWhatIsWrongAndWhatToDo) {
  const capgen::Plan plan = job("alpha", 40, 17);
  std::vector<std::string> lines;
  {
    std::istringstream in(tavtest::slurp(plan.job).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 7u);
  auto setup = [&](const std::string& name, std::vector<std::string> values) {
    std::string text;
    for (const std::string& v : values) text += v + "\n";
    return dir.write(name, text);
  };
  const std::string not_dgn = dir.write("notdgn.dgn", "not a design file at all");
  std::vector<std::string> bad_seed = lines;
  bad_seed[3] = not_dgn;
  std::vector<std::string> bad_schema = lines;
  bad_schema[4] = "nosuch";
  struct Case {
    const char* what;
    std::string job;
    int exit_code;
    std::vector<std::string> out;  // each in standard output, in this order
  } cases[] = {
      {"a setup file one line short", setup("short.txt", {lines.begin(), lines.end() - 1}), 6,
       {"holds 6 of its 7 values: value 7 (line 7), the TESSERA directory, is missing\n",
        "\n Please keyin  tav -u -p <project_path>\n (tav is not part of these tools", "'tavproject\n show "}},
      {"a setup file of four values", setup("four.txt", {lines.begin(), lines.begin() + 4}), 6,
       {"holds 4 of its 7 values: values 5 to 7 (lines 5 to 7), from the schema[.password] on, are missing\n"}},
      {"a seed that is no design file", setup("seed.txt", bad_seed), 34,
       {"ERROR in reading seed file.  Error: 0\n",
        " The seed file <" + not_dgn + "> is not a design file: the element at byte 0 needs "}},
      {"an unknown schema", setup("schema.txt", bad_schema), 21, {"\n ERROR: error schema [nosuch] is invalid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = featpost(c.job);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    size_t at = 0;
    for (const std::string& part : c.out) {
      at = r.out.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\n" << r.out;
    }
    // Each pending message once, the missing TAVTMP included.
    EXPECT_LE(occurrences(r.err, "The environment variable TAVTMP is not set."), 1u) << r.err;
    EXPECT_LE(occurrences(r.err, "The error log could not be written."), 1u) << r.err;
  }

  ProcessResult first = featpost(plan.job);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const auto after_first = nextocc();
  for (const char* answer : {"n\n", "N\n", ""}) {
    SCOPED_TRACE(std::string("answer '") + answer + "'");
    ProcessResult r = run("featpost", {plan.job}, answer);
    EXPECT_EQ(r.exit_code, 25) << r.out << r.err;
    EXPECT_NE(r.out.find("Do you wish to continue [N|Y] ? \n Nothing was loaded: the earlier load's output files are "
                         "left as they are.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(nextocc(), after_first);
  }
}

// A password longer than the project record's 32-character field (a server
// role's may be) reaches the database whole from SCHEMAPWD, in featpost,
// tav2tblx and tavproject alike.
TEST_F(E2E, SchemaPasswordLongerThan32CharactersIsTakenWhole) {
  const capgen::Plan plan = job("alpha", 40, 19);
  const std::string password = "Lp2x-9mQ7r_4vT8wZ1kB6nH3jF5dS0aYcE!u";  // 36 characters
  ASSERT_EQ(password.size(), 36u);
  // The schema gets a verifier of that password (a new one set through
  // zdbadmin has at most 32 characters).
  {
    const std::string file = zdb::schema_file_path(dir.file("zdb"));
    std::vector<zdb::SchemaEntry> entries;
    std::string error;
    ASSERT_TRUE(zdb::load_schemas(file, entries, error)) << error;
    bool found = false;
    for (zdb::SchemaEntry& e : entries)
      if (e.name == schema) {
        e.verifier = zdb::make_verifier(password, 1000);
        found = !e.verifier.empty();
      }
    ASSERT_TRUE(found);
    ASSERT_TRUE(zdb::save_schemas(file, entries, error)) << error;
  }
  const std::string tessera = platform::join_path(platform::self_exe_dir(), "..");
  const std::vector<EnvChange> plain_env = env;
  struct Case {
    const char* what;
    std::optional<std::string> schemapwd;
    bool opens;
  } cases[] = {
      {"no password", std::nullopt, false},
      {"the password cut to 32 characters", password.substr(0, 32), false},
      {"the whole password", password, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env = plain_env;
    env.push_back({"SCHEMAPWD", c.schemapwd});
    ProcessResult r = featpost(plan.job);
    EXPECT_EQ(r.exit_code, c.opens ? 0 : 10) << r.out << r.err;
    EXPECT_EQ(r.out.find("longer than 32"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("longer than 32"), std::string::npos) << r.err;
    ProcessResult back = run("tav2tblx", {schema, dir.file("back.tbl"), tessera});
    EXPECT_EQ(back.exit_code, c.opens ? 0 : 10) << back.out << back.err;
    ProcessResult other = run("tavproject", {"create", dir.file(std::string("other_") + (c.opens ? "yes" : "no")),
                                             "--schema", schema, "--existing"});
    EXPECT_EQ(other.exit_code, c.opens ? 0 : 1) << other.out << other.err;
  }
  // The load went in with the whole password.
  EXPECT_EQ(tavtest::slurp(output("alpha", 0)).has_value(), true);
  for (const auto& [table, rows] : row_counts(plan)) {
    long long planned = 0;
    for (const auto& f : plan.features)
      if (f.table == table) planned += f.rows;
    EXPECT_EQ(rows, planned) << table;
  }
  env = plain_env;
}

// Files of the project that are not the load's own stay as they are: a
// link planted at an output's or the index's name is replaced by the file,
// its target untouched; an output path that is the input or the seed file
// itself is refused before anything is written.
TEST_F(E2E, LinksAtOutputNamesAndTheInputItselfAreNeverWrittenThrough) {
  if (platform::kIsWindows) GTEST_SKIP() << "symbolic links are made by a POSIX tool";
  const capgen::Plan plan = job("alpha", 300, 17);
  const std::string outside = dir.file("outside.txt");
  ASSERT_TRUE(platform::write_text_file(outside, "precious"));
  const std::string index = platform::join_path(platform::join_path(project, "dgn"), "alpha.idx");
  for (const std::string& at : {output("alpha", 1), index}) {
    ProcessResult ln = platform::run_process({platform::find_program("ln"), "-sf", outside, at});
    ASSERT_EQ(ln.exit_code, 0) << ln.err;
  }
  ProcessResult r = featpost(plan.job);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(tavtest::slurp(outside).value_or(""), "precious");
  for (const std::string& at : {output("alpha", 1), index}) {
    const std::filesystem::file_status st = std::filesystem::symlink_status(at);
    EXPECT_EQ(st.type(), std::filesystem::file_type::regular) << at << " is still a link";
  }

  // The input itself at the place of output file 1, and of output file 0.
  for (int index_at : {1, 0}) {
    SCOPED_TRACE(index_at);
    const capgen::Plan named = job("captu", 300, 18, false);
    const std::string input = output("captu", index_at);
    std::remove(output("captu", 0).c_str());
    std::string bytes;
    ASSERT_TRUE(platform::read_file(named.design, bytes));
    ASSERT_TRUE(platform::write_text_file(input, bytes));
    std::string job_text = tavtest::slurp(named.job).value_or("");
    const std::size_t at = job_text.find(named.design);
    ASSERT_NE(at, std::string::npos) << job_text;
    job_text.replace(at, named.design.size(), input);
    const std::string job_file = dir.file("captu-in-place.job");
    ASSERT_TRUE(platform::write_text_file(job_file, job_text));
    const auto before = nextocc();
    ProcessResult in_place = featpost(job_file);
    EXPECT_NE(in_place.exit_code, 0) << in_place.out << in_place.err;
    EXPECT_EQ(tavtest::slurp(input).value_or(""), bytes) << "the input was changed";
    EXPECT_EQ(nextocc(), before);
  }
}

// The switch of the output files after the commit is finished or undone by
// the next load, whatever load it is: a committed load whose files could not
// all be renamed gets them in place; a journal whose load did not commit (or
// that was cut before its end) has its temporary files removed; a journal
// never reaches a file outside the project's dgn directory.
TEST_F(E2E, AnInterruptedSwitchIsFinishedOrUndoneByTheNextLoad) {
  const capgen::Plan alpha = job("alpha", 400, 21);
  const capgen::Plan bravo = job("bravo", 300, 22, false);
  const std::string dgn = platform::join_path(project, "dgn");
  const std::string alpha_index = platform::join_path(dgn, "alpha.idx");
  auto temps = [&dgn] {
    std::vector<std::string> names, out;
    platform::list_directory(dgn, names);
    for (const std::string& n : names)
      if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".tmp") == 0 || n.find(".journal") != std::string::npos))
        out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
  };

  // Committed, then no file could be renamed: the rows are in, the files wait.
  std::vector<EnvChange> plain_env = env;
  env.push_back({"TAV_FILE_FAULT", std::string("rename:1:EIO")});
  ProcessResult r = featpost(alpha.job);
  env = plain_env;
  EXPECT_EQ(r.exit_code, 53) << r.out << r.err;
  EXPECT_NE(r.out.find("the load is committed"), std::string::npos) << r.out;
  for (const auto& [table, rows] : row_counts(alpha)) EXPECT_GT(rows, 0) << table;
  EXPECT_FALSE(platform::file_exists(output("alpha", 1)));
  EXPECT_FALSE(temps().empty());

  // The next load (another input) puts them in place first.
  r = featpost(bravo.job);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("earlier committed load are put in place"), std::string::npos) << r.out;
  EXPECT_TRUE(temps().empty()) << temps().front();
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = tavtest::slurp(output("alpha", i)).value_or("");
    ASSERT_GE(bytes.size(), 2u) << i;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xFF") << "output " << i << " has its end marker";
  }
  EXPECT_TRUE(platform::file_exists(alpha_index));

  // Journals of loads that did not commit: complete (a next occurrence the
  // catalog never reached) and cut before its end (which would have said
  // committed); and one naming a file outside the dgn directory.
  const std::string outside = dir.file("outside.tmp");
  ASSERT_TRUE(platform::write_text_file(outside, "precious"));
  const std::string before1 = tavtest::slurp(output("alpha", 1)).value_or("");
  const std::string table = alpha.features[0].table;
  const long long next = nextocc().at(table);
  struct Fixture {
    std::string name, text;
  } fixtures[] = {
      {"alpha.idx.journal", platform::format("featpost-journal\t1\ntable\t%s\t%lld\t%lld\nfile\t%s.77.tmp\t%s\nend\n",
                                             table.c_str(), next, next + 5, output("alpha", 1).c_str(),
                                             output("alpha", 1).c_str())},
      {"zulu.idx.journal", platform::format("featpost-journal\t1\ntable\t%s\t%lld\t%lld\nfile\t%s.78.tmp\t%s\n",
                                            table.c_str(), next - 1, next, output("alpha", 1).c_str(),
                                            output("alpha", 1).c_str())},
      {"yank.idx.journal", "featpost-journal\t1\nfile\t" + outside + "\t" + output("alpha", 2) + "\nend\n"},
  };
  for (const Fixture& f : fixtures) ASSERT_TRUE(platform::write_text_file(platform::join_path(dgn, f.name), f.text));
  ASSERT_TRUE(platform::write_text_file(output("alpha", 1) + ".77.tmp", "junk"));
  ASSERT_TRUE(platform::write_text_file(output("alpha", 1) + ".78.tmp", "junk"));
  // A journal whose lock another process holds is a load committing at this
  // moment: its files are its own, whatever the catalog says yet.
  const std::string live_temp = output("alpha", 2) + ".79.tmp";
  ASSERT_TRUE(platform::write_text_file(
      platform::join_path(dgn, "quebec.idx.journal"),
      platform::format("featpost-journal\t1\ntable\t%s\t%lld\t%lld\nfile\t%s\t%s\nend\n", table.c_str(), next,
                       next + 5, live_temp.c_str(), output("alpha", 2).c_str())));
  ASSERT_TRUE(platform::write_text_file(live_temp, "a live load's output"));
  {
    platform::ScopedFileLock live(platform::join_path(dgn, "quebec.idx.lock"));
    ASSERT_TRUE(live.held) << live.error;
    // bravo's outputs exist now: answer the question about them.
    r = run("featpost", {bravo.job}, "y\n");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(temps(), (std::vector<std::string>{"alpha2.dgn.79.tmp", "quebec.idx.journal"}));
    EXPECT_EQ(tavtest::slurp(live_temp).value_or(""), "a live load's output");
  }
  // Its load has gone without removing its journal: the next load undoes it.
  r = run("featpost", {bravo.job}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(temps().empty()) << temps().front();
  EXPECT_EQ(tavtest::slurp(output("alpha", 1)).value_or(""), before1);
  EXPECT_EQ(tavtest::slurp(outside).value_or(""), "precious");
}

// A design file that cannot be read to its end: the load stops with the code
// of an input it cannot read, names the file and where reading failed, and
// commits nothing.
TEST_F(E2E, DesignFileReadErrorCommitsNothing) {
  const capgen::Plan plan = job("alpha", 10000, 17, true, "lines");
  const auto before = nextocc();
  unsigned long long size = 0;
  ASSERT_TRUE(platform::file_size(plan.design, size));
  ASSERT_GT(size, 2u * 256 * 1024) << "the file must take more than one read";
  const std::string name = "alpha.dgn";
  struct Case {
    const char* fault;
    bool at_start;  // the very first read fails
  } cases[] = {{"read:1:EIO:", true}, {"read:2:EIO:", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string dgn = platform::join_path(project, "dgn");
    platform::remove_tree(dgn);
    ASSERT_TRUE(platform::make_directory(dgn));
    const std::vector<EnvChange> faulty = tavtest::with(env, {"TAV_FILE_FAULT", std::string(c.fault) + name});
    ProcessResult r = tavtest::run("featpost", {plan.job}, faulty);
    EXPECT_EQ(r.exit_code, 25) << r.out << r.err;
    EXPECT_EQ(r.out.find("Operation completed"), std::string::npos) << r.out;
    const std::string said = r.out + r.err;
    const std::string head = " ERROR: cannot read input design file <" + plan.design + "> at byte ";
    const std::size_t at = said.find(head);
    ASSERT_NE(at, std::string::npos) << said;
    const unsigned long long offset = std::strtoull(said.c_str() + at + head.size(), nullptr, 10);
    if (c.at_start) {
      EXPECT_EQ(offset, 0u);
    } else {
      EXPECT_GT(offset, 0u);
      EXPECT_LT(offset, size);
    }
    EXPECT_EQ(nextocc(), before);
    for (const auto& [table, rows] : row_counts(plan)) EXPECT_EQ(rows, 0) << table;
  }
}

// The database fails the commit, or the catalog update before it: code 54,
// the cause said, nothing committed. The same run through the fault client
// without a fault loads everything.
TEST_F(E2E, DatabaseFailuresAtTheEndCommitNothing) {
  const capgen::Plan plan = job("alpha", 200, 18);
  const auto before = nextocc();
  tavtest::FaultClientRegistration fault_client(env);
  ASSERT_TRUE(fault_client.ok) << fault_client.output;
  struct Case {
    const char* fault;  // TAV_DB_FAULT
    int code;
    std::vector<std::string> said;
  } cases[] = {
      {"commit:1:-902", 54,
       {" ERROR: the load could not be committed", "ZDB: the statement \"commit\" failed with SQL code -902"}},
      {"update mscatalog:1:-817", 54,
       {" ERROR: Error updating mscatalog table", "failed with SQL code -817"}},
      {"update mscatalog:2:-911", 54, {" ERROR: Error updating mscatalog table", "failed with SQL code -911"}},
      // The store gone halfway (a lost server connection, a disk that fails):
      // one message, the load stops.
      {"insert into:3:-902", 54, {" ERROR: the project database cannot be reached or written (SQL code -902"}},
      {"", 0, {"\n Operation completed\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string dgn = platform::join_path(project, "dgn");
    platform::remove_tree(dgn);
    ASSERT_TRUE(platform::make_directory(dgn));
    const std::vector<EnvChange> faulty = tavtest::with(env, {"TAV_DB_FAULT", std::string(c.fault)});
    ProcessResult r = tavtest::run("featpost", {plan.job}, faulty);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    for (const std::string& text : c.said) EXPECT_NE((r.out + r.err).find(text), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Error inserting into attribute table"), std::string::npos) << r.out;
    if (c.code == 0) {
      EXPECT_NE(nextocc(), before);
      long long rows = 0;
      for (const auto& [table, n] : row_counts(plan)) rows += n;
      EXPECT_GT(rows, 0);
    } else {
      EXPECT_EQ(r.out.find("Operation completed"), std::string::npos) << r.out;
      EXPECT_EQ(nextocc(), before);
      for (const auto& [table, rows] : row_counts(plan)) EXPECT_EQ(rows, 0) << table;
    }
  }
}

// A load killed halfway leaves the schema as it was.
TEST_P(E2EOnBackend, KilledHalfwayLeavesTheSchemaUnchanged) {
  if (platform::kIsWindows) GTEST_SKIP() << "the kill is sent by a POSIX shell";
  const capgen::Plan plan = job("alpha", 100000, 14, true, "lines");
  const auto before = nextocc();
  // The shell starts the load, waits for its first category file, and kills it.
  const std::string script =
      "\"$1\" \"$2\" </dev/null >/dev/null 2>&1 & pid=$!\n"
      "while ! ls \"$3\".*.tmp >/dev/null 2>&1 && kill -0 $pid 2>/dev/null; do sleep 0.02; done\n"
      "kill -9 $pid 2>/dev/null; wait $pid; echo \"status=$?\"\n";
  ProcessResult r = platform::run_process(
      {"/bin/sh", "-c", script, "sh", tavtest::program("featpost"), plan.job, output("alpha", 1)}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  if (r.out.find("status=137") == std::string::npos) {
    FAIL() << "the load ended before it could be killed: " << r.out;
  }
  EXPECT_EQ(nextocc(), before);
  for (const auto& [table, rows] : row_counts(plan)) EXPECT_EQ(rows, 0) << table;
  // The killed load left no output in its place: the next load is not asked
  // about earlier outputs and runs whole.
  EXPECT_FALSE(platform::file_exists(output("alpha", 0)));
  EXPECT_FALSE(platform::file_exists(output("alpha", 1)));
  ProcessResult first = featpost(plan.job);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  // Nor any debris: the killed load's temporary files and lock went with this load.
  std::vector<std::string> names;
  ASSERT_TRUE(platform::list_directory(platform::join_path(project, "dgn"), names));
  for (const std::string& name : names) {
    EXPECT_FALSE(name.ends_with(".tmp") || name.starts_with("featpost.")) << name;
  }
  const auto loaded = nextocc();
  const std::string index = platform::join_path(platform::join_path(project, "dgn"), "alpha.idx");
  std::map<std::string, std::string> files;
  for (const std::string& path : {output("alpha", 0), output("alpha", 1), output("alpha", 2), index})
    files[path] = tavtest::slurp(path).value_or("<missing>");

  // A reload (the question answered yes) killed halfway keeps every file of
  // the committed load whole, and its rows.
  const std::string reload =
      "echo y | \"$1\" \"$2\" >/dev/null 2>&1 & pid=$!\n"
      "while ! ls \"$3\".*.tmp >/dev/null 2>&1 && kill -0 $pid 2>/dev/null; do sleep 0.02; done\n"
      "kill -9 $pid 2>/dev/null; wait $pid; echo \"status=$?\"\n";
  r = platform::run_process(
      {"/bin/sh", "-c", reload, "sh", tavtest::program("featpost"), plan.job, output("alpha", 1)}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_NE(r.out.find("status=137"), std::string::npos) << "the reload ended before it could be killed: " << r.out;
  EXPECT_EQ(nextocc(), loaded);
  for (const auto& [path, bytes] : files) EXPECT_EQ(tavtest::slurp(path).value_or("<missing>"), bytes) << path;
}

// An interrupt or a termination request during the load ends it within
// moments with the signal's number as exit status, commits nothing and
// leaves no session behind that would hold the next load up.
// On Windows the signal is Ctrl-C pressed at the load's console.
TEST_P(E2EOnBackend, SignalDuringTheLoadEndsItAndCommitsNothing) {
  // Large enough that the load still runs half a second after its first
  // category file on a fast machine with an optimised build (300,000 elements
  // were not always; a load into a server schema takes longer).
  const bool on_server = GetParam() == zdbtest::Backend::PostgreSQL;
  const capgen::Plan plan = job("alpha", on_server ? 100000 : 1000000, 14, true, "lines");
  const auto before = nextocc();
  // The shell starts the load, waits for its first category file and a
  // moment more, sends the signal and waits (60 s at most) for the end.
  const std::string script =
      "\"$1\" \"$2\" </dev/null >/dev/null 2>&1 & pid=$!\n"
      "while ! ls \"$3\".*.tmp >/dev/null 2>&1 && kill -0 $pid 2>/dev/null; do sleep 0.02; done\n"
      "sleep $5; kill -$4 $pid 2>/dev/null\n"
      "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
      "if kill -0 $pid 2>/dev/null; then echo hung; kill -9 $pid; fi\n"
      "wait $pid; echo \"status=$?\"\n";
  struct Case {
    const char* signal;
    int code;
    const char* delay;
  } cases[] = {{"INT", 2, "0"}, {"TERM", 15, "0.2"}, {"INT", 2, "0.5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " after " + c.delay + " s");
    if (platform::kIsWindows && std::string(c.signal) != "INT") continue;  // a console sends Ctrl-C only
    std::remove(output("alpha", 0).c_str());
    std::remove(output("alpha", 1).c_str());
    ProcessResult r =
        platform::kIsWindows
            ? platform::run_process({tavtest::program("console_interrupt"), tavtest::program("featpost"), plan.job,
                                     output("alpha", 1), std::to_string(static_cast<int>(std::atof(c.delay) * 1000))},
                                    env)
            : platform::run_process({"/bin/sh", "-c", script, "sh", tavtest::program("featpost"), plan.job,
                                     output("alpha", 1), c.signal, c.delay},
                                    env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("hung"), std::string::npos) << "the load did not end after the signal";
    if (r.out.find("status=0") != std::string::npos) {
      FAIL() << "the load ended before the signal came: " << r.out;
    }
    EXPECT_NE(r.out.find("status=" + std::to_string(c.code)), std::string::npos) << r.out;
    EXPECT_EQ(nextocc(), before);
    for (const auto& [table, rows] : row_counts(plan)) EXPECT_EQ(rows, 0) << table;
  }
  // The project is free: the next load runs at once and loads everything.
  std::remove(output("alpha", 0).c_str());
  ProcessResult again = featpost(plan.job);
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  for (const auto& f : plan.features) {
    if (f.table.empty()) continue;
    EXPECT_EQ(number("select count(*) from " + f.table), f.rows) << f.table;
  }
}

// Rows travel in batches of elements; a row the database refuses in the
// middle of a batch makes the load set the batch back and load it one by one.
// Either way the load is the one a load without batches makes: exit code,
// what it says, every output file byte for byte, every row, the catalog.
TEST_P(E2EOnBackend, BatchedLoadIsTheLoadOneByOne) {
  const capgen::Plan plan = job("alpha", 2500, 23);
  // One table refuses every row from the middle of its rows on.
  std::string table;
  long long rows = 0;
  for (const auto& f : plan.features)
    if (!f.table.empty() && f.rows > rows) {
      table = f.table;
      rows = f.rows;
    }
  ASSERT_GT(rows, 20) << "a table with rows enough to fail in the middle";
  ProcessResult refuse = run("zdbadmin", {"sql", schema, platform::format("create unique index refuse_half on %s "
                                                                          "((mslink %% %lld))",
                                                                          table.c_str(), rows / 2)});
  ASSERT_EQ(refuse.exit_code, 0) << refuse.err;
  const auto before = nextocc();
  const std::string dgn = platform::join_path(project, "dgn");

  struct Load {
    ProcessResult r;
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::vector<std::string>>> tables;
    std::map<std::string, long long> occ;
  };
  auto load = [&](const char* batch_elements) {
    std::vector<EnvChange> with = env;
    with.push_back({"TAV_BATCH_ELEMENTS", std::string(batch_elements)});
    Load l;
    l.r = tavtest::run("featpost", {plan.job}, with);
    std::vector<std::string> names;
    platform::list_directory(dgn, names);
    for (const std::string& n : names) l.files[n] = tavtest::slurp(platform::join_path(dgn, n)).value_or("<none>");
    for (const auto& f : plan.features)
      if (!f.table.empty()) l.tables[f.table] = query("select * from " + f.table + " order by mslink");
    l.occ = nextocc();
    start_over(plan, before);
    return l;
  };
  const Load one = load("1");
  ASSERT_EQ(one.r.exit_code, 0) << one.r.out << one.r.err;
  ASSERT_NE(one.r.out.find("Error inserting into attribute table " + table), std::string::npos) << one.r.out;
  ASSERT_LT(static_cast<long long>(one.tables.at(table).size()), rows);
  ASSERT_GT(static_cast<long long>(one.tables.at(table).size()), 0);
  for (const char* size : {"1000", "7"}) {
    SCOPED_TRACE(std::string("batches of ") + size);
    const Load batched = load(size);
    EXPECT_EQ(batched.r.exit_code, one.r.exit_code);
    EXPECT_EQ(batched.r.out, one.r.out);
    EXPECT_EQ(batched.r.err, one.r.err);
    EXPECT_EQ(batched.occ, one.occ);
    EXPECT_TRUE(batched.tables == one.tables);
    ASSERT_EQ(batched.files.size(), one.files.size());
    for (const auto& [name, bytes] : one.files) EXPECT_TRUE(batched.files.at(name) == bytes) << name;
  }
}

// A batch's rows go with bound values, each table's insert compiled once; the
// rows stored are those of their statements, value for value and type for
// type (every attribute type: characters, short and long integers, float,
// double, texts with quotes, NULL), and the load is the same in all else:
// bound rows, statements in batches, one by one. On a server each value's
// text there is compared.
TEST_P(E2EOnBackend, BoundRowsStoreWhatStatementsStore) {
  const bool server = GetParam() == zdbtest::Backend::PostgreSQL;
  // Hundreds of queries, each a process: under Wine the server's case costs
  // minutes, and its client code is the native build's.
  if (server && platform::kIsWindows) GTEST_SKIP() << "the server's rows are compared in the native suite";
  const capgen::Plan plan = job("alpha", 1500, 41);
  const auto before = nextocc();
  const std::string dgn = platform::join_path(project, "dgn");
  std::map<std::string, std::vector<std::string>> known;  // the columns of each table, asked once
  auto columns = [&](const std::string& table) {
    std::vector<std::string>& out = known[table];
    if (out.empty())
      for (const auto& col : query(server ? "select column_name from information_schema.columns where table_name = '" +
                                                table + "' and table_schema = current_schema() order by ordinal_position"
                                          : "select name from pragma_table_info('" + table + "') order by cid"))
        out.push_back(col.at(0));
    return out;
  };
  // Every value of a table as "type:value", reals with all their digits (on
  // a server: its text there, which is a real's shortest exact form).
  auto stored = [&](const std::string& table) {
    std::string expr;
    for (const std::string& c : columns(table))
      expr += (expr.empty() ? "" : " || ' ' || ") +
              (server ? "coalesce(cast(" + c + " as text), 'NULL')"
                      : std::string("typeof(") + c + ") || ':' || case typeof(" + c +
                            ") when 'real' then printf('%!.17g', " + c + ") else quote(" + c + ") end");
    return query("select " + expr + " from " + table + " order by mslink");
  };
  struct Load {
    ProcessResult r;
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::vector<std::string>>> tables;
    std::map<std::string, long long> occ;
    std::set<std::string> types;  // of the values stored
  };
  auto load = [&](const char* name, const char* value) {
    std::vector<EnvChange> with = env;
    with.push_back({name, std::string(value)});
    Load l;
    l.r = tavtest::run("featpost", {plan.job}, with);
    std::vector<std::string> names;
    platform::list_directory(dgn, names);
    for (const std::string& n : names) l.files[n] = tavtest::slurp(platform::join_path(dgn, n)).value_or("<none>");
    for (const auto& f : plan.features) {
      if (f.table.empty()) continue;
      l.tables[f.table] = stored(f.table);
      if (server) continue;
      std::string types;
      for (const std::string& c : columns(f.table))
        types += (types.empty() ? "" : " union ") + std::string("select typeof(") + c + ") from " + f.table;
      for (const auto& t : query(types)) l.types.insert(t.at(0));
    }
    l.occ = nextocc();
    start_over(plan, before);
    return l;
  };
  const Load bound = load("TAV_BOUND_ROWS", "1");
  ASSERT_EQ(bound.r.exit_code, 0) << bound.r.out << bound.r.err;
  long long rows = 0;
  for (const auto& [table, values] : bound.tables) rows += static_cast<long long>(values.size());
  ASSERT_GT(rows, 1000);
  if (!server) {
    EXPECT_EQ(bound.types, (std::set<std::string>{"integer", "null", "real", "text"}));
  }
  struct Way {
    const char* name;
    const char* value;
  };
  for (const Way& way : {Way{"TAV_BOUND_ROWS", "0"}, Way{"TAV_BATCH_ELEMENTS", "1"}}) {
    SCOPED_TRACE(std::string(way.name) + "=" + way.value);
    const Load other = load(way.name, way.value);
    EXPECT_EQ(other.r.exit_code, bound.r.exit_code);
    EXPECT_EQ(other.r.out, bound.r.out);
    EXPECT_EQ(other.r.err, bound.r.err);
    EXPECT_EQ(other.occ, bound.occ);
    for (const auto& [table, values] : bound.tables) EXPECT_TRUE(other.tables.at(table) == values) << table;
    ASSERT_EQ(other.files.size(), bound.files.size());
    for (const auto& [name, bytes] : bound.files) EXPECT_TRUE(other.files.at(name) == bytes) << name;
  }
}

#ifndef _WIN32
// On a server a load's round trips grow with its batches, not with its rows:
// counted through a proxy in front of the server.
// A proxy in front of the test server that counts round trips, and the
// server's address through it (empty when the server is not reached by TCP).
struct CountingProxy {
  std::unique_ptr<tavtest::LatencyProxy> proxy;
  std::string uri;
  explicit CountingProxy(const std::string& server_uri) {
    const std::size_t at = server_uri.find('@'), slash = server_uri.find('/', at == std::string::npos ? 13 : at);
    const std::size_t host_at = at == std::string::npos ? 13 : at + 1;
    const std::string host_port = server_uri.substr(host_at, slash - host_at);
    const std::size_t colon = host_port.rfind(':');
    if (host_port.empty() || colon == std::string::npos || slash == std::string::npos) return;
    proxy = std::make_unique<tavtest::LatencyProxy>(host_port.substr(0, colon),
                                                    std::atoi(host_port.substr(colon + 1).c_str()), 0);
    if (!proxy->ok()) return;
    uri = server_uri.substr(0, host_at) + "127.0.0.1:" + std::to_string(proxy->port()) + server_uri.substr(slash);
  }
};

TEST_P(E2EOnBackend, RoundTripsGrowWithBatchesNotWithRows) {
  if (GetParam() != zdbtest::Backend::PostgreSQL) GTEST_SKIP() << "round trips to a server";
  const capgen::Plan plan = job("alpha", 3000, 31, true, "lines");
  // The schema again, reached through the proxy.
  CountingProxy counting(server->uri());
  if (counting.uri.empty()) GTEST_SKIP() << "the test server is not reached by TCP: " << server->uri();
  tavtest::LatencyProxy& proxy = *counting.proxy;
  const std::string via = counting.uri;
  ASSERT_EQ(run("zdbadmin", {"detach", schema}).exit_code, 0);
  ProcessResult attached = run("zdbadmin", {"attach", schema, "--server", via});
  ASSERT_EQ(attached.exit_code, 0) << attached.out << attached.err;

  const auto before = nextocc();
  long long rows = 0;
  auto trips = [&](const char* batch_elements) {
    std::vector<EnvChange> with = env;
    with.push_back({"TAV_BATCH_ELEMENTS", std::string(batch_elements)});
    const long long start = proxy.round_trips();
    ProcessResult r = tavtest::run("featpost", {plan.job}, with);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const long long made = proxy.round_trips() - start;
    rows = 0;
    for (const auto& [table, n] : row_counts(plan)) rows += n;
    start_over(plan, before);
    return made;
  };
  const long long one_by_one = trips("1");
  const long long loaded_rows = rows;
  const long long batched = trips("1000");
  ASSERT_GT(loaded_rows, 1000);
  EXPECT_GE(one_by_one, loaded_rows) << "one round trip or more for each row";
  EXPECT_LT(batched * 10, one_by_one) << batched << " round trips in batches, " << one_by_one << " one by one";
}

// The translators on a server: tblx2tav costs one round trip per feature
// (its catalog rows, row, table registration and table together),
// whatever the feature's attributes; tav2tblx describes every attribute table at once,
// so its round trips do not grow with the features. Counted on two tables,
// 16 and 48 features of 5 attributes.
TEST_P(E2EOnBackend, TranslatorRoundTripsGrowByAFewPerFeature) {
  if (GetParam() != zdbtest::Backend::PostgreSQL) GTEST_SKIP() << "round trips to a server";
  CountingProxy counting(server->uri());
  if (counting.uri.empty()) GTEST_SKIP() << "the test server is not reached by TCP: " << server->uri();
  const std::string tessera = platform::join_path(platform::self_exe_dir(), "..");
  struct Trips {
    long long in = 0, out = 0;
  };
  auto trips = [&](int categories) {
    const std::string name = "tr" + std::to_string(categories);
    const std::string home = dir.file(name + "-project"), out = dir.file(name);
    EXPECT_EQ(run("tavproject", {"create", home, "--schema", name, "--server", counting.uri}).exit_code, 0);
    ProcessResult g = run("capturegen", {out, "--elements", "10", "--categories", std::to_string(categories),
                                         "--features", "8", "--attributes", "5", "--mix", "lines", "--seed", "1",
                                         "--name", name, "--schema", name, "--project", home});
    EXPECT_EQ(g.exit_code, 0) << g.err;
    Trips t;
    long long start = counting.proxy->round_trips();
    ProcessResult in = run("tblx2tav", {platform::join_path(out, name + ".tbl"), name, tessera});
    EXPECT_EQ(in.exit_code, 0) << in.out << in.err;
    t.in = counting.proxy->round_trips() - start;
    start = counting.proxy->round_trips();
    ProcessResult back = run("tav2tblx", {name, dir.file(name + "-back.tbl"), tessera});
    EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
    t.out = counting.proxy->round_trips() - start;
    EXPECT_EQ(number_in(name, "select count(*) from feature"), 8LL * categories);
    return t;
  };
  const Trips small = trips(2), large = trips(6);
  const long long more = 32;  // features
  // One a feature; a run may make a few more of its own (the client reads
  // the declared types of tables it meets as it goes), not a few per feature.
  EXPECT_LE(large.in - small.in, more + 8) << small.in << " and " << large.in << " round trips";
  EXPECT_LE(large.out - small.out, 4) << small.out << " and " << large.out << " round trips";
}
#endif

// Two loads into one project at once: every row arrives, no mslink twice.
TEST_P(E2EOnBackend, TwoLoadsAtOnceHandOutDisjointMslinks) {
  const capgen::Plan a = job("alpha", 3000, 15);
  const capgen::Plan b = job("bravo", 3000, 16, false);  // the same table: the schema is filled once
  const auto before = nextocc();
  ProcessResult ra, rb;
  std::thread ta([&] { ra = featpost(a.job); });
  std::thread tb([&] { rb = featpost(b.job); });
  ta.join();
  tb.join();
  ASSERT_EQ(ra.exit_code, 0) << ra.out << ra.err;
  ASSERT_EQ(rb.exit_code, 0) << rb.out << rb.err;
  const auto after = nextocc();
  for (std::size_t i = 0; i < a.features.size(); ++i) {
    const auto& f = a.features[i];
    if (f.table.empty()) continue;
    SCOPED_TRACE(f.table);
    ASSERT_EQ(b.features[i].table, f.table);
    const long long rows = f.rows + b.features[i].rows;
    EXPECT_EQ(number("select count(*) from " + f.table), rows);
    EXPECT_EQ(number("select count(distinct mslink) from " + f.table), rows);
    EXPECT_EQ(after.at(f.table), before.at(f.table) + rows);
  }
}


// ---- Many sheets in one project ----

// The files of one load as its record and its index name them: file 0 by
// the record's prefix, then every file the index lists.
struct LoadFiles {
  std::string prefix;
  std::vector<std::string> paths;  // [0] is file 0
};
LoadFiles load_files(const std::string& project, const std::string& name) {
  const std::string dgn = platform::join_path(project, "dgn");
  BL_load_record record;
  EXPECT_TRUE(BL_read_load_record(BL_load_record_path(dgn, name), record)) << name;
  EXPECT_TRUE(record.committed) << name;
  LoadFiles f{record.prefix, {platform::join_path(dgn, record.prefix + "0.dgn")}};
  for (const std::string& n : BL_index_file_names(tavtest::slurp(platform::join_path(dgn, name + ".idx")).value_or("")))
    f.paths.push_back(platform::join_path(dgn, n));
  return f;
}

// The attribute rows (entity, mslink) the elements of a load's files link to.
std::set<std::pair<long long, long long>> linked_rows(const LoadFiles& f) {
  std::set<std::pair<long long, long long>> rows;
  for (const std::string& path : f.paths)
    for (const DbLink& l : database_links(path).links)
      if (!l.feature_row) rows.insert({l.entity, l.mslink});
  return rows;
}

// Every file of the dgn directory with its bytes, the locks aside.
std::map<std::string, std::string> dgn_files(const std::string& project) {
  const std::string dgn = platform::join_path(project, "dgn");
  std::vector<std::string> names;
  EXPECT_TRUE(platform::list_directory(dgn, names));
  std::map<std::string, std::string> out;
  for (const std::string& n : names)
    if (!n.ends_with(".lock")) out[n] = tavtest::slurp(platform::join_path(dgn, n)).value_or("<unreadable>");
  return out;
}

// Twenty sheets (six under Wine) whose names share their first five letters load into one
// project: each takes a prefix of its own by the documented rule, its index
// lists files that hold exactly its own elements, and no row is linked from
// two loads; nothing asks about another sheet's files.
TEST_F(E2E, SheetsWhoseNamesShareFiveLettersKeepTheirOwnFiles) {
  std::vector<capgen::Plan> sheets;
  // Under Wine every program starts slowly: fewer sheets there.
  const int count = platform::kIsWindows ? 6 : 20;
  for (int i = 1; i <= count; ++i) sheets.push_back(job(platform::format("sheet_%03d", i), 40, 100 + i, i == 1));
  for (const capgen::Plan& s : sheets) {
    ProcessResult r = featpost(s.job);  // nothing on standard input: a question would end the load
    ASSERT_EQ(r.exit_code, 0) << s.job << r.out << r.err;
    EXPECT_EQ(r.out.find("Do you wish to continue"), std::string::npos) << r.out;
  }
  std::set<std::string> prefixes, files;
  std::set<std::pair<long long, long long>> all;
  long long planned_rows = 0;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const capgen::Plan& s = sheets[i];
    const std::string name = platform::format("sheet_%03d", static_cast<int>(i + 1));
    SCOPED_TRACE(name);
    const LoadFiles f = load_files(project, name);
    EXPECT_TRUE(prefixes.insert(f.prefix).second) << f.prefix;
    if (i < 3) {
      EXPECT_EQ(f.prefix, (std::vector<std::string>{"sheet", "sheea", "sheeb"}[i]));
    }
    std::map<int, long long> expected = {{0, s.file0_elements}};
    for (const auto& c : s.categories)
      if (c.file != 0) expected[c.file] = c.elements;
    ASSERT_EQ(f.paths.size(), expected.size());
    for (std::size_t k = 0; k < f.paths.size(); ++k) {
      EXPECT_TRUE(files.insert(f.paths[k]).second) << f.paths[k];
      EXPECT_EQ(dgndump(f.paths[k]).elements, s.seed_elements + expected[static_cast<int>(k)]) << f.paths[k];
    }
    for (const auto& row : linked_rows(f)) EXPECT_TRUE(all.insert(row).second) << row.first << "/" << row.second;
    for (const auto& feature : s.features) planned_rows += feature.rows;
  }
  long long rows = 0;
  for (const auto& [table, count] : row_counts(sheets[0])) rows += count;
  EXPECT_EQ(rows, planned_rows);
  EXPECT_EQ(static_cast<long long>(all.size()), planned_rows);  // every row is linked, from one load
}

// A reload replaces its load: the earlier rows go (none of their mslinks
// stays), the new ones come, and files of the earlier load that the new one
// does not write again go too.
TEST_F(E2E, AReloadReplacesItsLoad) {
  const capgen::Plan first = job("alpha", 600, 41);
  ASSERT_EQ(featpost(first.job).exit_code, 0);
  const auto earlier = linked_rows(load_files(project, "alpha"));
  const std::size_t earlier_files = load_files(project, "alpha").paths.size();
  ProcessResult r = run("featpost", {first.job}, "Y\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Replacing"), std::string::npos) << r.out;
  expect_whole_load(first);
  for (const auto& row : linked_rows(load_files(project, "alpha"))) EXPECT_EQ(earlier.count(row), 0u);

  // The sheet changed: three elements touch fewer categories.
  const capgen::Plan changed = job("alpha", 3, 42, false);
  r = run("featpost", {changed.job}, "Y\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_whole_load(changed);
  const LoadFiles now = load_files(project, "alpha");
  ASSERT_LT(now.paths.size(), earlier_files);
  for (const auto& [name, bytes] : dgn_files(project)) {
    const bool of_the_load = name == "alpha.idx" || name == "alpha.load" ||
                             std::find(now.paths.begin(), now.paths.end(),
                                       platform::join_path(platform::join_path(project, "dgn"), name)) != now.paths.end();
    EXPECT_TRUE(of_the_load) << name << " stayed";
  }
}

// A reload that is killed or fails before its commit leaves the earlier
// load whole, its rows (taken out inside the reload's transaction) and its
// files; one that committed and could not switch its files is finished by
// the next load, and the project then holds the reload alone.
TEST_F(E2E, AReloadKilledOrFailingLeavesTheEarlierLoadWhole) {
  // Large enough for the kill to land inside the load (the kill is a POSIX one).
  const capgen::Plan plan = job("alpha", platform::kIsWindows ? 2000 : 30000, 43, true, "lines");
  ASSERT_EQ(featpost(plan.job).exit_code, 0);
  const auto files = dgn_files(project);
  const auto occ = nextocc();
  const auto rows = linked_rows(load_files(project, "alpha"));
  std::set<std::string> tables;
  for (const auto& f : plan.features) tables.insert(f.table);
  // Every file as it was (a killed load's temporaries aside, which the next
  // load sweeps), the catalog as it was, and every row of the earlier load.
  auto earlier_whole = [&] {
    auto left = dgn_files(project);
    for (auto it = left.begin(); it != left.end();) it = it->first.ends_with(".tmp") ? left.erase(it) : std::next(it);
    EXPECT_EQ(left, files);
    EXPECT_EQ(nextocc(), occ);
    expect_whole_load(plan);
    for (const auto& t : query("select entitynum, tablename from mscatalog")) {
      if (!tables.count(t[1])) continue;
      std::set<long long> present;
      for (const auto& row : query("select mslink from " + t[1])) present.insert(std::stoll(row[0]));
      for (const auto& [entity, mslink] : rows) {
        if (entity == std::stoll(t[0])) {
          EXPECT_TRUE(present.count(mslink)) << t[1] << " " << mslink;
        }
      }
    }
  };
  if (!platform::kIsWindows) {
    // Killed once its first category file is being written: after the
    // earlier rows were taken out, before the commit.
    const std::string script =
        "echo y | \"$1\" \"$2\" >/dev/null 2>&1 & pid=$!\n"
        "while ! ls \"$3\".*.tmp >/dev/null 2>&1 && kill -0 $pid 2>/dev/null; do sleep 0.01; done\n"
        "kill -9 $pid 2>/dev/null; wait $pid; echo \"status=$?\"\n";
    ProcessResult r = platform::run_process({"/bin/sh", "-c", script, "sh", tavtest::program("featpost"), plan.job,
                                             load_files(project, "alpha").paths.at(1)},
                                            env);
    ASSERT_NE(r.out.find("status=137"), std::string::npos) << "the reload ended before it could be killed: " << r.out;
    earlier_whole();
  }
  // Failing: the disk fills under the outputs; the journal cannot be written.
  const std::vector<EnvChange> plain = env;
  for (const char* fault : {"write:3:ENOSPC", "open:1:ENOSPC:alpha.idx.journal"}) {
    SCOPED_TRACE(fault);
    env.push_back({"TAV_FILE_FAULT", fault});
    ProcessResult r = run("featpost", {plan.job}, "Y\n");
    env = plain;
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    earlier_whole();
  }
  // Committed, and no file could be put in place: the next run on the
  // project finishes the switch (here an unload of a sheet loaded since),
  // and the project holds the reload alone.
  env.push_back({"TAV_FILE_FAULT", "rename:1:EIO"});
  ProcessResult r = run("featpost", {plan.job}, "Y\n");
  env = plain;
  EXPECT_EQ(r.exit_code, 53) << r.out << r.err;
  const capgen::Plan other = job("bravo", 50, 44, false);
  ASSERT_EQ(featpost(other.job).exit_code, 0);
  ASSERT_EQ(run("featpost", {"--unload", other.job}).exit_code, 0);
  for (const auto& f : plan.features) {
    if (f.table.empty()) continue;
    EXPECT_EQ(number("select count(*) from " + f.table), f.rows) << f.table;
    EXPECT_EQ(number("select count(distinct mslink) from " + f.table), f.rows) << f.table;
  }
  for (const auto& row : linked_rows(load_files(project, "alpha"))) EXPECT_EQ(rows.count(row), 0u);
  for (const auto& [name, bytes] : dgn_files(project))
    EXPECT_FALSE(name.ends_with(".tmp") || name.ends_with(".journal") || name.starts_with("bravo")) << name;
}

// An unload takes exactly one load out: its rows, its files, its index and
// its record; another load stays as it was. It refuses, touching nothing,
// when the project holds no load of the input or when the load's files no
// longer match its index.
TEST_F(E2E, UnloadTakesOutExactlyOneLoad) {
  const capgen::Plan alpha = job("alpha", 300, 51);
  const capgen::Plan bravo = job("bravo", 300, 52, false);
  ASSERT_EQ(featpost(alpha.job).exit_code, 0);
  ASSERT_EQ(featpost(bravo.job).exit_code, 0);
  const LoadFiles bravo_files = load_files(project, "bravo");
  const auto bravo_rows = linked_rows(bravo_files);
  std::map<std::string, std::string> kept;
  for (const std::string& p : bravo_files.paths) kept[p] = tavtest::slurp(p).value_or("");

  ProcessResult r = run("featpost", {"--unload", alpha.job});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("taken out of the project"), std::string::npos) << r.out;
  for (const auto& [name, bytes] : dgn_files(project)) EXPECT_FALSE(name.starts_with("alpha")) << name;
  expect_whole_load(bravo, false);
  for (const auto& [p, bytes] : kept) EXPECT_EQ(tavtest::slurp(p).value_or(""), bytes) << p;
  EXPECT_EQ(linked_rows(load_files(project, "bravo")), bravo_rows);

  r = run("featpost", {"--unload", alpha.job});
  EXPECT_EQ(r.exit_code, 38) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("holds no load of alpha"), std::string::npos) << r.out << r.err;

  // Files that no longer match the index: one missing, one cut short.
  ASSERT_EQ(featpost(alpha.job).exit_code, 0);
  const LoadFiles f = load_files(project, "alpha");
  const auto occ = nextocc();
  const auto counts = row_counts(alpha);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"a listed file is missing", [](const std::string& p) { ASSERT_TRUE(platform::remove_file(p)); }},
      {"a listed file is cut short", [](const std::string& p) {
         const std::string bytes = tavtest::slurp(p).value_or("");
         ASSERT_TRUE(platform::write_text_file(p, bytes.substr(0, bytes.size() / 2 + 1)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = tavtest::slurp(f.paths.at(1)).value_or("");
    c.spoil(f.paths.at(1));
    r = run("featpost", {"--unload", alpha.job});
    EXPECT_EQ(r.exit_code, 39) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(f.paths.at(1)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(nextocc(), occ);
    EXPECT_EQ(row_counts(alpha), counts);
    ASSERT_TRUE(platform::write_text_file(f.paths.at(1), bytes));
  }
  // Standard output on a full disk: the caller could not tell what happened,
  // so nothing is taken out.
  r = tavtest::run_to_full_disk("featpost", {"--unload", alpha.job}, env);
  if (r.started) {
    EXPECT_EQ(r.exit_code, 60) << r.err;
    EXPECT_EQ(row_counts(alpha), counts);
    EXPECT_TRUE(platform::file_exists(f.paths.at(1)));
  }
  r = run("featpost", {"--unload", alpha.job});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_whole_load(bravo, false);
}

// The Windows build, run under Wine on the same job, writes the same output
// design files byte for byte and the same index (paths aside).
std::string parent_dir(const std::string& p) {
  const std::size_t cut = p.find_last_of('/');
  return cut == std::string::npos || cut == 0 ? p : p.substr(0, cut);
}
std::string windows_path(const std::string& unix_path) {
  std::string w = "Z:" + unix_path;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}
// (category name, output file name) per line of an index file.
std::vector<std::pair<std::string, std::string>> index_lines(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(tavtest::slurp(path).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() <= 22) {
      out.push_back({line, ""});
      continue;
    }
    const std::string file = trim(line.substr(22));
    out.push_back({line.substr(0, 22), file.substr(file.find_last_of("/\\") + 1)});
  }
  return out;
}

TEST_F(E2E, WindowsBuildWritesTheSameFiles) {
  if (platform::kIsWindows) GTEST_SKIP() << "compares the native build with the Windows build under Wine";
  const std::string root = parent_dir(parent_dir(platform::self_exe_dir()));
  std::string win_bin = platform::join_path(platform::join_path(root, "build-win"), "bin");
  if (auto v = platform::get_env("TAV_WINDOWS_BIN"); v && !v->empty()) win_bin = *v;
  const std::string wine_run = root + "/cmake/wine-run.sh";
  for (const char* exe : {"featpost.exe", "tavproject.exe", "zdbadmin.exe", "capturegen.exe", "i9zdb6.dll"})
    if (!platform::file_exists(platform::join_path(win_bin, exe)))
      GTEST_SKIP() << "the Windows build is needed in " << win_bin << " (or TAV_WINDOWS_BIN)";
  if (platform::find_program("wine").empty() || !platform::file_exists(wine_run))
    GTEST_SKIP() << "Wine is needed to run the Windows build";

  const capgen::Plan plan = job("alpha", 400, 21);
  ProcessResult native = featpost(plan.job);
  ASSERT_EQ(native.exit_code, 0) << native.out << native.err;

  // The same job for the Windows programs, in a project and ZDB directory of their own.
  const std::string wzdb = dir.file("wzdb");
  ASSERT_TRUE(platform::make_directory(wzdb));
  std::vector<EnvChange> wenv = env;
  wenv.push_back({"ZDB_HOME", windows_path(wzdb)});
  if (!platform::get_env("WINEPREFIX")) wenv.push_back({"WINEPREFIX", root + "/build-win/wineprefix"});
  const auto wine = [&](const std::string& exe, std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {wine_run, platform::join_path(win_bin, exe)});
    return platform::run_process(args, wenv, {}, input);
  };
  const std::string wproject = dir.file("wproj");
  ProcessResult created = wine("tavproject.exe", {"create", windows_path(wproject), "--schema", "e2ew"});
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  ProcessResult sql = wine("capturegen.exe", {"--sql", windows_path(dir.file("alpha") + "/alpha.tbl")});
  ASSERT_EQ(sql.exit_code, 0) << sql.err;
  EXPECT_EQ(sql.out, run("capturegen", {"--sql", dir.file("alpha") + "/alpha.tbl"}).out);
  ProcessResult filled = wine("zdbadmin.exe", {"sql", "e2ew"}, sql.out);
  ASSERT_EQ(filled.exit_code, 0) << filled.err;
  const std::string wjob = dir.write(
      "wjob.txt", windows_path(plan.design) + "\n" + windows_path(dir.file("alpha") + "/alpha.tbl") + "\n" +
                      windows_path(dir.file("alpha") + "/alpha.att") + "\n" + windows_path(plan.seed_file) +
                      "\ne2ew\n" + windows_path(wproject) + "\n" + windows_path(root + "/build-win") + "\n");
  ProcessResult windows = wine("featpost.exe", {windows_path(wjob)});
  ASSERT_EQ(windows.exit_code, 0) << windows.out << windows.err;

  int files = 0;
  for (int index = 0; platform::file_exists(output("alpha", index)); ++index, ++files) {
    const std::string name = "alpha" + std::to_string(index) + ".dgn";
    SCOPED_TRACE(name);
    const auto w = tavtest::slurp(wproject + "/dgn/" + name);
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(*w == tavtest::slurp(output("alpha", index)).value_or("")) << "the output files differ";
  }
  EXPECT_GT(files, 1);
  EXPECT_FALSE(platform::file_exists(wproject + "/dgn/alpha" + std::to_string(files) + ".dgn"));
  const auto native_index = index_lines(project + "/dgn/alpha.idx");
  EXPECT_FALSE(native_index.empty());
  EXPECT_EQ(index_lines(wproject + "/dgn/alpha.idx"), native_index);
  // The load records agree on all but the input's path.
  BL_load_record native_record, windows_record;
  ASSERT_TRUE(BL_read_load_record(project + "/dgn/alpha.load", native_record));
  ASSERT_TRUE(BL_read_load_record(wproject + "/dgn/alpha.load", windows_record));
  EXPECT_TRUE(windows_record.committed);
  EXPECT_EQ(windows_record.prefix, native_record.prefix);
  EXPECT_EQ(windows_record.size, native_record.size);
  EXPECT_EQ(windows_record.checksum, native_record.checksum);
}

// Two workstations on one server project: this one (Linux) made the project;
// a Windows one, run under Wine with a ZDB directory and project directory of
// its own, attaches the schema and reaches the server through libpq.dll,
// with TLS required (the test cluster offers it), its password from PGPASSWORD.
struct TwoWorkstations : E2E {
  std::string win_bin, wine_run, wproject;
  std::vector<EnvChange> wenv;

  void SetUp() override {
    if (platform::kIsWindows) GTEST_SKIP() << "runs the native build and the Windows build under Wine together";
    if (std::string why = zdbtest::backend_unavailable(zdbtest::Backend::PostgreSQL); !why.empty())
      GTEST_SKIP() << why;
    const std::string root = parent_dir(parent_dir(platform::self_exe_dir()));
    win_bin = platform::join_path(platform::join_path(root, "build-win"), "bin");
    if (auto v = platform::get_env("TAV_WINDOWS_BIN"); v && !v->empty()) win_bin = *v;
    wine_run = root + "/cmake/wine-run.sh";
    for (const char* f : {"featpost.exe", "tavproject.exe", "zdbadmin.exe", "i9zdb6.dll", "libpq.dll"})
      if (!platform::file_exists(platform::join_path(win_bin, f)))
        GTEST_SKIP() << "the Windows build with libpq.dll is needed in " << win_bin << " (or TAV_WINDOWS_BIN)";
    if (platform::find_program("wine").empty() || !platform::file_exists(wine_run))
      GTEST_SKIP() << "Wine is needed to run the Windows build";
    server = std::make_unique<zdbtest::ServerDatabase>();
    ASSERT_TRUE(server->ok) << server->error;
    E2E::SetUp();

    const std::string wzdb = dir.file("wzdb");
    ASSERT_TRUE(platform::make_directory(wzdb));
    wenv = env;
    wenv.push_back({"ZDB_HOME", windows_path(wzdb)});
    wenv.push_back({"PGPASSFILE", std::nullopt});
    wenv.push_back({"PGPASSWORD", platform::get_env("TAV_TEST_PG_PASSWORD").value_or("")});
    if (!platform::get_env("WINEPREFIX")) wenv.push_back({"WINEPREFIX", root + "/build-win/wineprefix"});
    ProcessResult attached = wine("zdbadmin.exe", {"attach", schema, "--server", server->uri() + "?sslmode=require"});
    ASSERT_EQ(attached.exit_code, 0) << attached.out << attached.err;
    wproject = dir.file("wproj");
    ProcessResult created = wine("tavproject.exe", {"create", windows_path(wproject), "--schema", schema, "--existing"});
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  }

  ProcessResult wine(const std::string& exe, std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {wine_run, platform::join_path(win_bin, exe)});
    return platform::run_process(args, wenv, {}, input);
  }

  // The setup file of a job for the Windows workstation's project.
  std::string windows_job(const capgen::Plan& plan, const std::string& name) {
    const std::string base = dir.file(name) + "/" + name;
    return dir.write("w" + name + ".txt",
                     windows_path(plan.design) + "\n" + windows_path(base + ".tbl") + "\n" + windows_path(base + ".att") +
                         "\n" + windows_path(plan.seed_file) + "\n" + schema + "\n" + windows_path(wproject) + "\n" +
                         windows_path(parent_dir(win_bin)) + "\n");
  }
};

TEST_F(TwoWorkstations, WindowsAndLinuxLoadsAtOnceHandOutDisjointMslinks) {
  // The Windows workstation's connection runs over TLS.
  auto tls = tavtest::sql_rows(
      wine("zdbadmin.exe", {"sql", schema, "select ssl from pg_stat_ssl where pid = pg_backend_pid()"}).out);
  ASSERT_EQ(tls.size(), 1u);
  EXPECT_EQ(tls[0], std::vector<std::string>{"1"});

  const capgen::Plan a = job("alpha", 400, 31);
  const capgen::Plan b = job("bravo", 400, 32, false);  // the same table: the schema is filled once
  const std::string wjob = windows_job(b, "bravo");
  const auto before = nextocc();
  ProcessResult ra, rb;
  std::thread ta([&] { ra = featpost(a.job); });
  std::thread tb([&] { rb = wine("featpost.exe", {windows_path(wjob)}); });
  ta.join();
  tb.join();
  ASSERT_EQ(ra.exit_code, 0) << ra.out << ra.err;
  ASSERT_EQ(rb.exit_code, 0) << rb.out << rb.err;
  const auto after = nextocc();
  long long total = 0;
  for (std::size_t i = 0; i < a.features.size(); ++i) {
    const auto& f = a.features[i];
    if (f.table.empty()) continue;
    SCOPED_TRACE(f.table);
    ASSERT_EQ(b.features[i].table, f.table);
    const long long rows = f.rows + b.features[i].rows;
    total += rows;
    EXPECT_EQ(number("select count(*) from " + f.table), rows);
    EXPECT_EQ(number("select count(distinct mslink) from " + f.table), rows);
    EXPECT_EQ(after.at(f.table), before.at(f.table) + rows);
  }
  EXPECT_GT(total, 0);
  // Each workstation wrote its own project's output files.
  EXPECT_TRUE(platform::file_exists(output("alpha", 0)));
  EXPECT_TRUE(platform::file_exists(wproject + "/dgn/bravo0.dgn"));
}

TEST_F(TwoWorkstations, WindowsLoadKilledHalfwayCommitsNothing) {
  const capgen::Plan plan = job("bravo", 100000, 33, true, "lines");
  const std::string wjob = windows_job(plan, "bravo");
  const auto before = nextocc();
  // The shell starts the Windows load, waits for its first category file, and kills it.
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "\"$1\" \"$2\" \"$3\" </dev/null >/dev/null 2>&1 & pid=$!\n"
                                   "while ! ls \"$4\".*.tmp >/dev/null 2>&1 && kill -0 $pid 2>/dev/null; do sleep 0.02; done\n"
                                   "kill -9 $pid 2>/dev/null; wait $pid; echo \"status=$?\"\n",
                                   "sh", wine_run, platform::join_path(win_bin, "featpost.exe"), windows_path(wjob),
                                   wproject + "/dgn/bravo1.dgn"};
  ProcessResult r = platform::run_process(argv, wenv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_NE(r.out.find("status=137"), std::string::npos) << "the load ended before it could be killed: " << r.out;
  // The server noticed the lost connection and rolled its transaction back.
  EXPECT_EQ(nextocc(), before);
  for (const auto& [table, rows] : row_counts(plan)) EXPECT_EQ(rows, 0) << table;
  EXPECT_FALSE(platform::file_exists(wproject + "/dgn/bravo0.dgn"));
}

INSTANTIATE_TEST_SUITE_P(Backends, E2EOnBackend,
                         ::testing::Values(zdbtest::Backend::SQLite, zdbtest::Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<zdbtest::Backend>& info) {
                           return zdbtest::backend_name(info.param);
                         });

}  // namespace
