// printf-style formatting into a std::string, and case folding of ASCII
// letters (portable; no OS headers).
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

#if defined(__MINGW32__)
#define TAV_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TAV_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#endif

std::string format(const char* fmt, ...) TAV_PRINTF_LIKE(1, 2);
std::string vformat(const char* fmt, std::va_list args);

// The letter in small (lower) or capital (upper) form; every byte that is not
// an ASCII letter stays as it is, whatever the locale: SQL names, switch
// letters and keys compare the same under every code page, and a byte of a
// multibyte character is never changed.
char ascii_lower(char c);
char ascii_upper(char c);
std::string ascii_lower(std::string s);
std::string ascii_upper(std::string s);

}  // namespace platform
