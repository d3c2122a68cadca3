// What the three console programs (featpost, tav2tblx, tblx2tav) share: GUI
// mode, the three status files a front end watches, the routes a message can
// take, the completion file's phase/percent pairs, the one-line progress on a
// terminal, and the end of a run (fatal procedure and exit code).
//
// One frame per process (its state in toolframe/tf_frame.h, for the frame and
// its tests only), filled by TF_start at the very beginning of a run. Nothing here exits the process: the fatal procedure returns the exit
// code, and only the program's entry calls exit, so helpers return up to it.
//
// Status files (GUI mode only), in the directory named by TESSBULK_TEMP_DIR,
// else by temp, else the current directory under their bare names:
//   log file         opened (truncated) by TF_start; every message routed to it
//                    is written and flushed at once; closed by TF_close_log
//   error file       re-created for every error message: holds the last one only
//   completion file  opened by TF_open_completion; pairs of lines "%s\n%d\n"
//                    (phase, percent) appended and flushed; the last pair is the
//                    current state
// A status file that cannot be created is skipped; the run goes on. One that
// fails a write, flush or close (a full disk, an I/O error) is given up for
// the rest of the run (closed, nothing more written to it) and remembered:
// TF_finish names it on standard error and turns a run that would otherwise
// end with 0 into kTF_exit_status_failed, so a front end whose status files
// are incomplete never takes the run for a success. Every status file call
// goes through the output-file calls of platform/file_io.h (fault injection).
//
// Standard output: every write is checked. A write that fails (full disk,
// closed pipe, /dev/full) is remembered, and TF_finish turns a run that would
// otherwise end with 0 into kTF_exit_stdout_failed with a message on standard
// error, so a lost report is never taken for success.
//
// Single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The file names of one tool's status files.
struct TF_status_names {
  const char* completion;
  const char* error;
  const char* log;
};
inline constexpr TF_status_names kTF_featpost_files = {"bulkcomp.tmp", "bulkerr.tmp", "bulkout.tmp"};
inline constexpr TF_status_names kTF_tav2tblx_files = {"tav2cmp.tmp", "tav2err.tmp", "tav2out.tmp"};
inline constexpr TF_status_names kTF_tblx2tav_files = {"tblx2cmp.tmp", "tblx2err.tmp", "tblx2out.tmp"};

// Exit code of a run whose standard output could not be written (all three tools).
inline constexpr int kTF_exit_stdout_failed = 60;
// Exit code of a run one of whose status files could not be written (all three tools).
inline constexpr int kTF_exit_status_failed = 61;

// Where a message goes, in console mode | in GUI mode.
enum class TF_route {
  progress,      // stdout | log file, then stdout
  notice,        // stdout | log file only
  log_only,      // nothing | log file only
  plain,         // stdout | stdout only
  error,         // stdout | log file and error file (not stdout)
  alarm,         // stdout | log file, error file and stdout
  fatal,         // stdout | error file, log file, log closed, then stdout
  silent_fatal,  // stdout | error file, log file, log closed; nothing on stdout
};

// Points the console streams somewhere else (standard output and error by
// default): for a fuzzer or a test that keeps a run's console quiet.
void TF_set_console(std::FILE* out, std::FILE* err);

// Starts the frame: closes any status file still open, clears the frame (the
// console streams are kept), and when CALLEDBYGUI exists enters GUI mode: the
// status-file directory and paths are determined and the log file is opened
// (truncated). Returns whether GUI mode is on.
bool TF_start(const TF_status_names& names);

// Clears the frame back to its starting state, closing any open status file
// (the console streams are kept). For tests and for a tool that starts over.
void TF_reset();

// ---- Writing ----

// Writes text to standard output (the frame's `out`) and flushes; a failing
// write sets out_failed. Returns false on failure.
bool TF_print(const std::string& text);
// Writes text to standard error (the frame's `err`) and flushes.
void TF_print_err(const std::string& text);
// GUI mode: appends to the log file and flushes. Console mode: nothing.
void TF_write_log(const std::string& text);
// GUI mode: replaces the error file's content with text. Console mode: nothing.
void TF_write_error_file(const std::string& text);
// Closes the log file when it is open.
void TF_close_log();

// Holds back what TF_print, TF_print_err, TF_write_log and TF_write_error_file
// write until TF_release: for work that may be undone and done again (a batch
// of a load's elements), so its messages appear once, in their order.
void TF_hold();
// Ends the hold: writes what was held, in order, when `write`; else drops it.
void TF_release(bool write);

// Sends a finished message along a route. The fatal routes close the log file
// but do not end the run: use TF_fatal for that.
void TF_msg(TF_route route, const std::string& text);

// ---- Completion file (GUI mode) ----

// Opens the completion file (truncated). False when not in GUI mode or when it
// cannot be opened (the caller then reports and goes on without it).
bool TF_open_completion();
// Appends the pair "phase\npercent\n" and flushes, when the file is open. The
// percent is kept within 0..100 and remembered as the last percent written.
void TF_phase(const char* phase, int percent);
// Writes "phase" with the whole part of `percent` when that part is greater
// than the last percent written; percent is kept within 0..100, so a front
// end never sees more than 100. For progress counted by a running total or by
// the position in an input file.
void TF_advance(const char* phase, double percent);
void TF_close_completion();

// ---- Progress line on a terminal ----

