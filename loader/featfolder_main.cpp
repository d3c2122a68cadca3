// featfolder: loads many design files (sheets) into one project with one job,
// each sheet one featpost load (all or nothing), in parallel on a server
// project, skipping the sheets already loaded and unchanged.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loader/bl_folder.h"
#include "loader/bl_loads.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace {

// Exit codes besides 0 (every sheet loaded or skipped) and the number of a
// signal that stopped the run.
constexpr int kExitUsage = 1;        // a wrong command line, a setup file or sheet argument that cannot be used
constexpr int kExitNoArguments = 2;  // no arguments at all
constexpr int kExitSheetsFailed = 3; // one or more sheets failed (or were refused); the others are loaded

const char* const kUsage =
    "usage: featfolder [-j N] [--dry-run] SETUP SHEET...\n"
    "       featfolder [-j N] [--dry-run] -f TABLE [-a ATTRIBUTE_BASE] -s SEED -p SCHEMA -l PROJECT -g TESSERA SHEET...\n"
    "       featfolder -h | --help | --version\n"
    "\n"
    "Loads every SHEET into the project with featpost, one load per sheet. SETUP is a\n"
    "featpost setup file (its design-file value is not used and may be \"-\").\n"
    "A SHEET is a directory (its *.dgn files, sorted by name), a pattern with * or ?\n"
    "in its last part (sheets/sheet_0*.dgn), @LIST (a file naming one sheet a line)\n"
    "or a design file. A sheet with <sheet>.att and <sheet>.ptr beside it is loaded\n"
    "with them, any other with the job's attribute base.\n"
    "\n"
    "  -j N       loads at once on a server project (default: the processors);\n"
    "             a project on a database file loads one sheet at a time\n"
    "  --dry-run  says what each sheet would get (load, skip, refused) and loads nothing\n"
    "\n"
    "Sheets loaded before and unchanged since are skipped. Exit codes: 0 every sheet\n"
    "loaded or skipped, 1 usage, 2 no arguments, 3 a sheet failed, 2/15 the signal\n"
    "that stopped the run.\n"
    "Full documentation: docs/featfolder.md (installed: share/doc/tessera-tools/featfolder.md, on Windows help\\featfolder.md)\n";

// A sheet starts as pending. Before any load it can become refused (its load name is taken) or
// skipped (loaded and unchanged). A worker turns a pending sheet into loaded or failed, and one
// still pending after the workers have ended becomes not_started.
enum class SheetState { pending, skipped, loaded, failed, refused, not_started };

// During the loads a Sheet is written only by the worker that took its index, so its fields need
// no lock.
struct Sheet {
  std::string path;
  std::string name;  // its load name
  // Counted only for sheets that will be loaded; it stays 0 for skipped and refused ones.
  long long elements = 0;
  SheetState state = SheetState::pending;
  std::string reason;  // why it failed, was refused or was skipped
  double seconds = 0;
};

// Filled by parse_arguments and not changed afterwards, so the workers share it without a lock.
struct Options {
  int jobs = 0;  // 0: not given
  bool dry_run = false;
  bool option_form = false;
  std::string setup;
  BL_folder_job job;
  std::vector<std::string> arguments;  // the SHEET arguments
};

extern "C" void record_stop(int signal_number) {
  // A fault ends the process at once; a termination signal is only recorded:
  // no new sheet starts, and the loads running end on their own.
  if (platform::is_fault_signal(signal_number)) platform::end_process_now(signal_number);
  // Only the first signal is kept. Its number becomes the exit code, and a second one must not
  // replace it.
  if (platform::pending_signal() == 0) platform::record_pending_signal(signal_number);
}

