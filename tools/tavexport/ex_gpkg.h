// The GeoPackage tavexport writes: one layer per feature code holding every
// element the outputs carry for that feature, and one layer for the elements
// tied to no feature.
//
// Every layer has the columns category (the category's name), level, colour
// (the element's colour index), element_type, dgn_file (the output file's
// name) and element (its place in that file, the control block being 0),
// then the columns of the feature's attribute table, filled from the row the
// element's attribute-row linkage points to. A column whose name is taken
// already gets "_1" (then "_2", ...) added.
//
// Geometry is decoded from the element's words (ex_geometry.h), in the form
// GDAL's design-file reader gives it: complex chains and shapes come as one
// geometry with their components; a cell is the collection of its
// components' geometries. Elements without geometry are left out.
//
// The file is a GeoPackage written through SQLite: the required tables, one
// feature table per layer (fid, geom, then the columns above; integers as
// MEDIUMINT, numbers as REAL, everything else, dates included, as TEXT), the
// layer's extent in gpkg_contents. Design files carry no coordinate system:
// every layer is in a local engineering system (srs_id 100000, "Design file
// master units") whose unit is the design file's master unit, so a GIS shows
// the values as they are without claiming metres or degrees.
//
// The seed's elements stand at the start of every output file; only the copy
// in file 0 is exported (elements without a linkage in a category's file are
// that copy). An element that carries linkages of several features is written
// once into each feature's layer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/tavexport/ex_project.h"
#include "tools/tavexport/ex_tempfile.h"

namespace tavex {

// The layer of the elements tied to no feature.
inline constexpr const char* kUnlinkedLayer = "unlinked";

struct ExportSummary {
  long long features = 0;                   // rows written, all layers
  std::map<std::string, long long> layers;  // layer name -> rows
  long long missing_rows = 0;       // attribute-row linkages whose row is not in its table
  long long unknown_features = 0;   // feature-row linkages to no row of the feature catalog (written unlinked)
  long long without_geometry = 0;   // elements the reader gives no geometry for
};

// Writes the GeoPackage of the output files to out_path. The file is built
// under a temporary name beside out_path and renamed into place only when it
// is complete, replacing an earlier file; any failure removes the temporary
// file and leaves out_path as it was. The schema session must be open: the
// attribute rows are read through it. False with a message.
bool export_gpkg(const std::vector<OutputFile>& files, const Catalog& catalog, const std::string& out_path,
                 ExportSummary& summary, std::string& error);

// The GeoPackage geometry blob of a geometry: the standard header (with its
// envelope, XYZ for geometries with Z; none for points and empty ones) and
// the geometry as ISO WKB, little-endian, under srs_id 100000.
std::string gpkg_blob(const Geometry& g);

}  // namespace tavex
