// featfolder end to end: a folder of generated sheets loaded into a real
// project (a SQLite schema, and a schema on the PostgreSQL test server with
// two loads at once), a sheet cut inside an element failing alone, a second
// run skipping what is loaded and unchanged, a changed sheet reloaded, and
// the ways a command line names its sheets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loader/bl_folder.h"
#include "loader/bl_loads.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/zdb/zdb_test_util.h"
#include "tools/capturegen/plan_file.h"

namespace {

using platform::EnvChange;
using platform::ProcessResult;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every test gets its own temporary directory, environment and project, created by the real
// tavproject on the backend given as parameter. sheet() generates input along with a plan of the
// rows it should produce, featfolder() runs the loader as a separate process, and expect_rows_of()
// compares the database with the plans. The programs are run through their command lines, so the
// tests check output, exit codes and stored rows.
struct Folder : ::testing::TestWithParam<zdbtest::Backend> {
  tavtest::TempDir dir;
  std::vector<EnvChange> env;
  std::string schema = "folder";
  std::string project, sheets, setup;
  std::unique_ptr<zdbtest::ServerDatabase> server;
  // expect_rows_of reads the expected counts here, so a test must store the plan of each sheet it
  // loads, and store it anew when the sheet changes.
  std::map<std::string, capgen::Plan> plans;  // by sheet name

