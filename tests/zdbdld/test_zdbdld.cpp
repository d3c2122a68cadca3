// The client loader: version choice, registrations, error boxes, framed text,
// loading the real and a broken library, and the debug log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/zdbdld.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace {

using platform::RegRoot;
namespace fs = std::filesystem;

constexpr const char* kProductKey = "Software\\Corvane\\ZDB";
constexpr const char* kDevKey = "SOFTWARE\\Corvane\\ZDBDEVDIR";
// The probe prints codes as decimal text, so the load tests search its output for this string.
const std::string kNotLoaded = std::to_string(kZdbSqlNotLoaded);

// A clean ZDB registration for one test: a private stand-in root on POSIX,
// the real keys (removed before and after) on Windows.
struct Registration {
  tavtest::TempDir root;
  Registration() {
    if (!platform::kIsWindows) platform::set_env("TAV_REGISTRY_ROOT", root.path);
    clean();
  }
  // The keys go first, while the variable still points at the private root; the folder itself is
  // removed after this body, when root is destroyed.
  ~Registration() {
    clean();
    if (!platform::kIsWindows) platform::unset_env("TAV_REGISTRY_ROOT");
  }
  void clean() {
    platform::reg_delete_tree(RegRoot::LocalMachine, kProductKey);
    platform::reg_delete_tree(RegRoot::LocalMachine, kDevKey);
  }
  // Creates the key if it is missing, so values can be set in any order. A failed assertion leaves
  // only this helper, and the calling test goes on.
  void set(const std::string& key, const std::string& name, const std::string& value) {
    platform::RegKey k;
    ASSERT_EQ(platform::reg_create_key(RegRoot::LocalMachine, key, k), 0);
    ASSERT_EQ(platform::reg_set_value(k, name, platform::kRegTypeString, value), 0);
    platform::reg_close_key(k);
  }
  // An empty version or path leaves that value out, which is how the cases with a missing value
  // are made. With both empty, not even the subkey is created.
  void install(const std::string& subkey, const std::string& version, const std::string& path) {
    std::string key = std::string(kProductKey) + "\\" + subkey;
    if (!version.empty()) set(key, "Version", version);
    if (!path.empty()) set(key, "PathName", path);
  }
  // Runs the directory search; returns the code and fills dir and dev.
  int search(std::string& dir, int& dev) {
    char buf[kZdbdldDirSize] = {};
    // Starts at a value that is neither 0 nor 1, so a search that leaves the flag unset shows up
    // in the tests.
    dev = -1;
    int rc = ZDBdld_get_zdbdir("ZDB", 5, 1, 2, buf, &dev);
    dir = buf;
    return rc;
  }
};

