#include "tools/tavexport/ex_gpkg.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "database/zdbdld_api.h"
#include "environment/tav_env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tavex {

namespace {

struct DatasetCloser {
  void operator()(GDALDataset* ds) const {
    if (ds != nullptr) GDALClose(GDALDataset::ToHandle(ds));
  }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

// A name not yet in `taken` (compared without case, as SQLite compares
// table and column names): the name itself, else the name with "_1", "_2"...
std::string unique_name(const std::string& name, std::set<std::string>& taken) {
  std::string candidate = name.empty() ? std::string("unnamed") : name;
  for (int n = 1; taken.count(platform::ascii_lower(candidate)) != 0; ++n) candidate = name + "_" + std::to_string(n);
  taken.insert(platform::ascii_lower(candidate));
  return candidate;
}

OGRFieldType field_type(const TAVcolumn_desc& c) {
  switch (c.type) {
    case kSqlInteger:
    case kSqlSmallint:
      return OFTInteger;
    case kSqlNumeric:
    case kSqlDecimal:
    case kSqlFloat:
    case kSqlReal:
    case kSqlDouble:
      return OFTReal;
    default:
      return OFTString;
  }
}

// One layer being written.
struct Layer {
  OGRLayer* layer = nullptr;
  int f_category = -1, f_level = -1, f_colour = -1, f_type = -1, f_file = -1, f_element = -1;
  const AttributeTable* table = nullptr;  // whose columns the layer carries
  std::vector<int> field_of_column;       // the table's column -> field index
};

struct Writer {
  GDALDataset* ds = nullptr;
  const Catalog& catalog;
  ExportSummary& summary;
  std::map<std::string, Layer> layers;  // by feature code ("" for the unlinked layer)
  std::set<std::string> layer_names;
  std::map<int, AttributeTable> tables;  // by entity number
  std::string error;

  Writer(GDALDataset* d, const Catalog& c, ExportSummary& s) : ds(d), catalog(c), summary(s) {}

  // The attribute table of an entity number, read on first use; null when
  // the catalog knows no table of that number.
  const AttributeTable* table(int entity) {
    auto it = tables.find(entity);
    if (it != tables.end()) return &it->second;
    auto named = catalog.tables.find(entity);
    if (named == catalog.tables.end()) return nullptr;
    AttributeTable t;
    if (!read_table(named->second, t, error)) return nullptr;
    return &tables.emplace(entity, std::move(t)).first->second;
  }

  int entity_of(const std::string& table_name) const {
    for (const auto& [entity, name] : catalog.tables)
      if (platform::ascii_lower(name) == platform::ascii_lower(table_name)) return entity;
    return 0;
  }

  bool add_field(OGRLayer* l, const std::string& name, OGRFieldType type, std::set<std::string>& taken, int& index) {
    OGRFieldDefn defn(unique_name(name, taken).c_str(), type);
    if (l->CreateField(&defn) != OGRERR_NONE) {
      error = gdal_error("cannot add the column " + name);
      return false;
    }
    index = l->GetLayerDefn()->GetFieldCount() - 1;
    return true;
  }

  // The layer of a feature code ("" for the unlinked layer), made on first use.
  Layer* layer(const std::string& code, const std::string& table_name) {
    auto it = layers.find(code);
    if (it != layers.end()) return &it->second;
    Layer out;
    const std::string name = unique_name(code.empty() ? std::string(kUnlinkedLayer) : code, layer_names);
    // Design files carry no coordinate system: a local one in the file's
    // units, rather than the GeoPackage's undefined geographic one.
    OGRSpatialReference local;
    local.SetLocalCS("design file units");
    char** options = CSLSetNameValue(nullptr, "SPATIAL_INDEX", "NO");
    out.layer = ds->CreateLayer(name.c_str(), &local, wkbUnknown, options);
    CSLDestroy(options);
    if (out.layer == nullptr) {
      error = gdal_error("cannot create the layer " + name);
      return nullptr;
    }
    std::set<std::string> taken = {"fid", "geom"};
    if (!add_field(out.layer, "category", OFTString, taken, out.f_category) ||
        !add_field(out.layer, "level", OFTInteger, taken, out.f_level) ||
        !add_field(out.layer, "colour", OFTInteger, taken, out.f_colour) ||
        !add_field(out.layer, "element_type", OFTInteger, taken, out.f_type) ||
        !add_field(out.layer, "dgn_file", OFTString, taken, out.f_file) ||
        !add_field(out.layer, "element", OFTInteger, taken, out.f_element))
      return nullptr;
    if (!table_name.empty()) {
      const int entity = entity_of(table_name);
      out.table = entity != 0 ? table(entity) : nullptr;
      if (!error.empty()) return nullptr;
      if (out.table != nullptr && out.table->rows->column_count > 0) {
        for (std::int32_t c = 0; c < out.table->rows->column_count; ++c) {
          const TAVcolumn_desc& d = out.table->rows->columns[c];
          int index = -1;
          if (!add_field(out.layer, d.name, field_type(d), taken, index)) return nullptr;
          out.field_of_column.push_back(index);
        }
      }
    }
    summary.layers[name] = 0;
    return &layers.emplace(code, std::move(out)).first->second;
  }

