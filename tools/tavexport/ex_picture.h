// The picture of a load: every exported element drawn as what it is (lines
// and polygon rings as anti-aliased strokes, polygons also lightly filled,
// points as small marks) in its category's colour, with a legend of the
// categories and their element counts and a scale bar in design-file units;
// as a PNG, an SVG or both.
//
// The picture is drawn from the written GeoPackage, read through SQLite: the
// feature layers gpkg_contents and gpkg_geometry_columns name, each row's
// geometry blob and its category column. Rows without a category (the layer
// "unlinked") are drawn grey, beneath the others. A category's colour comes
// from its name alone, so it is the same in every picture.
#pragma once

#include <string>

#include "tools/tavexport/ex_raster.h"

namespace tavex {

inline constexpr int kDefaultPictureSize = 2000;
inline constexpr int kMinPictureSize = 200;
inline constexpr int kMaxPictureSize = 10000;

struct PictureRequest {
  std::string png_path;  // empty: no PNG
  std::string svg_path;  // empty: no SVG
  int size = kDefaultPictureSize;  // the map's longer side, pixels (kMinPictureSize..kMaxPictureSize)
};

struct PictureLayout {
  int width = 0;  // the whole picture, pixels
  int height = 0;
  int map_x = 0;  // the map area (the extent with a padding), framed
  int map_y = 0;
  int map_width = 0;
  int map_height = 0;
  int pad = 0;             // pixels between the frame and the extent
  int scale = 1;           // pixel size of the legend's font
  double units_per_pixel = 1;
  double min_x = 0;        // the extent's left and top edges
  double max_y = 0;
  double stroke_width = 2;  // lines and rings, pixels
  double point_radius = 3;  // point marks, pixels
  int legend_x = 0;        // the legend panel's left edge
  // The pixel position of a design-file point (pixel (0, 0) covers 0..1).
  double px(double x) const { return map_x + pad + (x - min_x) / units_per_pixel; }
  double py(double y) const { return map_y + pad + (max_y - y) / units_per_pixel; }
};

// The layout of a picture of the extent min..max at `size` with a legend of
// `legend_rows` rows whose names run to `name_chars` characters and counts
// to `count_chars`: the extent's longer side drawn `size` pixels long
// (padding included) and the shorter in proportion, margins around it, a
// band for the scale bar below it and the legend panel beside it; the
// picture is at least as tall as the legend. An extent without width or
// height counts as 1 unit wide or high.
PictureLayout picture_layout(double min_x, double min_y, double max_x, double max_y, int size, int legend_rows,
                             int name_chars, int count_chars);

struct PictureSummary {
  int width = 0;
  int height = 0;
  int categories = 0;      // legend rows, the unlinked one included
  long long elements = 0;  // rows drawn
  PictureLayout layout;
};

// Draws the picture of the GeoPackage at gpkg_path into request.png_path
// and/or request.svg_path, each built under a temporary name beside it and
// renamed into place when both are complete (a failure leaves no temporary
// file, and one before the renames leaves both names as they were). False with a message when the
// GeoPackage cannot be read (a geometry blob it cannot parse names its layer
// and row), holds no geometry, or a picture cannot be written.
bool write_picture(const std::string& gpkg_path, const PictureRequest& request, PictureSummary& summary,
                   std::string& error);

}  // namespace tavex
