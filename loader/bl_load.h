// The load pipeline: featpost's main job after its setup.
#pragma once

#include <cstdint>

#include "loader/bl_job.h"

// Walks the input design file and loads every element (see bl_load.cpp).
// Goes on when the load is committed and its files are in place; otherwise
// how the run ends (BL_main rolls back what is not committed): a report of
// BL_ST_FAILED, BL_ST_INPUT_OPEN, BL_ST_COMPONENTS, BL_ST_STORE_WRITE (an
// output file that cannot be written or put in place), BL_ST_CATALOG_UPDATE
// (the catalog update or the commit failed, or the database was lost); or an
// end (a signal, a lost report, an output that cannot be created).
BL_outcome BL_load();
