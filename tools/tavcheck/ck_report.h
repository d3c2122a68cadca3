// tavcheck's two reports of one check: text for people (a summary line, then
// one line per finding) and one JSON document for scripts.
#pragma once

#include <string>

#include "tools/tavcheck/ck_check.h"

namespace tavck {

// A JSON string literal of the text (quotes, backslashes and control
// characters escaped; other bytes pass as they are).
std::string json_string(const std::string& text);

// The summary line: "whole" or "N findings: 2 missing-row, 1 journal", with
// "; M repaired" after a repair that mended some.
std::string summary_line(const Check& check);

// The text report: the summary line, each finding on a line of its own
// ("<kind>  <where>: <text>"), what --repair did when it ran, the advice
// for what it does not mend, and the notes.
std::string text_report(const Check& check, bool repaired);

// The JSON document (see the README's tavcheck section for its shape).
std::string json_report(const Check& check, bool repaired);

}  // namespace tavck
