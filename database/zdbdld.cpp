// Locating, loading and binding the ZDB client library; its debug log and error boxes.
#include "database/zdbdld.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "database/zdbdld_names.h"
#include "database/zdbdld_table.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/install.h"
#include "platform/logfile.h"
#include "platform/msgbox.h"
#include "platform/osversion.h"
#include "platform/text.h"

namespace {

// Major and minor steer the choice of an installation: an older major is refused, and this minor
// is preferred within the major.
constexpr int kRequiredMajor = 5;
constexpr int kRequiredMinor = 1;
constexpr int kRequiredRelease = 2;
// Text for the registry error box only; it is never parsed or compared.
constexpr const char* kRequiredVersionText = "05.01.02.24";
constexpr const char* kProductKeyBase = "Software\\Corvane";
constexpr const char* kDevKey = "SOFTWARE\\Corvane\\ZDBDEVDIR";
// A framed line is 4 characters of left border, 71 of text and 4 of right border: 4 + 71 + 4 = 79,
// the length of the star lines. Change both widths together.
constexpr int kFrameWidth = 79;
constexpr int kFrameTextWidth = 71;

// Outcome of the one load attempt of the process. Once loaded or failed is set it stays, so a
// failed load is neither tried again nor shown in a second box. The library has to stay open as
// long as the bound addresses are in use.
struct LoadState {
  bool loaded = false;
  bool failed = false;
  bool first_call_done = false;
  platform::DynLib library;
  std::FILE* debug_log = nullptr;  // stays open for the process once switched on
};

// A local static is made on first use, so the state is ready even for a call made while other
// globals are still being built.
LoadState& load_state() {
  static LoadState s;
  return s;
}

// Writes nothing until switch_debug_log_on has opened the log, so calls may stand anywhere, also
// before the first load.
void dbg(const char* fmt, ...) TAV_PRINTF_LIKE(1, 2);
void dbg(const char* fmt, ...) {
  std::FILE* log = load_state().debug_log;
  if (log == nullptr) return;
  va_list args;
  va_start(args, fmt);
  std::string line = platform::vformat(fmt, args);
  va_end(args);
  std::fputs(line.c_str(), log);
  // Flushed line by line, so that the last step is on file if loading the library ends the
  // process.
  std::fflush(log);
}

const char* or_null(const char* s) { return s != nullptr ? s : "NULL"; }

uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The values Windows gives its predefined keys HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; they
// appear in the log only.
uintptr_t root_handle_value(platform::RegRoot root) {
  return root == platform::RegRoot::LocalMachine ? 0x80000002u : 0x80000001u;
}

// The log is switched on by a file named zdbdld that has at least one line; what the line says
// does not matter, but an empty file leaves the log off. The directory is joined without a
// separator, so its text has to end in one.
void switch_debug_log_on() {
  std::string dir = ZDBdld_debug_dir();
  std::string switch_file = dir + "zdbdld";
  platform::FilePtr f = platform::file_open(switch_file, "r");
  if (!f) return;
  char line[256];
  if (platform::file_read_line(line, sizeof line, f.get()) == nullptr) return;
  load_state().debug_log = platform::create_file_no_follow(dir + "zdbdld.out");
}

bool parse_version(const char* text, int& major, int& minor, int& release, int& build) {
  return std::sscanf(text, "%d.%d.%d.%d", &major, &minor, &release, &build) == 4;
}

// The value of a key in an initialisation file, the way GetPrivateProfileString
// reads it: section and key names without regard to case, blanks trimmed, cut
// to size - 1 characters; the default when the file, section or key is missing.
std::string read_ini_value(const std::string& file, const std::string& section,
                           const std::string& key, const std::string& fallback, size_t size) {
  auto lower = [](const std::string& s) { return platform::ascii_lower(s); };
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  std::string result = fallback;
  std::string text;
  if (platform::read_file(file, text)) {
    bool in_section = false;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // Trimming also removes the carriage return of a file with Windows line ends.
      std::string line = trim(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      pos = end == std::string::npos ? text.size() : end + 1;
      if (line.empty() || line[0] == ';') continue;
      if (line[0] == '[') {
        size_t close = line.find(']');
        // A header without a closing bracket belongs to no section, so the keys below it are
        // passed over until the next header.
        in_section = close != std::string::npos && lower(trim(line.substr(1, close - 1))) == lower(section);
        continue;
      }
      size_t eq = line.find('=');
      // The first match wins and ends the search. A key with nothing after the equals sign gives
      // an empty value, not the default.
      if (in_section && eq != std::string::npos && lower(trim(line.substr(0, eq))) == lower(key)) {
        result = trim(line.substr(eq + 1));
        // One pair of matching quotes is removed after the trimming, so blanks inside the quotes
        // are kept.
        if (result.size() >= 2 && (result.front() == '"' || result.front() == '\'') &&
            result.back() == result.front())
          result = result.substr(1, result.size() - 2);
        break;
      }
    }
  }
  // size counts a terminator, as for a character buffer: 20 leaves 19 characters. The default is
  // cut in the same way.
  if (size > 0 && result.size() > size - 1) result.resize(size - 1);
  return result;
}

// zdbdir has to hold kZdbdldDirSize bytes; a longer path is cut to fit with its terminator.
void copy_dir(char* zdbdir, const std::string& path) {
  size_t n = std::min(path.size(), static_cast<size_t>(kZdbdldDirSize - 1));
  std::memcpy(zdbdir, path.data(), n);
  zdbdir[n] = '\0';
}

// A development directory wins over any registered product and skips the version check. Otherwise
// the section name carries the wanted major and minor, "ZDB-05.01" for 5 and 1, so only the major
// of the Version value is compared.
int get_zdbdir_from_ini(const std::string& ini_file, const char* prodname, int vers_maj,
                        int vers_min, char* zdbdir, int* development) {
  std::string dev = read_ini_value(ini_file, "ZDBDEVDIR", "PathName", "Default", 128);
  // "Default" marks a missing entry here, so a path spelled exactly like that counts as missing
  // too.
  if (dev != "Default") {
    copy_dir(zdbdir, dev);
    *development = 1;
    return 0;
  }
  std::string section = platform::format("%s-%02d.%02d", prodname, vers_maj, vers_min);
  dbg("section: %s\n", section.c_str());
  // The path is looked up before the version so that a product that is not registered gets a
  // different code from one that is too old.
  if (read_ini_value(ini_file, section, "PathName", "", 256).empty()) return kZdbdldNoRegistration;
  dbg("Getting the version value\n");
  std::string version = read_ini_value(ini_file, section, "Version", "Default", 20);
  dbg("Found Version:<%s>\n", version.c_str());
  int major = 0, minor = 0, release = 0, build = 0;
  // An unreadable version counts as 0.0.0, which falls below the wanted major and ends as
  // kZdbdldNoAcceptableVersion.
  if (!parse_version(version.c_str(), major, minor, release, build)) major = minor = release = 0;
  std::string path = read_ini_value(ini_file, section, "PathName", "", 256);
  dbg("PathName:<%s>\n", path.c_str());
  if (major < vers_maj) return kZdbdldNoAcceptableVersion;
  copy_dir(zdbdir, path);
  return 0;
}

// Takes the development directory when its key can be read; otherwise offers each subkey of the
// product to ZDBdld_offer and keeps the best. A subkey without a readable version or path is
// skipped and does not end the search.
int get_zdbdir_from_registry(const char* prodname, int vers_maj, int vers_min, char* zdbdir,
                             int* development) {
  char value[kZdbdldDirSize];
  uint32_t type = 0;
  if (GetRegKeyValueEx(platform::RegRoot::LocalMachine, kDevKey, "PathName", &type, value, 255) == 0) {
    dbg("ZDBdld_get_zdbdir: ZDBDEVDIR PathName:<%s>\n", value);
    copy_dir(zdbdir, value);
    *development = 1;
    return 0;
  }
  std::string product_key = platform::format("%s\\%s", kProductKeyBase, prodname);
  dbg("ZDBdld_get_zdbdir:Opening Reg. key <%s>\n", product_key.c_str());
  platform::RegKey key;
  uint32_t subkeys = 0;
  // A product key without subkeys counts as not registered. The code matters: ZDBdld_get_zdbdir
  // looks beside this installation only after kZdbdldNoRegistration.
  if (platform::reg_open_key(platform::RegRoot::LocalMachine, product_key, key) != platform::kRegOk ||
      platform::reg_subkey_count(key, subkeys) != platform::kRegOk || subkeys == 0) {
    platform::reg_close_key(key);
    dbg("ZDBdld_get_zdbdir:exiting CANT FIND REG PRODUCT\n");
    return kZdbdldNoRegistration;
  }
  dbg("ZDBdld_get_zdbdir:found %d Subkeys\n", static_cast<int>(subkeys));
  ZdbdldInstallation best;
  bool chosen = false;
  long result = platform::kRegOk;
  // The loop runs until the enumeration itself ends; the subkey count above only answers whether
  // there are any.
  for (uint32_t index = 0;; ++index) {
    std::string name;
    result = platform::reg_enum_subkey(key, index, name);
    if (result != platform::kRegOk) break;
    dbg("SubKey# %d: <%s>\n", static_cast<int>(index), name.c_str());
    std::string sub = product_key + "\\" + name;
    char version[21];
    char path[257];
    if (GetRegKeyValueEx(platform::RegRoot::LocalMachine, sub.c_str(), "Version", &type, version, 20) != 0) {
      dbg("could'nt get version. continuing...\n");
      continue;
    }
    dbg("Version:<%s>\n", version);
    if (GetRegKeyValueEx(platform::RegRoot::LocalMachine, sub.c_str(), "PathName", &type, path, 256) != 0) {
      dbg("could'nt get PathName; continuing..\n");
      continue;
    }
    dbg("PathName:<%s>\n", path);
    ZdbdldInstallation offered;
    int build = 0;
    offered.path = path;
    if (!parse_version(version, offered.major, offered.minor, offered.release, build)) {
      dbg("invalid version string, continuing...\n");
      continue;
    }
    switch (ZDBdld_offer(best, offered, vers_maj, vers_min)) {
      case ZdbdldOffer::TakenNewMajor:
        chosen = true;
        dbg("prod_found: Ver %d.%d.%d dir:%s\n", best.major, best.minor, best.release, best.path.c_str());
        break;
      case ZdbdldOffer::TakenSameMajor:
        chosen = true;
        dbg("Good Ver: %d.%d.%d dir:%s\n", best.major, best.minor, best.release, best.path.c_str());
        break;
      case ZdbdldOffer::Ignored:
        break;
    }
  }
  // An enumeration that ends for another reason is only logged; the best installation found up to
  // then still counts.
  if (result != platform::kRegNoMoreItems) dbg("lResult after enumeration:%d\n", static_cast<int>(result));
  platform::reg_close_key(key);
  // Installations are registered but none fits. This code keeps ZDBdld_get_zdbdir from falling
  // back to a client beside the program.
  if (!chosen) {
    dbg("ZDBdld_get_zdbdir:exiting CANT FIND PRODUCT\n");
    return kZdbdldNoAcceptableVersion;
  }
  dbg("prod_found: Version %d.%d.%d dir:%s\n", best.major, best.minor, best.release, best.path.c_str());
  copy_dir(zdbdir, best.path);
  return 0;
}

}  // namespace

