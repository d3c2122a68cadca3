// The geometry of a GeoPackage row: the GeoPackage binary header ("GP",
// version, flags, SRS id, envelope) and the ISO WKB after it, read into flat
// lists of points a drawing needs.
//
// Accepted: Point, LineString, Polygon, MultiPoint, MultiLineString,
// MultiPolygon and GeometryCollection, each in XY, Z, M or ZM (the ISO codes
// 1000, 2000, 3000 added, or the 0x80000000 / 0x40000000 flags); either byte
// order, in the header and in every WKB part on its own. Z and M are read
// past and dropped. Every count is checked against the bytes left before
// anything is taken for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavex {

// What a run of points is drawn as.
enum class PartKind : uint8_t {
  point,   // one point: a mark
  line,    // a line string: a stroke
  outer,   // a polygon's first ring: a stroke, and the start of a filled area
  inner,   // a further ring of the same polygon: a stroke and a hole
};

// Geometries as flat lists: each part a run of xy points.
struct Shapes {
  struct Part {
    uint32_t first = 0;  // index of its first point in xy / 2
    uint32_t count = 0;
    PartKind kind = PartKind::line;
  };
  std::vector<double> xy;  // x, y, x, y, ...
  std::vector<Part> parts;
};

// Appends the parts of one GeoPackage geometry blob to `into`. An empty
// geometry (the header's flag, or empty parts) adds nothing. False with a
// reason (and `into` as it was) when the blob is not a GeoPackage geometry
// this reader knows, or a length in it runs past its end.
bool read_gpkg_geometry(const uint8_t* blob, std::size_t size, Shapes& into, std::string& error);

}  // namespace tavex
