// A generated capture job: a feature table, its attribute and pointer files,
// a design file whose elements carry feature linkages, a seed design file and
// the setup file naming them, plus a plan that says what loading the job into
// a project must give. The same options and seed always give the same bytes.
//
// Job files in the output directory (NAME defaults to "capture"):
//   NAME.dgn         the design file to load
//   NAME.tbl         the feature table
//   NAME.att/.ptr    one attribute record per feature linkage that has one
//   seed.dgn         the seed design file (control block and a border line)
//   job.txt          the setup file: the seven job values, one per line (the
//                    attribute files named by NAME.att, which the loader cuts back to NAME)
//   plan.txt         the plan (format in plan_file.h)
//
// The job's files go out in blocks of about a megabyte through the platform's
// file calls: a write per block, not several system calls per element.

#pragma once

#include <cstdint>
#include <string>

#include "tools/capturegen/plan_file.h"

namespace capgen {

enum class Mix {
  all,    // lines, line strings, two-category elements, chains, cells, unlinked,
          // deleted and reserved-code elements, other linkages
  lines,  // only line elements, each with one feature linkage
  map,    // a sheet of a town map: a grid of roads with roundabouts, a river,
          // parcels with buildings, labels and symbols, each element linked to
          // a feature of its theme's category
};

// The extent of one sheet, in design-file units (1 mm): a map sheet is
// 1.6 km by 1.2 km; the other mixes scatter elements over 2 km by 2 km
// about the sheet's centre.
inline constexpr int32_t kMapSheetWidth = 1600000;
inline constexpr int32_t kMapSheetHeight = 1200000;
inline constexpr int32_t kScatterSheetSize = 2000000;
// The largest sheet column and row: every coordinate stays a 32-bit value.
inline constexpr int kMaxSheet = 999;

struct JobOptions {
  std::string out_dir;
  long long elements = 1000;       // top-level elements in the design file
  int categories = 20;             // 1..254
  int features_per_category = 2;   // 1..9
  int attributes = 5;              // per feature, 0..200
  uint64_t seed = 1;
  Mix mix = Mix::all;
  std::string name = "capture";    // base name of the design file, table and attribute files
  std::string schema = "capture";  // the setup file's schema value
  std::string project;             // the setup file's project directory (default OUT_DIR/project)
  std::string tessera;             // the setup file's TESSERA directory
  // The sheet's place in a larger map, 0..kMaxSheet each: its extent moves by
  // sheet_col widths along x and sheet_row heights along y, so the sheets of
  // one map tile; the map mix draws each sheet of one seed differently.
  int sheet_col = 0;
  int sheet_row = 0;
};

// What the sheet at col, row adds to every coordinate of sheet 0,0: col
// sheet widths along x, row sheet heights along y.
struct SheetOffset {
  int32_t x = 0, y = 0;
};
SheetOffset sheet_offset(Mix mix, int col, int row);

// Writes the job files into options.out_dir (created when missing; existing
// job files are replaced) and fills plan with what loading them must give;
// the same options give the same bytes. False with a message when an option
// is out of range, a setup-file value holds a blank, or a file cannot be
// created or fully written (a full disk included); the job is then incomplete.
bool generate_job(const JobOptions& options, Plan& plan, std::string& error);

}  // namespace capgen
