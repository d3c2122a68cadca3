// The output-file calls and the faults a test can inject into them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"

namespace {

using platform::FileCall;

struct FileIoTest : testing::Test {
  tavtest::TempDir dir;
  void SetUp() override { platform::file_fault_clear(); }
  void TearDown() override { platform::file_fault_clear(); }
};

// Writes the three lines through the seam; false at the first call that fails.
bool write_lines(const std::string& path) {
  platform::FilePtr f = platform::file_open(path, "wb");
  if (!f) return false;
  for (const char* line : {"one\n", "two\n", "three\n"})
    if (!platform::file_write(f.get(), std::string(line))) return false;
  if (!platform::file_flush(f.get())) return false;
  return platform::file_close(f);
}

TEST_F(FileIoTest, CallsWorkWhenNothingIsArmed) {
  const std::string path = dir.file("a.txt");
  ASSERT_TRUE(write_lines(path));
  EXPECT_EQ(tavtest::slurp(path).value_or(""), "one\ntwo\nthree\n");
  platform::FilePtr none;
  EXPECT_TRUE(platform::file_close(none)) << "closing nothing is no failure";
}

TEST_F(FileIoTest, TheNthCallOfAKindAndEveryLaterOneFail) {
  struct Case {
    FileCall kind;
    int nth;
    int error;
  } cases[] = {{FileCall::open, 1, ENOSPC}, {FileCall::write, 1, ENOSPC}, {FileCall::write, 3, EIO},
               {FileCall::flush, 1, EIO},   {FileCall::close, 1, ENOSPC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.nth);
    const std::string path = dir.file("f.txt");
    platform::file_fault_arm(c.kind, c.nth, c.error);
    errno = 0;
    EXPECT_FALSE(write_lines(path));
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(write_lines(path)) << "a full disk stays full";
    platform::file_fault_clear();
    EXPECT_TRUE(write_lines(path)) << "cleared, the calls work again";
  }
}

TEST_F(FileIoTest, AFailedOpenCreatesNothingAndAFailedWriteWritesNothing) {
  platform::file_fault_arm(FileCall::open, 1, ENOSPC);
  EXPECT_FALSE(platform::file_open(dir.file("never.txt"), "wb"));
  EXPECT_FALSE(platform::file_create_no_follow(dir.file("never.txt")));
  EXPECT_FALSE(platform::file_exists(dir.file("never.txt")));

  platform::file_fault_clear();
  platform::file_fault_arm(FileCall::write, 2, EIO);
  const std::string path = dir.file("half.txt");
  platform::FilePtr f = platform::file_open(path, "wb");
  ASSERT_TRUE(f);
  EXPECT_TRUE(platform::file_write(f.get(), std::string("kept\n")));
  EXPECT_FALSE(platform::file_write(f.get(), std::string("lost\n")));
  EXPECT_FALSE(platform::file_close(f)) << "a stream that lost bytes does not close cleanly";
  EXPECT_EQ(tavtest::slurp(path).value_or(""), "kept\n");
}

TEST_F(FileIoTest, AFailedCloseStillReleasesTheFile) {
  const std::string path = dir.file("c.txt");
  platform::file_fault_arm(FileCall::close, 1, EIO);
  platform::FilePtr f = platform::file_open(path, "wb");
  ASSERT_TRUE(f);
  ASSERT_TRUE(platform::file_write(f.get(), std::string("data")));
  EXPECT_FALSE(platform::file_close(f));
  EXPECT_FALSE(f);
  platform::file_fault_clear();
  // Released: the file can be replaced and removed (Windows refuses both on an open file).
  EXPECT_TRUE(platform::file_rename(dir.write("other.txt", "x"), path));
  EXPECT_TRUE(platform::remove_tree(path));
}

TEST_F(FileIoTest, RenameReplacesTheTargetUnlessItFails) {
  const std::string from = dir.write("new.txt", "new");
  const std::string to = dir.write("old.txt", "old");
  platform::file_fault_arm(FileCall::rename, 1, ENOSPC);
  EXPECT_FALSE(platform::file_rename(from, to));
  EXPECT_EQ(tavtest::slurp(from).value_or(""), "new");
  EXPECT_EQ(tavtest::slurp(to).value_or(""), "old");
  platform::file_fault_clear();
  EXPECT_TRUE(platform::file_rename(from, to));
  EXPECT_FALSE(platform::file_exists(from));
  EXPECT_EQ(tavtest::slurp(to).value_or(""), "new");
}

TEST_F(FileIoTest, AChildIsArmedThroughTheEnvironment) {
  struct Case {
    const char* value;
    int exit_code;
    const char* err_prefix;
  } cases[] = {
      {"", 0, ""},
      {"write:2:ENOSPC", 1, "write:"},
      {"flush:1:EIO", 1, "flush:"},
      {"open:2:EIO,close:1:ENOSPC", 1, "close:"},
      {"rename:1:EIO", 1, "rename:"},
      {"write:3:ENOSPC,bogus:1:EIO", 0, ""},  // malformed: nothing armed
      {"write:0:EIO", 0, ""},
      {"write:1:EPERM", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string tmp = dir.file("child.tmp");
    const std::string done = dir.file("child.txt");
    platform::remove_tree(done);
    platform::ProcessResult r =
        tavtest::run("file_io_child", {tmp, done}, {{"TAV_FILE_FAULT", std::string(c.value)}});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    EXPECT_EQ(platform::file_exists(done), c.exit_code == 0);
  }
}

}  // namespace
