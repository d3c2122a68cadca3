/*
 * Draws the feature layers of a GeoPackage as a PNG, an SVG or both. The rows are first read into
 * one in-memory drawing of flat vertex and part arrays with the categories sorted by name; the
 * extent of its vertices then fixes a pixel layout, and both painters work from that same drawing
 * and layout, so map, legend and scale bar match. Elements without a category lie beneath the
 * others, and fills lie beneath strokes, strokes beneath points. The pictures are written under
 * temporary names and renamed once all that were asked for are complete.
 */
#include "tools/tavexport/ex_picture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include <sqlite3.h>

#include "platform/file_io.h"
#include "platform/text.h"
#include "tools/tavexport/ex_png.h"
#include "tools/tavexport/ex_sql.h"
#include "tools/tavexport/ex_tempfile.h"
#include "tools/tavexport/ex_wkb.h"

namespace tavex {

namespace {

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kFrame{200, 200, 200};
// Shared by both painters, so a filled area looks alike in PNG and SVG.
constexpr double kFillOpacity = 0.2;
constexpr int kLegendNameChars = 40;  // longer names are cut in the PNG's legend

// The legend's row height and the scale band's height, in font pixels.
constexpr int kRowUnits = 12;
// Room for what the painters put below the map: a gap of 8, the bar of 5 and its labels, whose
// baseline in the SVG is 23 units down.
constexpr int kBandUnits = 26;

}  // namespace

// Works out all pixel positions from the data's extent. `size` bounds the longer side of the map,
// pads included; legend and margins come on top. For an extent of 4768 by 1192 and a size of 2400
// the scale is 2, the pad 8 and the inner side 2384, so a pixel is 2 units and the map 2400 by 612
// pixels.
PictureLayout picture_layout(double min_x, double min_y, double max_x, double max_y, int size, int legend_rows,
                             int name_chars, int count_chars) {
  PictureLayout l;
  size = std::clamp(size, kMinPictureSize, kMaxPictureSize);
  // The factor for font, gaps and margins, at least 1: 2400 gives 2.
  l.scale = std::max(1, static_cast<int>(std::lround(size / 1000.0)));
  l.stroke_width = std::max(2.0, size / 1000.0);  // 2 pixels at least: the nearest pixel is fully covered
  l.point_radius = 1.25 * l.stroke_width + 0.5;
  l.pad = 4 * l.scale;
  const int margin = 12 * l.scale;
  // A side without length gets one unit, the data along its middle.
  const double ew = max_x - min_x > 0 ? max_x - min_x : 1.0;
  const double eh = max_y - min_y > 0 ? max_y - min_y : 1.0;
  const int inner = size - 2 * l.pad;
  // The longer side decides, so both axes share one scale and shapes keep their proportions.
  l.units_per_pixel = std::max(ew, eh) / inner;
  // Half a unit is taken off to match the side of 1 set above: a single point at x 10 gets the
  // range 9.5 to 10.5.
  l.min_x = max_x - min_x > 0 ? min_x : min_x - 0.5;
  l.max_y = max_y - min_y > 0 ? max_y : max_y + 0.5;
  // At least one pixel for a very flat or narrow extent, then a pad on both sides so strokes at
  // the edge have room.
  l.map_width = std::max(1, static_cast<int>(std::lround(ew / l.units_per_pixel))) + 2 * l.pad;
  l.map_height = std::max(1, static_cast<int>(std::lround(eh / l.units_per_pixel))) + 2 * l.pad;
  l.map_x = margin;
  l.map_y = margin;
  l.legend_x = l.map_x + l.map_width + margin;
  // Widest name held between 10 and 40 characters, a gap of 2, then the widest count. A longest
  // name of 8 with counts of 3 digits takes 10 + 2 + 3 = 15 glyphs.
  const int chars = std::clamp(name_chars, 10, kLegendNameChars) + 2 + std::max(1, count_chars);
  // The 12 units are the swatch of 8 and the gap of 4 that both painters leave before a name.
  const int legend_width = 12 * l.scale + chars * glyph_advance(l.scale);
  l.width = l.legend_x + legend_width + margin;
  // One row more than the entries, for the heading. The picture is as high as the taller of legend
  // and map with its scale band.
  const int legend_height = (std::max(0, legend_rows) + 1) * kRowUnits * l.scale;
  l.height = margin + std::max(l.map_height + kBandUnits * l.scale, legend_height) + margin;
  return l;
}

namespace {

// What the GeoPackage holds to draw.
struct Drawing {
  // One row of a layer, as a run of consecutive entries in shapes.parts. Its category is an index
  // into names and counts, which run in parallel.
  struct Element {
    uint32_t first_part = 0;
    uint32_t parts = 0;
    int category = -1;  // index into names; -1 tied to no category
  };
  Shapes shapes;
  std::vector<Element> elements;
  std::vector<std::string> names;   // categories, by name
  std::vector<long long> counts;    // elements of each category
  long long unlinked = 0;           // elements of none
};

// Deleters that let unique_ptr close SQLite's handles on every way out.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

Stmt prepare(sqlite3* db, const std::string& sql, std::string& error) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    sqlite3_finalize(s);
    return nullptr;
  }
  return Stmt(s);
}