// Addresses in the order of ZDBDLD_FUNCTION_NAMES, the list the loader takes its names from.
void* g_zdbdld_functions[kZdbFunctionCount] = {};
// This address and the two below belong to optional functions: each is null when the client lacks
// it, even after a successful load, so test it before a call.
void* g_zdbdld_execute_batch = nullptr;
void* g_zdbdld_prepare_batch = nullptr;
void* g_zdbdld_execute_rows = nullptr;

std::string ZDBdld_debug_dir() { return platform::debug_state_dir(); }

// Replaces best when the offered installation suits better; best.major 0 means nothing chosen yet.
// With 5.1 wanted and 6.0, 5.3, 5.1 and 5.4 offered in turn, 6.0 is taken first, 5.3 replaces it
// as the lower major, 5.1 replaces that as the exact minor, and 5.4 is ignored.
ZdbdldOffer ZDBdld_offer(ZdbdldInstallation& best, const ZdbdldInstallation& offered,
                         int required_major, int required_minor) {
  if (offered.major < required_major) return ZdbdldOffer::Ignored;
  if (offered.major != best.major) {
    // Of the majors not below the wanted one the lowest wins, whatever its minor and release.
    if (best.major == 0 || offered.major < best.major) {
      best = offered;
      return ZdbdldOffer::TakenNewMajor;
    }
    return ZdbdldOffer::Ignored;
  }
  bool take = false;
  if (offered.major == required_major && offered.minor == required_minor &&
      (best.minor > offered.minor || best.release < offered.release)) {
    take = true;
  } else if (best.minor < offered.minor && best.minor != required_minor) {
    // A higher minor wins while best is not on the wanted one: with 5.1 wanted, 5.4 replaces 5.3.
    take = true;
  } else if (best.minor == offered.minor && best.release < offered.release) {
    // Within one minor the higher release wins: 5.3.4 replaces 5.3.1.
    take = true;
  }
  if (!take) return ZdbdldOffer::Ignored;
  best = offered;
  return ZdbdldOffer::TakenSameMajor;
}

