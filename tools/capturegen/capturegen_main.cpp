// capturegen: writes a generated capture job for featpost, or the statements
// that give a project schema a feature table's categories and features.
//
//   capturegen OUTDIR [--elements N] [--categories C] [--features F]
//              [--attributes A] [--seed S] [--mix all|lines|map] [--sheet COL,ROW]
//              [--name NAME] [--schema NAME] [--project DIR] [--tessera DIR]
//   capturegen --sql TABLE
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/capturegen/capture_job.h"
#include "tools/capturegen/schema_sql.h"

namespace {

// Turns a command line into one of two runs: generating a capture job from options, or printing
// the SQL for a feature table. The first argument picks the run, and in a job run the rest are
// read as key and value pairs into a JobOptions that already holds its defaults. Values are
// checked here for their form, while their ranges are left to generate_job, which reports back
// through its error string. Results go to standard output and messages to standard error, and main
// returns 0 on success, 1 or 2 on failure.
constexpr const char* kUsage =
    "usage: capturegen OUTDIR [--elements N] [--categories C] [--features F]\n"
    "                  [--attributes A] [--seed S] [--mix all|lines|map] [--sheet COL,ROW]\n"
    "                  [--name NAME] [--schema NAME] [--project DIR] [--tessera DIR]\n"
    "       capturegen --sql TABLE\n"
    "       capturegen --help | --version\n"
    "Full documentation: docs/capturegen.md (installed: share/doc/tessera-tools/capturegen.md, on Windows help\\capturegen.md)\n";

// A command line that does not parse: the usage on standard error, code 2.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Returns 1 so that a caller can print and leave in one statement; callers that want exit code 2
// drop this result and return 2 themselves.
int fail(const std::string& text) {
  std::fprintf(stderr, "capturegen: %s\n", text.c_str());
  return 1;
}

// strtoll stops at the first character it can't use, so "12x" fails on the end check, and errno
// catches values too large for 64 bits. On failure out keeps its old value.
bool number(const std::string& text, long long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  out = v;
  return true;
}

// Writes text to standard output; false when it does not all arrive.
bool put_stdout(const std::string& text) {
  // The flush makes a buffered write fail here, on a full disk for instance, while the exit code
  // can still report it.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// "/opt/tools/bin" gives "/opt/tools"; a path with no separator, or with just a leading one, comes
// back unchanged.
std::string parent_of(const std::string& p) {
  const std::size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos || cut == 0 ? p : p.substr(0, cut);
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    return put_stdout(kUsage) ? 0 : fail("cannot write the usage to standard output");
  if (args.size() == 1 && args[0] == "--version")
    return put_stdout("capturegen 1.0\n") ? 0 : fail("cannot write the version to standard output");
  if (args.size() == 2 && args[0] == "--sql") {
    std::string sql, error;
    if (!capgen::schema_sql(args[1], sql, error)) return fail(error);
    if (!put_stdout(sql)) return fail("cannot write the statements to standard output");
    return 0;
  }
  // A leading dash can't start an output directory, so "--sql" without a table or "--help" with
  // extra words ends here.
  if (args.empty() || args[0].empty() || args[0][0] == '-') return usage();

  capgen::JobOptions o;
  o.out_dir = args[0];
  o.tessera = parent_of(platform::self_exe_dir());
  // Options come in pairs, hence the step of two; a key left without a value gets the usage.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string& key = args[i];
    if (i + 1 >= args.size()) return usage();
    const std::string& value = args[i + 1];
    long long n = 0;
    // Parsed for text options too, where the result is simply not looked at.
    const bool numeric = number(value, n);
    const auto need_number = [&]() {
      if (!numeric) fail(key + " takes a whole number, not \"" + value + "\"");
      return numeric;
    };
    if (key == "--elements") {
      if (!need_number()) return 2;
      o.elements = n;
    } else if (key == "--categories") {
      if (!need_number()) return 2;
      // Values far outside the range become -1 before the cast, since 4294967301 would otherwise
      // narrow to a plausible 5. The -1 lies below the documented minimum, so generate_job refuses
      // it.
      o.categories = n < -1 || n > 100000 ? -1 : static_cast<int>(n);
    } else if (key == "--features") {
      if (!need_number()) return 2;
      o.features_per_category = n < -1 || n > 100000 ? -1 : static_cast<int>(n);
    } else if (key == "--attributes") {
      if (!need_number()) return 2;
      o.attributes = n < -1 || n > 100000 ? -1 : static_cast<int>(n);
    } else if (key == "--seed") {
      if (!need_number() || n < 0) return fail("--seed takes a whole number from 0 up");
      o.seed = static_cast<uint64_t>(n);
    } else if (key == "--mix") {
      if (value == "all") o.mix = capgen::Mix::all;
      else if (value == "lines") o.mix = capgen::Mix::lines;
      else if (value == "map") o.mix = capgen::Mix::map;
      else return fail("--mix is \"all\", \"lines\" or \"map\"");
    } else if (key == "--sheet") {
      const std::size_t comma = value.find(',');
      long long col = 0, row = 0;
      // Splits at the first comma: "3,4" gives column 3 and row 4, while "1,2,3" fails because
      // "2,3" is not a number.
      if (comma == std::string::npos || !number(value.substr(0, comma), col) || !number(value.substr(comma + 1), row)) {
        fail("--sheet takes COL,ROW, two whole numbers, not \"" + value + "\"");
        return 2;
      }
      o.sheet_col = col < -1 || col > 100000 ? -1 : static_cast<int>(col);
      o.sheet_row = row < -1 || row > 100000 ? -1 : static_cast<int>(row);
    } else if (key == "--name") {
      o.name = value;
    } else if (key == "--schema") {
      o.schema = value;
    } else if (key == "--project") {
      o.project = value;
    } else if (key == "--tessera") {
      o.tessera = value;
    } else {
      return usage();
    }
  }

  capgen::Plan plan;
  std::string error;
  if (!capgen::generate_job(o, plan, error)) return fail(error);
  const std::string summary = "capturegen: " + std::to_string(plan.input_elements) + " elements in " + plan.design +
                              ", " + std::to_string(plan.records) + " attribute records; setup file " + plan.job +
                              "\n";
  // The job files are complete by now; a failure here concerns just the summary line, yet still
  // gives exit code 1.
  if (!put_stdout(summary)) return fail("cannot write to standard output");
  return 0;
}
