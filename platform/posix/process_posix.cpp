#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

// An unlinked temporary file: nothing is left behind, whatever happens. It is
// closed on exec, so a child that another thread starts at the same moment
// does not inherit it (dup2 gives the child its own standard streams).
int anonymous_temp_file() {
  const char* base = ::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavprocXXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(tmpl.c_str());
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The child's environment: this process's, with the changes applied. Built
// before the fork, since between fork and exec only async-signal-safe calls
// may run (setenv may take the allocator's lock that another thread of the
// parent held at the fork, and never get it).
std::vector<std::string> child_environment(const std::vector<EnvChange>& env) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  // The changes in order, so a later change of a name wins over an earlier one.
  for (const auto& c : env) {
    const std::string prefix = c.name + "=";
    std::erase_if(out, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (c.value) out.push_back(prefix + *c.value);
  }
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<EnvChange>& env,
                          const std::string& cwd, const std::string& stdin_text) {
  ProcessResult r;
  if (argv.empty()) return r;
  int in_fd = anonymous_temp_file();
  int out_fd = anonymous_temp_file();
  int err_fd = anonymous_temp_file();
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
    if (in_fd >= 0) ::close(in_fd);
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    return r;
  }
  if (!stdin_text.empty() &&
      ::write(in_fd, stdin_text.data(), stdin_text.size()) != static_cast<ssize_t>(stdin_text.size())) {
    ::close(in_fd); ::close(out_fd); ::close(err_fd);
    return r;
  }
  ::lseek(in_fd, 0, SEEK_SET);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = child_environment(env);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.started = true;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      r.signal = WTERMSIG(status);
      r.exit_code = 128 + r.signal;
    }
    r.out = read_all(out_fd);
    r.err = read_all(err_fd);
  }
  ::close(in_fd); ::close(out_fd); ::close(err_fd);
  return r;
}

int observed_exit_status(int code) { return code & 0xFF; }

long process_id() { return static_cast<long>(::getpid()); }

std::string self_exe_dir() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

std::string program_file_name(const std::string& base) { return base; }

void init_console() {}

}  // namespace platform
