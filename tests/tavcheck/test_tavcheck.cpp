// tavcheck end to end: generated jobs loaded into a new project by the real
// featpost, then damaged one way at a time (a row deleted, an mslink
// repeated, nextocc lowered, an output removed or cut, a temporary planted,
// ...) and checked by the real tavcheck: each damage gives its kind of
// finding and nothing else; --repair mends the safe ones so that a second
// check passes, and leaves journals, rows and design files alone. The whole
// project also runs on a schema on the PostgreSQL test server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/test_support.h"
#include "tests/zdb/zdb_test_util.h"
#include "loader/bl_loads.h"
#include "tools/tavcheck/ck_check.h"

namespace {

using platform::EnvChange;
using platform::ProcessResult;

// The kinds of the finding lines of a text report.
std::multiset<std::string> kinds_of(const std::string& report) {
  static const std::set<std::string> known = {
      "unknown-table", "missing-row",  "unlinked-rows", "shared-row",   "duplicate-mslink",
      "low-nextocc",   "missing-file", "unreadable-index", "unowned-file", "shared-file",
      "damaged-file",  "leftover-temporary", "dead-lock-file", "journal"};
  std::multiset<std::string> kinds;
  std::size_t start = report.find('\n');  // past the summary line
  while (start != std::string::npos && start + 1 < report.size()) {
    const std::size_t end = report.find('\n', start + 1);
    const std::string line = report.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    const std::string first = line.substr(0, line.find(' '));
    if (known.count(first) != 0) kinds.insert(first);
    start = end;
  }
  return kinds;
}

// Runs of mslinks as the report gives them.
TEST(CheckRanges, RunsOfConsecutiveMslinks) {
  struct Case {
    std::vector<long long> values;
    std::size_t most;
    std::string text;
  };
  const Case cases[] = {
      {{}, 8, ""},
      {{7}, 8, "7"},
      {{9, 5, 6, 7, 8, 12, 12}, 8, "5-9, 12"},  // unsorted, repeated
      {{1, 3, 5, 7}, 2, "1, 3 and 2 more runs"},
      {{-2, -1, 0, 16777215}, 8, "-2-0, 16777215"},
  };
  for (const Case& c : cases) EXPECT_EQ(tavck::ranges_text(tavck::ranges_of(c.values), c.most), c.text);
}

// A project of its own (private registry and ZDB product directory) with
// two loads that share their attribute tables.
struct CheckedProject : ::testing::Test {
  tavtest::TempDir dir;
  std::vector<EnvChange> env;
  std::string schema = "chk";
  std::string project;
  std::string dgn;
  std::unique_ptr<zdbtest::ServerDatabase> server;  // set before SetUp: the schema goes to the test server

  void SetUp() override {
    const std::string zdb = dir.file("zdb");
    ASSERT_TRUE(platform::make_directory(zdb));
    env = tavtest::private_project_env(dir.file("registry"), zdb);
    env.push_back({"TAV_FILE_FAULT", std::nullopt});
    project = dir.file("proj");
    dgn = platform::join_path(project, "dgn");
    std::vector<std::string> create = {"create", project, "--schema", schema};
    if (server) create.insert(create.end(), {"--server", server->uri()});
    ProcessResult r = run("tavproject", create);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    load("alpha", 160, 41, true);
    load("bravo", 120, 42, false);  // the same tables: the schema is filled once
  }

  ProcessResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
    return tavtest::run(program, args, env, {}, input);
  }

