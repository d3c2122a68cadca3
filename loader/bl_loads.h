// The loads a project holds, as its dgn directory records them. Shared by
// featpost (which prefix a load writes under, what a reload or an unload
// replaces), the folder loader (which sheets are loaded and unchanged) and
// the tools that read a project (export, check). Nothing here depends on the
// running load's job, and nothing here prints.
//
// A load is identified by its input's name without directory and extension
// (its "name"): the index is <dgn>/<name>.idx. Since output files are named
// by a short prefix, each load records the prefix it writes under, with the
// input's size and checksum once it is committed, in <dgn>/<name>.load:
//
//   featpost-load	1
//   prefix	<prefix>
//   input	<the design file as the load was given it>
//   size	<bytes>            (from the commit on)
//   checksum	<16 hex digits> (FNV-1a, 64 bits, of the input's bytes)
//   end
//
// A record without size and checksum is a claim: a load of that name took
// the prefix and has not committed (or never did). A load of an older
// version of featpost left an index and no record; its prefix is then the
// first 5 characters of its name (what that version wrote).
#pragma once

#include <string>
#include <vector>

// The name a load is known by: the design file's name without its directory
// and its extension (everything from its last ".").
std::string BL_load_name(const std::string& design_file);

// The first `count` bytes of a name, never cut inside a character (UTF-8 or
// the current code page's multibyte text).
std::string BL_cut_name(const std::string& name, std::size_t count);

// "<dgn_dir>/<name>.load".
std::string BL_load_record_path(const std::string& dgn_dir, const std::string& name);

struct BL_load_record {
  std::string prefix;
  std::string input;
  bool committed = false;  // size and checksum are known
  unsigned long long size = 0;
  std::string checksum;
};

// Reads a record (at most 64 KB, each line bounded). False when the file is
// missing, cannot be read, or is not a record of this form.
bool BL_read_load_record(const std::string& path, BL_load_record& record);

// The record's text.
std::string BL_load_record_text(const BL_load_record& record);

// The input's size and checksum (16 lowercase hex digits), read through the
// file calls. False with the system's reason when the file cannot be read.
bool BL_file_checksum(const std::string& path, unsigned long long& size, std::string& checksum,
                      std::string& error);

// The output file names (without directory) an index lists: the part of each
// entry line after its last path separator; the two header lines and lines
// naming no ".dgn" file are passed over.
std::vector<std::string> BL_index_file_names(const std::string& index_text);

// Whether an output file of prefix `a` can have the name of one of prefix `b`
// (<prefix><number>.dgn): the same prefix, or one is the other followed by
// digits only ("rd" and "rd1": rd10.dgn). Letters compare without case, as
// the Windows file system does.
bool BL_prefixes_clash(const std::string& a, const std::string& b);

// Whether `file` (a name without directory) is an output file of `prefix`:
// the prefix, a number, ".dgn" (case as BL_prefixes_clash).
bool BL_is_output_of(const std::string& file, const std::string& prefix);

// One load of the project.
struct BL_load_info {
  std::string name;                 // the load's name
  std::string prefix;               // from its record, else the first 5 characters of its name
  bool has_record = false;
  BL_load_record record;            // when has_record
  bool has_index = false;
  bool index_read = false;          // its index could be read (at most 4 MB)
  std::vector<std::string> listed;  // the output file names its index lists (file 0 is never listed)
};

// Every load of the dgn directory: each record and each index, by name,
// sorted by name. False with a message when the directory cannot be listed;
// a record or index that cannot be read is given with what could be read
// (an unreadable index lists nothing).
bool BL_read_loads(const std::string& dgn_dir, std::vector<BL_load_info>& loads, std::string& error);
