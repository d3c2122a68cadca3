// The folder loader's pieces (featfolder): the job it hands to every load,
// the sheets a command line names, which of them are loaded and unchanged,
// and whether the project's schema lives on a server. Nothing here prints;
// featfolder_main.cpp runs the loads.
#pragma once

#include <string>
#include <vector>

// The job every sheet is loaded with: the values of a featpost setup file
// without its design file.
struct BL_folder_job {
  std::string feature_table;
  std::string attribute_base = "0";  // "0": none (a sheet's own .att/.ptr still serve)
  std::string seed;
  std::string schema;    // the schema name alone
  std::string password;  // the password a "schema.password" value carried (else empty)
  std::string project;
  std::string tessera;
};

// Reads a featpost setup file (seven whitespace-separated values, a UTF-8
// byte order mark at the start skipped); its first value, the design file, is
// not used (it may be "-"). A schema value "S.PASSWORD" is split at its first
// ".". False with the reason when the file cannot be read or lacks a value.
bool BL_folder_read_setup(const std::string& path, BL_folder_job& job, std::string& error);

// Splits "S.PASSWORD" into the job's schema and password (a value without
// "." is the schema alone).
void BL_folder_set_schema(BL_folder_job& job, const std::string& value);

// Whether a name matches a pattern of "*" (any run of characters) and "?"
// (one character). Letters compare without case when `fold_case` (Windows
// file names), else exactly.
bool BL_wildcard_match(const std::string& pattern, const std::string& name, bool fold_case);

// Whether a file name ends in ".dgn", in any case.
bool BL_is_design_file_name(const std::string& name);

// The design files one argument names, in order:
//   a directory    its *.dgn files (not its subdirectories), sorted by name;
//   "@LIST"        the paths LIST holds, one a line (blank lines and lines
//                  starting with "#" passed over; a path relative to the
//                  current directory), each taken as it stands;
//   a pattern      "*" or "?" in its last component: the files of its
//                  directory whose names match, sorted by name (the directory
//                  part itself holds no pattern);
//   anything else  the path itself.
// False with the reason when a directory or list cannot be read, a pattern
// matches nothing, or a plain path does not exist.
bool BL_folder_expand(const std::string& argument, std::vector<std::string>& sheets, std::string& error);

// The attribute base a sheet is loaded with: "<sheet without extension>.att"
// when that file and its ".ptr" both stand beside the sheet (featpost cuts the
// extension), else the job's base.
std::string BL_sheet_attribute_base(const std::string& sheet, const std::string& job_base);

// Whether a sheet is loaded and unchanged in the project: its load record
// (<project>/dgn/<name>.load) is committed, its size and checksum are the
// sheet's now, and its index <name>.idx exists. `why` says which check made
// it not so (for --dry-run); a sheet that cannot be read is not.
bool BL_sheet_loaded_and_unchanged(const std::string& project, const std::string& sheet, std::string& why);

// Whether two load names would meet in one project directory: equal when
// letters compare without case (a Windows file system keeps one of them).
bool BL_same_load_name(const std::string& a, const std::string& b);

// Elements of a design file as the reader sees them, counted cheaply before
// a load for the progress line (every element read whole, deleted and
// components included; a file that cannot be read counts what was read).
long long BL_count_elements(const std::string& path);

// Whether the schema is a server schema (its database a postgresql:// URI)
// in the schema file of the client product the tools load (ZDB_HOME, else the
// registered installation). False when it is an embedded schema, and when
// this cannot be told (the product or schema file not found): loads then run
// one at a time, which is right for any schema. `where` names the schema file
// read.
bool BL_schema_on_server(const std::string& schema, std::string& where);

// The line of a load's output that tells why it failed: the last line of
// standard output holding "ERROR", else the last of standard error holding
// "rror", else the last non-blank line of standard error, then of standard
// output; blanks around it trimmed.
std::string BL_failure_line(const std::string& out, const std::string& err);
