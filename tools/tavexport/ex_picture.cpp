#include "tools/tavexport/ex_picture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "platform/file_io.h"
#include "platform/text.h"
#include "tools/tavexport/ex_gpkg.h"

namespace tavex {

namespace {

constexpr int kMargin = 16;
constexpr int kMapSide = 1000;
constexpr int kScaleBand = 48;
constexpr int kLegendWidth = 260;
constexpr int kLegendRow = 22;
constexpr int kGlyphScale = 2;  // each font pixel drawn 2 x 2
constexpr int kAdvance = 6 * kGlyphScale;

// Palette slots.
constexpr int kWhite = 0;
constexpr int kBlack = 1;
constexpr int kGrey = 2;  // elements without a feature
constexpr int kFirstCategory = 3;

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds != nullptr) GDALClose(GDALDataset::ToHandle(ds));
  }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// A 5 x 7 pixel font: one byte a row, top row first, bit 4 the left column.
struct Glyph {
  char c;
  unsigned char rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};

const Glyph& glyph(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return g;
  for (const Glyph& g : kFont)
    if (g.c == '?') return g;
  return kFont[0];
}

// The picture's pixels, one palette slot each, drawn into before they go to
// the raster.
struct Canvas {
  int width = 0, height = 0;
  std::vector<GByte> px;
  void fill(int x, int y, int w, int h, int slot) {
    for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(width, x + w); ++i) px[static_cast<std::size_t>(j) * width + i] = static_cast<GByte>(slot);
  }
  void frame(int x, int y, int w, int h, int slot) {
    fill(x, y, w, 1, slot);
    fill(x, y + h - 1, w, 1, slot);
    fill(x, y, 1, h, slot);
    fill(x + w - 1, y, 1, h, slot);
  }
  // Text from (x, y), its top left; cut where it would pass max_x.
  void text(int x, int y, const std::string& s, int max_x) {
    for (char c : s) {
      if (x + 5 * kGlyphScale > max_x) break;
      const Glyph& g = glyph(c);
      for (int r = 0; r < 7; ++r)
        for (int col = 0; col < 5; ++col)
          if ((g.rows[r] >> (4 - col)) & 1) fill(x + col * kGlyphScale, y + r * kGlyphScale, kGlyphScale, kGlyphScale, kBlack);
      x += kAdvance;
    }
  }
};

// Distinct colours for the categories: a fixed set first, then hues spread
// by the golden angle.
GDALColorEntry category_colour(int n) {
  static const short fixed[][3] = {{230, 25, 75},  {60, 180, 75},  {0, 130, 200},  {245, 130, 48}, {145, 30, 180},
                                   {70, 200, 200}, {240, 50, 230}, {170, 110, 40}, {0, 128, 128},  {128, 0, 0},
                                   {128, 128, 0},  {0, 0, 128}};
  constexpr int kFixed = sizeof fixed / sizeof fixed[0];
  if (n < kFixed) return {fixed[n][0], fixed[n][1], fixed[n][2], 255};
  const double h = std::fmod(n * 137.508, 360.0) / 60.0;
  const double x = 1 - std::fabs(std::fmod(h, 2.0) - 1);
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
  }
  auto c = [](double v) { return static_cast<short>(40 + v * 170); };
  return {c(r), c(g), c(b), 255};
}

// The longest of 1, 2 or 5 times a power of ten that is at most `limit`.
double round_length(double limit) {
  if (!(limit > 0)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(limit)));
  for (double m : {5.0, 2.0, 1.0})
    if (m * p <= limit) return m * p;
  return p;
}

}  // namespace

PictureLayout picture_layout(double min_x, double min_y, double max_x, double max_y, int legend_rows) {
  PictureLayout l;
  const double ew = max_x - min_x > 0 ? max_x - min_x : 1.0;
  const double eh = max_y - min_y > 0 ? max_y - min_y : 1.0;
  l.units_per_pixel = std::max(ew, eh) / kMapSide;
  l.map_width = std::max(1, static_cast<int>(std::lround(ew / l.units_per_pixel)));
  l.map_height = std::max(1, static_cast<int>(std::lround(eh / l.units_per_pixel)));
  l.map_x = kMargin;
  l.map_y = kMargin;
  l.width = kMargin + l.map_width + kMargin + kLegendWidth + kMargin;
  const int legend_height = (std::max(0, legend_rows) + 1) * kLegendRow;
  l.height = kMargin + std::max(l.map_height + kScaleBand, legend_height) + kMargin;
  return l;
}

