// Shared set-up of the catalog and schema suites: a private registry and ZDB
// product directory, projects made by tavproject, and TAV started on one.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/pending_messages.h"
#include "tests/support/test_support.h"

namespace cattest {

// The TESSERA directory of the build tree (config/ with the kit's files).
std::string tessera_dir();

// Runs "tavproject create" for <root>/<name> with schema <name>; a non-empty
// password is typed on standard input. Fails the test on an error.
void create_project(const std::string& root, const std::string& name, const std::string& password = {});

using tavtest::ScopedEnv;

// One scratch directory per process holding the registry stand-in, the ZDB
// product directory and the projects "proj" (no password), "pwproj"
// (password "secret7") and "adm". The variables stay set for the process.
const std::string& shared_root();

// Each test: TAV started on project "proj" (ACTIVEPROJECT), pending messages
// cleared; at the end TAVterminate(0) closes the schema.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts TAV on a project of the shared root.
  void start_tav(const std::string& project);
  // Opens the project's schema (flags 5) with an empty schema text.
  void open_schema(std::uint32_t flags = 5);
  // Runs a statement that must succeed.
  void exec(const std::string& sql);
  // The single integer of a query (fails the test when the query fails).
  int scalar(const std::string& sql);
  // All pending lines, newest first, removed.
  std::vector<std::string> drain() { return tavtest::drain_pending(); }
  bool pending_contains(const std::string& text) { return tavtest::pending_contains(text); }

  ScopedEnv env;
  tavtest::TempDir scratch;
  bool started = false;
};

}  // namespace cattest
