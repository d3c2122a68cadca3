// printf-style formatting into a std::string (portable; no OS headers).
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

}  // namespace platform