// Puts a comma wherever the digits still to come are a multiple of three: 1234567 has 7 digits, so
// commas go in at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test i > 0 keeps 123456
// from starting with a comma.
std::string with_commas(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// The result is false in every case, so that parse_arguments and its value lambda can return the
// call directly.
bool usage_error(const std::string& message) {
  std::fprintf(stderr, "featfolder: %s\n\n%s", message.c_str(), kUsage);
  return false;
}

// Reads the command line. False when the run ends here with `code`.
bool parse_arguments(int argc, char** argv, Options& o, int& code) {
  // Preset so that each later return of false means a usage error unless it sets the code itself,
  // as help and version do with 0.
  code = kExitUsage;
  std::vector<std::string> positional;
  bool job_options = false, seen_f = false, seen_s = false, seen_p = false, seen_l = false, seen_g = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes an option's value either attached ("-j4" gives "4") or from the next argument ("-j
    // 4"), in which case i moves past it. The next argument is taken whatever it looks like, even
    // if it begins with "-".
    auto value = [&](std::string& into) {
      if (a.size() > 2) {
        into = a.substr(2);
        return true;
      }
      if (i + 1 >= argc) return usage_error("the option " + a + " needs a value");
      into = argv[++i];
      return true;
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      code = 0;
      return false;
    }
    if (a == "--version") {
      std::puts("featfolder 1.0");
      code = 0;
      return false;
    }
    if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--") {
      // Everything after "--" is positional, even when it begins with "-". The inner loop uses up
      // i, so the outer loop ends with it.
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
    } else if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
      // a has at least two characters here, so a[1] is a real letter; strchr would also find the
      // terminating zero. A lone "-" does not come this way and counts as positional.
      if (std::strchr("jfasplg", a[1]) == nullptr) return usage_error("unknown option " + a);
      std::string v;
      if (!value(v)) return false;
      switch (a[1]) {
        case 'j': {
          char* end = nullptr;
          const long n = std::strtol(v.c_str(), &end, 10);
          // The whole value must be a number: "4x" leaves end at the "x" and is refused. A value
          // too large for long comes back as the largest long and fails the upper limit.
          if (v.empty() || *end != '\0' || n < 1 || n > 256)
            return usage_error("-j takes a number of loads from 1 to 256, not \"" + v + "\"");
          o.jobs = static_cast<int>(n);
          break;
        }
        // The seen flags record that an option was given, not that its value is non-empty. Any of
        // these letters, -a included, selects the option form.
        case 'f': o.job.feature_table = v; seen_f = job_options = true; break;
        case 'a': o.job.attribute_base = v; job_options = true; break;
        case 's': o.job.seed = v; seen_s = job_options = true; break;
        case 'p': BL_folder_set_schema(o.job, v); seen_p = job_options = true; break;
        case 'l': o.job.project = v; seen_l = job_options = true; break;
        case 'g': o.job.tessera = v; seen_g = job_options = true; break;
        default: return usage_error("unknown option " + a);
      }
    } else if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      return usage_error("unknown option " + a);
    } else {
      // Options and positional arguments may be mixed in any order; which positional is the setup
      // file is settled after the loop, once the form is known.
      positional.push_back(a);
    }
  }
  // With a job option on the command line every positional argument is a sheet; without one the
  // first is the setup file and the rest are sheets. -j and --dry-run do not affect the choice.
  o.option_form = job_options;
  if (job_options) {
    if (!seen_f || !seen_s || !seen_p || !seen_l || !seen_g)
      return usage_error("the option form needs -f, -s, -p, -l and -g (-a is optional)");
    o.arguments = positional;
  } else {
    if (positional.empty()) return usage_error("no setup file given");
    o.setup = positional.front();
    o.arguments.assign(positional.begin() + 1, positional.end());
    std::string error;
    if (!BL_folder_read_setup(o.setup, o.job, error)) {
      std::fprintf(stderr, "featfolder: %s\n", error.c_str());
      return false;
    }
  }
  if (o.arguments.empty()) return usage_error("no sheets given");
  // Checked for both forms, since the setup file can lack a schema and -p can be given an empty
  // one.
  if (o.job.schema.empty()) return usage_error("no schema given");
  return true;
}

// The progress and the lines that report each sheet's end.
struct Report {
  // Guards the counters, drawn and the output of the report. draw and clear_line do not take it
  // themselves: the caller must hold it, and sheet_ended calls them with it held, so locking again
  // inside them would deadlock.
  std::mutex lock;
  bool terminal = false;
  std::size_t total_sheets = 0, done_sheets = 0, failures = 0;
  long long total_elements = 0, done_elements = 0;
  std::size_t drawn = 0;  // characters of the progress line on the screen