  void set_value(OGRFeature& f, int field, const TAVcell& cell) {
    if (cell.null()) return;
    switch (f.GetFieldDefnRef(field)->GetType()) {
      case OFTInteger:
        f.SetField(field, TAVcell_int(cell));
        break;
      case OFTReal: {
        double v = 0;
        if (TAVcell_number(cell, v)) f.SetField(field, v);
        break;
      }
      default:
        if (cell.desc->type == kSqlDatetime) {
          const char* p = static_cast<const char*>(cell.data);
          f.SetField(field, std::string(p, strnlen(p, kSqlDatetimeLength)).c_str());
        } else if (cell.desc->type == kSqlChar || cell.desc->type == kSqlDecimal || cell.desc->type == 12) {
          f.SetField(field, TAVcell_text(cell).c_str());
        } else {
          double v = 0;
          if (TAVcell_number(cell, v)) f.SetField(field, platform::format("%.17g", v).c_str());
        }
    }
  }

  // Writes one row: the element's geometry (taken over) and its columns.
  bool write(Layer& l, const Element& e, const std::string& file_name, const std::string& category,
             OGRGeometry* geometry, const DbLink* attribute) {
    OGRFeature f(l.layer->GetLayerDefn());
    f.SetGeometryDirectly(geometry);
    if (!category.empty()) f.SetField(l.f_category, category.c_str());
    f.SetField(l.f_level, e.level);
    f.SetField(l.f_colour, e.colour);
    f.SetField(l.f_type, e.type);
    f.SetField(l.f_file, file_name.c_str());
    f.SetField(l.f_element, static_cast<int>(e.ordinal));
    if (attribute != nullptr && l.table != nullptr) {
      const AttributeTable* t = table(attribute->entity);
      if (!error.empty()) return false;
      auto row = t != nullptr && t == l.table ? t->row_of.find(attribute->mslink) : l.table->row_of.end();
      if (row == l.table->row_of.end()) {
        ++summary.missing_rows;
      } else {
        for (std::size_t c = 0; c < l.field_of_column.size(); ++c)
          set_value(f, l.field_of_column[c], t->rows->at(row->second, static_cast<int>(c)));
      }
    } else if (attribute != nullptr) {
      ++summary.missing_rows;
    }
    if (l.layer->CreateFeature(&f) != OGRERR_NONE) {
      error = gdal_error("cannot write a row of " + std::string(l.layer->GetName()));
      return false;
    }
    ++summary.features;
    ++summary.layers[l.layer->GetName()];
    return true;
  }

  // The element's geometry as GDAL reads it: the element's own feature, or
  // for a cell the collection of its components' geometries. Null when GDAL
  // gives none; false (with error set) when GDAL's element is not ours.
  bool geometry(OGRLayer* dgn, const Element& e, const std::string& path, std::unique_ptr<OGRGeometry>& out) {
    auto read = [&](uint32_t ordinal, int type, std::unique_ptr<OGRGeometry>& g) {
      std::unique_ptr<OGRFeature> f(dgn->GetFeature(ordinal));
      if (!f) return true;
      const int got = f->GetFieldAsInteger("Type");
      if (type >= 0 && got != type) {
        error = platform::format("%s: GDAL reads element %u as type %d, not %d", path.c_str(), ordinal, got, type);
        return false;
      }
      g.reset(f->StealGeometry());
      return true;
    };
    out.reset();
    if (e.type != 2) return read(e.ordinal, e.type, out);
    auto collection = std::make_unique<OGRGeometryCollection>();
    for (uint32_t part : e.parts) {
      std::unique_ptr<OGRGeometry> g;
      if (!read(part, -1, g)) return false;
      if (g) collection->addGeometryDirectly(g.release());
    }
    if (!collection->IsEmpty()) out = std::move(collection);
    return true;
  }

