// The loader's process-wide job: the seven job parameters.
#pragma once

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
};

extern BL_job g_bl_job;

// A run that a fatal message has ended: the code the program exits with.
// Helpers fill it and return; only the program's entry exits.
struct BL_end {
  bool now = false;
  int code = 0;
};

// Clears the job back to its starting state.
void BL_reset_job();
