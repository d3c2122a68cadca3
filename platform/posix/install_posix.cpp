#include "platform/install.h"

namespace platform {

std::string default_product_definition_path() { return "/opt/corv/tavcore/tav.prd"; }

}  // namespace platform
