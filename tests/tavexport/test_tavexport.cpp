// tavexport end to end: generated jobs loaded into a new project by the real
// featpost, exported by the real tavexport, and the GeoPackage and picture
// read back through GDAL: layers and their rows against the attribute tables,
// the values of chosen elements against their rows, complex chains and cells
// as one row each, the elements tied to no feature in their own layer, one
// load picked out of several, the picture's size and colours, and the errors
// that must leave no file behind. The main export also runs on a project whose
// schema lives on the PostgreSQL test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <map>
#include <memory>
#include <set>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "dgn/dgn_element.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tests/support/test_support.h"
#include "tests/zdb/zdb_test_util.h"
#include "tools/capturegen/capture_job.h"
#include "tools/tavexport/ex_picture.h"
#include "tools/tavexport/ex_project.h"

namespace {

using platform::EnvChange;
using platform::ProcessResult;

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds != nullptr) GDALClose(GDALDataset::ToHandle(ds));
  }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

DatasetPtr open_gdal(const std::string& path, unsigned kind) {
  return DatasetPtr(GDALDataset::Open(path.c_str(), kind | GDAL_OF_READONLY));
}

// A top-level element of an output file as the test reads it itself: its
// place, type, the database linkages after its attribute data start, and how
// many complex components follow it.
struct TopElement {
  uint32_t ordinal = 0;
  int type = 0;
  std::vector<std::pair<bool, std::pair<long long, long long>>> links;  // feature row?, (entity, mslink)
  int components = 0;
};

std::vector<TopElement> top_elements(const std::string& path) {
  std::vector<TopElement> out;
  BL_dgn_input in;
  EXPECT_TRUE(BL_dgn_open(in, path)) << path;
  BL_element e;
  BL_raw_info info;
  for (uint32_t ordinal = 0; BL_read_raw(in, e, info) == BL_raw::element; ++ordinal) {
    if (BL_ele_complex_component(e)) {
      if (!out.empty()) ++out.back().components;
      continue;
    }
    if (BL_ele_type(e) == 9 || BL_ele_deleted(e)) continue;
    TopElement t;
    t.ordinal = ordinal;
    t.type = BL_ele_type(e);
    if (BL_ele_has_attr_data(e))
      for (uint32_t i = uint32_t{e.w[15]} + 16; i + 4 <= BL_ele_words(e) && (e.w[i] == 0x8000 || e.w[i] == 0); i += 4)
        t.links.push_back({e.w[i] == 0x8000, {e.w[i + 1], e.w[i + 2] | (static_cast<long long>(e.w[i + 3] & 0xFF) << 16)}});
    out.push_back(std::move(t));
  }
  BL_dgn_close(in);
  return out;
}

// The rows of a layer whose dgn_file and element are these.
std::vector<std::unique_ptr<OGRFeature>> rows_of(OGRLayer* layer, const std::string& file, uint32_t element) {
  std::vector<std::unique_ptr<OGRFeature>> out;
  layer->SetAttributeFilter(("dgn_file = '" + file + "' AND element = " + std::to_string(element)).c_str());
  layer->ResetReading();
  while (OGRFeature* f = layer->GetNextFeature()) out.emplace_back(f);
  layer->SetAttributeFilter(nullptr);
  return out;
}

// A project of its own (private registry and ZDB product directory), jobs
// generated for it and loaded by featpost.
struct Export : ::testing::Test {
  tavtest::TempDir dir;
  std::vector<EnvChange> env;
  std::string schema = "exp";
  std::string project;
  std::unique_ptr<zdbtest::ServerDatabase> server;  // set before SetUp: the schema goes to the test server

  static void SetUpTestSuite() { GDALAllRegister(); }

  void SetUp() override {
    const std::string zdb = dir.file("zdb");
    ASSERT_TRUE(platform::make_directory(zdb));
    env = tavtest::private_project_env(dir.file("registry"), zdb);
    env.push_back({"TAV_FILE_FAULT", std::nullopt});
    project = dir.file("proj");
    std::vector<std::string> create = {"create", project, "--schema", schema};
    if (server) create.insert(create.end(), {"--server", server->uri()});
    ProcessResult r = run("tavproject", create);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  ProcessResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
    return tavtest::run(program, args, env, {}, input);
  }