std::string text_of(sqlite3_stmt* s, int column) {
  // The text is fetched before the byte count because fetching may convert the value and so change
  // its length. Taking the count keeps characters after an embedded NUL.
  const unsigned char* t = sqlite3_column_text(s, column);
  return t != nullptr ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                      : std::string();
}

// Reads every feature layer's rows into the drawing, categories sorted by
// name. False with a message naming the layer and row of a bad geometry.
bool read_layers(const std::string& gpkg_path, Drawing& d, std::string& error) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(gpkg_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Takes the handle even if opening failed, since SQLite may return one that still has to be
  // closed. Declared ahead of the statements so that it is destroyed after them; a connection with
  // open statements does not close.
  Db db(raw);
  if (rc != SQLITE_OK) {
    error = "cannot read " + gpkg_path + ": " + (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory");
    return false;
  }
  std::string why;
  Stmt layers = prepare(db.get(),
                        "SELECT c.table_name, c.column_name FROM gpkg_geometry_columns c "
                        "JOIN gpkg_contents t ON t.table_name = c.table_name "
                        "WHERE t.data_type = 'features' ORDER BY c.table_name",
                        why);
  if (!layers) {
    error = "cannot read " + gpkg_path + " as a GeoPackage: " + why;
    return false;
  }
  std::vector<std::pair<std::string, std::string>> tables;
  int step;
  while ((step = sqlite3_step(layers.get())) == SQLITE_ROW) tables.push_back({text_of(layers.get(), 0), text_of(layers.get(), 1)});
  // The loop ends on any result other than a row, so a read error has to be told from the regular
  // end here. The rows of each layer are checked the same way.
  if (step != SQLITE_DONE) {
    error = "cannot read the layers of " + gpkg_path + ": " + sqlite3_errmsg(db.get());
    return false;
  }

  // Categories are numbered as they are met, because their sorted order is known only after the
  // last layer; the numbers are exchanged at the end. One category met in several layers keeps one
  // number.
  std::map<std::string, int> index;  // category name -> place met
  std::vector<long long> counts;
  for (const auto& [table, geom] : tables) {
    // The category column, when the layer has one.
    Stmt probe = prepare(db.get(), "SELECT * FROM " + quoted(table) + " LIMIT 0", why);
    if (!probe) {
      error = "cannot read the layer " + table + " of " + gpkg_path + ": " + why;
      return false;
    }
    // The query returns no rows and serves only for its column names, compared without case as
    // SQLite does.
    bool has_category = false;
    for (int c = 0; c < sqlite3_column_count(probe.get()); ++c)
      if (sqlite3_stricmp(sqlite3_column_name(probe.get(), c), "category") == 0) has_category = true;
    // A layer without the column selects NULL in its place, so the loop can read column 2 in
    // either case. Ordering by rowid makes the drawing order the same on each run.
    Stmt rows = prepare(db.get(),
                        "SELECT rowid, " + quoted(geom) + ", " + (has_category ? quoted("category") : "NULL") +
                            " FROM " + quoted(table) + " ORDER BY rowid",
                        why);
    if (!rows) {
      error = "cannot read the layer " + table + " of " + gpkg_path + ": " + why;
      return false;
    }
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
      const long long row = sqlite3_column_int64(rows.get(), 0);
      const int type = sqlite3_column_type(rows.get(), 1);
      if (type == SQLITE_NULL) continue;  // a row without geometry
      const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(rows.get(), 1));
      const std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 1));
      Drawing::Element e;
      // Taken before the geometry is read: the reader adds its parts at the end of the shared
      // list, and the difference afterwards is this element's share.
      e.first_part = static_cast<uint32_t>(d.shapes.parts.size());
      if (type != SQLITE_BLOB || !read_gpkg_geometry(blob, size, d.shapes, why)) {
        // The reader was not called for a value that is no blob, so the reason has to be supplied
        // here.
        if (type != SQLITE_BLOB) why = "the geometry is not a blob";
        error = "cannot draw row " + std::to_string(row) + " of the layer " + table + " in " + gpkg_path + ": " + why;
        return false;
      }
      if (d.shapes.xy.size() / 2 > UINT32_MAX || d.shapes.parts.size() > UINT32_MAX) {
        error = gpkg_path + " holds more points than a picture takes";
        return false;
      }
      e.parts = static_cast<uint32_t>(d.shapes.parts.size()) - e.first_part;
      const std::string name = sqlite3_column_type(rows.get(), 2) == SQLITE_NULL ? std::string() : text_of(rows.get(), 2);
      // NULL and an empty string both count as no category.
      if (name.empty()) {
        ++d.unlinked;
      } else {
        // The new number is the length of counts before it grows, so map and vector stay in step.
        auto [it, added] = index.emplace(name, static_cast<int>(counts.size()));
        if (added) counts.push_back(0);
        e.category = it->second;
        ++counts[static_cast<std::size_t>(e.category)];
      }
      d.elements.push_back(e);
    }
    if (step != SQLITE_DONE) {
      error = "cannot read the layer " + table + " of " + gpkg_path + ": " + sqlite3_errmsg(db.get());
      return false;
    }
  }
  // Categories in name order.
  std::vector<int> order(counts.size());
  // The map runs in name order. With "Road" met as 0 and "Building" as 1, the names become
  // Building, Road, order becomes {1, 0}, and the elements numbered 0 are renumbered 1 below.
  for (const auto& [name, i] : index) {
    order[static_cast<std::size_t>(i)] = static_cast<int>(d.names.size());
    d.names.push_back(name);
    d.counts.push_back(counts[static_cast<std::size_t>(i)]);
  }
  for (Drawing::Element& e : d.elements)
    if (e.category >= 0) e.category = order[static_cast<std::size_t>(e.category)];
  return true;
}

