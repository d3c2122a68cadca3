// featpost's entry and the first phase of the job setup.
#pragma once

#include <cstdint>
#include <string>

#include "loader/bl_job.h"

// The usage text, fourteen lines.
extern const char* const kBL_usage_lines[14];
void BL_print_usage();

// Reads and checks the job parameters (setup-file form with one argument,
// option form with two or more), then runs the second phase of the setup.
// Goes on, or how the run ends (see BL_outcome): a check that fails ends it
// with its code, its message sent.
BL_outcome BL_setup(int argc, char** argv);

// The one end of every run: what did not commit is rolled back and its
// outputs and journal removed (a run whose files are all in place removes its
// journal), the load's own lock released, the status files closed, then the step's failure shown
// (a report, labelled `step`) or the clean-up of an end, or "Operation
// completed" for a run that went on to its end. Returns the exit code.
int BL_finish_run(const BL_outcome& out, const char* step);

// The whole program: usage, setup, load, end message. Returns the exit code
// (the caller exits with it taken as a signed 16-bit value).
int BL_main(int argc, char** argv);

// The completion rules of the job parameters.
std::string BL_complete_feature_table(const std::string& name);  // ".tbl" when no "." at all
bool BL_no_attribute_file(const std::string& base);              // first character is "0"
std::string BL_cut_attribute_base(const std::string& base);      // cut at the file name's last "."
