// The registry seam: the real registry on Windows, the directory stand-in elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace {

using platform::RegRoot;

// Setup and teardown delete only this tree, so a key that a test wants cleaned up has to sit below
// it.
constexpr const char* kTestKey = "Software\\TavRegistryTest";

// The root variable is set before the first delete, so off Windows that delete works in the
// temporary folder. The destructor deletes before it unsets the variable, and root, being a
// member, outlives the destructor's body.
struct Scratch {
  tavtest::TempDir root;
  Scratch() {
    if (!platform::kIsWindows) platform::set_env("TAV_REGISTRY_ROOT", root.path);
    platform::reg_delete_tree(RegRoot::CurrentUser, kTestKey);
  }
  ~Scratch() {
    platform::reg_delete_tree(RegRoot::CurrentUser, kTestKey);
    if (!platform::kIsWindows) platform::unset_env("TAV_REGISTRY_ROOT");
  }
};

TEST(Registry, ValuesSubkeysAndDeletion) {
  Scratch s;
  platform::RegKey key;
  EXPECT_EQ(platform::reg_open_key(RegRoot::CurrentUser, kTestKey, key), platform::kRegNotFound);
  // Creating a nested key also makes the levels above it: the count below finds b, while deep, one
  // level further down, is not counted.
  ASSERT_EQ(platform::reg_create_key(RegRoot::CurrentUser, std::string(kTestKey) + "\\b\\deep", key), 0);
  platform::reg_close_key(key);
  ASSERT_EQ(platform::reg_create_key(RegRoot::CurrentUser, std::string(kTestKey) + "\\A", key), 0);
  platform::reg_close_key(key);
  // Creating a key that exists opens it and keeps its subkeys, so A and b are still there
  // afterwards.
  ASSERT_EQ(platform::reg_create_key(RegRoot::CurrentUser, kTestKey, key), 0);
  EXPECT_EQ(platform::reg_set_value(key, "PathName", platform::kRegTypeString, "c:\\zdb dir"), 0);
  // The length is given because the data starts with a zero byte; built from the pointer alone,
  // the string would be empty.
  EXPECT_EQ(platform::reg_set_value(key, "Bytes", platform::kRegTypeBinary, std::string("\0\1\n", 3)), 0);
  platform::reg_close_key(key);

  // Names are matched without regard to case.
  ASSERT_EQ(platform::reg_open_key(RegRoot::CurrentUser, "SOFTWARE\\tavregistrytest", key), 0);
  uint32_t count = 0;
  EXPECT_EQ(platform::reg_subkey_count(key, count), 0);
  EXPECT_EQ(count, 2u);
  std::vector<std::string> names;
  std::string name;
  // Indexes run from 0 without gaps. A comes before b although b was created first, and index 2,
  // one past the last, ends the loop.
  for (uint32_t i = 0; platform::reg_enum_subkey(key, i, name) == 0; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(platform::reg_enum_subkey(key, 2, name), platform::kRegNoMoreItems);
  uint32_t type = 0;
  std::string data;
  EXPECT_EQ(platform::reg_query_value(key, "pathname", type, data), 0);
  EXPECT_EQ(type, platform::kRegTypeString);
  EXPECT_EQ(data, "c:\\zdb dir");
  EXPECT_EQ(platform::reg_query_value(key, "Bytes", type, data), 0);
  EXPECT_EQ(type, platform::kRegTypeBinary);
  EXPECT_EQ(data, std::string("\0\1\n", 3));
  EXPECT_EQ(platform::reg_query_value(key, "Missing", type, data), platform::kRegNotFound);
  platform::reg_close_key(key);

  ASSERT_EQ(platform::reg_create_key(RegRoot::CurrentUser, kTestKey, key), 0);  // opened for writing
  EXPECT_EQ(platform::reg_delete_value(key, "Bytes"), 0);
  EXPECT_EQ(platform::reg_query_value(key, "Bytes", type, data), platform::kRegNotFound);
  platform::reg_close_key(key);
  // The tree still holds A and b\deep here, so this also covers deleting a key that is not empty.
  EXPECT_EQ(platform::reg_delete_tree(RegRoot::CurrentUser, kTestKey), 0);
  EXPECT_EQ(platform::reg_open_key(RegRoot::CurrentUser, kTestKey, key), platform::kRegNotFound);
}

TEST(Registry, StandInRefusesNamesThatLeaveTheTree) {
  if (platform::kIsWindows) GTEST_SKIP() << "the real registry has no directory tree";
  Scratch s;
  platform::RegKey key;
  EXPECT_EQ(platform::reg_create_key(RegRoot::CurrentUser, "Software\\..\\..\\escape", key),
            platform::kRegBadName);
  EXPECT_EQ(platform::reg_create_key(RegRoot::CurrentUser, "Software\\a/b", key), platform::kRegBadName);
  ASSERT_EQ(platform::reg_create_key(RegRoot::CurrentUser, kTestKey, key), 0);
  // Value names are checked as well as key names.
  EXPECT_EQ(platform::reg_set_value(key, "../x", platform::kRegTypeString, "v"), platform::kRegBadName);
  platform::reg_close_key(key);
  EXPECT_FALSE(platform::file_exists(platform::join_path(s.root.path, "escape")));
}

}  // namespace
