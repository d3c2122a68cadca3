// The switch of a load's output files into place, made whole against a kill.
//
// A load's rows and its output files are two stores: the rows commit in one
// transaction, the files (written under temporary names, bl_output.h) are
// renamed into place after it. Just before the commit the load writes a
// journal beside its index (<index>.journal in the project's dgn directory):
// the catalog rows it advances, with their next occurrence before and after
// the load, and each file's temporary name and place, then "end". After the
// renames it removes the journal. A load killed anywhere in between leaves
// the journal behind, and the next load of the project finishes or undoes
// the switch:
// when the catalog shows the rows committed (a next occurrence at or past
// the journal's "after"), the remaining files are put in place; otherwise
// (or when the journal was cut before its "end") the temporary files are
// removed. Either way the project ends in the old state or the new one.
//
// A load holds an exclusive lock on <index>.lock from before its journal is
// written until it is removed; the system frees it when the load ends,
// however it ends. A journal whose lock another process holds belongs to a
// load that is alive (committing or renaming at this moment) and is left to
// it.
//
// Journal lines (text, tab-separated, "\n" ends each):
//   featpost-journal	1
//   table	<name as mscatalog holds it>	<next occurrence before>	<after>
//   file	<temporary path>	<place>
//   gone	<path>     (a file of the earlier load this one replaces or takes out)
//   end
//
// A run that takes rows out of a table (a reload, an unload) advances that
// table's next occurrence too, so its journal tells whether it committed.
#pragma once

#include <string>
#include <vector>

// Takes the journal's lock, then writes this load's journal (every file
// through the file calls, flushed and closed before the commit). 0, or
// BL_ST_STORE_WRITE (reported, naming the journal or its lock): the load is
// then not committed.
int BL_write_journal();

// The temporary files (names without directory) the journal at `path`
// names; none when it cannot be read or is not a journal of featpost.
std::vector<std::string> BL_journal_temporaries(const std::string& path);

// Takes the lock of this input's load (<index>.lock) for the whole run,
// without waiting, so two runs on one input never overlap: 0; 1 when
// another process holds it (said); -1 when it cannot be taken (said). The
// journal is written under the same lock.
int BL_hold_input_lock();

// Removes the files of the earlier load that the committed run took the
// place of or took out (g_bl.gone). False when one stays (said).
bool BL_remove_gone();

// Removes this load's journal and releases its lock: the switch is done, or
// the load ended without its commit.
void BL_remove_journal();

// Finishes or undoes the switch of every earlier load whose journal lies in
// the project's dgn directory and whose lock is free (see above). Runs after
// the catalog list is read. 0, or BL_ST_STORE_WRITE when a file of a
// committed load could not be put in place (reported; its journal stays).
int BL_recover_journals();

// A running load's temporary files carry its process number
// (<place>.<process>.tmp, bl_output.h). From before its first temporary file
// until it ends, the load holds the lock of "featpost.<process>.lock" in the
// dgn directory; the system frees it when the process ends, however it ends.
// Temporaries whose process holds no such lock belong to a load that was
// killed and are removed by the next load (BL_sweep_leftovers).

// Takes this load's own lock. 0 (also when the dgn directory is missing or
// no directory: the first output file then fails with its own message), or
// BL_ST_STORE_WRITE (reported, naming the lock file): the load then stops
// before it writes anything.
int BL_hold_live_lock();

// Removes this load's lock file and releases its lock; at the end of the run.
void BL_release_live_lock();

// Removes, from the project's dgn directory, the temporary files of loads
// whose process holds no live lock, and their lock files; says how many
// files it removed. Runs after BL_recover_journals (which puts a committed
// load's temporaries in place first), inside the load's transaction. A file
// of a live load is never touched.
void BL_sweep_leftovers();