  bool file(const OutputFile& of) {
    std::vector<Element> elements;
    if (!read_elements(of.path, elements, error)) return false;
    const char* drivers[] = {"DGN", nullptr};
    DatasetPtr dgn(GDALDataset::Open(of.path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers));
    if (!dgn || dgn->GetLayerCount() < 1) {
      error = gdal_error("GDAL cannot read " + of.path);
      return false;
    }
    OGRLayer* in = dgn->GetLayer(0);
    const std::string file_name = of.path.substr(of.path.find_last_of("/\\") + 1);
    for (const Element& e : elements) {
      if (TAVpending_signal() != 0) {
        error = "ended by a signal";
        return false;
      }
      // Elements without a linkage in a category's file are the seed's copy.
      if (e.links.empty() && of.index != 0) continue;
      std::unique_ptr<OGRGeometry> g;
      if (!geometry(in, e, of.path, g)) return false;
      if (!g) {
        ++summary.without_geometry;
        continue;
      }
      std::vector<std::pair<const Feature*, const DbLink*>> targets;
      for (std::size_t i = 0; i < e.links.size(); ++i) {
        const DbLink& l = e.links[i];
        if (!l.feature_row) continue;
        const DbLink* attribute = i + 1 < e.links.size() && !e.links[i + 1].feature_row ? &e.links[i + 1] : nullptr;
        auto f = l.entity == catalog.feature_entity ? catalog.features.find(l.mslink) : catalog.features.end();
        if (f == catalog.features.end()) {
          ++summary.unknown_features;
          continue;
        }
        targets.emplace_back(&f->second, attribute);
      }
      if (targets.empty()) {
        Layer* l = layer("", "");
        if (l == nullptr || !write(*l, e, file_name, "", g.release(), nullptr)) return false;
        continue;
      }
      for (std::size_t t = 0; t < targets.size(); ++t) {
        const Feature& feature = *targets[t].first;
        Layer* l = layer(feature.code, feature.table);
        if (l == nullptr) return false;
        auto category = catalog.categories.find(feature.category);
        const std::string category_name =
            category != catalog.categories.end() ? category->second : std::to_string(feature.category);
        OGRGeometry* copy = t + 1 < targets.size() ? g->clone() : g.release();
        if (!write(*l, e, file_name, category_name, copy, targets[t].second)) return false;
      }
    }
    return true;
  }
};

}  // namespace

std::string gdal_error(const std::string& fallback) {
  const char* msg = CPLGetLastErrorMsg();
  std::string out = fallback;
  if (msg != nullptr && *msg != '\0') out += std::string(": ") + msg;
  CPLErrorReset();
  return out;
}

bool export_gpkg(const std::vector<OutputFile>& files, const Catalog& catalog, const std::string& out_path,
                 ExportSummary& summary, std::string& error) {
  summary = ExportSummary{};
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GPKG");
  if (driver == nullptr) {
    error = "this GDAL has no GeoPackage driver";
    return false;
  }
  const std::string tmp = temporary_beside(out_path, ".gpkg");
  remove_temporary(tmp);
  CPLErrorReset();
  DatasetPtr ds(driver->Create(tmp.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!ds) {
    error = gdal_error("cannot create " + out_path + " (as " + tmp + ")");
    remove_temporary(tmp);
    return false;
  }
  bool ok = ds->StartTransaction() == OGRERR_NONE;
  if (!ok) error = gdal_error("cannot start writing " + tmp);
  {
    Writer w(ds.get(), catalog, summary);
    for (const OutputFile& f : files) {
      if (!ok) break;
      if (!w.file(f)) {
        error = w.error;
        ok = false;
      }
    }
    if (ok && summary.features == 0) {
      error = "the outputs hold no element to export";
      ok = false;
    }
  }
  if (ok && ds->CommitTransaction() != OGRERR_NONE) {
    error = gdal_error("cannot write " + tmp);
    ok = false;
  }
  CPLErrorReset();
  ds.reset();  // closing writes the file's last pages
  if (ok && CPLGetLastErrorType() >= CE_Failure) {
    error = gdal_error("cannot finish " + tmp);
    ok = false;
  }
  if (ok && !platform::file_rename(tmp, out_path)) {
    error = "cannot put the GeoPackage in place at " + out_path + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) remove_temporary(tmp);
  return ok;
}

}  // namespace tavex
