// The loader's process-wide job: the seven parameters and the status files.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct BL_job {
  // Job parameters; values are held whole, whatever their length.
  std::string design_file;     // input design file
  std::string feature_table;   // feature table, ".tbl" completed
  std::string attribute_base;  // attribute file base; "0..." means no attribute file
  std::string seed_file;       // seed design file
  std::string schema;          // "schema[.password]"
  std::string project_dir;     // TAV project directory
  std::string tessera_dir;     // TESSERA directory

  // GUI mode: set when CALLEDBYGUI exists, whatever its value.
  bool gui = false;
  std::optional<std::string> status_dir;  // TESSBULK_TEMP_DIR, else temp, when either exists
  std::string comp_path = "bulkcomp.tmp";
  std::string err_path = "bulkerr.tmp";
  std::string log_path = "bulkout.tmp";
  std::FILE* log_file = nullptr;   // open in GUI mode for the whole run
  std::FILE* comp_file = nullptr;  // completion file, opened by the initialisation
};

extern BL_job g_bl_job;

// Clears the job back to its starting state (closing any open status file).
void BL_reset_job();
