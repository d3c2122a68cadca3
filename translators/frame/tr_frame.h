// What both translators share around their work: GUI mode and the three
// status files, message output, the completion pairs and the fatal procedure.
//
// Console mode prints every message on standard output. GUI mode (the
// environment variable CALLEDBYGUI exists) also appends it to the log file,
// flushed at once; an error message also replaces the error file's content.
#pragma once

#include <cstdint>
#include <string>

// Enters GUI mode when CALLEDBYGUI exists: the status files are
// "<dir><sep><prefix>cmp.tmp", "...err.tmp", "...out.tmp" in TESSBULK_TEMP_DIR,
// else temp, else the bare names; the log file is opened (truncated).
void TR_start(const char* prefix);
bool TR_gui();
// The status-file directory (empty when neither variable is set).
const std::string& TR_status_dir();

void TR_print(const std::string& text);  // stdout; GUI: also the log file
void TR_error(const std::string& text);  // as TR_print, and GUI: the error file's content
void TR_close_log();

// The completion file (GUI only): opened truncated; a pair is "%s\n%d\n".
// When it cannot be opened the run goes on with a note in the error and log files.
void TR_open_completion();
void TR_progress(const char* phase, int percent);
void TR_close_completion();

// Fatal with code N: the message as an error, the log file closed, the
// pending messages to the error log (unless flush is false), termination
// with the status at hand, and exit code N.
[[noreturn]] void TR_fatal(const std::string& text, std::uint32_t status, int exit_code, bool flush = true);
// The same ending for a message already given.
[[noreturn]] void TR_end_fatal(std::uint32_t status, int exit_code, bool flush = true);
// The same for errors found before the project environment was started.
[[noreturn]] void TR_fail_early(const std::string& text, int exit_code);
// Success: the log file closed, exit code 0.
[[noreturn]] void TR_finish();

// "schema" of "schema[.password]".
std::string TR_schema_name(const std::string& schema_arg);
