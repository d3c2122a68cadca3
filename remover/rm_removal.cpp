/*
 * Runs the uninstall as a fixed sequence of steps that reach the system through the Host held in
 * the Session. run_removal shows the progress dialog around product_phase, which reads the
 * installation's settings, checks the directory, and then deletes files, program group and
 * registration before marking the remover's own files for the next restart. Most failures pass
 * through with_question, which turns the user's answer into a result code. Codes are merged by
 * taking the larger one, and a code of kAborted or above ends the run, so their numeric order
 * matters. Paths are joined with the separator that load_session_texts puts into the session.
 */
#include "remover/rm_removal.h"

#include <algorithm>
#include <cctype>

#include "remover/rm_internal.h"
#include "remover/rm_texts.h"

namespace remover {

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Corvane\\LOTMAP\\01.00";
constexpr const char* kProductParentKey = "SOFTWARE\\Corvane\\LOTMAP";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LOTMAP";
constexpr const char* kIniFileName = "CORV.INI";
constexpr const char* kIniSection = "LOTMAP\\01.00";
constexpr const char* kRemoverFiles[] = {"remover.exe", "remover.dll"};
constexpr uint32_t kClearedAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem;

// Failed stands for a question that got no usable answer, for instance because its box could not
// be shown.
enum class Reply { Retry, Ignore, Abort, Failed };

// Retry is handled by the callers' loops before they get here; the default case serves Failed.
int reply_result(Reply r) {
  switch (r) {
    case Reply::Ignore: return kCompleteWithErrors;
    case Reply::Abort: return kAborted;
    default: return kAbortedSystem;
  }
}

std::string error_text(Session& s, uint32_t err) { return wrap_lines(s.host->system_error_text(err)); }

// A missing text gives the same Answer::None as a box that could not be shown, so ask turns both
// into Failed and the run ends with kAbortedSystem.
Answer show(Session& s, unsigned id, const std::vector<std::string>& args, Buttons buttons, Icon icon,
            bool active_owner = false, bool default_second = false, bool exit_timer = false) {
  std::optional<std::string> text = message_text(s, id, args);
  if (!text) return Answer::None;
  Box box;
  box.text = *text;
  box.buttons = buttons;
  box.icon = icon;
  box.active_window_owner = active_owner;
  box.default_second = default_second;
  box.exit_timer = exit_timer;
  return s.host->message_box(box);
}

// A message that needs no answer; silent mode shows none.
void notify(Session& s, unsigned id, const std::vector<std::string>& args, Icon icon,
            bool active_owner = false) {
  if (!s.silent) show(s, id, args, Buttons::Ok, icon, active_owner);
}

// The error question; silent mode answers Abort without a box.
Reply ask(Session& s, unsigned id, const std::vector<std::string>& args, bool active_owner = false) {
  // A silent run therefore stops with kAborted at the first failure that would raise the question;
  // it cannot retry or ignore.
  if (s.silent) return Reply::Abort;
  switch (show(s, id, args, Buttons::AbortRetryIgnore, Icon::Exclamation, active_owner)) {
    case Answer::Retry: return Reply::Retry;
    case Answer::Ignore: return Reply::Ignore;
    case Answer::Abort: return Reply::Abort;
    default: return Reply::Failed;
  }
}

// Runs op until it succeeds (or finds nothing to act on, when that counts as
// done), asking the error question after each failure.
template <class Op, class Inserts>
int with_question(Session& s, Op op, unsigned id, Inserts inserts, bool not_found_is_done = true,
                  bool active_owner = false) {
  // Each Retry runs op again from its start, so op must tolerate work it has already half done.
  // The inserts are built after the failure, from the latest error number. Ignore leaves the loop
  // with kCompleteWithErrors, which lets the caller go on to its next step.
  for (;;) {
    uint32_t err = op();
    if (err == 0 || (not_found_is_done && is_not_found(err))) return kComplete;
    Reply r = ask(s, id, inserts(err), active_owner);
    if (r != Reply::Retry) return reply_result(r);
  }
}

// Adds the separator only where it is lacking: with a backslash as separator, "C:\" and "bin" give
// "C:\bin", as do "C:" and "bin".
std::string join(const Session& s, const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == s.separator) return dir + name;
  return dir + s.separator + name;
}

