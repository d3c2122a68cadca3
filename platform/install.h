// Where the TAV product is installed when nothing says otherwise.
#pragma once

#include <string>

namespace platform {

// The product definition file used when TAVPRD names none.
// Windows: "<current drive>:\win32app\corv\tavcore\tav.prd" with the drive as a
// lower-case letter. POSIX: "/opt/corv/tavcore/tav.prd" (one fixed place,
// the same for every user).
std::string default_product_definition_path();

// The directory of a product installed beside the product of this program, for
// platforms where an unpacked installation must work without being registered:
// POSIX "<this program's directory>/../../<name>" (programs sit in
// <prefix>/<product>/bin, every product of the package under one prefix);
// Windows empty, since installers register their products.
std::string sibling_product_dir(const std::string& name);

}  // namespace platform
