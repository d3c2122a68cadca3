// The load pipeline: featpost's main job after its setup.
#pragma once

#include <cstdint>

#include "loader/bl_job.h"

// Walks the input design file and loads every element (see bl_load.cpp).
// 0 for success; otherwise a status for the error printer: BL_ST_FAILED,
// BL_ST_INPUT_OPEN, BL_ST_COMPONENTS, BL_ST_STORE_WRITE (an output file that
// cannot be written), BL_ST_CATALOG_UPDATE (the catalog update or the commit
// failed). Every failure rolls the load's transaction back. A failure that
// ends the program on its own fills `end`.
int16_t BL_load(BL_end& end);
