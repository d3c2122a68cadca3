// The user's locale for character handling.
#pragma once

#include <string>

namespace platform {

// Sets the character-type, monetary and time categories to the user's default,
// in that order; collation and numeric formatting keep the "C" locale so that
// numbers always use a full stop. False as soon as one category fails.
bool use_user_locale_categories();

// Sets only the character-type category to the named locale (tests and tools
// that need a known multibyte code page). False when the name is unknown here.
bool set_ctype_locale(const std::string& name);

// The name of the current character-type locale.
std::string ctype_locale_name();

// A locale name in which text is UTF-8 (POSIX) or a double-byte code page
// (Windows: the Japanese one); empty when none is available.
std::string multibyte_test_locale();

}  // namespace platform