// Only code 2, a system that is not NT with a major below 4, sends the search to ZDB.INI; the
// other codes all lead to the registry.
int ZDBget_platform() {
  platform::OsVersion v = platform::os_version();
  int code;
  if (!v.nt) {
    code = v.major >= 4 ? 1 : 2;
    if (code == 1) dbg("ZDBget_platform(CHICAGO ret_value:<%d>)\n", code);
    else dbg("ZDBget_platform(WIN32s ret_value:<%d>)\n", code);
  } else if (v.major == 3 && v.minor == 10) {
    code = -1;
    dbg("ZDBget_platform(WIN32 ret_value:<%d>)\n", code);
  } else {
    code = -2;
    dbg("ZDBget_platform(DAYTONA ret_value:<%d>)\n", code);
  }
  return code;
}

// Reads one value into the caller's buffer. Each failure gives the same code, with the system's
// error number in the log only, and leaves buffer and type untouched.
int GetRegKeyValueEx(platform::RegRoot root, const char* key, const char* value_name,
                     uint32_t* type, char* buffer, uint32_t buffer_size) {
  dbg("GetRegKeyValueEx(hKey:0x%" PRIxPTR ", szKey:0x%" PRIxPTR ", szValueName:%s\n",
      root_handle_value(root), address_of(key), or_null(value_name));
  platform::RegKey k;
  long rc = platform::reg_open_key(root, key != nullptr ? key : "", k);
  if (rc != platform::kRegOk) {
    dbg("GetRegKeyValueEx(RegOpenKeyEx error:%ld\n", rc);
    return kZdbdldRegistryReadFailed;
  }
  uint32_t t = 0;
  std::string data;
  rc = platform::reg_query_value(k, value_name != nullptr ? value_name : "", t, data);
  platform::reg_close_key(k);
  bool is_string = t == platform::kRegTypeString || t == platform::kRegTypeExpandString;
  size_t needed = data.size() + (is_string ? 1 : 0);
  // A value that does not fit is refused whole instead of being cut, since half a path would name
  // another directory.
  if (rc == platform::kRegOk && (buffer == nullptr || needed > buffer_size)) rc = 234;  // more data
  if (rc != platform::kRegOk) {
    dbg("GetRegKeyValueEx(RegQueryKeyEx error:%ld\n", rc);
    return kZdbdldRegistryReadFailed;
  }
  std::memcpy(buffer, data.data(), data.size());
  if (is_string) buffer[data.size()] = '\0';
  if (type != nullptr) *type = t;
  dbg("GetRegKeyValueEx:complete\n");
  return 0;
}

