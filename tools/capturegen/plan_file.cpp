// The plan file: written after the job, read back by the tests that load it.
#include "tools/capturegen/plan_file.h"

#include <sstream>

#include "platform/text.h"

namespace capgen {

// The plan as plan.txt holds it (contract in plan_file.h).
std::string plan_text(const Plan& p) {
  std::string s = "# capturegen plan: what loading this job must give\n";
  s += "# design " + p.design + "\n# table " + p.table + "\n# attributes " + p.attributes + "\n# seed " +
       p.seed_file + "\n# setup " + p.job + "\n";
  // parse_plan compares these keys and the fixed words between the numbers literally, so a change
  // of wording here needs the same change there.
  s += platform::format("seed_elements %lld\ninput_elements %lld\ninput_deleted %lld\nrecords %lld\n",
                        p.seed_elements, p.input_elements, p.input_deleted, p.records);
  s += platform::format("file 0 elements %lld\n", p.file0_elements);
  for (const CategoryPlan& c : p.categories)
    s += platform::format("category %d file %d elements %lld name %s\n", c.number, c.file, c.elements,
                          c.name.c_str());
  // An empty table is written as "-" because parse_plan reads blank-separated words: with nothing
  // there it would take "attributes" for the table name.
  for (const FeaturePlan& f : p.features)
    s += platform::format("feature %s category %d table %s attributes %d rows %lld\n", f.code.c_str(), f.category,
                          f.table.empty() ? "-" : f.table.c_str(), f.attributes, f.rows);
  return s;
}

// Reads plan_text's form into plan; false with a message naming the first
// line that is wrong (contract in plan_file.h).
bool parse_plan(const std::string& text, Plan& plan, std::string& error) {
  // Resetting the whole plan keeps categories and features of an earlier load from staying in the
  // lists; after a failure it holds what was read up to the bad line.
  plan = Plan{};
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Comment and blank lines are counted too, so the number in the message is the line's place in
    // the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string key, a, b, c, d;
    w >> key;
    bool ok = true;
    if (key == "seed_elements") ok = static_cast<bool>(w >> plan.seed_elements);
    else if (key == "input_elements") ok = static_cast<bool>(w >> plan.input_elements);
    else if (key == "input_deleted") ok = static_cast<bool>(w >> plan.input_deleted);
    else if (key == "records") ok = static_cast<bool>(w >> plan.records);
    else if (key == "file") {
      int file = -1;
      ok = (w >> file >> a >> plan.file0_elements) && file == 0 && a == "elements";
    } else if (key == "category") {
      CategoryPlan cp;
      ok = (w >> cp.number >> a >> cp.file >> b >> cp.elements >> c) && a == "file" && b == "elements" && c == "name";
      if (ok) {
        // Skipping blanks first and then taking the rest of the line keeps the blanks inside a
        // name: "name ROAD EDGE" gives "ROAD EDGE".
        std::getline(w >> std::ws, cp.name);
        plan.categories.push_back(cp);
      }
    } else if (key == "feature") {
      FeaturePlan fp;
      ok = (w >> fp.code >> a >> fp.category >> b >> fp.table >> c >> fp.attributes >> d >> fp.rows) &&
           a == "category" && b == "table" && c == "attributes" && d == "rows";
      // Turns plan_text's placeholder back into the empty string that means no attribute table.
      if (fp.table == "-") fp.table.clear();
      if (ok) plan.features.push_back(fp);
    } else {
      ok = false;
    }
    if (!ok) {
      error = platform::format("plan line %d is not understood: %s", number, line.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace capgen
