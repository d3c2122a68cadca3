// Tiny design files laid out word by word for the element reader tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "dgn/dgn_element.h"
#include "tests/support/test_support.h"

namespace dgntest {

using Words = std::vector<uint16_t>;

// An element of `type` on `level` with a 20-word body (attribute index 4, so
// attribute data starts at word 20) followed by `links`.
inline Words element(int type, int level, const Words& links = {}, uint16_t cls = 0, bool deleted = false) {
  Words w(20, 0);
  w[0] = static_cast<uint16_t>((deleted ? 0x8000 : 0) | (type << 8) | level);
  w[15] = 4;
  w[16] = static_cast<uint16_t>(cls | (links.empty() ? 0 : 0x0800));
  w.insert(w.end(), links.begin(), links.end());
  w[1] = static_cast<uint16_t>(w.size() - 2);
  return w;
}

// Sets a complex header's total length to cover the given components.
inline void cover(Words& header, const std::vector<Words>& comps) {
  uint32_t total = header[1] - 17u;
  for (const Words& c : comps) total += static_cast<uint32_t>(c.size());
  header[18] = static_cast<uint16_t>(total);
  header[19] = static_cast<uint16_t>(comps.size());
}

// The 12-word feature linkage; the record number is stored low word first.
inline Words feature_link(uint16_t category, int32_t record, uint16_t digcmd = 0, uint16_t ftype = 0) {
  const auto r = static_cast<uint32_t>(record);
  return {0x100B, 90, 0, category, digcmd, 0, 0, ftype, static_cast<uint16_t>(r & 0xFFFF),
          static_cast<uint16_t>(r >> 16), 0x050C, 0x0160};
}

inline Words db_link(uint16_t feature_number, uint16_t category) { return {0x8000, feature_number, 0, category}; }

// A linkage of another kind: header 0x1000 + (words - 1), then the user id.
inline Words other_link(uint16_t user, uint16_t words) {
  Words w(words, 0);
  w[0] = static_cast<uint16_t>(0x1000 | (words - 1));
  if (words > 1) w[1] = user;
  return w;
}

inline Words join(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline std::string bytes(const Words& w) {
  std::string s;
  for (uint16_t v : w) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  }
  return s;
}

inline const Words kEnd = {0xFFFF};

// The words as an element in the reader's buffer (the rest of the buffer 0).
inline BL_element load(const Words& w) {
  BL_element e{};
  if (e.w.size() < w.size()) e.w.resize(w.size());
  std::copy(w.begin(), w.end(), e.w.begin());
  return e;
}

// Statuses the reader leaves for its caller to report, oldest first.
using Reports = std::vector<int16_t>;
inline Reports operator+(Reports a, const Reports& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace dgntest
