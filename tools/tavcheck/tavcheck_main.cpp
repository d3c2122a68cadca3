// tavcheck: tells whether a project is whole (its loads, their output design
// files and the rows their elements link to), and mends what is safe.
//
//   tavcheck PROJECT_DIR [--json] [--repair] [--tessera DIR]
//
// The schema is read through the ZDB client (SQLite or server schemas
// alike); without --repair nothing is changed.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "database/tav_catalog.h"
#include "database/tav_rows.h"
#include "database/tav_schema.h"
#include "database/tav_sql.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "tools/project_open.h"
#include "tools/tavcheck/ck_check.h"
#include "tools/tavcheck/ck_report.h"

namespace {

const char* const kUsage =
    "usage: tavcheck PROJECT_DIR [--json] [--repair] [--tessera DIR]\n"
    "       tavcheck --help | --version\n"
    "\n"
    "Checks that a project is whole: every element's attribute linkage names a\n"
    "row that exists, every attribute row is linked by an element of a load, no\n"
    "row is linked by two loads or repeats an mslink, nextocc lies above the\n"
    "largest mslink, every index lists files that exist and no other load owns,\n"
    "every output design file reads to its end marker, and no stopped load left\n"
    "temporary files, lock files or journals behind.\n"
    "\n"
    "--json     one JSON document on standard output instead of the text report\n"
    "--repair   mends what is safe: removes the temporaries and lock files of loads\n"
    "           that are no longer running, and raises a nextocc at or below its\n"
    "           table's largest mslink (in one write transaction); it never deletes\n"
    "           rows, design files or journals, and says what it did\n"
    "--tessera  the TESSERA directory with config/ (default: the directory above this program's)\n"
    "\n"
    "The schema password, when the schema has one, comes from SCHEMAPWD.\n"
    "Exit status: 0 whole (or every finding repaired), 1 findings left,\n"
    "2 wrong command line, 3 the project cannot be read.\n"
    "Full documentation: docs/tavcheck.md (installed: share/doc/tessera-tools/tavcheck.md, on Windows help\\tavcheck.md)\n";

// The usage text above states these numbers; change both together.
constexpr int kExitWhole = 0;
constexpr int kExitFindings = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCannotRead = 3;

// The command line as typed. An empty `tessera` means the option was not given, which parse()
// relies on to refuse a second one.
struct Options {
  std::string project_dir;
  std::string tessera;
  bool json = false;
  bool repair = false;
};

// False for an unknown option, an empty argument, a repeated or valueless --tessera, or anything
// but exactly one directory. --json and --repair may repeat. --help and --version are unknown
// here, because main() takes them only as the sole argument.
bool parse(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      o.json = true;
    } else if (a == "--repair") {
      o.repair = true;
    } else if (a == "--tessera") {
      if (i + 1 >= argc || !o.tessera.empty()) return false;
      // The next argument is taken whatever it looks like: "--tessera --json" names a directory
      // called "--json" and does not turn JSON on.
      o.tessera = argv[++i];
      if (o.tessera.empty()) return false;
    } else if (!a.empty() && a[0] != '-') {
      positional.push_back(a);
    } else {
      return false;
    }
  }
  if (positional.size() != 1) return false;
  o.project_dir = positional[0];
  return true;
}



// The project's name of a catalog, which must be a plain name.
bool catalog_name(const char* logical, std::string& name, std::string& error) {
  // Zeroed so that the message below can quote the buffer even if the lookup puts nothing in it.
  char buffer[kTavNameSize] = {};
  std::uint32_t st = TAV_SUCCESS;
  TAVtable_name(logical, buffer, sizeof buffer, &st);
  name = buffer;
  if (st == TAV_SUCCESS && TAVsql_is_identifier(name)) return true;
  error = std::string("the project's table name '") + buffer + "' for " + logical + " is not a plain name";
  return false;
}

// With --json, standard output still gets a valid document, holding only "error", so a script can
// parse the output of a failed run. The plain message goes to standard error in both modes.
int cannot_run(const Options& o, const std::string& text) {
  if (o.json) std::printf("{\n  \"error\": %s\n}\n", tavck::json_string(text).c_str());
  std::fprintf(stderr, "tavcheck: %s\n", text.c_str());
  return kExitCannotRead;
}

// Runs the check in a fixed order: the files half, the configuration, the session, the rows half,
// the repair, and only then the report. The session is closed before anything is printed, so the
// report must draw on `check` alone.
int run(const Options& o) {
  tavck::Check check;
  check.project_dir = platform::absolute_path(o.project_dir);
  if (!platform::is_directory(check.project_dir))
    return cannot_run(o, "the project directory " + o.project_dir + " does not exist");
  std::string error;
  // Needs no session, so an unlistable dgn directory ends the run before the database is opened.
  // It also has to precede check_rows, which works on the loads and outputs gathered here.
  if (!tavck::check_files(check, error)) return cannot_run(o, error);
  const std::string tessera = tavtool::find_tessera(o.tessera);
  if (tessera.empty()) return cannot_run(o, "no TESSERA directory with config/tav_msg.msg found; name it with --tessera DIR");
  const std::string columns = platform::join_path(platform::join_path(tessera, "config"), "bulkload.col");
  if (!tavck::read_column_names(columns, check.columns, error)) return cannot_run(o, error);

  if (!tavtool::open_project(tessera, check.project_dir, error)) {
    // A failed open is followed by the same closing call as a completed run.
    TAVterminate(0);
    return cannot_run(o, error);
  }
  check.schema = TAVprj_def.schema;
  // The chain stops at the first failure and leaves its message in `error`. check_rows starts only
  // once both catalog names have passed the identifier test.
  bool read = catalog_name("mscatalog", check.mscatalog, error) && catalog_name("feature", check.feature, error) &&
              tavck::check_rows(check, error);
  // A table that cannot be read is a finding, not the client's failure to report.
  if (read) TAVmsg_clear();
  // Must run while the session is open, since raising nextocc uses a write transaction of it. It
  // is skipped when reading failed, so nothing is mended on the strength of half a check.
  if (read && o.repair) tavck::repair(check);
  TAVend_for_signal();  // a signal stopped the check: ends the process with its number
  TAVterminate(0);
  if (!read) return cannot_run(o, error);
  // Findings in kind order, each kind in the order it was met.
  std::stable_sort(check.findings.begin(), check.findings.end(),
                   [](const tavck::Finding& a, const tavck::Finding& b) { return a.kind < b.kind; });

  // The reports get the request, o.repair, and not the outcome: with --repair and nothing to mend,
  // the flag is still true.
  const std::string report = o.json ? tavck::json_report(check, o.repair) : tavck::text_report(check, o.repair);
  std::fputs(report.c_str(), stdout);
  // One unmended finding is enough for status 1. No findings, or all of them repaired, gives 0;
  // notes do not affect the status.
  for (const tavck::Finding& f : check.findings)
    if (!f.repaired) return kExitFindings;
  return kExitWhole;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::puts("tavcheck 1.0");
    return 0;
  }
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  int rc = run(o);
  // Standard output is buffered, so a full disk may show only now. A report that was not fully
  // written must not pass for a result: statuses 0 and 1 become 3, while a failure status stays as
  // it is.
  std::string out_error;
  if (!platform::stdout_written(out_error)) {
    std::fprintf(stderr, "tavcheck: %s\n", out_error.c_str());
    if (rc == kExitWhole || rc == kExitFindings) rc = kExitCannotRead;
  }
  return rc;
}
