/*
 * Builds design-file elements in memory as vectors of 16-bit words and serialises them to bytes.
 * Each builder gets a zeroed, sized element from header() and fills in fields at fixed word
 * positions, with ranges and coordinates going through shared helpers. Symbology, the component
 * mark and linkages are applied to an element afterwards. For a chain, shape or cell,
 * finish_complex and cover come last, because they read the sizes and ranges of the components as
 * they stand at that moment. append_bytes then adds the finished words to an output string.
 */
#include "tools/capturegen/dgn_writer.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace capgen {

namespace {

constexpr uint16_t kTypeCell = 2;
constexpr uint16_t kTypeLine = 3;
constexpr uint16_t kTypeLineString = 4;
constexpr uint16_t kTypeShape = 6;
constexpr uint16_t kTypeControl = 9;
constexpr uint16_t kTypeCurve = 11;
constexpr uint16_t kTypeChain = 12;
constexpr uint16_t kTypeComplexShape = 14;
constexpr uint16_t kTypeArc = 16;
constexpr uint16_t kTypeText = 17;
// Words 0 to 17 are common to the elements built on this size; their own data starts at word 18.
constexpr std::size_t kHeaderWords = 18;

// High word first, as 32-bit values sit inside elements.
void put_i32(std::vector<uint16_t>& w, std::size_t at, int32_t v) {
  // 1600000 is 0x00186A00, so word at gets 0x0018 and the next one 0x6A00.
  const uint32_t u = static_cast<uint32_t>(v);
  w[at] = static_cast<uint16_t>(u >> 16);
  w[at + 1] = static_cast<uint16_t>(u & 0xFFFF);
}

// Range values carry their sign bit flipped, so they compare as unsigned.
void put_range_value(std::vector<uint16_t>& w, std::size_t at, int32_t v) {
  // With the flip, -1 is stored as 0x7FFFFFFF and 0 as 0x80000000, so -1 still sorts below 0.
  put_i32(w, at, static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u));
}

void set_range(Element& e, Point lo, Point hi) {
  put_range_value(e.w, 2, lo.x);
  put_range_value(e.w, 4, lo.y);
  // The z range is zero, but must go through the flip as well: plain zero words would stand for
  // the lowest 32-bit value.
  put_range_value(e.w, 6, 0);
  put_range_value(e.w, 8, hi.x);
  put_range_value(e.w, 10, hi.y);
  put_range_value(e.w, 12, 0);
}

