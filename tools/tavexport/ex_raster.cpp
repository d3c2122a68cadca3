/*
 * Paints shapes and text into an RgbImage through two writers of pixels: blend, which mixes a
 * colour in by coverage, and fill_rect, which overwrites. Strokes, discs and ring fills work out a
 * coverage or opacity for each pixel and hand it to blend; frames and text are built from
 * fill_rect. Both writers cut to the image, so callers may pass shapes that lie partly or wholly
 * outside. No state is kept between calls: what is drawn later lies on top, so the order of calls
 * makes the picture.
 */
#include "tools/tavexport/ex_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavex {

Rgb category_colour(const std::string& name) {
  uint32_t h = 2166136261u;
  // The bytes are taken unsigned: with a signed char, those above 127 would flip the high bits of
  // the hash and give other colours on other platforms. The product wraps at 32 bits, as FNV-1a
  // needs.
  for (unsigned char ch : name) {
    h ^= ch;
    h *= 16777619u;
  }
  // Hue on a circle of six sectors, from 0 to just under 6; its whole part picks the case below.
  const double hue = (h % 360) / 60.0;
  // Three brightnesses and two saturations by other bits of the hash, so
  // names whose hues fall close still differ.
  static const double kValue[3] = {0.55, 0.72, 0.90};
  const double v = kValue[(h >> 12) % 3], s = (h >> 20) & 1 ? 0.95 : 0.70;
  // Example: "a" hashes to 0xE40C292C, which gives hue 340 / 60 = 5.67, v 0.90 and s 0.70. Then c
  // is 0.63, x 0.21 and m 0.27, and the default case yields red 0.90, green 0.27 and blue 0.48.
  const double c = v * s, x = c * (1 - std::fabs(std::fmod(hue, 2.0) - 1)), m = v - c;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(hue)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  auto byte = [m](double t) { return static_cast<uint8_t>(std::lround((t + m) * 255)); };
  return {byte(r), byte(g), byte(b)};
}

std::string hex_colour(Rgb c) {
  // Exactly enough: the '#', six digits and the closing zero.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

// The test !(a > 0) turns away NaN as well as zero and negative coverage; disc relies on this for
// the corners of its box.
void blend(RgbImage& img, int x, int y, Rgb c, double a) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height || !(a > 0)) return;
  if (a > 1) a = 1;
  uint8_t* p = img.pixel(x, y);
  // Rounded to the nearest: the value stays within 0..255, so adding a half and cutting is enough.
  auto mix = [a](uint8_t dst, uint8_t src) { return static_cast<uint8_t>(dst + (src - dst) * a + 0.5); };
  // The difference is taken in int, so it may be negative: 255 mixed with 0 at 0.25 gives 255 -
  // 63.75 + 0.5 = 191.75, stored as 191.
  p[0] = mix(p[0], c.r);
  p[1] = mix(p[1], c.g);
  p[2] = mix(p[2], c.b);
}

