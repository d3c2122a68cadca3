// The elements of map jobs as GDAL, a separate reader of design files, reads
// them: each element kind the writer builds (shapes, curves, arcs with their
// VAX D-float axes, texts, chains, complex shapes, cells) has the geometry it
// was built with, and every element of a generated map is read. Also where a
// map sheet lies: the sheet at column 1 is the sheet at column 0 moved by one
// sheet width, roads and extent alike.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string_view>

#include "dgn/dgn_element.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/search_path.h"
#include "tests/support/test_support.h"
#include "tools/capturegen/capture_job.h"
#include "tools/capturegen/dgn_writer.h"

namespace {

using capgen::Element;
using capgen::kDegree;
using capgen::Point;

struct XY {
  double x = 0, y = 0;
};

// One element as ogrinfo lists it.
struct GdalFeature {
  int type = 0;
  std::string text, style, wkt;
  std::vector<XY> points;  // every coordinate pair of the geometry, in order
};

std::string ogrinfo_program() { return platform::kIsWindows ? std::string() : platform::find_program("ogrinfo"); }

#define REQUIRE_OGRINFO(name)                                                           \
  const std::string name = ogrinfo_program();                                           \
  if (name.empty()) GTEST_SKIP() << "GDAL's ogrinfo (gdal-bin) is needed, natively"

std::vector<XY> wkt_points(const std::string& wkt) {
  std::vector<XY> out;
  static const std::regex pair(R"((-?[0-9.e+-]+) (-?[0-9.e+-]+))");
  for (std::sregex_iterator it(wkt.begin(), wkt.end(), pair), end; it != end; ++it)
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  return out;
}

// The listed elements by feature id (an element's ordinal in the file).
std::map<long long, GdalFeature> gdal_features(const std::string& ogrinfo, const std::string& path) {
  const platform::ProcessResult r = platform::run_process({ogrinfo, "-q", "-al", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<long long, GdalFeature> out;
  GdalFeature* cur = nullptr;
  std::istringstream in(r.out);
  std::string line;
  std::smatch m;
  static const std::regex feature(R"(OGRFeature\(elements\):(\d+))");
  static const std::regex type(R"(  Type \(Integer\) = (\d+))");
  // The tails are taken by prefix, not by regular expression: a long line
  // string's geometry line is far longer than <regex>'s recursion can walk.
  const auto tail = [&line](std::string_view prefix, std::string& value) {
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    value = line.substr(prefix.size());
    return true;
  };
  const auto geometry = [&line] {
    std::size_t i = 2;
    while (i < line.size() && line[i] >= 'A' && line[i] <= 'Z') ++i;
    if (line.compare(0, 2, "  ") != 0 || i == 2) return false;
    if (i < line.size() && line[i] == ' ') ++i;
    return i < line.size() && line[i] == '(';
  };
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, feature)) cur = &out[std::stoll(m[1])];
    else if (!cur) continue;
    else if (std::regex_match(line, m, type)) cur->type = std::stoi(m[1]);
    else if (tail("  Text (String) = ", cur->text) || tail("  Style = ", cur->style)) continue;
    else if (geometry()) {
      cur->wkt = line.substr(2);
      cur->points = wkt_points(cur->wkt);
    }
  }
  return out;
}

// Writes the control block, the elements and the end marker.
void write_design(const std::string& path, const std::vector<Element>& elements) {
  std::string bytes;
  capgen::append_bytes(capgen::control_block(), bytes);
  for (const Element& e : elements) capgen::append_bytes(e, bytes);
  capgen::append_end_marker(bytes);
  ASSERT_TRUE(platform::write_text_file(path, bytes));
}

bool near(XY a, XY b, double tolerance = 0.01) { return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance; }
std::string show(XY p) { return "(" + std::to_string(p.x) + " " + std::to_string(p.y) + ")"; }

// A complex element: its header, then its components.
std::vector<Element> complex_element(Element header, std::vector<Element> parts) {
  for (Element& c : parts) capgen::make_component(c);
  capgen::finish_complex(header, parts);
  capgen::cover(header, parts);
  std::vector<Element> out = {header};
  out.insert(out.end(), parts.begin(), parts.end());
  return out;
}