  void load(const std::string& name, long long elements, int seed, bool fill) {
    const std::string out = dir.file(name);
    ProcessResult g = run("capturegen", {out, "--elements", std::to_string(elements), "--categories", "3", "--seed",
                                         std::to_string(seed), "--name", name, "--schema", schema, "--project",
                                         project});
    ASSERT_EQ(g.exit_code, 0) << g.err;
    if (fill) {
      ProcessResult sql = run("capturegen", {"--sql", platform::join_path(out, name + ".tbl")});
      ASSERT_EQ(sql.exit_code, 0) << sql.err;
      ProcessResult filled = run("zdbadmin", {"sql", schema}, sql.out);
      ASSERT_EQ(filled.exit_code, 0) << filled.err;
    }
    ProcessResult r = run("featpost", {platform::join_path(out, "job.txt")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  std::vector<std::vector<std::string>> query(const std::string& statement) {
    ProcessResult r = run("zdbadmin", {"sql", schema, statement});
    EXPECT_EQ(r.exit_code, 0) << statement << "\n" << r.err;
    return tavtest::sql_rows(r.out);
  }

  void sql(const std::string& statement) { query(statement); }

  // An attribute table the loads put rows into, and its smallest mslink.
  std::pair<std::string, std::string> a_linked_row() {
    for (const auto& row : query("select distinct tablename from feature where tablename is not null")) {
      if (row.empty() || row[0].empty() || row[0] == "NULL") continue;
      const auto min = query("select min(mslink) from " + row[0]);
      if (!min.empty() && !min[0].empty() && min[0][0] != "NULL") return {row[0], min[0][0]};
    }
    ADD_FAILURE() << "no attribute table has rows";
    return {};
  }

  std::string file(const std::string& name) const { return platform::join_path(dgn, name); }

  ProcessResult tavcheck(std::vector<std::string> args) {
    args.insert(args.begin(), project);
    return run("tavcheck", args);
  }
};

TEST_F(CheckedProject, WholeAfterSeveralLoads) {
  ProcessResult r = tavcheck({});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), project + ": whole") << r.out;
  EXPECT_TRUE(kinds_of(r.out).empty()) << r.out;
  EXPECT_NE(r.out.find("attribute linkages"), std::string::npos) << r.out;

  ProcessResult j = tavcheck({"--json"});
  EXPECT_EQ(j.exit_code, 0) << j.out << j.err;
  EXPECT_NE(j.out.find("\"whole\": true"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"findings\": []"), std::string::npos) << j.out;

  // A reload replaces its load's rows and files, an unload takes a load out:
  // the project stays whole.
  ProcessResult reload = run("featpost", {platform::join_path(dir.file("alpha"), "job.txt")}, "Y\n");
  ASSERT_EQ(reload.exit_code, 0) << reload.out << reload.err;
  ProcessResult reloaded = tavcheck({});
  EXPECT_EQ(reloaded.exit_code, 0) << reloaded.out;
  ProcessResult unload = run("featpost", {"--unload", platform::join_path(dir.file("bravo"), "job.txt")});
  ASSERT_EQ(unload.exit_code, 0) << unload.out << unload.err;
  ProcessResult unloaded = tavcheck({});
  EXPECT_EQ(unloaded.exit_code, 0) << unloaded.out;
}

// One damage, the kinds of finding it must give, and nothing else.
struct Damage {
  const char* name;
  std::function<void(CheckedProject&)> make;
  std::set<std::string> kinds;  // one finding per table or file: how many depends on the generated job
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> all = {
      {"RowDeleted",
       [](CheckedProject& p) {
         const auto [table, mslink] = p.a_linked_row();
         p.sql("delete from " + table + " where mslink = " + mslink);
       },
       {"missing-row"}},
      {"MslinkRepeated",
       [](CheckedProject& p) {
         const auto [table, mslink] = p.a_linked_row();
         p.sql("insert into " + table + " select * from " + table + " where mslink = " + mslink);
       },
       {"duplicate-mslink"}},
      {"NextoccLowered",
       [](CheckedProject& p) {
         const auto [table, mslink] = p.a_linked_row();
         p.sql("update mscatalog set nextocc = " + mslink + " where tablename = '" + table + "'");
       },
       {"low-nextocc"}},
      {"TableLeftOutOfTheCatalog",
       [](CheckedProject& p) {
         const auto [table, mslink] = p.a_linked_row();
         p.sql("delete from mscatalog where tablename = '" + table + "'");
       },
       {"unknown-table"}},
      {"RowNotLinked",
       [](CheckedProject& p) {
         const auto [table, mslink] = p.a_linked_row();
         p.sql("update " + table + " set mslink = 9000000 where mslink = " + mslink);
         p.sql("update mscatalog set nextocc = 9000001 where tablename = '" + table + "'");
       },
       {"missing-row", "unlinked-rows"}},
      {"OutputRemoved",
       [](CheckedProject& p) { ASSERT_TRUE(platform::remove_file(p.file("alpha1.dgn"))); },
       // Its elements' rows are linked by nothing now.
       {"missing-file", "unlinked-rows"}},
      {"EndMarkerCut",
       [](CheckedProject& p) {
         const std::string text = tavtest::slurp(p.file("alpha2.dgn")).value_or("");
         ASSERT_GT(text.size(), 2u);
         ASSERT_TRUE(platform::write_text_file(p.file("alpha2.dgn"), text.substr(0, text.size() - 2)));
       },
       {"damaged-file"}},
      {"FileNoLoadOwns",
       [](CheckedProject& p) {
         ASSERT_TRUE(platform::write_text_file(p.file("zulu1.dgn"),
                                               tavtest::slurp(p.file("alpha1.dgn")).value_or("")));
       },
       {"unowned-file"}},
      {"FileOfOneLoadInAnother",
       [](CheckedProject& p) {
         // bravo's file 1 now holds alpha's elements: their rows are linked by
         // both loads, and bravo's own rows of that file by none.
         ASSERT_TRUE(platform::write_text_file(p.file("bravo1.dgn"),
                                               tavtest::slurp(p.file("alpha1.dgn")).value_or("")));
       },
       {"shared-row", "unlinked-rows"}},
      {"IndexListsAFileOfAnotherLoad",
       [](CheckedProject& p) {
         std::string index = tavtest::slurp(p.file("bravo.idx")).value_or("");
         const std::size_t at = index.find("bravo1.dgn");
         ASSERT_NE(at, std::string::npos) << index;
         index.replace(at, 10, "alpha1.dgn");
         ASSERT_TRUE(platform::write_text_file(p.file("bravo.idx"), index));
       },
       {"shared-file", "unowned-file", "unlinked-rows"}},
      {"CommittedLoadWithoutIndex",
       [](CheckedProject& p) {
         BL_load_record record;
         record.prefix = "charl";
         record.input = "charlie.dgn";
         record.committed = true;
         record.size = 10;
         record.checksum = "0123456789abcdef";
         ASSERT_TRUE(platform::write_text_file(BL_load_record_path(p.dgn, "charlie"), BL_load_record_text(record)));
         // A claim (a load that has not committed) is no finding.
         record.committed = false;
         record.prefix = "delta";
         ASSERT_TRUE(platform::write_text_file(BL_load_record_path(p.dgn, "delta"), BL_load_record_text(record)));
       },
       {"missing-file"}},
      {"IndexUnreadable",
       [](CheckedProject& p) {
         // Larger than any index: the loads' reader takes no list from it.
         const std::string index = tavtest::slurp(p.file("bravo.idx")).value_or("");
         ASSERT_TRUE(platform::write_text_file(p.file("bravo.idx"), index + std::string(4 * 1024 * 1024, ' ')));
       },
       // bravo's files, named by its prefix, stand for what the index lists.
       {"unreadable-index"}},
      {"TemporaryAndLockOfAGoneLoad",
       [](CheckedProject& p) {
         ASSERT_TRUE(platform::write_text_file(p.file("alpha1.dgn.999999.tmp"), "x"));
         ASSERT_TRUE(platform::write_text_file(p.file("featpost.999999.lock"), ""));
         ASSERT_TRUE(platform::write_text_file(p.file("featpost.999998.lock"), ""));
       },
       {"leftover-temporary", "dead-lock-file"}},
      {"JournalOfAStoppedLoad",
       [](CheckedProject& p) {
         ASSERT_TRUE(platform::write_text_file(
             p.file("alpha.idx.journal"),
             "featpost-journal\t1\nfile\t" + p.file("alpha1.dgn.999997.tmp") + "\t" + p.file("alpha1.dgn") + "\nend\n"));
         // The journal's own temporary is the journal's to finish: no finding of its own.
         ASSERT_TRUE(platform::write_text_file(p.file("alpha1.dgn.999997.tmp"), "x"));
       },
       {"journal"}},
  };
  return all;
}

struct DamagedProject : CheckedProject, ::testing::WithParamInterface<std::size_t> {};

TEST_P(DamagedProject, ReportsItsFindingAndNothingElse) {
  const Damage& d = damages()[GetParam()];
  d.make(*this);
  ProcessResult r = tavcheck({});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::multiset<std::string> found = kinds_of(r.out);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), d.kinds) << r.out;
  // The summary line counts them.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')).find(": " + std::to_string(found.size()) + " finding"),
            project.size())
      << r.out;

  ProcessResult j = tavcheck({"--json"});
  EXPECT_EQ(j.exit_code, 1) << j.out;
  EXPECT_NE(j.out.find("\"whole\": false"), std::string::npos) << j.out;
  for (const std::string& kind : d.kinds) EXPECT_NE(j.out.find("\"kind\": \"" + kind + "\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Each, DamagedProject, ::testing::Range<std::size_t>(0, damages().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(damages()[info.param].name);
                         });

