#include "platform/terminal_run.h"

namespace platform {

// Windows consoles are not pseudo-terminals; the caller sees started = false.
TerminalRun run_on_terminal_and_signal(const std::vector<std::string>&, const std::vector<EnvChange>&,
                                       const std::string&, StopSignal, int) {
  return {};
}

}  // namespace platform
