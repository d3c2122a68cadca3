// The file calls and the faults a test can inject into them.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"

namespace {

using platform::FileCall;

// Armed faults live in the platform layer rather than in the fixture, so one left behind would
// reach the next test in the same process. TearDown runs even when an ASSERT ends a test early,
// and dir is destroyed only after it, so whatever the directory does at its end happens with no
// fault armed.
struct FileIoTest : testing::Test {
  tavtest::TempDir dir;
  void SetUp() override { platform::file_fault_clear(); }
  void TearDown() override { platform::file_fault_clear(); }
};

// Writes the three lines through the seam; false at the first call that fails.
bool write_lines(const std::string& path) {
  // The early returns below leave the stream to FilePtr, which goes out of scope before the caller
  // looks at errno. The error of the failed call therefore has to outlive that release.
  platform::FilePtr f = platform::file_open(path, "wb");
  if (!f) return false;
  for (const char* line : {"one\n", "two\n", "three\n"})
    if (!platform::file_write(f.get(), std::string(line))) return false;
  // The order open, three writes, flush, close is what the callers count on: with only a flush or
  // close fault armed, every write before it has already succeeded.
  if (!platform::file_flush(f.get())) return false;
  return platform::file_close(f);
}

TEST_F(FileIoTest, CallsWorkWhenNothingIsArmed) {
  const std::string path = dir.file("a.txt");
  ASSERT_TRUE(write_lines(path));
  EXPECT_EQ(tavtest::slurp(path).value_or(""), "one\ntwo\nthree\n");
  // An empty FilePtr makes no real close, yet the result has to be true, so that callers can close
  // without testing the pointer first.
  platform::FilePtr none;
  EXPECT_TRUE(platform::file_close(none)) << "closing nothing is no failure";
}

TEST_F(FileIoTest, TheNthCallOfAKindAndEveryLaterOneFail) {
  // Each case arms one kind of call, and nth counts calls of that kind only. With write and 3,
  // "one" and "two" go through and "three" fails; the second write_lines then fails at its first
  // write, which is the fourth counted.
  struct Case {
    FileCall kind;
    int nth;
    int error;
  } cases[] = {{FileCall::open, 1, ENOSPC}, {FileCall::write, 1, ENOSPC}, {FileCall::write, 3, EIO},
               {FileCall::flush, 1, EIO},   {FileCall::close, 1, ENOSPC}};
  for (const Case& c : cases) {
    // The trace number holds the kind in the tens and the call in the units, so the third write
    // shows as the value of FileCall::write followed by a 3. This reads well only while nth stays
    // below 10.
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
  // Creating without following links counts as an open too: this is the second call under the
  // fault armed for the first, and it fails although no such file exists yet.
  EXPECT_FALSE(platform::file_create_no_follow(dir.file("never.txt")));
  EXPECT_FALSE(platform::file_exists(dir.file("never.txt")));

  platform::file_fault_clear();
  platform::file_fault_arm(FileCall::write, 2, EIO);
  const std::string path = dir.file("half.txt");
  platform::FilePtr f = platform::file_open(path, "wb");
  ASSERT_TRUE(f);
  EXPECT_TRUE(platform::file_write(f.get(), std::string("kept\n")));
  EXPECT_FALSE(platform::file_write(f.get(), std::string("lost\n")));
  // No close fault is armed here. The false comes from the write that failed earlier, so a caller
  // that checks only the close still learns of the loss, while the bytes of the first write reach
  // the file.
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
  // file_close empties the pointer even when it reports failure, so the stream cannot be closed a
  // second time when f goes out of scope.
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
  // A failed rename has to leave both names with their old contents, so a caller that writes a new
  // file and renames it over the old one loses neither.
  EXPECT_EQ(tavtest::slurp(from).value_or(""), "new");
  EXPECT_EQ(tavtest::slurp(to).value_or(""), "old");
  platform::file_fault_clear();
  EXPECT_TRUE(platform::file_rename(from, to));
  EXPECT_FALSE(platform::file_exists(from));
  EXPECT_EQ(tavtest::slurp(to).value_or(""), "new");
}

// Removing, listing and locking fail from their n-th call on, as the file
// calls do, and a failed call leaves things as they were.
TEST_F(FileIoTest, RemoveListAndLockFailFromTheNthCall) {
  const std::string locks = dir.file("locks");
  ASSERT_TRUE(platform::make_directory(locks));
  using Call = std::function<bool(int)>;  // the i-th call of the kind; true when it worked
  // Each entry wraps one kind of call so that the loop below can treat them alike. The number
  // passed in goes into the file names, which gives every call a fresh file and keeps the outcome
  // of one from depending on the one before.
  struct Case {
    FileCall kind;
    Call call;
  } cases[] = {
      {FileCall::remove,
       [&](int i) {
         const std::string path = dir.write("gone" + std::to_string(i) + ".txt", "x");
         const bool removed = platform::remove_file(path);
         EXPECT_EQ(platform::file_exists(path), !removed) << "a failed remove leaves the file";
         return removed;
       }},
      {FileCall::list,
       [&](int) {
         // The list starts with an entry that is not in the directory, so the check after a
         // failure shows that list_directory empties its output instead of leaving old names for
         // the caller to use.
         std::vector<std::string> names{"stale"};
         const bool listed = platform::list_directory(locks, names);
         if (!listed) {
           EXPECT_TRUE(names.empty());
         }
         return listed;
       }},
      {FileCall::lock,
       [&](int i) {
         platform::FileLock lock;
         std::string error;
         const std::string path = platform::join_path(locks, "wait" + std::to_string(i) + ".lock");
         const bool held = platform::lock_file(path, lock, error);
         if (held) {
           // A lock that was obtained is given up before the lambda returns.
           platform::unlock_file(lock);
         } else {
           // Searching backwards from position 0 can match only at the start, so this tests for a
           // prefix. The message must name the path; the reason after the colon is left open
           // because its wording depends on the system.
           EXPECT_EQ(error.rfind("cannot lock " + path + ": ", 0), 0u) << error;
         }
         return held;
       }},
      {FileCall::lock,
       [&](int i) {
         platform::FileLock lock;
         std::string error;
         const std::string path = platform::join_path(locks, "try" + std::to_string(i) + ".lock");
         const platform::TryLock got = platform::try_lock_file(path, lock, error);
         if (got == platform::TryLock::held) {
           platform::unlock_file(lock);
         } else {
           // lock_file and try_lock_file share the kind FileCall::lock. An injected error must
           // come back as failed, so that a caller can tell it from a lock that is merely not
           // held.
           EXPECT_EQ(got, platform::TryLock::failed);
         }
         return got == platform::TryLock::held;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    platform::file_fault_arm(c.kind, 3, EIO);
    EXPECT_TRUE(c.call(1));
    EXPECT_TRUE(c.call(2));
    // errno is cleared just before the third call, so the EIO seen afterwards must come from that
    // call. It also has to survive the checks the lambda makes after the failure.
    errno = 0;
    EXPECT_FALSE(c.call(3)) << "the third call fails";
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(c.call(4)) << "and every later one";
    platform::file_fault_clear();
    EXPECT_TRUE(c.call(5)) << "cleared, the call works again";
  }
}

TEST_F(FileIoTest, ARemoveFaultNamingAFileStrikesOnlyThatFile) {
  const std::string kept = dir.write("kept.dat", "x");
  const std::string other = dir.write("other.dat", "x");
  // With the count at 1, removing other.dat first proves that calls on other files are not
  // counted: had it counted, it would have been the call to fail.
  platform::file_fault_arm(FileCall::remove, 1, ENOSPC, "kept.dat");
  EXPECT_TRUE(platform::remove_file(other));
  EXPECT_FALSE(platform::remove_file(kept));
  EXPECT_TRUE(platform::file_exists(kept));
}

TEST_F(FileIoTest, ReadTokensGivesTheFirstTokensOrAReadFailure) {
  const std::string path = dir.write("tokens.txt", "  one\ttwo\n\nthree four");
  // failing_read counts single characters. In the case with 9, reads 1 and 2 skip the blanks, 3 to
  // 5 take "one", 6 is the tab, and 7 to 9 would be "two". The ninth fails, so the unfinished "tw"
  // is dropped, "one" is kept and the result is false.
  struct Case {
    std::size_t most;
    int failing_read;  // 0: none
    bool ok;
    std::vector<std::string> tokens;
  } cases[] = {
      {2, 0, true, {"one", "two"}},
      {7, 0, true, {"one", "two", "three", "four"}},  // the last token ends with the file
      {0, 0, true, {}},
      {7, 9, false, {"one"}},  // a read fails in the second token
      {2, 40, true, {"one", "two"}},  // the reads past the tokens asked for are never made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.most) + " " + std::to_string(c.failing_read));
    platform::file_fault_clear();
    if (c.failing_read > 0) platform::file_fault_arm(FileCall::read, c.failing_read, EIO);
    // The old entry must vanish in every case, even when no token is asked for, so read_tokens
    // replaces the contents of its output and does not append.
    std::vector<std::string> tokens{"stale"};
    EXPECT_EQ(platform::read_tokens(path, c.most, tokens), c.ok);
    EXPECT_EQ(tokens, c.tokens);
  }
  platform::file_fault_clear();
  std::vector<std::string> tokens;
  EXPECT_FALSE(platform::read_tokens(dir.file("missing.txt"), 5, tokens));
}

// The three ways of reading, each as the n-th read fails: what came before
// arrives, the failing call reads nothing and returns as at a read error, the
// stream says so, and every later read fails too.
TEST_F(FileIoTest, TheNthReadFailsAsAReadErrorDoes) {
  const std::string path = dir.write("r.txt", "one\ntwo\nthree\n");
  using Reader = std::function<std::string(std::FILE*, bool&)>;  // one call: its text; ok false at EOF or error
  struct Case {
    const char* what;
    Reader read;
    std::vector<std::string> before_failure;  // reads that succeed when the third one fails
  } cases[] = {
      {"file_read",
       [](std::FILE* f, bool& ok) {
         char buf[4];
         // One call counts as one read, however many bytes it asks for. Four bytes match "one\n"
         // and "two\n" exactly, so the third call, which would give "thre", is the one that fails.
         const std::size_t n = platform::file_read(f, buf, sizeof buf);
         ok = n > 0;
         return std::string(buf, n);
       },
       {"one\n", "two\n"}},
      {"file_read_char",
       [](std::FILE* f, bool& ok) {
         const int c = platform::file_read_char(f);
         ok = c != EOF;
         return ok ? std::string(1, static_cast<char>(c)) : std::string();
       },
       {"o", "n"}},
      {"file_read_line",
       [](std::FILE* f, bool& ok) {
         char buf[64];
         ok = platform::file_read_line(buf, sizeof buf, f) != nullptr;
         return ok ? std::string(buf) : std::string();
       },
       {"one\n", "two\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::file_fault_arm(FileCall::read, 3, EIO);
    platform::FilePtr f = platform::file_open(path, "rb");
    ASSERT_TRUE(f);
    bool ok = false;
    for (const std::string& expected : c.before_failure) {
      EXPECT_EQ(c.read(f.get(), ok), expected);
      EXPECT_TRUE(ok);
    }
    // The first two reads must leave the error flag unset, so that the flag found below belongs to
    // the third.
    EXPECT_FALSE(platform::file_error(f.get()));
    errno = 0;
    EXPECT_EQ(c.read(f.get(), ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(platform::file_error(f.get()));
    EXPECT_EQ(c.read(f.get(), ok), "") << "a failing disk goes on failing";
    EXPECT_FALSE(ok);
    f.reset();
    platform::file_fault_clear();
    // Cleared: the whole file reads, and a fresh stream has no error.
    f = platform::file_open(path, "rb");
    ASSERT_TRUE(f);
    std::string all;
    // ok is set by the read that fills piece, so the loop tests it before adding the text and
    // stops at the first read that gives nothing. With file_read the pieces are 4, 4, 4 and 2
    // bytes, and a short last piece still counts as success.
    for (std::string piece = c.read(f.get(), ok); ok; piece = c.read(f.get(), ok)) all += piece;
    EXPECT_EQ(all, "one\ntwo\nthree\n");
    EXPECT_FALSE(platform::file_error(f.get()));
  }
}

// read_file, the whole-file reader, reads through the same call.
TEST_F(FileIoTest, AWholeFileReadFailsToo) {
  const std::string path = dir.write("whole.txt", "text");
  platform::file_fault_arm(FileCall::read, 1, EIO);
  std::string out;
  EXPECT_FALSE(platform::read_file(path, out));
  platform::file_fault_clear();
  EXPECT_TRUE(platform::read_file(path, out));
  EXPECT_EQ(out, "text");
}

// Armed with a name, only calls on that file count and fail.
TEST_F(FileIoTest, ANamedFaultStrikesOnlyThatFile) {
  const std::string a = dir.write("a.txt", "aaaa");
  const std::string b = dir.write("b.txt", "bbbb");
  const std::string xb = dir.write("xb.txt", "xxxx");
  // The name is compared with the whole last part of the path, so xb.txt does not match. If the
  // four reads of a.txt and xb.txt below counted, the first of them would be the second read and
  // would fail.
  platform::file_fault_arm(FileCall::read, 2, EIO, "b.txt");
  platform::FilePtr fa = platform::file_open(a, "rb");
  platform::FilePtr fb = platform::file_open(b, "rb");
  platform::FilePtr fx = platform::file_open(xb, "rb");
  ASSERT_TRUE(fa && fb && fx);
  char c[2];
  EXPECT_EQ(platform::file_read(fb.get(), c, 2), 2u);  // the first read of b.txt
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(platform::file_read(fa.get(), c, 1), 1u) << "another file";
    EXPECT_EQ(platform::file_read(fx.get(), c, 1), 1u) << "a name that only ends the same way";
  }
  EXPECT_EQ(platform::file_read(fb.get(), c, 2), 0u);
  EXPECT_TRUE(platform::file_error(fb.get()));
  EXPECT_FALSE(platform::file_error(fa.get()));

  platform::file_fault_clear();
  platform::file_fault_arm(FileCall::open, 1, ENOSPC, "b.txt");
  EXPECT_TRUE(platform::file_open(a, "rb"));
  EXPECT_FALSE(platform::file_open(b, "rb"));
  platform::file_fault_clear();
  platform::file_fault_arm(FileCall::write, 1, ENOSPC, "out.txt");
  platform::FilePtr other = platform::file_open(dir.file("other.txt"), "wb");
  platform::FilePtr out = platform::file_open(dir.file("out.txt"), "wb");
  ASSERT_TRUE(other && out);
  EXPECT_TRUE(platform::file_write(other.get(), std::string("kept")));
  EXPECT_FALSE(platform::file_write(out.get(), std::string("lost")));
  EXPECT_TRUE(platform::file_close(other));
  EXPECT_FALSE(platform::file_close(out));
}

TEST_F(FileIoTest, AChildIsArmedThroughTheEnvironment) {
  const std::string input = dir.write("input.txt", "one\ntwo\nthree\n");
  // Each value is a comma-separated list of call:count:error with an optional file name. The
  // expected prefix is the label the child prints for the call that failed. In
  // "open:2:EIO,close:1:ENOSPC" the child closes its output before it opens the input, so the
  // close fails first. One bad entry disarms the whole list, which is why the valid third write
  // beside "bogus" still succeeds. A rename is matched by its new name, child.txt.
  struct Case {
    const char* value;
    int exit_code;
    const char* err_prefix;
  } cases[] = {
      {"", 0, ""},
      {"read:2:EIO", 1, "read:"},
      {"read:1:EIO:input.txt", 1, "read:"},
      {"read:1:EIO:child.tmp", 0, ""},      // the child reads nothing else
      {"write:1:ENOSPC:child.tmp", 1, "write:"},
      {"write:1:ENOSPC:child.txt", 0, ""},  // only renamed to that name, never written under it
      {"rename:1:EIO:child.txt", 1, "rename:"},
      {"write:2:EIO:.tmp", 1, "write:"},     // a name starting with ".": every file ending so
      {"read:1:EIO:", 0, ""},               // an empty name: nothing armed
      {"read:1:EPERM:input.txt", 0, ""},
      {"write:2:ENOSPC", 1, "write:"},
      {"flush:1:EIO", 1, "flush:"},
      {"open:2:EIO,close:1:ENOSPC", 1, "close:"},
      {"rename:1:EIO", 1, "rename:"},
      {"write:3:ENOSPC,bogus:1:EIO", 0, ""},  // malformed: nothing armed
      {"write:0:EIO", 0, ""},
      {"write:1:EPERM", 0, ""},
      {"remove:1:EIO", 1, "remove:"},
      {"remove:1:EIO:child.tmp", 1, "remove:"},
      {"remove:1:EIO:input.txt", 0, ""},  // the child removes nothing else
      {"list:1:ENOSPC", 1, "list:"},
      {"lock:1:EIO", 1, "lock:"},
      {"lock:2:EIO", 0, ""},  // the child takes one lock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string tmp = dir.file("child.tmp");
    const std::string done = dir.file("child.txt");
    // A successful run leaves child.txt behind, so it is removed first; otherwise the existence
    // check at the end could see the file of an earlier case. A child.tmp left by a failed run
    // stays, and the next child removes it itself.
    platform::remove_tree(done);
    platform::ProcessResult r =
        tavtest::run("file_io_child", {tmp, done, input}, {{"TAV_FILE_FAULT", std::string(c.value)}});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // An empty prefix matches any text, so for the cases that succeed only the exit code and the
    // renamed file are checked.
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    // The rename is the child's last step, so child.txt exists exactly when everything before it
    // worked.
    EXPECT_EQ(platform::file_exists(done), c.exit_code == 0);
  }
}

}  // namespace