// The longest of 1, 2 or 5 times a power of ten that is at most `limit`.
double round_length(double limit) {
  // Written as a negation so that NaN also ends here, ahead of the logarithm.
  if (!(limit > 0)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(limit)));
  // Largest step first: a limit of 750 has the power 100 and gives 500, a limit of 180 passes over
  // 500 and 200 and gives 100.
  for (double m : {5.0, 2.0, 1.0})
    if (m * p * (1 + 1e-12) <= limit) return m * p;
  return p;
}

// A length as the scale bar's label: whole numbers without an exponent.
std::string length_label(double length) {
  if (length >= 1) return platform::format("%.0f units", length);
  return platform::format("%g units", length);
}

// The scale bar: its length in units and in pixels.
struct ScaleBar {
  double length = 1;
  int pixels = 1;
};

// Aims at no more than a quarter of the map without its pads. A map 2400 wide with a pad of 8 at 2
// units per pixel allows 1192 units, which rounds to 1000 units or 500 pixels. Both painters call
// this, so they show the same bar.
ScaleBar scale_bar(const PictureLayout& l) {
  ScaleBar b;
  b.length = round_length(0.25 * (l.map_width - 2 * l.pad) * l.units_per_pixel);
  b.pixels = std::max(1, static_cast<int>(std::lround(b.length / l.units_per_pixel)));
  return b;
}

