/*
 * Turns the elements of the output files into rows of an SQLite database laid out as a GeoPackage.
 * All of it runs in one transaction on a temporary file: the fixed tables first, then each file's
 * elements, decoded, encoded as blobs and inserted into layers made when their feature code is
 * first met, and last the layers' extents. One writer object holds the connection, the layers, the
 * attribute tables read so far and a single error text. Its steps must run in the order start,
 * file, finish, COMMIT, and text left in the error counts as failure later on.
 */
#include "tools/tavexport/ex_gpkg.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include "database/zdbdld_api.h"
#include "environment/tav_env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/tavexport/ex_sql.h"

namespace tavex {

namespace {

// The coordinate system every layer is declared in: a local engineering
// system in the design file's master units (the GeoPackage's undefined
// Cartesian system -1 reads as metres in GDAL).
constexpr int kSrsId = 100000;
constexpr const char* kSrsName = "Design file master units";
constexpr const char* kSrsDefinition =
    "LOCAL_CS[\"Design file master units\",LOCAL_DATUM[\"Design file\",32767],"
    "UNIT[\"design file master unit\",1],AXIS[\"X\",EAST],AXIS[\"Y\",NORTH]]";

// A name not yet in `taken` (compared without case, as SQLite compares
// table and column names): the name itself, else the name with "_1", "_2"...
std::string unique_name(const std::string& name, std::set<std::string>& taken) {
  // The chosen name goes into the set in lower case, so the next call sees it whatever its
  // spelling. With "level" taken, an attribute column "LEVEL" comes out as "LEVEL_1".
  std::string candidate = name.empty() ? std::string("unnamed") : name;
  for (int n = 1; taken.count(platform::ascii_lower(candidate)) != 0; ++n) candidate = name + "_" + std::to_string(n);
  taken.insert(platform::ascii_lower(candidate));
  return candidate;
}

// The three kinds an attribute column is reduced to. The CREATE TABLE text and the binding of
// values both go by this type, kept per column in the layer, so declaration and data agree.
enum class ColumnType { integer, real, text };

// Exact numerics join the floating types as real and are therefore stored as doubles. A type not
// listed here falls to text, so a new SQL type needs a case only if it should be stored as a
// number.
ColumnType column_type(const TAVcolumn_desc& c) {
  switch (c.type) {
    case kSqlInteger:
    case kSqlSmallint:
      return ColumnType::integer;
    case kSqlNumeric:
    case kSqlDecimal:
    case kSqlFloat:
    case kSqlReal:
    case kSqlDouble:
      return ColumnType::real;
    default:
      return ColumnType::text;
  }
}

const char* sql_type(ColumnType t) {
  return t == ColumnType::integer ? "MEDIUMINT" : t == ColumnType::real ? "REAL" : "TEXT";
}

// --- geometry blobs ---------------------------------------------------------

void put_u32(std::string& out, uint32_t v) {
  // Lowest byte first, whatever the byte order of the machine: 100000 (0x186A0) is written as A0
  // 86 01 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_double(std::string& out, double v) {
  // The bits are copied into an integer so that the shifts below can take them out lowest byte
  // first, as the blob's header and WKB byte order mark both announce.
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// The flag decides for all vertices whether z is written. It must agree with the type code put
// before them, or a reader would take the next x for a z.
void put_points(std::string& out, const std::vector<Vertex>& points, bool z) {
  put_u32(out, static_cast<uint32_t>(points.size()));
  for (const Vertex& p : points) {
    put_double(out, p.x);
    put_double(out, p.y);
    if (z) put_double(out, p.z);
  }
}

// Writes the byte order mark 1 (little-endian), the type code and the body. ISO WKB adds 1000 to
// the code for Z, so a polygon is 3 in the plane and 1003 with Z. The parts of a multi geometry
// are whole WKB geometries with their own mark and code, hence the recursion.
void put_wkb(std::string& out, const Geometry& g) {
  out.push_back('\x01');
  const uint32_t z = g.has_z ? 1000 : 0;
  switch (g.kind) {
    case Geometry::kPoint:
      put_u32(out, 1 + z);
      put_double(out, g.points.empty() ? 0.0 : g.points[0].x);
      put_double(out, g.points.empty() ? 0.0 : g.points[0].y);
      if (g.has_z) put_double(out, g.points.empty() ? 0.0 : g.points[0].z);
      break;
    case Geometry::kLineString:
      put_u32(out, 2 + z);
      put_points(out, g.points, g.has_z);
      break;
    case Geometry::kPolygon:
      put_u32(out, 3 + z);
      // A polygon without vertices is written with a ring count of 0, not as one ring of 0 points.
      put_u32(out, g.points.empty() ? 0 : 1);
      if (!g.points.empty()) put_points(out, g.points, g.has_z);
      break;
    case Geometry::kMultiLineString:
    case Geometry::kCollection:
    default:
      put_u32(out, (g.kind == Geometry::kMultiLineString ? 5 : 7) + z);
      put_u32(out, static_cast<uint32_t>(g.parts.size()));
      for (const Geometry& p : g.parts) put_wkb(out, p);
      break;
  }
}

// Starts inside out, minimum at plus infinity and maximum at minus infinity, so the first vertex
// sets both and an envelope that met no vertex shows as min_x > max_x. The later members copy
// min_x and max_x and so must stay declared after them.
struct Envelope {
  double min_x = std::numeric_limits<double>::infinity(), max_x = -std::numeric_limits<double>::infinity();
  double min_y = min_x, max_y = max_x, min_z = min_x, max_z = max_x;
  bool empty() const { return min_x > max_x; }
  void add(const Vertex& p) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    min_z = std::min(min_z, p.z), max_z = std::max(max_z, p.z);
  }
  void add(const Envelope& o) {
    if (o.empty()) return;
    add(Vertex{o.min_x, o.min_y, o.min_z});
    add(Vertex{o.max_x, o.max_y, o.max_z});
  }
};

// Follows the parts down to any depth, so a cell's box covers the chains nested in it.
void extend(Envelope& env, const Geometry& g) {
  for (const Vertex& p : g.points) env.add(p);
  for (const Geometry& p : g.parts) extend(env, p);
}

// --- the SQLite file ----------------------------------------------------------

struct Statement {
  // Null until prepared; finalizing null does nothing, so an unused statement can be destroyed
  // too. Copying is barred because two owners would finalize one handle twice.
  sqlite3_stmt* s = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(s); }
};

// One layer being written.
struct Layer {
  std::string name;
  // Held by pointer so that the layer can be moved into the writer's map although a Statement can
  // be neither copied nor moved.
  std::unique_ptr<Statement> insert;
  // Points into the writer's table cache and is not owned. Null when the feature names no table or
  // one the catalog does not know; the layer then has the fixed columns alone.
  const AttributeTable* table = nullptr;  // whose columns the layer carries
  std::vector<ColumnType> types;          // the table's columns' types
  Envelope extent;
  bool has_z = false;
  long long rows = 0;
};

// The state of one export. Pointers to layers and attribute tables are handed out while more are
// being added, which works because std::map does not move its entries on insertion. Functions that
// return null or false for more than one reason rely on `error` to tell a failure from a plain
// "not there".
struct Writer {
  sqlite3* db = nullptr;
  const Catalog& catalog;
  ExportSummary& summary;
  std::map<std::string, Layer> layers;  // by feature code ("" for the unlinked layer)
  std::set<std::string> layer_names;
  std::map<int, AttributeTable> tables;  // by entity number
  std::string error;

