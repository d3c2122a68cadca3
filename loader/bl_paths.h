// The names of a load's files, all in the project's dgn directory
// (<project>/dgn): the output design files, the category index, the files
// written under temporary names until the commit, the journal of the switch
// and the locks. Each is made here and nowhere else; nothing here touches a
// file.
//
//   <prefix><n>.dgn               output file n (prefix: see BL_claim_prefix, bl_earlier.h)
//   <input name>.idx              the category index
//   <input name>.load             the load's record: its prefix, the input's size and checksum
//   <place>.<process>.tmp         a file written by a running load, beside its place
//   <input name>.idx.journal      the journal of a load's switch into place
//   <input name>.idx.lock         held while a load commits and switches
//   featpost.<process>.lock       held by a running load from its first temporary on
#pragma once

#include <string>

// "<project>/dgn" of the job.
std::string BL_dgn_dir();

// The input's file name without its extension and directory, cut to 5
// characters (never inside a character).
std::string BL_dgn_prefix(const std::string& design_file);

// "<project>/dgn/<prefix><index>.dgn", with the load's chosen prefix (until
// it is chosen, the input's name cut to 5 characters).
std::string BL_output_path(int index);

// The name a file is written under until the load is committed: beside its
// place, marked with this process, so two loads never share one.
std::string BL_temp_path(const std::string& path);

// "<project>/dgn/<input name with .idx for its extension>".
std::string BL_index_path();

// "<project>/dgn/<input name>.load" (bl_loads.h).
std::string BL_record_path();

// This load's journal: the index path + ".journal".
std::string BL_journal_path();

// Whether a name in the dgn directory is a journal's.
bool BL_is_journal_name(const std::string& name);

// The lock beside a journal: <index>.journal -> <index>.lock.
std::string BL_journal_lock_path(const std::string& journal);

// The live lock of a process: "<project>/dgn/featpost.<process>.lock".
std::string BL_live_lock_path(const std::string& process);

// This process's number, as it stands in its file names.
std::string BL_own_process();

// The process number in a temporary file's name ("<place>.<process>.tmp"),
// or "" for a name of another form.
std::string BL_temp_owner(const std::string& name);

// The process number in a live lock's name ("featpost.<process>.lock"), or "".
std::string BL_live_lock_owner(const std::string& name);

// Whether `temp` is a load's temporary of `place`: both directly in the dgn
// directory, and temp is place + "." + process + ".tmp".
bool BL_is_temp_of(const std::string& temp, const std::string& place);
