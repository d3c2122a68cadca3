// The message-file service: loading, composing, releasing, and its entries
// reached by ordinal in the Windows build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/fs.h"
#include "report/tav_xmsg.h"
#include "tests/support/test_support.h"

namespace {

// Exercises a message service that loads texts from files under 32-bit codes and composes them
// with arguments. A ServiceTest case starts with the good file opened by SetUp and ends with its
// release in TearDown, while the other cases open files of their own. The open files belong to the
// process, so cases share that state and must release what they add. The calls that produce text
// report success in bit 0 of their status; opening and releasing return named result codes.
constexpr std::uint32_t kPlain = 0x8C80009;
constexpr std::uint32_t kArgs = 0x8C80011;
constexpr std::uint32_t kLines = 0x8C80019;
constexpr std::uint32_t kBlanks = 0x8C80021;
// No entry of kGoodFile has this code, so it drives the unknown-code path of compose, raw text and
// text reference.
constexpr std::uint32_t kMissing = 0x8C8FFF1;

// An entry is a line with the code and free words, then lines starting with a bar. One blank after
// the bar is dropped: "|  (Unknown) " gives " (Unknown) ", and a lone bar gives an empty line.
const char* const kGoodFile =
    "# a comment\n"
    "\n"
    "0x8C80009 plain\n"
    "| Plain text.\n"
    "0x8C80011   two arguments, in reverse order\n"
    "| second={2} first={1} {braces} stay\n"
    "\n"
    "  # an indented comment between entries\n"
    "0x8C80019 lines\n"
    "| one\n"
    "|\n"
    "| three\n"
    "0x8C80021 blanks\n"
    "|  (Unknown) \n";

std::string compose2(std::uint32_t code, const char* a, const char* b) {
  // The call receives no buffer size, so the caller has to leave room for the longest text plus
  // what the arguments add.
  std::vector<char> buffer(XMSG_MAX_TEXT + 256);
  if ((XMSGcompose(buffer.data(), code, "%s%s", a, b) & 1u) == 0) return "<none>";
  return buffer.data();
}

struct ServiceTest : ::testing::Test {
  tavtest::TempDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and this one
  // writes into the directory.
  std::string good = dir.write("good.msg", kGoodFile);
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs without its
  // texts.
  void SetUp() override { ASSERT_EQ(XMSGinitialise(good.c_str(), 5), XMSG_INIT_OPENED); }
  void TearDown() override { XMSGrelease(good.c_str()); }
};

TEST_F(ServiceTest, InitialiseAndReleaseResults) {
  EXPECT_EQ(XMSGinitialise(good.c_str(), 5), XMSG_INIT_ALREADY);
  EXPECT_EQ(XMSGrelease(good.c_str()), XMSG_RELEASED);
  EXPECT_EQ(XMSGrelease(good.c_str()), 0) << "a second release finds nothing open";
  EXPECT_EQ(compose2(kPlain, nullptr, nullptr), "<none>") << "released texts are gone";
  // OPENED rather than ALREADY shows that the release forgot the path; it also leaves TearDown a
  // file to release.
  EXPECT_EQ(XMSGinitialise(good.c_str(), 5), XMSG_INIT_OPENED);
  EXPECT_EQ(XMSGinitialise(dir.file("absent.msg").c_str(), 5), XMSG_INIT_NO_FILE);
  EXPECT_NE(std::string(XMSGlast_error()).find("absent.msg"), std::string::npos);
}

TEST_F(ServiceTest, ComposePutsArgumentsAtTheirMarkers) {
  // The text names {2} before {1}, so this proves placement by number, not by order. {braces}
  // holds no number and is left alone.
  EXPECT_EQ(compose2(kArgs, "A", "B"), "second=B first=A {braces} stay");
  // A null string argument counts as empty text and does not fail the call.
  EXPECT_EQ(compose2(kArgs, "A", nullptr), "second= first=A {braces} stay");
  EXPECT_EQ(compose2(kPlain, "unused", "unused"), "Plain text.");
  // Lines are joined by a newline with none after the last, so the lone bar in the middle shows up
  // as two newlines in a row.
  EXPECT_EQ(compose2(kLines, nullptr, nullptr), "one\n\nthree");
  EXPECT_EQ(compose2(kBlanks, nullptr, nullptr), " (Unknown) ");
  EXPECT_EQ(compose2(kMissing, "A", "B"), "<none>");

  std::vector<char> buffer(XMSG_MAX_TEXT + 64);
  ASSERT_EQ(XMSGcompose(buffer.data(), kArgs, "%d%s", -42, "x") & 1u, 1u);
  EXPECT_STREQ(buffer.data(), "second=x first=-42 {braces} stay");
  // A null format means no arguments: the markers vanish and the call still succeeds.
  ASSERT_EQ(XMSGcompose(buffer.data(), kArgs, nullptr) & 1u, 1u);
  EXPECT_STREQ(buffer.data(), "second= first= {braces} stay");
  // One bad conversion refuses the whole call, even after a good one as in "%s%p".
  for (const char* bad : {"%s%", "%q", "%s%p"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(XMSGcompose(buffer.data(), kArgs, bad, "x", "y") & 1u, 0u);
  }
}

TEST_F(ServiceTest, DoubledBackslashesComeOutSingle) {
  // The C++ literals double each backslash: "a\\\\b" reaches the service with two and must come
  // out with one. Four become two, and a single one at the end stays.
  struct Case {
    const char* given;  // as it reaches the service
    const char* shown;
  } cases[] = {
      {"a\\\\b", "a\\b"},
      {"C:\\\\data\\\\\\\\x", "C:\\data\\\\x"},
      {"odd\\", "odd\\"},
      {"none", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(compose2(kArgs, c.given, ""), std::string("second= first=") + c.shown + " {braces} stay");
  }
}

TEST_F(ServiceTest, RawTextAndTextReference) {
  std::vector<char> buffer(XMSG_MAX_TEXT + 1);
  ASSERT_EQ(XMSGraw_text(buffer.data(), kArgs, 0, 0, 0, 0) & 1u, 1u);
  // Raw text still has its markers removed, unlike the text reference, which returns them as
  // written in the file.
  EXPECT_STREQ(buffer.data(), "second= first= {braces} stay");
  EXPECT_EQ(XMSGraw_text(buffer.data(), kMissing, 0, 0, 0, 0) & 1u, 0u);

  const char* text = nullptr;
  int length = -1;
  ASSERT_EQ(XMSGtext_ref(&text, &length, kPlain) & 1u, 1u);
  // The string is built from pointer and length, so the test does not rely on a terminating NUL.
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "Plain text.");
  EXPECT_EQ(XMSGtext_ref(&text, &length, kMissing) & 1u, 0u);
}

TEST_F(ServiceTest, LaterFilesAddTextsAndCarriageReturnsAreDropped) {
  std::string second = dir.write("second.msg", "0x8C80031 crlf\r\n| from a DOS file\r\n");
  ASSERT_EQ(XMSGinitialise(second.c_str(), 5), XMSG_INIT_OPENED);
  EXPECT_EQ(compose2(0x8C80031, nullptr, nullptr), "from a DOS file");
  EXPECT_EQ(compose2(kPlain, nullptr, nullptr), "Plain text.");
  // TearDown releases just the good file, so the second one must be released here.
  EXPECT_EQ(XMSGrelease(second.c_str()), XMSG_RELEASED);
}

TEST(ServiceSyntax, ErrorsNameTheirLine) {
  struct Case {
    const char* name;
    std::string content;
    const char* where;
  } cases[] = {
      {"text before code", "# c\n| stray\n", ":2:"},
      {"unknown line", "0x8C80009 a\n| t\nplain words\n", ":3:"},
      {"duplicate code", "0x8C80009 a\n| t\n\n0x8C80009 b\n| u\n", ":4:"},
      {"no text", "0x8C80009 a\n0x8C80011 b\n| t\n", ":1:"},
      {"marker twice", "0x8C80009 a\n| x\n0x8C80011 b\n| {1} and {1}\n", ":3:"},
      {"marker out of range", "0x8C80009 a\n| {11}\n", ":1:"},
      {"text too long", "0x8C80009 a\n| " + std::string(XMSG_MAX_TEXT + 1, 'x') + "\n", ":1:"},
      {"code with junk", "0x8C8000Z a\n| t\n", ":1:"},
  };
  tavtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is rewritten for each case, which works because a refused file is not kept
    // open; otherwise the next call would give XMSG_INIT_ALREADY.
    std::string path = dir.write("bad.msg", c.content);
    EXPECT_EQ(XMSGinitialise(path.c_str(), 5), XMSG_INIT_SYNTAX);
    std::string why = XMSGlast_error();
    EXPECT_NE(why.find(std::string("bad.msg") + c.where), std::string::npos) << why;
    EXPECT_EQ(XMSGrelease(path.c_str()), 0) << "a refused file is not open";
  }
}

// The five entries as the tools bind them: by ordinal in the DLL, by name elsewhere.
TEST(ServiceEntries, ResolvableAsTheToolsBindThem) {
  platform::DynLib lib = platform::dynlib_open(platform::library_file_name("i9xmsg2"));
  ASSERT_NE(lib.handle, nullptr) << platform::dynlib_error_text();
  struct Entry {
    unsigned ordinal;
    const char* name;
  } entries[] = {{12, "XMSGinitialise"}, {5, "XMSGrelease"}, {8, "XMSGcompose"},
                 {13, "XMSGraw_text"},   {15, "XMSGtext_ref"}};
  // Runs parallel to entries, and the casts below use fixed positions: 0 opens, 1 releases, 2
  // composes, 3 gives raw text, 4 the reference. Reordering entries would call functions through
  // the wrong type.
  void* found[5] = {};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(entries[i].name);
    if (platform::kIsWindows) {
      found[i] = platform::dynlib_symbol_by_ordinal(lib, entries[i].ordinal);
      EXPECT_EQ(platform::dynlib_symbol(lib, entries[i].name), nullptr)
          << "the DLL exports these entries without names";
    } else {
      found[i] = platform::dynlib_symbol(lib, entries[i].name);
    }
    // Fatal, because the pointers are called below.
    ASSERT_NE(found[i], nullptr);
  }