Rgb colour_of(const Drawing& d, int category) {
  return category < 0 ? kUnlinkedGrey : category_colour(d.names[static_cast<std::size_t>(category)]);
}

// The elements in drawing order: those tied to no category first, beneath.
template <typename F>
void each_element(const Drawing& d, F f) {
  // Two passes over the list instead of a sort, so the reading order is kept within each group.
  for (const Drawing::Element& e : d.elements)
    if (e.category < 0) f(e);
  for (const Drawing::Element& e : d.elements)
    if (e.category >= 0) f(e);
}

// The polygons of an element: for each, the indexes of its rings' parts.
template <typename F>
void each_polygon(const Drawing& d, const Drawing::Element& e, F f) {
  // An outer ring starts a new polygon and hands over the one before it; the last is handed over
  // after the loop. Parts of the kinds outer, inner, outer give two calls, with rings {0, 1} and
  // {2}. An inner ring with no outer before it is dropped, and lines and points are passed over.
  std::vector<uint32_t> rings;
  for (uint32_t i = e.first_part; i < e.first_part + e.parts; ++i) {
    const Shapes::Part& p = d.shapes.parts[i];
    if (p.kind == PartKind::outer) {
      if (!rings.empty()) f(rings);
      rings.clear();
    }
    if (p.kind == PartKind::outer || (p.kind == PartKind::inner && !rings.empty())) rings.push_back(i);
  }
  if (!rings.empty()) f(rings);
}

