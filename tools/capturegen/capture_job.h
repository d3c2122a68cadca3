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
//   plan.txt         the plan (format below)
//
// Plan lines ("#" starts a comment; the category name runs to the line end):
//   seed_elements N                    elements of the seed (end marker not counted)
//   input_elements N                   elements in the design file, as a dump counts them
//   input_deleted N                    of those, deleted ones
//   records N                          attribute records written
//   file 0 elements N                  elements loaded into output file 0
//   category C file K elements N name TEXT
//                                      category C goes to output file K (files are
//                                      numbered in order of first use) and receives N
//                                      elements, complex components counted one each
//   feature CODE category C table T attributes A rows N
//                                      N attribute rows in table T ("-" for none)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capgen {

enum class Mix {
  all,    // lines, line strings, two-category elements, chains, cells, unlinked,
          // deleted and reserved-code elements, other linkages
  lines,  // only line elements, each with one feature linkage
};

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
};

struct CategoryPlan {
  int number = 0;
  std::string name;
  int file = 0;            // output file index; 0 until the category is first used
  long long elements = 0;  // elements written into its file, components included
};

struct FeaturePlan {
  std::string code;
  int category = 0;
  std::string table;  // empty: no attribute table
  int attributes = 0;
  long long rows = 0;
};

struct Plan {
  long long seed_elements = 0;
  long long input_elements = 0;
  long long input_deleted = 0;
  long long records = 0;
  long long file0_elements = 0;
  std::vector<CategoryPlan> categories;  // in output file order (used ones first)
  std::vector<FeaturePlan> features;
  std::string design, table, attributes, seed_file, job;  // paths written
};

// Writes the job files. False with a message when an option is out of range
// or a file cannot be written.
bool generate_job(const JobOptions& options, Plan& plan, std::string& error);

std::string plan_text(const Plan& plan);
// Reads plan_text's form. False with a message naming the line that is wrong.
bool parse_plan(const std::string& text, Plan& plan, std::string& error);

// Statements that give an existing project schema the categories, features
// and attribute tables of a feature table: category and feature rows numbered
// from mscatalog's next occurrence numbers, one attribute table "at_" + code
// per feature with attributes (registered in mscatalog with the next free
// entity number, defaults in attribute_catalog). One statement per line, each
// ending with ";". False with a message when the table cannot be read or a
// feature code or attribute name is not a plain identifier.
bool schema_sql(const std::string& table_path, std::string& sql, std::string& error);

}  // namespace capgen
