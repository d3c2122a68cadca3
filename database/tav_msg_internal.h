// Formatting shared by the reporting files of this folder; not for other modules.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// Formats the code's text with its arguments into out; returns the formatting
// status and pushes nothing but over-long arguments.
std::uint32_t tav_format_message(std::uint32_t code, const char* arg_format, std::va_list ap,
                                 std::string& out);

// The code's text, or false when it cannot be had (nothing is reported).
bool tav_message_text(std::uint32_t code, std::string& out, const char* arg_format, ...);
