// The picture of a load, piece by piece: the PNG encoder against GDAL's PNG
// reader, the GeoPackage geometry reader on hand-made blobs (every kind, both
// byte orders, every envelope, and broken ones), and whole pictures drawn
// from small GeoPackages built here with known geometry: each line's path in
// its category's colour, the background white, the unlinked grey, the same
// colour for a name in every picture, the SVG's text, and a bad blob that
// stops the picture without leaving a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include <gdal_priv.h>
#include <sqlite3.h>

#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tools/tavexport/ex_picture.h"
#include "tools/tavexport/ex_png.h"
#include "tools/tavexport/ex_raster.h"
#include "tools/tavexport/ex_wkb.h"

namespace {

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds != nullptr) GDALClose(GDALDataset::ToHandle(ds));
  }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// The RGB pixels GDAL reads from a PNG file, as RgbImage rows; an image of
// 0 x 0 when GDAL cannot read it as a 3-band PNG.
tavex::RgbImage read_png(const std::string& path) {
  GDALAllRegister();
  DatasetPtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  tavex::RgbImage none;
  if (!ds || std::string(ds->GetDriver()->GetDescription()) != "PNG" || ds->GetRasterCount() != 3) return none;
  tavex::RgbImage img(ds->GetRasterXSize(), ds->GetRasterYSize());
  for (int b = 0; b < 3; ++b) {
    std::vector<GByte> band(static_cast<std::size_t>(img.width) * img.height);
    if (ds->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, img.width, img.height, band.data(), img.width, img.height,
                                            GDT_Byte, 0, 0) != CE_None)
      return none;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) img.pixel(x, y)[b] = band[static_cast<std::size_t>(y) * img.width + x];
  }
  return img;
}

tavex::Rgb at(const tavex::RgbImage& img, int x, int y) {
  const uint8_t* p = img.pixel(x, y);
  return {p[0], p[1], p[2]};
}

bool near(tavex::Rgb a, tavex::Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string show(tavex::Rgb c) { return tavex::hex_colour(c); }

// ---------------------------------------------------------------- PNG

TEST(PngEncoder, ChecksumsOfKnownInputs) {
  struct Case {
    std::string bytes;
    uint32_t crc, adler;
  };
  const std::vector<Case> cases = {
      {"", 0u, 1u},
      {"123456789", 0xCBF43926u, 0x091E01DEu},
      {"Wikipedia", 0xADAAC02Eu, 0x11E60398u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u, 0x5BDC0FDAu},
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
    EXPECT_EQ(tavex::crc32(p, c.bytes.size()), c.crc) << c.bytes;
    EXPECT_EQ(tavex::adler32(p, c.bytes.size()), c.adler) << c.bytes;
  }
  // Long input, past where the sums must be reduced, and in two pieces.
  std::vector<uint8_t> ff(100000, 0xFF);
  uint32_t a = 1, b = 0;
  for (uint8_t v : ff) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(tavex::adler32(ff.data(), ff.size()), (b << 16) | a);
  EXPECT_EQ(tavex::adler32(ff.data() + 7000, ff.size() - 7000, tavex::adler32(ff.data(), 7000)), (b << 16) | a);
  EXPECT_EQ(tavex::crc32(ff.data() + 3, ff.size() - 3, tavex::crc32(ff.data(), 3)), tavex::crc32(ff.data(), ff.size()));
}

// Pictures of many sizes and contents, written by the encoder and read back
// by GDAL's PNG driver (libpng and zlib), equal pixel for pixel.
TEST(PngEncoder, RoundTripsThroughGdal) {
  tavtest::TempDir dir;
  struct Case {
    int w, h;
    const char* content;
  };
  const std::vector<Case> cases = {
      {1, 1, "noise"},  {1, 1, "white"},  {2, 1, "noise"},     {1, 3, "noise"},      {7, 5, "noise"},
      {333, 17, "noise"}, {1001, 3, "stripes"}, {3001, 40, "stripes"}, {257, 259, "runs"}, {5000, 9, "white"},
  };
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.content);
    tavex::RgbImage img(c.w, c.h);
    const std::string content = c.content;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint8_t* p = img.pixel(x, y);
        if (content == "noise") {
          const uint32_t v = next();
          p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16);
        } else if (content == "stripes" && (x + 3 * y) % 97 < 4) {
          p[0] = 200, p[1] = 30, p[2] = static_cast<uint8_t>(y);
        } else if (content == "runs" && (next() % 50) == 0) {
          p[0] = p[1] = p[2] = static_cast<uint8_t>(next());
        }
      }
    const std::string path = dir.file("t.png");
    ASSERT_TRUE(platform::write_text_file(path, tavex::encode_png(img)));
    const tavex::RgbImage back = read_png(path);
    ASSERT_EQ(back.width, c.w);
    ASSERT_EQ(back.height, c.h);
    EXPECT_TRUE(back.data == img.data);
  }
}

