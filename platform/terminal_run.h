// Running a program on a pseudo-terminal of its own, for tests of how a
// program leaves the user's terminal.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

enum class StopSignal { Interrupt, Terminate };

struct TerminalRun {
  bool started = false;       // false where the platform has no pseudo-terminals
  bool prompt_seen = false;   // the awaited text appeared before the program ended
  bool echo_after = false;    // the terminal echoes input after the program ended
  int signal = 0;             // the signal that ended the program, else 0
  int exit_code = -1;
  std::string output;         // everything the program wrote to the terminal
};

// Starts argv with a new pseudo-terminal (echo on) as its controlling
// terminal and its three standard streams; waits until its output holds
// `prompt`, then sends it the signal and waits for its end. Gives up after
// wait_seconds (the program is then killed). POSIX only.
TerminalRun run_on_terminal_and_signal(const std::vector<std::string>& argv,
                                       const std::vector<EnvChange>& env, const std::string& prompt,
                                       StopSignal stop, int wait_seconds = 60);

}  // namespace platform
