// Element geometry decoded from a design file's own words, in the form GDAL's
// design-file reader gives it, so a GeoPackage written from it reads the same
// in any GIS:
//   line (3), line string (4)         LineString
//   shape (6)                         Polygon (its vertices as the ring)
//   curve (11)                        LineString, the curve stroked through its
//                                     inner vertices, 5 points per vertex
//   ellipse (15), arc (16)            LineString, one point every 5 degrees of
//                                     sweep (at most 90 points); a sweep of 0 is a
//                                     full turn
//   text (17)                         Point at the text's origin
//   complex chain (12)                MultiLineString of its line-like components
//   complex shape (14)                Polygon of its line-like components joined in
//                                     order; empty when they do not close
// Other types (cells themselves, text nodes, ...) have no geometry of their own.
//
// Coordinates are in master units: (value - global origin) / (sub-units per
// master x positional units per sub-unit), both from the control block; a
// control block with either left at 0 gives a scale of 1. 3D files (control
// block flag) keep Z; arcs and ellipses of 3D files are stroked unrotated, and
// curves are stroked in the XY plane with Z 0, as GDAL's reader does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavex {

struct Vertex {
  double x = 0, y = 0, z = 0;
};

struct Geometry {
  enum Kind { kNone, kPoint, kLineString, kPolygon, kMultiLineString, kCollection };
  Kind kind = kNone;
  bool has_z = false;
  std::vector<Vertex> points;  // point (1), line string, polygon ring (empty: an empty polygon)
  std::vector<Geometry> parts;  // multi line string, collection
};

// What the control block (the first element, type 9) tells about coordinates.
struct DesignUnits {
  bool three_d = false;
  double scale = 1.0;
  double origin_x = 0, origin_y = 0, origin_z = 0;  // in positional units
};

// Reads the units from the control block's words (`count` of them). False
// when the element is not a control block or too short to hold its units.
bool read_design_units(const uint16_t* w, uint32_t count, DesignUnits& units);

// A value of the 64-bit VAX D floating format from its four words as stored
// (most significant word first).
double vax_double(const uint16_t* w);

// The geometry of one element (`count` words, its full length). Complex
// headers (12, 14) need their components: `components` (with their counts)
// in file order; for other types they are not looked at. False when the
// element has no geometry or cannot be decoded (a count or length that does
// not fit the element's words).
struct ElementWords {
  const uint16_t* w = nullptr;
  uint32_t count = 0;
};
bool element_geometry(const ElementWords& element, const std::vector<ElementWords>& components,
                      const DesignUnits& units, Geometry& out);

}  // namespace tavex