// A picture of the default size, white but for some lines, comes out small.
TEST(PngEncoder, MostlyWhitePictureIsSmall) {
  tavex::RgbImage img(2000, 2000);
  for (int i = 0; i < 40; ++i)
    tavex::stroke_segment(img, 0, i * 50.0, 2000, 2000 - i * 37.0, 2, tavex::category_colour("Roads " + std::to_string(i)));
  const std::string png = tavex::encode_png(img);
  EXPECT_LT(png.size(), 1000000u);
  tavtest::TempDir dir;
  ASSERT_TRUE(platform::write_text_file(dir.file("w.png"), png));
  EXPECT_TRUE(read_png(dir.file("w.png")).data == img.data);
}

// ---------------------------------------------------------------- geometry blobs

// Bytes of a GeoPackage geometry, written in either byte order.
struct Blob {
  std::string b;
  bool little = true;
  Blob& u8(int v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  Blob& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(little ? v >> (8 * i) : v >> (24 - 8 * i)));
    return *this;
  }
  Blob& f64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(little ? v >> (8 * i) : v >> (56 - 8 * i)));
    return *this;
  }
  // The header: "GP", version 0, flags, SRS id, and an envelope of `envelope`'s kind.
  Blob& header(int envelope, bool le = true, bool empty = false) {
    little = le;
    b += "GP";
    u8(0).u8((le ? 1 : 0) | envelope << 1 | (empty ? 0x10 : 0)).u32(0);
    static const int doubles[] = {0, 4, 6, 6, 8};
    for (int i = 0; i < doubles[envelope]; ++i) f64(i);
    return *this;
  }
  // The start of a WKB geometry of `type` in its own byte order.
  Blob& wkb(uint32_t type, bool le = true) {
    little = le;
    return u8(le ? 1 : 0).u32(type);
  }
  Blob& pts(std::vector<double> v) {
    for (double d : v) f64(d);
    return *this;
  }
  std::string str() const { return b; }
};

// Parts as text: kind letter (p, l, o, i) and the points, e.g. "l 0 0,1 1".
std::string parts_of(const tavex::Shapes& s) {
  std::string out;
  for (const auto& p : s.parts) {
    out += out.empty() ? "" : " | ";
    out += "ploi"[static_cast<int>(p.kind)];
    for (uint32_t k = p.first; k < p.first + p.count; ++k)
      out += (k == p.first ? " " : ",") + std::to_string(static_cast<int>(s.xy[2 * k])) + " " +
             std::to_string(static_cast<int>(s.xy[2 * k + 1]));
  }
  return out;
}