// When standard error is a terminal and the run is not in GUI mode, redraws
// one line in place ("\r" text, the rest of the line cleared). Files, pipes
// and GUI mode receive nothing.
void TF_live_line(const std::string& text);
// Ends the progress line (a newline) when one is on screen.
void TF_live_end();

// ---- The end of a run ----

// What the fatal procedure does besides the message and closing the log file.
enum TF_cleanup : unsigned {
  TF_CLEANUP_NONE = 0,
  TF_CLEANUP_FLUSH_LOG = 1,  // pending messages to the error log (TAVmsg_flush_log, flag 1)
  TF_CLEANUP_TERMINATE = 2,  // termination clean-up (TAVterminate with the status at hand)
  TF_CLEANUP_ALL = 3,
};

// The clean-up of a failing run without a message of its own: the log file is
// closed, then the steps named in `cleanup` (termination through
// TAVterminate_returning, which never ends the process). Returns exit_code
// for the entry to exit with.
int TF_end(int exit_code, unsigned cleanup, std::int32_t terminate_status);

// The fatal procedure: the message along `route` (fatal or silent_fatal),
// then TF_end. Returns exit_code for the entry to exit with.
int TF_fatal(TF_route route, const std::string& text, int exit_code,
             unsigned cleanup = TF_CLEANUP_NONE, std::int32_t terminate_status = 0);

// The last step of every run: ends the progress line, closes the status
// files, flushes the console. When standard output failed during the run and
// code is 0, "<program>: standard output could not be written\n" goes to
// standard error and kTF_exit_stdout_failed is returned. When a status file
// failed, "<program>: status file <path> could not be written: <reason>\n"
// goes to standard error and a code still 0 becomes kTF_exit_status_failed.
// Otherwise code.
// Before that, the schema session (if one is open) ends: its transaction
// rolled back when still open, the database closed.
int TF_finish(const char* program, int code);

// ---- One way every run ends ----

// How a step of a run ends, handed back by value up to the one place that
// ends the run (TF_finish_run); no step ends a run itself.
//   go_on      nothing ended; the run goes on.
//   fail       a failure: its message goes along `route` at the end, after
//              the rollback; then TF_end's `cleanup` steps with
//              `terminate_status`; the exit code is `code`.
//   end        the same without a message of its own (its messages were
//              sent where it failed).
//   report     a failure the program's own error printer shows (`code` is
//              its status, and the exit code).
//   signalled  a termination signal asked the run to end (TF_end_for_signal).
struct TF_outcome {
  enum class Kind { go_on, fail, end, report, signalled };
  Kind kind = Kind::go_on;
  int code = 0;
  TF_route route = TF_route::fatal;
  std::string text;
  unsigned cleanup = 0;
  std::int32_t terminate_status = 0;

  bool goes_on() const { return kind == Kind::go_on; }
  static TF_outcome go_on() { return {}; }
  static TF_outcome fail(std::string text, int code, unsigned cleanup = 0, std::int32_t terminate_status = 0,
                         TF_route route = TF_route::fatal) {
    return {Kind::fail, code, route, std::move(text), cleanup, terminate_status};
  }
  static TF_outcome end(int code, unsigned cleanup = 0, std::int32_t terminate_status = 0) {
    return {Kind::end, code, TF_route::fatal, {}, cleanup, terminate_status};
  }
  static TF_outcome report(int status) { return {Kind::report, status, TF_route::fatal, {}, 0, 0}; }
  static TF_outcome signalled() { return {Kind::signalled, 0, TF_route::fatal, {}, 0, 0}; }
};

// The one end of every run of the three programs. A run that did not go on
// has what it did not commit rolled back, then: fail sends its message and
// runs TF_end; end runs TF_end; report calls `report` with the status (the
// program's error printer); signalled ends as TF_end_for_signal does. Then
// TF_finish(program, code), whose code is returned for the process exit.
// Nothing here ends the process.
int TF_finish_run(const char* program, const TF_outcome& out, const std::function<void(int)>& report = {});

// Whether the run may commit what it did: its report must have reached
// standard output (flushed now) and every status file, or a caller (a front
// end, a script) could not tell the run from a failed one.
enum class TF_report_state { whole, stdout_lost, status_lost };
TF_report_state TF_report_reached();
// The exit code of a run whose report was lost (kTF_exit_stdout_failed or
// kTF_exit_status_failed); 0 for a whole one.
int TF_lost_report_code(TF_report_state state);

// GUI mode (CALLEDBYGUI exists), from TF_start on.
bool TF_gui();
// The status files' directory (TESSBULK_TEMP_DIR, else temp), when either exists.
const std::optional<std::string>& TF_status_dir();

// The command-line forms every program answers alike, before its run:
//   "-h"           the usage with its help text; exit code `help_code`
//   "--help"       the same; exit code 0
//   "--version"    "<program> 1.0"; exit code 0
//   arguments that `arguments_ok` refuses: "<program>: improper arguments\n\n"
//                  and the usage without its help text; exit code `arguments_code`
// Everything goes to standard output through TF_print and the run ends
// through TF_finish. True with `code` set when the run ends here; false when
// the arguments are the run's.
struct TF_entry {
  const char* program;
  void (*usage)(bool help);  // prints the usage through TF_print
  int help_code;
  int arguments_code;
  bool (*arguments_ok)(int argc);
};
bool TF_answer_entry(int argc, char** argv, const TF_entry& entry, int& code);

