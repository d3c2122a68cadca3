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
// Returns 0 for success or a status for the error printer; a check that ends
// the program fills `end` (its message already sent) and returns 0.
int16_t BL_setup(int argc, char** argv, BL_end& end);

// The whole program: usage, setup, load, end message. Returns the exit code
// (the caller exits with it taken as a signed 16-bit value).
int BL_main(int argc, char** argv);

// The completion rules of the job parameters.
std::string BL_complete_feature_table(const std::string& name);  // ".tbl" when no "." at all
bool BL_no_attribute_file(const std::string& base);              // first character is "0"
std::string BL_cut_attribute_base(const std::string& base);      // cut at the last "."
