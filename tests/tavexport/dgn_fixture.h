// Small design files built word by word for the geometry tests: a control
// block with chosen units, origin and dimension, and elements of every
// graphic type with their coordinates in the file's own encodings (32-bit
// values high word first, VAX D floating values, angles in 1/360000 degree).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "tools/capturegen/dgn_writer.h"

namespace dgnfix {

using Words = std::vector<uint16_t>;

// The cast wraps modulo 2^32, so a negative value comes out as two's complement: -1 gives 0xFFFF
// 0xFFFF and 70000 gives 1, 4464.
inline void add_i32(Words& w, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  w.push_back(static_cast<uint16_t>(u >> 16));
  w.push_back(static_cast<uint16_t>(u & 0xFFFF));
}

// The vector grows first because put_vax_double writes in place at a word index; the value takes
// four words.
inline void add_vax(Words& w, double v) {
  w.resize(w.size() + 4);
  capgen::put_vax_double(w, w.size() - 4, v);
}

// An element of `type` with the given words after the 18-word header.
inline Words element(int type, const Words& body, bool component = false, int level = 1) {
  Words w(18, 0);
  w.insert(w.end(), body.begin(), body.end());
  // A level above 0x7F would run into the component bit. A type 3 element on level 1 gets 0x0301,
  // or 0x0381 as a component.
  w[0] = static_cast<uint16_t>((type << 8) | level | (component ? 0x80 : 0));
  // Both lengths leave out the words up to and including their own field, so they must follow the
  // body insert. A 2D line has 26 words in all: 24 here and 10 in word 15.
  w[1] = static_cast<uint16_t>(w.size() - 2);
  w[15] = static_cast<uint16_t>(w.size() - 16);
  w[17] = 3 << 8;
  return w;
}

struct Units {
  bool three_d = false;
  int32_t subunits = 10, positional = 100;  // 1000 positional units a master unit
  double ox = 0, oy = 0, oz = 0;            // global origin, positional units
};

// A type 9 element of fixed size, filled in directly instead of through element(). The dimension
// is marked in words 0 and 607, and must match the flag given to the element builders, which
// decides how many words each point takes.
inline Words control_block(const Units& u) {
  Words w(768, 0);
  w[0] = 0x0908 | (u.three_d ? 0xC0 : 0);
  w[1] = 766;
  w[556] = static_cast<uint16_t>(static_cast<uint32_t>(u.subunits) >> 16);
  w[557] = static_cast<uint16_t>(u.subunits & 0xFFFF);
  w[558] = static_cast<uint16_t>(static_cast<uint32_t>(u.positional) >> 16);
  w[559] = static_cast<uint16_t>(u.positional & 0xFFFF);
  if (u.three_d) w[607] |= 0x40;
  // Three values of four words each fill words 620 to 631; the z origin is written in 2D files
  // too.
  Words o;
  add_vax(o, u.ox);
  add_vax(o, u.oy);
  add_vax(o, u.oz);
  std::copy(o.begin(), o.end(), w.begin() + 620);
  return w;
}

struct P {
  int32_t x = 0, y = 0, z = 0;
};

// z is dropped without notice in 2D, so the same points serve both kinds of file at four or six
// words each.
inline void add_point(Words& w, const P& p, bool three_d) {
  add_i32(w, p.x);
  add_i32(w, p.y);
  if (three_d) add_i32(w, p.z);
}

inline Words line(const P& a, const P& b, bool d3, bool component = false) {
  Words body;
  add_point(body, a, d3);
  add_point(body, b, d3);
  return element(3, body, component);
}

// Line string (4), shape (6) or curve (11).
inline Words multi(int type, const std::vector<P>& pts, bool d3, bool component = false) {
  // Braces make this one word holding the vertex count; parentheses would make that many zero
  // words.
  Words body = {static_cast<uint16_t>(pts.size())};
  for (const P& p : pts) add_point(body, p, d3);
  return element(type, body, component);
}

// 2D stores one angle in two words: 30 degrees is 10800000. 3D stores a quaternion in eight words,
// scalar part first.
inline void add_rotation(Words& w, double degrees, bool d3) {
  if (!d3) {
    add_i32(w, std::llround(degrees * 360000.0));
    return;
  }
  // Dividing by 360 instead of 180 gives the half angle a quaternion needs. The scale 2^31 - 1
  // keeps 1.0 within a signed 32-bit value: no rotation gives 2147483647, 0, 0, 0, and 180 degrees
  // gives 0, 0, 0, 2147483647.
  const double h = degrees * 3.14159265358979323846 / 360.0;  // about Z
  add_i32(w, std::llround(std::cos(h) * 2147483647.0));
  add_i32(w, 0);
  add_i32(w, 0);
  add_i32(w, std::llround(std::sin(h) * 2147483647.0));
}

// What ellipses and arcs share after their angles: the axes, the rotation and
// the origin.
inline void add_axes_rotation_origin(Words& body, double primary, double secondary, double rotation, double x,
                                     double y, double z, bool d3) {
  // The order is fixed by the format: 18 words in 2D, 28 in 3D. Axes and origin are doubles here,
  // unlike the integer vertices of lines.
  add_vax(body, primary);
  add_vax(body, secondary);
  add_rotation(body, rotation, d3);
  add_vax(body, x);
  add_vax(body, y);
  if (d3) add_vax(body, z);
}

inline Words ellipse(double primary, double secondary, double rotation, double x, double y, double z, bool d3,
                     bool component = false) {
  Words body;
  add_axes_rotation_origin(body, primary, secondary, rotation, x, y, z, d3);
  return element(15, body, component);
}

inline Words arc(double start, double sweep, double primary, double secondary, double rotation, double x, double y,
                 double z, bool d3, bool component = false) {
  Words body;
  add_i32(body, std::llround(start * 360000.0));
  // The sweep is sign and magnitude, not two's complement like the start angle: bit 15 of the
  // first word means negative. A sweep of -90 has magnitude 32400000 and gives 0x81EE 0x6280; +90
  // gives 0x01EE 0x6280. The magnitude must stay below 2^31, about 5965 degrees, or it spills into
  // the sign bit.
  const uint32_t magnitude = static_cast<uint32_t>(std::llround(std::fabs(sweep) * 360000.0));
  body.push_back(static_cast<uint16_t>((sweep < 0 ? 0x8000 : 0) | (magnitude >> 16)));
  body.push_back(static_cast<uint16_t>(magnitude & 0xFFFF));
  add_axes_rotation_origin(body, primary, secondary, rotation, x, y, z, d3);
  return element(16, body, component);
}

inline Words text(const P& origin, bool d3, bool component = false) {
  Words body = {0};
  add_i32(body, 1000);
  add_i32(body, 1000);
  add_rotation(body, 0, d3);
  add_point(body, origin, d3);
  body.push_back(2);
  // The first character sits in the low byte because file_bytes writes that byte first.
  body.push_back(0x4241);  // "AB"
  return element(17, body, component);
}

// A complex header (12 chain, 14 shape, 2 cell) followed by its components.
inline std::vector<Words> complex(int type, std::vector<Words> components) {
  Words h = element(type, Words(type == 2 ? 28 : 6, 0));
  // The total counts the header's own words after word 18, then every component in full. A 2D
  // shape of a 26-word line and a 27-word line string gives 5 + 26 + 27 = 58.
  std::size_t total = h.size() - 19;
  for (Words& c : components) {
    // Set here on the function's own copies, so callers can pass plain elements.
    c[0] |= 0x80;
    total += c.size();
  }
  h[18] = static_cast<uint16_t>(total);
  // A cell header carries no component count; its word 19 stays zero.
  if (type != 2) h[19] = static_cast<uint16_t>(components.size());
  std::vector<Words> out = {h};
  out.insert(out.end(), components.begin(), components.end());
  return out;
}

// Bytes go out low first whatever the host's order, while add_i32 puts the high word first:
// 0x00010002 becomes 01 00 02 00. The closing 0xFFFF word is the end-of-design marker.
inline std::string file_bytes(const std::vector<Words>& elements) {
  std::string out;
  for (const Words& e : elements)
    for (uint16_t v : e) {
      out.push_back(static_cast<char>(v & 0xFF));
      out.push_back(static_cast<char>(v >> 8));
    }
  out += "\xFF\xFF";
  return out;
}

// Every graphic type the exporter decodes, in a file of the given units.
inline std::vector<Words> every_type(const Units& u) {
  const bool d = u.three_d;
  std::vector<Words> e = {control_block(u)};
  auto add = [&](std::vector<Words> more) { e.insert(e.end(), more.begin(), more.end()); };
  e.push_back(line({1000, 2000, 300}, {5000, 7000, 900}, d));
  e.push_back(multi(4, {{0, 0, 0}, {1000, 0, 50}, {1000, 1000, 100}}, d));
  e.push_back(multi(6, {{0, 0, 1}, {1000, 0, 2}, {1000, 1000, 3}, {0, 0, 1}}, d));
  e.push_back(multi(11, {{0, 0, 10}, {1000, 500, 20}, {2000, 2000, 30}, {3000, 2500, 40}, {4000, 2000, 50},
                         {5000, 3000, 60}, {6000, 3500, 70}, {7000, 3000, 80}},
                    d));
  e.push_back(multi(11, {{0, 0}, {0, 0}, {500, 0}, {500, 0}, {900, 400}, {1200, 400}}, d));  // repeated vertices
  // The arcs cover both directions, two full turns, a one-degree sliver and a zero sweep with a
  // negative rotation.
  e.push_back(arc(10, 90, 2000, 1000, 30, 5000, 6000, 700, d));
  e.push_back(arc(10, -90, 2000, 1000, 0, 0, 0, 0, d));
  e.push_back(arc(0, 720, 1000, 1000, 0, 0, 0, 0, d));
  e.push_back(arc(0, 1, 1000, 1000, 0, 0, 0, 0, d));
  e.push_back(arc(45, 0, 1500, 500, -20, -3000, 2000, 0, d));
  e.push_back(ellipse(2000, 1000, 30, 5000, 6000, 700, d));
  e.push_back(text({3000, 4000, 5000}, d));
  e.push_back(element(7, Words(d ? 22 : 18, 0)));  // a text node: no geometry of its own
  add(complex(12, {multi(4, {{0, 0}, {1000, 0}}, d), multi(4, {{1000, 0}, {1000, 1000}, {2000, 1000}}, d),
                   arc(0, 90, 1000, 1000, 0, 2000, 2000, 0, d)}));
  add(complex(14, {line({0, 0}, {1000, 0}, d), multi(4, {{1000, 0}, {1000, 1000}}, d),
                   multi(4, {{1000, 1000}, {0, 0}}, d)}));
  add(complex(14, {line({0, 0}, {1000, 0}, d), multi(4, {{1000, 0}, {1000, 1000}}, d)}));  // does not close
  add(complex(2, {line({0, 0}, {500, 500}, d), text({100, 200, 300}, d), ellipse(300, 200, 0, 0, 0, 0, d)}));
  return e;
}

// Binary mode keeps 0x0A bytes from being expanded on Windows. The close counts towards the
// result, since buffered data may fail to reach the disk only then.
inline bool write_file(const std::string& path, const std::string& bytes) {
  platform::FilePtr f = platform::file_open(path, "wb");
  return f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size() && platform::file_close(f);
}

}  // namespace dgnfix
