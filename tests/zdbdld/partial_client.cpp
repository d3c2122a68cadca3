// Test library: the client's function table without its last name.
#include "database/zdbdld_names.h"

// The missing entry is exported under another name, so every other name resolves.
#define ZDBXget_platform ZDBXget_platform_absent
#define PARTIAL_FUNCTION(n) \
  extern "C" int n(...) { return 0; }
ZDBDLD_FUNCTION_NAMES(PARTIAL_FUNCTION)
