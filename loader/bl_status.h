// Statuses of the loader's own operations, beside those of the design-file
// reader (dgn/dgn_status.h), as its error printer shows them: signed 16-bit
// values. Several are also the exit code of the failure they name.
#pragma once

#include <cstdint>

#include "dgn/dgn_status.h"

enum BL_loader_status : int16_t {
  BL_ST_FEATURE_TABLE_OPEN = 5,   // the feature table cannot be opened
  BL_ST_ATTR_FETCH = 22,          // attribute definitions cannot be read from the feature table
  BL_ST_FEATURE_UNKNOWN = 23,     // a feature code is not in the feature table
  BL_ST_ATTR_RECORD = 24,         // an attribute record cannot be read
  BL_ST_INPUT_OPEN = 25,          // the input design file cannot be opened
  BL_ST_ATTR_FILES_OPEN = 27,     // the attribute and pointer files cannot be opened
  BL_ST_STORE_WRITE = 53,         // an output design file cannot be written, flushed or closed
  BL_ST_CATALOG_UPDATE = 54,      // the catalog update or the commit of the load failed
  BL_ST_NO_MEMORY = 304,
};
