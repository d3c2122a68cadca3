/*
 * Carries a run's messages to the console and the status files, and settles its exit code from
 * what could be written. TF_start fills the one global frame, and TF_msg picks among four writers,
 * which either write at once or queue while a hold is on. Write failures don't stop the run: they
 * are remembered in the frame until TF_report_reached or TF_finish turns them into a result.
 * TF_finish_run brings the different outcomes together and ends in TF_finish.
 */
#include "toolframe/toolframe.h"
#include "toolframe/tf_frame.h"

#include "toolframe/tf_schema.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "database/tav_schema.h"
#include "environment/tav_env.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "report/tav_msg.h"

TF_frame g_tf;

namespace {

// Writes and flushes; false when either fails.
bool put(std::FILE* f, const std::string& text) {
  // A null stream counts as a failed write, so TF_print then marks standard output as lost.
  if (f == nullptr) return false;
  bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fflush(f) != 0) ok = false;
  return ok;
}

// Remembers the first status file that could not be written, with the reason.
void status_failure(const std::string& path, int error) {
  if (!g_tf.status_failed.empty()) return;
  g_tf.status_failed = path;
  // An errno of 0 becomes EIO, so that TF_finish has a real reason to print.
  g_tf.status_error = error != 0 ? error : EIO;
}

// Appends to an open status file and flushes. A file that fails is given up:
// closed, and no later text is written to it (a front end never reads half a
// pair followed by more), and the failure is remembered.
void put_status(std::FILE*& f, const std::string& path, const std::string& text) {
  if (f == nullptr) return;
  bool ok = text.empty() || platform::file_write(f, text);
  if (ok) ok = platform::file_flush(f);
  if (ok) return;
  // Saved before given_up goes out of scope, because closing the file can change errno.
  const int error = errno;
  platform::FilePtr given_up(f);  // closed without looking: the failure is known
  // The reference is to the frame's own handle: once it is null, later writes and closes return at
  // once and the file is not closed twice.
  f = nullptr;
  status_failure(path, error);
}

// Closes a status file; a close that fails (bytes that never reached the
// disk) is remembered.
void close_status(std::FILE*& f, const std::string& path) {
  if (f == nullptr) return;
  platform::FilePtr file(f);
  f = nullptr;
  if (!platform::file_close(file)) status_failure(path, errno);
}

}  // namespace

void TF_reset() {
  close_status(g_tf.log_file, g_tf.log_path);
  close_status(g_tf.completion_file, g_tf.completion_path);
  TF_frame fresh;
  fresh.out = g_tf.out;
  fresh.err = g_tf.err;
  g_tf = fresh;
}

bool TF_start(const TF_status_names& names) {
  // Must come before the fields are filled: it closes the handles of an earlier run under their
  // old paths, then replaces the whole frame.
  TF_reset();
  g_tf.completion_path = names.completion;
  g_tf.error_path = names.error;
  g_tf.log_path = names.log;
  if (!platform::get_env("CALLEDBYGUI")) return false;
  g_tf.gui = true;
  auto dir = platform::get_env("TESSBULK_TEMP_DIR");
  if (!dir) dir = platform::get_env("temp");
  g_tf.status_dir = dir;
  if (dir) {
    g_tf.completion_path = platform::join_path(*dir, names.completion);
    g_tf.error_path = platform::join_path(*dir, names.error);
    g_tf.log_path = platform::join_path(*dir, names.log);
  }
  // The frame holds the raw handle and owns it until put_status or close_status wraps it in a
  // FilePtr again. A failed open leaves null, which TF_write_log skips.
  g_tf.log_file = platform::file_open(g_tf.log_path, "wb").release();
  return true;
}

bool TF_print(const std::string& text) {
  if (text.empty()) return true;
  if (g_tf.holding) {
    g_tf.held.emplace_back(0, text);
    // Held text counts as written; a failure shows only in out_failed, once TF_release has passed
    // the text through here again.
    return true;
  }
  // Ends the progress line first, so that the message starts on a line of its own.
  if (g_tf.live_line_shown) TF_live_end();
  if (put(g_tf.out, text)) return true;
  g_tf.out_failed = true;
  return false;
}

void TF_hold() { g_tf.holding = true; }

void TF_release(bool write) {
  // The hold must end before the replay, or the writers would queue the texts again. The swap
  // empties the frame's queue, so the loop runs over a list that nothing else changes.
  g_tf.holding = false;
  std::vector<std::pair<int, std::string>> held;
  held.swap(g_tf.held);
  if (!write) return;
  for (const auto& [writer, text] : held) {
    switch (writer) {
      case 0: TF_print(text); break;
      case 1: TF_print_err(text); break;
      case 2: TF_write_log(text); break;
      default: TF_write_error_file(text); break;
    }
  }
}

