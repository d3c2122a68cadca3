// The plan of a generated capture job: what loading the job into a project
// must give, written next to the job as plan.txt and read back by the tests
// that load it.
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

#include <string>
#include <vector>

namespace capgen {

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

// The plan as plan.txt holds it: comment lines naming the job's files, then
// the counts, the categories and the features in the plan's order, each line
// ending with "\n". parse_plan reads it back to an equal plan (paths aside).
std::string plan_text(const Plan& plan);

// Reads plan_text's form into plan (emptied first). Comment and blank lines
// are passed over and a line may end with "\r". False with a message naming
// the first line that is wrong.
bool parse_plan(const std::string& text, Plan& plan, std::string& error);

}  // namespace capgen
