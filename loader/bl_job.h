// The loader's process-wide job: the seven job parameters.
#pragma once

#include <cstdint>
#include <string>

#include "toolframe/toolframe.h"

struct BL_job {
  // Job parameters; values are held whole, whatever their length.
  std::string design_file;     // input design file
  std::string feature_table;   // feature table, ".tbl" completed
  std::string attribute_base;  // attribute file base; "0..." means no attribute file
  std::string seed_file;       // seed design file
  std::string schema;          // "schema[.password]"
  std::string project_dir;     // TAV project directory
  std::string tessera_dir;     // TESSERA directory
  bool unload = false;         // take the input's load out of the project instead of loading it
};

extern BL_job g_bl_job;

// How a step of a load ends, handed back up to BL_finish_run, the one place
// that ends the run (see TF_outcome; a report is shown by the loader's error
// printer, BL_error).
using BL_outcome = TF_outcome;

// Clears the job back to its starting state.
void BL_reset_job();