  Writer(sqlite3* d, const Catalog& c, ExportSummary& s) : db(d), catalog(c), summary(s) {}

  // Runs one or more statements separated by semicolons and stops at the first that fails. SQLite
  // allocates the message, so it is freed here once copied.
  bool exec(const std::string& sql, const std::string& what) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = what + ": " + (message != nullptr ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
  }

  bool prepare(const std::string& sql, Statement& st, const std::string& what) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.s, nullptr) == SQLITE_OK) return true;
    error = what + ": " + sqlite3_errmsg(db);
    return false;
  }

  // The tables every GeoPackage holds, with the coordinate systems it must list.
  bool start() {
    // Prepared only after the batch has succeeded, by the short circuit of ||: SQLite resolves
    // table names while preparing, so gpkg_spatial_ref_sys must exist by then.
    Statement srs;
    if (!exec("PRAGMA application_id = 1196444487; PRAGMA user_version = 10200;"
                "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY,"
                " organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL,"
                " description TEXT);"
                "INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined',"
                " 'undefined cartesian coordinate reference system');"
                "INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined',"
                " 'undefined geographic coordinate reference system');"
                "INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84 geodetic', 4326, 'EPSG', 4326,"
                " 'GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
                "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
                "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],"
                "AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST],AUTHORITY[\"EPSG\",\"4326\"]]',"
                " 'longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid');"
                "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL,"
                " identifier TEXT UNIQUE, description TEXT DEFAULT '',"
                " last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),"
                " min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,"
                " CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));"
                "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,"
                " geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,"
                " CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),"
                " CONSTRAINT uk_gc_table_name UNIQUE (table_name),"
                " CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),"
                " CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id));",
              "cannot lay out the GeoPackage") ||
        !prepare("INSERT INTO gpkg_spatial_ref_sys VALUES (?, ?, 'NONE', ?, ?, ?)", srs,
                 "cannot lay out the GeoPackage"))
      return false;
    // Parameters count from 1. The constants outlive the statement, so SQLite need not copy them.
    // The same number goes in as srs_id and as the organization's own id.
    sqlite3_bind_text(srs.s, 1, kSrsName, -1, SQLITE_STATIC);
    sqlite3_bind_int(srs.s, 2, kSrsId);
    sqlite3_bind_int(srs.s, 3, kSrsId);
    sqlite3_bind_text(srs.s, 4, kSrsDefinition, -1, SQLITE_STATIC);
    sqlite3_bind_text(srs.s, 5, "coordinates as the design files hold them, in their master units", -1, SQLITE_STATIC);
    if (sqlite3_step(srs.s) != SQLITE_DONE) {
      error = std::string("cannot lay out the GeoPackage: ") + sqlite3_errmsg(db);
      return false;
    }
    return true;
  }

  // Each layer's extent and dimension, once every row is written.
  bool finish() {
    // Both statements are prepared once and run for each layer. The z flag was inserted as 0 when
    // the layer was made, because whether a layer holds Z is known only after its last row.
    Statement contents, columns;
    if (!prepare("UPDATE gpkg_contents SET min_x = ?, min_y = ?, max_x = ?, max_y = ? WHERE table_name = ?",
                 contents, "cannot record the layers' extents") ||
        !prepare("UPDATE gpkg_geometry_columns SET z = ? WHERE table_name = ?", columns,
                 "cannot record the layers' dimension"))
      return false;
    for (const auto& [code, l] : layers) {
      // A reset keeps the earlier bindings, so each parameter is bound again for every layer.
      // Without the explicit nulls a layer with no vertices, say one of empty polygons, would
      // inherit the extent of the layer before it.
      sqlite3_reset(contents.s);
      if (!l.extent.empty()) {
        sqlite3_bind_double(contents.s, 1, l.extent.min_x);
        sqlite3_bind_double(contents.s, 2, l.extent.min_y);
        sqlite3_bind_double(contents.s, 3, l.extent.max_x);
        sqlite3_bind_double(contents.s, 4, l.extent.max_y);
      } else {
        for (int i = 1; i <= 4; ++i) sqlite3_bind_null(contents.s, i);
      }
      sqlite3_bind_text(contents.s, 5, l.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_reset(columns.s);
      sqlite3_bind_int(columns.s, 1, l.has_z ? 1 : 0);
      sqlite3_bind_text(columns.s, 2, l.name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(contents.s) != SQLITE_DONE || sqlite3_step(columns.s) != SQLITE_DONE) {
        error = "cannot record the layer " + l.name + ": " + sqlite3_errmsg(db);
        return false;
      }
    }
    return true;
  }

  // The attribute table of an entity number, read on first use; null when
  // the catalog knows no table of that number.
  const AttributeTable* table(int entity) {
    // Null comes back both for an unknown number and for a failed read; only the second leaves a
    // message in `error`, which callers check next. A failed read is not cached.
    auto it = tables.find(entity);
    if (it != tables.end()) return &it->second;
    auto named = catalog.tables.find(entity);
    if (named == catalog.tables.end()) return nullptr;
    AttributeTable t;
    if (!read_table(named->second, t, error)) return nullptr;
    return &tables.emplace(entity, std::move(t)).first->second;
  }

  int entity_of(const std::string& table_name) const {
    // Compares without case, as the feature's spelling of a table may differ from the catalog's. 0
    // stands for no such table.
    for (const auto& [entity, name] : catalog.tables)
      if (platform::ascii_lower(name) == platform::ascii_lower(table_name)) return entity;
    return 0;
  }

  // The layer of a feature code ("" for the unlinked layer), made on first use.
  Layer* layer(const std::string& code, const std::string& table_name) {
    // Layers are found by the exact code but named through unique_name, since codes that differ
    // only in case, or a feature code equal to the unlinked layer's name, would otherwise ask for
    // one SQLite table twice.
    auto it = layers.find(code);
    if (it != layers.end()) return &it->second;
    Layer out;
    out.name = unique_name(code.empty() ? std::string(kUnlinkedLayer) : code, layer_names);
    // fid and geom are reserved first, then the fixed columns, then the table's own, so it is the
    // attribute column that gets a suffix on a clash: its "category" becomes "category_1".
    std::set<std::string> taken = {"fid", "geom"};
    std::string columns = "fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, geom GEOMETRY";
    const char* fixed[][2] = {{"category", "TEXT"},      {"level", "MEDIUMINT"},  {"colour", "MEDIUMINT"},
                              {"element_type", "MEDIUMINT"}, {"dgn_file", "TEXT"}, {"element", "MEDIUMINT"}};
    for (const auto& f : fixed) columns += ", " + quoted(unique_name(f[0], taken)) + " " + f[1];
    if (!table_name.empty()) {
      const int entity = entity_of(table_name);
      out.table = entity != 0 ? table(entity) : nullptr;
      // Tells a failed read from a table that is not in the catalog; the latter still gives a
      // layer.
      if (!error.empty()) return nullptr;
      if (out.table != nullptr) {
        for (std::int32_t c = 0; c < out.table->rows->column_count; ++c) {
          const TAVcolumn_desc& d = out.table->rows->columns[c];
          out.types.push_back(column_type(d));
          columns += ", " + quoted(unique_name(d.name, taken)) + " " + sql_type(out.types.back());
        }
      }
    }
    const std::string q = quoted(out.name);
    Statement contents;
    if (!exec("CREATE TABLE " + q + " (" + columns + ")", "cannot create the layer " + out.name) ||
        !prepare("INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES (?, 'features', ?, ?);",
                 contents, "cannot list the layer " + out.name))
      return nullptr;
    sqlite3_bind_text(contents.s, 1, out.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(contents.s, 2, out.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(contents.s, 3, kSrsId);
    Statement geometry;
    // The contents row goes in first because gpkg_geometry_columns refers to it. A failed prepare
    // has set its own message, a failed step has not, which is why the message is filled in only
    // when still empty.
    if (sqlite3_step(contents.s) != SQLITE_DONE ||
        !prepare("INSERT INTO gpkg_geometry_columns VALUES (?, 'geom', 'GEOMETRY', ?, 0, 0)", geometry,
                 "cannot list the layer " + out.name)) {
      if (error.empty()) error = "cannot list the layer " + out.name + ": " + sqlite3_errmsg(db);
      return nullptr;
    }
    sqlite3_bind_text(geometry.s, 1, out.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(geometry.s, 2, kSrsId);
    if (sqlite3_step(geometry.s) != SQLITE_DONE) {
      error = "cannot list the layer " + out.name + ": " + sqlite3_errmsg(db);
      return nullptr;
    }
    // One mark for geom, six for the fixed columns and one for each attribute column: with 3
    // attributes that makes 10. The NULL before them lets SQLite assign the fid. write() depends
    // on this order: 1 is geom, 2 to 7 are the fixed columns, 8 onwards the attributes.
    std::string marks = "?";
    for (std::size_t i = 0; i < 6 + out.types.size(); ++i) marks += ", ?";
    out.insert = std::make_unique<Statement>();
    if (!prepare("INSERT INTO " + q + " VALUES (NULL, " + marks + ")", *out.insert,
                 "cannot write to the layer " + out.name))
      return nullptr;
    summary.layers[out.name] = 0;
    return &layers.emplace(code, std::move(out)).first->second;
  }

  // A null cell or one that does not convert is left unbound. That stores NULL only because
  // write() clears the bindings before each row.
  void bind_value(sqlite3_stmt* s, int index, ColumnType type, const TAVcell& cell) {
    if (cell.null()) return;
    switch (type) {
      case ColumnType::integer:
        sqlite3_bind_int64(s, index, TAVcell_int(cell));
        break;
      case ColumnType::real: {
        double v = 0;
        if (TAVcell_number(cell, v)) sqlite3_bind_double(s, index, v);
        break;
      }
      default: {
        std::string text;
        double v = 0;
        // The text of a date is taken up to its first NUL, but at most kSqlDatetimeLength bytes,
        // so a value that fills its field needs no terminator.
        if (cell.desc->type == kSqlDatetime) {
          const char* p = static_cast<const char*>(cell.data);
          text.assign(p, strnlen(p, kSqlDatetimeLength));
        } else if (cell.desc->type == kSqlChar || cell.desc->type == kSqlDecimal || cell.desc->type == 12) {
          text = TAVcell_text(cell);
        } else if (TAVcell_number(cell, v)) {
          // 17 significant digits are enough to read back the same double; 0.1 is written as
          // 0.10000000000000001.
          text = platform::format("%.17g", v);
        } else {
          return;
        }
        // SQLite must copy the text here, as the string is gone before the row is stepped.
        sqlite3_bind_text(s, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
  }

  // Writes one row: the element's geometry and its columns.
  bool write(Layer& l, const Element& e, const std::string& file_name, const std::string& category,
             const Geometry& g, const std::string& blob, const DbLink* attribute) {
    // The statement is reused for all rows of the layer. Clearing the bindings keeps an empty
    // category or a missing attribute from repeating the previous row's value.
    sqlite3_stmt* s = l.insert->s;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    // Not copied: the caller's blob has to stay unchanged until the step below.
    sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    if (!category.empty()) sqlite3_bind_text(s, 2, category.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 3, e.level);
    sqlite3_bind_int(s, 4, e.colour);
    sqlite3_bind_int(s, 5, e.type);
    sqlite3_bind_text(s, 6, file_name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 7, static_cast<sqlite3_int64>(e.ordinal));
    if (attribute != nullptr && l.table != nullptr) {
      const AttributeTable* t = table(attribute->entity);
      if (!error.empty()) return false;
      // A linkage to another table than the one the layer was made with counts as not found, since
      // its columns would not match. The layer's own end iterator serves as the "not found" value,
      // so the comparison below stays within one container. The element is still written, its
      // attribute columns NULL.
      auto row = t != nullptr && t == l.table ? t->row_of.find(attribute->mslink) : l.table->row_of.end();
      if (row == l.table->row_of.end()) {
        ++summary.missing_rows;
      } else {
        for (std::size_t c = 0; c < l.types.size(); ++c)
          bind_value(s, static_cast<int>(8 + c), l.types[c], t->rows->at(row->second, static_cast<int>(c)));
      }
    } else if (attribute != nullptr) {
      ++summary.missing_rows;
    }
    if (sqlite3_step(s) != SQLITE_DONE) {
      error = "cannot write a row of " + l.name + ": " + sqlite3_errmsg(db);
      return false;
    }
    // Extent, dimension and counts are updated only once the row is in.
    extend(l.extent, g);
    l.has_z = l.has_z || g.has_z;
    ++summary.features;
    ++summary.layers[l.name];
    return true;
  }

  // The geometry of the element at `ordinal`; a complex chain or shape takes
  // the components that follow it within its length.
  static bool geometry_at(const FileWords& words, const DesignUnits& units, std::size_t ordinal, Geometry& out) {
    // The caller must have checked that `ordinal` is within the file.
    const ElementWords e = words.at(ordinal);
    std::vector<ElementWords> components;
    // Word 18 is read below, so an element of fewer than 19 words is treated as having no
    // components and left to element_geometry.
    const int type = e.count >= 19 ? (e.w[0] >> 8) & 0x7F : 0;
    if (type == 12 || type == 14) {
      // Words of the components: the header's total length (word 18) less
      // the header's own words after word 18.
      const int64_t total = e.w[18];
      // With word 18 at 100 and word 1 at 37, the header has 20 words of its own after word 18,
      // which leaves 80 for the components. Signed 64 bits, because the result can be negative for
      // odd lengths; the loop then does not start.
      int64_t remaining = total - (int64_t{e.w[1]} - 17);
      for (std::size_t k = ordinal + 1; remaining > 0 && k < words.size(); ++k) {
        const ElementWords c = words.at(k);
        remaining -= c.count;
        // An element reaching past the header's length does not belong to it: with 30 words left,
        // one of 50 is not taken.
        if (remaining < 0) break;
        // An element with the top bit of its first word set is left out, yet its words were
        // subtracted above, so the end of the chain is still found at the right place.
        if ((c.w[0] & 0x8000) == 0) components.push_back(c);
      }
    }
    return element_geometry(e, components, units, out);
  }

  // The element's geometry: its own, or for a cell the collection of its
  // components' geometries. False when it has none.
  static bool geometry(const FileWords& words, const DesignUnits& units, const Element& e, Geometry& out) {
    // Anything but a cell is decoded where it stands. For a cell each listed part is decoded on
    // its own, and parts that are out of range or have no geometry are passed over.
    if (e.type != 2) return e.ordinal < words.size() && geometry_at(words, units, e.ordinal, out);
    out = Geometry{};
    out.kind = Geometry::kCollection;
    out.has_z = units.three_d;
    for (uint32_t part : e.parts) {
      Geometry g;
      if (part < words.size() && geometry_at(words, units, part, g)) out.parts.push_back(std::move(g));
    }
    return !out.parts.empty();
  }

  bool file(const OutputFile& of) {
    std::vector<Element> elements;
    FileWords words;
    if (!read_elements(of.path, elements, error, &words)) return false;
    DesignUnits units;
    // The first element gives scale, origin and dimension for all that follow, so nothing can be
    // decoded without it.
    if (words.size() == 0 || !read_design_units(words.words.data(), words.count[0], units)) {
      error = of.path + ": the file does not start with a control block";
      return false;
    }
    // With no separator in the path find_last_of gives npos, and adding 1 wraps to 0, which keeps
    // the whole path.
    const std::string file_name = of.path.substr(of.path.find_last_of("/\\") + 1);
    std::string blob;
    for (const Element& e : elements) {
      // Asked before each element, so a signal ends the export here and the caller drops the
      // temporary file.
      if (TAVpending_signal() != 0) {
        error = "ended by a signal";
        return false;
      }
      // Elements without a linkage in a category's file are the seed's copy.
      if (e.links.empty() && of.index != 0) continue;
      Geometry g;
      if (!geometry(words, units, e, g)) {
        ++summary.without_geometry;
        continue;
      }
      // Encoded once and shared by all rows this element gives.
      blob = gpkg_blob(g);
      std::vector<std::pair<const Feature*, const DbLink*>> targets;
      for (std::size_t i = 0; i < e.links.size(); ++i) {
        const DbLink& l = e.links[i];
        if (!l.feature_row) continue;
        // An attribute linkage belongs to the feature linkage directly before it. The links
        // feature A, row 7, feature B give the pairs (A, row 7) and (B, none).
        const DbLink* attribute = i + 1 < e.links.size() && !e.links[i + 1].feature_row ? &e.links[i + 1] : nullptr;
        auto f = l.entity == catalog.feature_entity ? catalog.features.find(l.mslink) : catalog.features.end();
        if (f == catalog.features.end()) {
          ++summary.unknown_features;
          continue;
        }
        targets.emplace_back(&f->second, attribute);
      }
      // Reached without links, with attribute linkages alone, or when none of the features is in
      // the catalog. The element is kept in the unlinked layer instead of being lost.
      if (targets.empty()) {
        Layer* l = layer("", "");
        if (l == nullptr || !write(*l, e, file_name, "", g, blob, nullptr)) return false;
        continue;
      }
      for (const auto& [feature, attribute] : targets) {
        Layer* l = layer(feature->code, feature->table);
        if (l == nullptr) return false;
        auto category = catalog.categories.find(feature->category);
        // A category number missing from the catalog is written as its digits.
        const std::string category_name =
            category != catalog.categories.end() ? category->second : std::to_string(feature->category);
        if (!write(*l, e, file_name, category_name, g, blob, attribute)) return false;
      }
    }
    return true;
  }
};

}  // namespace

std::string gpkg_blob(const Geometry& g) {
  Envelope env;
  extend(env, g);
  const bool point = g.kind == Geometry::kPoint;
  const bool empty = env.empty();
  // The envelope code: 0 none, 1 for XY (4 doubles), 2 for XYZ (6 doubles).
  const int envelope = point || empty ? 0 : g.has_z ? 2 : 1;
  std::string out = "GP";
  out.push_back('\0');  // version 1
  // Bit 0 marks little-endian, the envelope code sits from bit 1 and 0x10 marks an empty geometry.
  // A flat line gives 0x03, one with Z 0x05, a point 0x01, an empty polygon 0x11.
  out.push_back(static_cast<char>(0x01 | (envelope << 1) | (empty ? 0x10 : 0)));
  put_u32(out, static_cast<uint32_t>(kSrsId));
  if (envelope != 0) {
    // Both x values come before the y values here, unlike the column order min_x, min_y, max_x,
    // max_y in gpkg_contents.
    put_double(out, env.min_x);
    put_double(out, env.max_x);
    put_double(out, env.min_y);
    put_double(out, env.max_y);
    if (envelope == 2) {
      put_double(out, env.min_z);
      put_double(out, env.max_z);
    }
  }
  put_wkb(out, g);
  return out;
}

bool export_gpkg(const std::vector<OutputFile>& files, const Catalog& catalog, const std::string& out_path,
                 ExportSummary& summary, std::string& error) {
  summary = ExportSummary{};
  const std::string tmp = temporary_beside(out_path, ".gpkg");
  // A leftover of the same name would be opened as an existing database, and creating the tables
  // would then fail.
  remove_temporary(tmp);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = "cannot create " + out_path + " (as " + tmp + "): " + (db != nullptr ? sqlite3_errmsg(db) : "no memory");
    // SQLite may hand back a connection even when opening fails, so it is closed here too, after
    // its message has been read.
    sqlite3_close(db);
    remove_temporary(tmp);
    return false;
  }
  bool ok = true;
  {
    Writer w(db, catalog, summary);
    // One transaction around everything spares a commit for each row. On failure it is never
    // committed and the file is removed.
    ok = w.exec("BEGIN", "cannot start writing " + tmp) && w.start();
    for (const OutputFile& f : files) {
      if (!ok) break;
      ok = w.file(f);
    }
    if (ok && summary.features == 0) {
      w.error = "the outputs hold no element to export";
      ok = false;
    }
    ok = ok && w.finish() && w.exec("COMMIT", "cannot write " + tmp);
    if (!ok) error = w.error;
    // sqlite3_close refuses with SQLITE_BUSY while statements are still open.
    w.layers.clear();  // finalizes the statements before the file is closed
  }
  // The message is replaced only if all went well so far, so an earlier cause is not hidden. After
  // a refused close the connection is still valid and can be asked for its message.
  if (sqlite3_close(db) != SQLITE_OK && ok) {
    error = "cannot finish " + tmp + ": " + sqlite3_errmsg(db);
    ok = false;
  }
  // Renamed only after the close, when SQLite has let go of the file.
  if (ok && !platform::file_rename(tmp, out_path)) {
    error = "cannot put the GeoPackage in place at " + out_path + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) remove_temporary(tmp);
  return ok;
}

}  // namespace tavex