// Removes a link found in a directory: the link itself, never its target.
uint32_t delete_link(Session& s, const std::string& path, uint32_t attributes) {
  // A link to a directory is itself a directory entry, which the file deletion call does not
  // remove.
  if (attributes & kAttrDirectory) return s.host->remove_directory(path);
  return s.host->delete_file(path);
}

// Deletes as much as it can: a failing child does not stop its siblings. Removing the directory at
// the end decides the outcome, and if that succeeds, earlier errors no longer count. If it fails,
// the first child's error is returned because it names the cause: a child refused with 5 (access
// denied) is reported rather than the resulting 145 (directory not empty).
uint32_t delete_tree_below(Session& s, const std::string& path) {
  Host& h = *s.host;
  uint32_t first = 0;
  std::vector<DirEntry> entries;
  uint32_t err = h.list_directory(path, entries);
  if (err != 0 && !is_not_found(err)) first = err;
  for (const DirEntry& e : entries) {
    // Following "." or ".." would recurse into this directory again or climb into its parent.
    if (e.name == "." || e.name == ".." || e.name.empty()) continue;
    std::string child = join(s, path, e.name);
    // The link test must come before the directory test: a junction carries both bits (0x410), and
    // recursing into it would delete the contents of its target.
    if (e.attributes & kAttrReparsePoint) err = delete_link(s, child, e.attributes);
    else if (e.attributes & kAttrDirectory) err = delete_tree_below(s, child);
    else err = delete_plain_file(s, child);
    if (err != 0 && !is_not_found(err) && first == 0) first = err;
  }
  err = h.remove_directory(path);
  if (err == 0 || is_not_found(err)) return 0;
  return first != 0 ? first : err;
}

bool directory_is_empty(Session& s, const std::string& dir) {
  std::vector<DirEntry> entries;
  // A directory that cannot be listed counts as not empty, so product_phase leaves it in place.
  if (s.host->list_directory(dir, entries) != 0) return false;
  for (const DirEntry& e : entries)
    if (e.name != "." && e.name != "..") return false;
  return true;
}

std::vector<std::string> path_and_error(Session& s, const std::string& path, uint32_t err) {
  return {path, error_text(s, err)};
}

}  // namespace

bool is_not_found(uint32_t err) { return err == kErrFileNotFound || err == kErrPathNotFound; }

std::string lower(std::string s) {
  // The cast matters for letters above 127: where char is signed they would be negative, which
  // tolower does not accept.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint32_t delete_plain_file(Session& s, const std::string& path) {
  Host& h = *s.host;
  uint32_t attributes = 0;
  uint32_t err = h.get_attributes(path, attributes);
  if (err != 0) return err;
  if (attributes & kAttrReparsePoint) return h.delete_file(path);  // the link, untouched
  // Other bits survive: 0x21 (read-only and archive) becomes 0x20.
  uint32_t cleared = attributes & ~kClearedAttributes;
  if (cleared != attributes) {
    err = h.set_attributes(path, cleared);
    if (err != 0) return err;
  }
  err = h.delete_file(path);
  // The result of this call is dropped so that the caller sees why the deletion failed.
  if (err != 0 && cleared != attributes) h.set_attributes(path, attributes);
  return err;
}


// Codes 1, 2 and 5 are the NT family: 3.10 gives 1, 3.50 gives 2, and every other version, such as
// 3.51 or 4.0, gives 5. Outside NT, major version 4 and up gives 3 and older systems give 4. The
// rest of the removal branches on 3 (WININIT.INI instead of delayed deletion) and 4
// (initialisation file instead of registry).
int platform_code(bool nt, unsigned major, unsigned minor) {
  if (nt) {
    if (major == 3 && minor == 10) return 1;
    if (major == 3 && minor == 50) return 2;
    return 5;
  }
  return major >= 4 ? 3 : 4;
}

// Quotes are dropped and only switch blank splitting off and on, even in the middle of a token; a
// backslash has no special meaning. The line "C:\My Dir\remover.exe" /s, with its quotes, gives
// the two tokens C:\My Dir\remover.exe and /s.
std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> tokens;
  std::string current;
  bool in_token = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // Marks a token as begun even if nothing follows, so a pair of quotes with nothing between
      // them still yields an empty token.
      in_token = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (in_token) tokens.push_back(current);
      current.clear();
      in_token = false;
    } else {
      current += c;
      in_token = true;
    }
  }
  if (in_token) tokens.push_back(current);
  return tokens;
}

