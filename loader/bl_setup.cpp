#include "loader/bl_setup.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "ftable/ftable.h"
#include "loader/bl_earlier.h"
#include "loader/bl_init.h"
#include "loader/bl_job.h"
#include "loader/bl_journal.h"
#include "loader/bl_load.h"
#include "loader/bl_output.h"
#include "loader/bl_report.h"
#include "loader/bl_state.h"
#include "environment/tav_getopt.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "toolframe/tf_schema.h"

using platform::format;

const char* const kBL_usage_lines[14] = {
    "usage: featpost -d <dgn filename> -f <feature table filename>\n",
    "               -a <attribute filename> -s <seed dgn filename> \n",
    "               -p <schema[.password]> -l <TAV project directory> \n",
    "               -g <TESSERA directory)\n",
    "       featpost <setup filename>  \n",
    " \n",
    "  The setup file contains the following information:\n",
    "      1. design file name\n",
    "      2. feature table filename \n",
    "      3. attribute filename without extension\n",
    "      4. seed filename to be used\n",
    "      5. schema[.password if required]\n",
    "      6. TAV project directory (includes project name)\n",
    "      7. TESSERA directory\n",
};

void BL_print_usage() {
  for (const char* line : kBL_usage_lines) TF_print(line);
}

namespace {
const char* const kUnloadUsage =
    " \n"
    "       featpost --unload <setup filename>   (or the options above)\n"
    "  takes the load of that design file back out of the project: its rows,\n"
    "  its output files, its index and its record.\n"
    "\n"
    "Full documentation: docs/featpost.md (installed: share/doc/tessera-tools/featpost.md, on Windows help\\featpost.md)\n";
}  // namespace

std::string BL_complete_feature_table(const std::string& name) {
  return name.find('.') == std::string::npos ? name + ".tbl" : name;
}

bool BL_no_attribute_file(const std::string& base) { return !base.empty() && base[0] == '0'; }

std::string BL_cut_attribute_base(const std::string& base) {
  // Only the file name's extension: a "." of a directory ("./sheets/s1",
  // "maps.v2/s1") stays.
  const auto dot = base.rfind('.');
  const auto separator = base.find_last_of("/\\");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return base;
  return base.substr(0, dot);
}

namespace {

// Ends the run along the fatal route with the code.
bool fatal(BL_outcome& end, const std::string& text, int code, BL_route route = BL_route::fatal) {
  BL_msg(route, text);
  end = BL_outcome::end(code, TF_CLEANUP_NONE, 0);
  return false;
}

// What each of the setup file's seven values is, for a file that lacks some.
const char* const kSetupValues[7] = {"design file name",        "feature table filename",
                                     "attribute filename",      "seed filename",
                                     "schema[.password]",       "TAV project directory",
                                     "TESSERA directory"};

// The setup file's whitespace-separated tokens; only the first seven count.
// given: how many the file held (at most seven). False when the file cannot
// be opened or a read fails.
bool read_setup_tokens(const std::string& path, std::vector<std::string>& tokens, std::size_t& given) {
  if (!platform::read_tokens(path, 7, tokens)) return false;
  given = tokens.size();
  tokens.resize(7);
  // A setup file saved by an editor that marks UTF-8 begins with the byte
  // order mark: it is no part of the design file's name.
  static const std::string kBom = "\xEF\xBB\xBF";
  if (tokens[0].rfind(kBom, 0) == 0) tokens[0].erase(0, kBom.size());
  return true;
}

bool require_file(BL_outcome& end, const std::string& path, const char* message, int exit_code) {
  // An unload reads none of the job's files: the input may be gone already.
  if (g_bl_job.unload || platform::file_exists(path)) return true;
  return fatal(end, format(message, path.c_str()), exit_code);
}

bool take_design_file(BL_outcome& end, const std::string& value) {
  g_bl_job.design_file = value;
  return require_file(end, value, " ERROR: design file '%s' does not exist\n", 30);
}

bool take_feature_table(BL_outcome& end, const std::string& value) {
  g_bl_job.feature_table = BL_complete_feature_table(value);
  return require_file(end, g_bl_job.feature_table, " ERROR: feature table '%s' does not exist\n", 4);
}

// The base is cut at its last "." unless it names no attribute file; then
// "<base>.att" and "<base>.ptr" must exist.
bool take_attribute_base(BL_outcome& end, const std::string& value, bool cut_first) {
  g_bl_job.attribute_base = value;
  if (cut_first) g_bl_job.attribute_base = BL_cut_attribute_base(value);
  if (BL_no_attribute_file(g_bl_job.attribute_base)) return true;
  if (!cut_first) g_bl_job.attribute_base = BL_cut_attribute_base(value);
  const std::string& base = g_bl_job.attribute_base;
  return require_file(end, base + ".att", " ERROR: attribute file '%s' does not exist\n", 31) &&
         require_file(end, base + ".ptr", " ERROR: pointer file '%s' does not exist\n", 32);
}

bool take_seed(BL_outcome& end, const std::string& value) {
  g_bl_job.seed_file = value;
  return require_file(end, value, " ERROR: seed design file '%s' does not exist\n", 33);
}

// Kept out of line: gcc 12 at -O3 misreads the inlined token vector as freeing the job.
[[gnu::noinline]] bool read_setup_file(BL_outcome& end, const std::string& path) {
  std::vector<std::string> tokens;
  std::size_t given = 0;
  if (!read_setup_tokens(path, tokens, given))
    return fatal(end, format(" ERROR: error opening '%s' for read\n", path.c_str()), 1);
  // The run goes on (a missing value stays empty and fails where it is used),
  // but the user learns first which line of the file is missing.
  if (given == 6)
    BL_msg(BL_route::error, format(" ERROR: the setup file '%s' holds 6 of its 7 values: value 7 (line 7), the %s, "
                                   "is missing\n",
                                   path.c_str(), kSetupValues[6]));
  else if (given < 6)
    BL_msg(BL_route::error, format(" ERROR: the setup file '%s' holds %zu of its 7 values: values %zu to 7 (lines %zu "
                                   "to 7), from the %s on, are missing\n",
                                   path.c_str(), given, given + 1, given + 1, kSetupValues[given]));
  if (!take_design_file(end, tokens[0]) || !take_feature_table(end, tokens[1]) ||
      !take_attribute_base(end, tokens[2], false) || !take_seed(end, tokens[3]))
    return false;
  g_bl_job.schema = tokens[4];
  g_bl_job.project_dir = tokens[5];
  g_bl_job.tessera_dir = tokens[6];
  return true;
}

// The option form: every value is checked as soon as it is met, in
// command-line order; a repeated option replaces and is checked again.
bool read_options(BL_outcome& end, int argc, char** argv) {
  TAVgetopt_reset();
  int letter;
  while ((letter = TAVgetopt(argc, argv, "d:f:a:s:p:l:g:")) != -1) {
    const std::string value = TAVoptarg != nullptr ? TAVoptarg : "";
    bool ok = true;
    switch (letter) {
      case 'd': ok = take_design_file(end, value); break;
      case 'f': ok = take_feature_table(end, value); break;
      case 'a': ok = take_attribute_base(end, value, true); break;
      case 's': ok = take_seed(end, value); break;
      case 'p': g_bl_job.schema = value; break;
      case 'l': g_bl_job.project_dir = value; break;
      case 'g': g_bl_job.tessera_dir = value; break;
      default: break;  // the scanner has already complained
    }
    if (!ok) return false;
  }
  if (g_bl_job.design_file.empty())
    return fatal(end, " ERROR: design file name must be provided\n", 30, BL_route::silent_fatal);
  if (g_bl_job.feature_table.empty())
    return fatal(end, " ERROR: feature table file name must be provided\n", 4, BL_route::silent_fatal);
  if (g_bl_job.attribute_base.empty()) g_bl_job.attribute_base.assign(1, '0');
  if (g_bl_job.seed_file.empty())
    return fatal(end, " ERROR: seed design file name must be provided\n", 33, BL_route::silent_fatal);
  if (g_bl_job.schema.empty())
    return fatal(end, " ERROR: TAV project name must be provided\n", 21, BL_route::silent_fatal);
  return true;
}

}  // namespace