  void draw() {
    if (!terminal) return;
    std::string line = platform::format("featfolder: sheets %zu/%zu, elements %s/%s, failed %zu", done_sheets,
                                        total_sheets, with_commas(done_elements).c_str(),
                                        with_commas(total_elements).c_str(), failures);
    const std::size_t length = line.size();
    // Spaces cover the tail of a longer line drawn before: 58 characters after 60 get two spaces.
    // drawn then keeps the length without the padding.
    if (length < drawn) line.append(drawn - length, ' ');
    drawn = length;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
  }
  void clear_line() {
    if (!terminal || drawn == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(drawn, ' ').c_str());
    drawn = 0;
  }
  // Called by a worker after each load. Failed sheets add their elements too, so the progress
  // reaches its total even when loads fail.
  void sheet_ended(const Sheet& s) {
    std::lock_guard<std::mutex> hold(lock);
    ++done_sheets;
    done_elements += s.elements;
    // Refused sheets never get here, so this counts only loads that were tried; the summary adds
    // the refused ones to its own count.
    if (s.state == SheetState::failed) ++failures;
    const std::string file = platform::file_name_of(s.path);
    if (terminal) {
      // A failure stays on the screen above the progress line.
      if (s.state == SheetState::failed) {
        clear_line();
        std::fprintf(stderr, "FAILED %s: %s\n", s.path.c_str(), s.reason.c_str());
      }
      draw();
      return;
    }
    if (s.state == SheetState::loaded)
      std::printf("loaded %s (%s elements, %.2f s)\n", file.c_str(), with_commas(s.elements).c_str(), s.seconds);
    else if (s.state == SheetState::failed)
      std::printf("FAILED %s: %s\n", s.path.c_str(), s.reason.c_str());
    // Flushed after each sheet so that a log or pipe shows the progress while other loads still
    // run.
    std::fflush(stdout);
  }
};

// One featpost load of a sheet.
void load_sheet(Sheet& s, const Options& o, const std::string& featpost) {
  // The steady clock keeps the measured time right when the system time is changed during a load.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> argv = {featpost, "-d", s.path, "-f", o.job.feature_table,
                                   "-a", BL_sheet_attribute_base(s.path, o.job.attribute_base),
                                   "-s", o.job.seed, "-p", o.job.schema, "-l", o.job.project,
                                   "-g", o.job.tessera};
  // The password travels in the child's environment, never on its command
  // line. The console mode (no front end), with message boxes printed and
  // given their default answer, so that no load waits for someone to click.
  std::vector<platform::EnvChange> env = {{"CALLEDBYGUI", std::nullopt}, {"TAVMSGBOX", "console"}};
  if (!o.job.password.empty()) env.push_back({"SCHEMAPWD", o.job.password});
  // A reload asks whether to go on: the answer is yes (a reload replaces the earlier load).
  platform::ProcessResult r = platform::run_process(argv, env, {}, "Y\n");
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r.started) {
    s.state = SheetState::failed;
    s.reason = "featpost could not be started (" + featpost + ")";
  } else if (r.exit_code == 0 && r.signal == 0) {
    // Loaded needs both exit code 0 and no signal; anything else that started counts as failed.
    s.state = SheetState::loaded;
  } else {
    s.state = SheetState::failed;
    const std::string line = BL_failure_line(r.out, r.err);
    // A signal takes precedence over the exit code. The reason reads, for example, "featpost exit
    // 30", followed by a colon and the failure line if one was found in the captured output.
    s.reason = r.signal != 0 ? platform::format("featpost ended by signal %d", r.signal)
                             : platform::format("featpost exit %d", r.exit_code);
    if (!line.empty()) s.reason += ": " + line;
  }
}