// Paints from the bottom up, as later pixels cover earlier ones: fills, strokes, points, the white
// margins, then frame, legend and scale bar.
RgbImage draw_png(const Drawing& d, const PictureLayout& l) {
  RgbImage img(l.width, l.height);
  const std::vector<double>& xy = d.shapes.xy;
  // Translucent fills, beneath every stroke.
  std::vector<std::vector<double>> rings;
  each_element(d, [&](const Drawing::Element& e) {
    each_polygon(d, e, [&](const std::vector<uint32_t>& parts) {
      // All rings of a polygon are passed in one call so that inner rings can be left out of the
      // fill.
      rings.assign(parts.size(), {});
      for (std::size_t r = 0; r < parts.size(); ++r) {
        const Shapes::Part& p = d.shapes.parts[parts[r]];
        for (uint32_t k = p.first; k < p.first + p.count; ++k) {
          rings[r].push_back(l.px(xy[2 * k]));
          rings[r].push_back(l.py(xy[2 * k + 1]));
        }
      }
      fill_rings(img, rings, colour_of(d, e.category), kFillOpacity);
    });
  });
  // Lines and rings, then the points above them.
  each_element(d, [&](const Drawing::Element& e) {
    const Rgb c = colour_of(d, e.category);
    for (uint32_t i = e.first_part; i < e.first_part + e.parts; ++i) {
      const Shapes::Part& p = d.shapes.parts[i];
      if (p.kind == PartKind::point) continue;
      // A part of a single vertex has no segment, so the loop below would draw nothing for it; a
      // dot as wide as the stroke stands in.
      if (p.count == 1) disc(img, l.px(xy[2 * p.first]), l.py(xy[2 * p.first + 1]), l.stroke_width / 2, c);
      for (uint32_t k = p.first; k + 1 < p.first + p.count; ++k)
        stroke_segment(img, l.px(xy[2 * k]), l.py(xy[2 * k + 1]), l.px(xy[2 * k + 2]), l.py(xy[2 * k + 3]),
                       l.stroke_width, c);
    }
  });
  // A pass of its own, so that a point is not covered by the line of an element drawn later.
  each_element(d, [&](const Drawing::Element& e) {
    const Rgb c = colour_of(d, e.category);
    for (uint32_t i = e.first_part; i < e.first_part + e.parts; ++i) {
      const Shapes::Part& p = d.shapes.parts[i];
      if (p.kind == PartKind::point) disc(img, l.px(xy[2 * p.first]), l.py(xy[2 * p.first + 1]), l.point_radius, c);
    }
  });
  // Over the map's edges only the frame: what strokes ran into the margin goes.
  const int g = l.scale;
  // The strokes are not clipped while drawing. This has to come before the legend and the scale
  // bar, which stand in the margins being wiped. One pixel around the map is left for the frame.
  fill_rect(img, 0, 0, l.width, l.map_y - 1, {255, 255, 255});
  fill_rect(img, 0, 0, l.map_x - 1, l.height, {255, 255, 255});
  fill_rect(img, l.map_x + l.map_width + 1, 0, l.width, l.height, {255, 255, 255});
  fill_rect(img, 0, l.map_y + l.map_height + 1, l.width, l.height, {255, 255, 255});
  frame_rect(img, l.map_x - 1, l.map_y - 1, l.map_width + 2, l.map_height + 2, kFrame);

  // The legend.
  const int row = kRowUnits * g, swatch = 8 * g;
  const int right = l.width - 12 * g;  // the margin
  int y = l.map_y;
  draw_text(img, l.legend_x, y, "Categories", g, kBlack, right);
  int count_chars = 1;
  for (long long n : d.counts) count_chars = std::max(count_chars, static_cast<int>(std::to_string(n).size()));
  count_chars = std::max(count_chars, static_cast<int>(std::to_string(d.unlinked).size()));
  const int count_right = right;
  auto legend_row = [&](const std::string& name, Rgb c, long long count) {
    // Moves down before drawing, because the heading has taken the first row.
    y += row;
    fill_rect(img, l.legend_x, y, swatch, swatch - g, c);
    const std::string n = std::to_string(count);
    // Counts are aligned at the right, so the start depends on the number of digits; the name is
    // cut one glyph before it.
    const int count_x = count_right - static_cast<int>(n.size()) * glyph_advance(g);
    draw_text(img, l.legend_x + swatch + 4 * g, y, name, g, kBlack, count_x - glyph_advance(g));
    draw_text(img, count_x, y, n, g, kBlack, l.width);
  };
  for (std::size_t i = 0; i < d.names.size(); ++i) legend_row(d.names[i], category_colour(d.names[i]), d.counts[i]);
  // Present only when there are such elements, as in the row count the layout was made for.
  if (d.unlinked > 0) legend_row("unlinked", kUnlinkedGrey, d.unlinked);

  // The scale bar below the map: half filled, its length written at its end.
  const ScaleBar bar = scale_bar(l);
  const int by = l.map_y + l.map_height + 8 * g;
  frame_rect(img, l.map_x, by, bar.pixels, 5 * g, kBlack);
  fill_rect(img, l.map_x, by, bar.pixels / 2, 5 * g, kBlack);
  draw_text(img, l.map_x, by + 8 * g, "0", g, kBlack, l.width);
  const std::string label = length_label(bar.length);
  // Starts about at the bar's end, but at least three glyphs from its beginning, so that a short
  // bar does not put the label over the "0".
  draw_text(img, std::max(l.map_x + 3 * glyph_advance(g), l.map_x + bar.pixels - glyph_advance(g) / 2), by + 8 * g,
            label, g, kBlack, l.width);
  return img;
}