  using Init = int (*)(const char*, int);
  using Release = int (*)(const char*);
  using Compose = unsigned (*)(char*, std::uint32_t, const char*, ...);
  using Raw = unsigned (*)(char*, std::uint32_t, int, int, int, int);
  using Ref = unsigned (*)(const char**, int*, std::uint32_t);
  tavtest::TempDir dir;
  std::string path = dir.write("entries.msg", "0x8C80041 e\n| via {1}\n");
  ASSERT_EQ(reinterpret_cast<Init>(found[0])(path.c_str(), 5), XMSG_INIT_OPENED);
  EXPECT_EQ(XMSGinitialise(path.c_str(), 5), XMSG_INIT_ALREADY) << "one service behind both bindings";
  char buffer[XMSG_MAX_TEXT + 64];
  ASSERT_EQ(reinterpret_cast<Compose>(found[2])(buffer, 0x8C80041, "%s", "ordinal") & 1u, 1u);
  EXPECT_STREQ(buffer, "via ordinal");
  ASSERT_EQ(reinterpret_cast<Raw>(found[3])(buffer, 0x8C80041, 0, 0, 0, 0) & 1u, 1u);
  EXPECT_STREQ(buffer, "via ");
  const char* text = nullptr;
  int length = 0;
  ASSERT_EQ(reinterpret_cast<Ref>(found[4])(&text, &length, 0x8C80041) & 1u, 1u);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "via {1}");
  // Released before the library is closed, since the pointers in found belong to it.
  EXPECT_EQ(reinterpret_cast<Release>(found[1])(path.c_str()), XMSG_RELEASED);
  platform::dynlib_close(lib);
}

}  // namespace