TEST(ZdbdldVersion, ChoiceAmongRegisteredInstallations) {
  struct Install {
    const char* subkey;
    const char* version;
    const char* path;
  };
  struct Case {
    const char* title;
    std::vector<Install> installs;
    int code;
    const char* chosen;
  };
  const Case cases[] = {
      {"required minor, highest release", {{"a", "5.1.2.0", "p512"}, {"b", "5.1.7.3", "p517"}, {"c", "5.3.0.0", "p530"}}, 0, "p517"},
      {"required minor wins in any order", {{"a", "5.3.0.0", "p530"}, {"b", "5.1.2.0", "p512"}}, 0, "p512"},
      {"higher minor without the required one", {{"a", "5.0.9.0", "p509"}, {"b", "5.3.0.0", "p530"}}, 0, "p530"},
      {"a later major alone", {{"a", "6.0.0.0", "p600"}}, 0, "p600"},
      {"lowest acceptable major", {{"a", "6.0.0.0", "p600"}, {"b", "5.0.1.0", "p501"}}, 0, "p501"},
      {"too old", {{"a", "4.9.9.0", "p499"}}, kZdbdldNoAcceptableVersion, ""},
      {"tie: first enumerated wins", {{"a", "5.1.2.0", "first"}, {"b", "5.1.2.9", "second"}}, 0, "first"},
      {"two-number version skipped", {{"a", "5.1", "short"}, {"b", "5.0.0.0", "p500"}}, 0, "p500"},
      {"version missing", {{"a", "", "nover"}}, kZdbdldNoAcceptableVersion, ""},
      {"path missing", {{"a", "5.1.2.0", ""}}, kZdbdldNoAcceptableVersion, ""},
      {"version too long for its buffer", {{"a", "5.1.2.0000000000000000", "long"}}, kZdbdldNoAcceptableVersion, ""},
      {"no installations", {}, kZdbdldNoRegistration, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Registration reg;
    for (const Install& i : c.installs) reg.install(i.subkey, i.version, i.path);
    // With no installs the loop above has created nothing, so the key is made by hand. An empty
    // product key gives the same code as an absent one, which the next test covers.
    if (c.installs.empty()) {
      platform::RegKey k;  // the product key exists but holds no subkeys
      ASSERT_EQ(platform::reg_create_key(RegRoot::LocalMachine, kProductKey, k), 0);
      platform::reg_close_key(k);
    }
    std::string dir;
    int dev = 0;
    EXPECT_EQ(reg.search(dir, dev), c.code);
    if (c.code == 0) {
      EXPECT_EQ(dir, c.chosen);
      EXPECT_EQ(dev, 0);
    }
  }
}

TEST(ZdbdldVersion, NoProductKeyAndDeveloperOverride) {
  Registration reg;
  std::string dir;
  int dev = 0;
  EXPECT_EQ(reg.search(dir, dev), kZdbdldNoRegistration);
  reg.install("05.01", "5.1.2.24", "installed");
  // The developer key lies outside the product key and needs no version. It wins although an
  // acceptable installation is registered, and the flag tells the caller which kind of folder it
  // got.
  reg.set(kDevKey, "PathName", "devtree");
  EXPECT_EQ(reg.search(dir, dev), 0);
  EXPECT_EQ(dir, "devtree");
  EXPECT_EQ(dev, 1);
}

TEST(ZdbdldVersion, OfferFollowsTheClausesAsWritten) {
  // Among installations of a higher major the outcome depends on the order.
  ZdbdldInstallation best;
  // The held choice carries over from call to call, so the order of these lines matters: 6.1.0 is
  // measured against the 6.2.0 taken before it, and 6.3.0 then replaces that by its higher minor.
  EXPECT_EQ(ZDBdld_offer(best, {6, 2, 0, "a"}, 5, 1), ZdbdldOffer::TakenNewMajor);
  EXPECT_EQ(ZDBdld_offer(best, {6, 1, 0, "b"}, 5, 1), ZdbdldOffer::Ignored);
  EXPECT_EQ(ZDBdld_offer(best, {6, 3, 0, "c"}, 5, 1), ZdbdldOffer::TakenSameMajor);
  EXPECT_EQ(ZDBdld_offer(best, {6, 3, 0, "d"}, 5, 1), ZdbdldOffer::Ignored);  // equal: not taken
  // Major 4 is below the required 5, so its high minor and release do not help.
  EXPECT_EQ(ZDBdld_offer(best, {4, 9, 9, "e"}, 5, 1), ZdbdldOffer::Ignored);
  EXPECT_EQ(best.path, "c");
}

TEST(ZdbdldIni, Win32sReadsZdbIni) {
  tavtest::TempDir dir;
  struct Case {
    const char* ini;
    int code;
    const char* path;
    int dev;
  };
  // The section name carries the required major and minor in two digits each, so 5.1 looks for
  // ZDB-05.01. A file with only ZDB-05.02 therefore counts as no registration, while the right
  // section with an old or unreadable version gives no acceptable version. The second case shows
  // that letter case and blanks around the equals sign do not matter, and that the developer
  // section wins.
  const Case cases[] = {
      {"[ZDB-05.01]\nVersion=5.1.2.24\nPathName=c:\\zdb\n", 0, "c:\\zdb", 0},
      {"[zdbdevdir]\npathname = c:\\dev\n[ZDB-05.01]\nVersion=5.1.2.24\nPathName=c:\\zdb\n", 0, "c:\\dev", 1},
      {"[ZDB-05.01]\nVersion=4.0.0.0\nPathName=c:\\old\n", kZdbdldNoAcceptableVersion, "", 0},
      {"[ZDB-05.01]\nVersion=junk\nPathName=c:\\junk\n", kZdbdldNoAcceptableVersion, "", 0},
      {"[ZDB-05.02]\nVersion=5.2.0.0\nPathName=c:\\other\n", kZdbdldNoRegistration, "", 0},
      {"", kZdbdldNoRegistration, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    dir.write("ZDB.INI", c.ini);
    char buf[kZdbdldDirSize] = {};
    int dev = -1;
    // The folder of the INI file is passed in, so this test needs no Registration.
    EXPECT_EQ(ZDBdld_get_zdbdir_on(2, dir.path, "ZDB", 5, 1, 2, buf, &dev), c.code);
    if (c.code == 0) {
      EXPECT_STREQ(buf, c.path);
      EXPECT_EQ(dev, c.dev);
    }
  }
}

TEST(ZdbdldRegistry, ValueReadsKeepToTheBuffer) {
  Registration reg;
  reg.set("Software\\Corvane\\ZDB\\x", "PathName", "12345");
  char buf[8] = {};
  uint32_t type = 0;
  // The size counts the terminating zero: the five characters of 12345 need 6 bytes, so 6 succeeds
  // and 5 below fails instead of cutting the text. A missing value and a missing key give that
  // same failure code.
  EXPECT_EQ(GetRegKeyValueEx(RegRoot::LocalMachine, "Software\\Corvane\\ZDB\\x", "PathName", &type, buf, 6), 0);
  EXPECT_STREQ(buf, "12345");
  EXPECT_EQ(type, platform::kRegTypeString);
  EXPECT_EQ(GetRegKeyValueEx(RegRoot::LocalMachine, "Software\\Corvane\\ZDB\\x", "PathName", &type, buf, 5),
            kZdbdldRegistryReadFailed);
  EXPECT_EQ(GetRegKeyValueEx(RegRoot::LocalMachine, "Software\\Corvane\\ZDB\\x", "Other", &type, buf, 8),
            kZdbdldRegistryReadFailed);
  EXPECT_EQ(GetRegKeyValueEx(RegRoot::LocalMachine, "Software\\Corvane\\None", "PathName", &type, buf, 8),
            kZdbdldRegistryReadFailed);
}

TEST(ZdbdldText, FramedTextAndBoxes) {
  const std::string stars(79, '*');
  // A line is 79 wide: a star and three blanks, 71 columns of text, three blanks and a star. This
  // text has 46 characters, so 25 blanks fill it up.
  std::string middle = "*   Dynamic Loading of ZDB objects/DLL has failed." + std::string(71 - 46, ' ') + "   *";
  EXPECT_EQ(ZDBdld_framed_text("Dynamic Loading of ZDB objects/DLL has failed."),
            stars + "\n" + middle + "\n" + stars + "\n");
  // A longer text wraps at blanks (a tab is a blank) into lines of 71.
  std::string word70(70, 'w');
  // The 70 letters leave one column free, so the break falls at the tab, which is dropped, and one
  // blank pads the line. The 10 characters of the rest get 61 blanks.
  std::string framed = ZDBdld_framed_text(word70 + "\tnext words");
  EXPECT_EQ(framed, stars + "\n*   " + word70 + "    *\n*   next words" + std::string(61, ' ') + "   *\n" + stars + "\n");

  // The number picks the sentence and the second argument fills it in. Kind 2 puts the path on a
  // line of its own after a blank, and the load tests below search for exactly that form.
  EXPECT_EQ(ZDBdld_error_text(1, "05.01.02.24"), "Registry Information for ZDB 05.01.02.24 is missing.");
  EXPECT_EQ(ZDBdld_error_text(2, "c:\\zdb\\lib\\i9zdb6.dll"), "Unable to load ZDB DLL\n c:\\zdb\\lib\\i9zdb6.dll");
  EXPECT_EQ(ZDBdld_error_text(3, "ZDBXget_platform"), "Unable to find function ZDBXget_platform in ZDB DLL.");

  // Has to exist before the box is raised, since it records the boxes shown.
  platform::ScriptedMessageBoxes boxes;
  ZDBdld_error_msg_box(3, "ZDBXget_platform");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "ZDB Error");
  EXPECT_EQ(boxes.shown[0].kind, platform::MsgBoxKind::Error);
  EXPECT_EQ(boxes.shown[0].buttons, platform::MsgBoxButtons::Ok);
}

// --- whole loads in a fresh process each ---

std::string build_product_dir() {
  std::string bin = platform::self_exe_dir();
  // Cuts the last folder off the program's path, so /build/bin gives /build. The loader then looks
  // for the client in lib below it.
  return bin.substr(0, bin.find_last_of("/\\"));
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after each match, so overlapping matches count too. The text
  // searched for must not be empty, or every position would match.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The registration made here has to reach the child process: on Windows through the real keys,
// elsewhere through TAV_REGISTRY_ROOT in the environment. A new process is needed for each load
// because the loader remembers a finished load.
struct Probe {
  Registration reg;
  tavtest::TempDir state;  // debug directory on POSIX
  platform::ProcessResult run(const std::vector<std::string>& args = {},
                              std::vector<platform::EnvChange> env = {}) {
    // Sends message boxes to the console, so that no run waits for a click and the tests can find
    // the boxes in r.err.
    env.push_back({"TAVMSGBOX", std::string("console")});
    env.push_back({"XDG_STATE_HOME", state.path});
    return tavtest::run("zdbdld_probe", args, env);
  }
};

TEST(ZdbdldLoad, NoRegistrationShowsOneBox) {
  Probe p;
  auto r = p.run();
  EXPECT_NE(r.out.find("first=" + kNotLoaded + " second=" + kNotLoaded + " sqlcode=" + kNotLoaded), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("prepare=" + kNotLoaded), std::string::npos);
  EXPECT_NE(r.out.find(ZDBdld_framed_text("Dynamic Loading of ZDB objects/DLL has failed.")), std::string::npos);
  // The probe asks for the load twice and then calls wrappers, yet the failure is shown to the
  // user once.
  EXPECT_EQ(count_of(r.err, "[ZDB Error]"), 1u) << r.err;
  EXPECT_NE(r.err.find("Registry Information for ZDB 05.01.02.24 is missing."), std::string::npos);
}

TEST(ZdbdldLoad, RealLibraryRunsStatements) {
  Probe p;
  tavtest::TempDir home;
  p.reg.install("05.01", "5.1.2.24", build_product_dir());
  // The schema has to exist before the probe opens it, and both programs must get the same
  // ZDB_HOME to meet in one product directory.
  auto made = tavtest::run("zdbadmin", {"create", "probe"}, {{"ZDB_HOME", home.path}});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto r = p.run({"probe"}, {{"ZDB_HOME", home.path}});
  EXPECT_NE(r.out.find("first=0 second=0"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("statements=0 sum=5"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("[ZDB Error]"), std::string::npos) << r.err;
}

TEST(ZdbdldLoad, MissingLibraryFileShowsKindTwo) {
  Probe p;
  tavtest::TempDir product;
  // The version is acceptable, so the directory search succeeds; the folder is empty, so the
  // failure comes from opening the library.
  p.reg.install("05.01", "5.1.2.24", product.path);
  auto r = p.run();
  EXPECT_NE(r.out.find("first=" + kNotLoaded), std::string::npos);
  std::string path = platform::join_path(platform::join_path(product.path, "lib"),
                                         platform::library_file_name("i9zdb6"));
  EXPECT_NE(r.err.find("Unable to load ZDB DLL\n " + path), std::string::npos) << r.err;
}

TEST(ZdbdldLoad, LibraryWithoutTheLastFunctionIsRefused) {
  Probe p;
  tavtest::TempDir product;
  // The developer override takes the library from zdbapp/lib/nt.
  std::string lib_dir = product.path;
  for (const char* part : {"zdbapp", "lib", "nt"}) {
    lib_dir = platform::join_path(lib_dir, part);
    platform::make_directory(lib_dir);
  }
  // The partial library is copied under the real client's file name, so the loader opens it as
  // usual and fails only when it looks up the functions.
  fs::copy_file(platform::join_path(platform::self_exe_dir(), platform::library_file_name("zdb_partial")),
                platform::join_path(lib_dir, platform::library_file_name("i9zdb6")));
  p.reg.set(kDevKey, "PathName", product.path);
  auto r = p.run();
  EXPECT_NE(r.out.find("first=" + kNotLoaded + " second=" + kNotLoaded), std::string::npos) << r.out;
  EXPECT_EQ(count_of(r.err, "[ZDB Error]"), 1u) << r.err;
  EXPECT_NE(r.err.find("Unable to find function ZDBXget_platform in ZDB DLL."), std::string::npos) << r.err;
}

std::string debug_dir_for(const std::string& state_home) {
  // Ends in a separator because the caller appends file names directly. The Windows folder is
  // fixed and outlives the test, which is why the test removes its files before and after.
  return platform::kIsWindows ? std::string("c:\\tmp\\") : state_home + "/tav/";
}

TEST(ZdbdldLoad, DebugLogOnlyWithANonEmptySwitchFile) {
  Probe p;
  p.reg.install("05.01", "5.1.2.24", build_product_dir());
  std::string dir = debug_dir_for(p.state.path);
  fs::create_directories(dir);
  std::string log = dir + "zdbdld.out";
  std::string sw = dir + "zdbdld";
  // A log left by an earlier run would make the checks for its absence fail.
  fs::remove(log);

  fs::remove(sw);
  p.run();
  EXPECT_FALSE(platform::file_exists(log));
  // An empty switch file counts the same as none.
  platform::write_text_file(sw, "");
  p.run();
  EXPECT_FALSE(platform::file_exists(log));

  platform::write_text_file(sw, "on\n");
  p.run();
  std::string text = tavtest::slurp(log).value_or("");
  EXPECT_NE(text.find("ZDBdld_get_zdbdir()\n\tprodname:<ZDB>\n\tvers_maj:5 vers_min:1 vers_rel:2 mode:5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ZDBdld_get_zdbdir:found 1 Subkeys\nSubKey# 0: <05.01>\n"), std::string::npos);
  EXPECT_NE(text.find("ZDBdld_is_dload_done: functions:118\n"), std::string::npos);
  // Entry 118 is the last of 118 functions, so the log numbers them from 1.
  EXPECT_NE(text.find("ZDBdld_is_dload_done: func_info[118].name = <ZDBXget_platform>\n"), std::string::npos);
  // The two lines adjoin because the probe's second call returns at once, without searching or
  // loading again.
  EXPECT_NE(text.find("ZDBdld_is_dload_done: returning SUCCESS\nZDBdld_is_dload_done: already dloaded.\n"), std::string::npos);

  if (!platform::kIsWindows) {
    // A link planted at the log's name is not followed.
    tavtest::TempDir other;
    std::string victim = other.write("victim", "keep");
    // The link can only be created once the log's name is free. The switch file is still on, so
    // this run does try to write a log.
    fs::remove(log);
    fs::create_symlink(victim, log);
    p.run();
    EXPECT_EQ(tavtest::slurp(victim).value_or(""), "keep");
  }
  // A switch file left behind would keep logging on for later runs that use the same folder.
  fs::remove(sw);
  fs::remove(log);
}

}  // namespace