// The first token is the program itself, so one token means no arguments. Only the first two
// characters of the argument are compared; with the letter "s", "/silent" is accepted like "/s".
// An empty token list is a usage error.
Mode classify_command_line(const std::vector<std::string>& tokens, char switch1, char switch2,
                           char silent_letter) {
  if (tokens.size() == 1) return Mode::Interactive;
  if (tokens.size() == 2) {
    const std::string& a = tokens[1];
    // Switch letters ignore case, as Windows users expect: "/S" is "/s".
    if (a.size() >= 2 && (a[0] == switch1 || a[0] == switch2) &&
        std::tolower(static_cast<unsigned char>(a[1])) ==
            std::tolower(static_cast<unsigned char>(silent_letter)))
      return Mode::Silent;
  }
  return Mode::UsageError;
}

// A missing text leaves its field as it was and does not stop the loading of the others; the
// result is false if even one was missing or, for the single characters, empty.
bool load_session_texts(Session& s) {
  Host& h = *s.host;
  bool all = true;
  if (std::optional<std::string> name = h.load_text(kTextProductName)) s.product = *name;
  else all = false;
  auto first_char = [&](unsigned id, char& into) {
    std::optional<std::string> t = h.load_text(id);
    if (t && !t->empty()) into = (*t)[0];
    else all = false;
  };
  first_char(kTextPathSeparator, s.separator);
  first_char(kTextSwitch, s.switch_char);
  first_char(kTextSwitch2, s.switch_char2);
  first_char(kTextSilentLetter, s.silent_letter);
  return all;
}

std::optional<std::string> message_text(Session& s, unsigned id, const std::vector<std::string>& args) {
  std::optional<std::string> pattern = s.host->load_text(id);
  if (!pattern) return std::nullopt;
  // Wrapping comes after the inserts are in place, because they change the length of the lines.
  return wrap_lines(format_message(*pattern, args));
}

void show_usage(Session& s, const std::string& program_path) {
  std::string sw(1, s.switch_char), letter(1, s.silent_letter);
  // The switch and letter are passed twice because the text has five inserts. The box carries the
  // exit timer, so an unattended start with wrong arguments does not hang on it.
  show(s, kTextUsage, {program_path, sw, letter, sw, letter}, Buttons::Ok, Icon::Stop, false, false,
       true);
}

bool may_remove(Session& s) {
  // These two codes are the systems outside the NT family, where there is no Administrators group
  // to check.
  if (s.platform == 3 || s.platform == 4) return true;
  if (s.host->is_administrator()) return true;
  // This box appears in silent mode too, but then with the exit timer, so nobody has to be there
  // to close it.
  show(s, kTextNotAllowed, {s.product, error_text(s, kErrPrivilegeNotHeld)}, Buttons::Ok, Icon::Stop,
       false, false, s.silent);
  return false;
}

// The first aborting code wins whatever came before it; otherwise a single phase with errors marks
// the whole. No phases at all count as complete.
int combine_results(const std::vector<int>& phase_results) {
  int combined = kComplete;
  for (int r : phase_results) {
    if (r == kAborted || r == kAbortedSystem) return r;
    if (r == kCompleteWithErrors) combined = kCompleteWithErrors;
  }
  return combined;
}

int run_removal(Session& s) {
  // A phase for shared components would run first; this product has none.
  using Phase = int (*)(Session&);
  const Phase phases[] = {product_phase};
  std::vector<int> results;
  for (Phase phase : phases) {
    s.host->progress(true);
    int r = phase(s);
    // Closed before the result is looked at, so the dialog also goes away when the phase aborts.
    s.host->progress(false);
    results.push_back(r);
    if (r == kAborted || r == kAbortedSystem) break;
  }
  return combine_results(results);
}

unsigned closing_text(int result) {
  switch (result) {
    case kComplete: return kTextComplete;
    case kCompleteWithErrors: return kTextCompleteWithErrors;
    case kAborted: return kTextAborted;
    default: return kTextAbortedSystem;
  }
}

void show_closing_message(Session& s, int result) {
  // Goes through show rather than notify, so silent mode does not suppress it here.
  show(s, closing_text(result), {}, Buttons::Ok, Icon::Information);
}