BL_outcome BL_setup(int argc, char** argv) {
  BL_reset_job();
  TF_start(kTF_featpost_files);
  BL_outcome end;
  // "--unload" before the job: the same job, taken out instead of loaded.
  if (argc >= 2 && std::string(argv[1]) == "--unload") {
    g_bl_job.unload = true;
    --argc;
    ++argv;
    if (argc < 2) {
      BL_print_usage();
      return BL_outcome::end(1);
    }
  }
  const bool ok = argc == 2 ? read_setup_file(end, argv[1]) : read_options(end, argc, argv);
  if (!ok) return end;
  return BL_setup_second_phase();
}

int BL_finish_run(const BL_outcome& out, const char* step) {
  TF_live_end();
  // The rollback of a run that did not go on is TF_finish_run's.
  if (!out.goes_on()) {
    // Before the switch a failed load's files go, its journal first; after
    // it the journal stays for the next load to finish the switch.
    if (BL_outputs_in_hand()) BL_remove_journal();
    BL_discard_outputs();
    BL_release_claim();
  } else {
    BL_remove_journal();  // every file is in its place
  }
  BL_release_live_lock();
  TF_close_completion();
  if (out.goes_on()) {
    TF_write_log(" \n Operation completed\n");
    TF_print("\n Operation completed\n");
    FT_close();
  }
  return TF_finish_run("featpost", out, [step](int status) { BL_error(status, step); });
}

int BL_main(int argc, char** argv) {
  // -h (exit 1), --help, --version, and no arguments at all (exit 2).
  // --help adds the unload to the usage that -h shows.
  if (argc == 2 && std::string(argv[1]) == "--help") {
    BL_print_usage();
    TF_print(kUnloadUsage);
    return TF_finish("featpost", 0);
  }
  static const TF_entry kEntry = {"featpost", [](bool) { BL_print_usage(); }, 1, 2,
                                  [](int count) { return count >= 2; }};
  if (int code = 0; TF_answer_entry(argc, argv, kEntry, code)) return code;
  const BL_outcome setup = BL_setup(argc, argv);
  if (!setup.goes_on()) return BL_finish_run(setup, "BL_setup");
  if (g_bl_job.unload) return BL_finish_run(BL_finish_unload(), "BL_unload");
  return BL_finish_run(BL_load(), "BL_load");
}