  void SetUp() override {
    if (GetParam() == zdbtest::Backend::PostgreSQL) {
      // Skipping inside SetUp also keeps the test body from running, so a machine without the
      // server reports a skip and not a failure.
      if (std::string why = zdbtest::backend_unavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
      server = std::make_unique<zdbtest::ServerDatabase>();
      ASSERT_TRUE(server->ok) << server->error;
    }
    const std::string zdb = dir.file("zdb");
    ASSERT_TRUE(platform::make_directory(zdb));
    // Must be set before the first program runs, because run() hands this environment to every one
    // of them.
    env = tavtest::private_project_env(dir.file("registry"), zdb);
    project = dir.file("proj");
    std::vector<std::string> create = {"create", project, "--schema", schema};
    // Without --server the project keeps its schema in a database file.
    if (server) create.insert(create.end(), {"--server", server->uri()});
    ProcessResult r = tavtest::run("tavproject", create, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    sheets = dir.file("sheets");
    ASSERT_TRUE(platform::make_directory(sheets));
  }

  // Passes the private environment on to the program; `input` becomes its standard input.
  ProcessResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
    return tavtest::run(program, args, env, {}, input);
  }

  // Generates the sheet NAME (its design file and its own .att/.ptr) into
  // `into`; every sheet shares the feature table of one seed. The first one
  // made fills the schema and gives the job's setup file (design file "-").
  capgen::Plan sheet(const std::string& name, long long elements, const std::string& into) {
    // The element count is part of the name, so a sheet generated again in another size gets a
    // directory of its own and does not mix with the first output.
    const std::string out = dir.file("gen_" + name + "_" + std::to_string(elements));
    ProcessResult g = run("capturegen", {out, "--elements", std::to_string(elements), "--categories", "4", "--seed",
                                         "11", "--mix", "lines", "--name", name, "--schema", schema, "--project",
                                         project});
    EXPECT_EQ(g.exit_code, 0) << g.err;
    capgen::Plan plan;
    std::string error;
    EXPECT_TRUE(capgen::parse_plan(tavtest::slurp(platform::join_path(out, "plan.txt")).value_or(""), plan, error))
        << error;
    // An empty setup path marks the first sheet of the test. The tables are created only then;
    // later sheets share them.
    if (setup.empty()) {
      // capturegen only prints the SQL for the feature table; zdbadmin then runs it from standard
      // input.
      ProcessResult sql = run("capturegen", {"--sql", platform::join_path(out, name + ".tbl")});
      EXPECT_EQ(sql.exit_code, 0) << sql.err;
      EXPECT_EQ(run("zdbadmin", {"sql", schema}, sql.out).exit_code, 0);
      std::string job = tavtest::slurp(platform::join_path(out, "job.txt")).value_or("");
      // Replaces the first line of job.txt with "-" and keeps everything from the first line break
      // on. The file must contain a line break: without one, find returns npos and substr throws.
      setup = dir.write("setup.txt", "-" + job.substr(job.find('\n')));
    }
    for (const char* ext : {".dgn", ".att", ".ptr"}) {
      const std::string text = tavtest::slurp(platform::join_path(out, name + ext)).value_or("");
      EXPECT_TRUE(platform::write_text_file(platform::join_path(into, name + ext), text));
    }
    // The tests damage, mend and look for the copy, so the plan has to name that file and not the
    // one in the generator's directory.
    plan.design = platform::join_path(into, name + ".dgn");
    return plan;
  }

  // Any output other than a single row gives -1, which no table can hold as its count, so the
  // comparison in the caller fails visibly.
  long long rows_in(const std::string& table) {
    ProcessResult r = run("zdbadmin", {"sql", schema, "select count(*) from " + table});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto rows = tavtest::sql_rows(r.out);
    return rows.size() == 1 && !rows[0].empty() ? std::stoll(rows[0][0]) : -1;
  }

  // The project's rows are exactly those of the plans of these sheets.
  void expect_rows_of(const std::vector<std::string>& names) {
    // The first loop enters every table of every known plan with 0; `+= 0` creates the entry
    // without disturbing it. The second loop adds the rows of the named sheets. A table used only
    // by a sheet that did not load is therefore checked for being empty, and rows of several
    // sheets in one table are summed.
    std::map<std::string, long long> want;
    for (const auto& [name, plan] : plans)
      for (const auto& f : plan.features)
        if (!f.table.empty()) want[f.table] += 0;
    for (const std::string& name : names)
      for (const auto& f : plans.at(name).features)
        if (!f.table.empty()) want[f.table] += f.rows;
    for (const auto& [table, rows] : want) EXPECT_EQ(rows_in(table), rows) << table;
  }

  // On the server each run gets two loads at once. A database-file project gets -j only where a
  // test passes it itself.
  ProcessResult featfolder(std::vector<std::string> args) {
    if (server) args.insert(args.begin(), {"-j", "2"});
    return run("featfolder", args);
  }
};

TEST_P(Folder, ABadSheetFailsAloneAndASecondRunSkipsWhatIsLoadedAndUnchanged) {
  for (const auto& [name, elements] : std::vector<std::pair<std::string, long long>>{
           {"sheet_001", 300}, {"sheet_002", 400}, {"sheet_003", 500}})
    plans[name] = sheet(name, elements, sheets);
  // sheet_002 cut inside an element.
  const std::string whole = tavtest::slurp(plans["sheet_002"].design).value_or("");
  ASSERT_GT(whole.size(), 1000u);
  // `whole` still holds the uncut bytes, which are written back before the third run.
  ASSERT_TRUE(platform::write_text_file(plans["sheet_002"].design, whole.substr(0, whole.size() / 2 + 3)));

  // Passes -j 2 on both backends on purpose: with a database file, that request is what draws the
  // message about loading one by one.
  ProcessResult first = featfolder({"-j", "2", setup, sheets});
  // Exit code 3 means that sheets failed while the others were still dealt with.
  EXPECT_EQ(first.exit_code, 3) << first.out << first.err;
  EXPECT_TRUE(holds(first.out, "loaded sheet_001.dgn (")) << first.out;
  EXPECT_TRUE(holds(first.out, "loaded sheet_003.dgn (")) << first.out;
  EXPECT_TRUE(holds(first.out, "3 sheets: 2 loaded, 0 skipped (loaded and unchanged), 1 failed\nfailed:\n  " +
                                   plans["sheet_002"].design + ": featpost exit 25: ERROR: input design file <" +
                                   plans["sheet_002"].design + "> ends inside the element at byte"))
      << first.out;
  // A database-file project loads one sheet at a time, and says so once.
  EXPECT_EQ(holds(first.err, "the sheets load one by one"), !server) << first.err;
  // sheet_002 is left out of the list, so any row it stored before the cut was noticed would make
  // a count too high.
  expect_rows_of({"sheet_001", "sheet_003"});

  // Sheets whose names share their first letters each keep their own files.
  std::vector<BL_load_info> loads;
  std::string error;
  ASSERT_TRUE(BL_read_loads(platform::join_path(project, "dgn"), loads, error)) << error;
  // The failed sheet must leave no entry, so only two of the three appear.
  ASSERT_EQ(loads.size(), 2u);
  std::map<std::string, std::string> owner;  // output file -> load
  for (const BL_load_info& l : loads) {
    EXPECT_TRUE(l.has_index) << l.name;
    EXPECT_FALSE(l.listed.empty()) << l.name;
    for (const std::string& file : l.listed) {
      EXPECT_TRUE(platform::file_exists(platform::join_path(platform::join_path(project, "dgn"), file))) << file;
      // emplace refuses a file that already has an owner, so a file claimed by two loads fails
      // here and both names are shown.
      EXPECT_TRUE(owner.emplace(file, l.name).second) << file << " listed by " << owner[file] << " and " << l.name;
    }
  }

  // Again: the loaded sheets are skipped, the bad one is tried again.
  ProcessResult second = featfolder({setup, sheets});
  // Still 3, although nothing new was loaded: the sheet that never committed is tried and fails on
  // each run.
  EXPECT_EQ(second.exit_code, 3) << second.out << second.err;
  EXPECT_TRUE(holds(second.out, "skipped sheet_001.dgn: loaded and unchanged")) << second.out;
  EXPECT_TRUE(holds(second.out, "skipped sheet_003.dgn: loaded and unchanged")) << second.out;
  EXPECT_TRUE(holds(second.out, "3 sheets: 0 loaded, 2 skipped (loaded and unchanged), 1 failed")) << second.out;
  expect_rows_of({"sheet_001", "sheet_003"});

  // The bad sheet mended: it alone loads.
  ASSERT_TRUE(platform::write_text_file(plans["sheet_002"].design, whole));
  ProcessResult third = featfolder({setup, sheets});
  EXPECT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_TRUE(holds(third.out, "3 sheets: 1 loaded, 2 skipped (loaded and unchanged), 0 failed")) << third.out;
  expect_rows_of({"sheet_001", "sheet_002", "sheet_003"});

  // A changed sheet is loaded again, and its new rows replace its old ones.
  plans["sheet_001"] = sheet("sheet_001", 120, sheets);
  ProcessResult fourth = featfolder({setup, sheets});
  EXPECT_EQ(fourth.exit_code, 0) << fourth.out << fourth.err;
  EXPECT_TRUE(holds(fourth.out, "loaded sheet_001.dgn (")) << fourth.out;
  EXPECT_TRUE(holds(fourth.out, "3 sheets: 1 loaded, 2 skipped (loaded and unchanged), 0 failed")) << fourth.out;
  expect_rows_of({"sheet_001", "sheet_002", "sheet_003"});
}

// Sheets named by a pattern, a list and plainly; a second sheet of one load
// name is refused before anything starts; arguments that name nothing load nothing.
TEST_P(Folder, SheetsNamedByPatternListAndPathAndOneLoadNameOnce) {
  if (server) GTEST_SKIP() << "the command line is the same on every backend";
  const std::string other = dir.file("other");
  ASSERT_TRUE(platform::make_directory(other));
  plans["sheet_001"] = sheet("sheet_001", 60, sheets);
  plans["sheet_002"] = sheet("sheet_002", 70, sheets);
  plans["sheet_010"] = sheet("sheet_010", 80, sheets);
  // The returned plan is dropped on purpose. Storing it under the same name would overwrite the
  // plan of the 60-element sheet, which the last check of this test needs.
  sheet("sheet_001", 90, other);
  // The list has a CRLF line end, an empty line and a comment, all of which must be accepted. It
  // names sheet_010 before sheet_001, so the expected order shows that a list is followed as
  // written and not sorted.
  const std::string list = dir.write("list.txt", platform::join_path(sheets, "sheet_010.dgn") + "\r\n\n# a comment\n" +
                                                     platform::join_path(sheets, "sheet_001.dgn") + "\n");

  // The question mark stands for one character, so "sheet_00?" leaves out sheet_010. In the last
  // case sheet_002 is named by its folder and again by its path, but is listed once, at its first
  // place.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> order;  // the sheets to load, in order
  } cases[] = {
      {"a pattern", {platform::join_path(sheets, "sheet_00?.dgn")}, {"sheet_001", "sheet_002"}},
      {"a list", {"@" + list}, {"sheet_010", "sheet_001"}},
      {"a folder, then a sheet of it again", {sheets, platform::join_path(sheets, "sheet_002.dgn")},
       {"sheet_001", "sheet_002", "sheet_010"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A dry run only prints what it would do. Each case therefore still finds no load record, and
    // the refusals below can check that no index exists.
    std::vector<std::string> args = {"--dry-run", setup};
    args.insert(args.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult r = run("featfolder", args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string want;
    for (const std::string& name : c.order)
      want += "load   " + platform::join_path(sheets, name + ".dgn") + " (no load record)\n";
    // Only the start of the output is compared, which fixes the sheets and their order but leaves
    // the text after them free.
    EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
  }

  // No arguments at all gives exit code 2 and the usage text; arguments that are present but wrong
  // give 1 and a specific message.
  struct Refused {
    const char* what;
    std::vector<std::string> arguments;
    int exit_code;
    std::string said;
  } refused[] = {
      {"no arguments", {}, 2, "usage: featfolder"},
      {"an unknown option", {"-x", setup, sheets}, 1, "unknown option -x"},
      {"-j 0", {"-j", "0", setup, sheets}, 1, "-j takes a number of loads from 1 to 256"},
      {"a pattern matching nothing", {setup, sheets, platform::join_path(sheets, "nothing*.dgn")}, 1,
       "no file matches"},
      {"a missing list", {setup, "@" + dir.file("nolist.txt")}, 1, "does not exist"},
      {"the option form without its seed", {"-f", "x.tbl", "-p", schema, "-l", project, "-g", ".", sheets}, 1,
       "the option form needs"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    ProcessResult r = run("featfolder", c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(holds(r.err, c.said)) << r.err;
    // Several of these command lines also name the folder of good sheets. One wrong argument must
    // stop the whole run, so not even sheet_001 may have its index.
    EXPECT_FALSE(platform::file_exists(platform::join_path(platform::join_path(project, "dgn"), "sheet_001.idx")));
  }

  // Two sheets of one load name: the first loads, the second is refused.
  const std::string again = platform::join_path(other, "sheet_001.dgn");
  // The load name is the file name without directory and extension, so both paths give sheet_001,
  // and the one named first keeps it.
  ProcessResult r = run("featfolder", {setup, platform::join_path(sheets, "sheet_001.dgn"), again});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_TRUE(holds(r.out, "2 sheets: 1 loaded, 0 skipped (loaded and unchanged), 1 failed\nfailed:\n  " + again +
                               ": its load name sheet_001 is that of " + platform::join_path(sheets, "sheet_001.dgn")))
      << r.out;
  // These are the counts of the 60-element sheet; rows from the refused one with 90 elements would
  // show.
  expect_rows_of({"sheet_001"});
}

// TERM during a run: the load running ends (and commits), no further sheet
// starts, the summary names those not started, the exit code is the signal's.
TEST_P(Folder, TerminationStartsNoFurtherSheetAndLeavesNoneHalfLoaded) {
  if (server) GTEST_SKIP() << "the signal is handled alike on every backend";
  if (platform::kIsWindows) GTEST_SKIP() << "the signal is sent by a POSIX shell";
  std::vector<std::string> names;
  // The run needs enough work left when the signal arrives, since the checks at the end demand
  // that some sheets were not started.
  for (int i = 1; i <= 8; ++i) {
    names.push_back(platform::format("sheet_%03d", i));
    plans[names.back()] = sheet(names.back(), 1500, sheets);
  }
  const std::string out = dir.file("out.txt");
  // The shell waits for the first sheet's line, then sends TERM to featfolder alone.
  const std::string script = "\"$@\" >'" + out + "' 2>&1 & p=$!; n=0; "
                             "while ! grep -q '^loaded' '" + out + "' && [ $n -lt 1000 ]; do sleep 0.02; n=$((n+1)); done; "
                             "kill -TERM $p; wait $p; echo \"exit $?\"";
  ProcessResult r = platform::run_process(
      {"/bin/sh", "-c", script, "sh", tavtest::program("featfolder"), setup, sheets}, env);
  // A process killed outright by TERM would be reported by the shell as 128 + 15 = 143. Plain 15
  // shows that featfolder caught the signal, finished its work and exited by itself.
  EXPECT_EQ(r.out, "exit 15\n") << r.err;
  const std::string said = tavtest::slurp(out).value_or("");
  EXPECT_TRUE(holds(said, "not started (stopped by signal 15):\n")) << said;
  std::vector<std::string> loaded;
  for (const std::string& name : names) {
    const bool was_loaded = holds(said, "loaded " + name + ".dgn (");
    // The two findings must differ, so each sheet is either reported as loaded or listed as not
    // started, never both and never neither.
    EXPECT_NE(was_loaded, holds(said, "\n  " + platform::join_path(sheets, name + ".dgn") + "\n")) << name << "\n" << said;
    if (was_loaded) loaded.push_back(name);
  }
  // The script waited for a loaded sheet, so there must be at least one; if all had loaded, the
  // signal came too late to test anything.
  EXPECT_GE(loaded.size(), 1u);
  EXPECT_LT(loaded.size(), names.size());
  // Sheets that were not started must have left no rows, and the one running at the signal must
  // have all of its rows.
  expect_rows_of(loaded);
}

INSTANTIATE_TEST_SUITE_P(Backends, Folder,
                         ::testing::Values(zdbtest::Backend::SQLite, zdbtest::Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<zdbtest::Backend>& info) {
                           // Uses the backend's name in the test name in place of a bare index.
                           return zdbtest::backend_name(info.param);
                         });

TEST(FolderPatterns, StarAndQuestionMarkMatchNamesAsTheFileSystemCompares) {
  // A pattern has to cover the whole name, so "*.dgn" rejects "a.dgn.bak". A star may match
  // nothing, a question mark needs exactly one character. In "xaxbxbxc" the last star of "*a*b*c"
  // covers "xbx". Case folding is passed in as an argument, so both ways are tested on any
  // platform.
  struct Case {
    const char* pattern;
    const char* name;
    bool fold_case, match;
  } cases[] = {
      {"sheet_0*.dgn", "sheet_001.dgn", false, true},  {"sheet_0*.dgn", "sheet_1.dgn", false, false},
      {"*", "", false, true},                           {"?", "", false, false},
      {"*.dgn", "a.dgn.bak", false, false},             {"*a*b*c", "xaxbxbxc", false, true},
      {"SHEET_*.DGN", "sheet_001.dgn", true, true},     {"SHEET_*.DGN", "sheet_001.dgn", false, false},
      {"s?eet*", "sheet", false, true},                 {"**x", "aaax", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BL_wildcard_match(c.pattern, c.name, c.fold_case), c.match) << c.pattern << " " << c.name;
}

// What makes a sheet count as loaded and unchanged, on load records written here.
TEST(FolderSkip, ASheetIsSkippedOnlyWhenItsCommittedRecordAndIndexMatchItNow) {
  tavtest::TempDir dir;
  const std::string dgn = platform::join_path(dir.file("proj"), "dgn");
  ASSERT_TRUE(platform::make_directory(dir.file("proj")));
  ASSERT_TRUE(platform::make_directory(dgn));
  const std::string sheet = dir.write("sheet_001.dgn", std::string(100, 'x'));
  unsigned long long size = 0;
  std::string checksum, error;
  // The real size and checksum are measured first, so that each case can match them or differ in
  // one point.
  ASSERT_TRUE(BL_file_checksum(sheet, size, checksum, error)) << error;
  // Picks a value that differs from the real checksum whatever that turns out to be.
  const std::string other_checksum = checksum == "0000000000000000" ? "0000000000000001" : "0000000000000000";
  // The uncommitted case also has a wrong size and checksum, yet the reason expected is the
  // missing commit, so that test comes before the comparison with the file. The index is present
  // there and in the case without a record, so it cannot be the cause in either.
  struct Case {
    const char* what;
    bool record, committed, index;
    unsigned long long size;
    std::string checksum;
    bool skipped;
    const char* why;
  } cases[] = {
      {"loaded and unchanged", true, true, true, size, checksum, true, "loaded and unchanged"},
      {"no record", false, false, true, size, checksum, false, "no load record"},
      {"a claim that never committed", true, false, true, 0, "", false, "its last load did not commit"},
      {"the index gone", true, true, false, size, checksum, false, "its index is missing"},
      {"another size", true, true, true, size + 1, checksum, false, "changed since its load"},
      {"another checksum", true, true, true, size, other_checksum, false, "changed since its load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files of the previous case are removed, so the flags `record` and `index` alone decide
    // what this case finds.
    platform::remove_file(BL_load_record_path(dgn, "sheet_001"));
    platform::remove_file(platform::join_path(dgn, "sheet_001.idx"));
    if (c.record) {
      BL_load_record record;
      record.prefix = "sheet";
      record.input = sheet;
      record.committed = c.committed;
      record.size = c.size;
      record.checksum = c.checksum;
      ASSERT_TRUE(platform::write_text_file(BL_load_record_path(dgn, "sheet_001"), BL_load_record_text(record)));
    }
    if (c.index) {
      // Any content will do; the first case is skipped with this text as its index.
      ASSERT_TRUE(platform::write_text_file(platform::join_path(dgn, "sheet_001.idx"), "index\n"));
    }
    std::string why;
    EXPECT_EQ(BL_sheet_loaded_and_unchanged(dir.file("proj"), sheet, why), c.skipped);
    // The reason is filled in for both answers, including when the sheet is skipped.
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
