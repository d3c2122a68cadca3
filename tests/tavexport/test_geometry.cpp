// The exporter's own reading of element geometry and its GeoPackage, without
// GDAL: malformed elements left without geometry (never read past their
// words), the VAX D floating values, the geometry blobs' headers and the
// GeoPackage's tables as SQLite sees them. Runs in the Windows tree too.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>

#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tests/tavexport/dgn_fixture.h"
#include "tools/tavexport/ex_geometry.h"
#include "tools/tavexport/ex_gpkg.h"
#include "tools/tavexport/ex_project.h"

namespace {

using dgnfix::Words;

// Builds a control block from u and takes the units from that, so elements are decoded with units
// that have passed through read_design_units as they would from a file. The geometry comes back
// even when ok is false; callers that expect failure look only at ok.
tavex::Geometry decode(const Words& w, const dgnfix::Units& u, bool& ok) {
  tavex::DesignUnits units;
  const Words cb = dgnfix::control_block(u);
  EXPECT_TRUE(tavex::read_design_units(cb.data(), static_cast<uint32_t>(cb.size()), units));
  tavex::Geometry g;
  ok = tavex::element_geometry({w.data(), static_cast<uint32_t>(w.size())}, {}, units, g);
  return g;
}

// Cuts an element to `words` words, its length word following.
Words cut(Words w, std::size_t words) {
  // The second word counts the words after the first two, so a cut to 24 stores 22. Header and
  // size then agree, and an element is refused for the content it lacks, not for a wrong length.
  // words must be at least 2.
  w.resize(words);
  w[1] = static_cast<uint16_t>(words - 2);
  return w;
}

// three_d is the dimension of the file the element is read in, which may differ from the one the
// element was built with.
struct Bad {
  const char* what;
  Words element;
  bool three_d;
};

std::vector<Bad> bad_elements() {
  Words many = dgnfix::multi(4, {{0, 0}, {1, 1}}, false);
  // Word 18, the first after the header, holds the vertex count; the words behind it still hold
  // two vertices.
  many[18] = 1000;  // count beyond the words
  Words huge = dgnfix::multi(6, {{0, 0}, {1, 1}, {2, 2}}, false);
  huge[18] = 65535;
  // The count of 3 is true here, but three 2D vertices fill 12 words where three 3D ones need 18,
  // so reading them as 3D would run past the end.
  Words three_d_count = dgnfix::multi(4, {{0, 0}, {1, 1}, {2, 2}}, false);  // 2D words read as 3D
  return {
      {"line string count past its words", many, false},
      {"shape count 65535", huge, false},
      {"2D vertices in a 3D file", three_d_count, true},
      {"line string of one vertex", dgnfix::multi(4, {{0, 0}}, false), false},
      {"line cut inside its second point", cut(dgnfix::line({0, 0}, {5, 5}, false), 24), false},
      {"curve of five vertices", dgnfix::multi(11, {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}}, false), false},
      {"arc cut before its origin", cut(dgnfix::arc(0, 90, 10, 10, 0, 0, 0, 0, false), 34), false},
      {"3D ellipse cut before its Z", cut(dgnfix::ellipse(10, 10, 0, 0, 0, 0, true), 44), true},
      {"text cut before its origin", cut(dgnfix::text({1, 2}, false), 26), false},
      {"header only", cut(dgnfix::element(3, {}), 17), false},
      {"text node", dgnfix::element(7, Words(20, 0)), false},
      {"type 33", dgnfix::element(33, Words(20, 0)), false},
  };
}

TEST(Geometry, MalformedElementsHaveNoGeometry) {
  for (const Bad& b : bad_elements()) {
    SCOPED_TRACE(b.what);
    dgnfix::Units u;
    u.three_d = b.three_d;
    // Starts true so that the check below passes only if decode really stored a failure.
    bool ok = true;
    decode(b.element, u, ok);
    EXPECT_FALSE(ok);
  }
}

// Good elements stand before and after the bad ones: the count of 2 features shows that the text
// at the end is still reached and exported after every refusal.
TEST(Geometry, MalformedElementsAreCountedNotExported) {
  tavtest::TempDir dir;
  std::vector<Words> file = {dgnfix::control_block({})};
  file.push_back(dgnfix::line({0, 0}, {1000, 1000}, false));
  int bad = 0;
  // A file has a single dimension, so the two 3D entries stay out and ten of the twelve are
  // written.
  for (const Bad& b : bad_elements())
    if (!b.three_d) {
      file.push_back(b.element);
      ++bad;
    }
  file.push_back(dgnfix::text({500, 500}, false));
  const std::string dgn = dir.write("bad0.dgn", dgnfix::file_bytes(file));
  tavex::ExportSummary summary;
  std::string error;
  ASSERT_TRUE(tavex::export_gpkg({{"bad", dgn, 0}}, tavex::Catalog{}, dir.file("bad.gpkg"), summary, error)) << error;
  EXPECT_EQ(summary.features, 2);
  EXPECT_EQ(summary.without_geometry, bad);
}

