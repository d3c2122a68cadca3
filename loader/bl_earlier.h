// A load among the other loads of its project: the prefix its output files
// are named by, the earlier load of the same input that a reload replaces,
// and taking a load back out (featpost --unload).
//
// Prefix rule. A load is known by its input's name (bl_loads.h). Its output
// files are <prefix><n>.dgn, where the prefix is, in this order:
//   1. the prefix its record names (a reload writes where its earlier load did);
//   2. the first 5 characters of the name, when no other load's files can
//      have those names;
//   3. else the first 4 characters followed by a, b, … z, then aa … zz, then
//      aaa … zzz: the first whose names no other load's files can have.
// Another load's files can have the names when its prefix is the same or one
// prefix is the other followed by digits (rd and rd1 both name rd10.dgn), or
// when its index lists a file of that prefix. The choice is made under the
// lock of <dgn>/featpost.prefix.lock and recorded at once in <name>.load, so
// two loads starting together never take the same prefix. Files of another
// load are never written, and nothing is asked about them.
#pragma once

#include "loader/bl_job.h"

// Takes the input's lock for the run (two runs on one input never overlap),
// then chooses and records the load's prefix (see above). Unloading, it only
// finds the prefix of the recorded load. Goes on; ends with 28 when another
// run holds the input, 38 (unloading) when the project holds no load of the
// input, 53 when the record cannot be written.
BL_outcome BL_claim_prefix();

// A first load that did not commit takes back the record it claimed its
// prefix with, so it leaves nothing behind. At the run's end.
void BL_release_claim();

// Whether the project holds a load of this input: its index or its first
// output file exists.
bool BL_earlier_load_exists();

// Inside the run's transaction, after the catalog list is read: takes the
// rows of the earlier load of this input out of their tables (found through
// the attribute-row linkages of the files its index lists), advances each
// such table's next occurrence at least by one (the journal's proof of the
// commit), and keeps its files that this run will not write again for
// removal after the commit. `unload`: every file named by the index, file 0,
// the index and the record go, and a listed file that is missing or cannot be
// read to its end marker refuses the unload (39) before any row is touched.
// Goes on (a reload whose earlier files are missing warns and goes on), or
// ends: 39 as above, 54 when a delete fails.
BL_outcome BL_take_out_earlier_load(bool unload);

// The unload's end: the catalog update, the journal, the commit, then the
// files removed. Goes on, or the report of what failed (nothing committed).
BL_outcome BL_finish_unload();