// Names are relative to the product directory, files before directories. Standalone takes all 23
// rows; Workstation leaves out the six directories marked false (bin, help, glyph, mdlapps,
// resource, seed) and gets 17.
std::vector<ListEntry> removal_list(InstallList list) {
  struct Row {
    const char* name;
    bool directory;
    bool workstation;
  };
  static const Row rows[] = {
      {"MANIFEST.TXT", false, true}, {"PROD.INI", false, true},     {"README.TXT", false, true},
      {"bulkload.ico", false, true}, {"tblx2tav.ico", false, true}, {"ftmorph.ico", false, true},
      {"install.log", false, true},  {"tav2tblx.ico", false, true}, {"msvcrt20.dll", false, true},
      {"lotmap.bat", false, true},   {"lotmap.ico", false, true},   {"bin", true, false},
      {"config", true, true},        {"examples", true, true},      {"help", true, false},
      {"glyph", true, false},        {"mdlapps", true, false},      {"resource", true, false},
      {"seed", true, false},         {"tbl", true, true},           {"lmaptemp", true, true},
      {"lmapusr", true, true},       {"glyphusr", true, true}};
  std::vector<ListEntry> out;
  for (const Row& r : rows)
    if (list == InstallList::Standalone || r.workstation) out.push_back({r.name, r.directory});
  return out;
}

// Looks at the top path itself first, since delete_tree_below checks only the children for links
// and would list the target of a linked directory. A missing path returns its not-found error,
// which with_question counts as done.
uint32_t delete_tree(Session& s, const std::string& path) {
  uint32_t attributes = 0;
  uint32_t err = s.host->get_attributes(path, attributes);
  if (err != 0) return err;
  if (attributes & kAttrReparsePoint) return delete_link(s, path, attributes);
  return delete_tree_below(s, path);
}

int delete_removal_list(Session& s, const std::string& product_dir, InstallList list) {
  int result = kComplete;
  for (const ListEntry& entry : removal_list(list)) {
    std::string path = join(s, product_dir, entry.name);
    int r = entry.directory
                ? with_question(s, [&] { return delete_tree(s, path); }, kTextDeleteDirectory,
                                [&](uint32_t err) { return path_and_error(s, path, err); })
                : with_question(s, [&] { return delete_plain_file(s, path); }, kTextDeleteFile,
                                [&](uint32_t err) { return path_and_error(s, path, err); });
    // An abort leaves at once, without the remaining entries and without the MicroStation
    // cleaning; an ignored failure only raises the result and the loop goes on.
    if (r == kAborted || r == kAbortedSystem) return r;
    result = std::max(result, r);
  }
  clean_microstation(s);
  return result;
}

namespace {

// Deletes a key after its subkeys, deepest first. `failed` names the key
// that could not be deleted.
uint32_t delete_key_tree(Session& s, const std::string& key, std::string& failed, int depth = 0) {
  Host& h = *s.host;
  std::vector<std::string> subkeys;
  uint32_t err = h.reg_subkeys(Hive::LocalMachine, key, subkeys);
  if (err == 0 && depth < 512) {
    for (const std::string& sub : subkeys) {
      err = delete_key_tree(s, key + "\\" + sub, failed, depth + 1);
      // A subkey that has vanished in the meantime is as good as deleted.
      if (err != 0 && !is_not_found(err)) return err;
    }
    err = h.reg_delete_key(Hive::LocalMachine, key);
  }
  // The early return above skips this line, so the name stays that of the deepest key that failed
  // and is not overwritten by its parents.
  if (err != 0) failed = key;
  return err;
}

int delete_key_with_question(Session& s, const std::string& key) {
  std::string failed;
  // The deletion fills the name before the message reads it; both lambdas share the variable by
  // reference.
  return with_question(s, [&] { return delete_key_tree(s, key, failed); }, kTextDeleteKey,
                       [&](uint32_t err) {
                         return path_and_error(s, "HKEY_LOCAL_MACHINE\\" + failed, err);
                       });
}

// Puts the file's old attributes back after a marking that did not happen.
int mark_one(Session& s, const std::string& path) {
  Host& h = *s.host;
  if (s.platform == 4) return kComplete;
  uint32_t attributes = 0;
  // with_question reports a missing file as kComplete, just like a cleared one, so this flag is
  // needed to tell that there is nothing to mark.
  bool absent = false;
  int r = with_question(
      s,
      [&]() -> uint32_t {
        uint32_t err = h.get_attributes(path, attributes);
        if (is_not_found(err)) absent = true;
        if (err != 0) return err;
        uint32_t cleared = attributes & ~kClearedAttributes;
        return cleared == attributes ? 0 : h.set_attributes(path, cleared);
      },
      kTextSetAttributes, [&](uint32_t err) { return path_and_error(s, path, err); });
  // An ignored attribute failure also ends here, and the file is not marked.
  if (r != kComplete || absent) return r;

  auto mark = [&]() -> uint32_t {
    if (s.platform != 3) return h.delete_at_restart(path);
    std::string file = h.windows_directory() + "\\WININIT.INI";
    std::string short_path;
    // Windows 95 works through WININIT.INI before long file names are available, so the entry
    // needs the short form; the given path is the fallback.
    if (h.short_path_name(path, short_path) != 0 || short_path.empty()) short_path = path;
    std::vector<std::string> lines;
    // Every deletion uses the same key, NUL, and writing that key again would replace the earlier
    // entry. The section is therefore read and written back with one line more: remover.exe may
    // create the first NUL line, and remover.dll is then appended after it.
    if (h.ini_read_section(file, "Rename", lines) == 0 && !lines.empty()) {
      lines.push_back("NUL=" + short_path);
      return h.ini_write_section(file, "Rename", lines);
    }
    return h.ini_write(file, "Rename", "NUL", short_path);
  };
  // Here a not-found error is a real failure, because the file was seen just before.
  r = with_question(s, mark, kTextMarkFailed, [&](uint32_t err) { return path_and_error(s, path, err); },
                    false);
  if (r == kComplete) {
    s.restart_needed = true;
  } else if ((attributes & kClearedAttributes) != 0) {
    h.set_attributes(path, attributes);
  }
  return r;
}

}  // namespace