// The search with platform and directory given by the caller, so either source can be used
// whatever system is running. *development is 0 unless a development directory was found.
int ZDBdld_get_zdbdir_on(int platform_code, const std::string& ini_dir, const char* prodname,
                         int vers_maj, int vers_min, int vers_rel, char* zdbdir, int* development) {
  dbg("ZDBdld_get_zdbdir()\n");
  dbg("\tprodname:<%s>\n", or_null(prodname));
  dbg("\tvers_maj:%d vers_min:%d vers_rel:%d mode:%d\n", vers_maj, vers_min, vers_rel, 5);
  dbg("zdbdir:0x%" PRIxPTR " development:0x%" PRIxPTR " dbcap:0x%x\n", address_of(zdbdir),
      address_of(development), 0);
  // Checked before anything is written through the pointers. The code is the same as for a missing
  // product, so it does not tell a caller which of the two happened.
  if (prodname == nullptr || zdbdir == nullptr || development == nullptr) return kZdbdldNoRegistration;
  *development = 0;
  int rc = platform_code == 2
               ? get_zdbdir_from_ini(platform::join_path(ini_dir, "ZDB.INI"), prodname, vers_maj,
                                     vers_min, zdbdir, development)
               : get_zdbdir_from_registry(prodname, vers_maj, vers_min, zdbdir, development);
  if (rc == 0) dbg("ZDBdld_get_zdbdir:complete\n\tzdbdir:<%s>\n", zdbdir);
  return rc;
}

