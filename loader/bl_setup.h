// featpost's entry and the first phase of the job setup.
#pragma once

#include <cstdint>
#include <string>

// The usage text, fourteen lines.
extern const char* const kBL_usage_lines[14];
void BL_print_usage();

// Reads and checks the job parameters (setup-file form or option form),
// then runs the second phase of the setup. 0 for success.
int16_t BL_setup(int argc, char** argv);

// The load itself. 0 for success.
int16_t BL_load();

// The whole program: usage, setup, load, end message. Returns the exit code.
int BL_main(int argc, char** argv);

// The completion rules of the job parameters.
std::string BL_complete_feature_table(const std::string& name);  // ".tbl" when no "." at all
bool BL_no_attribute_file(const std::string& base);              // first character is "0"
std::string BL_cut_attribute_base(const std::string& base);      // cut at the last "."