TEST(MapElements, GdalReadsEachKindWithItsGeometry) {
  REQUIRE_OGRINFO(ogrinfo);
  tavtest::TempDir dir;
  const Point c{500000, 300000};
  std::vector<Element> elements = {
      capgen::shape(1, {{0, 0}, {4000, 0}, {4000, 3000}, {0, 3000}}),                            // 1
      capgen::curve(2, {{-2000, 0}, {-1000, 0}, {0, 0}, {1000, 800}, {2000, 0}, {3000, 0}, {4000, 0}}),  // 2
      capgen::arc(3, c, 1000, 1000, 0, 0, 90 * kDegree),                                        // 3: a quarter circle
      capgen::arc(3, c, 2000, 1000, 90 * kDegree, 0, 180 * kDegree),                            // 4: half ellipse, turned
      capgen::arc(3, c, 1500, 1500, 0, 90 * kDegree, -90 * kDegree),                            // 5: clockwise
      capgen::arc(3, c, 16000, 16000, 0, 0, 360 * kDegree),                                     // 6: whole circle
      capgen::text(4, {1000, 2000}, "ELM STREET", 6000, 0),                                     // 7
      capgen::text(4, {-500, 700}, "12.3-45", 2500, 90 * kDegree),                             // 8
  };
  // 9-12: a chain of a line string, a quarter arc and a line string.
  for (const Element& e : complex_element(capgen::chain_header(5),
                                          {capgen::line_string(5, {{0, 0}, {9000, 0}}),
                                           capgen::arc(5, {9000, 1000}, 1000, 1000, 0, 270 * kDegree, 90 * kDegree),
                                           capgen::line_string(5, {{10000, 1000}, {10000, 9000}})}))
    elements.push_back(e);
  // 13-15: a complex shape: a rounded corner, then the rest of the ring.
  for (const Element& e : complex_element(capgen::complex_shape_header(6),
                                          {capgen::arc(6, {800, 800}, 800, 800, 0, 180 * kDegree, 90 * kDegree),
                                           capgen::line_string(6, {{800, 0}, {5000, 0}, {5000, 4000}, {0, 4000}, {0, 800}})}))
    elements.push_back(e);
  // 16-17: a cell of one square.
  for (const Element& e : complex_element(capgen::cell_header(7, "TREE", {7000, 7000}),
                                          {capgen::shape(7, {{6500, 6500}, {7500, 6500}, {7500, 7500}, {6500, 7500}})}))
    elements.push_back(e);
  const std::string path = dir.file("kinds.dgn");
  write_design(path, elements);

  const auto features = gdal_features(ogrinfo, path);
  const auto at = [&](long long id) -> const GdalFeature& {
    static const GdalFeature none;
    auto it = features.find(id);
    EXPECT_NE(it, features.end()) << "element " << id << " not listed";
    return it == features.end() ? none : it->second;
  };

  // Types as written; a chain and a complex shape are listed once, under
  // their header, and a cell's component stands alone.
  const std::map<long long, int> types = {{1, 6},  {2, 11}, {3, 16}, {4, 16},  {5, 16}, {6, 16},
                                          {7, 17}, {8, 17}, {9, 12}, {13, 14}, {17, 6}};
  for (const auto& [id, type] : types) EXPECT_EQ(at(id).type, type) << "element " << id;
  for (long long id : {10, 11, 12, 14, 15, 16}) EXPECT_EQ(features.count(id), 0u) << "element " << id << " listed";

  // The shape: its ring, closed.
  const std::vector<XY> ring = {{0, 0}, {4000, 0}, {4000, 3000}, {0, 3000}, {0, 0}};
  EXPECT_EQ(at(1).wkt.rfind("POLYGON", 0), 0u) << at(1).wkt;
  ASSERT_EQ(at(1).points.size(), ring.size()) << at(1).wkt;
  for (std::size_t i = 0; i < ring.size(); ++i) EXPECT_TRUE(near(at(1).points[i], ring[i])) << at(1).wkt;

  // The curve runs from its third point to its third from last, through the middle one.
  const GdalFeature& curve = at(2);
  ASSERT_GE(curve.points.size(), 3u) << curve.wkt;
  EXPECT_TRUE(near(curve.points.front(), {0, 0})) << curve.wkt;
  EXPECT_TRUE(near(curve.points.back(), {2000, 0})) << curve.wkt;
  bool through = false;
  for (const XY& p : curve.points) through = through || near(p, {1000, 800}, 1);
  EXPECT_TRUE(through) << curve.wkt;

  // Arcs: where each starts and ends, and how far from the centre their points lie.
  struct ArcCase {
    long long id;
    XY start, middle, end;
  } arcs[] = {
      {3, {c.x + 1000.0, c.y + 0.0}, {c.x + 707.1, c.y + 707.1}, {c.x + 0.0, c.y + 1000.0}},
      // Turned by 90 degrees: the primary axis (2000) points up, the secondary (1000) left.
      {4, {c.x + 0.0, c.y + 2000.0}, {c.x - 1000.0, c.y + 0.0}, {c.x + 0.0, c.y - 2000.0}},
      {5, {c.x + 0.0, c.y + 1500.0}, {c.x + 1060.7, c.y + 1060.7}, {c.x + 1500.0, c.y + 0.0}},
      {6, {c.x + 16000.0, c.y + 0.0}, {c.x - 16000.0, c.y + 0.0}, {c.x + 16000.0, c.y + 0.0}},
  };
  for (const ArcCase& a : arcs) {
    const GdalFeature& f = at(a.id);
    SCOPED_TRACE("arc " + std::to_string(a.id) + " " + f.wkt.substr(0, 200));
    EXPECT_EQ(f.wkt.rfind("LINESTRING", 0), 0u);
    ASSERT_GE(f.points.size(), 3u);
    EXPECT_TRUE(near(f.points.front(), a.start, 0.5)) << show(f.points.front());
    EXPECT_TRUE(near(f.points.back(), a.end, 0.5)) << show(f.points.back());
    bool middle = false;
    for (const XY& p : f.points) middle = middle || near(p, a.middle, 60);
    EXPECT_TRUE(middle);
  }
  for (const XY& p : at(6).points) EXPECT_NEAR(std::hypot(p.x - c.x, p.y - c.y), 16000, 0.5);

  // Texts: the origin, the characters, the size and the turn.
  EXPECT_EQ(at(7).wkt, "POINT (1000 2000)");
  EXPECT_EQ(at(7).text, "ELM STREET");
  EXPECT_NE(at(7).style.find("LABEL(t:\"ELM STREET\""), std::string::npos) << at(7).style;
  EXPECT_NE(at(7).style.find("s:6000g"), std::string::npos) << at(7).style;
  EXPECT_EQ(at(7).style.find(",a:"), std::string::npos) << at(7).style;
  EXPECT_EQ(at(8).wkt, "POINT (-500 700)");
  EXPECT_EQ(at(8).text, "12.3-45");
  EXPECT_NE(at(8).style.find(",a:90"), std::string::npos) << at(8).style;

  // The chain: the line, the quarter arc, the line.
  const GdalFeature& chain = at(9);
  ASSERT_GE(chain.points.size(), 6u) << chain.wkt;
  EXPECT_TRUE(near(chain.points.front(), {0, 0})) << chain.wkt;
  EXPECT_TRUE(near(chain.points.back(), {10000, 9000})) << chain.wkt;
  for (const XY& p : chain.points) {
    if (p.x > 9000 && p.y < 1000) {
      EXPECT_NEAR(std::hypot(p.x - 9000, p.y - 1000), 1000, 0.5) << show(p);
    }
  }

  // The complex shape: one polygon whose ring starts on the rounded corner.
  const GdalFeature& rounded = at(13);
  EXPECT_EQ(rounded.wkt.rfind("POLYGON", 0), 0u) << rounded.wkt;
  ASSERT_GE(rounded.points.size(), 6u) << rounded.wkt;
  EXPECT_TRUE(near(rounded.points.front(), {0, 800})) << rounded.wkt;
  EXPECT_TRUE(near(rounded.points.back(), {0, 800})) << rounded.wkt;
  for (const XY& corner : std::vector<XY>{{5000, 0}, {5000, 4000}, {0, 4000}}) {
    bool found = false;
    for (const XY& p : rounded.points) found = found || near(p, corner);
    EXPECT_TRUE(found) << show(corner) << " " << rounded.wkt;
  }

  // The cell's square.
  EXPECT_EQ(at(17).wkt, "POLYGON ((6500 6500,7500 6500,7500 7500,6500 7500,6500 6500))");
}