  // Generates a job into dir/NAME (the schema filled from its table when
  // `fill`) and loads it.
  capgen::Plan load(const std::string& name, long long elements, uint64_t seed, bool fill = true) {
    const std::string out = dir.file(name);
    ProcessResult g = run("capturegen", {out, "--elements", std::to_string(elements), "--categories", "4", "--seed",
                                         std::to_string(seed), "--name", name, "--schema", schema, "--project",
                                         project});
    EXPECT_EQ(g.exit_code, 0) << g.err;
    capgen::Plan plan;
    std::string error;
    EXPECT_TRUE(capgen::parse_plan(tavtest::slurp(platform::join_path(out, "plan.txt")).value_or(""), plan, error))
        << error;
    if (fill) {
      ProcessResult sql = run("capturegen", {"--sql", platform::join_path(out, name + ".tbl")});
      EXPECT_EQ(sql.exit_code, 0) << sql.err;
      ProcessResult filled = run("zdbadmin", {"sql", schema}, sql.out);
      EXPECT_EQ(filled.exit_code, 0) << filled.err;
    }
    ProcessResult r = run("featpost", {platform::join_path(out, "job.txt")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return plan;
  }

  std::vector<std::vector<std::string>> query(const std::string& statement) {
    ProcessResult r = run("zdbadmin", {"sql", schema, statement});
    EXPECT_EQ(r.exit_code, 0) << statement << "\n" << r.err;
    return tavtest::sql_rows(r.out);
  }

  std::string output(const std::string& name, int index) const {
    return platform::join_path(platform::join_path(project, "dgn"), name.substr(0, 5) + std::to_string(index) + ".dgn");
  }

  ProcessResult tavexport(std::vector<std::string> args) { return run("tavexport", args); }
};

struct ExportOnBackend : Export, ::testing::WithParamInterface<zdbtest::Backend> {
  void SetUp() override {
    if (GetParam() == zdbtest::Backend::PostgreSQL) {
      if (std::string why = zdbtest::backend_unavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
      server = std::make_unique<zdbtest::ServerDatabase>();
      ASSERT_TRUE(server->ok) << server->error;
    }
    Export::SetUp();
  }
};

// Every element of the load in the layer of its feature: as many rows per
// layer as the feature's attribute table holds (and as the outputs carry
// linkages of that feature), the attribute values of chosen elements equal to
// their rows, a complex chain and a cell one row each with all their
// components, and the elements tied to no feature in the layer "unlinked".
TEST_P(ExportOnBackend, EveryLoadedFeatureInItsLayer) {
  const capgen::Plan plan = load("alpha", 500, 31);
  const std::string gpkg = dir.file("out.gpkg");
  ProcessResult r = tavexport({project, gpkg});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  DatasetPtr ds = open_gdal(gpkg, GDAL_OF_VECTOR);
  ASSERT_TRUE(ds) << gpkg;

  // Feature codes by mslink, tables by entity number.
  std::map<long long, std::string> code_of;
  std::map<std::string, std::string> table_of;
  for (const auto& row : query("select mslink, fcode, tablename from feature")) {
    code_of[std::stoll(row[0])] = row[1];
    table_of[row[1]] = row[2] == "NULL" ? std::string() : row[2];
  }
  std::map<long long, std::string> table_by_entity;
  for (const auto& row : query("select entitynum, tablename from mscatalog")) table_by_entity[std::stoll(row[0])] = row[1];

  // What the outputs carry, read here element by element.
  std::map<std::string, long long> expected;  // layer -> rows
  for (int index = 0; platform::file_exists(output("alpha", index)); ++index) {
    for (const TopElement& t : top_elements(output("alpha", index))) {
      bool linked = false;
      for (const auto& l : t.links)
        if (l.first) {
          ++expected[code_of.at(l.second.second)];
          linked = true;
        }
      // The seed's copy at the start of each category's file is exported once, from file 0.
      if (!linked && index == 0) ++expected["unlinked"];
    }
  }
  ASSERT_GT(expected["unlinked"], 0);
  std::map<std::string, long long> layers;
  for (int i = 0; i < ds->GetLayerCount(); ++i)
    layers[ds->GetLayer(i)->GetName()] = ds->GetLayer(i)->GetFeatureCount(TRUE);
  EXPECT_EQ(layers, expected);
  for (const auto& f : plan.features) {
    if (f.table.empty() || f.rows == 0) continue;
    EXPECT_EQ(layers[f.code], f.rows) << f.code;
    EXPECT_EQ(std::to_string(layers[f.code]), query("select count(*) from " + f.table).at(0).at(0)) << f.code;
  }

  // Unlinked rows: no category, all from file 0.
  OGRLayer* unlinked = ds->GetLayerByName("unlinked");
  ASSERT_NE(unlinked, nullptr);
  for (auto& f : *unlinked) {
    EXPECT_FALSE(f->IsFieldSetAndNotNull(f->GetFieldIndex("category")));
    EXPECT_STREQ(f->GetFieldAsString("dgn_file"), "alpha0.dgn");
  }

  // Chosen elements of the first category's file: a line or line string, a
  // complex chain and a cell, each with its feature and attribute row.
  const std::string file1 = output("alpha", 1);
  std::map<int, const TopElement*> chosen;
  const std::vector<TopElement> elements = top_elements(file1);
  for (const TopElement& t : elements) {
    const int kind = t.type == 3 || t.type == 4 ? 3 : t.type;
    if (t.links.size() == 2 && t.links[0].first && !t.links[1].first && !chosen.count(kind)) chosen[kind] = &t;
  }
  ASSERT_EQ(chosen.size(), 3u) << "a line, a chain and a cell with their rows in " << file1;
  for (const auto& [kind, t] : chosen) {
    SCOPED_TRACE("element " + std::to_string(t->ordinal) + " type " + std::to_string(t->type));
    const std::string code = code_of.at(t->links[0].second.second);
    OGRLayer* layer = ds->GetLayerByName(code.c_str());
    ASSERT_NE(layer, nullptr) << code;
    auto rows = rows_of(layer, "alpha1.dgn", t->ordinal);
    ASSERT_EQ(rows.size(), 1u);
    OGRFeature& f = *rows[0];
    EXPECT_EQ(f.GetFieldAsInteger("element_type"), t->type);
    // Its columns equal the row its attribute linkage names.
    const std::string table = table_by_entity.at(t->links[1].second.first);
    EXPECT_EQ(table, table_of.at(code));
    std::string columns;
    std::vector<int> fields;
    for (int i = f.GetFieldIndex("element") + 1; i < f.GetFieldCount(); ++i) {
      columns += (columns.empty() ? "" : ", ") + std::string(f.GetFieldDefnRef(i)->GetNameRef());
      fields.push_back(i);
    }
    ASSERT_FALSE(fields.empty());
    auto db = query("select " + columns + " from " + table + " where mslink = " + std::to_string(t->links[1].second.second));
    ASSERT_EQ(db.size(), 1u);
    ASSERT_EQ(db[0].size(), fields.size());
    for (std::size_t c = 0; c < fields.size(); ++c) {
      SCOPED_TRACE(f.GetFieldDefnRef(fields[c])->GetNameRef());
      if (db[0][c] == "NULL") {
        EXPECT_FALSE(f.IsFieldSetAndNotNull(fields[c]));
      } else if (f.GetFieldDefnRef(fields[c])->GetType() == OFTString) {
        EXPECT_EQ(f.GetFieldAsString(fields[c]), db[0][c]);
      } else {
        EXPECT_DOUBLE_EQ(f.GetFieldAsDouble(fields[c]), std::strtod(db[0][c].c_str(), nullptr));
      }
    }
    // One geometry holding every component; no row of its own for a component.
    const OGRGeometry* g = f.GetGeometryRef();
    ASSERT_NE(g, nullptr);
    const OGRwkbGeometryType gt = wkbFlatten(g->getGeometryType());
    if (t->type == 12) {
      ASSERT_TRUE(gt == wkbMultiLineString || gt == wkbLineString) << g->getGeometryName();
      if (gt == wkbMultiLineString) {
        EXPECT_EQ(g->toMultiLineString()->getNumGeometries(), t->components);
      }
    } else if (t->type == 2) {
      ASSERT_EQ(gt, wkbGeometryCollection) << g->getGeometryName();
      EXPECT_EQ(g->toGeometryCollection()->getNumGeometries(), t->components);
    } else {
      EXPECT_EQ(gt, wkbLineString);
    }
    if (t->components > 0) {
      for (int i = 0; i < ds->GetLayerCount(); ++i)
        EXPECT_TRUE(rows_of(ds->GetLayer(i), "alpha1.dgn", t->ordinal + 1).empty()) << ds->GetLayer(i)->GetName();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ExportOnBackend,
                         ::testing::Values(zdbtest::Backend::SQLite, zdbtest::Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<zdbtest::Backend>& info) {
                           return zdbtest::backend_name(info.param);
                         });

// Two loads in one project: --input takes the outputs of one of them only,
// named as it was loaded (with directory and extension) or by its bare name.
TEST_F(Export, InputPicksOneLoad) {
  load("alpha", 300, 41);
  load("bravo", 200, 42, false);  // the same table: the schema is filled once
  for (const std::string& input : {dir.file("bravo/bravo.dgn"), std::string("bravo")}) {
    SCOPED_TRACE(input);
    const std::string gpkg = dir.file("bravo.gpkg");
    ProcessResult r = tavexport({project, gpkg, "--input", input});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    DatasetPtr ds = open_gdal(gpkg, GDAL_OF_VECTOR);
    ASSERT_TRUE(ds);
    long long rows = 0;
    for (int i = 0; i < ds->GetLayerCount(); ++i) {
      for (auto& f : *ds->GetLayer(i)) {
        EXPECT_EQ(std::string(f->GetFieldAsString("dgn_file")).substr(0, 5), "bravo");
        ++rows;
      }
    }
    EXPECT_GT(rows, 0);
  }
  // Without --input both loads are exported: bravo's rows among them.
  auto rows_by_load = [&](const std::string& path) {
    std::map<std::string, long long> out;
    DatasetPtr ds = open_gdal(path, GDAL_OF_VECTOR);
    EXPECT_TRUE(ds) << path;
    if (!ds) return out;
    for (int i = 0; i < ds->GetLayerCount(); ++i)
      for (auto& f : *ds->GetLayer(i)) ++out[std::string(f->GetFieldAsString("dgn_file")).substr(0, 5)];
    return out;
  };
  const std::string gpkg = dir.file("all.gpkg");
  ASSERT_EQ(tavexport({project, gpkg}).exit_code, 0);
  const auto all = rows_by_load(gpkg);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_GT(all.count("alpha") ? all.at("alpha") : 0, 0);
  EXPECT_EQ(all.count("bravo") ? all.at("bravo") : 0, rows_by_load(dir.file("bravo.gpkg"))["bravo"]);
}

// The picture: an RGB PNG and an SVG of the size asked for, drawn from the
// GeoPackage GDAL wrote, every category of it (and the unlinked grey) in its
// own colour and named in the SVG's legend; a second run draws the same
// bytes.
TEST_F(Export, PictureOfTheLoad) {
  load("alpha", 400, 51);
  const std::string gpkg = dir.file("out.gpkg");
  const std::string png = dir.file("out.png");
  const std::string svg = dir.file("out.svg");
  ProcessResult r = tavexport({project, gpkg, "--png", png, "--svg", svg, "--size", "1200"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  DatasetPtr vec = open_gdal(gpkg, GDAL_OF_VECTOR);
  ASSERT_TRUE(vec);
  std::map<std::string, long long> categories;
  long long unlinked = 0;
  for (int i = 0; i < vec->GetLayerCount(); ++i)
    for (auto& f : *vec->GetLayer(i)) {
      if (f->IsFieldSetAndNotNull(f->GetFieldIndex("category"))) ++categories[f->GetFieldAsString("category")];
      else ++unlinked;
    }
  ASSERT_GE(categories.size(), 2u);
  ASSERT_GT(unlinked, 0);

  DatasetPtr pic = open_gdal(png, GDAL_OF_RASTER);
  ASSERT_TRUE(pic) << png;
  EXPECT_STREQ(pic->GetDriver()->GetDescription(), "PNG");
  ASSERT_EQ(pic->GetRasterCount(), 3);
  const int w = pic->GetRasterXSize(), h = pic->GetRasterYSize();
  const std::string said = std::to_string(w) + " x " + std::to_string(h) + " pixels";
  EXPECT_NE(r.out.find(png + ": picture of " + said), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(svg + ": picture of " + said), std::string::npos) << r.out;
  EXPECT_GT(w, 1200);  // the map, 1200 pixels along the longer side, and the legend beside it
  EXPECT_LT(w, 2000);
  std::vector<GByte> band[3];
  for (int b = 0; b < 3; ++b) {
    band[b].resize(static_cast<std::size_t>(w) * h);
    ASSERT_EQ(pic->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, w, h, band[b].data(), w, h, GDT_Byte, 0, 0), CE_None);
  }
  std::map<std::string, long long> colours;  // "#rrggbb" -> pixels
  for (std::size_t i = 0; i < band[0].size(); ++i)
    ++colours[tavex::hex_colour({band[0][i], band[1][i], band[2][i]})];
  EXPECT_GT(colours["#ffffff"], static_cast<long long>(band[0].size()) / 2);
  for (const auto& [name, count] : categories)
    EXPECT_GT(colours[tavex::hex_colour(tavex::category_colour(name))], 0) << name;
  EXPECT_GT(colours[tavex::hex_colour(tavex::kUnlinkedGrey)], 0);

  const std::string text = tavtest::slurp(svg).value_or("");
  EXPECT_NE(text.find("width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\""), std::string::npos);
  for (const auto& [name, count] : categories) {
    EXPECT_NE(text.find(">" + name + "</text>"), std::string::npos) << name;
    EXPECT_NE(text.find(">" + std::to_string(count) + "</text>"), std::string::npos) << name;
  }
  EXPECT_NE(text.find(">unlinked</text>"), std::string::npos);
  EXPECT_NE(text.find(">" + std::to_string(unlinked) + "</text>"), std::string::npos);
  EXPECT_FALSE(platform::file_exists(png + ".aux.xml"));

  // Again: the same picture, byte for byte.
  const std::string png2 = dir.file("again.png");
  ASSERT_EQ(tavexport({project, dir.file("again.gpkg"), "--png", png2, "--size", "1200"}).exit_code, 0);
  EXPECT_EQ(tavtest::slurp(png), tavtest::slurp(png2));
}

// Errors: a clear message, a non-zero exit, and nothing at the output's name
// (an earlier file there stays as it was) nor beside it.
TEST_F(Export, ErrorsLeaveNoFileBehind) {
  load("alpha", 100, 61);
  const std::string out_dir = dir.file("out");
  ASSERT_TRUE(platform::make_directory(out_dir));
  const std::string gpkg = platform::join_path(out_dir, "x.gpkg");
  const std::string empty_project = dir.file("empty");
  ASSERT_TRUE(platform::make_directory(empty_project));
  ASSERT_TRUE(platform::make_directory(platform::join_path(empty_project, "dgn")));
  const std::string png = platform::join_path(out_dir, "x.png");
  const std::string svg = platform::join_path(out_dir, "x.svg");
  const std::string a_directory = platform::join_path(out_dir, "dir.gpkg");
  ASSERT_TRUE(platform::make_directory(a_directory));

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> fault;
    const char* message;
    std::string out;  // the name that must not be written
  };
  const std::vector<Case> cases = {
      {"missing project", {dir.file("nosuch"), gpkg}, std::nullopt, "does not exist", gpkg},
      {"project without loads", {empty_project, gpkg}, std::nullopt, "no loaded design files", gpkg},
      {"no such load", {project, gpkg, "--input", "nosuch.dgn"}, std::nullopt, "no load of nosuch.dgn", gpkg},
      {"output directory missing", {project, dir.file("nodir/x.gpkg")}, std::nullopt, "does not exist",
       dir.file("nodir/x.gpkg")},
      {"output is a directory", {project, a_directory}, std::nullopt, "is a directory", ""},
      {"picture directory missing", {project, gpkg, "--png", dir.file("nodir/x.png")}, std::nullopt,
       "does not exist", gpkg},
      {"SVG directory missing", {project, gpkg, "--svg", dir.file("nodir/x.svg")}, std::nullopt, "does not exist",
       gpkg},
      {"output cannot be put in place", {project, gpkg}, std::string("rename:1:EIO"),
       "cannot put the GeoPackage in place", gpkg},
      // The GeoPackage is written; the pictures are not, nor their temporaries.
      {"picture cannot be written", {project, gpkg, "--png", png, "--svg", svg}, std::string("write:1:ENOSPC:.png"),
       ".tmp.png: No space left on device", png},
      {"SVG cannot be written after the PNG", {project, gpkg, "--png", png, "--svg", svg},
       std::string("write:1:ENOSPC:.svg"), ".tmp.svg: No space left on device", png},
      {"picture cannot be put in place", {project, gpkg, "--png", png}, std::string("rename:2:EIO"),
       "cannot put the picture in place", png},
  };
  ASSERT_TRUE(platform::write_text_file(gpkg + ".keep", "earlier"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier file at the output's name stays as it was.
    if (c.out == gpkg) {
      ASSERT_TRUE(platform::write_text_file(gpkg, "earlier"));
    }
    std::vector<EnvChange> saved = env;
    env.push_back({"TAV_FILE_FAULT", c.fault});
    ProcessResult r = tavexport(c.args);
    env = saved;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.out == gpkg) {
      EXPECT_EQ(tavtest::slurp(gpkg).value_or(""), "earlier");
    } else if (!c.out.empty()) {
      EXPECT_FALSE(platform::file_exists(c.out));
      EXPECT_FALSE(platform::file_exists(svg));
    }
    std::vector<std::string> names;
    ASSERT_TRUE(platform::list_directory(out_dir, names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir.gpkg", "x.gpkg", "x.gpkg.keep"}));
  }

  // Damaged outputs: a design file cut inside an element, and a file the
  // load's index names that is gone.
  const std::string file1 = output("alpha", 1);
  const std::string bytes = tavtest::slurp(file1).value_or("");
  ASSERT_GT(bytes.size(), 2000u);
  const std::string fresh = platform::join_path(out_dir, "fresh.gpkg");
  ASSERT_TRUE(platform::write_text_file(file1, bytes.substr(0, bytes.size() - 7)));
  ProcessResult r = tavexport({project, fresh});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("alpha1.dgn to its end: the file ends inside an element"), std::string::npos) << r.err;
  EXPECT_FALSE(platform::file_exists(fresh));
  ASSERT_TRUE(platform::remove_file(file1));
  r = tavexport({project, fresh});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("names alpha1.dgn, which is missing"), std::string::npos) << r.err;
  EXPECT_FALSE(platform::file_exists(fresh));
  std::vector<std::string> names;
  ASSERT_TRUE(platform::list_directory(out_dir, names));
  EXPECT_EQ(names.size(), 3u);
}

// Help and version, and a wrong command line.
TEST_F(Export, CommandLine) {
  ProcessResult h = tavexport({"--help"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_NE(h.out.find("usage: tavexport PROJECT_DIR OUT.gpkg"), std::string::npos);
  EXPECT_EQ(tavexport({"--version"}).exit_code, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {project},
           {project, "a.gpkg", "b"},
           {project, "a.gpkg", "--png"},
           {project, "a.gpkg", "--svg"},
           {project, "a.gpkg", "--bogus"},
           {project, "a.gpkg", "--png", "a.png", "--size"},
           {project, "a.gpkg", "--png", "a.png", "--size", "199"},
           {project, "a.gpkg", "--png", "a.png", "--size", "10001"},
           {project, "a.gpkg", "--png", "a.png", "--size", "99999999999"},
           {project, "a.gpkg", "--png", "a.png", "--size", "-5"},
           {project, "a.gpkg", "--png", "a.png", "--size", "2k"},
           {project, "a.gpkg", "--png", "a.png", "--size", "800", "--size", "900"}}) {
    ProcessResult r = tavexport(args);
    EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

// The outputs a load's index names are found in the project's dgn directory by
// their file names, whatever directory the load wrote into the index (another
// machine's, with backslashes) and however long the category name ran.
TEST(ExportOutputs, IndexEntriesResolveInTheProjectsDgnDirectory) {
  tavtest::TempDir dir;
  const std::string dgn = dir.file("dgn");
  ASSERT_TRUE(platform::make_directory(dgn));
  for (const char* f : {"parce0.dgn", "parce1.dgn", "parce2.dgn", "rd0.dgn", "rd1.dgn"})
    ASSERT_TRUE(platform::write_text_file(platform::join_path(dgn, f), ""));
  dir.write("dgn/parcels_north.idx",
            "Category Name         Design File Name\n-------------         -----------------\n"
            "Roads 01              C:\\jobs\\p\\dgn\\parce1.dgn\r\n"
            "A category name longer than the column/elsewhere/dgn/parce2.dgn\n");
  dir.write("dgn/rd.idx", "Category Name         Design File Name\n-------------         -----------------\n"
                          "Rivers                /p/dgn/rd1.dgn\n");
  std::vector<tavex::OutputFile> files;
  std::string error;
  ASSERT_TRUE(tavex::list_outputs(dir.path, "", files, error)) << error;
  std::vector<std::string> got;
  for (const auto& f : files) got.push_back(f.input + " " + std::to_string(f.index) + " " + f.path.substr(dgn.size() + 1));
  EXPECT_EQ(got, (std::vector<std::string>{"parcels_north 0 parce0.dgn", "parcels_north 1 parce1.dgn",
                                           "parcels_north 2 parce2.dgn", "rd 0 rd0.dgn", "rd 1 rd1.dgn"}));
  ASSERT_TRUE(tavex::list_outputs(dir.path, "/somewhere/rd.dgn", files, error)) << error;
  EXPECT_EQ(files.size(), 2u);
  EXPECT_FALSE(tavex::list_outputs(dir.path, "roads", files, error));
  EXPECT_NE(error.find("no load of roads"), std::string::npos) << error;
}

}  // namespace