void set_range(Element& e, const std::vector<Point>& points) {
  // Starting from inverted extremes lets the first point set both corners; an empty list would
  // leave lo above hi.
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
  // Type in the high byte, level in the low six bits: a line on level 5 gives 0x0305.
  e.w[0] = static_cast<uint16_t>((type << 8) | (level & 0x3F));
  // The length leaves out the first two words, so a 26-word line stores 24. append_linkage
  // recomputes it when the element grows.
  e.w[1] = static_cast<uint16_t>(words - 2);
  // Counted from word 16: a 26-word line stores 10, and 16 + 10 is the index of the first word a
  // linkage adds. That is why append_linkage can leave this word alone.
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

namespace {

// Line strings, shapes and curves: the vertex count at word 18, then the points.
Element vertices(uint16_t type, int level, const std::vector<Point>& points) {
  // Each point takes four words, two per coordinate. The count and the length are 16-bit words, so
  // the list must be short enough for both.
  Element e = header(type, level, kHeaderWords + 1 + 4 * points.size());
  set_range(e, points);
  e.w[18] = static_cast<uint16_t>(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    put_i32(e.w, 19 + 4 * i, points[i].x);
    put_i32(e.w, 21 + 4 * i, points[i].y);
  }
  return e;
}

}  // namespace

Element line_string(int level, const std::vector<Point>& points) { return vertices(kTypeLineString, level, points); }

// Takes the points by value because it may add one: a square given by four corners is stored with
// five, the last repeating the first.
Element shape(int level, std::vector<Point> points) {
  if (!points.empty() && (points.front().x != points.back().x || points.front().y != points.back().y))
    points.push_back(points.front());
  return vertices(kTypeShape, level, points);
}

Element curve(int level, const std::vector<Point>& points) { return vertices(kTypeCurve, level, points); }

void put_vax_double(std::vector<uint16_t>& w, std::size_t at, double v) {
  uint64_t bits = 0;
  // Zero needs its own path: the exponent arithmetic below would turn it into a nonzero bit
  // pattern.
  if (v != 0) {
    uint64_t ieee = 0;
    std::memcpy(&ieee, &v, sizeof ieee);
    // IEEE: 1.f * 2^(e - 1023); VAX D: 0.1f * 2^(e - 128) with 55 fraction bits.
    const uint64_t sign = ieee >> 63;
    // The bias is 128, and one more comes from writing 1.f as 0.1f times two. For 1.0 this gives
    // 129 and a first word of 0x4080, the rest zero. Eight exponent bits are ample for the 32-bit
    // integers that arc passes.
    const uint64_t exponent = ((ieee >> 52) & 0x7FF) - 1023 + 129;
    const uint64_t fraction = ieee & ((uint64_t{1} << 52) - 1);
    bits = (sign << 63) | ((exponent & 0xFF) << 55) | (fraction << 3);
  }
  for (int i = 0; i < 4; ++i) w[at + static_cast<std::size_t>(i)] = static_cast<uint16_t>(bits >> (48 - 16 * i));
}

Element arc(int level, Point centre, int32_t primary, int32_t secondary, int32_t rotation, int32_t start, int32_t sweep) {
  Element e = header(kTypeArc, level, 40);
  // A square of the larger radius contains the ellipse at any rotation and sweep, so the range
  // needs no trigonometry, though it may be larger than the arc.
  const int32_t reach = std::max(primary, secondary);
  set_range(e, Point{centre.x - reach, centre.y - reach}, Point{centre.x + reach, centre.y + reach});
  put_i32(e.w, 18, start);
  // The sweep is stored as sign and magnitude.
  const uint32_t magnitude = sweep < 0 ? 0u - static_cast<uint32_t>(sweep) : static_cast<uint32_t>(sweep);
  // A sweep of -5 becomes 0x80000005 rather than the two's complement 0xFFFFFFFB.
  put_i32(e.w, 20, static_cast<int32_t>((magnitude & 0x7FFFFFFFu) | (sweep < 0 ? 0x80000000u : 0u)));
  put_vax_double(e.w, 22, primary);
  put_vax_double(e.w, 26, secondary);
  put_i32(e.w, 30, rotation);
  put_vax_double(e.w, 32, centre.x);
  put_vax_double(e.w, 36, centre.y);
  return e;
}

Element text(int level, Point origin, const std::string& characters, int32_t height, int32_t rotation) {
  const std::string chars = characters.substr(0, 255);
  // Two characters share a word, rounded up: five characters need three words after the 30 fixed
  // ones.
  Element e = header(kTypeText, level, 30 + (chars.size() + 1) / 2);
  // Counts each character as wide as it is high, matching the equal width and height stored below.
  const int32_t length = height * static_cast<int32_t>(chars.size());
  if (rotation == 0) {
    set_range(e, origin, Point{origin.x + length, origin.y + height});
  } else if (rotation == 90 * kDegree) {
    // Turned a quarter, the text runs up from the origin and its height extends to the left.
    set_range(e, Point{origin.x - height, origin.y}, Point{origin.x, origin.y + length});
  } else {  // turned any other way, the text stays within its length and height of the origin
    const int32_t reach = length + height;
    set_range(e, Point{origin.x - reach, origin.y - reach}, Point{origin.x + reach, origin.y + reach});
  }
  e.w[18] = 2 << 8;  // font 0, justified left bottom
  // Character width and height in sixths of a thousandth of a unit.
  put_i32(e.w, 19, static_cast<int32_t>(int64_t{height} * 1000 / 6));
  // The product is taken in 64 bits because height * 1000 passes the 32-bit limit above 2147483; a
  // height of 3000 stores 500000.
  put_i32(e.w, 21, static_cast<int32_t>(int64_t{height} * 1000 / 6));
  put_i32(e.w, 23, rotation);
  put_i32(e.w, 25, origin.x);
  put_i32(e.w, 27, origin.y);
  e.w[29] = static_cast<uint16_t>(chars.size());  // characters; no enter-data fields
  // The first character of a pair goes in the low byte, which append_bytes writes first, so the
  // text reads in order in the output. An odd last character leaves the high byte zero.
  for (std::size_t i = 0; i < chars.size(); ++i)
    e.w[30 + i / 2] = static_cast<uint16_t>(e.w[30 + i / 2] | (static_cast<unsigned char>(chars[i]) << (8 * (i % 2))));
  return e;
}

void set_symbology(Element& e, int colour, int weight) {
  // Colour 3 and weight 2 give 0x0310; the low three bits keep what they held.
  e.w[17] = static_cast<uint16_t>(((colour & 0xFF) << 8) | ((weight & 0x1F) << 3) | (e.w[17] & 0x7));
}

Element complex_shape_header(int level) { return header(kTypeComplexShape, level, kHeaderWords + 2); }

// The range and both words stay zero until cover and finish_complex fill them in.
Element chain_header(int level) {
  // Words 18 and 19: total length and component count.
  return header(kTypeChain, level, kHeaderWords + 2);
}

Element cell_header(int level, const std::string& name, Point origin) {
  Element e = header(kTypeCell, level, 46);
  set_range(e, {origin, origin});
  std::string n = name.substr(0, 6);
  n.resize(6, ' ');
  // Three characters pack into one word in base 40: "ABC" is 1 * 1600 + 2 * 40 + 3 = 1683. The
  // largest result, 63999, still fits 16 bits.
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

// Can be called again for further linkages, each going after the last. On a header or component it
// must come before finish_complex, which adds up the sizes.
void append_linkage(Element& e, const std::vector<uint16_t>& words) {
  e.w[16] = static_cast<uint16_t>(e.w[16] | kAttributeDataBit);
  e.w.insert(e.w.end(), words.begin(), words.end());
  e.w[1] = static_cast<uint16_t>(e.w.size() - 2);
}

void finish_complex(Element& header, const std::vector<Element>& components) {
  // Counts the header's words after word 18, its linkages included. A plain 20-word chain header
  // contributes 1, so with two 26-word lines the total is 53.
  std::size_t total = header.w.size() - 19;
  for (const Element& c : components) total += c.w.size();
  header.w[18] = static_cast<uint16_t>(total);
  // A cell is left out because its word 19 holds the first half of its name.
  if (header.w[0] >> 8 == kTypeChain || header.w[0] >> 8 == kTypeComplexShape) header.w[19] = static_cast<uint16_t>(components.size());
}

void cover(Element& header, const std::vector<Element>& components) {
  if (components.empty()) return;
  const auto value = [](const Element& e, std::size_t at) {
    // Undoes put_range_value, so that the minimum and maximum are taken on signed values.
    return static_cast<int32_t>(((uint32_t{e.w[at]} << 16) | e.w[at + 1]) ^ 0x80000000u);
  };
  Point lo{INT32_MAX, INT32_MAX}, hi{INT32_MIN, INT32_MIN};
  for (const Element& c : components) {
    lo.x = std::min(lo.x, value(c, 2));
    lo.y = std::min(lo.y, value(c, 4));
    hi.x = std::max(hi.x, value(c, 8));
    hi.y = std::max(hi.y, value(c, 10));
  }
  set_range(header, lo, hi);
}

std::vector<uint16_t> feature_linkage_words(const FeatureLinkage& l) {
  // Unsigned, so the shift into two words is well defined. The low word goes first here, the
  // reverse of put_i32: record 70000 becomes 0x1170, then 0x0001. In the date words, 5 March gives
  // 0x0305, and the year is kept as an offset from 1900 in one byte.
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
    // Low byte first whatever the host's byte order. A 32-bit value, stored high word first, thus
    // comes out as 18 00 00 6A for 0x00186A00.
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
}

}  // namespace capgen