// Every element of a generated map is read by GDAL: as many listed elements
// of each type as the project's reader finds (complex chains and shapes once,
// cells as their components), each with a geometry, texts with their text.
TEST(MapElements, GdalReadsEveryElementOfAMap) {
  REQUIRE_OGRINFO(ogrinfo);
  tavtest::TempDir dir;
  capgen::JobOptions o;
  o.out_dir = dir.path;
  o.elements = 3000;
  o.categories = 6;
  o.mix = capgen::Mix::map;
  capgen::Plan plan;
  std::string error;
  ASSERT_TRUE(capgen::generate_job(o, plan, error)) << error;

  std::map<int, long long> expected;
  BL_dgn_input in;
  ASSERT_TRUE(BL_dgn_open(in, plan.design));
  BL_element e;
  BL_raw_info info;
  bool component_of_cell = false;
  while (BL_read_raw(in, e, info) == BL_raw::element) {
    const int type = BL_ele_type(e);
    if (type == 9) continue;
    if (!BL_ele_complex_component(e)) component_of_cell = type == 2;
    if (type == 2 || (BL_ele_complex_component(e) && !component_of_cell)) continue;
    ++expected[type];
  }
  BL_dgn_close(in);
  for (int type : {4, 6, 11, 12, 14, 16, 17}) EXPECT_GT(expected[type], 0) << "type " << type;

  std::map<int, long long> listed;
  for (const auto& [id, f] : gdal_features(ogrinfo, plan.design)) {
    ++listed[f.type];
    EXPECT_FALSE(f.points.empty()) << "element " << id << " without geometry";
    if (f.type == 17) {
      EXPECT_FALSE(f.text.empty()) << "element " << id;
    }
  }
  EXPECT_EQ(listed, expected);
}