TEST(GpkgGeometry, ReadsEveryKind) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::string blob;
    const char* parts;
  };
  const std::vector<Case> cases = {
      {"point", Blob().header(0).wkb(1).pts({3, 4}).str(), "p 3 4"},
      {"point, big-endian header and WKB, envelope", Blob().header(1, false).wkb(1, false).pts({-5, 6}).str(), "p -5 6"},
      {"point Z with the flag form", Blob().header(0).wkb(0x80000001u).pts({1, 2, 99}).str(), "p 1 2"},
      {"empty point", Blob().header(0).wkb(1).pts({nan, nan}).str(), ""},
      {"empty flag", Blob().header(1, true, true).str(), ""},
      {"line string", Blob().header(1).wkb(2).u32(3).pts({0, 0, 10, 0, 10, 5}).str(), "l 0 0,10 0,10 5"},
      {"line string Z, XYZ envelope", Blob().header(2).wkb(1002).u32(2).pts({1, 1, 7, 2, 2, 7}).str(), "l 1 1,2 2"},
      {"line string M, XYM envelope", Blob().header(3).wkb(2002).u32(2).pts({1, 1, 7, 2, 2, 7}).str(), "l 1 1,2 2"},
      {"line string ZM, big-endian WKB after a little-endian header",
       Blob().header(4).wkb(3002, false).u32(2).pts({1, 1, 7, 8, 2, 2, 7, 8}).str(), "l 1 1,2 2"},
      {"empty line string", Blob().header(0).wkb(2).u32(0).str(), ""},
      {"polygon with a hole",
       Blob().header(1).wkb(3).u32(2).u32(5).pts({0, 0, 10, 0, 10, 10, 0, 10, 0, 0}).u32(4).pts({2, 2, 4, 2, 4, 4, 2, 2}).str(),
       "o 0 0,10 0,10 10,0 10,0 0 | i 2 2,4 2,4 4,2 2"},
      {"polygon Z, the flag form", Blob().header(0).wkb(0x80000003u).u32(1).u32(3).pts({0, 0, 1, 5, 0, 1, 0, 5, 1}).str(),
       "o 0 0,5 0,0 5"},
      {"multipoint, parts of mixed byte order",
       Blob().header(0).wkb(4).u32(2).wkb(1, false).pts({1, 2}).wkb(1).pts({3, 4}).str(), "p 1 2 | p 3 4"},
      {"multiline string Z", Blob().header(2).wkb(1005).u32(2).wkb(1002).u32(2).pts({0, 0, 0, 1, 1, 0}).wkb(1002).u32(2).pts({5, 5, 0, 6, 6, 0}).str(),
       "l 0 0,1 1 | l 5 5,6 6"},
      {"multipolygon", Blob().header(1).wkb(6).u32(2).wkb(3).u32(1).u32(3).pts({0, 0, 1, 0, 0, 1}).wkb(3).u32(1).u32(3).pts({5, 5, 6, 5, 5, 6}).str(),
       "o 0 0,1 0,0 1 | o 5 5,6 5,5 6"},
      {"collection of a point, a line and a collection",
       Blob().header(1).wkb(7).u32(3).wkb(1).pts({9, 9}).wkb(2).u32(2).pts({0, 0, 1, 1}).wkb(7).u32(1).wkb(1).pts({8, 8}).str(),
       "p 9 9 | l 0 0,1 1 | p 8 8"},
      {"collection Z", Blob().header(2).wkb(1007).u32(1).wkb(1001).pts({1, 2, 3}).str(), "p 1 2"},
      {"trailing bytes after the geometry", Blob().header(0).wkb(1).pts({3, 4}).u32(7).str(), "p 3 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavex::Shapes s;
    std::string error;
    ASSERT_TRUE(tavex::read_gpkg_geometry(reinterpret_cast<const uint8_t*>(c.blob.data()), c.blob.size(), s, error))
        << error;
    EXPECT_EQ(parts_of(s), c.parts);
  }
}

