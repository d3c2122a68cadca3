#include <locale.h>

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

// The Japanese code page: its characters take one or two bytes.
std::string multibyte_test_locale() {
  std::string saved = ctype_locale_name();
  for (const char* name : {".932", "Japanese_Japan.932"}) {
    if (::setlocale(LC_CTYPE, name) != nullptr) {
      ::setlocale(LC_CTYPE, saved.c_str());
      return name;
    }
  }
  return {};
}

}  // namespace platform