// Unlike a malformed simple element, which is counted and passed over, a component count the file
// cannot satisfy fails the whole export.
TEST(Geometry, ComplexElementPastTheFileIsAnErrorAndLeavesNoFile) {
  tavtest::TempDir dir;
  std::vector<Words> file = {dgnfix::control_block({})};
  std::vector<Words> chain = dgnfix::complex(12, {dgnfix::multi(4, {{0, 0}, {1, 1}}, false)});
  chain[0][18] = 5000;  // claims components the file does not hold
  file.insert(file.end(), chain.begin(), chain.end());
  const std::string dgn = dir.write("cut0.dgn", dgnfix::file_bytes(file));
  const std::string out = dir.file("cut.gpkg");
  tavex::ExportSummary summary;
  std::string error;
  EXPECT_FALSE(tavex::export_gpkg({{"cut", dgn, 0}}, tavex::Catalog{}, out, summary, error));
  EXPECT_NE(error.find("complex element"), std::string::npos) << error;
  EXPECT_FALSE(platform::file_exists(out));
  // The temporary name is checked as well as the final one, so a failed export may leave neither a
  // finished file nor a partial one.
  EXPECT_FALSE(platform::file_exists(tavex::temporary_beside(out, ".gpkg")));
}

TEST(Geometry, VaxDoubles) {
  // The first word holds the sign in bit 15, the exponent in bits 14 to 7 and the top 7 fraction
  // bits; with the hidden bit the value is (1 + fraction) x 2^(exponent - 129). So 0xC120 has sign
  // 1, exponent 130 and fraction 32/128, giving -(1.25 x 2) = -2.5. The 1028 case puts its only
  // fraction bit in the second word, which checks the order of the words.
  const struct {
    Words w;
    double value;
  } cases[] = {
      {{0x4080, 0, 0, 0}, 1.0},
      {{0xC120, 0, 0, 0}, -2.5},
      {{0, 0, 0, 0}, 0.0},
      {{0x0000, 0x1234, 0, 0}, 0.0},  // exponent 0 is zero whatever the fraction
      {{0x4580, 0x8000, 0, 0}, 1028.0},  // 2^10 x (1 + 2^-8)
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(tavex::vax_double(c.w.data()), c.value);
  // D floating keeps 56 significant bits against a double's 53, and these values lie within its
  // range, so the trip through add_vax loses nothing.
  for (double v : {1e-30, 123456.789, -0.1, 1e30}) {
    Words w;
    dgnfix::add_vax(w, v);
    EXPECT_DOUBLE_EQ(tavex::vax_double(w.data()), v);
  }
}

// memcpy allows any offset, aligned or not. The bytes are taken in the machine's own order, which
// must be little-endian to match the blobs. The caller makes sure the blob is long enough.
uint32_t u32_at(const std::string& b, std::size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
double double_at(const std::string& b, std::size_t at) {
  double v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

TEST(Geometry, BlobHeaders) {
  tavex::Geometry line;
  line.kind = tavex::Geometry::kLineString;
  line.points = {{3, -1, 0}, {-2, 4, 0}};
  tavex::Geometry point;
  point.kind = tavex::Geometry::kPoint;
  point.has_z = true;
  point.points = {{1, 2, 3}};
  tavex::Geometry empty;
  empty.kind = tavex::Geometry::kPolygon;
  tavex::Geometry line3 = line;
  line3.has_z = true;
  line3.points[1].z = 7;
  // In the flags, bit 0 means little-endian, bits 1 to 3 give the envelope kind and bit 4 marks an
  // empty geometry. So 0x05 is 1 + (2 << 1): little-endian with an XYZ envelope of 6 doubles. A
  // WKB type with Z is the plain type plus 1000.
  const struct {
    const char* what;
    tavex::Geometry g;
    int flags;
    std::size_t envelope_doubles;
    uint32_t wkb_type;
  } cases[] = {
      {"2D line", line, 0x03, 4, 2},
      {"3D line", line3, 0x05, 6, 1002},
      {"3D point: no envelope", point, 0x01, 0, 1001},
      {"empty polygon", empty, 0x11, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string b = tavex::gpkg_blob(c.g);
    // Fixed header, envelope, then the WKB byte order and type: 8 + 48 + 5 = 61 bytes at least for
    // the 3D line. It must stop the test here, as the reads below rely on it.
    ASSERT_GE(b.size(), 8u + 8 * c.envelope_doubles + 5);
    // The length is given because the third byte, version 0, would otherwise end the literal.
    EXPECT_EQ(b.substr(0, 3), std::string("GP\0", 3));
    EXPECT_EQ(b[3], c.flags);
    EXPECT_EQ(static_cast<int32_t>(u32_at(b, 4)), 100000);
    const std::size_t wkb = 8 + 8 * c.envelope_doubles;
    EXPECT_EQ(b[wkb], 1);
    EXPECT_EQ(u32_at(b, wkb + 1), c.wkb_type);
  }
  // Neither end of this line is the minimum in both x and y, so an envelope merely copied from the
  // end points would fail.
  const std::string b = tavex::gpkg_blob(line3);
  // [minx, maxx, miny, maxy, minz, maxz]
  const double want[] = {-2, 3, -1, 4, 0, 7};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(double_at(b, 8 + 8 * i), want[i]) << i;
}

struct Db {
  sqlite3* db = nullptr;
  // Read-only, so a missing file is an error instead of a new empty database.
  explicit Db(const std::string& path) { EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK); }
  ~Db() { sqlite3_close(db); }
  // The rows of a query, each a list of its values as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // A statement that failed to prepare stays null: the loop is skipped, the result is empty and
    // finalizing null does nothing.
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // SQLite converts numbers to text here, which is why the tests compare integers as
        // strings. The pointer lasts only until the next step, so the text is copied into the row.
        const unsigned char* t = sqlite3_column_text(s, i);
        row.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(row);
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? std::string("<none>") : r[0][0];
  }
};

TEST(Geometry, GeoPackageTables) {
  for (bool three_d : {false, true}) {
    SCOPED_TRACE(three_d ? "3D file" : "2D file");
    tavtest::TempDir dir;
    dgnfix::Units u;
    u.three_d = three_d;
    const std::string dgn = dir.write("every0.dgn", dgnfix::file_bytes(dgnfix::every_type(u)));
    const std::string out = dir.file("every.gpkg");
    tavex::ExportSummary summary;
    std::string error;
    ASSERT_TRUE(tavex::export_gpkg({{"every", dgn, 0}}, tavex::Catalog{}, out, summary, error)) << error;
    EXPECT_FALSE(platform::file_exists(tavex::temporary_beside(out, ".gpkg")));
    // Declared after dir and so destroyed first, which closes the database before the directory
    // object goes.
    Db db(out);
    EXPECT_EQ(db.one("PRAGMA application_id"), "1196444487");  // 'GPKG'
    EXPECT_EQ(db.one("PRAGMA user_version"), "10200");
    EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
    // The three rows every GeoPackage must have: undefined cartesian, undefined geographic and WGS
    // 84.
    EXPECT_EQ(db.one("SELECT count(*) FROM gpkg_spatial_ref_sys WHERE srs_id IN (-1, 0, 4326)"), "3");
    // rfind from position 0 can match only at the start, so 0 means the definition begins with
    // LOCAL_CS.
    EXPECT_EQ(db.one("SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = 100000").rfind("LOCAL_CS[", 0), 0u);
    // The catalogue is empty, so all features belong in the one layer for unlinked elements;
    // comparing the whole list also rules out further layers.
    EXPECT_EQ(db.rows("SELECT table_name, data_type, srs_id FROM gpkg_contents"),
              (std::vector<std::vector<std::string>>{{"unlinked", "features", "100000"}}));
    EXPECT_EQ(db.rows("SELECT table_name, column_name, geometry_type_name, srs_id, z, m FROM gpkg_geometry_columns"),
              (std::vector<std::vector<std::string>>{
                  {"unlinked", "geom", "GEOMETRY", "100000", three_d ? "1" : "0", "0"}}));
    EXPECT_EQ(db.rows("SELECT name, type FROM pragma_table_info('unlinked')"),
              (std::vector<std::vector<std::string>>{{"fid", "INTEGER"},
                                                     {"geom", "GEOMETRY"},
                                                     {"category", "TEXT"},
                                                     {"level", "MEDIUMINT"},
                                                     {"colour", "MEDIUMINT"},
                                                     {"element_type", "MEDIUMINT"},
                                                     {"dgn_file", "TEXT"},
                                                     {"element", "MEDIUMINT"}}));
    EXPECT_EQ(db.one("SELECT count(*) FROM unlinked"), std::to_string(summary.features));
    // Together with the count above, this shows that the ids run from 1 without gaps.
    EXPECT_EQ(db.one("SELECT min(fid) || '-' || max(fid) FROM unlinked"), "1-" + std::to_string(summary.features));
    // 4750 is "GP" in hexadecimal, the start of each geometry blob.
    EXPECT_EQ(db.one("SELECT count(*) FROM unlinked WHERE hex(substr(geom, 1, 2)) <> '4750'"), "0");
    // The first line runs from (1, 2) to (5, 7) master units; the extent covers it.
    EXPECT_EQ(db.one("SELECT min_x <= 1 AND min_y <= 2 AND max_x >= 5 AND max_y >= 7 FROM gpkg_contents"), "1");
    EXPECT_EQ(db.rows("SELECT element_type, level, colour, dgn_file FROM unlinked WHERE element = 1"),
              (std::vector<std::vector<std::string>>{{"3", "1", "3", "every0.dgn"}}));
  }
}

}  // namespace