// Broken blobs: a reason each, and what was read before stays as it was.
TEST(GpkgGeometry, RejectsBrokenBlobs) {
  std::string deep = Blob().header(0).str();
  for (int i = 0; i < 40; ++i) deep += Blob().wkb(7).u32(1).str();
  deep += Blob().wkb(1).pts({0, 0}).str();
  const std::string line = Blob().header(0).wkb(2).u32(3).pts({0, 0, 1, 1, 2, 2}).str();
  struct Case {
    const char* what;
    std::string blob;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"nothing", "", "no \"GP\" header"},
      {"not a GeoPackage geometry", "XY\0\1\0\0\0\0\1\1\0\0\0", "no \"GP\" header"},
      {"version 1", std::string("GP\1\1\0\0\0\0", 8) + Blob().wkb(1).pts({0, 0}).str(), "version 1"},
      {"envelope kind 5", std::string("GP\0\x0B\0\0\0\0", 8), "envelope kind 5"},
      {"envelope cut short", Blob().header(2).str().substr(0, 30), "inside its envelope"},
      {"extended type", std::string("GP\0\x21\0\0\0\0", 8), "extended"},
      {"no WKB after the header", Blob().header(1).str(), "ends inside a byte order"},
      {"byte order 2", Blob().header(0).u8(2).u32(1).pts({0, 0}).str(), "byte order 2"},
      {"cut in the type", Blob().header(0).u8(1).u8(1).str(), "ends inside a geometry type"},
      {"circular string", Blob().header(0).wkb(8).u32(0).str(), "unknown geometry type 8"},
      {"type 4001", Blob().header(0).wkb(4001).pts({0, 0}).str(), "unknown geometry type 4001"},
      {"type 0", Blob().header(0).wkb(0).str(), "unknown geometry type 0"},
      {"point cut short", Blob().header(0).wkb(1).f64(1).str(), "runs past the end"},
      {"line string count past the end", line.substr(0, line.size() - 1), "3 points runs past"},
      {"line string count 2^32-1", Blob().header(0).wkb(2).u32(0xFFFFFFFFu).pts({0, 0}).str(), "runs past"},
      {"polygon ring count past the end", Blob().header(0).wkb(3).u32(1000000).u32(0).str(), "rings runs past"},
      {"multipoint count past the end", Blob().header(0).wkb(4).u32(50).wkb(1).pts({0, 0}).str(), "parts runs past"},
      {"multipoint holding a line string", Blob().header(0).wkb(4).u32(1).wkb(2).u32(1).pts({0, 0}).str(),
       "holds a part of type 2"},
      {"collections 40 deep", deep, "nested too deep"},
      {"infinite coordinate", Blob().header(0).wkb(2).u32(2).pts({0, 0, INFINITY, 1}).str(), "not finite"},
      {"line point without coordinates", Blob().header(0).wkb(2).u32(1).pts({std::nan(""), 0}).str(), "no coordinates"},
      {"second part broken", Blob().header(0).wkb(5).u32(2).wkb(2).u32(2).pts({0, 0, 1, 1}).wkb(2).u32(9).str(),
       "9 points runs past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tavex::Shapes s;
    std::string error;
    ASSERT_TRUE(tavex::read_gpkg_geometry(reinterpret_cast<const uint8_t*>(line.data()), line.size(), s, error));
    EXPECT_FALSE(tavex::read_gpkg_geometry(reinterpret_cast<const uint8_t*>(c.blob.data()), c.blob.size(), s, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(parts_of(s), "l 0 0,1 1,2 2");
    EXPECT_EQ(s.xy.size(), 6u);
  }
}

// ---------------------------------------------------------------- whole pictures

// A GeoPackage of feature layers, each with a geometry and a category
// column, written with SQLite.
struct Gpkg {
  struct Row {
    std::string blob;             // empty: NULL geometry
    std::optional<std::string> category;
  };
  std::map<std::string, std::vector<Row>> layers;

  bool write(const std::string& path) const {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    auto exec = [db](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; };
    bool ok = exec("CREATE TABLE gpkg_contents (table_name TEXT PRIMARY KEY, data_type TEXT NOT NULL)") &&
              exec("CREATE TABLE gpkg_geometry_columns (table_name TEXT, column_name TEXT)") &&
              exec("CREATE TABLE tile_thing (x)") &&
              exec("INSERT INTO gpkg_contents VALUES ('tile_thing', 'tiles')");
    for (const auto& [name, rows] : layers) {
      ok = ok && exec("CREATE TABLE \"" + name + "\" (fid INTEGER PRIMARY KEY, geom BLOB, category TEXT, level INTEGER)") &&
           exec("INSERT INTO gpkg_contents VALUES ('" + name + "', 'features')") &&
           exec("INSERT INTO gpkg_geometry_columns VALUES ('" + name + "', 'geom')");
      for (const Row& r : rows) {
        sqlite3_stmt* s = nullptr;
        ok = ok && sqlite3_prepare_v2(db, ("INSERT INTO \"" + name + "\" (geom, category) VALUES (?, ?)").c_str(), -1, &s,
                                      nullptr) == SQLITE_OK;
        if (!ok) break;
        if (!r.blob.empty()) sqlite3_bind_blob(s, 1, r.blob.data(), static_cast<int>(r.blob.size()), SQLITE_TRANSIENT);
        if (r.category) sqlite3_bind_text(s, 2, r.category->c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
      }
    }
    sqlite3_close(db);
    return ok;
  }
};

std::string line_blob(std::vector<double> xy) {
  return Blob().header(1).wkb(2).u32(static_cast<uint32_t>(xy.size() / 2)).pts(xy).str();
}
std::string square_blob(double x0, double y0, double x1, double y1) {
  return Blob().header(1).wkb(3).u32(1).u32(5).pts({x0, y0, x1, y0, x1, y1, x0, y1, x0, y0}).str();
}
std::string point_blob(double x, double y) { return Blob().header(0).wkb(1).pts({x, y}).str(); }

// Of the 3 x 3 pixels around a design-file point, the one nearest `want`.
tavex::Rgb nearest_colour(const tavex::RgbImage& img, const tavex::PictureLayout& l, double x, double y, tavex::Rgb want) {
  const int cx = static_cast<int>(std::floor(l.px(x))), cy = static_cast<int>(std::floor(l.py(y)));
  tavex::Rgb best = at(img, cx, cy);
  int best_d = 1 << 30;
  for (int j = cy - 1; j <= cy + 1; ++j)
    for (int i = cx - 1; i <= cx + 1; ++i) {
      const tavex::Rgb c = at(img, i, j);
      const int d = std::abs(c.r - want.r) + std::abs(c.g - want.g) + std::abs(c.b - want.b);
      if (d < best_d) best_d = d, best = c;
    }
  return best;
}

struct Picture : ::testing::Test {
  tavtest::TempDir dir;

  // The map: roads along y = 100, a river bending through (500, 250), a
  // parcel, a label point and an unlinked line along y = 480.
  static Gpkg map(const std::string& road_name = "Roads 01") {
    Gpkg g;
    g.layers["RD01"] = {{line_blob({100, 100, 900, 100}), road_name}};
    g.layers["RV01"] = {{line_blob({100, 400, 500, 250, 900, 400}), std::string("Rivers")}};
    g.layers["PA01"] = {{square_blob(200, 180, 400, 230), std::string("Parcels")}, {"", std::string("Parcels")}};
    g.layers["LB01"] = {{point_blob(950, 50), std::string("Labels")}};
    g.layers["unlinked"] = {{line_blob({100, 480, 900, 480}), std::nullopt}};
    return g;
  }

  struct Drawn {
    tavex::PictureSummary summary;
    tavex::RgbImage img;
  };
  Drawn draw(const Gpkg& g, const std::string& name, int size = tavex::kDefaultPictureSize) {
    Drawn out;
    const std::string gpkg = dir.file(name + ".gpkg");
    EXPECT_TRUE(g.write(gpkg));
    tavex::PictureRequest request;
    request.png_path = dir.file(name + ".png");
    request.size = size;
    std::string error;
    EXPECT_TRUE(tavex::write_picture(gpkg, request, out.summary, error)) << error;
    out.img = read_png(request.png_path);
    EXPECT_EQ(out.img.width, out.summary.width);
    EXPECT_EQ(out.img.height, out.summary.height);
    return out;
  }
};

// Points along each line's path (ends left aside) are painted in its
// category's colour; the unlinked line grey; the parcel filled lightly and
// outlined; the label point marked; the background white; each category's
// colour in the legend.
TEST_F(Picture, ElementsInTheirCategoryColours) {
  for (int size : {tavex::kDefaultPictureSize, 700}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const Drawn d = draw(map(), "map" + std::to_string(size), size);
    if (d.img.width == 0) continue;
    const tavex::PictureLayout& l = d.summary.layout;
    EXPECT_EQ(d.summary.categories, 5);
    EXPECT_EQ(d.summary.elements, 5);  // the parcel without geometry is not drawn
    // The extent (100..950 x 50..480) is drawn `size` pixels wide, padding included.
    EXPECT_EQ(l.map_width, size);
    EXPECT_NEAR(l.px(950) - l.px(100), size - 2 * l.pad, 1);
    struct Path {
      const char* category;
      std::vector<double> xy;
    };
    const std::vector<Path> paths = {
        {"Roads 01", {100, 100, 900, 100}},
        {"Rivers", {100, 400, 500, 250, 900, 400}},
        {"Parcels", {200, 180, 400, 180, 400, 230, 200, 230, 200, 180}},
        {"", {100, 480, 900, 480}},
    };
    for (const Path& p : paths) {
      const tavex::Rgb want = *p.category ? tavex::category_colour(p.category) : tavex::kUnlinkedGrey;
      for (std::size_t k = 0; k + 3 < p.xy.size(); k += 2)
        for (double t = 0.1; t < 0.95; t += 0.1) {
          const double x = p.xy[k] + t * (p.xy[k + 2] - p.xy[k]), y = p.xy[k + 1] + t * (p.xy[k + 3] - p.xy[k + 1]);
          const tavex::Rgb got = nearest_colour(d.img, l, x, y, want);
          EXPECT_TRUE(near(got, want, 3)) << p.category << " at " << x << "," << y << ": " << show(got) << " not "
                                          << show(want);
        }
    }
    // The label's mark.
    const tavex::Rgb label = tavex::category_colour("Labels");
    EXPECT_TRUE(near(nearest_colour(d.img, l, 950, 50, label), label, 3));
    // Inside the parcel: white with a fifth of its colour.
    const tavex::Rgb parcel = tavex::category_colour("Parcels");
    const tavex::Rgb inside = at(d.img, static_cast<int>(l.px(300)), static_cast<int>(l.py(205)));
    auto fifth = [](int c) { return static_cast<uint8_t>(std::lround(255 + (c - 255) * 0.2)); };
    EXPECT_TRUE(near(inside, {fifth(parcel.r), fifth(parcel.g), fifth(parcel.b)}, 2)) << show(inside);
    // Background: away from every element, and the margins.
    for (auto [x, y] : std::vector<std::pair<double, double>>{{700, 200}, {300, 330}, {150, 60}, {800, 450}})
      EXPECT_TRUE(near(at(d.img, static_cast<int>(l.px(x)), static_cast<int>(l.py(y))), {255, 255, 255}, 0)) << x << "," << y;
    EXPECT_TRUE(near(at(d.img, 1, 1), {255, 255, 255}, 0));
    EXPECT_TRUE(near(at(d.img, l.map_x + l.map_width / 2, l.map_y + l.map_height + 2), {255, 255, 255}, 0));
    // Every legend swatch, the grey one too, in the legend panel.
    std::set<std::string> legend;
    for (int y = 0; y < d.img.height; ++y)
      for (int x = l.legend_x; x < d.img.width; ++x) legend.insert(show(at(d.img, x, y)));
    for (const char* c : {"Roads 01", "Rivers", "Parcels", "Labels"})
      EXPECT_TRUE(legend.count(show(tavex::category_colour(c)))) << c;
    EXPECT_TRUE(legend.count(show(tavex::kUnlinkedGrey)));
  }
}

// A category's colour follows from its name alone: the same in two pictures
// of different projects (other categories, another extent), and again when
// drawn twice; names give colours apart from each other and from grey.
TEST_F(Picture, ColourFollowsTheName) {
  const Drawn a = draw(map(), "a");
  Gpkg other;
  other.layers["X"] = {{line_blob({-5000, -5000, -1000, -5000}), std::string("Roads 01")},
                       {line_blob({-5000, -3000, -1000, -4000}), std::string("Aqueducts")}};
  const Drawn b = draw(other, "b");
  const tavex::Rgb road = tavex::category_colour("Roads 01");
  EXPECT_TRUE(near(nearest_colour(a.img, a.summary.layout, 500, 100, road), road, 0));
  EXPECT_TRUE(near(nearest_colour(b.img, b.summary.layout, -3000, -5000, road), road, 0));
  // Drawn twice: the same bytes.
  const Drawn again = draw(map(), "again");
  EXPECT_EQ(tavtest::slurp(dir.file("a.png")), tavtest::slurp(dir.file("again.png")));

  std::set<std::string> seen;
  for (const char* name : {"Roads 01", "Roads 02", "Rivers", "Parcels", "Labels", "Buildings", "Contours", "a", ""}) {
    const tavex::Rgb c = tavex::category_colour(name);
    EXPECT_EQ(show(c), show(tavex::category_colour(name)));
    EXPECT_GE(std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}), 90) << name << " " << show(c);
    seen.insert(show(c));
  }
  EXPECT_EQ(seen.size(), 9u) << "two names share a colour";
}

// A broken geometry stops the picture with its layer and row named and
// leaves no picture (an earlier one stays as it was) and no temporary file;
// so do a GeoPackage without geometry and a file that is none.
TEST_F(Picture, BrokenGeoPackageLeavesNoPicture) {
  const std::string out = dir.file("out");
  ASSERT_TRUE(platform::make_directory(out));
  Gpkg broken = map();
  broken.layers["RV01"].push_back({line_blob({0, 0, 1, 1}).substr(0, 40), std::string("Rivers")});
  Gpkg vast = map();
  vast.layers["LB01"].push_back({point_blob(-1e308, 0), std::string("Labels")});
  vast.layers["LB01"].push_back({point_blob(1e308, 0), std::string("Labels")});
  Gpkg empty;
  empty.layers["RD01"] = {{"", std::string("Roads 01")}};
  struct Case {
    const char* what;
    std::optional<Gpkg> gpkg;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a cut blob", broken, "row 2 of the layer RV01"},
      {"no geometry", empty, "holds no geometry to draw"},
      {"an extent past the largest number", vast, "too large to draw"},
      {"not a GeoPackage", std::nullopt, "cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string gpkg = dir.file("in.gpkg");
    platform::remove_file(gpkg);
    if (c.gpkg) ASSERT_TRUE(c.gpkg->write(gpkg));
    else ASSERT_TRUE(platform::write_text_file(gpkg, "not a database at all, just some text that runs on"));
    ASSERT_TRUE(platform::write_text_file(platform::join_path(out, "p.png"), "earlier"));
    tavex::PictureRequest request;
    request.png_path = platform::join_path(out, "p.png");
    request.svg_path = platform::join_path(out, "p.svg");
    tavex::PictureSummary summary;
    std::string error;
    EXPECT_FALSE(tavex::write_picture(gpkg, request, summary, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(tavtest::slurp(request.png_path).value_or(""), "earlier");
    std::vector<std::string> names;
    ASSERT_TRUE(platform::list_directory(out, names));
    EXPECT_EQ(names, std::vector<std::string>{"p.png"});
  }
}

// Well-formed XML: every tag closed in order, attribute values quoted,
// nothing but entity references after '&'. Returns a complaint or "".
std::string xml_complaint(const std::string& s) {
  std::vector<std::string> open;
  std::size_t i = 0;
  if (s.compare(0, 5, "<?xml") == 0) i = s.find("?>") + 2;
  while (i < s.size()) {
    if (s[i] == '&') {
      const std::size_t semi = s.find(';', i);
      const std::string ref = s.substr(i, semi == std::string::npos ? 8 : semi - i + 1);
      if (ref != "&amp;" && ref != "&lt;" && ref != "&gt;" && ref != "&quot;" && ref != "&apos;") return "bad reference " + ref;
      i = semi + 1;
    } else if (s[i] == '<') {
      const std::size_t end = s.find('>', i);
      if (end == std::string::npos) return "an unclosed tag";
      std::string tag = s.substr(i + 1, end - i - 1);
      // No '<' inside a tag, and quotes in pairs.
      if (tag.find('<') != std::string::npos || std::count(tag.begin(), tag.end(), '"') % 2) return "bad tag <" + tag + ">";
      const bool closing = tag[0] == '/', empty = tag.back() == '/';
      std::string name = tag.substr(closing ? 1 : 0, tag.find_first_of(" /", 1) - (closing ? 1 : 0));
      if (closing) {
        if (open.empty() || open.back() != name) return "</" + name + "> closes " + (open.empty() ? "nothing" : open.back());
        open.pop_back();
      } else if (!empty) {
        open.push_back(name);
      }
      i = end + 1;
    } else if (s[i] == '>') {
      return "a stray >";
    } else {
      ++i;
    }
  }
  return open.empty() ? "" : "<" + open.back() + "> never closed";
}

// The SVG: well formed, the same size as the PNG, a path of each category's
// colour, and every category's name in the legend, escaped.
TEST_F(Picture, SvgNamesEveryCategory) {
  Gpkg g = map("Roads & <Rails> \"1\"");
  g.layers["BAD"] = {{line_blob({120, 120, 300, 300}), std::string("bytes \x01\xff end")}};
  ASSERT_TRUE(g.write(dir.file("s.gpkg")));
  tavex::PictureRequest request;
  request.png_path = dir.file("s.png");
  request.svg_path = dir.file("s.svg");
  tavex::PictureSummary summary;
  std::string error;
  ASSERT_TRUE(tavex::write_picture(dir.file("s.gpkg"), request, summary, error)) << error;
  const std::string svg = tavtest::slurp(request.svg_path).value_or("");
  EXPECT_EQ(xml_complaint(svg), "");
  EXPECT_NE(svg.find("width=\"" + std::to_string(summary.width) + "\" height=\"" + std::to_string(summary.height) + "\""),
            std::string::npos);
  for (const char* name : {">Roads &amp; &lt;Rails&gt; &quot;1&quot;<", ">Rivers<", ">Parcels<", ">Labels<", ">unlinked<",
                           ">bytes ?? end<"})
    EXPECT_NE(svg.find(name), std::string::npos) << name;
  for (const char* name : {"Roads & <Rails> \"1\"", "Rivers", "Parcels", "Labels"})
    EXPECT_NE(svg.find("stroke=\"" + show(tavex::category_colour(name)) + "\""), std::string::npos) << name;
  EXPECT_NE(svg.find("stroke=\"" + show(tavex::kUnlinkedGrey) + "\""), std::string::npos);
  // The parcel filled; no path both filled and stroked (a line filled shut).
  EXPECT_NE(svg.find("fill=\"" + show(tavex::category_colour("Parcels")) + "\" d=\"M"), std::string::npos);
  for (std::size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
    const std::string tag = svg.substr(at, svg.find('>', at) - at);
    EXPECT_FALSE(tag.find(" fill=\"#") != std::string::npos && tag.find(" stroke=\"#") != std::string::npos)
        << tag.substr(0, 120);
  }
  EXPECT_EQ(read_png(request.png_path).width, summary.width);
}

// The map's size follows the extent: its longer side `size` pixels (held
// to 200..10000) with the padding, the shorter in proportion, the extent's
// middle in the map's middle; a point or a straight line still makes a
// picture.
TEST(PictureLayout, SizeFollowsTheExtent) {
  struct Case {
    double w, h;
    int size, map_w, map_h;
  };
  const std::vector<Case> cases = {
      {1000, 500, 2000, 2000, 1008}, {500, 1000, 2000, 1008, 2000},   {1000, 1000, 200, 200, 200},
      {10, 0, 1000, 1000, 107},      {0, 0, 1000, 1000, 1000},        {3e6, 1e6, 10000, 10000, 3387},
      {1000, 500, 50, 200, 104},     {1000, 500, 1000000, 10000, 5040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.size));
    const tavex::PictureLayout l = tavex::picture_layout(7, 9, 7 + c.w, 9 + c.h, c.size, 3, 12, 4);
    EXPECT_EQ(l.map_width, c.map_w);
    EXPECT_EQ(l.map_height, c.map_h);
    EXPECT_GT(l.width, l.map_width + 2 * l.map_x);
    EXPECT_GE(l.height, l.map_height + 2 * l.map_y);
    EXPECT_NEAR(l.px(7 + c.w / 2), l.map_x + l.map_width / 2.0, 0.5);
    EXPECT_NEAR(l.py(9 + c.h / 2), l.map_y + l.map_height / 2.0, 0.5);
  }
  // A long legend makes the picture taller than its map.
  const tavex::PictureLayout tall = tavex::picture_layout(0, 0, 1000, 10, 1000, 400, 12, 4);
  EXPECT_GT(tall.height, 400 * tall.scale * 12);
}

}  // namespace