int ZDBdld_get_zdbdir(const char* prodname, int vers_maj, int vers_min, int vers_rel, char* zdbdir,
                      int* development) {
  int rc = ZDBdld_get_zdbdir_on(ZDBget_platform(), platform::system_ini_dir(), prodname, vers_maj, vers_min,
                                vers_rel, zdbdir, development);
  // Only a missing registration goes on to the fallback. The pointers are tested again because
  // null arguments give that same code, and the code below writes to zdbdir.
  if (rc != kZdbdldNoRegistration || prodname == nullptr || zdbdir == nullptr || development == nullptr)
    return rc;
  // Nothing registered: a client unpacked beside this installation (where the
  // platform places products that way) serves, so a package works from any prefix.
  std::string product = platform::sibling_product_dir(platform::ascii_lower(prodname));
  // A path that copy_dir would have to cut is not used.
  if (product.empty() || product.size() >= static_cast<size_t>(kZdbdldDirSize)) return rc;
  std::string library =
      platform::join_path(platform::join_path(product, "lib"), platform::library_file_name("i9zdb6"));
  if (!platform::file_exists(library)) return rc;
  // *development is still 0 here, so ZDBdld_is_dload_done builds the lib path that was just found
  // to exist.
  copy_dir(zdbdir, product);
  dbg("ZDBdld_get_zdbdir: installed beside this program:<%s>\n", zdbdir);
  return 0;
}

// Searches with the same version numbers as ZDBdld_is_dload_done, so both find the same directory;
// this one loads nothing and shows no box.
int ZDBdld_get_required_zdbdir(char* zdbdir, int* development) {
  return ZDBdld_get_zdbdir("ZDB", kRequiredMajor, kRequiredMinor, kRequiredRelease, zdbdir, development);
}

// A null text appears as the word NULL; an unknown kind gives the text alone.
std::string ZDBdld_error_text(int kind, const char* text) {
  switch (kind) {
    case kZdbdldBoxRegistry:
      return platform::format("%s %s %s", "Registry Information for ZDB", or_null(text), "is missing.");
    case kZdbdldBoxLoad:
      return platform::format("%s %s", "Unable to load ZDB DLL\n", or_null(text));
    case kZdbdldBoxFunction:
      return platform::format("%s %s %s", "Unable to find function", or_null(text), "in ZDB DLL.");
    default:
      return or_null(text);
  }
}

void ZDBdld_error_msg_box(int kind, const char* text) {
  dbg("ZDBdld_error_msg_box(error_code:%d string:%s\n", kind, or_null(text));
  platform::MsgBox box;
  box.title = "ZDB Error";
  box.text = ZDBdld_error_text(kind, text);
  box.kind = platform::MsgBoxKind::Error;
  box.buttons = platform::MsgBoxButtons::Ok;
  box.task_modal = false;
  box.foreground = false;
  platform::show_message_box(box);
  dbg("ZDBdld_error_msg_box: complete.\n");
}

// Breaks the text at blanks into lines of at most 71 characters. The loop runs at least once, so
// an empty text still gives one blank line between the star lines.
std::string ZDBdld_framed_text(const std::string& text) {
  std::string stars(kFrameWidth, '*');
  std::string out = stars + "\n";
  std::string rest = text;
  for (char& c : rest)
    if (c == '\t') c = ' ';
  do {
    std::string line;
    if (rest.size() <= static_cast<size_t>(kFrameTextWidth)) {
      line = rest;
      rest.clear();
    } else {
      // The search starts at index 71, one past the last column, so a word that ends exactly at
      // the edge stays on its line. The blank at the cut is dropped.
      size_t cut = rest.rfind(' ', kFrameTextWidth);
      // Without a usable blank the text is cut hard: a word of 100 characters becomes lines of 71
      // and 29. A blank at index 0 is no use, as it would give an empty line.
      if (cut == std::string::npos || cut == 0) {
        line = rest.substr(0, kFrameTextWidth);
        rest = rest.substr(kFrameTextWidth);
      } else {
        line = rest.substr(0, cut);
        rest = rest.substr(cut + 1);
      }
    }
    line.resize(kFrameTextWidth, ' ');
    out += "*   " + line + "   *\n";
  } while (!rest.empty());
  return out + stars + "\n";
}

