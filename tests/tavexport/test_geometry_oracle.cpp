// The exporter's geometry against GDAL's: design files with every graphic
// type (2D and 3D, with units and a global origin), exported, then GDAL reads
// the GeoPackage and the design file and each row's geometry must be the one
// GDAL's design-file reader gives for its element (a cell: the collection of
// its components'), vertex by vertex within 1e-9 of the file's extent. Also
// what GDAL makes of the file itself: its coordinate system and extents.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tests/tavexport/dgn_fixture.h"
#include "tools/tavexport/ex_gpkg.h"
#include "tools/tavexport/ex_project.h"

namespace {

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds != nullptr) GDALClose(GDALDataset::ToHandle(ds));
  }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

DatasetPtr open_vector(const std::string& path) {
  GDALAllRegister();
  return DatasetPtr(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
}

std::string wkt(const OGRSpatialReference* srs) {
  if (srs == nullptr) return "";
  char* text = nullptr;
  srs->exportToWkt(&text);
  std::string out = text != nullptr ? text : "";
  CPLFree(text);
  return out;
}

// The geometry flattened to its kind, dimension and points, depth first.
void flatten(const OGRGeometry* g, std::string& shape, std::vector<OGRPoint>& points) {
  if (g == nullptr) {
    shape += "null;";
    return;
  }
  shape += std::string(OGRGeometryTypeToName(g->getGeometryType())) + (g->IsEmpty() ? " empty" : "") + ";";
  switch (wkbFlatten(g->getGeometryType())) {
    case wkbPoint:
      points.push_back(*g->toPoint());
      break;
    case wkbLineString:
      for (const OGRPoint& p : *g->toLineString()) points.push_back(p);
      break;
    case wkbPolygon:
      for (const OGRLinearRing* r : *g->toPolygon()) flatten(r, shape, points);
      break;
    default:
      for (const OGRGeometry* p : *g->toGeometryCollection()) flatten(p, shape, points);
  }
}

// GDAL's geometry of an element of the design file: its own feature, or for
// a cell the collection of its components'.
std::unique_ptr<OGRGeometry> gdal_geometry(OGRLayer* dgn, const tavex::Element& e) {
  auto read = [&](uint32_t ordinal) -> std::unique_ptr<OGRGeometry> {
    std::unique_ptr<OGRFeature> f(dgn->GetFeature(ordinal));
    return f ? std::unique_ptr<OGRGeometry>(f->StealGeometry()) : nullptr;
  };
  if (e.type != 2) return read(e.ordinal);
  auto collection = std::make_unique<OGRGeometryCollection>();
  for (uint32_t part : e.parts)
    if (auto g = read(part)) collection->addGeometryDirectly(g.release());
  if (collection->IsEmpty()) return nullptr;
  return collection;
}

struct Case {
  const char* name;
  dgnfix::Units units;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Oracle : public ::testing::TestWithParam<Case> {};

TEST_P(Oracle, EveryElementAsGdalReadsIt) {
  const Case& c = GetParam();
  tavtest::TempDir dir;
  const std::string dgn = dir.write("every0.dgn", dgnfix::file_bytes(dgnfix::every_type(c.units)));
  const std::string gpkg = dir.file("every.gpkg");

  tavex::ExportSummary summary;
  std::string error;
  ASSERT_TRUE(tavex::export_gpkg({{"every", dgn, 0}}, tavex::Catalog{}, gpkg, summary, error)) << error;
  std::vector<tavex::Element> elements;
  ASSERT_TRUE(tavex::read_elements(dgn, elements, error)) << error;

  DatasetPtr in = open_vector(dgn), out = open_vector(gpkg);
  ASSERT_TRUE(in && out);
  OGRLayer* from = in->GetLayer(0);
  OGRLayer* to = out->GetLayerByName(tavex::kUnlinkedLayer);
  ASSERT_NE(to, nullptr);
  OGREnvelope extent;
  ASSERT_EQ(to->GetExtent(&extent, TRUE), OGRERR_NONE);
  const double tolerance = 1e-9 * std::max(extent.MaxX - extent.MinX, extent.MaxY - extent.MinY);

  std::map<long long, std::unique_ptr<OGRFeature>> rows;  // by element
  for (auto& f : *to) rows[f->GetFieldAsInteger64("element")].reset(f.release());
  int compared = 0;
  for (const tavex::Element& e : elements) {
    SCOPED_TRACE("element " + std::to_string(e.ordinal) + " of type " + std::to_string(e.type));
    std::unique_ptr<OGRGeometry> expected = gdal_geometry(from, e);
    auto row = rows.find(e.ordinal);
    if (!expected) {
      EXPECT_EQ(row, rows.end()) << "a row for an element GDAL gives no geometry";
      continue;
    }
    ASSERT_NE(row, rows.end());
    std::string want_shape, got_shape;
    std::vector<OGRPoint> want, got;
    flatten(expected.get(), want_shape, want);
    flatten(row->second->GetGeometryRef(), got_shape, got);
    EXPECT_EQ(got_shape, want_shape);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i].getX(), want[i].getX(), tolerance) << "point " << i;
      EXPECT_NEAR(got[i].getY(), want[i].getY(), tolerance) << "point " << i;
      EXPECT_NEAR(got[i].getZ(), want[i].getZ(), tolerance) << "point " << i;
    }
    ++compared;
  }
  EXPECT_EQ(compared, summary.features);
  EXPECT_EQ(static_cast<long long>(rows.size()), summary.features);

  // A local system in design-file master units: no metres, no degrees.
  const OGRSpatialReference* srs = to->GetSpatialRef();
  ASSERT_NE(srs, nullptr);
  EXPECT_TRUE(srs->IsLocal()) << wkt(srs);
  const char* unit = nullptr;
  srs->GetLinearUnits(&unit);
  EXPECT_STREQ(unit, "design file master unit") << wkt(srs);
  // The layer's recorded extent is the rows' extent.
  OGREnvelope recorded;
  ASSERT_EQ(to->GetExtent(&recorded, FALSE), OGRERR_NONE);
  EXPECT_DOUBLE_EQ(recorded.MinX, extent.MinX);
  EXPECT_DOUBLE_EQ(recorded.MaxY, extent.MaxY);
}

INSTANTIATE_TEST_SUITE_P(Files, Oracle,
                         ::testing::Values(Case{"Plane", {false, 10, 100, 0, 0, 0}},
                                           Case{"PlaneWithOrigin", {false, 10, 100, -12345, 6789, 0}},
                                           Case{"PlaneNoUnits", {false, 0, 0, 100, 200, 0}},
                                           Case{"Space", {true, 10, 100, 0, 0, 0}},
                                           Case{"SpaceWithOrigin", {true, 1, 1000, 500, -700, 250}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
