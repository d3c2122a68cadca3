// The remover's logic on an in-memory machine: start-up decisions, the
// removal lists, link-safe tree deletion, mslocal.cfg editing, the registry
// and initialisation-file paths of every platform, and the questions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remover/rm_removal.h"
#include "remover/rm_texts.h"
#include "tests/remover/fake_host.h"

namespace {

using namespace remover;
using rmtest::FakeMachine;

constexpr const char* kDir = "C:\\lotmap";
constexpr const char* kProductKey = "SOFTWARE\\Corvane\\LOTMAP\\01.00";
constexpr const char* kMsDir = "C:\\Bentley\\Program\\MicroStation";
// Paths relative to kMsDir, each with its leading separator, so they are joined by plain
// concatenation.
const char* const kMsFiles[] = {
    "\\wsmod\\default\\seed\\lmseed.dgn", "\\config\\appl\\lotmap.cfg",   "\\config\\user\\lotmap.ucf",
    "\\config\\user\\ftmorphc.ucf",       "\\config\\user\\lmblkld.ucf",  "\\config\\user\\lmft2tav.ucf",
    "\\config\\user\\lmtav2ft.ucf",       "\\config\\user\\lotmap.upf",   "\\config\\user\\ftmorphc.upf"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The parts are chained: s points to host, and the functions in host point to m. A test may
// therefore change m at any time, or swap a function in host after start(), and the session sees
// it. Assigning a new FakeMachine to m keeps the pointers good, as the object stays where it is.
struct RemoverTest : ::testing::Test {
  FakeMachine m;
  Host host;
  Session s;

  // Call this before using host or s. The default platform 5 is the code for Windows NT from 3.51
  // on.
  void start(int platform = 5, bool silent = false) {
    host = m.host();
    // A new session drops the state of an earlier round, such as restart_needed, when a test loops
    // over cases.
    s = Session();
    s.host = &host;
    s.platform = platform;
    s.silent = silent;
    ASSERT_TRUE(load_session_texts(s));
  }
  std::string at(const std::string& name) const { return std::string(kDir) + "\\" + name; }

  // Every entry of the standalone list (directories with something inside),
  // the product key and a MicroStation installation.
  void install(const std::string& mode = "Standalone") {
    for (const ListEntry& e : removal_list(InstallList::Standalone)) {
      if (e.directory) {
        // The nested read-only file makes the tree deletion descend two levels and clear the flag,
        // as the fake machine refuses to delete read-only files. The file beside it is hidden and
        // system, so both must be found and removed too.
        m.add_file(at(e.name) + "\\inner\\deep.dat", "d", kAttrReadOnly);
        m.add_file(at(e.name) + "\\top.dat", "t", kAttrHidden | kAttrSystem);
      } else {
        m.add_file(at(e.name), "f", kAttrReadOnly);
      }
    }
    // add_key merges, so a test can call install() and then overwrite just PathName while the
    // other values stay.
    m.add_key(kProductKey, {{"InstallMode", mode}, {"PathName", kDir}, {"LocalPathName", kDir}});
    // An older version with a different path: a removal that took the first version instead of the
    // last would look in C:\old and leave the kMsFiles behind.
    m.add_key("SOFTWARE\\Bentley\\MicroStation\\07.00", {{"PathName", "C:\\old"}});
    // This value names the program, not its directory, so the file name has to be cut off to get
    // kMsDir.
    m.add_key("SOFTWARE\\Bentley\\MicroStation\\08.00", {{"PathName", std::string(kMsDir) + "\\ustation.exe"}});
    for (const char* f : kMsFiles) m.add_file(std::string(kMsDir) + f, "ms", kAttrReadOnly);
    // Three of the five lines hold the product name, in three spellings. The first and the last
    // line do not and must survive.
    m.add_file(std::string(kMsDir) + "\\config\\mslocal.cfg",
               "_USTN_WORKSPACE=default\r\n%include lotmap.cfg\r\nMS_DEF=C:\\Lotmap\\dgn\r\nMS_SEED=LOTMAP\r\nMS_LAST=1\r\n");
    // Uses m.windows_dir, so a test that moves the Windows directory has to do so before calling
    // install().
    m.add_file(m.windows_dir + "\\remover.exe", "exe", kAttrReadOnly);
    m.add_file(m.windows_dir + "\\remover.dll", "dll");
  }
};

TEST(RemoverStart, PlatformCodes) {
  struct Case {
    bool nt;
    unsigned major, minor;
    int code;
  };
  // For NT the minor version matters: 3.10, 3.50 and 3.51 give 1, 2 and 5, and later versions stay
  // at 5. Without NT the major version decides, so 3.95 still belongs with 3.10 and gives 4.
  const Case cases[] = {{true, 3, 10, 1}, {true, 3, 50, 2}, {true, 3, 51, 5}, {true, 4, 0, 5},
                        {true, 10, 0, 5}, {false, 4, 0, 3}, {false, 4, 10, 3}, {false, 3, 95, 4},
                        {false, 3, 10, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(platform_code(c.nt, c.major, c.minor), c.code) << c.nt << " " << c.major << "." << c.minor;
}

TEST(RemoverStart, CommandLines) {
  struct Case {
    const char* line;
    Mode mode;
  };
  // One argument is allowed after the program name: a slash or hyphen followed by the switch
  // letter in either case. Text after the letter is ignored, so "/sx" is silent, but a second
  // argument is a usage error even when the first is right. Quotes keep a program path with spaces
  // together, so it is not counted as several arguments.
  const Case cases[] = {{"remover.exe", Mode::Interactive},
                        {"  \"C:\\Program Files\\remover.exe\"  ", Mode::Interactive},
                        {"remover.exe -s", Mode::Silent},
                        {"remover.exe /s", Mode::Silent},
                        {"remover.exe /sx", Mode::Silent},
                        {"remover.exe -S", Mode::Silent},
                        {"remover.exe /S", Mode::Silent},
                        {"remover.exe /X", Mode::UsageError},
                        {"\"C:\\My Tools\\remover.exe\" -s", Mode::Silent},
                        {"remover.exe /x", Mode::UsageError},
                        {"remover.exe s", Mode::UsageError},
                        {"remover.exe /", Mode::UsageError},
                        {"remover.exe -s -s", Mode::UsageError},
                        {"remover.exe \"-s\" extra", Mode::UsageError}};
  for (const Case& c : cases)
    EXPECT_EQ(classify_command_line(split_command_line(c.line), '/', '-', 's'), c.mode) << c.line;
  EXPECT_EQ(split_command_line("\"C:\\My Tools\\remover.exe\" -s"),
            (std::vector<std::string>{"C:\\My Tools\\remover.exe", "-s"}));
}

TEST(RemoverTexts, InsertsLineBreaksAndWrapping) {
  // Covers plain and typed inserts, a doubled percent sign and the line break. The third insert
  // has no argument and leaves nothing.
  EXPECT_EQ(format_message("a %1!s! b %2 %% %n%3!d!", {"x", "y"}), "a x b y % \r\n");
  // %0 ends the message, so the text after it is dropped.
  EXPECT_EQ(format_message("kept%0 dropped", {}), "kept");
  std::string long_line(70, 'w');
  // A word without spaces is cut at 60 characters, which leaves 10 for the second line.
  EXPECT_EQ(wrap_lines(long_line), std::string(60, 'w') + "\r\n" + std::string(10, 'w'));
  std::string words = "This program will remove the Lotmap product from this computer.  All";
  // The first line has 53 characters; a space and "computer." would make 63, so the break falls
  // before that word and replaces the space. The double space later in the text is kept.
  EXPECT_EQ(wrap_lines(words), "This program will remove the Lotmap product from this\r\ncomputer.  All");
}

TEST_F(RemoverTest, UsageBoxTextAndTimer) {
  // The usage box is shown on an interactive session here and still carries the exit timer.
  start();
  show_usage(s, "C:\\WINDOWS\\remover.exe");
  ASSERT_EQ(m.boxes.size(), 1u);
  EXPECT_EQ(m.boxes[0].text,
            "Remove command line usage error.\r\n\r\nUsage:  C:\\WINDOWS\\remover.exe [/s]\r\n\r\n    where /s "
            "indicates silent mode operation.");
  EXPECT_EQ(m.boxes[0].icon, Icon::Stop);
  EXPECT_TRUE(m.boxes[0].exit_timer);
}

TEST_F(RemoverTest, NotAnAdministrator) {
  m.admin = false;
  struct Case {
    int platform;
    bool silent;
    bool allowed;
  };
  // The NT platforms 1, 2 and 5 demand an administrator; 3 and 4 do not, and there the run goes on
  // without a box. Silent mode does not suppress this box: it adds the exit timer, so that nobody
  // has to close it.
  for (Case c : {Case{5, false, false}, Case{1, true, false}, Case{2, false, false}, Case{3, false, true},
                 Case{4, true, true}}) {
    SCOPED_TRACE(c.platform);
    m.boxes.clear();
    start(c.platform, c.silent);
    EXPECT_EQ(may_remove(s), c.allowed);
    if (c.allowed) {
      EXPECT_TRUE(m.boxes.empty());
      continue;
    }
    ASSERT_EQ(m.boxes.size(), 1u);
    EXPECT_EQ(m.boxes[0].text,
              "You are unable to execute the Lotmap Remove process.\r\n\r\n<system error 1314>");
    EXPECT_EQ(m.boxes[0].icon, Icon::Stop);
    // The timer follows the silent flag, unlike the usage box, which has it in both modes.
    EXPECT_EQ(m.boxes[0].exit_timer, c.silent);
  }
}

TEST(RemoverResults, Combined) {
  // The combined result is not the largest number: 2 outranks 3, 3 outranks 1, and 0 stands when
  // there is nothing else. An empty list counts as complete.
  EXPECT_EQ(combine_results({}), 0);
  EXPECT_EQ(combine_results({0, 0}), 0);
  EXPECT_EQ(combine_results({1, 0}), 1);
  EXPECT_EQ(combine_results({0, 2, 3}), 2);
  EXPECT_EQ(combine_results({1, 3}), 3);
  EXPECT_EQ(closing_text(0), 11219u);
  EXPECT_EQ(closing_text(1), 11220u);
  EXPECT_EQ(closing_text(2), 11221u);
  EXPECT_EQ(closing_text(3), 11222u);
}

// Interactive standalone removal of a directory that holds only listed entries.
TEST_F(RemoverTest, StandaloneInteractiveRemovesEverything) {
  install();
  // A single answer is queued; a further question would get Abort and change the outcome.
  m.answers = {Answer::No};  // the restart question
  start(5, false);
  EXPECT_EQ(run_removal(s), kComplete);
  EXPECT_FALSE(m.exists(kDir));
  // Windows refuses to remove the current directory of a process, and this machine starts out in
  // C:\lotmap, so the run has to move elsewhere.
  EXPECT_EQ(m.cwd, "\\");
  for (const char* f : kMsFiles) EXPECT_FALSE(m.exists(std::string(kMsDir) + f)) << f;
  EXPECT_EQ(m.data(std::string(kMsDir) + "\\config\\mslocal.cfg"), "_USTN_WORKSPACE=default\r\nMS_LAST=1\r\n");
  // The rewritten configuration goes through a temporary file beside it, which must not stay
  // behind.
  EXPECT_FALSE(m.exists(std::string(kMsDir) + "\\config\\mslocal.cfg.remover-tmp"));
  EXPECT_EQ(m.groups_deleted, std::vector<std::string>{"Lotmap"});
  EXPECT_FALSE(m.key_exists(kProductKey));
  // The parent key goes because deleting the version key emptied it; the key one level higher
  // belongs to more than this product and stays.
  EXPECT_FALSE(m.key_exists("SOFTWARE\\Corvane\\LOTMAP"));
  EXPECT_TRUE(m.key_exists("SOFTWARE\\Corvane"));
  EXPECT_EQ(m.marked_for_restart,
            (std::vector<std::string>{"C:\\WINDOWS\\remover.exe", "C:\\WINDOWS\\remover.dll"}));
  EXPECT_TRUE(s.restart_needed);
  ASSERT_EQ(m.boxes.size(), 1u);
  EXPECT_EQ(m.boxes[0].buttons, Buttons::YesNo);
  // The second button, No, is the default, so pressing Enter by mistake does not restart the
  // machine.
  EXPECT_TRUE(m.boxes[0].default_second);
  EXPECT_TRUE(contains(m.boxes[0].text, "next machine reboot."));
  EXPECT_EQ(m.restarts, 0);
  EXPECT_EQ(m.progress_opened, 1);
  // The closing message is a separate call, so the box count above does not include it.
  show_closing_message(s, kComplete);
  EXPECT_EQ(m.boxes.back().text, "The Remove process is complete.");
  EXPECT_EQ(m.boxes.back().icon, Icon::Information);
}

TEST_F(RemoverTest, RestartAnsweredYes) {
  struct Case {
    int platform;
    int privileges;
    int restarts;
  };
  // Platforms 5 and 1 are NT, where a process needs the shutdown privilege enabled before it can
  // restart the machine. Platform 3 has no such privilege and restarts directly.
  for (Case c : {Case{5, 1, 1}, Case{1, 1, 1}, Case{3, 0, 1}}) {
    SCOPED_TRACE(c.platform);
    m = FakeMachine();
    m.answers = {Answer::Yes};
    start(c.platform);
    // Set by hand, since the step that marks files for deletion is not run here.
    s.restart_needed = true;
    offer_restart(s);
    EXPECT_EQ(m.privilege_requests, c.privileges);
    EXPECT_EQ(m.restarts, c.restarts);
  }
}

TEST_F(RemoverTest, UnlistedFileKeepsTheDirectory) {
  install();
  m.add_file(at("mydata.dgn"), "mine");
  m.answers = {Answer::No};
  start();
  EXPECT_EQ(run_removal(s), kComplete);
  EXPECT_EQ(m.data(at("mydata.dgn")), "mine");
  // The listed entries still go, one by one; it is the final removal of the directory that the
  // extra file prevents.
  for (const ListEntry& e : removal_list(InstallList::Standalone)) EXPECT_FALSE(m.exists(at(e.name))) << e.name;
  EXPECT_EQ(m.boxes.size(), 1u);  // only the restart question
}

TEST_F(RemoverTest, WorkstationSilentKeepsStandaloneOnlyEntriesAndTheDirectory) {
  // The upper-case value also shows that the mode is compared without regard to case.
  install("WORKSTATION");
  start(5, true);
  EXPECT_EQ(run_removal(s), kComplete);
  for (const ListEntry& e : removal_list(InstallList::Standalone)) {
    // An entry counts as a workstation entry when its name is in that list too. Those must be
    // gone, and the ones found just in the standalone list must still be there.
    bool workstation = false;
    for (const ListEntry& w : removal_list(InstallList::Workstation)) workstation |= std::string(w.name) == e.name;
    EXPECT_EQ(m.exists(at(e.name)), !workstation) << e.name;
  }
  EXPECT_TRUE(m.exists(at("bin\\inner\\deep.dat")));
  // A silent run marks the remover's files but does not ask about a restart.
  EXPECT_TRUE(m.boxes.empty());
  EXPECT_FALSE(m.key_exists(kProductKey));
  EXPECT_EQ(m.marked_for_restart.size(), 2u);
}

TEST_F(RemoverTest, SilentEmptiedDirectoryStays) {
  install();
  start(5, true);
  EXPECT_EQ(run_removal(s), kComplete);
  // Interactive mode removes the emptied directory in the same situation; silent mode leaves it in
  // place.
  EXPECT_TRUE(m.exists(kDir));
  EXPECT_TRUE(m.boxes.empty());
}

TEST_F(RemoverTest, MissingEntriesAreSkippedQuietly) {
  // LocalPathName is left out: standalone mode does not need it, while workstation mode stops
  // without it.
  m.add_key(kProductKey, {{"InstallMode", "standalone"}, {"PathName", kDir}});
  m.add_file(at("README.TXT"));
  m.answers = {Answer::No};
  start();
  EXPECT_EQ(run_removal(s), kComplete);
  EXPECT_FALSE(m.exists(kDir));
  EXPECT_TRUE(m.boxes.empty());  // no MicroStation, no remover files: nothing to ask
  EXPECT_FALSE(m.key_exists(kProductKey));
}

TEST_F(RemoverTest, SilentLockedFileAbortsWithoutABox) {
  install();
  // Entries in locked must be written as the fake machine normalises paths, in lower case, or the
  // lock has no effect.
  m.locked.insert("c:\\lotmap\\readme.txt");
  start(5, true);
  EXPECT_EQ(run_removal(s), kAborted);
  EXPECT_TRUE(m.boxes.empty());
  // The list is worked through in order: MANIFEST.TXT comes before the locked file and is gone,
  // bulkload.ico comes after it and is untouched.
  EXPECT_FALSE(m.exists(at("MANIFEST.TXT")));
  EXPECT_TRUE(m.exists(at("README.TXT")));
  EXPECT_TRUE(m.exists(at("bulkload.ico")));  // nothing after the failure
  // The product key outlives an aborted file phase, so a later run can still find the product
  // directory.
  EXPECT_TRUE(m.key_exists(kProductKey));
  EXPECT_TRUE(m.exists(std::string(kMsDir) + kMsFiles[0]));
  EXPECT_TRUE(m.marked_for_restart.empty());
  uint32_t attributes = 0;
  ASSERT_EQ(host.get_attributes(at("README.TXT"), attributes), 0u);
  EXPECT_EQ(attributes, kAttrReadOnly);  // put back after the failed deletion
}

TEST_F(RemoverTest, LockedFileRetryThenIgnoreCompletesWithErrors) {
  install();
  m.locked.insert("c:\\lotmap\\readme.txt");
  // Retry meets the same lock, the first Ignore leaves the file, the second Ignore answers the
  // summary that files remain, and No declines the restart.
  m.answers = {Answer::Retry, Answer::Ignore, Answer::Ignore, Answer::No};
  start();
  EXPECT_EQ(run_removal(s), kCompleteWithErrors);
  std::vector<std::string> texts = m.box_texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "The Remove process is unable to delete the file:\r\n\r\nC:\\lotmap\\README.TXT\r\n\r\n"
                      "<system error 32>");
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(texts[2], "The Remove process is unable to remove all product files.");
  EXPECT_EQ(m.boxes[0].buttons, Buttons::AbortRetryIgnore);
  EXPECT_EQ(m.boxes[0].icon, Icon::Exclamation);
  EXPECT_TRUE(m.exists(kDir));  // not emptied, so kept
  // After Ignore the work goes on with the rest of the list and with the registry.
  EXPECT_FALSE(m.exists(at("tbl")));
  EXPECT_FALSE(m.key_exists(kProductKey));
}

TEST_F(RemoverTest, RetryAfterTheFileIsFreed) {
  install();
  m.locked.insert("c:\\lotmap\\readme.txt");
  m.answers = {Answer::Retry, Answer::No};
  start();
  // The question is answered after the lock is gone.
  Host h = host;
  // The session reaches the box through a pointer to host, so replacing the function after start()
  // takes effect. h holds a copy of the original; calling host.message_box from here would recurse
  // without end.
  host.message_box = [&, h](const Box& box) {
    m.locked.clear();
    return h.message_box(box);
  };
  EXPECT_EQ(run_removal(s), kComplete);
  EXPECT_FALSE(m.exists(kDir));
}

TEST_F(RemoverTest, AbortAndBoxFailureEndTheRemoval) {
  // Abort is the user's choice, None a box that could not be shown; both stop the removal, but
  // with different results.
  for (auto [answer, result] : {std::pair{Answer::Abort, kAborted}, std::pair{Answer::None, kAbortedSystem}}) {
    m = FakeMachine();
    install();
    // The lock is on a file inside a listed directory, yet the box names the listed directory: a
    // tree is reported as a whole, not by the file that failed.
    m.locked.insert("c:\\lotmap\\tbl\\top.dat");
    m.answers = {answer};
    start();
    EXPECT_EQ(run_removal(s), result);
    EXPECT_EQ(m.boxes.size(), 1u);
    EXPECT_TRUE(contains(m.boxes[0].text, "unable to delete the directory:\r\n\r\nC:\\lotmap\\tbl\r\n"));
    EXPECT_TRUE(m.exists(at("lmaptemp")));
    EXPECT_TRUE(m.key_exists(kProductKey));
  }
}

TEST_F(RemoverTest, MissingTextActsAsAFailedBox) {
  install();
  m.locked.insert("c:\\lotmap\\readme.txt");
  // start() still succeeds with this text gone, so it is not among the texts loaded there but is
  // fetched when the box is needed.
  m.texts.erase(kTextDeleteFile);
  start();
  EXPECT_EQ(run_removal(s), kAbortedSystem);
  EXPECT_TRUE(m.boxes.empty());
}

// Links met during tree deletion are removed themselves; their targets stay.
TEST_F(RemoverTest, TreeDeletionNeverFollowsLinks) {
  install();
  m.add_file("D:\\precious\\plans.dgn", "keep");
  m.add_file("D:\\precious\\sub\\more.dgn", "keep");
  m.add_file("D:\\single.txt", "keep");
  m.add_link(at("config\\inner\\junction"), "D:\\precious", true);
  m.add_link(at("examples\\file-link.txt"), "D:\\single.txt", false);
  // install() made a real directory here. Erasing a node leaves its children in the map, so all
  // four are erased by hand before the link takes the directory's place.
  m.files.erase("c:\\lotmap\\lmapusr\\inner\\deep.dat");
  m.files.erase("c:\\lotmap\\lmapusr\\inner");
  m.files.erase("c:\\lotmap\\lmapusr\\top.dat");
  m.files.erase("c:\\lotmap\\lmapusr");
  m.add_link(at("lmapusr"), "D:\\precious", true);  // a listed directory that is itself a link
  // Stored again as read-only: a deletion that cleared the flag through the link would change it
  // even if the file itself stayed.
  m.add_file("D:\\single.txt", "keep", kAttrReadOnly);
  m.answers = {Answer::No};
  start();
  EXPECT_EQ(run_removal(s), kComplete);
  EXPECT_FALSE(m.exists(kDir));
  EXPECT_EQ(m.data("D:\\precious\\plans.dgn"), "keep");
  EXPECT_EQ(m.data("D:\\precious\\sub\\more.dgn"), "keep");
  EXPECT_EQ(m.data("D:\\single.txt"), "keep");
  // touched holds paths after links are resolved, so an operation that went through a link would
  // appear here with drive D. This loop has to run before the get_attributes call below, which
  // adds such a path itself.
  for (const std::string& p : m.touched) EXPECT_NE(p.rfind("D:\\", 0), 0u) << p;
  uint32_t attributes = 0;
  ASSERT_EQ(host.get_attributes("D:\\single.txt", attributes), 0u);
  EXPECT_EQ(attributes, kAttrReadOnly);
}

TEST(RemoverProductDirectory, RefusedValues) {
  const char* windows = "C:\\WINDOWS";
  const char* system = "C:\\WINDOWS\\system32";
  struct Case {
    const char* dir;
    bool refused;
  };
  const Case cases[] = {{"", true},
                        {"   ", true},
                        {"C:", true},
                        {"C:\\", true},
                        {"d:/", true},
                        {"\\", true},
                        {".", true},
                        {"C:\\.", true},
                        {"C:\\lotmap\\..", true},
                        {"C:\\ .\\", true},
                        {"\\\\server\\share", true},
                        {"\\\\server\\share\\", true},
                        {"c:\\windows", true},
                        {"C:\\Windows\\", true},
                        {"C:\\WINDOWS\\SYSTEM32", true},
                        {"C:/windows/system32/.", true},
                        {"\\\\?\\C:\\windows", true},
                        {"\\\\.\\C:\\windows", true},
                        {"\\\\?\\c:\\WINDOWS\\system32\\", true},
                        {"//?/C:/windows", true},
                        {"\\??\\C:\\windows", true},
                        {"\\\\?\\Q:\\", true},
                        {"\\\\.\\C:", true},
                        {"\\\\?\\UNC\\server\\share", true},
                        {"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-100000000000}\\lotmap", true},
                        {"\\\\.\\PhysicalDrive0", true},
                        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\lotmap", true},
                        {"\\\\.\\pipe\\x", true},
                        {"C:\\lotmap\\..\\windows", true},
                        {"\\\\?\\C:\\lotmap", false},
                        {"\\\\.\\D:\\apps\\lotmap", false},
                        {"\\\\?\\UNC\\server\\share\\lotmap", false},
                        {"C:\\lotmap", false},
                        {"C:\\WINDOWS\\lotmap", false},
                        {"\\\\server\\share\\lotmap", false},
                        {"D:\\apps\\lotmap\\", false},
                        {"lotmap", false}};
  for (const Case& c : cases)
    EXPECT_EQ(is_refused_product_directory(c.dir, windows, system), c.refused) << "'" << c.dir << "'";
}

TEST_F(RemoverTest, DriveRootAsProductDirectoryIsRefused) {
  for (bool silent : {false, true}) {
    m = FakeMachine();
    install();
    // Changes PathName alone; the install mode stays valid, so the refusal can come just from the
    // directory.
    m.add_key(kProductKey, {{"PathName", "C:\\"}});
    m.add_file("C:\\bin\\system.dll");
    m.add_file("C:\\config\\settings");
    m.add_file("C:\\README.TXT");
    start(5, silent);
    EXPECT_EQ(run_removal(s), kAborted);
    EXPECT_TRUE(m.exists("C:\\bin\\system.dll"));
    EXPECT_TRUE(m.exists("C:\\README.TXT"));
    EXPECT_TRUE(m.key_exists(kProductKey));
    if (silent) {
      EXPECT_TRUE(m.boxes.empty());
    } else {
      ASSERT_EQ(m.boxes.size(), 1u);
      // Error 87 is "invalid parameter": the directory exists, but its value is not acceptable.
      // The box has a single OK button, because retrying or ignoring is not offered here.
      EXPECT_EQ(m.boxes[0].text, "The Remove process has detected an error with the product\r\ndirectory:\r\n\r\nC:\\"
                                 "\r\n\r\n<system error 87>");
      EXPECT_EQ(m.boxes[0].buttons, Buttons::Ok);
    }
  }
}

// Every spelling of the Windows directory, the system directory, a root or
// a directory above them -- device prefixes, links and junctions included --
// is refused before anything is deleted, silent or not.
TEST_F(RemoverTest, GuardedDirectoriesAreRefusedInEverySpelling) {
  struct Case {
    const char* path_name;
    const char* canary;  // a listed entry that must stay
  };
  const Case cases[] = {
      {"\\\\?\\C:\\windows", "C:\\WINDOWS\\help\\canary.chm"},
      {"\\\\.\\C:\\windows", "C:\\WINDOWS\\README.TXT"},
      {"\\\\?\\C:\\windows\\system32", "C:\\WINDOWS\\system32\\config\\SYSTEM"},
      {"\\\\?\\UNC\\localhost\\c$\\windows", "C:\\WINDOWS\\README.TXT"},
      {"C:\\lm-junction", "C:\\WINDOWS\\help\\canary.chm"},
      {"C:\\lm-system", "C:\\WINDOWS\\system32\\config\\SYSTEM"},
      {"D:\\lm-root", "C:\\README.TXT"},
      {"D:\\lm-above", "C:\\apps\\bin\\tool.exe"},
      {"C:\\apps", "C:\\apps\\bin\\tool.exe"},
  };
  for (bool silent : {false, true}) {
    for (const Case& c : cases) {
      m = FakeMachine();
      // The directories are set before install(), which places the remover's files in windows_dir.
      m.windows_dir = "C:\\apps\\WINDOWS";
      m.system_dir = "C:\\apps\\WINDOWS\\system32";
      // The Windows directory of most cases is C:\WINDOWS; the last two put it
      // below C:\apps to show a directory above it refused.
      if (std::string(c.canary).rfind("C:\\apps", 0) != 0) {
        m.windows_dir = "C:\\WINDOWS";
        m.system_dir = "C:\\WINDOWS\\system32";
      }
      install();
      m.add_file("C:\\WINDOWS\\help\\canary.chm", "windows");
      m.add_file("C:\\WINDOWS\\README.TXT", "windows");
      m.add_file("C:\\WINDOWS\\system32\\config\\SYSTEM", "hive");
      m.add_file("C:\\README.TXT", "root");
      m.add_file("C:\\apps\\bin\\tool.exe", "tool");
      m.add_dir("C:\\apps\\WINDOWS\\system32");
      m.add_link("C:\\lm-junction", "C:\\WINDOWS", true);
      // The target is spelled in another case than system_dir, so the match has to come from the
      // identity of the directory, not from comparing text.
      m.add_link("C:\\lm-system", "C:\\Windows\\System32", true);
      // The link leads to a drive root, which the fake machine identifies without a node for it.
      m.add_link("D:\\lm-root", "C:\\", true);
      // Neither a root nor the Windows directory, but the parent of it when windows_dir is below
      // C:\apps: deleting listed entries there could reach into a guarded tree.
      m.add_link("D:\\lm-above", "C:\\apps", true);
      m.add_key(kProductKey, {{"PathName", c.path_name}});
      start(5, silent);
      EXPECT_EQ(run_removal(s), kAborted) << c.path_name;
      EXPECT_TRUE(m.exists(c.canary)) << c.path_name << ": " << c.canary;
      // The refusal ends the run before its later phases, so the key and the list of files to
      // delete at restart are unchanged.
      EXPECT_TRUE(m.key_exists(kProductKey)) << c.path_name;
      EXPECT_TRUE(m.marked_for_restart.empty()) << c.path_name;
      if (silent) {
        EXPECT_TRUE(m.boxes.empty()) << c.path_name;
      } else {
        ASSERT_EQ(m.boxes.size(), 1u) << c.path_name;
        EXPECT_TRUE(contains(m.boxes[0].text, "error with the product")) << m.boxes[0].text;
        EXPECT_TRUE(contains(m.boxes[0].text, "<system error 87>")) << m.boxes[0].text;
      }
    }
  }
}

// A product directory reached through a device prefix or a link is removed
// like any other when it is not one of the guarded directories.
TEST_F(RemoverTest, OrdinaryDirectoryThroughPrefixOrLinkIsRemoved) {
  for (const char* path_name : {"\\\\?\\C:\\lotmap", "D:\\lm-link"}) {
    m = FakeMachine();
    install();
    m.add_link("D:\\lm-link", kDir, true);
    m.add_key(kProductKey, {{"InstallMode", "Standalone"}, {"PathName", path_name}});
    // Silent mode keeps the emptied directory itself, so the checks below look at entries inside
    // it.
    start(5, true);
    EXPECT_EQ(run_removal(s), kComplete) << path_name;
    EXPECT_FALSE(m.exists(at("bin"))) << path_name;
    EXPECT_FALSE(m.exists(at("README.TXT"))) << path_name;
    EXPECT_FALSE(m.key_exists(kProductKey)) << path_name;
  }
}

TEST_F(RemoverTest, ProductDirectoryThatCannotBeListedIsAskedAbout) {
  // No such directory is added to the machine. Its parent is the drive, so the lookup gives error
  // 2 and not 3.
  m.add_key(kProductKey, {{"InstallMode", "Standalone"}, {"PathName", "C:\\gone"}});
  // Retry looks again and brings up the same box, hence two boxes; Ignore then lets the run finish
  // with errors.
  m.answers = {Answer::Retry, Answer::Ignore};
  start();
  EXPECT_EQ(run_removal(s), kCompleteWithErrors);
  ASSERT_EQ(m.boxes.size(), 2u);
  EXPECT_EQ(m.boxes[0].text, "The Remove process has detected an error with the product\r\ndirectory:\r\n\r\n"
                             "C:\\gone\r\n\r\n<system error 2>");
  EXPECT_FALSE(m.key_exists(kProductKey));  // Ignore goes on
}

TEST_F(RemoverTest, RegistryValuesMissingOrWrong) {
  struct Case {
    std::map<std::string, std::string> values;
    std::string text;
  };
  const std::string head = "The Remove process cannot determine required product\r\ninformation from the "
                           "registry: \r\n\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\LOTMAP\\01.00\\";
  // A missing value gives error 2, an unknown mode error 87. Text is wrapped at 60 characters: the
  // key path up to its last separator takes 49, so "InstallMode" with 11 just fits, while
  // "LocalPathName" with 13 is cut after "LocalPathNa" because the path has no space to break at.
  const Case cases[] = {
      {{}, head + "InstallMode\r\n\r\n<system error 2>\r\n"},
      {{{"InstallMode", "Network"}, {"PathName", kDir}}, head + "InstallMode\r\n\r\n<system error 87>\r\n"},
      {{{"InstallMode", "Workstation"}, {"PathName", kDir}}, head + "LocalPathNa\r\nme\r\n\r\n<system error 2>\r\n"}};
  for (const Case& c : cases) {
    for (bool silent : {false, true}) {
      m = FakeMachine();
      m.add_key(kProductKey, c.values);
      m.add_file(at("README.TXT"));
      start(5, silent);
      EXPECT_EQ(run_removal(s), kAborted);
      EXPECT_TRUE(m.exists(at("README.TXT")));
      if (silent) {
        EXPECT_TRUE(m.boxes.empty());
      } else {
        ASSERT_EQ(m.boxes.size(), 1u);
        EXPECT_EQ(m.boxes[0].text, c.text);
        EXPECT_EQ(m.boxes[0].icon, Icon::Stop);
      }
    }
  }
}

TEST(RemoverMslocal, LinesKeptWholeAndLineEndsAsTheyWere) {
  // Both long lines exceed 600 characters, so a reader with a short line buffer would split them
  // and drop or keep just a piece. The first has the product name in its middle and must go as a
  // whole.
  std::string long_line = "MS_PATH=" + std::string(300, 'a') + "lotmap" + std::string(300, 'b') + "\n";
  std::string long_kept = "MS_OTHER=" + std::string(600, 'c') + "\r\n";
  std::string in = "first\r\n" + long_line + long_kept + "LOTMAP=1\nx Lotmap y\r\nLotMap stays\nlast";
  std::string out;
  EXPECT_TRUE(strip_product_lines(in, out));
  // Matching knows the spellings "lotmap", "LOTMAP" and "Lotmap"; "LotMap" is not one of them and
  // stays. Line ends are left as found, including a last line without one.
  EXPECT_EQ(out, "first\r\n" + long_kept + "LotMap stays\nlast");
  // The result says whether a line was dropped, so a caller can leave an unaffected file alone.
  EXPECT_FALSE(strip_product_lines("nothing\r\nhere", out));
  EXPECT_TRUE(strip_product_lines("ends with lotmap", out));
  EXPECT_EQ(out, "");
}

TEST_F(RemoverTest, MslocalLeftWholeWhenTheRewriteFails) {
  install();
  std::string cfg = std::string(kMsDir) + "\\config\\mslocal.cfg";
  std::string before = m.data(cfg);
  // With this set, write_file leaves half of the data behind and returns the error. The original
  // must be unharmed, and the partial temporary file has to be deleted.
  m.write_error = 112;  // disk full
  start(5, true);
  EXPECT_EQ(clean_mslocal(s, kMsDir), 112u);
  EXPECT_EQ(m.data(cfg), before);
  EXPECT_FALSE(m.exists(cfg + ".remover-tmp"));
}

TEST_F(RemoverTest, MslocalKeepsItsAttributes) {
  for (uint32_t attributes : {kAttrReadOnly, kAttrReadOnly | kAttrHidden, kAttrSystem, 0u}) {
    m = FakeMachine();
    install();
    std::string cfg = std::string(kMsDir) + "\\config\\mslocal.cfg";
    // Uses m.host() because the host member is not filled until start() has run.
    ASSERT_EQ(m.host().set_attributes(cfg, attributes), 0u);
    start(5, true);
    EXPECT_EQ(clean_mslocal(s, kMsDir), 0u) << attributes;
    EXPECT_EQ(m.data(cfg), "_USTN_WORKSPACE=default\r\nMS_LAST=1\r\n") << attributes;
    uint32_t now = 0;
    ASSERT_EQ(host.get_attributes(cfg, now), 0u);
    // The new content arrives as a fresh file with attributes 0, and a read-only target cannot be
    // replaced. So the old attributes have to be cleared and then put on the finished file.
    EXPECT_EQ(now, attributes);
    EXPECT_FALSE(m.exists(cfg + ".remover-tmp"));
  }
}

TEST_F(RemoverTest, MicroStationDirectoryFromTheRegistry) {
  start();
  EXPECT_EQ(microstation_directory(s), "");
  m.add_key("SOFTWARE\\Corvane\\MicroStation\\95", {{"PathName", "D:\\corv\\ustation"}});
  // Nothing is remembered between calls: each lookup reads the registry again, so keys added after
  // start() count.
  EXPECT_EQ(microstation_directory(s), "D:\\corv\\ustation");
  m.add_key("SOFTWARE\\Bentley\\MicroStation\\05.05", {{"PathName", "E:\\win32app\\ustation.95\\ustation.exe"}});
  // Once the other registry branch has a version with a path, it takes precedence, and the program
  // name at the end of its value is cut off.
  EXPECT_EQ(microstation_directory(s), "E:\\win32app\\ustation.95");
  m.add_key("SOFTWARE\\Bentley\\MicroStation\\07.01");  // the last one, without a path
  // Versions come back in sorted order, so 07.01 is last. It has no path, and the search does not
  // go back to 05.05 but moves on to the other branch.
  EXPECT_EQ(microstation_directory(s), "D:\\corv\\ustation");
}

TEST_F(RemoverTest, NoMicroStationTheRemovalGoesOn) {
  install();
  // Keys are stored in lower case, so erasing them directly needs that spelling.
  m.keys.erase("software\\bentley\\microstation\\07.00");
  m.keys.erase("software\\bentley\\microstation\\08.00");
  m.answers = {Answer::No};
  start();
  EXPECT_EQ(run_removal(s), kComplete);
  // Without a registry entry nothing leads to that directory, so its files stay, and this is not
  // counted as an error.
  EXPECT_TRUE(m.exists(std::string(kMsDir) + kMsFiles[1]));
  EXPECT_FALSE(m.key_exists(kProductKey));
}

TEST_F(RemoverTest, RegistryKeyThatResistsIsNamed) {
  install();
  m.add_key(std::string(kProductKey) + "\\Options\\Deep");
  m.locked_keys.insert("software\\corvane\\lotmap\\01.00\\options");
  m.answers = {Answer::Retry, Answer::Ignore, Answer::No};
  start();
  Host h = host;
  int boxes = 0;
  host.message_box = [&, h](const Box& box) {
    if (++boxes == 2) m.locked_keys.clear();
    return h.message_box(box);
  };
  // First Retry meets the same lock; the lock goes before the second answer,
  // which is Ignore: the key stays until the next run.
  EXPECT_EQ(run_removal(s), kCompleteWithErrors);
  ASSERT_GE(m.boxes.size(), 2u);
  EXPECT_EQ(m.boxes[0].text, "The Remove process is unable to delete the registry key:\r\n\r\n"
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\LOTMAP\\01.00\\Options\r\n\r\n"
                             "<system error 5>");
  // Subkeys are deleted before their parent, so the deepest key is already gone when its locked
  // parent stops the work.
  EXPECT_FALSE(m.key_exists(std::string(kProductKey) + "\\Options\\Deep"));
  EXPECT_TRUE(m.key_exists(kProductKey));
  EXPECT_TRUE(m.key_exists("SOFTWARE\\Corvane\\LOTMAP"));  // not empty yet
}

TEST_F(RemoverTest, ProgramGroupFailures) {
  install();
  m.dde_error = 1156;
  m.answers = {Answer::Ignore, Answer::No};
  start();
  EXPECT_EQ(run_removal(s), kCompleteWithErrors);
  ASSERT_GE(m.boxes.size(), 1u);
  // This text has no system error line, unlike the boxes for files and registry keys.
  EXPECT_EQ(m.boxes[0].text, "The Remove process is unable to delete the common program\r\ngroup:\r\n\r\nLotmap");
  EXPECT_TRUE(m.boxes[0].active_window_owner);
  EXPECT_FALSE(m.key_exists(kProductKey));

  m = FakeMachine();
  install();
  m.texts.erase(kTextGroupName);
  start();
  // No answer is queued, so the box returns Abort, yet the result is still complete: a missing
  // resource ends this phase without being treated as the user's refusal. No restart question
  // follows.
  EXPECT_EQ(run_removal(s), kComplete);
  ASSERT_EQ(m.boxes.size(), 1u);
  EXPECT_EQ(m.boxes[0].text, "The Setup Process is unable to locate a required resource. \r\n\r\n<system error 1814>");
  EXPECT_TRUE(m.boxes[0].active_window_owner);
  EXPECT_TRUE(m.key_exists(kProductKey));  // the phase ended there
}

// The uninstall entry would run the remover after it is gone: every platform
// with a registry loses it, not only Windows 95 (platform 3, below).
TEST_F(RemoverTest, UninstallEntryGoesOnWindowsNt) {
  for (int platform : {1, 2, 5}) {
    SCOPED_TRACE(platform);
    m = FakeMachine();
    install();
    m.add_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LOTMAP");
    // A neighbour under the same parent, to show that just the product's own entry is removed and
    // the parent is kept.
    m.add_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other");
    start(platform, true);
    EXPECT_EQ(run_removal(s), kComplete);
    EXPECT_FALSE(m.key_exists(kProductKey));
    EXPECT_FALSE(m.key_exists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LOTMAP"));
    EXPECT_TRUE(m.key_exists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"));
  }
}

TEST_F(RemoverTest, Windows95PathWininitAndUninstallEntry) {
  install();
  // The subkey makes a plain deletion of the entry fail, so the whole branch has to be removed
  // from the bottom up.
  m.add_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LOTMAP\\Extra");
  m.add_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other");
  m.answers = {Answer::No};
  start(3);
  EXPECT_EQ(run_removal(s), kComplete);
  EXPECT_FALSE(m.key_exists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LOTMAP"));
  EXPECT_TRUE(m.key_exists("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"));
  // Windows 95 has no delayed deletion call; it reads the Rename section of wininit.ini at
  // start-up, where a line with NUL as the new name deletes the file.
  EXPECT_TRUE(m.marked_for_restart.empty());
  const auto& sections = m.ini["c:\\windows\\wininit.ini"];
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].name, "Rename");
  // Both lines look the same because the fake machine returns one short name for the program and
  // its library.
  EXPECT_EQ(sections[0].lines, (std::vector<std::string>{"NUL=C:\\WINDOWS\\SHORT~1.EXE", "NUL=C:\\WINDOWS\\SHORT~1.EXE"}));
  EXPECT_TRUE(s.restart_needed);

  // An existing section keeps its entries; the new ones follow.
  m = FakeMachine();
  install();
  m.ini["c:\\windows\\wininit.ini"].push_back({"Rename", {"NUL=C:\\OLD.TMP"}});
  m.answers = {Answer::No};
  start(3);
  EXPECT_EQ(run_removal(s), kComplete);
  EXPECT_EQ(m.ini["c:\\windows\\wininit.ini"][0].lines,
            (std::vector<std::string>{"NUL=C:\\OLD.TMP", "NUL=C:\\WINDOWS\\SHORT~1.EXE", "NUL=C:\\WINDOWS\\SHORT~1.EXE"}));
}

TEST_F(RemoverTest, Win32sPathCorvIni) {
  install();
  // With the registry emptied, the install mode and directory can come just from the
  // initialisation file.
  m.keys.clear();
  m.ini["c:\\windows\\corv.ini"] = {{"Other", {"a=b"}},
                                    {"LOTMAP\\01.00", {"InstallMode=Standalone", "PathName=C:\\lotmap"}}};
  m.admin = false;
  start(4);
  EXPECT_TRUE(may_remove(s));
  EXPECT_EQ(run_removal(s), kComplete);
  EXPECT_FALSE(m.exists(kDir));
  const auto& sections = m.ini["c:\\windows\\corv.ini"];
  // The product's section is deleted whole, and the section of another program in the same file
  // stays.
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].name, "Other");
  EXPECT_TRUE(m.marked_for_restart.empty());
  EXPECT_FALSE(s.restart_needed);
  EXPECT_TRUE(m.boxes.empty());

  // An empty key in the file counts as missing.
  m = FakeMachine();
  // The fake read succeeds with an empty string here, so the remover itself has to treat an empty
  // value as missing.
  m.ini["c:\\windows\\corv.ini"] = {{"LOTMAP\\01.00", {"InstallMode="}}};
  start(4);
  EXPECT_EQ(run_removal(s), kAborted);
  ASSERT_EQ(m.boxes.size(), 1u);
  // The box names the place as file, section and key joined by separators, in the style of a
  // registry path.
  EXPECT_TRUE(contains(m.boxes[0].text, "C:\\WINDOWS\\CORV.INI\\LOTMAP\\01.00\\InstallMode"));
}

TEST_F(RemoverTest, HiddenRemoverFileKeepsItsAttributesWhenMarkingFails) {
  m.add_file(m.windows_dir + "\\remover.exe", "exe", kAttrHidden);
  start();
  Host h = host;
  // Replaced after start(), which would otherwise overwrite it with the fake machine's version
  // that succeeds.
  host.delete_at_restart = [](const std::string&) -> uint32_t { return kErrAccessDenied; };
  // One answer is enough: the library is not on this machine, so there is no second file to mark.
  m.answers = {Answer::Ignore};
  EXPECT_EQ(mark_remover_files(s), kCompleteWithErrors);
  ASSERT_EQ(m.boxes.size(), 1u);
  EXPECT_EQ(m.boxes[0].text, "The Remove process is unable to mark a file for deletion:\r\n\r\n"
                             "C:\\WINDOWS\\remover.exe\r\n\r\n<system error 5>");
  uint32_t attributes = 0;
  ASSERT_EQ(host.get_attributes(m.windows_dir + "\\remover.exe", attributes), 0u);
  // The file stays in use after a failed marking, so it must look as it did before, hidden
  // included.
  EXPECT_EQ(attributes, kAttrHidden);
  // A restart would achieve nothing, as no file was marked for deletion.
  EXPECT_FALSE(s.restart_needed);
}

}  // namespace