int delete_product_registration(Session& s) {
  Host& h = *s.host;
  if (s.platform == 4) {
    std::string file = h.windows_directory() + "\\" + kIniFileName;
    return with_question(s, [&] { return h.ini_delete_section(file, kIniSection); }, kTextDeleteKey,
                         [&](uint32_t err) {
                           return path_and_error(s, file + "\\" + kIniSection + "\\PathName", err);
                         });
  }
  int result = delete_key_with_question(s, kProductKey);
  // An ignored failure goes on to the other keys; only the aborting codes return.
  if (result >= kAborted) return result;
  std::vector<std::string> left;
  // The parent goes only when nothing is left below it, so another version's key, or a version key
  // whose deletion was ignored, keeps it alive. If the listing fails it stays as well.
  if (h.reg_subkeys(Hive::LocalMachine, kProductParentKey, left) == 0 && left.empty()) {
    int r = delete_key_with_question(s, kProductParentKey);
    if (r >= kAborted) return r;
    result = std::max(result, r);
  }
  // The uninstall entry runs this program, which is gone after the removal:
  // it goes on every platform that keeps one (also Windows NT), not only Windows 95.
  {
    int r = delete_key_with_question(s, kUninstallKey);
    if (r >= kAborted) return r;
    result = std::max(result, r);
  }
  return result;
}

int mark_remover_files(Session& s) {
  int result = kComplete;
  for (const char* name : kRemoverFiles) {
    int r = mark_one(s, s.host->windows_directory() + "\\" + name);
    if (r >= kAborted) return r;
    result = std::max(result, r);
  }
  return result;
}

void offer_restart(Session& s) {
  if (!s.restart_needed || s.silent) return;
  // The second button, No, is the default, so a stray Enter does not restart the machine.
  if (show(s, kTextRestartQuestion, {}, Buttons::YesNo, Icon::Exclamation, false, true) != Answer::Yes)
    return;
  if (s.platform == 4) return;
  // On the NT family a process must enable the shutdown privilege in its token before it may
  // restart the machine.
  if (s.platform != 3) s.host->enable_shutdown_privilege();
  s.host->restart();
}

