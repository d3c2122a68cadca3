// The design-file elements capturegen writes, built word by word.
//
// An element is a run of 16-bit words, written little-endian. 32-bit values
// inside an element (coordinates, range) are stored as two words, high word
// first. Elements are 2D:
//   word 0    type << 8 | level (| 0x80 for a complex component, | 0x8000 deleted)
//   word 1    words to follow (full length - 2)
//   words 2-13 range: x, y, z low then x, y, z high, each with its sign bit flipped
//   word 14   graphic group    word 15  attribute index (data at word index + 16)
//   word 16   properties: class in bits 0-3, 0x0800 when attribute data follows
//   word 17   symbology
// Complex headers (cells, chains) hold at word 18 the number of words that
// follow word 18 in the whole complex element, components included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capgen {

struct Element {
  std::vector<uint16_t> w;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

inline constexpr uint16_t kAttributeDataBit = 0x0800;
inline constexpr uint16_t kComplexComponentBit = 0x0080;
inline constexpr uint16_t kDeletedBit = 0x8000;
inline constexpr uint16_t kFeatureUserId = 90;

// The control block every design file starts with (type 9, level 8, 768 words):
// a 2D file whose units and origin are left at zero.
Element control_block();
// A line (type 3) between two points.
Element line(int level, Point a, Point b);
// A line string (type 4) through 2 to 101 points.
Element line_string(int level, const std::vector<Point>& points);
// A complex chain header (type 12); its total length is set by finish_complex.
Element chain_header(int level);
// A cell header (type 2) named with up to 6 characters of A-Z, 0-9, at origin.
Element cell_header(int level, const std::string& name, Point origin);

// Marks an element as a component of a complex element.
void make_component(Element& e);
// Appends linkage words (header word first) to the attribute data; the first
// call sets the attribute index and the attribute-data bit.
void append_linkage(Element& e, const std::vector<uint16_t>& words);
// Sets a complex header's total length from its components.
void finish_complex(Element& header, const std::vector<Element>& components);

// The twelve words of a feature linkage.
struct FeatureLinkage {
  uint16_t category = 0;
  uint16_t digcmd = 0;
  uint16_t ftype = 0;
  int32_t record = 0;
  int day = 1, month = 1, year = 2000;
};
std::vector<uint16_t> feature_linkage_words(const FeatureLinkage& l);

// Appends the element's words as bytes, little-endian.
void append_bytes(const Element& e, std::string& out);
// The end-of-file word.
inline void append_end_marker(std::string& out) { out += "\xFF\xFF"; }

}  // namespace capgen
