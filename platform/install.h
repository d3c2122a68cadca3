// Where the TAV product is installed when nothing says otherwise.
#pragma once

#include <string>

namespace platform {

// The product definition file used when TAVPRD names none.
// Windows: "<current drive>:\win32app\corv\tavcore\tav.prd" with the drive as a
// lower-case letter. POSIX: "/opt/corv/tavcore/tav.prd" (one fixed place,
// the same for every user).
std::string default_product_definition_path();

}  // namespace platform
