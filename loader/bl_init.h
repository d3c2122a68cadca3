// The second phase of featpost's setup: project environment, TAV, schema, the
// load's transaction with its lists, feature table, attribute files and
// output file 0.
#pragma once

#include <cstdint>
#include <string>

#include "loader/bl_job.h"

// Goes on, or how the run ends: a status for the error printer (a failure of
// the feature table, attribute files or first output, shown already with its
// own label), or an end with its code and its message sent.
BL_outcome BL_setup_second_phase();

// The five catalog column names (next occurrence, table name, mslink, entity
// number, feature code) from the column-name file at path: its first five
// white-space separated tokens into the load state. A file that cannot be
// opened, or whose reading fails, leaves the defaults; one with fewer tokens
// leaves the rest empty.
// The names are checked (TAVsql_is_identifier) before any statement uses them.
void BL_read_column_names(const std::string& path);