void stroke_segment(RgbImage& img, double x0, double y0, double x1, double y1, double width, Rgb c) {
  const double hw = width / 2;
  const double dx = x1 - x0, dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  // Walks the longer axis one pixel at a time and, across it, the pixels
  // within reach of the segment there.
  const bool steep = std::fabs(dy) > std::fabs(dx);
  const double a0 = steep ? y0 : x0, a1 = steep ? y1 : x1;
  const double b0 = steep ? x0 : y0, b1 = steep ? x1 : y1;
  const int along_max = (steep ? img.height : img.width) - 1;
  const int across_max = (steep ? img.width : img.height) - 1;
  // Along the longer axis the slope stays within -1..1. The divisor is 0 only for a segment of no
  // length, which is then drawn as a round dot.
  const double slope = a1 != a0 ? (b1 - b0) / (a1 - a0) : 0;
  // A pixel centre is touched within hw + 0.5 of the segment: that far
  // beyond its ends along, and that far times the slope's stretch across.
  const double edge = hw + 0.5, edge2 = edge * edge;
  // For strokes up to one pixel wide, -1 is a value no squared distance reaches, so their coverage
  // always comes from the distance. For wider ones it spares the square root inside.
  const double full2 = hw > 0.5 ? (hw - 0.5) * (hw - 0.5) : -1;  // fully covered within
  const double reach = edge * std::sqrt(1 + slope * slope) + 0.5;
  const int from = std::max(0, static_cast<int>(std::floor(std::min(a0, a1) - edge)));
  const int to = std::min(along_max, static_cast<int>(std::ceil(std::max(a0, a1) + edge)));
  for (int a = from; a <= to; ++a) {
    const double ac = a + 0.5;
    // Held at the nearer end when the pixel lies beyond the segment, so the search for the round
    // cap stays centred on that end.
    const double at = std::clamp(ac, std::min(a0, a1), std::max(a0, a1));
    const double bc = b0 + (at - a0) * slope;
    const int bfrom = std::max(0, static_cast<int>(std::floor(bc - reach)));
    const int bto = std::min(across_max, static_cast<int>(std::ceil(bc + reach)));
    for (int b = bfrom; b <= bto; ++b) {
      const double px = steep ? b + 0.5 : ac, py = steep ? ac : b + 0.5;
      // The nearest point of the segment as a fraction of its length. Clamping it to 0..1 makes
      // the distance beyond an end run to the end point itself, which rounds the cap.
      double t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
      const double d2 = ex * ex + ey * ey;
      if (d2 >= edge2) continue;
      const double cover = d2 <= full2 ? 1.0 : std::min(1.0, edge - std::sqrt(d2));
      // Swaps the axes back to x and y for a steep segment.
      blend(img, steep ? b : a, steep ? a : b, c, cover);
    }
  }
}

// Coverage falls from 1 at radius - 0.5 to 0 at radius + 0.5: with radius 3, a centre 3 away gets
// one half. The box is a pixel wider on each side so the soft edge is not cut off.
void disc(RgbImage& img, double x, double y, double radius, Rgb c) {
  const int x0 = static_cast<int>(std::floor(x - radius - 1)), x1 = static_cast<int>(std::ceil(x + radius + 1));
  const int y0 = static_cast<int>(std::floor(y - radius - 1)), y1 = static_cast<int>(std::ceil(y + radius + 1));
  for (int j = std::max(0, y0); j <= std::min(img.height - 1, y1); ++j)
    for (int i = std::max(0, x0); i <= std::min(img.width - 1, x1); ++i) {
      const double d = std::hypot(i + 0.5 - x, j + 0.5 - y);
      blend(img, i, j, c, std::min(1.0, radius + 0.5 - d));
    }
}

void fill_rings(RgbImage& img, const std::vector<std::vector<double>>& rings, Rgb c, double alpha) {
  // Starting values the wrong way round: without any point, top stays above bottom and nothing is
  // filled.
  double top = 1e300, bottom = -1e300;
  for (const auto& r : rings)
    for (std::size_t i = 1; i < r.size(); i += 2) {
      top = std::min(top, r[i]);
      bottom = std::max(bottom, r[i]);
    }
  if (!(top <= bottom)) return;
  const int y0 = std::max(0, static_cast<int>(std::floor(top))), y1 = std::min(img.height - 1, static_cast<int>(std::ceil(bottom)));
  std::vector<double> xs;
  for (int y = y0; y <= y1; ++y) {
    // Each row is sampled at the height of its pixel centres.
    const double yc = y + 0.5;
    xs.clear();
    for (const auto& r : rings) {
      const std::size_t n = r.size() / 2;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        const double ya = r[2 * i + 1], yb = r[2 * j + 1];
        // An edge counts when exactly one of its ends is at or above the scan line. A corner on
        // the line that the ring passes through is thus counted once and a tip twice or not at
        // all, so crossings come in pairs. Level edges drop out too, which keeps the division
        // below from dividing by 0.
        if ((ya <= yc) == (yb <= yc)) continue;
        const double xa = r[2 * i], xb = r[2 * j];
        xs.push_back(xa + (yc - ya) * (xb - xa) / (yb - ya));
      }
    }
    // Crossings of all rings are sorted together, which makes the holes. With an outer ring
    // crossed at 2 and 10 and an inner one at 5 and 7, the pairs 2-5 and 7-10 fill pixels 2 to 4
    // and 7 to 9.
    std::sort(xs.begin(), xs.end());
    for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Pixels whose centre lies between the two crossings.
      const int from = std::max(0, static_cast<int>(std::ceil(xs[k] - 0.5)));
      const int to = std::min(img.width - 1, static_cast<int>(std::floor(xs[k + 1] - 0.5)));
      for (int x = from; x <= to; ++x) blend(img, x, y, c, alpha);
    }
  }
}

