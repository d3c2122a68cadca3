// The loader's message routes and its central error printer.
//
// Every loader message goes along one route, which decides where it appears in
// console mode and in GUI mode (where the status files of the job exist).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class BL_route {
  progress,      // console: stdout | GUI: log file, then stdout
  notice,        // console: stdout | GUI: log file only
  log_only,      // console: nothing | GUI: log file only
  plain,         // console: stdout | GUI: stdout only
  error,         // console: stdout | GUI: log file and error file
  alarm,         // console: stdout | GUI: log file, error file and stdout
  fatal,         // as alarm, then the log file is closed (the caller exits)
  silent_fatal,  // console: stdout | GUI: error file, log file, log closed; no stdout
};

// Where the loader's console output goes; tests point these at files.
struct BL_console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};
extern BL_console g_bl_console;

// The status-file writers every loader file uses.
void BL_write_error_file(const std::string& text);  // replaces the error file's content
void BL_write_log(const std::string& text);         // appends to the log file, flushed
void BL_close_log();

// Sends a finished message along a route. The fatal routes close the log file
// but do not exit: use BL_fatal for "route fatal, exit code N".
void BL_msg(BL_route route, const std::string& text);

// A message along the fatal or silent-fatal route, then the program exits with
// `exit_code` taken as a signed 16-bit value.
[[noreturn]] void BL_fatal(BL_route route, const std::string& text, int exit_code);

// Ends the program with the code taken as a signed 16-bit value.
[[noreturn]] void BL_exit(int code);

// The MicroStation error text line for statuses 900 to 1024:
// "ERROR (%d): " and the row's text, or "Unknown". Status 0 gives "".
std::string BL_ms_error_text(int status);

// The fixed text the error printer shows for a status (after its prefix).
const char* BL_status_text(int16_t status);

// Prints a failing status with the label of the operation that failed.
// Only the low 16 bits of the status count.
void BL_error(int32_t status, const char* label);
