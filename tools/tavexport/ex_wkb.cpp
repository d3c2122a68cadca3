/*
 * Turns a GeoPackage geometry blob into the flat point and part lists of a Shapes.
 * read_gpkg_geometry checks the header and steps over the envelope, read_wkb walks the nested
 * geometries, and read_points appends the coordinates. They share one Reader, which holds the
 * position, the bytes left and the error message. Counts are checked against the bytes left before
 * any loop trusts them, and a failure takes back what was appended.
 */
#include "tools/tavexport/ex_wkb.h"

#include <cmath>
#include <cstring>

namespace tavex {

namespace {

// Bounds the recursion, and so the stack, whatever the blob says; the outermost geometry is depth
// 0.
constexpr int kMaxDepth = 16;  // collections within collections

// A cursor over bytes it does not own; p and left must move together. u8 and u32 check the length
// themselves, but f64_at and skip do not, so their caller must have checked it first.
struct Reader {
  const uint8_t* p;
  std::size_t left;
  std::string error;

  bool need(std::size_t n, const char* what) {
    if (n <= left) return true;
    error = std::string("the geometry ends inside ") + what;
    return false;
  }
  bool u8(uint8_t& v, const char* what) {
    if (!need(1, what)) return false;
    v = *p++;
    --left;
    return true;
  }
  bool u32(bool little, uint32_t& v, const char* what) {
    if (!need(4, what)) return false;
    // Put together byte by byte, so neither the machine's byte order nor alignment matters: 01 00
    // 00 00 is 1 when little and 16777216 when big.
    v = little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24)
               : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24);
    p += 4;
    left -= 4;
    return true;
  }
  double f64_at(const uint8_t* q, bool little) const {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t{q[little ? i : 7 - i]} << (8 * i);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  void skip(std::size_t n) {
    p += n;
    left -= n;
  }
};

// Reads `count` points of `dims` coordinates each into shapes as one part
// of `kind` (nothing for a point of NaN coordinates: the empty point).
bool read_points(Reader& r, bool little, int dims, uint32_t count, PartKind kind, Shapes& out) {
  const std::size_t size = static_cast<std::size_t>(dims) * 8;
  // Dividing the bytes left avoids the overflow a product could have: with 24 bytes a point and
  // 100 left, at most 4 points are accepted.
  if (count > r.left / size) {
    r.error = "a count of " + std::to_string(count) + " points runs past the end of the geometry";
    return false;
  }
  Shapes::Part part;
  // Counted in points, not in doubles, hence the halving.
  part.first = static_cast<uint32_t>(out.xy.size() / 2);
  part.kind = kind;
  for (uint32_t i = 0; i < count; ++i) {
    // Only x and y are kept; skipping the full size passes over any z and m.
    const double x = r.f64_at(r.p, little), y = r.f64_at(r.p + 8, little);
    r.skip(size);
    if (std::isnan(x) || std::isnan(y)) {
      if (kind == PartKind::point) continue;
      r.error = "a point has no coordinates";
      return false;
    }
    if (!std::isfinite(x) || !std::isfinite(y)) {
      r.error = "a coordinate is not finite";
      return false;
    }
    out.xy.push_back(x);
    out.xy.push_back(y);
    ++part.count;
  }
  if (part.count > 0) out.parts.push_back(part);
  return true;
}

// Each nested geometry carries its own byte order and type, so both are read again at every level.
// expect is the base type the parent demands, or 0 for any.
bool read_wkb(Reader& r, Shapes& out, int depth, uint32_t expect) {
  if (depth > kMaxDepth) {
    r.error = "collections are nested too deep";
    return false;
  }
  uint8_t order;
  if (!r.u8(order, "a byte order")) return false;
  if (order > 1) {
    r.error = "unknown WKB byte order " + std::to_string(order);
    return false;
  }
  const bool little = order == 1;
  uint32_t type;
  if (!r.u32(little, type, "a geometry type")) return false;
  // Z and M can be marked by high bits or by thousands in the code: 0x80000003 and 1003 both mean
  // a polygon with z, so three coordinates a point.
  bool z = (type & 0x80000000u) != 0, m = (type & 0x40000000u) != 0;
  uint32_t code = type & 0x0FFFFFFFu;
  if (type & 0x30000000u) code = ~0u;  // flags no reader writes
  const uint32_t base = code % 1000, kind = code / 1000;
  if (kind > 3 || base < 1 || base > 7) {
    r.error = "unknown geometry type " + std::to_string(type);
    return false;
  }
  z = z || kind == 1 || kind == 3;
  m = m || kind == 2 || kind == 3;
  const int dims = 2 + (z ? 1 : 0) + (m ? 1 : 0);
  if (expect != 0 && base != expect) {
    r.error = "a collection of type " + std::to_string(expect) + " holds a part of type " + std::to_string(base);
    return false;
  }
  switch (base) {
    case 1:
      return read_points(r, little, dims, 1, PartKind::point, out);
    case 2: {
      uint32_t n;
      return r.u32(little, n, "a point count") && read_points(r, little, dims, n, PartKind::line, out);
    }
    case 3: {
      uint32_t rings;
      if (!r.u32(little, rings, "a ring count")) return false;
      // Each ring takes at least the four bytes of its point count.
      if (rings > r.left / 4) {
        r.error = "a count of " + std::to_string(rings) + " rings runs past the end of the geometry";
        return false;
      }
      for (uint32_t i = 0; i < rings; ++i) {
        uint32_t n;
        if (!r.u32(little, n, "a point count")) return false;
        if (!read_points(r, little, dims, n, i == 0 ? PartKind::outer : PartKind::inner, out)) return false;
      }
      return true;
    }
    default: {
      uint32_t n;
      if (!r.u32(little, n, "a part count")) return false;
      if (n > r.left / 9) {  // a byte order, a type and a count at least each
        r.error = "a count of " + std::to_string(n) + " parts runs past the end of the geometry";
        return false;
      }
      // Multi types hold their single type: 4 holds 1, 5 holds 2 and 6 holds 3. Type 7 takes any.
      const uint32_t part_type = base == 7 ? 0 : base - 3;
      for (uint32_t i = 0; i < n; ++i)
        if (!read_wkb(r, out, depth + 1, part_type)) return false;
      return true;
    }
  }
}

}  // namespace

