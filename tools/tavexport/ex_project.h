// What tavexport reads from a project: the output design files its loads
// left (named by each load's index in dgn/), the elements of each file with
// their database linkages, and the catalog and attribute rows those linkages
// point to, read through the ZDB client of the open schema session.
//
// Nothing here prints; failures come back as false with a message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/tav_rows.h"
#include "dgn/dgn_dblink.h"
#include "tools/tavexport/ex_geometry.h"

namespace tavex {

// One output design file of a load.
struct OutputFile {
  std::string input;  // the loaded design file's name without its extension (the index's name)
  std::string path;   // the output file in <project>/dgn
  int index = 0;      // 0: the file of the elements not tied to a feature
};

// The outputs of the loads recorded in <project>/dgn: for each index NAME.idx
// the file <its prefix>0.dgn (loader/bl_loads.h) and every file the index lists, in
// index order. A listed file is taken from dgn/ by its file name, so a project
// directory that was moved or named differently at load time still resolves.
// With `input` not empty only the load of that design file counts (given as
// a name, with or without its directory and extension). False with a message
// when there is no dgn/ directory, no index (no load), no index for `input`,
// an index that cannot be read, or a file an index names that is missing.
bool list_outputs(const std::string& project_dir, const std::string& input, std::vector<OutputFile>& files,
                  std::string& error);

// A database linkage as the loader writes it.
using DbLink = BL_dblink;

// One top-level graphic element of an output file.
struct Element {
  uint32_t ordinal = 0;  // its place among all elements of the file, the control block being 0
  uint64_t offset = 0;   // byte offset in the file
  int type = 0;
  int level = 0;
  int colour = 0;
  // Cells: the ordinals of the components that carry geometry (components of
  // a chain or shape inside the cell are covered by their header's ordinal).
  std::vector<uint32_t> parts;
  std::vector<DbLink> links;  // the element's database linkages, in order
};

// Every element of a file as it stands, deleted and non-graphic ones
// included, by ordinal (the control block being 0).
struct FileWords {
  std::vector<uint16_t> words;
  std::vector<std::size_t> start;  // by ordinal: index of the element's first word
  std::vector<uint32_t> count;     // by ordinal: its full length in words
  std::size_t size() const { return start.size(); }
  ElementWords at(std::size_t ordinal) const { return {words.data() + start[ordinal], count[ordinal]}; }
};

// Reads the top-level elements of a design file in file order. Deleted
// elements and the non-graphic types (5, 8, 9, 10, 66) are passed over, and
// the components of a complex element are not listed on their own. False with
// a message when the file cannot be opened or read, ends inside an element or
// before its end marker, or holds a complex element whose components do not
// fit its length.
// With `words`, every element's words are kept there too.
bool read_elements(const std::string& path, std::vector<Element>& out, std::string& error,
                   FileWords* words = nullptr);

// A feature of the feature catalog.
struct Feature {
  std::string code;
  long long category = 0;  // the category's mslink
  std::string table;       // attribute table; empty when the feature has none
};

// The catalogs the linkages point into.
struct Catalog {
  int feature_entity = 0;                        // entity number of the feature catalog
  std::map<int, std::string> tables;             // entity number -> table name (mscatalog)
  std::map<long long, Feature> features;         // feature mslink -> feature
  std::map<long long, std::string> categories;   // category mslink -> name
};

// Reads mscatalog, the feature catalog and the category table of the open
// schema (their names through the project's table-name map). False with a
// message when one cannot be read or the feature catalog has no entity number.
bool read_catalog(Catalog& catalog, std::string& error);

// The rows of one attribute table, by mslink.
struct AttributeTable {
  std::string name;
  std::unique_ptr<TAVrows> rows;
  std::unordered_map<long long, int32_t> row_of;  // mslink -> row index
};

// Reads every row of the attribute table `name`. False with a message when
// the name is not a plain identifier, the query fails or the table has no
// mslink column.
bool read_table(const std::string& name, AttributeTable& table, std::string& error);

}  // namespace tavex
