// The loader's central error printer, over the message routes of the tool
// frame (toolframe/toolframe.h), which decide where each message appears in
// console mode and in GUI mode.
#pragma once

#include <cstdint>
#include <string>

#include "toolframe/toolframe.h"

using BL_route = TF_route;

// Sends a finished message along a route (see TF_msg).
inline void BL_msg(BL_route route, const std::string& text) { TF_msg(route, text); }

// The MicroStation error text line for statuses 900 to 1024:
// "ERROR (%d): " and the row's text, or "Unknown". Status 0 gives "".
std::string BL_ms_error_text(int status);

// The fixed text the error printer shows for a status (after its prefix).
const char* BL_status_text(int16_t status);

// Prints a failing status with the label of the operation that failed: the
// prefix "bulkload:  label:status - " (or "bulkload:  label - " for -1) and
// the status text on standard error, and in GUI mode in the error file and the
// log file; statuses 900 to 1024 give their MicroStation text on standard
// output instead. Only the low 16 bits of the status count.
void BL_error(int32_t status, const char* label);