void TF_print_err(const std::string& text) {
  if (text.empty()) return;
  if (g_tf.holding) {
    g_tf.held.emplace_back(1, text);
    return;
  }
  if (g_tf.live_line_shown) TF_live_end();
  put(g_tf.err, text);
}

void TF_write_log(const std::string& text) {
  if (!g_tf.gui || g_tf.log_file == nullptr || text.empty()) return;
  if (g_tf.holding) {
    g_tf.held.emplace_back(2, text);
    return;
  }
  put_status(g_tf.log_file, g_tf.log_path, text);
}

void TF_write_error_file(const std::string& text) {
  if (!g_tf.gui) return;
  if (g_tf.holding) {
    g_tf.held.emplace_back(3, text);
    return;
  }
  platform::FilePtr f = platform::file_open(g_tf.error_path, "wb");
  if (f == nullptr) return;  // a status file that cannot be created is skipped
  bool ok = text.empty() || platform::file_write(f.get(), text);
  int error = ok ? 0 : errno;
  // The file is closed even after a failed write, but the errno of the close is taken only when
  // the write had worked, so the first cause is the one kept.
  if (!platform::file_close(f) && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) status_failure(g_tf.error_path, error);
}

void TF_close_log() { close_status(g_tf.log_file, g_tf.log_path); }

void TF_msg(TF_route route, const std::string& text) {
  if (!g_tf.gui) {
    if (route != TF_route::log_only) TF_print(text);
    return;
  }
  switch (route) {
    case TF_route::progress:
      TF_write_log(text);
      TF_print(text);
      break;
    case TF_route::notice:
    case TF_route::log_only:
      TF_write_log(text);
      break;
    case TF_route::plain:
      TF_print(text);
      break;
    case TF_route::error:
      TF_write_log(text);
      TF_write_error_file(text);
      break;
    case TF_route::alarm:
      TF_write_log(text);
      TF_write_error_file(text);
      TF_print(text);
      break;
    case TF_route::fatal:
      TF_write_error_file(text);
      TF_write_log(text);
      // After this the log handle is null, so later messages of the run no longer reach the log,
      // though the other writers still work.
      TF_close_log();
      TF_print(text);
      break;
    case TF_route::silent_fatal:
      TF_write_error_file(text);
      TF_write_log(text);
      TF_close_log();
      break;
  }
}

bool TF_open_completion() {
  if (!g_tf.gui) return false;
  close_status(g_tf.completion_file, g_tf.completion_path);
  g_tf.completion_file = platform::file_open(g_tf.completion_path, "wb").release();
  // Starting from 0, TF_advance writes its first pair only when the whole percent reaches 1.
  g_tf.last_percent = 0;
  return g_tf.completion_file != nullptr;
}

void TF_phase(const char* phase, int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // Remembered even when no file is open. It may also go down: a new phase begun at 0 lets
  // TF_advance count up again.
  g_tf.last_percent = percent;
  if (g_tf.completion_file == nullptr) return;
  put_status(g_tf.completion_file, g_tf.completion_path, platform::format("%s\n%d\n", phase, percent));
}

void TF_advance(const char* phase, double percent) {
  if (!(percent >= 0.0)) return;  // also NaN
  // Values of 100 and more are caught before the cast, since converting a double too large for int
  // is undefined. With 42 written last, 42.9 gives 42 and writes nothing, while 43.0 writes 43.
  const int whole = percent >= 100.0 ? 100 : static_cast<int>(std::floor(percent));
  if (whole > g_tf.last_percent) TF_phase(phase, whole);
}

void TF_close_completion() { close_status(g_tf.completion_file, g_tf.completion_path); }

void TF_live_line(const std::string& text) {
  // An err stream pointed elsewhere gets no progress line, even when the process's real standard
  // error is a terminal.
  if (g_tf.gui || g_tf.err != stderr || !platform::stderr_is_terminal()) return;
  // "\r" back to the start, the text, then clear what an older, longer line left.
  put(g_tf.err, "\r" + text + "\x1b[K");
  g_tf.live_line_shown = true;
}

void TF_live_end() {
  if (!g_tf.live_line_shown) return;
  g_tf.live_line_shown = false;
  put(g_tf.err, "\n");
}

int TF_end(int exit_code, unsigned cleanup, std::int32_t terminate_status) {
  TF_live_end();
  TF_close_log();
  // The cleanup value is a set of bits: 1 flushes the pending messages, 2 terminates, 3 does both
  // in that order. The log file is closed in every case.
  if (cleanup & TF_CLEANUP_FLUSH_LOG) {
    std::uint32_t st = 0;
    TAVmsg_flush_log(1, &st);
  }
  if (cleanup & TF_CLEANUP_TERMINATE) TAVterminate_returning(terminate_status);
  return exit_code;
}

