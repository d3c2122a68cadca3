// The locale calls every platform shares (the C library's own).
#include <clocale>

#include "platform/locale.h"

namespace platform {

bool use_user_locale_categories() {
  return ::setlocale(LC_CTYPE, "") != nullptr && ::setlocale(LC_MONETARY, "") != nullptr &&
         ::setlocale(LC_TIME, "") != nullptr;
}

bool set_ctype_locale(const std::string& name) {
  return ::setlocale(LC_CTYPE, name.c_str()) != nullptr;
}

std::string ctype_locale_name() {
  const char* n = ::setlocale(LC_CTYPE, nullptr);
  return n ? std::string(n) : std::string();
}

}  // namespace platform
