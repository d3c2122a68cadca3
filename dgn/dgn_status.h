// Statuses of the design-file reader (element, components, database
// linkages), as the loader's error printer shows them: a signed 16-bit value,
// 0 for success. The loader's own statuses are in loader/bl_status.h.
#pragma once

#include <cstdint>

enum BL_status : int16_t {
  BL_SUCCESS = 0,
  BL_ST_INPUT_ENDED = 0,          // the input ended without its end marker (reported, not a failure)
  BL_ST_FAILED = -1,              // a failure shown with the short prefix
  BL_ST_BUFFER_TOO_SMALL = 2,     // an element longer than the element buffer
  BL_ST_INVALID_ELEMENT = 5,      // complex extents that do not add up
  BL_ST_COMPONENTS = 26,          // the components of a complex element cannot be read
  BL_ST_READ_ERROR = 301,         // the system failed to read a file
};