// The extent of a sheet's elements: the smallest box holding every element's range.
struct Box {
  long long x0 = LLONG_MAX, y0 = LLONG_MAX, x1 = LLONG_MIN, y1 = LLONG_MIN;
  bool operator==(const Box& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

struct Sheet {
  Box extent;
  std::vector<std::vector<long long>> line_strings;  // the vertices, x then y, of each line string
  std::vector<long long> seed_line;
};

long long i32(const BL_element& e, std::size_t at) {
  return static_cast<int32_t>((uint32_t{e.w[at]} << 16) | e.w[at + 1]);
}
long long range_value(const BL_element& e, std::size_t at) {
  return static_cast<int32_t>(((uint32_t{e.w[at]} << 16) | e.w[at + 1]) ^ 0x80000000u);
}

Sheet read_sheet(const std::string& dir) {
  Sheet s;
  BL_dgn_input in;
  EXPECT_TRUE(BL_dgn_open(in, platform::join_path(dir, "capture.dgn")));
  BL_element e;
  BL_raw_info info;
  while (BL_read_raw(in, e, info) == BL_raw::element) {
    if (BL_ele_type(e) == 9) continue;
    s.extent.x0 = std::min(s.extent.x0, range_value(e, 2));
    s.extent.y0 = std::min(s.extent.y0, range_value(e, 4));
    s.extent.x1 = std::max(s.extent.x1, range_value(e, 8));
    s.extent.y1 = std::max(s.extent.y1, range_value(e, 10));
    if (BL_ele_type(e) == 4 && !BL_ele_complex_component(e)) {
      std::vector<long long> v;
      for (uint16_t i = 0; i < e.w[18]; ++i) {
        v.push_back(i32(e, 19 + 4u * i));
        v.push_back(i32(e, 21 + 4u * i));
      }
      s.line_strings.push_back(v);
    }
  }
  BL_dgn_close(in);
  BL_dgn_input seed;
  EXPECT_TRUE(BL_dgn_open(seed, platform::join_path(dir, "seed.dgn")));
  while (BL_read_raw(seed, e, info) == BL_raw::element)
    if (BL_ele_type(e) == 3) s.seed_line = {i32(e, 18), i32(e, 20), i32(e, 22), i32(e, 24)};
  BL_dgn_close(seed);
  return s;
}

// The sheets of one seed tile: the sheet at COL,ROW covers the extent of
// sheet 0,0 moved by COL widths and ROW heights, its seed's edge line too;
// the grid roads are the same lines moved (so they meet across the sheet
// edges), while the parcels of each sheet are its own.
TEST(MapElements, SheetsTileTheMap) {
  struct Case {
    int col, row;
  } cases[] = {{0, 0}, {1, 0}, {0, 1}, {3, 2}};
  std::vector<Sheet> sheets;
  std::vector<std::string> designs;
  for (const Case& c : cases) {
    tavtest::TempDir dir;
    capgen::JobOptions o;
    o.out_dir = dir.path;
    o.elements = 2000;
    o.categories = 6;
    o.mix = capgen::Mix::map;
    o.sheet_col = c.col;
    o.sheet_row = c.row;
    capgen::Plan plan;
    std::string error;
    ASSERT_TRUE(capgen::generate_job(o, plan, error)) << error;
    sheets.push_back(read_sheet(dir.path));
    designs.push_back(tavtest::slurp(plan.design).value_or(""));
  }
  const Sheet& home = sheets[0];
  EXPECT_EQ(home.seed_line, (std::vector<long long>{0, 0, capgen::kMapSheetWidth, 0}));
  EXPECT_GE(home.extent.x0, -capgen::kMapSheetWidth / 20);
  EXPECT_LE(home.extent.x1, capgen::kMapSheetWidth + capgen::kMapSheetWidth / 20);
  for (std::size_t k = 1; k < sheets.size(); ++k) {
    const long long dx = static_cast<long long>(cases[k].col) * capgen::kMapSheetWidth;
    const long long dy = static_cast<long long>(cases[k].row) * capgen::kMapSheetHeight;
    SCOPED_TRACE(std::to_string(cases[k].col) + "," + std::to_string(cases[k].row));
    const Sheet& s = sheets[k];
    EXPECT_EQ(s.extent, (Box{home.extent.x0 + dx, home.extent.y0 + dy, home.extent.x1 + dx, home.extent.y1 + dy}));
    EXPECT_EQ(s.seed_line, (std::vector<long long>{dx, dy, dx + capgen::kMapSheetWidth, dy}));
    // The grid roads come first: each is the home sheet's road moved.
    ASSERT_GE(s.line_strings.size(), 14u);
    for (std::size_t r = 0; r < 14; ++r) {
      std::vector<long long> moved = home.line_strings[r];
      for (std::size_t i = 0; i < moved.size(); ++i) moved[i] += i % 2 == 0 ? dx : dy;
      EXPECT_EQ(s.line_strings[r], moved) << "road " << r;
    }
    EXPECT_NE(designs[k], designs[0]);
  }
}

// The scattered mixes move by their own extent, 2,000,000 units a sheet, and
// draw the same elements on every sheet: each element's range is the one of
// sheet 0,0 moved.
TEST(MapElements, ScatteredSheetsMoveByTheirExtent) {
  const auto ranges = [](int col, int row) {
    tavtest::TempDir dir;
    capgen::JobOptions o;
    o.out_dir = dir.path;
    o.elements = 300;
    o.categories = 6;
    o.sheet_col = col;
    o.sheet_row = row;
    capgen::Plan plan;
    std::string error;
    EXPECT_TRUE(capgen::generate_job(o, plan, error)) << error;
    std::vector<std::vector<long long>> out;
    BL_dgn_input in;
    EXPECT_TRUE(BL_dgn_open(in, plan.design));
    BL_element e;
    BL_raw_info info;
    while (BL_read_raw(in, e, info) == BL_raw::element) {
      if (BL_ele_type(e) == 3 || BL_ele_type(e) == 4)
        out.push_back({range_value(e, 2), range_value(e, 4), range_value(e, 8), range_value(e, 10)});
    }
    BL_dgn_close(in);
    return out;
  };
  const auto home = ranges(0, 0);
  const auto moved = ranges(999, 2);
  ASSERT_EQ(moved.size(), home.size());
  ASSERT_GT(home.size(), 300u);
  const long long dx = 999LL * capgen::kScatterSheetSize, dy = 2LL * capgen::kScatterSheetSize;
  for (std::size_t i = 0; i < home.size(); ++i)
    EXPECT_EQ(moved[i], (std::vector<long long>{home[i][0] + dx, home[i][1] + dy, home[i][2] + dx, home[i][3] + dy}))
        << "element " << i;
}

}  // namespace
