// Helpers shared by the test suites: scratch directories and running the real programs.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace tavtest {

// A private scratch directory, removed with everything in it at scope end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
  std::string file(const std::string& name) const;  // path + separator + name
  // Writes a file inside the directory and returns its full path.
  std::string write(const std::string& name, const std::string& content) const;
};

// Sets or removes environment variables and puts the old values back at scope end.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  void keep(const std::string& name);  // only remember the value, to restore it later

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The environment of the tools run against a private project: the registry
// stand-in and the ZDB product directory at the given places, and nothing of
// the caller's active project, schema password, GUI mode, status-file
// directory or SQL trace.
std::vector<platform::EnvChange> private_project_env(const std::string& registry, const std::string& zdb_home);

// Full path of a program built beside the running test ("featpost" -> ".../featpost[.exe]").
std::string program(const std::string& name);

// Runs a built program with the given arguments.
platform::ProcessResult run(const std::string& name, const std::vector<std::string>& args,
                            const std::vector<platform::EnvChange>& env = {},
                            const std::string& cwd = {}, const std::string& stdin_text = {});

// Runs a built program with its standard output on a full disk (/dev/full);
// started stays false where there is no such device.
platform::ProcessResult run_to_full_disk(const std::string& name, const std::vector<std::string>& args,
                                         const std::vector<platform::EnvChange>& env = {},
                                         const std::string& stdin_text = {});

// The ZDB product directory of the test client that fails a chosen call
// (TAV_DB_FAULT) and forwards the rest to the real client.
std::string fault_client_dir();

// Registers the fault client (zdbadmin register, run with env) so the tools
// load it, and registers the build tree's own client again at scope end: on
// Windows the registration lives in the registry the whole Wine prefix shares.
struct FaultClientRegistration {
  explicit FaultClientRegistration(std::vector<platform::EnvChange> env);
  ~FaultClientRegistration();
  FaultClientRegistration(const FaultClientRegistration&) = delete;
  FaultClientRegistration& operator=(const FaultClientRegistration&) = delete;
  bool ok = false;
  std::string output;  // what zdbadmin said when it failed

 private:
  std::vector<platform::EnvChange> env_;
};

// A file's whole content, or nothing when it cannot be read.
// The environment changes of env with one more: a fault armed for one run
// (TAV_FILE_FAULT, TAV_DB_FAULT), a variable set or removed.
std::vector<platform::EnvChange> with(std::vector<platform::EnvChange> env, platform::EnvChange more);

std::optional<std::string> slurp(const std::string& path);

// The rows zdbadmin sql prints for a query: the column names, the rule under
// them and the "(n rows)" line left out, each cell without its padding.
std::vector<std::vector<std::string>> sql_rows(const std::string& zdbadmin_output);

}  // namespace tavtest