// Gives 0 once the client is bound and kZdbSqlNotLoaded otherwise. The first call does the work:
// find the directory, load the library, bind the functions. Later calls only repeat the outcome.
int ZDBdld_is_dload_done() {
  LoadState& st = load_state();
  // The log is opened before anything else, so that it covers the whole first attempt.
  if (!st.first_call_done) {
    st.first_call_done = true;
    switch_debug_log_on();
  }
  if (st.failed) {
    dbg("ZDBdld_is_dload_done: called but failed\n");
    return kZdbSqlNotLoaded;
  }
  if (st.loaded) {
    dbg("ZDBdld_is_dload_done: already dloaded.\n");
    return 0;
  }
  char zdbdir[kZdbdldDirSize] = {};
  int development = 0;
  if (ZDBdld_get_zdbdir("ZDB", kRequiredMajor, kRequiredMinor, kRequiredRelease, zdbdir,
                        &development) != 0) {
    dbg("ZDBdld_is_dload_done: ZDBdld_get_zdbdir failed\n");
    // Set before the box is shown, so a call made while the box is open returns at once instead of
    // starting a second attempt.
    st.failed = true;
    ZDBdld_error_msg_box(kZdbdldBoxRegistry, kRequiredVersionText);
    return kZdbSqlNotLoaded;
  }
  const char sep = platform::kPathSeparator;
  std::string file = platform::library_file_name("i9zdb6");
  // A development directory keeps the library in zdbapp, lib, nt; an installed product keeps it
  // directly in lib.
  std::string path =
      development ? platform::format("%s%c%s%c%s%c%s%c%s", zdbdir, sep, "zdbapp", sep, "lib", sep,
                                     "nt", sep, file.c_str())
                  : platform::format("%s%c%s%c%s", zdbdir, sep, "lib", sep, file.c_str());
  dbg("ZDBdld_is_dload_done: Loading <%s>\n", path.c_str());
  st.library = platform::dynlib_open(path);
  if (st.library.handle == nullptr) {
    dbg("ZDBdld_is_dload_done: LoadLibrary return:%d\n", platform::last_system_error());
    st.failed = true;
    ZDBdld_error_msg_box(kZdbdldBoxLoad, path.c_str());
    return kZdbSqlNotLoaded;
  }
  // Built from the macro list, so names[i] belongs to slot i of g_zdbdld_functions; a function
  // added to the list is looked up without a change here.
  static const char* const names[] = {
#define ZDBDLD_NAME(n) #n,
      ZDBDLD_FUNCTION_NAMES(ZDBDLD_NAME)
#undef ZDBDLD_NAME
  };
  dbg("ZDBdld_is_dload_done: functions:%d\n", kZdbFunctionCount);
  for (int i = 0; i < kZdbFunctionCount; ++i) {
    dbg("ZDBdld_is_dload_done: func_info[%d].name = <%s>\n", i + 1, names[i]);
    void* address = platform::dynlib_symbol(st.library, names[i]);
    // Every function of the table is required: one missing name fails the whole load. Slots filled
    // before it are not reset, so only a result of 0 allows the table to be used.
    if (address == nullptr) {
      dbg("ZDBdld_is_dload_done: GetProcAddress return:%d\n", platform::last_system_error());
      platform::dynlib_close(st.library);
      st.failed = true;
      ZDBdld_error_msg_box(kZdbdldBoxFunction, names[i]);
      return kZdbSqlNotLoaded;
    }
    g_zdbdld_functions[i] = address;
    dbg("ZDBdld_is_dload_done: func_info[%d].address = 0x%" PRIxPTR "\n", i + 1, address_of(address));
  }
  // An extension outside the table: a client may lack it.
  g_zdbdld_execute_batch = platform::dynlib_symbol(st.library, "ZDBXexecute_batch");
  g_zdbdld_prepare_batch = platform::dynlib_symbol(st.library, "ZDBXprepare_batch");
  g_zdbdld_execute_rows = platform::dynlib_symbol(st.library, "ZDBXexecute_rows");
  // Set last, once each required function has its address; from here on a call returns 0 without
  // touching the table again.
  st.loaded = true;
  dbg("ZDBdld_is_dload_done: returning SUCCESS\n");
  return 0;
}
