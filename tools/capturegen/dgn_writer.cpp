#include "tools/capturegen/dgn_writer.h"

#include <algorithm>
#include <climits>

namespace capgen {

namespace {

constexpr uint16_t kTypeCell = 2;
constexpr uint16_t kTypeLine = 3;
constexpr uint16_t kTypeLineString = 4;
constexpr uint16_t kTypeControl = 9;
constexpr uint16_t kTypeChain = 12;
constexpr std::size_t kHeaderWords = 18;

// High word first, as 32-bit values sit inside elements.
void put_i32(std::vector<uint16_t>& w, std::size_t at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  w[at] = static_cast<uint16_t>(u >> 16);
  w[at + 1] = static_cast<uint16_t>(u & 0xFFFF);
}

// Range values carry their sign bit flipped, so they compare as unsigned.
void put_range_value(std::vector<uint16_t>& w, std::size_t at, int32_t v) {
  put_i32(w, at, static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u));
}

void set_range(Element& e, Point lo, Point hi) {
  put_range_value(e.w, 2, lo.x);
  put_range_value(e.w, 4, lo.y);
  put_range_value(e.w, 6, 0);
  put_range_value(e.w, 8, hi.x);
  put_range_value(e.w, 10, hi.y);
  put_range_value(e.w, 12, 0);
}

void set_range(Element& e, const std::vector<Point>& points) {
  Point lo{INT32_MAX, INT32_MAX}, hi{INT32_MIN, INT32_MIN};
  for (const Point& p : points) {
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    hi.x = std::max(hi.x, p.x);
    hi.y = std::max(hi.y, p.y);
  }
  set_range(e, lo, hi);
}

Element header(uint16_t type, int level, std::size_t words) {
  Element e;
  e.w.assign(words, 0);
  e.w[0] = static_cast<uint16_t>((type << 8) | (level & 0x3F));
  e.w[1] = static_cast<uint16_t>(words - 2);
  e.w[15] = static_cast<uint16_t>(words - 16);  // where attribute data would begin
  return e;
}

// Radix-50 code of a character ("" for blank), as cell names are stored.
uint16_t rad50(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(c - 'A' + 1);
  if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 'a' + 1);
  if (c >= '0' && c <= '9') return static_cast<uint16_t>(c - '0' + 30);
  return 0;
}

}  // namespace

Element control_block() {
  Element e = header(kTypeControl, 8, 768);
  e.w[15] = 0;
  return e;
}

Element line(int level, Point a, Point b) {
  Element e = header(kTypeLine, level, kHeaderWords + 8);
  set_range(e, {a, b});
  put_i32(e.w, 18, a.x);
  put_i32(e.w, 20, a.y);
  put_i32(e.w, 22, b.x);
  put_i32(e.w, 24, b.y);
  return e;
}

Element line_string(int level, const std::vector<Point>& points) {
  Element e = header(kTypeLineString, level, kHeaderWords + 1 + 4 * points.size());
  set_range(e, points);
  e.w[18] = static_cast<uint16_t>(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    put_i32(e.w, 19 + 4 * i, points[i].x);
    put_i32(e.w, 21 + 4 * i, points[i].y);
  }
  return e;
}

Element chain_header(int level) {
  // Words 18 and 19: total length and component count.
  return header(kTypeChain, level, kHeaderWords + 2);
}

Element cell_header(int level, const std::string& name, Point origin) {
  Element e = header(kTypeCell, level, 46);
  set_range(e, {origin, origin});
  std::string n = name.substr(0, 6);
  n.resize(6, ' ');
  e.w[19] = static_cast<uint16_t>(rad50(n[0]) * 1600 + rad50(n[1]) * 40 + rad50(n[2]));
  e.w[20] = static_cast<uint16_t>(rad50(n[3]) * 1600 + rad50(n[4]) * 40 + rad50(n[5]));
  e.w[22] = static_cast<uint16_t>(1u << ((level - 1) & 15));  // levels used, first word
  put_i32(e.w, 26, origin.x - 100);
  put_i32(e.w, 28, origin.y - 100);
  put_i32(e.w, 30, origin.x + 100);
  put_i32(e.w, 32, origin.y + 100);
  put_i32(e.w, 34, 0x40000000);  // transformation: scale 1 on the diagonal
  put_i32(e.w, 40, 0x40000000);
  put_i32(e.w, 42, origin.x);
  put_i32(e.w, 44, origin.y);
  return e;
}

void make_component(Element& e) { e.w[0] = static_cast<uint16_t>(e.w[0] | kComplexComponentBit); }

void append_linkage(Element& e, const std::vector<uint16_t>& words) {
  e.w[16] = static_cast<uint16_t>(e.w[16] | kAttributeDataBit);
  e.w.insert(e.w.end(), words.begin(), words.end());
  e.w[1] = static_cast<uint16_t>(e.w.size() - 2);
}

void finish_complex(Element& header, const std::vector<Element>& components) {
  std::size_t total = header.w.size() - 19;
  for (const Element& c : components) total += c.w.size();
  header.w[18] = static_cast<uint16_t>(total);
  if (header.w[0] >> 8 == kTypeChain) header.w[19] = static_cast<uint16_t>(components.size());
}

std::vector<uint16_t> feature_linkage_words(const FeatureLinkage& l) {
  const uint32_t record = static_cast<uint32_t>(l.record);
  return {0x100B,
          kFeatureUserId,
          0,
          l.category,
          l.digcmd,
          0,
          0,
          static_cast<uint16_t>(l.ftype & 0xF),
          static_cast<uint16_t>(record & 0xFFFF),
          static_cast<uint16_t>(record >> 16),
          static_cast<uint16_t>((l.day & 0xFF) | ((l.month & 0xFF) << 8)),
          static_cast<uint16_t>(((l.year - 1900) & 0xFF) | (1 << 8))};
}

void append_bytes(const Element& e, std::string& out) {
  for (uint16_t v : e.w) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
}

}  // namespace capgen
