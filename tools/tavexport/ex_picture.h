// The picture of a load: every exported element drawn in its category's
// colour, a legend of the categories and a scale bar, as a paletted PNG.
//
// The picture is drawn from the written GeoPackage: its layers' extent gives
// the size, the distinct values of their category column the legend (rows
// without a category are listed as "no feature"), and each row's geometry is
// burnt into an in-memory raster by GDAL's rasterizer; the legend and the
// scale bar are drawn with a small built-in pixel font into the same raster,
// which GDAL's PNG driver writes.
#pragma once

#include <string>

namespace tavex {

struct PictureLayout {
  int width = 0;   // the whole picture, pixels
  int height = 0;
  int map_x = 0;   // the map area: the extent, scaled to fit
  int map_y = 0;
  int map_width = 0;
  int map_height = 0;
  double units_per_pixel = 1;
};

// The size of the picture for an extent and a legend of `legend_rows`
// categories: the extent's longer side is drawn 1000 pixels long and the
// shorter one in proportion (at least 1 pixel), with a margin of 16 pixels
// around it, a band of 48 pixels below it for the scale bar and a legend panel
// of 260 pixels beside it; the picture is at least as tall as the legend. An
// extent without width or height counts as 1 unit wide or high.
PictureLayout picture_layout(double min_x, double min_y, double max_x, double max_y, int legend_rows);

struct PictureSummary {
  int width = 0;
  int height = 0;
  int categories = 0;  // legend rows
};

// Draws the picture of the GeoPackage at gpkg_path into png_path, built under
// a temporary name beside it and renamed into place when complete (a failure
// leaves png_path as it was). False with a message when the GeoPackage cannot
// be read, holds no geometry, or the picture cannot be written.
bool write_picture(const std::string& gpkg_path, const std::string& png_path, PictureSummary& summary,
                   std::string& error);

}  // namespace tavex