bool read_gpkg_geometry(const uint8_t* blob, std::size_t size, Shapes& into, std::string& error) {
  if (size < 8 || blob[0] != 'G' || blob[1] != 'P') {
    error = "not a GeoPackage geometry (no \"GP\" header)";
    return false;
  }
  if (blob[2] != 0) {
    error = "unknown GeoPackage geometry version " + std::to_string(blob[2]);
    return false;
  }
  const uint8_t flags = blob[3];
  if (flags & 0x20) {
    error = "an extended GeoPackage geometry type";
    return false;
  }
  static const std::size_t envelope_size[8] = {0, 32, 48, 48, 64, 0, 0, 0};
  // Three bits pick the envelope: flags 0x03 give kind 1 with 32 bytes, so the geometry starts at
  // byte 40.
  const int envelope = (flags >> 1) & 7;
  if (envelope > 4) {
    error = "unknown envelope kind " + std::to_string(envelope);
    return false;
  }
  const std::size_t header = 8 + envelope_size[envelope];
  if (size < header) {
    error = "the geometry ends inside its envelope";
    return false;
  }
  // An empty geometry succeeds and adds nothing.
  if (flags & 0x10) return true;  // empty
  // Shapes may already hold earlier geometries, so a failure cuts back to these sizes and not to
  // nothing.
  const std::size_t xy = into.xy.size(), parts = into.parts.size();
  Reader r{blob + header, size - header, {}};
  if (!read_wkb(r, into, 0, 0)) {
    into.xy.resize(xy);
    into.parts.resize(parts);
    error = r.error;
    return false;
  }
  return true;
}

}  // namespace tavex
