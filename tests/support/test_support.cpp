/*
 * Gives tests a disposable directory, environment changes that undo themselves, and ways to run
 * the programs beside the test executable and read their results. TempDir, ScopedEnv and
 * FaultClientRegistration tie their clean-up to a scope, so it happens when the object is
 * destroyed. The program runners build an argument list from program() and hand it, with a list of
 * environment changes, to platform::run_process.
 */
#include "tests/support/test_support.h"

#include <sstream>

#include "platform/env.h"
#include "platform/fs.h"

namespace tavtest {

TempDir::TempDir() : path(platform::make_temp_dir("tavtest")) {}

TempDir::~TempDir() {
  if (!path.empty()) platform::remove_tree(path);
}

std::string TempDir::file(const std::string& name) const { return platform::join_path(path, name); }

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string p = file(name);
  platform::write_text_file(p, content);
  return p;
}

// Undoes the changes newest first, so that a name changed twice ends with its first value: for X
// going from a to b to c, saved_ holds a, b, and the restore sets b, then a.
ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) platform::set_env(it->first, *it->second);
    else platform::unset_env(it->first);
  }
}

// Must run before the change; a variable that was not set is stored without a value, which the
// destructor turns into unset_env.
void ScopedEnv::keep(const std::string& name) { saved_.emplace_back(name, platform::get_env(name)); }

void ScopedEnv::set(const std::string& name, const std::string& value) {
  keep(name);
  platform::set_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  keep(name);
  platform::unset_env(name);
}

std::vector<platform::EnvChange> private_project_env(const std::string& registry, const std::string& zdb_home) {
  return {{"TAV_REGISTRY_ROOT", registry}, {"ZDB_HOME", zdb_home}, {"ACTIVEPROJECT", std::nullopt},
          {"TAVPRJFILE", std::nullopt},    {"SCHEMAPWD", std::nullopt}, {"CALLEDBYGUI", std::nullopt},
          {"TESSBULK_TEMP_DIR", std::nullopt}, {"temp", std::nullopt}, {"TAVSQL", std::nullopt}};
}

std::string program(const std::string& name) {
  return platform::join_path(platform::self_exe_dir(), platform::program_file_name(name));
}

std::string fault_client_dir() {
  return platform::join_path(platform::join_path(platform::self_exe_dir(), ".."), "zdbfault");
}

FaultClientRegistration::FaultClientRegistration(std::vector<platform::EnvChange> env) : env_(std::move(env)) {
  platform::ProcessResult r = run("zdbadmin", {"register", fault_client_dir()}, env_);
  ok = r.exit_code == 0;
  if (!ok) output = r.out + r.err;
}

// Registers the parent of the executable's directory in place of the fault client's, even when ok
// is false.
FaultClientRegistration::~FaultClientRegistration() {
  run("zdbadmin", {"register", platform::join_path(platform::self_exe_dir(), "..")}, env_);
}

platform::ProcessResult run(const std::string& name, const std::vector<std::string>& args,
                            const std::vector<platform::EnvChange>& env, const std::string& cwd,
                            const std::string& stdin_text) {
  std::vector<std::string> argv{program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_process(argv, env, cwd, stdin_text);
}

platform::ProcessResult run_to_full_disk(const std::string& name, const std::vector<std::string>& args,
                                         const std::vector<platform::EnvChange>& env,
                                         const std::string& stdin_text) {
  if (platform::kIsWindows || !platform::file_exists("/dev/full")) return {};
  // The shell gets the program as $0 and the arguments as $@, so none needs quoting; exec then
  // puts the program in the shell's place, with standard output going to /dev/full, where writes
  // fail for lack of space.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_process(argv, env, {}, stdin_text);
}

std::optional<std::string> slurp(const std::string& path) {
  std::string s;
  // An unreadable file gives nullopt, an empty one an empty string.
  if (!platform::read_file(path, s)) return std::nullopt;
  return s;
}

std::vector<std::vector<std::string>> sql_rows(const std::string& zdbadmin_output) {
  auto trim = [](const std::string& cell) {
    const std::size_t a = cell.find_first_not_of(' ');
    const std::size_t b = cell.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : cell.substr(a, b - a + 1);
  };
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(zdbadmin_output);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (++n <= 2 || line.rfind("(", 0) == 0) continue;  // names, rule, row count
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (;;) {
      const std::size_t bar = line.find(" | ", at);
      // For "1 | ab" bar is 1, giving "1"; at moves to 4, and the second pass finds no bar and
      // takes "ab" to the line's end.
      cells.push_back(trim(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
      if (bar == std::string::npos) break;
      at = bar + 3;
    }
    rows.push_back(cells);
  }
  return rows;
}

std::vector<platform::EnvChange> with(std::vector<platform::EnvChange> env, platform::EnvChange more) {
  env.push_back(std::move(more));
  return env;
}

}  // namespace tavtest