// Text for XML: the five special characters as references, control
// characters and bytes that are not UTF-8 as '?'.
std::string xml_escaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Tab, line feed and carriage return are the control characters XML 1.0 allows, so they
        // stay.
        default: out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F ? '?' : static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The length that the lead byte announces. Continuation bytes and C0 and C1 give 0. F5 to FF
    // come out as 3 here and are refused by the last test of the next line.
    const int n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool ok = n > 0 && i + n <= s.size() && !(c >= 0xF0 && c > 0xF4);
    // The other bytes must be of the form 10xxxxxx; the bounds were checked before, so this does
    // not read past the end.
    for (int k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
    }
    if (ok && n == 4) {
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      // Refuses overlong forms after F0 and values above U+10FFFF after F4.
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      // Moves on by one byte only, so that good text right after a bad byte survives: a lone E9
      // followed by "t" becomes "?t".
      out += '?';
      ++i;
    }
  }
  return out;
}

// Keeps the paths short: 12.50 becomes "12.5" and 100.00 becomes "100". The zeros are stripped
// only as far as the point, which is why it is removed in a step of its own. A tiny negative value
// would leave "-0" and is written as "0".
std::string num(double v) {
  std::string s = platform::format("%.2f", v);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// The same picture as the PNG, but with the strokes at the map's edge cut by a clip path instead
// of painted over, and with paths gathered by category.
std::string draw_svg(const Drawing& d, const PictureLayout& l) {
  const std::vector<double>& xy = d.shapes.xy;
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += platform::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n", l.width,
      l.height, l.width, l.height);
  out += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out += platform::format("<clipPath id=\"map\"><rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/></clipPath>\n",
                          l.map_x, l.map_y, l.map_width, l.map_height);
  // One path a category and kind: fills, then strokes, then point marks.
  const int groups = static_cast<int>(d.names.size());
  auto category_attr = [&](int c) {
    return c < 0 ? std::string(" data-unlinked=\"true\"") : " data-category=\"" + xml_escaped(d.names[static_cast<std::size_t>(c)]) + "\"";
  };
  // paint: "fill" or "stroke", the one the group's paths are coloured by.
  auto run = [&](const char* paint, auto&& part_path) {
    // Starts at -1 so that the unlinked elements come first and lie beneath. The element list is
    // gone through once for each category, and a category with nothing of the kind being drawn
    // gets no path.
    for (int c = -1; c < groups; ++c) {
      std::string path;
      for (const Drawing::Element& e : d.elements)
        if (e.category == c) part_path(e, path);
      if (path.empty()) continue;
      out += "<path" + category_attr(c) + " " + paint + "=\"" + hex_colour(colour_of(d, c)) + "\" d=\"" + path + "\"/>\n";
    }
  };
  auto point_at = [&](uint32_t k) { return num(l.px(xy[2 * k])) + " " + num(l.py(xy[2 * k + 1])); };
  out += "<g clip-path=\"url(#map)\">\n";
  out += platform::format("<g stroke=\"none\" fill-rule=\"evenodd\" fill-opacity=\"%g\">\n", kFillOpacity);
  run("fill", [&](const Drawing::Element& e, std::string& path) {
    each_polygon(d, e, [&](const std::vector<uint32_t>& parts) {
      for (uint32_t i : parts) {
        const Shapes::Part& p = d.shapes.parts[i];
        for (uint32_t k = p.first; k < p.first + p.count; ++k) {
          // Each ring is a subpath of its own, such as M1 1L5 1L5 4Z; the even-odd rule of the
          // group then leaves the inner rings open.
          path += k == p.first ? 'M' : 'L';
          path += point_at(k);
        }
        path += "Z";
      }
    });
  });
  out += "</g>\n";
  out += "<g fill=\"none\" stroke-width=\"" + num(l.stroke_width) +
         "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  run("stroke", [&](const Drawing::Element& e, std::string& path) {
    for (uint32_t i = e.first_part; i < e.first_part + e.parts; ++i) {
      const Shapes::Part& p = d.shapes.parts[i];
      if (p.kind == PartKind::point) continue;
      for (uint32_t k = p.first; k < p.first + p.count; ++k) {
        path += k == p.first ? 'M' : 'L';
        path += point_at(k);
      }
      // A subpath of a lone move paints nothing. A segment of no length with round caps gives a
      // dot, like the disc in the PNG.
      if (p.count == 1) path += "h0";
      // Rings are closed so that their ends meet in a join instead of two caps.
      if (p.kind != PartKind::line) path += "Z";
    }
  });
  out += "</g>\n";
  // Points are drawn as round caps on segments without length, so the stroke width is the diameter
  // of the mark, and they are coloured by stroke, not fill.
  out += "<g fill=\"none\" stroke-width=\"" + num(2 * l.point_radius) + "\" stroke-linecap=\"round\">\n";
  run("stroke", [&](const Drawing::Element& e, std::string& path) {
    for (uint32_t i = e.first_part; i < e.first_part + e.parts; ++i) {
      const Shapes::Part& p = d.shapes.parts[i];
      if (p.kind != PartKind::point) continue;
      path += 'M';
      path += point_at(p.first);
      path += "h0";
    }
  });
  out += "</g>\n</g>\n";
  // Written after both groups are closed, so the clip path does not cut off the outer half of the
  // frame's line.
  out += platform::format(
      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"%s\" stroke-width=\"1\"/>\n",
      l.map_x, l.map_y, l.map_width, l.map_height, hex_colour(kFrame).c_str());

  // The legend, with real text.
  const int g = l.scale, row = kRowUnits * g, swatch = 8 * g;
  const int font = 8 * g;
  const int right = l.width - 12 * g;  // the margin
  int y = l.map_y;
  out += platform::format("<g font-family=\"sans-serif\" font-size=\"%d\" fill=\"#000000\">\n", font);
  // SVG places text by its baseline, hence the 7 units added to the row's top, the height of a
  // swatch.
  out += platform::format("<text x=\"%d\" y=\"%d\">Categories</text>\n", l.legend_x, y + 7 * g);
  auto legend_row = [&](const std::string& name, Rgb c, long long count) {
    y += row;
    out += platform::format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", l.legend_x, y, swatch,
                            swatch - g, hex_colour(c).c_str());
    // Category names are data from the GeoPackage and have to be escaped before they go into the
    // markup.
    out += platform::format("<text x=\"%d\" y=\"%d\">", l.legend_x + swatch + 4 * g, y + 7 * g) + xml_escaped(name) +
           "</text>\n";
    out += platform::format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%lld</text>\n", right, y + 7 * g, count);
  };
  for (std::size_t i = 0; i < d.names.size(); ++i) legend_row(d.names[i], category_colour(d.names[i]), d.counts[i]);
  if (d.unlinked > 0) legend_row("unlinked", kUnlinkedGrey, d.unlinked);

  const ScaleBar bar = scale_bar(l);
  const int by = l.map_y + l.map_height + 8 * g;
  out += platform::format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#000000\"/>\n",
                          l.map_x, by, bar.pixels, 5 * g);
  // Has no fill of its own and takes the black of the surrounding group.
  out += platform::format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>\n", l.map_x, by, bar.pixels / 2, 5 * g);
  out += platform::format("<text x=\"%d\" y=\"%d\">0</text>\n", l.map_x, by + 15 * g);
  out += platform::format("<text x=\"%d\" y=\"%d\">%s</text>\n", l.map_x + bar.pixels, by + 15 * g,
                          length_label(bar.length).c_str());
  out += "</g>\n</svg>\n";
  return out;
}

