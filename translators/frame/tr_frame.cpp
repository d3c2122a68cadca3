/*
 * Keeps one process-wide Frame that decides where messages go: to standard output alone, or in GUI
 * mode to the status files too. TR_start has to run first, since until then the GUI flag is false
 * and the paths are empty. The ending functions close the log and completion files, flush the
 * streams and leave through std::exit, so they never return to the caller.
 */
#include "translators/frame/tr_frame.h"

#include <cstdio>
#include <cstdlib>

#include "database/tav_codes.h"
#include "database/tav_msg.h"
#include "environment/tav_env.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace {

struct Frame {
  bool gui = false;
  std::string dir;
  std::string comp_path, err_path, log_path;
  std::FILE* log = nullptr;
  std::FILE* comp = nullptr;
};

Frame& frame() {
  static Frame f;
  return f;
}

// A null stream is skipped, so a log that could not be opened costs the log text and does not stop
// the run.
void put(std::FILE* f, const std::string& text) {
  if (f == nullptr || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

void write_error_file(const std::string& text) {
  std::FILE* f = std::fopen(frame().err_path.c_str(), "wb");
  if (f == nullptr) return;  // a status file that cannot be written is skipped
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

void TR_start(const char* prefix) {
  Frame& f = frame();
  if (!platform::get_env("CALLEDBYGUI")) return;
  f.gui = true;
  auto dir = platform::get_env("TESSBULK_TEMP_DIR");
  if (!dir) dir = platform::get_env("temp");
  std::string p = prefix;
  if (dir) {
    f.dir = *dir;
    const std::string sep(1, platform::kPathSeparator);
    p = *dir + sep + prefix;
  }
  // With the directory /tmp and the prefix "ab" on a system separating with "/", this gives
  // /tmp/abcmp.tmp; with no directory it is abcmp.tmp in the working directory.
  f.comp_path = p + "cmp.tmp";
  f.err_path = p + "err.tmp";
  f.log_path = p + "out.tmp";
  f.log = std::fopen(f.log_path.c_str(), "wb");
}

bool TR_gui() { return frame().gui; }

const std::string& TR_status_dir() { return frame().dir; }

void TR_print(const std::string& text) {
  put(stdout, text);
  if (frame().gui) put(frame().log, text);
}

void TR_error(const std::string& text) {
  TR_print(text);
  if (frame().gui) write_error_file(text);
}

void TR_close_log() {
  Frame& f = frame();
  if (f.log != nullptr) std::fclose(f.log);
  // Cleared so that a second close does nothing and later messages skip the log.
  f.log = nullptr;
}

void TR_open_completion() {
  Frame& f = frame();
  if (!f.gui) return;
  f.comp = std::fopen(f.comp_path.c_str(), "wb");
  if (f.comp == nullptr) {
    const std::string text = "\n ERROR: Unable to open status file.  Continuing ...\n";
    write_error_file(text);
    put(f.log, text);
  }
}

void TR_progress(const char* phase, int percent) {
  Frame& f = frame();
  if (!f.gui || f.comp == nullptr) return;
  std::fprintf(f.comp, "%s\n%d\n", phase, percent);
  // Flushed after each pair, so the progress is in the file while the run goes on.
  std::fflush(f.comp);
}

void TR_close_completion() {
  Frame& f = frame();
  if (f.comp != nullptr) std::fclose(f.comp);
  f.comp = nullptr;
}

void TR_fatal(const std::string& text, std::uint32_t status, int exit_code, bool flush) {
  TR_error(text);
  TR_end_fatal(status, exit_code, flush);
}

void TR_end_fatal(std::uint32_t status, int exit_code, bool flush) {
  TR_close_log();
  TR_close_completion();
  std::uint32_t st = TAV_SUCCESS;
  // Pending messages have to be flushed before TAVterminate ends the environment they belong to.
  if (flush) TAVmsg_flush_log(1, &st);
  TAVterminate(static_cast<std::int32_t>(status));
  std::fflush(nullptr);
  std::exit(exit_code);
}

void TR_fail_early(const std::string& text, int exit_code) {
  TR_error(text);
  TR_close_log();
  TR_close_completion();
  std::fflush(nullptr);
  std::exit(exit_code);
}

void TR_finish() {
  TR_close_log();
  TR_close_completion();
  std::fflush(nullptr);
  std::exit(0);
}

std::string TR_schema_name(const std::string& schema_arg) { return schema_arg.substr(0, schema_arg.find('.')); }
