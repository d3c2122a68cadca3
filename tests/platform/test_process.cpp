// Starting children from several threads at once: each child gets its own
// environment changes and standard input, and this process's environment
// never shows them (a folder load runs one child per thread).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

const char* const kVariable = "TAVTEST_CHILD_VALUE";

// The helper program is looked up beside the running test executable, so it has to be built into
// the same directory.
std::string child() {
  return platform::join_path(platform::self_exe_dir(), platform::program_file_name("process_child"));
}

TEST(RunProcess, ChildrenStartedFromManyThreadsEachGetTheirOwnEnvironmentAndInput) {
  platform::unset_env(kVariable);
  // Set before the threads start, because the removal runs prove something only when the parent
  // does hold a value to hide.
  platform::set_env("TAVTEST_CHILD_GONE", "parent");
  constexpr int kThreads = 6;
  constexpr int kRuns = 8;
  std::atomic<bool> done{false};
  std::atomic<int> seen_in_parent{0};
  // Watches this process's environment while the children start.
  std::thread watcher([&] {
    while (!done) {
      if (platform::get_env(kVariable)) ++seen_in_parent;
      std::this_thread::yield();
    }
  });
  // One list per thread lets the threads record failures without a lock; the outer vector keeps
  // its size while they run.
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while earlier threads still run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string value = "thread" + std::to_string(t) + "run" + std::to_string(i);
        platform::ProcessResult r =
            platform::run_process({child(), kVariable}, {{kVariable, value}}, {}, "input " + value + "\n");
        // Thread 2, run 5 must print "thread2run5|input thread2run5" and a line end; the unique
        // value exposes a child that got another's environment or input.
        if (!r.started || r.exit_code != 0 || r.out != value + "|input " + value + "\n")
          failures[t].push_back(value + ": " + std::to_string(r.exit_code) + " [" + r.out + "]");
        platform::ProcessResult gone =
            platform::run_process({child(), "TAVTEST_CHILD_GONE"}, {{"TAVTEST_CHILD_GONE", std::nullopt}});
        // The child prints "-" for an absent variable, and nothing after the bar without input.
        if (gone.out != "-|") failures[t].push_back("removed variable seen: " + gone.out);
      }
    });
  }
  // The starters are joined before done is set, so the watcher covers the whole period.
  for (auto& th : threads) th.join();
  done = true;
  watcher.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
  EXPECT_EQ(seen_in_parent.load(), 0);
  EXPECT_FALSE(platform::get_env(kVariable));
  EXPECT_EQ(platform::get_env("TAVTEST_CHILD_GONE").value_or(""), "parent");
  platform::unset_env("TAVTEST_CHILD_GONE");
}

TEST(RunProcess, ALaterChangeOfAVariableWinsOverAnEarlierOne) {
  platform::set_env(kVariable, "parent");
  struct Case {
    std::vector<platform::EnvChange> changes;
    const char* seen;
  } cases[] = {
      {{{kVariable, std::nullopt}, {kVariable, "second"}}, "second|"},
      {{{kVariable, "first"}, {kVariable, std::nullopt}}, "-|"},
      {{{kVariable, "first"}, {kVariable, "second"}}, "second|"},
      {{}, "parent|"},
  };
  // Changes apply in list order; with none, the child inherits "parent".
  for (const Case& c : cases) EXPECT_EQ(platform::run_process({child(), kVariable}, c.changes).out, c.seen);
  platform::unset_env(kVariable);
}

}  // namespace