int TF_fatal(TF_route route, const std::string& text, int exit_code, unsigned cleanup,
             std::int32_t terminate_status) {
  TF_msg(route, text);
  return TF_end(exit_code, cleanup, terminate_status);
}

int TF_finish(const char* program, int code) {
  // The database closed on every way out: a transaction still open is rolled
  // back, and an embedded database's log is folded into its file.
  TF_rollback_transaction();
  TAVclose_schema();
  TF_live_end();
  TF_close_log();
  TF_close_completion();
  if (g_tf.out != nullptr && std::fflush(g_tf.out) != 0) g_tf.out_failed = true;
  // The stream's error mark stays set after an earlier failed write, so this also finds a loss
  // that the flush just above does not report.
  if (g_tf.out != nullptr && std::ferror(g_tf.out)) g_tf.out_failed = true;
  if (g_tf.out_failed && code == 0) {
    put(g_tf.err, platform::format("%s: standard output could not be written\n", program));
    code = kTF_exit_stdout_failed;
  }
  if (!g_tf.status_failed.empty()) {
    put(g_tf.err, platform::format("%s: status file %s could not be written: %s\n", program,
                                   g_tf.status_failed.c_str(), std::strerror(g_tf.status_error)));
    // Only a code of 0 is replaced. If both standard output and a status file failed, both
    // messages are printed but the code stays 60; a run that failed with 3 still returns 3.
    if (code == 0) code = kTF_exit_status_failed;
  }
  return code;
}

int TF_finish_run(const char* program, const TF_outcome& out, const std::function<void(int)>& report) {
  int code = out.code;
  // Undone before any message goes out. A go_on outcome skips this, but TF_finish rolls back
  // whatever is still open, so a run must commit before it comes here.
  if (!out.goes_on()) TF_rollback_transaction();
  switch (out.kind) {
    case TF_outcome::Kind::go_on:
      break;
    case TF_outcome::Kind::fail:
      code = TF_fatal(out.route, out.text, out.code, out.cleanup, out.terminate_status);
      break;
    case TF_outcome::Kind::end:
      code = TF_end(out.code, out.cleanup, out.terminate_status);
      break;
    case TF_outcome::Kind::report:
      // The default argument is an empty function, and calling one would throw; without a printer
      // the outcome's code is kept and nothing is shown.
      if (report) report(out.code);
      break;
    case TF_outcome::Kind::signalled:
      code = TF_end_for_signal();
      break;
  }
  return TF_finish(program, code);
}

TF_report_state TF_report_reached() {
  // The flush forces out buffered text so that a full disk shows now, while the caller can still
  // choose not to commit. Status files need no flush here, as each write to them flushes and
  // records its own failure. When both are lost, standard output is the one reported.
  if (g_tf.out != nullptr && (std::fflush(g_tf.out) != 0 || std::ferror(g_tf.out) != 0)) g_tf.out_failed = true;
  if (g_tf.out_failed) return TF_report_state::stdout_lost;
  if (!g_tf.status_failed.empty()) return TF_report_state::status_lost;
  return TF_report_state::whole;
}

int TF_lost_report_code(TF_report_state state) {
  switch (state) {
    case TF_report_state::whole: return 0;
    case TF_report_state::stdout_lost: return kTF_exit_stdout_failed;
    case TF_report_state::status_lost: return kTF_exit_status_failed;
  }
  return 0;
}

bool TF_gui() { return g_tf.gui; }

const std::optional<std::string>& TF_status_dir() { return g_tf.status_dir; }

bool TF_answer_entry(int argc, char** argv, const TF_entry& entry, int& code) {
  // The special forms count only as the sole argument: "-h x" has argc 3 and goes on to
  // arguments_ok. They are tested first, so that a program taking one argument doesn't accept "-h"
  // as that argument.
  const std::string first = argc == 2 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    entry.usage(true);
    // The code passes through TF_finish, so even "--help" ends with 60 when its text could not be
    // written.
    code = TF_finish(entry.program, first == "-h" ? entry.help_code : 0);
    return true;
  }
  if (first == "--version") {
    TF_print(platform::format("%s 1.0\n", entry.program));
    code = TF_finish(entry.program, 0);
    return true;
  }
  if (!entry.arguments_ok(argc)) {
    TF_print(platform::format("%s: improper arguments\n\n", entry.program));
    entry.usage(false);
    code = TF_finish(entry.program, entry.arguments_code);
    return true;
  }
  return false;
}

void TF_set_console(std::FILE* out, std::FILE* err) {
  // The frame flushes these streams but does not close them, so whoever opened them must keep them
  // open until the run has ended and then close them.
  g_tf.out = out;
  g_tf.err = err;
}
