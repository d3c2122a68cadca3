#include "loader/bl_setup.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "loader/bl_job.h"
#include "loader/bl_report.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"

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
  for (const char* line : kBL_usage_lines) std::fputs(line, g_bl_console.out);
  std::fflush(g_bl_console.out);
}

std::string BL_complete_feature_table(const std::string& name) {
  return name.find('.') == std::string::npos ? name + ".tbl" : name;
}

bool BL_no_attribute_file(const std::string& base) { return !base.empty() && base[0] == '0'; }

std::string BL_cut_attribute_base(const std::string& base) {
  auto dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

namespace {

// Status files in GUI mode: "<dir><sep>bulk*.tmp", or the bare names in the
// current directory when neither TESSBULK_TEMP_DIR nor temp exists.
void enter_gui_mode() {
  g_bl_job.gui = true;
  auto dir = platform::get_env("TESSBULK_TEMP_DIR");
  if (!dir) dir = platform::get_env("temp");
  g_bl_job.status_dir = dir;
  if (dir) {
    const std::string sep(1, platform::kPathSeparator);
    g_bl_job.comp_path = *dir + sep + "bulkcomp.tmp";
    g_bl_job.err_path = *dir + sep + "bulkerr.tmp";
    g_bl_job.log_path = *dir + sep + "bulkout.tmp";
  }
  g_bl_job.log_file = std::fopen(g_bl_job.log_path.c_str(), "wb");
}

// The setup file's whitespace-separated tokens; only the first seven count.
bool read_setup_tokens(const std::string& path, std::vector<std::string>& tokens) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string token;
  int c;
  while (tokens.size() < 7 && (c = std::fgetc(f)) != EOF) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else {
      token.push_back(static_cast<char>(c));
    }
  }
  if (!token.empty() && tokens.size() < 7) tokens.push_back(std::move(token));
  std::fclose(f);
  tokens.resize(7);
  return true;
}

void require_file(const std::string& path, const char* message, int exit_code) {
  if (!platform::file_exists(path)) BL_fatal(BL_route::fatal, format(message, path.c_str()), exit_code);
}

void check_attribute_files(const std::string& base) {
  require_file(base + ".att", " ERROR: attribute file '%s' does not exist\n", 31);
  require_file(base + ".ptr", " ERROR: pointer file '%s' does not exist\n", 32);
}

void read_setup_file(const std::string& path) {
  std::vector<std::string> tokens;
  if (!read_setup_tokens(path, tokens))
    BL_fatal(BL_route::fatal, format(" ERROR: error opening '%s' for read\n", path.c_str()), 1);

  g_bl_job.design_file = tokens[0];
  require_file(g_bl_job.design_file, " ERROR: design file '%s' does not exist\n", 30);

  g_bl_job.feature_table = BL_complete_feature_table(tokens[1]);
  require_file(g_bl_job.feature_table, " ERROR: feature table '%s' does not exist\n", 4);

  g_bl_job.attribute_base = tokens[2];
  if (!BL_no_attribute_file(g_bl_job.attribute_base)) {
    g_bl_job.attribute_base = BL_cut_attribute_base(g_bl_job.attribute_base);
    check_attribute_files(g_bl_job.attribute_base);
  }

  g_bl_job.seed_file = tokens[3];
  require_file(g_bl_job.seed_file, " ERROR: seed design file '%s' does not exist\n", 33);

  g_bl_job.schema = tokens[4];
  g_bl_job.project_dir = tokens[5];
  g_bl_job.tessera_dir = tokens[6];
}

// The second phase: project environment, schema, lists, output file 0.
int16_t setup_second_phase() {
  BL_msg(BL_route::alarm,
         " ERROR: the job parameters are in order, but loading into a project is not part of this "
         "build yet\n");
  return -1;
}

}  // namespace

int16_t BL_setup(int argc, char** argv) {
  BL_reset_job();
  if (platform::get_env("CALLEDBYGUI")) enter_gui_mode();

  if (argc == 2) {
    read_setup_file(argv[1]);
  } else {
    BL_fatal(BL_route::fatal,
             " ERROR: command-line options are not supported by this build yet; give a setup file\n",
             2);
  }
  return setup_second_phase();
}

int16_t BL_load() { return 0; }

int BL_main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "-h") {
    BL_print_usage();
    return 1;
  }
  if (argc < 2) {
    std::fputs("featpost: improper arguments\n\n", g_bl_console.out);
    BL_print_usage();
    return 2;
  }

  int16_t status = BL_setup(argc, argv);
  if (status != 0) {
    BL_error(status, "BL_setup");
  } else {
    status = BL_load();
    if (status != 0) {
      BL_error(status, "BL_load");
    } else {
      BL_write_log(" \n Operation completed\n");
      std::fputs("\n Operation completed\n", g_bl_console.out);
    }
  }
  BL_close_log();
  std::fflush(nullptr);
  return status;
}
