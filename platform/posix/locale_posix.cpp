/*
 * Tries UTF-8 locale names in turn and returns the first one accepted, after restoring the
 * previous character-type locale.
 */
#include <locale.h>

#include "platform/locale.h"

namespace platform {

std::string multibyte_test_locale() {
  std::string saved = ctype_locale_name();
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"}) {
    if (::setlocale(LC_CTYPE, name) != nullptr) {
      ::setlocale(LC_CTYPE, saved.c_str());
      return name;
    }
  }
  return {};
}

}  // namespace platform
