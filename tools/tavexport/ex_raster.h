// Drawing into an RgbImage: anti-aliased strokes and marks, translucent
// polygon fills, rectangles and text in a small pixel font; and the colour a
// category is drawn in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tavexport/ex_png.h"

namespace tavex {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// The colour of a category, from its name alone (FNV-1a of its bytes picks
// the hue, and one of three values and two saturations, all well away from
// grey), so a category has the same colour in every picture of every
// project.
Rgb category_colour(const std::string& name);

// The grey of elements tied to no category.
inline constexpr Rgb kUnlinkedGrey{150, 150, 150};

// "#rrggbb".
std::string hex_colour(Rgb c);

// Blends colour into pixel (x, y) with coverage a (0..1); outside the
// image nothing happens.
void blend(RgbImage& img, int x, int y, Rgb c, double a);

// A stroke of width `width` pixels along the segment (x0, y0)-(x1, y1),
// with round ends, its edge anti-aliased by each pixel centre's distance to
// the segment. Coordinates in pixels, (0, 0) the top left corner of the
// first pixel.
void stroke_segment(RgbImage& img, double x0, double y0, double x1, double y1, double width, Rgb c);

// An anti-aliased disc of `radius` pixels centred at (x, y).
void disc(RgbImage& img, double x, double y, double radius, Rgb c);

// Fills the area the rings enclose (even-odd: a ring inside another is a
// hole) with colour at opacity alpha, each pixel whose centre is inside.
// rings: lists of x, y pixel coordinates, each closed implicitly.
void fill_rings(RgbImage& img, const std::vector<std::vector<double>>& rings, Rgb c, double alpha);

// Paints the rectangle of w x h pixels from (x, y), cut to the image.
void fill_rect(RgbImage& img, int x, int y, int w, int h, Rgb c);

// The outline, one pixel wide, of that rectangle.
void frame_rect(RgbImage& img, int x, int y, int w, int h, Rgb c);

// Width in pixels of one character of the pixel font at `scale`.
inline int glyph_advance(int scale) { return 6 * scale; }
// Height in pixels of a line of the font at `scale`.
inline int glyph_height(int scale) { return 9 * scale; }

// Writes text from (x, y), its top left, in a 5 x 7 pixel font with
// letters, digits and common punctuation (others show as '?'), each font
// pixel drawn scale x scale; it stops before a character that would pass
// max_x.
void draw_text(RgbImage& img, int x, int y, const std::string& text, int scale, Rgb c, int max_x);

}  // namespace tavex
