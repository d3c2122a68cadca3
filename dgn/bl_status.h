// Statuses of the loader's operations, as its error printer shows them (a
// signed 16-bit value; 0 is success). The design-file library returns the
// element statuses; the loader adds its own.
#pragma once

#include <cstdint>

enum BL_status : int16_t {
  BL_SUCCESS = 0,
  BL_ST_INPUT_ENDED = 0,          // the input ended without its end marker (reported, not a failure)
  BL_ST_FAILED = -1,              // a failure shown with the short prefix
  BL_ST_BUFFER_TOO_SMALL = 2,     // an element longer than the element buffer
  BL_ST_INVALID_ELEMENT = 5,      // complex extents that do not add up
  BL_ST_FEATURE_TABLE_OPEN = 5,   // the feature table cannot be opened
  BL_ST_ATTR_FETCH = 22,          // attribute definitions cannot be read from the feature table
  BL_ST_FEATURE_UNKNOWN = 23,     // a feature code is not in the feature table
  BL_ST_ATTR_RECORD = 24,         // an attribute record cannot be read
  BL_ST_INPUT_OPEN = 25,          // the input design file cannot be opened
  BL_ST_COMPONENTS = 26,          // the components of a complex element cannot be read
  BL_ST_ATTR_FILES_OPEN = 27,     // the attribute and pointer files cannot be opened
  BL_ST_STORE_WRITE = 53,         // an output design file cannot be written, flushed or closed
  BL_ST_CATALOG_UPDATE = 54,      // the catalog update or the commit of the load failed
  BL_ST_READ_ERROR = 301,         // the system failed to read a file
  BL_ST_NO_MEMORY = 304,
};
