/*
 * Builds the two reports of a finished Check as strings, changing nothing in it and leaving the
 * printing to the caller. Both take their totals per kind from count_by_kind, and the text report
 * opens with summary_line. Findings come out in the order the vector holds them, so the caller
 * sorts first. The `repaired` argument says only that a repair was asked for; whether a finding
 * was mended is read from its own flag.
 */
#include "tools/tavcheck/ck_report.h"

#include <cstdio>

#include "platform/text.h"

using platform::format;

namespace tavck {

namespace {

// Runs of mslinks given in full up to this many; past it "ranges_left_off" says how many more.
constexpr std::size_t kMaxJsonRanges = 10000;

}  // namespace

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20) out += format("\\u%04x", ch);
        else out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

// "whole" needs an empty list: a mended finding still counts here and shows again in the
// "repaired" tail.
std::string summary_line(const Check& c) {
  if (c.findings.empty()) return "whole";
  std::string text = format("%zu finding%s:", c.findings.size(), c.findings.size() == 1 ? "" : "s");
  bool first = true;
  for (const auto& [kind, count] : count_by_kind(c.findings)) {
    text += format("%s %lld %s", first ? "" : ",", count, kind_name(kind));
    first = false;
  }
  long long repaired = 0;
  for (const Finding& f : c.findings)
    if (f.repaired) ++repaired;
  if (repaired > 0) text += format("; %lld repaired", repaired);
  return text;
}

std::string text_report(const Check& c, bool repaired) {
  std::string out = c.project_dir + ": " + summary_line(c) + "\n";
  // Kinds are padded to 18 columns so that the places line up.
  for (const Finding& f : c.findings) out += format("%-18s %s: %s\n", kind_name(f.kind), f.where.c_str(), f.text.c_str());
  if (repaired) {
    for (const Finding& f : c.findings)
      if (f.repairable) out += "repair: " + f.where + ": " + f.repair + "\n";
  }
  // Advice is dropped for what was mended, and after a repair for each repairable finding, since
  // its "repair:" line already tells the outcome.
  for (const Finding& f : c.findings)
    if (!f.repaired && !f.advice.empty() && !(repaired && f.repairable))
      out += "to mend " + f.where + ": " + f.advice + "\n";
  for (const std::string& note : c.notes) out += "note: " + note + "\n";
  out += format("read %lld design files, %lld attribute linkages, %lld rows\n", c.files_read, c.linkages, c.rows);
  return out;
}

std::string json_report(const Check& c, bool repaired) {
  // After a full repair "findings_left" is 0 while "whole" stays false, because "whole" looks at
  // the list and not at the flags.
  long long left = 0;
  for (const Finding& f : c.findings)
    if (!f.repaired) ++left;
  std::string out = "{\n";
  out += "  \"project\": " + json_string(c.project_dir) + ",\n";
  out += std::string("  \"whole\": ") + (c.findings.empty() ? "true" : "false") + ",\n";
  out += std::string("  \"repair\": ") + (repaired ? "true" : "false") + ",\n";
  out += format("  \"findings_left\": %lld,\n", left);
  out += "  \"counts\": {";
  bool first = true;
  for (const auto& [kind, count] : count_by_kind(c.findings)) {
    out += format("%s\"%s\": %lld", first ? "" : ", ", kind_name(kind), count);
    first = false;
  }
  out += "},\n  \"findings\": [";
  for (std::size_t i = 0; i < c.findings.size(); ++i) {
    const Finding& f = c.findings[i];
    // The separator goes before each item, so no comma trails the last one, which JSON forbids.
    out += i == 0 ? "\n" : ",\n";
    out += format("    {\"kind\": \"%s\", \"where\": %s, \"text\": %s, \"count\": %lld", kind_name(f.kind),
                  json_string(f.where).c_str(), json_string(f.text).c_str(), f.count);
    if (!f.ranges.empty()) {
      // With 10003 runs the array holds 10000 pairs and "ranges_left_off" is 3.
      out += ", \"ranges\": [";
      for (std::size_t k = 0; k < f.ranges.size() && k < kMaxJsonRanges; ++k)
        out += format("%s[%lld, %lld]", k == 0 ? "" : ", ", f.ranges[k].first, f.ranges[k].last);
      out += "]";
      if (f.ranges.size() > kMaxJsonRanges) out += format(", \"ranges_left_off\": %zu", f.ranges.size() - kMaxJsonRanges);
    }
    out += std::string(", \"repairable\": ") + (f.repairable ? "true" : "false");
    out += std::string(", \"repaired\": ") + (f.repaired ? "true" : "false");
    // "repair" and "advice" are left out when empty, as "ranges" is, so a reader must treat these
    // keys as optional.
    if (!f.repair.empty()) out += ", \"repair\": " + json_string(f.repair);
    if (!f.advice.empty()) out += ", \"advice\": " + json_string(f.advice);
    out += "}";
  }
  out += c.findings.empty() ? "],\n" : "\n  ],\n";
  out += "  \"notes\": [";
  for (std::size_t i = 0; i < c.notes.size(); ++i) out += (i == 0 ? "" : ", ") + json_string(c.notes[i]);
  out += "],\n";
  out += format("  \"read\": {\"design_files\": %lld, \"attribute_linkages\": %lld, \"rows\": %lld}\n", c.files_read,
                c.linkages, c.rows);
  out += "}\n";
  return out;
}

}  // namespace tavck
