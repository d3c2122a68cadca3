// The second phase of featpost's setup: project environment, TAV, schema, the
// load's transaction with its lists, feature table, attribute files and
// output file 0.
#pragma once

#include <cstdint>

// 0 for success, else a status for the error printer; a failure that ends
// the program fills g_bl.end (its message sent, its clean-up done) and gives 0.
int16_t BL_setup_second_phase();