// Works in stages: parse, expand and deduplicate the sheets, refuse or skip some, then either
// print the dry run or load the rest with the workers and sum up. Every check that returns early
// does so before the first load starts, which is why those messages can say that nothing was
// loaded.
int run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitNoArguments;
  }
  Options o;
  int code = 0;
  if (!parse_arguments(argc, argv, o, code)) return code;

  // The sheets, each path once, in the order the arguments give them.
  std::vector<Sheet> sheets;
  {
    // All arguments are expanded before anything is loaded, so one bad argument stops the whole
    // run.
    std::vector<std::string> paths;
    for (const std::string& a : o.arguments) {
      std::string error;
      if (!BL_folder_expand(a, paths, error)) {
        std::fprintf(stderr, "featfolder: %s; nothing was loaded\n", error.c_str());
        return kExitUsage;
      }
    }
    std::vector<std::string> seen;
    for (const std::string& p : paths) {
      // Compared as absolute paths, so a sheet named once relatively and once absolutely is loaded
      // once. The path as first given is the one kept for messages and for featpost.
      const std::string whole = platform::absolute_path(p);
      if (std::find(seen.begin(), seen.end(), whole) != seen.end()) continue;
      seen.push_back(whole);
      Sheet s;
      s.path = p;
      s.name = BL_load_name(p);
      sheets.push_back(s);
    }
  }
  if (sheets.empty()) {
    std::fprintf(stderr, "featfolder: the arguments name no design file; nothing was loaded\n");
    return kExitUsage;
  }

  // Two sheets of one load name would replace each other: the later ones are refused.
  for (std::size_t i = 0; i < sheets.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (sheets[j].state != SheetState::refused && BL_same_load_name(sheets[i].name, sheets[j].name)) {
        // Only sheets not refused themselves are compared against, so the reason names one that
        // keeps its place: if three sheets share a name, the second and the third both point to
        // the first.
        sheets[i].state = SheetState::refused;
        sheets[i].reason = "its load name " + sheets[i].name + " is that of " + sheets[j].path +
                           " in this run (one load would replace the other)";
        break;
      }
  for (Sheet& s : sheets) {
    if (s.state != SheetState::pending) continue;
    std::string why;
    if (BL_sheet_loaded_and_unchanged(o.job.project, s.path, why)) {
      s.state = SheetState::skipped;
      s.reason = why;
    } else if (o.dry_run) {
      // The state stays pending, which the dry run prints as "load" with this text as the reason.
      s.reason = why;
    }
  }

  std::string schema_file;
  const bool server = BL_schema_on_server(o.job.schema, schema_file);
  // hardware_concurrency may return 0 when the number is unknown; at least one load must remain.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  // On a database file the number is 1 whatever -j says; on a server -j comes before the processor
  // count.
  int jobs = server ? (o.jobs > 0 ? o.jobs : static_cast<int>(processors)) : 1;

  // Ends before featpost is looked for and before elements are counted. The number of loads
  // printed is not yet limited to the number of sheets.
  if (o.dry_run) {
    for (const Sheet& s : sheets) {
      const char* what = s.state == SheetState::skipped ? "skip" : s.state == SheetState::refused ? "refuse" : "load";
      std::printf("%-6s %s (%s)\n", what, s.path.c_str(), s.reason.c_str());
    }
    std::printf("featfolder: %s project, %d load%s at once\n", server ? "server" : "database-file", jobs,
                jobs == 1 ? "" : "s");
    return 0;
  }

  // featpost is taken from this program's own directory, not searched for on the path.
  const std::string featpost = platform::join_path(platform::self_exe_dir(), platform::program_file_name("featpost"));
  if (!platform::file_exists(featpost)) {
    std::fprintf(stderr, "featfolder: featpost is not installed beside featfolder (%s); nothing was loaded\n",
                 featpost.c_str());
    return kExitUsage;
  }
  if (!server && o.jobs > 1)
    std::fprintf(stderr, "featfolder: the project's schema %s is a database file, which takes one load at a time: "
                         "the sheets load one by one\n", o.job.schema.c_str());

  std::vector<std::size_t> todo;
  Report report;
  report.terminal = platform::stderr_is_terminal();
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].state == SheetState::pending) {
      // The element total must be complete before the workers start, because the progress line
      // shows it from the first drawing on.
      sheets[i].elements = BL_count_elements(sheets[i].path);
      report.total_elements += sheets[i].elements;
      // Indices into sheets, which no longer changes size from here on, so the workers' references
      // stay valid.
      todo.push_back(i);
    } else if (!report.terminal && sheets[i].state == SheetState::skipped) {
      std::printf("skipped %s: %s\n", platform::file_name_of(sheets[i].path).c_str(), sheets[i].reason.c_str());
    }
  }
  report.total_sheets = todo.size();
  // No more workers than sheets: 8 loads for 3 sheets become 3. With nothing to do it stays 1, and
  // that worker returns at once so the summary is still printed.
  jobs = std::max(1, std::min<int>(jobs, static_cast<int>(todo.size())));

  // Cleared before the handler is installed; the other order could wipe out a signal that had just
  // been recorded.
  platform::record_pending_signal(0);
  platform::route_termination_signals(record_stop);
  {
    std::lock_guard<std::mutex> hold(report.lock);
    report.draw();
  }
  std::mutex queue;
  std::size_t next = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard<std::mutex> hold(queue);
        // Checked before a sheet is taken, so after a signal the sheets not yet handed out stay
        // pending while running loads finish.
        if (platform::pending_signal() != 0 || next >= todo.size()) return;
        index = todo[next++];
      }
      // Runs outside the queue lock, or the loads would go one by one. Each index is handed out
      // once, so no two workers touch the same sheet.
      load_sheet(sheets[index], o, featpost);
      report.sheet_ended(sheets[index]);
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the main thread works as well: 4 loads need 3 extra threads.
  for (int t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  // After the joins the main thread alone uses the sheets, so the summary reads them without a
  // lock.
  for (auto& th : threads) th.join();
  const int signal_number = platform::pending_signal();
  platform::default_termination_signals();
  {
    std::lock_guard<std::mutex> hold(report.lock);
    // Ends the progress line, so that the summary starts on a line of its own.
    if (report.terminal && report.drawn > 0) std::fputc('\n', stderr);
  }

  // The summary.
  std::size_t loaded = 0, skipped = 0, failed = 0, not_started = 0;
  for (Sheet& s : sheets) {
    // Still pending here means that a signal stopped the run before a worker took the sheet.
    if (s.state == SheetState::pending) s.state = SheetState::not_started;
    switch (s.state) {
      case SheetState::loaded: ++loaded; break;
      case SheetState::skipped: ++skipped; break;
      case SheetState::failed:
      // A refused sheet counts as failed, so it alone is enough for exit code 3.
      case SheetState::refused: ++failed; break;
      default: ++not_started; break;
    }
  }
  std::printf("featfolder: %zu sheet%s: %zu loaded, %zu skipped (loaded and unchanged), %zu failed", sheets.size(),
              sheets.size() == 1 ? "" : "s", loaded, skipped, failed);
  if (not_started > 0) std::printf(", %zu not started", not_started);
  std::printf("\n");
  if (failed > 0) {
    std::printf("failed:\n");
    for (const Sheet& s : sheets)
      if (s.state == SheetState::failed || s.state == SheetState::refused)
        std::printf("  %s: %s\n", s.path.c_str(), s.reason.c_str());
  }
  if (not_started > 0) {
    std::printf("not started (stopped by signal %d):\n", signal_number);
    for (const Sheet& s : sheets)
      if (s.state == SheetState::not_started) std::printf("  %s\n", s.path.c_str());
  }
  // The signal decides the exit code even when sheets failed as well: an interrupt gives 2, not 3.
  if (signal_number != 0) return signal_number;
  return failed > 0 ? kExitSheetsFailed : 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  int status = run(argc, argv);
  std::string error;
  // Output that could not be written, to a full disk for instance, turns a success into exit code
  // 3, since the summary may be lost; a status that is already non-zero is kept.
  if (!platform::stdout_written(error)) {
    std::fprintf(stderr, "featfolder: %s\n", error.c_str());
    if (status == 0) status = kExitSheetsFailed;
  }
  std::exit(status);
}
