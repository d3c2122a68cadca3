// Starting programs, this program's own location, and ending the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct EnvChange {
  std::string name;
  std::optional<std::string> value;  // nothing: the variable is removed for the child
};

struct ProcessResult {
  bool started = false;
  int exit_code = -1;   // the exit status as the platform reports it
  int signal = 0;       // POSIX: the signal that ended the child, else 0
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

// Runs a program to its end with standard input taken from stdin_text and
// both output streams captured. cwd empty: the current directory.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<EnvChange>& env = {},
                          const std::string& cwd = {},
                          const std::string& stdin_text = {});

// The exit status a parent sees for a program that exits with `code`
// (POSIX keeps only the low 8 bits: -1 is seen as 255).
int observed_exit_status(int code);

// The number the system gives the running process.
long process_id();

// The directory holding the running program.
std::string self_exe_dir();

// The name of a program file as the platform writes it ("featpost" -> "featpost.exe").
std::string program_file_name(const std::string& base);

// Puts the console streams into the mode where bytes pass unchanged, so the
// programs print the same text on every platform.
void init_console();

// Flushes standard output and tells whether everything written to it since
// the start reached its file: false, with the reason in error, when a write
// failed (a full disk, a closed pipe). Programs call it before exiting with
// success, so output that was lost never counts as done.
bool stdout_written(std::string& error);

}  // namespace platform
