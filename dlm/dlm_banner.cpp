// The text the library's read-only data begins with. This file is the first
// object of the library, so its constant opens the read-only section; the host
// may look for it, nothing in this system reads it.
#include "dlm/dlm_banner.h"

extern const char kDlmBanner[];
// Referenced from COMMONispwd so the linker keeps it.
alignas(16) const char kDlmBanner[] = "MicroStation DLM Builtin Functions";
