/*
 * Builds the default definition path on the current drive (4 gives d), falling back to c, and
 * reports no sibling directory.
 */
#include <direct.h>

#include "platform/install.h"

namespace platform {

std::string default_product_definition_path() {
  int drive = ::_getdrive();  // 1 = A
  char letter = (drive >= 1 && drive <= 26) ? static_cast<char>('a' + drive - 1) : 'c';
  return std::string(1, letter) + ":\\win32app\\corv\\tavcore\\tav.prd";
}

std::string sibling_product_dir(const std::string&) { return {}; }

}  // namespace platform
