// Interoperability with GDAL, a separate reader and writer of the same files:
// its seed design files and files ogr2ogr writes from generated geometry must
// be walked to their end, and what GDAL reports about them must agree with
// dgndump and the loader's reader.
//
// How GDAL numbers elements: a feature id is the element's ordinal in the file,
// counting every element (deleted and non-graphic ones and complex components
// included). Listing the layer shows only non-deleted elements with geometry; a
// complex chain or shape appears once, under its header's id, with its
// components folded in, while the components of a cell are listed one by one.
// Asking for one id shows any element, so the highest id GDAL can find gives
// the file's element count.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "dgn/dgn_dblink.h"
#include "dgn/dgn_element.h"
#include "platform/fs.h"
#include "platform/search_path.h"
#include "tests/dgn/dgn_fixture.h"

using namespace dgntest;

namespace {

struct Gdal {
  std::string ogrinfo, ogr2ogr;
};

// Empty when this tree cannot run GDAL; `why` says what is missing.
bool find_gdal(Gdal& g, std::string& why) {
  if (platform::kIsWindows) {
    why = "GDAL interoperability runs in the native build only";
    return false;
  }
  g.ogrinfo = platform::find_program("ogrinfo");
  g.ogr2ogr = platform::find_program("ogr2ogr");
  if (g.ogrinfo.empty() || g.ogr2ogr.empty()) {
    why = "GDAL is not installed (ogrinfo and ogr2ogr from gdal-bin are needed)";
    return false;
  }
  if (!platform::file_exists("/usr/share/gdal/seed_2d.dgn") || !platform::file_exists("/usr/share/gdal/seed_3d.dgn")) {
    why = "GDAL's seed design files are not installed (gdal-data)";
    return false;
  }
  return true;
}

#define REQUIRE_GDAL(g)                      \
  Gdal g;                                    \
  {                                          \
    std::string why;                         \
    if (!find_gdal(g, why)) GTEST_SKIP() << why; \
  }

// ---------------------------------------------------------------------------
// What dgndump says.

struct DumpLink {
  std::string kind;  // "feature", "database", "other"
  std::map<std::string, long long> fields;
};
struct DumpElement {
  long long ordinal = -1, offset = 0;
  int type = 0;
  bool deleted = false;
  std::vector<DumpLink> links;
};
struct Dump {
  std::vector<DumpElement> elements;
  long long count = -1, deleted = -1;
  bool marker = false;
  long long end_at = -1;  // marker offset, or where the file ended
};

std::map<std::string, long long> fields_of(const std::string& line) {
  std::map<std::string, long long> f;
  static const std::regex kv(R"(([a-z]+)=(0x[0-9A-Fa-f]+|-?[0-9]+))");
  for (std::sregex_iterator it(line.begin(), line.end(), kv), end; it != end; ++it) {
    f[(*it)[1]] = std::stoll((*it)[2], nullptr, 0);
  }
  return f;
}

Dump run_dgndump(const std::string& path) {
  auto r = tavtest::run("dgndump", {path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Dump d;
  std::istringstream in(r.out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      const auto f = fields_of(line);
      DumpElement e;
      e.ordinal = std::stoll(line.substr(1));
      e.offset = std::stoll(line.substr(line.find('@') + 1));
      e.type = static_cast<int>(f.at("type"));
      e.deleted = f.at("deleted") != 0;
      d.elements.push_back(e);
    } else if (std::regex_match(line, m, std::regex(R"(    (feature|database|other) .*)"))) {
      if (!d.elements.empty()) d.elements.back().links.push_back({m[1], fields_of(line)});
    } else if (std::regex_match(line, m, std::regex(R"(elements: (\d+) deleted: (\d+))"))) {
      d.count = std::stoll(m[1]);
      d.deleted = std::stoll(m[2]);
    } else if (std::regex_match(line, m, std::regex(R"(end marker: present at byte (\d+))"))) {
      d.marker = true;
      d.end_at = std::stoll(m[1]);
    } else if (std::regex_match(line, m, std::regex(R"(end marker: absent \(the file ends at byte (\d+)\))"))) {
      d.end_at = std::stoll(m[1]);
    }
  }
  return d;
}

// ---------------------------------------------------------------------------
// What GDAL says.

struct GdalFeature {
  int type = -1;
  long long entity = -1, mslink = -1;
  std::vector<std::pair<long long, long long>> ulinks;  // (user id, size in bytes)
};

std::map<long long, GdalFeature> gdal_features(const Gdal& g, const std::string& path) {
  auto r = platform::run_process({g.ogrinfo, "-q", "-al", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<long long, GdalFeature> out;
  GdalFeature* cur = nullptr;
  std::istringstream in(r.out);
  std::string line;
  std::smatch m;
  static const std::regex feature(R"(OGRFeature\(elements\):(\d+))");
  static const std::regex integer(R"(  (Type|EntityNum|MSLink) \(Integer\) = (-?\d+))");
  static const std::regex key(R"re("(\d+)": \[|"size": (\d+))re");
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, feature)) {
      cur = &out[std::stoll(m[1])];
    } else if (cur && std::regex_match(line, m, integer)) {
      const long long v = std::stoll(m[2]);
      if (m[1] == "Type") cur->type = static_cast<int>(v);
      if (m[1] == "EntityNum") cur->entity = v;
      if (m[1] == "MSLink") cur->mslink = v;
    } else if (cur && line.rfind("  ULink (", 0) == 0) {
      long long user = -1;
      for (std::sregex_iterator it(line.begin(), line.end(), key), end; it != end; ++it) {
        if ((*it)[1].matched) user = std::stoll((*it)[1]);
        else cur->ulinks.push_back({user, std::stoll((*it)[2])});
      }
    }
  }
  return out;
}

bool gdal_has_element(const Gdal& g, const std::string& path, long long id) {
  auto r = platform::run_process({g.ogrinfo, "-q", "-fid", std::to_string(id), path, "elements"});
  return r.out.find("OGRFeature(elements):" + std::to_string(id) + "\n") != std::string::npos;
}

// The number of elements GDAL indexes: the first id it cannot find.
long long gdal_element_count(const Gdal& g, const std::string& path, long long known) {
  long long lo = known, hi = known + 1;  // lo exists; hi is tried
  while (gdal_has_element(g, path, hi)) {
    lo = hi;
    hi = hi * 2 + 1;
  }
  while (hi - lo > 1) {
    const long long mid = lo + (hi - lo) / 2;
    (gdal_has_element(g, path, mid) ? lo : hi) = mid;
  }
  return hi;
}

// ---------------------------------------------------------------------------

std::string generated_geojson(bool three_d) {
  std::string s = R"({"type":"FeatureCollection","features":[)";
  auto pt = [&](double x, double y) {
    return "[" + std::to_string(x) + "," + std::to_string(y) + (three_d ? ",2.5]" : "]");
  };
  auto ring = [&](double x, double y, double size, int n) {
    std::string r = "[";
    for (int k = 0; k < n; ++k) {
      const double a = 6.283185307179586 * k / n;
      r += pt(x + size * std::cos(a), y + size * std::sin(a)) + ",";
    }
    return r + pt(x + size, y) + "]";
  };
  for (int i = 0; i < 300; ++i) {
    const double x = 1000.0 + 37 * i, y = 2000.0 + 11 * (i % 17);
    std::string props = "{}";
    std::string geom;
    switch (i % 6) {
      case 0: geom = R"({"type":"Point","coordinates":)" + pt(x, y) + "}"; break;
      case 1:
        props = R"({"Text":"label )" + std::to_string(i) + R"("})";
        geom = R"({"type":"Point","coordinates":)" + pt(x, y) + "}";
        break;
      case 2: geom = R"({"type":"Polygon","coordinates":[)" + ring(x, y, 5, 6) + "]}"; break;
      case 3: geom = R"({"type":"Polygon","coordinates":[)" + ring(x, y, 20, 150 + i % 7) + "]}"; break;
      case 4: {
        std::string line = "[";
        const int n = i % 12 == 4 ? 160 : 5;  // long lines become complex chains
        for (int k = 0; k < n; ++k) line += pt(x + k, y + (k % 3)) + (k + 1 < n ? "," : "]");
        geom = R"({"type":"LineString","coordinates":)" + line + "}";
        break;
      }
      case 5:
        geom = R"({"type":"Polygon","coordinates":[)" + ring(x, y, 10, 8) + "," + ring(x, y, 3, 5) + "]}";
        break;
    }
    s += std::string(i ? "," : "") + R"({"type":"Feature","properties":)" + props + R"(,"geometry":)" + geom + "}";
  }
  return s + "]}";
}

std::string make_with_gdal(const Gdal& g, const tavtest::TempDir& dir, bool three_d) {
  const std::string json = dir.write(three_d ? "in3d.geojson" : "in2d.geojson", generated_geojson(three_d));
  const std::string out = dir.file(three_d ? "gdal3d.dgn" : "gdal2d.dgn");
  std::vector<std::string> argv{g.ogr2ogr, "-f", "DGN"};
  if (three_d) argv.insert(argv.end(), {"-dsco", "3D=YES"});
  argv.insert(argv.end(), {out, json});
  auto r = platform::run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return out;
}

// What the checks are told about a file beyond GDAL's own output.
struct Edits {
  long long deleted = 0;  // elements this test marked deleted
  std::map<long long, std::pair<uint16_t, int32_t>> dblinks;  // id -> feature row linkage added
};

void check_against_gdal(const Gdal& g, const std::string& path, const Edits& edits = {}) {
  SCOPED_TRACE(path);
  std::string content;
  ASSERT_TRUE(platform::read_file(path, content));

  // Walked to its end.
  const Dump d = run_dgndump(path);
  ASSERT_EQ(d.count, static_cast<long long>(d.elements.size()));
  if (!d.marker) EXPECT_EQ(d.end_at, static_cast<long long>(content.size())) << "stopped before the end";
  else EXPECT_LE(d.end_at + 2, static_cast<long long>(content.size()));

  // The loader's reader takes every non-deleted element except types 5, 9 and 66.
  long long wanted = 0;
  for (const DumpElement& e : d.elements) {
    if (!e.deleted && e.type != 5 && e.type != 9 && e.type != 66) ++wanted;
  }
  {
    BL_dgn_input in;
    ASSERT_TRUE(BL_dgn_open(in, path));
    BL_element e;
    BL_linkages links;
    int type = 0;
    long long got = 0;
    while (BL_reqele(e, type, in) == 0) {
      ++got;
      BL_get_linkages(e, links);
    }
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(in.reports, d.marker ? Reports{} : Reports{BL_ST_INPUT_ENDED});
    BL_dgn_close(in);
  }

  // Element count: GDAL indexes every element; only this test deletes any.
  const auto features = gdal_features(g, path);
  const long long known = features.empty() ? 0 : features.rbegin()->first;
  ASSERT_TRUE(gdal_has_element(g, path, known));
  const long long total = gdal_element_count(g, path, known);
  EXPECT_EQ(d.count - d.deleted, total - edits.deleted);
  EXPECT_EQ(d.deleted, edits.deleted);

  // Every feature GDAL lists is the same element, of the same type, in our walk.
  for (const auto& [id, f] : features) {
    SCOPED_TRACE(id);
    ASSERT_LT(id, static_cast<long long>(d.elements.size()));
    const DumpElement& e = d.elements[static_cast<size_t>(id)];
    EXPECT_EQ(e.type, f.type);
    EXPECT_FALSE(e.deleted);
    // User data linkages (header bit 0x1000): the same user ids and lengths as
    // GDAL decodes. Words without that bit GDAL takes as 8-byte database
    // linkages listed under user id 0, where the loader's walk steps over them
    // by their length byte; those are left out of the comparison.
    std::vector<std::pair<long long, long long>> ours, theirs;
    for (const DumpLink& l : e.links) {
      if (l.kind == "other" && (l.fields.at("header") & 0x1000) && l.fields.count("user")) {
        ours.push_back({l.fields.at("user"), 2 * l.fields.at("words")});
      }
    }
    for (const auto& u : f.ulinks) {
      if (u.first != 0) theirs.push_back(u);
    }
    EXPECT_EQ(ours, theirs);
    // Database linkages this test added: GDAL reads the same entity and 24-bit mslink.
    if (auto it = edits.dblinks.find(id); it != edits.dblinks.end()) {
      EXPECT_EQ(f.entity, it->second.first);
      EXPECT_EQ(f.mslink, it->second.second & 0xFFFFFF);
      ASSERT_FALSE(e.links.empty());
      EXPECT_EQ(e.links[0].kind, "database");
      EXPECT_EQ(e.links[0].fields.at("entity"), it->second.first);
      EXPECT_EQ(e.links[0].fields.at("mslink"), it->second.second & 0xFFFFFF);
    }
  }

  // Complex chains and shapes: their components carry ids of their own that
  // GDAL never lists, being folded into the header's feature.
  {
    BL_dgn_input in;
    ASSERT_TRUE(BL_dgn_open(in, path));
    BL_element e;
    BL_raw_info info;
    long long id = 0;
    uint32_t covered = 0;
    bool folded = false;
    while (BL_read_raw(in, e, info) == BL_raw::element) {
      if (covered > 0) {
        if (folded) {
          EXPECT_EQ(features.count(id), 0u) << "component " << id << " listed by GDAL";
        }
        covered -= std::min(covered, info.words);
      } else if (BL_is_complex_header(BL_ele_type(e)) && !BL_ele_deleted(e)) {
        uint16_t words = 0;
        EXPECT_EQ(BL_comp_words(e, words), 0);
        covered = words;
        folded = BL_ele_type(e) != 2;
        if (folded) {
          EXPECT_EQ(features.count(id), 1u) << "complex header " << id << " not listed by GDAL";
        }
      }
      ++id;
    }
    BL_dgn_close(in);
    EXPECT_EQ(covered, 0u);
  }
}

TEST(GdalPeer, Seed2d) {
  REQUIRE_GDAL(g);
  check_against_gdal(g, "/usr/share/gdal/seed_2d.dgn");
}

TEST(GdalPeer, Seed3d) {
  REQUIRE_GDAL(g);
  check_against_gdal(g, "/usr/share/gdal/seed_3d.dgn");
}

TEST(GdalPeer, WrittenByOgr2ogr2d) {
  REQUIRE_GDAL(g);
  tavtest::TempDir dir;
  check_against_gdal(g, make_with_gdal(g, dir, false));
}

TEST(GdalPeer, WrittenByOgr2ogr3d) {
  REQUIRE_GDAL(g);
  tavtest::TempDir dir;
  check_against_gdal(g, make_with_gdal(g, dir, true));
}

// A GDAL-written file given our database linkages and some deleted elements,
// read back by GDAL.
TEST(GdalPeer, OurLinkagesAndDeletionsReadByGdal) {
  REQUIRE_GDAL(g);
  tavtest::TempDir dir;
  const std::string src = make_with_gdal(g, dir, false);
  const auto listed = gdal_features(g, src);

  BL_dgn_input in;
  ASSERT_TRUE(BL_dgn_open(in, src));
  std::string out;
  Edits edits;
  BL_element e;
  BL_raw_info info;
  long long id = 0;
  int candidates = 0;
  BL_raw r;
  while ((r = BL_read_raw(in, e, info)) == BL_raw::element) {
    const int t = BL_ele_type(e);
    // Simple elements outside any complex element may change length freely.
    if (listed.count(id) && (t == 3 || t == 6) && !BL_ele_complex_component(e) && BL_ele_has_attr_data(e)) {
      ++candidates;
      if (candidates % 7 == 0) {
        e.w[0] |= 0x8000;
        ++edits.deleted;
      } else if (candidates % 3 == 0) {
        const auto entity = static_cast<uint16_t>(5 + candidates % 4);
        const int32_t mslink = candidates * 70001;  // reaches past 16 bits
        BL_strip_linkages(e);
        ASSERT_EQ(BL_add_dblink(e, entity, mslink, 0), 0);
        ASSERT_EQ(BL_add_dblink(e, 99, candidates, 1), 0);
        edits.dblinks[id] = {entity, mslink};
      }
    }
    BL_element_bytes(e, out);
    ++id;
  }
  BL_dgn_close(in);
  ASSERT_EQ(r, BL_raw::end_marker);
  out += bytes(kEnd);
  ASSERT_GT(edits.deleted, 5);
  ASSERT_GT(edits.dblinks.size(), 10u);
  const std::string edited = dir.write("edited.dgn", out);

  check_against_gdal(g, edited, edits);
  // Deleted elements drop out of GDAL's listing but keep their ids.
  const auto after = gdal_features(g, edited);
  EXPECT_EQ(static_cast<long long>(after.size()), static_cast<long long>(listed.size()) - edits.deleted);
}

}  // namespace
