// Output design files and the category index.
//
// One output file per category met in the input, plus output file 0 for every
// element not tied to a feature, in the project's "dgn" directory. Each file
// starts as a copy of the seed's elements; stored elements follow in the
// order stored; the end phase adds one 0xFFFF word to each.
//
// Every file (and the index) is written under a temporary name beside its
// place (BL_output_path + "." + process + ".tmp"), created afresh without
// following a link, and is switched into place only once the load's rows are
// committed (BL_switch_outputs); a load that fails or is stopped removes them
// (BL_discard_outputs), so the outputs of an earlier load stay whole, and a
// link planted at an output's name is replaced, never written through. An
// output or index path that is the input design file or the seed file is
// refused.
//
// Stored elements are gathered in memory per file and appended in large
// writes (no file is kept open between writes, so any number of categories
// needs one handle at a time); every write, flush and close is checked, and a
// failure stops the load with a message naming the file. A category number
// counts by its low 8 bits (the feature table's category is one byte), and the
// registry has no size limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dgn/dgn_element.h"
#include "loader/bl_job.h"
#include "loader/bl_paths.h"

// Creates output file `index` from the seed (under its temporary name) and
// gives its path. Goes on; otherwise the run ends (reported) with 34 (seed
// unreadable), 35 (output not writable) or 36 (output not creatable, or the
// input or seed itself).
BL_outcome BL_make_dgn_name(std::string& path, int index);

// Whether a store may write gathered elements out (`due`: a file past its
// share of memory is written), or keeps them in memory (`held`: an open batch
// writes them when it is done, BL_flush_due_outputs).
enum class BL_writes { due, held };

// Stores one element (graphic group set to 0) in output file 0 when
// `to_default`, else in the file of the category (the low 8 bits of
// `category_word`; 0 is output file 0), creating it on first use.
// Goes on; a report of BL_ST_STORE_WRITE when gathered elements cannot be
// written (said, naming the file); the end of BL_make_dgn_name when creating
// the file fails.
BL_outcome BL_store(int category_word, const BL_element& ele, bool to_default, BL_writes writes);

// Stores the components in order: the as-read copies in output file 0 when
// the group failed, else the working copies in the category's file, whose
// linkages are then removed again. Goes on, or the first failing store's
// outcome (shown with the label "BL_store_element").
BL_outcome BL_store_comp(std::vector<BL_element>& work, int category, bool failed,
                         const std::vector<BL_element>& as_read, BL_writes writes);

// Writes the category index: 0, or -1 when it cannot be written (reported).
int BL_write_index();

// Writes the load's record (bl_loads.h: its prefix, the input's size and
// checksum) under its temporary name, to be switched in with the outputs,
// and keeps the earlier load's files this load writes again out of the
// files to remove. 0, or BL_ST_STORE_WRITE (said).
int BL_write_record();

// Writes every file's gathered elements and its end-of-file marker. 0, or the
// status of the first file that could not be written (reported, naming it).
int BL_finish_outputs();

// Writes gathered elements of every file (used when they grow large).
int BL_flush_outputs();
// Writes the gathered elements that have grown past the limits BL_store keeps
// (after a batch that held them). 0, or the status of the first file that
// could not be written (reported).
int BL_flush_due_outputs();

// Whether the load still holds files under their temporary names: from the
// first output file until the switch (BL_switch_outputs) hands them over.
bool BL_outputs_in_hand();

// Removes every file written under its temporary name (a load that ends
// without its commit); nothing after the switch. The run's end removes the
// journal first (BL_finish_run).
void BL_discard_outputs();

// Whether every output file and the index can take its place (before the
// commit): 0, or BL_ST_STORE_WRITE when a directory stands there (reported).
int BL_check_places();

// Puts every output file, the index and the record in place (after the
// commit), then removes the earlier load's files that this one did not write
// again. 0, or BL_ST_STORE_WRITE when one could not be renamed or removed
// (reported, naming it; the journal then stays for the next load).
int BL_switch_outputs();
