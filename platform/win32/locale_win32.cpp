#include <locale.h>

#include "platform/locale.h"

namespace platform {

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
