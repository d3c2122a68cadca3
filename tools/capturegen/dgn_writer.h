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
// Complex headers (cells, chains, complex shapes) hold at word 18 the number
// of words that follow word 18 in the whole complex element, components
// included. Angles are 32-bit counts of 1/360000 degree, counter-clockwise
// from the x axis; an arc's axes and origin are VAX D-float doubles (four
// words, the word holding sign and exponent first).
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
// A shape (type 6): a closed line string of 3 to 101 points. The ring is
// closed here when its last point is not its first (the caller passes at most
// 100 points then).
Element shape(int level, std::vector<Point> points);
// A curve (type 11) through 4 to 101 points: the first two and the last two
// points only set the curve's direction at its ends; it runs from the third
// point to the third from last.
Element curve(int level, const std::vector<Point>& points);
// One degree in the angle unit of arcs and texts.
inline constexpr int32_t kDegree = 360000;
// An arc (type 16) of the ellipse about centre with semi-axes primary (along
// the rotation) and secondary, from start through sweep (negative: clockwise;
// a whole turn is 360 * kDegree). Its range is the whole ellipse's box.
Element arc(int level, Point centre, int32_t primary, int32_t secondary, int32_t rotation, int32_t start, int32_t sweep);
// A text (type 17) of up to 255 ASCII characters whose lower left corner is
// origin, characters height units high (and as wide), turned by rotation.
Element text(int level, Point origin, const std::string& characters, int32_t height, int32_t rotation);
// A complex chain header (type 12); its total length is set by finish_complex.
Element chain_header(int level);
// A complex shape header (type 14): a chain whose components close a ring.
Element complex_shape_header(int level);
// A cell header (type 2) named with up to 6 characters of A-Z, 0-9, at origin.
Element cell_header(int level, const std::string& name, Point origin);

// Sets the symbology word: colour index 0-255 and line weight 0-31.
void set_symbology(Element& e, int colour, int weight);
// The four words of v as a VAX D-float (0 for zero; finite v of magnitude
// below 1e38, which the format can hold).
void put_vax_double(std::vector<uint16_t>& w, std::size_t at, double v);

// Marks an element as a component of a complex element.
void make_component(Element& e);
// Appends linkage words (header word first) to the attribute data; the first
// call sets the attribute index and the attribute-data bit.
void append_linkage(Element& e, const std::vector<uint16_t>& words);
// Sets a complex header's total length from its components.
void finish_complex(Element& header, const std::vector<Element>& components);
// Sets a complex header's range to the smallest box holding its components' ranges.
void cover(Element& header, const std::vector<Element>& components);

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