// The order lets a stopped run be started again: the settings are read first and their
// registration is deleted only in step 8, so an abort during the file or group steps leaves mode
// and path readable for the next attempt.
int product_phase(Session& s) {
  Host& h = *s.host;
  const bool from_ini = s.platform == 4;
  const std::string ini_file = h.windows_directory() + "\\" + kIniFileName;
  auto read_value = [&](const std::string& name, std::string& value) -> uint32_t {
    if (!from_ini) return h.reg_read_string(Hive::LocalMachine, kProductKey, name, value);
    uint32_t err = h.ini_read(ini_file, kIniSection, name, value);
    // An empty entry counts as missing here. An empty registry string passes as read; for the
    // directory, product_directory_refusal then rejects it.
    return err == 0 && value.empty() ? kErrFileNotFound : err;
  };
  auto value_name = [&](const std::string& name) {
    return from_ini ? ini_file + "\\" + kIniSection + "\\" + name
                    : std::string("HKEY_LOCAL_MACHINE\\") + kProductKey + "\\" + name;
  };

  // 1. Install mode.
  std::string mode;
  uint32_t err = read_value("InstallMode", mode);
  // Faulty settings offer no Retry or Ignore: without a mode and a directory there is nothing the
  // later steps could work on.
  if (err != 0) {
    notify(s, kTextRegistryValue, path_and_error(s, value_name("InstallMode"), err), Icon::Stop);
    return kAborted;
  }
  InstallList list;
  const char* dir_value;
  // The mode decides two things together: which rows of the list apply and which value holds the
  // directory.
  if (lower(mode) == "standalone") {
    list = InstallList::Standalone;
    dir_value = "PathName";
  } else if (lower(mode) == "workstation") {
    list = InstallList::Workstation;
    dir_value = "LocalPathName";
  } else {
    notify(s, kTextRegistryValue, path_and_error(s, value_name("InstallMode"), kErrInvalidParameter),
           Icon::Stop);
    return kAborted;
  }

  // 2. Product directory: never a root or a system directory, which the
  //    lists would strip of its bin, config, help ...
  std::string dir;
  err = read_value(dir_value, dir);
  if (err != 0) {
    notify(s, kTextRegistryValue, path_and_error(s, value_name(dir_value), err), Icon::Stop);
    return kAborted;
  }
  // Must stay ahead of every deletion, since the later steps take the directory as given.
  if (uint32_t refusal = product_directory_refusal(h, dir)) {
    notify(s, kTextProductDirectory, path_and_error(s, dir, refusal), Icon::Stop);
    return kAborted;
  }

  int result = kComplete;
  // Keeps the worst code so far and returns true when the phase must stop, so each step reads as
  // "if (step(...)) return result".
  auto step = [&](int r) {
    result = std::max(result, r);
    return r >= kAborted;
  };

  // 3. The directory must exist and be listable.
  if (step(with_question(
          s,
          [&] {
            // The entries are thrown away; only the error number matters. A missing directory is a
            // failure here, unlike in the deletions.
            std::vector<DirEntry> entries;
            return h.list_directory(dir, entries);
          },
          kTextProductDirectory, [&](uint32_t e) { return path_and_error(s, dir, e); }, false)))
    return result;

  // 4. Leave the product directory.
  if (step(with_question(s, [&] { return h.change_directory("\\"); }, kTextChangeDirectory,
                         [&](uint32_t e) { return path_and_error(s, "\\", e); }, false)))
    return result;

  // 5. The removal list.
  int list_result;
  // Retry runs the whole list again, which is harmless for entries already gone because not found
  // counts as done. Ignore keeps kCompleteWithErrors, and the later steps still run.
  for (;;) {
    list_result = delete_removal_list(s, dir, list);
    if (list_result != kCompleteWithErrors) break;
    Reply r = ask(s, kTextNotAllFiles, {});
    if (r == Reply::Retry) continue;
    list_result = reply_result(r);
    break;
  }
  if (step(list_result)) return result;

  // 6. The product directory itself, when the list left it empty.
  if (!s.silent && list_result == kComplete && directory_is_empty(s, dir)) {
    // Possible only because step 4 moved the working directory away; Windows does not remove a
    // directory that is a process's current one.
    if (step(with_question(s, [&] { return delete_tree(s, dir); }, kTextDeleteDirectory,
                           [&](uint32_t e) { return path_and_error(s, dir, e); })))
      return result;
  }

  // 7. The program group.
  std::optional<std::string> group = h.load_text(kTextGroupName);
  if (!group) {
    notify(s, kTextMissingResource, {error_text(s, kErrResourceNotFound)}, Icon::Stop, true);
    return result;
  }
  // Not found is not taken as done here, the box belongs to the active window, and the message
  // names the group without an error text.
  if (step(with_question(s, [&] { return h.delete_program_group(*group); }, kTextDeleteGroup,
                         [&](uint32_t) { return std::vector<std::string>{*group}; }, false, true)))
    return result;

  // 8. Registry key or initialisation-file section.
  if (step(delete_product_registration(s))) return result;

  // 9. The remover's own files, at the next restart.
  if (step(mark_remover_files(s))) return result;

  // 10. The restart.
  offer_restart(s);
  return result;
}

}  // namespace remover