namespace {

// What the GeoPackage holds to draw: the extent of its geometries and the
// categories of its elements.
struct Survey {
  OGREnvelope extent;
  bool any = false;  // a layer has an extent
  std::set<std::string> names;
  bool unlinked = false;  // an element without a category
};

Survey survey_layers(GDALDataset& src) {
  Survey out;
  for (int i = 0; i < src.GetLayerCount(); ++i) {
    OGRLayer* layer = src.GetLayer(i);
    OGREnvelope e;
    if (layer->GetExtent(&e, TRUE) == OGRERR_NONE) {
      if (out.any) out.extent.Merge(e);
      else out.extent = e;
      out.any = true;
    }
    const int field = layer->GetLayerDefn()->GetFieldIndex("category");
    layer->ResetReading();
    for (auto& f : *layer) {
      if (field < 0 || !f->IsFieldSetAndNotNull(field)) out.unlinked = true;
      else out.names.insert(f->GetFieldAsString(field));
    }
  }
  return out;
}

// The palette slot of each category, in name order.
std::map<std::string, int> category_slots(const std::set<std::string>& names) {
  std::map<std::string, int> slot;
  for (const std::string& n : names) {
    const int s = kFirstCategory + static_cast<int>(slot.size());
    if (s > 255) break;  // more categories than a palette holds share the last colour
    slot[n] = s;
  }
  return slot;
}

// The picture's raster in memory, white, georeferenced so that pixel
// (map_x, map_y) is the extent's top left corner, with the palette of the
// categories. Null with error when it cannot be made.
DatasetPtr make_raster(GDALDriver& mem, const PictureLayout& l, const OGREnvelope& extent,
                       const std::map<std::string, int>& slot, std::string& error) {
  DatasetPtr ds(mem.Create("", l.width, l.height, 1, GDT_Byte, nullptr));
  if (!ds) {
    error = gdal_error("cannot make the picture's raster");
    return ds;
  }
  // The map is centred in its area when the rounding left a part pixel.
  double transform[6] = {extent.MinX - l.map_x * l.units_per_pixel, l.units_per_pixel, 0,
                         std::max(extent.MaxY, extent.MinY + 1e-9) + l.map_y * l.units_per_pixel, 0,
                         -l.units_per_pixel};
  ds->SetGeoTransform(transform);
  GDALRasterBand* band = ds->GetRasterBand(1);
  band->Fill(kWhite);

  GDALColorTable palette;
  GDALColorEntry black{0, 0, 0, 255}, grey{150, 150, 150, 255};
  GDALColorEntry white{255, 255, 255, 255};
  palette.SetColorEntry(kWhite, &white);
  palette.SetColorEntry(kBlack, &black);
  palette.SetColorEntry(kGrey, &grey);
  for (const auto& [name, s] : slot) {
    GDALColorEntry c = category_colour(s - kFirstCategory);
    palette.SetColorEntry(s, &c);
  }
  band->SetColorTable(&palette);
  return ds;
}

// Burns the elements of every layer into the raster in batches, each in its
// category's colour (grey without one). False with error when GDAL fails.
bool burn_elements(GDALDataset& src, GDALDataset& ds, const std::map<std::string, int>& slot, std::string& error) {
  std::vector<OGRGeometryH> geoms;
  std::vector<double> burn;
  auto flush = [&]() {
    if (geoms.empty()) return true;
    int bands[1] = {1};
    char** options = CSLSetNameValue(nullptr, "ALL_TOUCHED", "TRUE");
    const CPLErr rc = GDALRasterizeGeometries(GDALDataset::ToHandle(&ds), 1, bands, static_cast<int>(geoms.size()),
                                              geoms.data(), nullptr, nullptr, burn.data(), options, nullptr, nullptr);
    CSLDestroy(options);
    for (OGRGeometryH g : geoms) OGR_G_DestroyGeometry(g);
    geoms.clear();
    burn.clear();
    if (rc != CE_None) error = gdal_error("cannot draw the elements");
    return rc == CE_None;
  };
  for (int i = 0; i < src.GetLayerCount(); ++i) {
    OGRLayer* layer = src.GetLayer(i);
    const int field = layer->GetLayerDefn()->GetFieldIndex("category");
    layer->ResetReading();
    for (auto& f : *layer) {
      OGRGeometry* g = f->StealGeometry();
      if (g == nullptr) continue;
      int s = kGrey;
      if (field >= 0 && f->IsFieldSetAndNotNull(field)) {
        auto it = slot.find(f->GetFieldAsString(field));
        s = it != slot.end() ? it->second : 255;
      }
      geoms.push_back(OGRGeometry::ToHandle(g));
      burn.push_back(s);
      if (geoms.size() >= 4096 && !flush()) return false;
    }
  }
  return flush();
}

// Draws the map's frame, the legend and the scale bar over the raster's
// pixels. False with error when the pixels cannot be read or written back.
bool draw_legend_and_scale(GDALRasterBand& band, const PictureLayout& l, const Survey& survey,
                           const std::map<std::string, int>& slot, std::string& error) {
  Canvas cv;
  cv.width = l.width;
  cv.height = l.height;
  cv.px.resize(static_cast<std::size_t>(l.width) * l.height);
  if (band.RasterIO(GF_Read, 0, 0, l.width, l.height, cv.px.data(), l.width, l.height, GDT_Byte, 0, 0) != CE_None) {
    error = gdal_error("cannot read the picture's raster back");
    return false;
  }
  cv.frame(l.map_x - 1, l.map_y - 1, l.map_width + 2, l.map_height + 2, kBlack);
  const int lx = l.map_x + l.map_width + kMargin;
  const int right = l.width - kMargin / 2;
  cv.text(lx, l.map_y, "Categories", right);
  int y = l.map_y + kLegendRow;
  for (const auto& [name, s] : slot) {
    cv.fill(lx, y, 14, 14, s);
    cv.frame(lx, y, 14, 14, kBlack);
    cv.text(lx + 22, y, name, right);
    y += kLegendRow;
  }
  if (survey.unlinked) {
    cv.fill(lx, y, 14, 14, kGrey);
    cv.frame(lx, y, 14, 14, kBlack);
    cv.text(lx + 22, y, "no feature", right);
  }
  const OGREnvelope& extent = survey.extent;
  const double length = round_length(0.3 * (extent.MaxX - extent.MinX > 0 ? extent.MaxX - extent.MinX : 1.0));
  const int bar = std::max(1, static_cast<int>(std::lround(length / l.units_per_pixel)));
  const int by = l.map_y + l.map_height + 10;
  cv.frame(l.map_x, by, bar, 8, kBlack);
  cv.fill(l.map_x, by, bar / 2, 8, kBlack);
  cv.text(l.map_x, by + 14, "0", right);
  const std::string label = platform::format("%g units", length);
  cv.text(std::max(l.map_x + kAdvance * 2, l.map_x + bar - kAdvance), by + 14, label, l.width);
  if (band.RasterIO(GF_Write, 0, 0, l.width, l.height, cv.px.data(), l.width, l.height, GDT_Byte, 0, 0) != CE_None) {
    error = gdal_error("cannot draw the legend");
    return false;
  }
  return true;
}

// Writes the raster as a PNG file under a temporary name beside png_path and
// renames it into place; on failure the temporary file is removed and
// png_path stays as it was.
bool write_png(GDALDriver& png, GDALDataset& ds, const std::string& png_path, std::string& error) {
  const std::string tmp = temporary_beside(png_path, ".png");
  remove_temporary(tmp);
  CPLErrorReset();
  DatasetPtr out(png.CreateCopy(tmp.c_str(), &ds, FALSE, nullptr, nullptr, nullptr));
  bool ok = out != nullptr;
  out.reset();
  if (!ok || CPLGetLastErrorType() >= CE_Failure) {
    error = gdal_error("cannot write the picture " + png_path + " (as " + tmp + ")");
    remove_temporary(tmp);
    return false;
  }
  if (!platform::file_rename(tmp, png_path)) {
    error = "cannot put the picture in place at " + png_path + ": " + std::strerror(errno);
    remove_temporary(tmp);
    return false;
  }
  return true;
}

}  // namespace

