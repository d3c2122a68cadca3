/*
 * Runs a child on a fresh pseudo-terminal, collects its output until the prompt text shows,
 * signals it once and records how it ended. The parent holds its own slave descriptor through the
 * child's whole life, so the echo mode can still be read when the child is gone.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "platform/terminal_run.h"

extern char** environ;

namespace platform {
namespace {

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  // The map keeps one entry per name, so a change replaces an inherited variable instead of adding
  // a second one.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const EnvChange& c : changes) {
    if (c.value) vars[c.name] = *c.value;
    else vars.erase(c.name);
  }
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Monotonic time, so setting the wall clock cannot move the deadline.
double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

TerminalRun run_on_terminal_and_signal(const std::vector<std::string>& argv,
                                       const std::vector<EnvChange>& env, const std::string& prompt,
                                       StopSignal stop, int wait_seconds) {
  TerminalRun result;
  if (argv.empty()) return result;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    return result;
  }
  std::string slave_name = ::ptsname(master);
  int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(master);
    return result;
  }
  termios mode{};
  ::tcgetattr(slave, &mode);
  mode.c_lflag |= ECHO;
  ::tcsetattr(slave, TCSANOW, &mode);

  std::vector<std::string> envs = child_environment(env);
  // These pointers reach into envs and argv_copy, so neither may change before execve. Building
  // them ahead of fork leaves the child only system calls to make.
  std::vector<char*> envp, args;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(slave);
    ::close(master);
    return result;
  }
  if (pid == 0) {
    ::setsid();
    // TIOCSCTTY needs a session leader without a controlling terminal, which setsid has just made.
    // Since execve searches no PATH, argv[0] must be a path to the program.
    int tty = ::open(slave_name.c_str(), O_RDWR);
    if (tty < 0) ::_exit(127);
    ::ioctl(tty, TIOCSCTTY, 0);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    // A tty numbered 0 to 2 is itself a standard stream and must stay open.
    if (tty > 2) ::close(tty);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  result.started = true;
  const double deadline = now_seconds() + wait_seconds;
  bool signalled = false;
  int status = 0;
  bool ended = false;
  char buf[4096];
  while (!ended) {
    pollfd p{master, POLLIN, 0};
    // The 50 ms limit lets the loop check for the child's end and the deadline even while the
    // child is silent.
    int ready = ::poll(&p, 1, 50);
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) result.output.append(buf, static_cast<size_t>(n));
    }
    // Searching all the output so far finds a prompt split over two reads. An empty prompt matches
    // in the first round.
    if (!signalled && result.output.find(prompt) != std::string::npos) {
      result.prompt_seen = true;
      ::kill(pid, stop == StopSignal::Interrupt ? SIGINT : SIGTERM);
      signalled = true;
    }
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) ended = true;
    if (!ended && now_seconds() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ended = true;
    }
  }
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  termios after{};
  if (::tcgetattr(slave, &after) == 0) result.echo_after = (after.c_lflag & ECHO) != 0;
  ::close(slave);
  ::close(master);
  return result;
}

}  // namespace platform
