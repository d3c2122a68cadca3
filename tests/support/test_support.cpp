#include "tests/support/test_support.h"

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

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) platform::set_env(it->first, *it->second);
    else platform::unset_env(it->first);
  }
}

void ScopedEnv::keep(const std::string& name) { saved_.emplace_back(name, platform::get_env(name)); }

void ScopedEnv::set(const std::string& name, const std::string& value) {
  keep(name);
  platform::set_env(name, value);
}

void ScopedEnv::unset(const std::string& name) {
  keep(name);
  platform::unset_env(name);
}

std::string program(const std::string& name) {
  return platform::join_path(platform::self_exe_dir(), platform::program_file_name(name));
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
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_process(argv, env, {}, stdin_text);
}

std::optional<std::string> slurp(const std::string& path) {
  std::string s;
  if (!platform::read_file(path, s)) return std::nullopt;
  return s;
}

}  // namespace tavtest
