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
//   end
#pragma once

#include <string>

// This load's journal path: the index path + ".journal".
std::string BL_journal_path();

// Takes the journal's lock, then writes this load's journal (every file
// through the file calls, flushed and closed before the commit). 0, or
// BL_ST_STORE_WRITE (reported, naming the journal or its lock): the load is
// then not committed.
int BL_write_journal();

// Removes this load's journal and releases its lock: the switch is done, or
// the load ended without its commit.
void BL_remove_journal();

// Finishes or undoes the switch of every earlier load whose journal lies in
// the project's dgn directory and whose lock is free (see above). Runs after
// the catalog list is read. 0, or BL_ST_STORE_WRITE when a file of a
// committed load could not be put in place (reported; its journal stays).
int BL_recover_journals();
