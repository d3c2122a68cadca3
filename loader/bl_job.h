// The loader's process-wide job: the seven job parameters.
#pragma once

#include <cstdint>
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

// How a step of the run ends, handed back up to BL_finish_run, the one place
// that ends the run (rolls the load back and removes its uncommitted outputs
// and journal, or removes the journal of a load whose files are all in place;
// releases the load's own lock, closes the status files, runs the clean-up;
// BL_main returns its exit code):
//   go_on   nothing ended; the run goes on.
//   report  a failure: the entry shows `value` with the error printer and
//           exits with it.
//   end     the run ends now with exit code `value`, its messages already
//           sent; with `clean_up`, TF_end's `cleanup` steps run first with
//           `terminate_status`; with `for_signal`, the run ends the way a
//           signal ends it (exit code the signal's number).
struct BL_outcome {
  enum class Kind { go_on, report, end };
  Kind kind = Kind::go_on;
  int value = 0;
  bool clean_up = false;
  unsigned cleanup = 0;
  int32_t terminate_status = 0;
  bool for_signal = false;

  bool goes_on() const { return kind == Kind::go_on; }
  static BL_outcome go_on() { return {}; }
  static BL_outcome report(int status) { return {Kind::report, status, false, 0, 0, false}; }
  static BL_outcome end(int code) { return {Kind::end, code, false, 0, 0, false}; }
  static BL_outcome end_after(int code, unsigned cleanup, int32_t terminate_status) {
    return {Kind::end, code, true, cleanup, terminate_status, false};
  }
  static BL_outcome signalled() { return {Kind::end, 0, false, 0, 0, true}; }
};

// Clears the job back to its starting state.
void BL_reset_job();
