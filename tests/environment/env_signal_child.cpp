// Helper for the termination suite: starts up like a tool, registers two exit
// functions and then receives a signal, which it notices at its next step
// and ends the run for, as a tool does; with a fourth argument "twice" the
// signal comes a second time before that step.
//   env_signal_child <message file> <tav.prd> <int|term|hup> [twice]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "environment/tav_env.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "report/tav_codes.h"

namespace {

void close_schema() { std::fputs("schema closed\n", stdout); }
void second_function() { std::fputs("second function\n", stdout); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 100;
  platform::init_console();
  platform::set_env("TAVPRD", argv[2]);
  std::uint32_t st = 0;
  if (TAVinit(std::vector<std::string>{argv[1]}, &st) != TAV_SUCCESS) {
    std::fprintf(stderr, "start-up failed: 0x%X\n", static_cast<unsigned>(st));
    return 101;
  }
  TAVadd_exit_func(close_schema, &st);
  TAVadd_exit_func(second_function, &st);
  const platform::SignalNumbers& n = platform::signal_numbers();
  int sig = std::strcmp(argv[3], "int") == 0 ? n.interrupt : std::strcmp(argv[3], "term") == 0 ? n.terminate : n.hangup;
  if (sig == 0) return 102;
  platform::raise_signal(sig);
  std::fputs("recorded\n", stdout);
  if (argc == 5) platform::raise_signal(sig);
  if (TAVpending_signal() == sig) TAVend_for_signal();
  std::fputs("still running\n", stdout);
  return 103;
}