// Overwrites without blending; a width or height of 0 or less paints nothing.
void fill_rect(RgbImage& img, int x, int y, int w, int h, Rgb c) {
  for (int j = std::max(0, y); j < std::min(img.height, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(img.width, x + w); ++i) {
      uint8_t* p = img.pixel(i, j);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
}

// The four sides lie inside the rectangle, so the outline covers no more than fill_rect would.
// Corners are painted twice, which is harmless because the paint is opaque.
void frame_rect(RgbImage& img, int x, int y, int w, int h, Rgb c) {
  fill_rect(img, x, y, w, 1, c);
  fill_rect(img, x, y + h - 1, w, 1, c);
  fill_rect(img, x, y, 1, h, c);
  fill_rect(img, x + w - 1, y, 1, h, c);
}

namespace {

// A 5 x 7 pixel font: one byte a row, top row first, bit 4 the left column.
// Lower case letters with descenders sit one row low: `drop` is 1.
struct Glyph {
  char c;
  unsigned char rows[7];
  int drop;
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, 0}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, 0},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, 0}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, 0},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, 0}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, 0},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, 0}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, 0},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, 0}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, 0},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, 0}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, 0},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, 0}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, 0},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, 0}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, 0},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, 0}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, 0},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, 0}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, 0},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, 0}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, 0},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, 0}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, 0},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, 0}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, 0},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, 0}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, 0},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, 0}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, 0},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, 0}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, 0},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, 0}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, 0},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, 0}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, 0},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}, 0}, {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, 0},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}, 0}, {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, 0},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}, 0}, {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, 0},
    {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}, 1}, {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, 0},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}, 0}, {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, 1},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}, 0}, {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, 0},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}, 0}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, 0},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}, 0}, {'p', {0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10}, 1},
    {'q', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x01}, 1}, {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, 0},
    {'s', {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E}, 0}, {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, 0},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}, 0}, {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, 0},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}, 0}, {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, 0},
    {'y', {0x00, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E}, 1}, {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, 0},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, 0}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, 0},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, 0}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}, 0},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, 0}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}, 0},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}, 0}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, 0},
    {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}, 0}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}, 0},
    {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, 0}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}, 0},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}, 0}, {' ', {0, 0, 0, 0, 0, 0, 0}, 0},
};

// Falls back to the '?' entry, so that entry must stay in the table; the final return only serves
// a table without it.
const Glyph& glyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return g;
  for (const Glyph& g : kFont)
    if (g.c == '?') return g;
  return kFont[0];
}

}  // namespace

// Works byte by byte: a character of several bytes shows as several '?', and so does a line break,
// which starts no new line.
void draw_text(RgbImage& img, int x, int y, const std::string& text, int scale, Rgb c, int max_x) {
  for (char ch : text) {
    // Only the five inked columns must fit, not the gap after them: at scale 2 a character at x =
    // 90 still fits a max_x of 100.
    if (x + 5 * scale > max_x) break;
    const Glyph& g = glyph(ch);
    // With a drop of 1 the last row lands on font row 7, still within the nine rows of
    // glyph_height.
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col)
        if ((g.rows[r] >> (4 - col)) & 1) fill_rect(img, x + col * scale, y + (r + g.drop) * scale, scale, scale, c);
    x += glyph_advance(scale);
  }
}

}  // namespace tavex
