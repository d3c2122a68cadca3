// The remover's logic: how it is started, what it may remove, and the removal
// itself, all through the Host record (rm_host.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remover/rm_host.h"

namespace remover {

// Results of a removal step, of a phase and of the whole removal.
enum Result : int { kComplete = 0, kCompleteWithErrors = 1, kAborted = 2, kAbortedSystem = 3 };

// Exit codes of the program.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNotAllowed = 2;
inline constexpr int kExitTimedOut = 4;
inline constexpr int kExitUsage = 5;

// The platform code from the Windows version: 1 NT 3.10, 2 NT 3.50, 5 any
// other NT, 3 Windows 95 and later of that family, 4 Win32s.
int platform_code(bool nt, unsigned major, unsigned minor);

// Splits a command line into tokens at white space; a double-quoted part may
// hold blanks (the quotes are not kept).
std::vector<std::string> split_command_line(const std::string& line);

enum class Mode { Interactive, Silent, UsageError };

// One token (the program): interactive; two, the second beginning with a
// switch character and the silent letter in either case: silent; anything
// else: usage error.
Mode classify_command_line(const std::vector<std::string>& tokens, char switch1, char switch2,
                           char silent_letter);

// The process state the removal works with.
struct Session {
  Host* host = nullptr;
  int platform = 5;
  bool silent = false;
  std::string product;       // text 10100
  char separator = '\\';     // text 10130
  char switch_char = '/';    // text 10140
  char switch_char2 = '-';   // text 10141
  char silent_letter = 's';  // text 10142
  bool restart_needed = false;
};

// Reads the product name and the characters the session takes from the
// string table. False when one is missing (the defaults stay).
bool load_session_texts(Session& s);

// The text of string `id` formatted with `args` and wrapped; nothing when the
// text is missing.
std::optional<std::string> message_text(Session& s, unsigned id, const std::vector<std::string>& args);

// The usage box: text 11200 with a stop icon and the 10-second exit timer.
void show_usage(Session& s, const std::string& program_path);

// The administrator check of the first activation: on platforms other than
// 3 and 4 a user outside the Administrators group sees text 11201 (with the
// exit timer in silent mode). True when the removal may go on.
bool may_remove(Session& s);

// Runs the removal phases with the progress dialog open and combines their
// results: the first 2 or 3 ends it, else 1 if any phase gave 1, else 0.
int run_removal(Session& s);

// The phase results combined as run_removal combines them.
int combine_results(const std::vector<int>& phase_results);

// The text that closes an interactive removal with this result.
unsigned closing_text(int result);

// Shows the closing message of an interactive removal (information icon).
void show_closing_message(Session& s, int result);

// The product phase: every removal step in order.
int product_phase(Session& s);

// --- the steps, for tests -------------------------------------------------

// A product directory spelling the removal refuses: empty, a drive root (also
// "C:" and "\\server\share"), the Windows directory, the system directory or a
// directory above either of them, in any spelling ("/" for "\\", "." and "..",
// case, trailing dots and blanks, the "\\?\", "\\.\" and "\\?\UNC\" prefixes),
// and every other device-namespace path.
bool is_refused_product_directory(const std::string& dir, const std::string& windows_dir,
                                  const std::string& system_dir);

// Why the removal must not work in `dir` (0: it may): a refused spelling, or
// a directory that is, by its identity on the volume, a volume root, the
// Windows or system directory or one above them, however it is reached (links,
// junctions, mapped names). Gives kErrInvalidParameter for a refusal, the
// system's error when the directory exists but cannot be identified, and 0 for
// a directory that does not exist (the next step reports it).
uint32_t product_directory_refusal(Host& h, const std::string& dir);

enum class InstallList { Standalone, Workstation };
struct ListEntry {
  const char* name;
  bool directory;
};
std::vector<ListEntry> removal_list(InstallList list);

// Deletes the list's entries under the product directory, then cleans the
// MicroStation installation.
int delete_removal_list(Session& s, const std::string& product_dir, InstallList list);

// Deletes a directory tree without following links: a link met on the way
// (a symbolic link, junction or other reparse point) is removed itself.
// Returns 0 or the error number of the first failure.
uint32_t delete_tree(Session& s, const std::string& path);

// The MicroStation directory from the registry; empty when none is found.
std::string microstation_directory(Session& s);

// mslocal.cfg without the lines naming the product key in its three
// spellings; false when nothing changes.
bool strip_product_lines(const std::string& in, std::string& out);

// Rewrites mslocal.cfg of the MicroStation directory through a temporary file
// beside it; the file keeps its read-only, hidden and system attributes.
// Returns 0, or the error that left the file as it was.
uint32_t clean_mslocal(Session& s, const std::string& ms_dir);

void clean_microstation(Session& s);

int delete_product_registration(Session& s);
int mark_remover_files(Session& s);
void offer_restart(Session& s);

}  // namespace remover
