// The string-table numbers of the remover's texts, and the formatting every
// message goes through: inserts in the "%1!s!" style and lines wrapped at 60
// columns.
#pragma once

#include <string>
#include <vector>

namespace remover {

enum TextId : unsigned {
  kTextProductName = 10100,
  kTextVersion = 10120,
  kTextPathSeparator = 10130,
  kTextListSeparator = 10131,
  kTextSwitch = 10140,
  kTextSwitch2 = 10141,
  kTextSilentLetter = 10142,
  kTextGroupName = 10200,
  kTextIntro = 11000,
  kTextContinueHint = 11001,
  kTextCancelHint = 11002,
  kTextProcessing = 11102,
  kTextUsage = 11200,
  kTextNotAllowed = 11201,
  kTextRegistryValue = 11202,
  kTextProductDirectory = 11204,
  kTextMarkFailed = 11206,
  kTextDeleteFile = 11207,
  kTextDeleteDirectory = 11208,
  kTextDeleteKey = 11210,
  kTextChangeDirectory = 11213,
  kTextNotAllFiles = 11215,
  kTextDeleteGroup = 11216,
  kTextComplete = 11219,
  kTextCompleteWithErrors = 11220,
  kTextAborted = 11221,
  kTextAbortedSystem = 11222,
  kTextSetAttributes = 11224,
  kTextRestartQuestion = 11225,
  kTextMissingResource = 12010,
};

// A message text with its inserts filled in, as FormatMessage does from a
// string: "%1" to "%99", each optionally followed by a "!printf format!" (the
// insert is taken as a string whatever the format), "%n" a line break
// ("\r\n"), "%%" a percent sign, "%0" ends the text. A "%" before anything
// else is dropped and the character kept. Inserts with no argument stay empty.
std::string format_message(const std::string& pattern, const std::vector<std::string>& args);

// Breaks every line longer than `width` at its last blank within the width
// (the blank is dropped), or hard at the width when it has none. Lines end
// with "\r\n"; a lone "\n" is also taken as a line end and written as "\r\n".
std::string wrap_lines(const std::string& text, size_t width = 60);

}  // namespace remover