// Writes bytes to a file, whole or with a message.
bool write_bytes(const std::string& path, const std::string& bytes, std::string& error) {
  platform::FilePtr f = platform::file_open(path, "wb");
  if (!f) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // The close is checked as well, since buffered bytes may be written, and fail, only then.
  if (!platform::file_write(f.get(), bytes.data(), bytes.size()) || !platform::file_close(f)) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// Reads, measures, lays out, paints, then puts the files in place. Either path in the request may
// be empty, and that picture is not made. The summary is filled in only on success.
bool write_picture(const std::string& gpkg_path, const PictureRequest& request, PictureSummary& summary,
                   std::string& error) {
  summary = PictureSummary{};
  Drawing d;
  if (!read_layers(gpkg_path, d, error)) return false;
  const std::vector<double>& xy = d.shapes.xy;
  if (xy.empty()) {
    error = gpkg_path + " holds no geometry to draw";
    return false;
  }
  // The box starts from the first vertex, which is why an empty list has to be refused before.
  double min_x = xy[0], max_x = xy[0], min_y = xy[1], max_y = xy[1];
  for (std::size_t i = 0; i < xy.size(); i += 2) {
    min_x = std::min(min_x, xy[i]);
    max_x = std::max(max_x, xy[i]);
    min_y = std::min(min_y, xy[i + 1]);
    max_y = std::max(max_y, xy[i + 1]);
  }
  // Finite coordinates can still have an infinite difference: from -1e308 to 1e308 is more than a
  // double holds. The layout divides by and rounds these lengths, so such an extent is stopped
  // here.
  if (!std::isfinite(max_x - min_x) || !std::isfinite(max_y - min_y)) {
    error = gpkg_path + ": the extent of its geometry is too large to draw";
    return false;
  }
  int name_chars = 8;  // "unlinked"
  int count_chars = static_cast<int>(std::to_string(d.unlinked).size());
  for (std::size_t i = 0; i < d.names.size(); ++i) {
    // Measured in bytes, so a name with characters outside ASCII asks for more room than it has
    // letters.
    name_chars = std::max(name_chars, static_cast<int>(d.names[i].size()));
    count_chars = std::max(count_chars, static_cast<int>(std::to_string(d.counts[i]).size()));
  }
  // Must agree with the legend rows the painters write, as the layout reserves its height from it.
  const int rows = static_cast<int>(d.names.size()) + (d.unlinked > 0 ? 1 : 0);
  const PictureLayout l = picture_layout(min_x, min_y, max_x, max_y, request.size, rows, name_chars, count_chars);

  // Both pictures under temporary names first, then into place.
  std::vector<std::pair<std::string, std::string>> done;  // temporary, final
  auto give_up = [&]() {
    for (const auto& [tmp, final_path] : done) remove_temporary(tmp);
    return false;
  };
  if (!request.png_path.empty()) {
    const std::string tmp = temporary_beside(request.png_path, ".png");
    // Noted before writing, so that give_up also removes a file that was only partly written.
    done.push_back({tmp, request.png_path});
    if (!write_bytes(tmp, encode_png(draw_png(d, l)), error)) return give_up();
  }
  if (!request.svg_path.empty()) {
    const std::string tmp = temporary_beside(request.svg_path, ".svg");
    done.push_back({tmp, request.svg_path});
    if (!write_bytes(tmp, draw_svg(d, l), error)) return give_up();
  }
  // Renaming starts only when all pictures are complete, so a failure while painting or writing
  // leaves earlier pictures as they were.
  for (const auto& [tmp, final_path] : done) {
    if (!platform::file_rename(tmp, final_path)) {
      error = "cannot put the picture in place at " + final_path + ": " + std::strerror(errno);
      return give_up();
    }
  }
  summary.width = l.width;
  summary.height = l.height;
  // The number of legend rows, so the unlinked row is counted in when there is one.
  summary.categories = rows;
  summary.elements = static_cast<long long>(d.elements.size());
  summary.layout = l;
  return true;
}

}  // namespace tavex
