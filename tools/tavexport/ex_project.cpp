/*
 * Finds the output files a project's loads left, splits each design file into its top-level
 * elements, and reads the database rows their linkages point to. list_outputs yields the paths
 * read_elements takes; the entity numbers and mslinks read by read_catalog and read_table then
 * resolve the linkages. The two database readers share the schema session that is already open, so
 * they run only after it is. Each reader resets its output first and fills it as it goes, so after
 * a false return the output may be half filled and only the message counts.
 */
#include "tools/tavexport/ex_project.h"

#include <algorithm>
#include <set>

#include "database/tav_catalog.h"
#include "database/tav_sql.h"
#include "dgn/dgn_dblink.h"
#include "dgn/dgn_element.h"
#include "loader/bl_loads.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "report/tav_codes.h"

namespace tavex {

namespace {

// Cuts at the last slash of either kind, so "maps\north/a.dgn" gives "a.dgn" on any platform.
std::string base_name(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Only the last extension goes: "a.b.dgn" becomes "a.b". A name whose only dot comes first, such
// as ".dgn", is kept whole rather than becoming empty.
std::string without_extension(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}


// A list of exceptions: a type number not named here, even an unfamiliar one, counts as graphic.
bool is_graphic_type(int type) { return type != 5 && type != 8 && type != 9 && type != 10 && type != 66; }

}  // namespace

bool list_outputs(const std::string& project_dir, const std::string& input, std::vector<OutputFile>& files,
                  std::string& error) {
  files.clear();
  const std::string dgn = platform::join_path(project_dir, "dgn");
  std::vector<BL_load_info> loads;
  if (!BL_read_loads(dgn, loads, error)) {
    error = "the project has no design file directory " + dgn;
    return false;
  }
  // Reduced to the form the indexes use, so "survey/a.dgn", "a.dgn" and "a" all select the load
  // "a". The comparison below is exact, case included.
  const std::string wanted = input.empty() ? std::string() : without_extension(base_name(input));
  std::set<std::string> taken;
  // Keeps two failures apart: no load has an index at all, or there are indexes but none for the
  // wanted input.
  bool any_index = false;
  for (const BL_load_info& load : loads) {
    if (!load.has_index) continue;
    any_index = true;
    if (!wanted.empty() && load.name != wanted) continue;
    const std::string index_path = platform::join_path(dgn, load.name + ".idx");
    // The prefix file goes first, so the position in this list is the OutputFile index: 0 for the
    // elements without a feature, 1 and up for the listed files.
    std::vector<std::string> outputs = {load.prefix + "0.dgn"};
    outputs.insert(outputs.end(), load.listed.begin(), load.listed.end());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const std::string path = platform::join_path(dgn, outputs[i]);
      if (!platform::file_exists(path) || platform::is_directory(path)) {
        error = "the load index " + index_path + " names " + outputs[i] + ", which is missing from " + dgn;
        return false;
      }
      // Two loads of an older featpost whose names shared their first five letters share their files.
      if (!taken.insert(outputs[i]).second) continue;
      // A file that two loads share is credited to the first of them. The index stays the position
      // in this load's own list, even when earlier entries were skipped as taken.
      files.push_back({load.name, path, static_cast<int>(i)});
    }
  }
  if (!any_index) {
    error = "the project has no loaded design files (no load index in " + dgn + ")";
    return false;
  }
  if (files.empty()) {
    error = "no load of " + input + " in " + dgn + " (no " + wanted + ".idx)";
    return false;
  }
  return true;
}

// One pass over the file with a stack of the complex elements still open: with the stack empty an
// element is top-level, otherwise it is a component. The ordinal advances for every element read,
// deleted ones and components too, so it also indexes FileWords.
bool read_elements(const std::string& path, std::vector<Element>& out, std::string& error, FileWords* words) {
  out.clear();
  if (words != nullptr) *words = FileWords{};
  BL_dgn_input in;
  if (!BL_dgn_open(in, path)) {
    error = "cannot open " + path;
    return false;
  }
  struct Open {
    // Example: a cell with 100 words to come holds a chain header of 20 words that announces 30
    // more. The header leaves the cell 80 and opens the chain with 30; the chain's components then
    // bring the two to 50 and 0, which closes the chain alone.
    int64_t remaining;  // words of this complex element still to come
    bool cell;
  };
  std::vector<Open> open;
  BL_element e;
  BL_raw_info info;
  uint32_t ordinal = 0;
  for (;; ++ordinal) {
    const BL_raw r = BL_read_raw(in, e, info);
    if (r == BL_raw::end_marker) break;
    if (r != BL_raw::element) {
      const char* why = r == BL_raw::read_error     ? "a read error"
                        : r == BL_raw::truncated    ? "the file ends inside an element"
                                                    : "the file ends without its end marker";
      error = platform::format("cannot read %s to its end: %s at byte %llu", path.c_str(), why,
                               static_cast<unsigned long long>(info.offset));
      BL_dgn_close(in);
      return false;
    }
    // Stored before any filtering, so positions here match ordinals. Starts are kept as indices
    // because the growing vector may move its words.
    if (words != nullptr) {
      words->start.push_back(words->words.size());
      words->count.push_back(info.words);
      words->words.insert(words->words.end(), e.w.begin(), e.w.begin() + info.words);
    }
    const int type = BL_ele_type(e);
    const bool deleted = BL_ele_deleted(e);
    uint16_t comp_words = 0;
    // A header that announces no components opens nothing: an entry starting at 0 would go
    // negative with the next element and fail the read.
    const bool header = !deleted && BL_is_complex_header(type) && BL_comp_words(e, comp_words) == 0 && comp_words > 0;
    if (!open.empty()) {
      // A component: it uses up words of every complex element it lies in.
      const bool in_chain = !open.back().cell;
      for (Open& o : open) o.remaining -= info.words;
      // Testing the outermost element is enough. An inner one that is overrun never stands at
      // exactly 0 again, so it stays on the stack, keeps the outer ones from closing, and the read
      // fails at a later element or at the end marker.
      if (open.front().remaining < 0) {
        error = platform::format("%s: the component at byte %llu runs past the end of its complex element",
                                 path.c_str(), static_cast<unsigned long long>(info.offset));
        BL_dgn_close(in);
        return false;
      }
      // A header is opened only after its top-level element was added to out, so out.back() is the
      // owner. Nested cell headers are left out, but their components are listed with the same
      // owner. Deleted components are not listed, though their words were counted above.
      if (!deleted && !in_chain && type != 2 && is_graphic_type(type) && !out.empty())
        out.back().parts.push_back(ordinal);
      while (!open.empty() && open.back().remaining == 0) open.pop_back();
      if (header) open.push_back({comp_words, type == 2});
      continue;
    }
    if (deleted || !is_graphic_type(type)) continue;
    const uint32_t held = info.words;  // every element is held whole
    Element el;
    el.ordinal = ordinal;
    el.offset = info.offset;
    el.type = type;
    el.level = BL_ele_level(e);
    // The colour is the high byte of word 17, so 0x0503 gives 5; an element of fewer than 18 words
    // gets 0.
    el.colour = held > 17 ? e.w[17] >> 8 : 0;
    el.links = BL_element_dblinks(e.w.data(), held);
    out.push_back(std::move(el));
    if (header) open.push_back({comp_words, type == 2});
  }
  BL_dgn_close(in);
  if (!open.empty()) {
    error = path + ": the end marker comes inside a complex element";
    return false;
  }
  return true;
}

bool read_catalog(Catalog& catalog, std::string& error) {
  catalog = Catalog{};
  std::uint32_t st = TAV_SUCCESS;
  char mscatalog[kTavNameSize] = {};
  char feature[kTavNameSize] = {};
  char category[kTavNameSize] = {};
  TAVtable_name("mscatalog", mscatalog, sizeof mscatalog, &st);
  TAVtable_name("feature", feature, sizeof feature, &st);
  TAVtable_name("category", category, sizeof category, &st);
  // These names are pasted into the query text below, so each must pass as an identifier before
  // any query runs.
  for (const char* t : {mscatalog, feature, category}) {
    if (!TAVsql_is_identifier(t)) {
      error = platform::format("the catalog table name '%s' is not a plain name", t);
      return false;
    }
  }
  {
    TAVrows rows(platform::format("select tablename, entitynum from %s", mscatalog));
    if (rows.status != TAV_SUCCESS || rows.column_count != 2) {  // a catalog always has rows
      error = platform::format("cannot read the catalog %s", mscatalog);
      return false;
    }
    for (std::int32_t r = 0; r < rows.row_count; ++r) {
      const std::string name = TAVcell_text(rows.at(r, 0));
      const int entity = TAVcell_int(rows.at(r, 1));
      catalog.tables[entity] = name;
      // Compared in lower case on both sides, since the catalog may spell the name differently
      // from the table-name map.
      if (platform::ascii_lower(name) == platform::ascii_lower(feature)) catalog.feature_entity = entity;
    }
  }
  // 0 stands for "not found", so an entity number of 0 would count as missing too.
  if (catalog.feature_entity == 0) {
    error = platform::format("the catalog %s gives the feature catalog %s no entity number", mscatalog, feature);
    return false;
  }
  {
    TAVrows rows(platform::format("select mslink, fcode, category, tablename from %s", feature));
    // Unlike mscatalog, this table may be empty: any good status passes, and the columns are
    // checked only on TAV_SUCCESS.
    if (!TAVstatus_good(rows.status) || (rows.status == TAV_SUCCESS && rows.column_count != 4)) {
      error = platform::format("cannot read the feature catalog %s", feature);
      return false;
    }
    for (std::int32_t r = 0; r < rows.row_count; ++r) {
      double category_number = 0;
      Feature f;
      f.code = TAVcell_text(rows.at(r, 1));
      if (TAVcell_number(rows.at(r, 2), category_number)) f.category = static_cast<long long>(category_number);
      f.table = TAVcell_text(rows.at(r, 3));
      double mslink = 0;
      // A row without a numeric mslink is dropped, as nothing could link to it, and a later row
      // with the same mslink replaces the earlier one. A category that is not a number stays 0.
      if (TAVcell_number(rows.at(r, 0), mslink)) catalog.features[static_cast<long long>(mslink)] = std::move(f);
    }
  }
  {
    TAVrows rows(platform::format("select mslink, cname from %s", category));
    if (!TAVstatus_good(rows.status) || (rows.status == TAV_SUCCESS && rows.column_count != 2)) {
      error = platform::format("cannot read the category table %s", category);
      return false;
    }
    for (std::int32_t r = 0; r < rows.row_count; ++r) {
      double mslink = 0;
      if (TAVcell_number(rows.at(r, 0), mslink))
        catalog.categories[static_cast<long long>(mslink)] = TAVcell_text(rows.at(r, 1));
    }
  }
  return true;
}

// Keeps the whole query result in table.rows; row_of holds only row numbers into it, so the two
// must stay together.
bool read_table(const std::string& name, AttributeTable& table, std::string& error) {
  table = AttributeTable{};
  table.name = name;
  if (!TAVsql_is_identifier(name)) {
    error = "the attribute table name '" + name + "' is not a plain name";
    return false;
  }
  table.rows = std::make_unique<TAVrows>("select * from " + name);
  if (!TAVstatus_good(table.rows->status)) {
    error = "cannot read the attribute table " + name;
    return false;
  }
  // An empty table is valid and leaves row_of empty; returning here also avoids demanding an
  // mslink column of it.
  if (table.rows->row_count == 0) return true;
  const int key = table.rows->column("mslink");
  if (key < 0) {
    error = "the attribute table " + name + " has no mslink column";
    return false;
  }
  table.row_of.reserve(static_cast<std::size_t>(table.rows->row_count));
  for (std::int32_t r = 0; r < table.rows->row_count; ++r) {
    double mslink = 0;
    // emplace keeps the first row of a repeated mslink, whereas the catalog maps above keep the
    // last.
    if (TAVcell_number(table.rows->at(r, key), mslink)) table.row_of.emplace(static_cast<long long>(mslink), r);
  }
  return true;
}

}  // namespace tavex
