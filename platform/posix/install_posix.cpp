/*
 * Gives the fixed product definition path, and finds a sibling product by cutting two levels off
 * the program's directory.
 */
#include "platform/install.h"

#include "platform/fs.h"
#include "platform/process.h"

namespace platform {

std::string default_product_definition_path() { return "/opt/corv/tavcore/tav.prd"; }

std::string sibling_product_dir(const std::string& name) {
  std::string bin = self_exe_dir();
  std::size_t cut = bin.rfind('/');
  if (cut == std::string::npos || cut == 0) return {};
  std::string product = bin.substr(0, cut);
  cut = product.rfind('/');
  if (cut == std::string::npos) return {};
  // From "/opt/corv/tavcore/bin" the name "x" gives "/opt/corv/x"; a product directly under the
  // root keeps "/" as its prefix.
  return join_path(cut == 0 ? std::string("/") : product.substr(0, cut), name);
}

}  // namespace platform