// --repair removes leftovers and raises nextocc; a second check passes. It
// leaves a journal (and says the next load finishes it) and never touches rows.
TEST_F(CheckedProject, RepairMendsTheSafeFindings) {
  const auto [table, mslink] = a_linked_row();
  const std::string rows_before = query("select count(*) from " + table)[0][0];
  const std::string largest = query("select max(mslink) from " + table)[0][0];
  sql("update mscatalog set nextocc = 1 where tablename = '" + table + "'");
  ASSERT_TRUE(platform::write_text_file(file("alpha1.dgn.999999.tmp"), "x"));
  ASSERT_TRUE(platform::write_text_file(file("featpost.999999.lock"), ""));

  // Without --repair nothing changes.
  ProcessResult check = tavcheck({});
  EXPECT_EQ(check.exit_code, 1) << check.out;
  EXPECT_TRUE(platform::file_exists(file("alpha1.dgn.999999.tmp")));
  EXPECT_EQ(query("select nextocc from mscatalog where tablename = '" + table + "'")[0][0], "1");

  ProcessResult r = tavcheck({"--repair"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            project + ": 3 findings: 1 low-nextocc, 1 leftover-temporary, 1 dead-lock-file; 3 repaired");
  EXPECT_NE(r.out.find("repair: " + table + ": nextocc raised to " + std::to_string(std::stoll(largest) + 1)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("repair: dgn/alpha1.dgn.999999.tmp: removed"), std::string::npos) << r.out;
  EXPECT_FALSE(platform::file_exists(file("alpha1.dgn.999999.tmp")));
  EXPECT_FALSE(platform::file_exists(file("featpost.999999.lock")));
  EXPECT_EQ(query("select nextocc from mscatalog where tablename = '" + table + "'")[0][0],
            std::to_string(std::stoll(largest) + 1));
  EXPECT_EQ(query("select count(*) from " + table)[0][0], rows_before);

  ProcessResult again = tavcheck({});
  EXPECT_EQ(again.exit_code, 0) << again.out;

  // What is not safe stays, with what mends it.
  ASSERT_TRUE(platform::write_text_file(file("alpha.idx.journal"), "featpost-journal\t1\nend\n"));
  sql("delete from " + table + " where mslink = " + mslink);
  ProcessResult unsafe = tavcheck({"--repair"});
  EXPECT_EQ(unsafe.exit_code, 1) << unsafe.out;
  EXPECT_TRUE(platform::file_exists(file("alpha.idx.journal")));
  EXPECT_NE(unsafe.out.find("the next featpost run on the project finishes the switch"), std::string::npos)
      << unsafe.out;
  EXPECT_EQ(kinds_of(unsafe.out), (std::multiset<std::string>{"journal", "missing-row"})) << unsafe.out;
}

// The files of a load that is running (it holds its live lock, and its
// journal's lock while it switches) are neither findings nor removed.
TEST_F(CheckedProject, FilesOfARunningLoadAreLeftAlone) {
  const std::string process = "424242";
  platform::FileLock lock;
  std::string error;
  ASSERT_TRUE(platform::lock_file(file("featpost." + process + ".lock"), lock, error)) << error;
  ASSERT_TRUE(platform::write_text_file(file("alpha1.dgn." + process + ".tmp"), "x"));
  // Its journal, while it holds the journal's lock (it is switching its files now).
  platform::FileLock journal_lock;
  ASSERT_TRUE(platform::lock_file(file("alpha.idx.lock"), journal_lock, error)) << error;
  ASSERT_TRUE(platform::write_text_file(file("alpha.idx.journal"), "featpost-journal\t1\nend\n"));
  ProcessResult r = tavcheck({"--repair"});
  platform::unlock_file(lock);
  platform::unlock_file(journal_lock);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("note: a load is running now (process " + process + ")"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("note: a load is switching its files into place now (dgn/alpha.idx.journal)"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(platform::file_exists(file("alpha1.dgn." + process + ".tmp")));
  EXPECT_TRUE(platform::file_exists(file("featpost." + process + ".lock")));

  // Once the process is gone, its files are leftovers (and the journal a finding).
  ProcessResult after = tavcheck({});
  EXPECT_EQ(kinds_of(after.out), (std::multiset<std::string>{"leftover-temporary", "dead-lock-file", "journal"}))
      << after.out;
}

// The catalog columns are those config/bulkload.col names, as featpost reads
// them: with nextocc renamed in the schema and in the file, the check reads
// and repairs the renamed column; with the stock file it cannot read mscatalog.
TEST_F(CheckedProject, CatalogColumnsOfTheColumnFile) {
  const std::string tessera = dir.file("tessera");
  const std::string config = platform::join_path(tessera, "config");
  ASSERT_TRUE(platform::make_directory(tessera));
  ASSERT_TRUE(platform::make_directory(config));
  const std::string built = platform::join_path(platform::join_path(platform::self_exe_dir(), ".."), "config");
  for (const char* name : {"tav_msg.msg", "tavdpmsg.msg", "tav.prd"})
    ASSERT_TRUE(platform::write_text_file(platform::join_path(config, name),
                                          tavtest::slurp(platform::join_path(built, name)).value_or("")));
  ASSERT_TRUE(platform::write_text_file(platform::join_path(config, "bulkload.col"),
                                        "next_number\ntablename\nmslink\nentitynum\nfcode\n"));
  sql("alter table mscatalog rename column nextocc to next_number");

  ProcessResult r = tavcheck({"--tessera", tessera});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto [table, mslink] = a_linked_row();
  sql("update mscatalog set next_number = 1 where tablename = '" + table + "'");
  ProcessResult low = tavcheck({"--tessera", tessera, "--repair"});
  EXPECT_EQ(low.exit_code, 0) << low.out << low.err;
  EXPECT_EQ(kinds_of(low.out), (std::multiset<std::string>{"low-nextocc"})) << low.out;
  EXPECT_NE(query("select next_number from mscatalog where tablename = '" + table + "'")[0][0], "1");

  ProcessResult stock = tavcheck({});
  EXPECT_EQ(stock.exit_code, 3) << stock.out << stock.err;
  EXPECT_NE(stock.err.find("cannot read the catalog mscatalog"), std::string::npos) << stock.err;

  ASSERT_TRUE(platform::write_text_file(platform::join_path(config, "bulkload.col"),
                                        "next-number tablename mslink entitynum fcode\n"));
  ProcessResult unplain = tavcheck({"--tessera", tessera});
  EXPECT_EQ(unplain.exit_code, 3) << unplain.out;
  EXPECT_NE(unplain.err.find("'next-number'"), std::string::npos) << unplain.err;
}

TEST_F(CheckedProject, CommandLine) {
  EXPECT_EQ(run("tavcheck", {"--help"}).exit_code, 0);
  ProcessResult v = run("tavcheck", {"--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "tavcheck 1.0\n");
  EXPECT_EQ(run("tavcheck", {}).exit_code, 2);
  EXPECT_EQ(run("tavcheck", {project, "--bogus"}).exit_code, 2);
  ProcessResult missing = run("tavcheck", {dir.file("nowhere"), "--json"});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_NE(missing.out.find("\"error\""), std::string::npos) << missing.out;
}

// The same check on a server schema: whole, then a repaired nextocc.
struct CheckedOnServer : CheckedProject {
  void SetUp() override {
    if (std::string why = zdbtest::backend_unavailable(zdbtest::Backend::PostgreSQL); !why.empty())
      GTEST_SKIP() << why;
    server = std::make_unique<zdbtest::ServerDatabase>();
    ASSERT_TRUE(server->ok) << server->error;
    CheckedProject::SetUp();
  }
};

TEST_F(CheckedOnServer, WholeThenARepairedNextocc) {
  ProcessResult r = tavcheck({});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto [table, mslink] = a_linked_row();
  sql("update mscatalog set nextocc = 1 where tablename = '" + table + "'");
  ProcessResult low = tavcheck({});
  EXPECT_EQ(kinds_of(low.out), (std::multiset<std::string>{"low-nextocc"})) << low.out;
  EXPECT_EQ(tavcheck({"--repair"}).exit_code, 0);
  EXPECT_EQ(tavcheck({}).exit_code, 0);
}

}  // namespace