bool write_picture(const std::string& gpkg_path, const std::string& png_path, PictureSummary& summary,
                   std::string& error) {
  summary = PictureSummary{};
  DatasetPtr src(GDALDataset::Open(gpkg_path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  if (!src) {
    error = gdal_error("cannot read " + gpkg_path);
    return false;
  }
  const Survey survey = survey_layers(*src);
  if (!survey.any) {
    error = gpkg_path + " holds no geometry to draw";
    return false;
  }
  const std::map<std::string, int> slot = category_slots(survey.names);
  const int rows = static_cast<int>(slot.size()) + (survey.unlinked ? 1 : 0);
  const OGREnvelope& extent = survey.extent;
  const PictureLayout l = picture_layout(extent.MinX, extent.MinY, extent.MaxX, extent.MaxY, rows);

  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDriver* png = GetGDALDriverManager()->GetDriverByName("PNG");
  if (mem == nullptr || png == nullptr) {
    error = "this GDAL lacks its MEM or PNG driver";
    return false;
  }
  DatasetPtr ds = make_raster(*mem, l, extent, slot, error);
  if (!ds) return false;
  if (!burn_elements(*src, *ds, slot, error)) return false;
  if (!draw_legend_and_scale(*ds->GetRasterBand(1), l, survey, slot, error)) return false;
  if (!write_png(*png, *ds, png_path, error)) return false;
  summary.width = l.width;
  summary.height = l.height;
  summary.categories = rows;
  return true;
}

}  // namespace tavex
