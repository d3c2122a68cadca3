// tavexport: a project's loaded features to a GeoPackage, and a picture of
// the load.
//
//   tavexport PROJECT_DIR OUT.gpkg [--input NAME] [--png PICTURE.png] [--svg PICTURE.svg]
//             [--size PIXELS] [--tessera DIR]
//
// The project's schema is read through the ZDB client (SQLite or server
// schemas alike), its output design files through our own element reader
// (geometry, linkages and the cells' components); the GeoPackage is written
// through SQLite.
#include <cstdio>
#include <string>
#include <vector>

#include "database/tav_schema.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "tools/project_open.h"
#include "tools/tavexport/ex_gpkg.h"
#include "tools/tavexport/ex_picture.h"
#include "tools/tavexport/ex_project.h"

namespace {

const char* const kUsage =
    "usage: tavexport PROJECT_DIR OUT.gpkg [--input NAME] [--png PICTURE.png] [--svg PICTURE.svg]\n"
    "                 [--size PIXELS] [--tessera DIR]\n"
    "       tavexport --help | --version\n"
    "\n"
    "Writes the features a project's loads put into its output design files to a\n"
    "GeoPackage: one layer per feature code (its elements' geometry, category, level,\n"
    "colour and the columns of their attribute rows) and the layer \"unlinked\" for the\n"
    "elements tied to no feature.\n"
    "\n"
    "--input    only the outputs of the load of that design file (NAME as loaded,\n"
    "           with or without directory and extension)\n"
    "--png      also draws the exported elements as a PNG picture: lines and polygon\n"
    "           outlines as strokes, polygons lightly filled, points as marks, each\n"
    "           category in a colour of its own that follows from its name (elements\n"
    "           tied to no feature grey), a legend with the element counts and a\n"
    "           scale bar in design-file units\n"
    "--svg      the same picture as SVG (both may be given)\n"
    "--size     the picture's map side along the extent's longer side, in pixels\n"
    "           (200 to 10000; default 2000)\n"
    "--tessera  the TESSERA directory with config/ (default: the directory above this program's)\n"
    "\n"
    "The schema password, when the schema has one, comes from SCHEMAPWD.\n"
    "Exit status: 0 done, 1 failure, 2 wrong command line.\n"
    "Full documentation: docs/tavexport.md (installed: share/doc/tessera-tools/tavexport.md, on Windows help\\tavexport.md)\n";

// The command line as parse leaves it. An empty input, png, svg, size or tessera means the option
// was not given, and parse relies on that to spot a repeated option. pixels is size as a number,
// or the default when size stayed empty.
struct Options {
  std::string project_dir;
  std::string out;
  std::string input;
  std::string png;
  std::string svg;
  std::string size;
  std::string tessera;
  int pixels = tavex::kDefaultPictureSize;
};

// Walks the arguments once, so options may stand before, between or after the two paths. On false,
// o may be partly filled; main then prints the usage and ends with 2 without using it.
bool parse(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& into) {
      // Fails when no argument follows, when the option was already given, or when its value is
      // empty. Advancing i moves the loop past the value, so it is not read again as a path or an
      // option.
      if (i + 1 >= argc || !into.empty()) return false;
      into = argv[++i];
      return !into.empty();
    };
    if (a == "--input") {
      if (!value(o.input)) return false;
    } else if (a == "--png") {
      if (!value(o.png)) return false;
    } else if (a == "--svg") {
      if (!value(o.svg)) return false;
    } else if (a == "--size") {
      if (!value(o.size)) return false;
    } else if (a == "--tessera") {
      if (!value(o.tessera)) return false;
    } else if (!a.empty() && a[0] != '-') {
      positional.push_back(a);
    } else {
      // Unknown options, a lone dash and empty arguments end here.
      return false;
    }
  }
  if (positional.size() != 2) return false;
  if (!o.size.empty()) {
    // Digits only, within bounds: a picture of a few pixels, or of gigabytes, is a slip.
    if (o.size.size() > 6 || o.size.find_first_not_of("0123456789") != std::string::npos) return false;
    // One to six digits and nothing else reach this point, so the number is at most 999999 and
    // std::stoi can neither throw nor overflow. "1500" gives 1500.
    o.pixels = std::stoi(o.size);
    if (o.pixels < tavex::kMinPictureSize || o.pixels > tavex::kMaxPictureSize) return false;
  }
  o.project_dir = positional[0];
  o.out = positional[1];
  return true;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "tavexport: %s\n", text.c_str());
  return 1;
}


// The directory a new file at `path` would go into must exist and take files.
bool can_write_beside(const std::string& path, std::string& error) {
  // The path is made absolute first so that a bare name such as out.gpkg has a parent, the working
  // directory.
  const std::string dir = tavtool::parent_of(platform::absolute_path(path));
  // A directory at the path itself is refused first; its parent may well be writable and would
  // pass the checks below.
  if (platform::is_directory(path)) {
    error = "cannot write " + path + ": it is a directory";
    return false;
  }
  if (!platform::is_directory(dir)) {
    error = "cannot write " + path + ": the directory " + dir + " does not exist";
    return false;
  }
  if (!platform::can_write(dir)) {
    error = "cannot write " + path + ": the directory " + dir + " does not take new files";
    return false;
  }
  return true;
}


// Works in three stages: checks that need no schema, the export between open_project and
// TAVterminate, then the report with the optional picture. The steps share one error string, which
// holds the reason of the step that failed. Returns the exit status, 0 or 1.
int run(const Options& o) {
  const std::string project_dir = platform::absolute_path(o.project_dir);
  if (!platform::is_directory(project_dir)) return fail("the project directory " + o.project_dir + " does not exist");
  std::string error;
  std::vector<tavex::OutputFile> files;
  if (!tavex::list_outputs(project_dir, o.input, files, error)) return fail(error);
  // Each destination is checked here so that a missing directory is reported before open_project
  // is called and the export begins.
  if (!can_write_beside(o.out, error)) return fail(error);
  if (!o.png.empty() && !can_write_beside(o.png, error)) return fail(error);
  if (!o.svg.empty() && !can_write_beside(o.svg, error)) return fail(error);
  const std::string tessera = tavtool::find_tessera(o.tessera);
  if (tessera.empty()) return fail("no TESSERA directory with config/tav_msg.msg found; name it with --tessera DIR");

  if (!tavtool::open_project(tessera, project_dir, error)) {
    // This failure path terminates TAV as well; the returns above do not, because open_project has
    // not been called by then.
    TAVterminate(0);
    return fail(error);
  }
  tavex::Catalog catalog;
  tavex::ExportSummary summary;
  // The catalog comes first because export_gpkg needs it. When reading it fails, the && skips the
  // export and error keeps the reader's reason.
  const bool exported = tavex::read_catalog(catalog, error) && tavex::export_gpkg(files, catalog, o.out, summary, error);
  TAVend_for_signal();  // a signal stopped the export: ends the process with its number
  // Called before the result is looked at, so success and failure both pass through it.
  TAVterminate(0);
  if (!exported) return fail(error);

  std::printf("%s: %lld elements in %zu layers from %zu design files\n", o.out.c_str(), summary.features,
              summary.layers.size(), files.size());
  for (const auto& [name, count] : summary.layers) std::printf("  %-32s %lld\n", name.c_str(), count);
  if (summary.missing_rows > 0)
    std::printf("  %lld attribute linkages point to no row of their table (columns left empty)\n",
                summary.missing_rows);
  if (summary.unknown_features > 0)
    std::printf("  %lld feature linkages name no feature of the catalog (exported as unlinked)\n",
                summary.unknown_features);
  if (summary.without_geometry > 0)
    std::printf("  %lld elements have no geometry (left out)\n", summary.without_geometry);

  if (!o.png.empty() || !o.svg.empty()) {
    tavex::PictureRequest request;
    request.png_path = o.png;
    request.svg_path = o.svg;
    request.size = o.pixels;
    tavex::PictureSummary picture;
    // The picture is made from o.out, the GeoPackage just written, and after TAVterminate. A
    // failure here returns 1 although the export itself has succeeded.
    if (!tavex::write_picture(o.out, request, picture, error)) return fail(error);
    for (const std::string& path : {o.png, o.svg})
      if (!path.empty())
        std::printf("%s: picture of %d x %d pixels, %lld elements, %d categories\n", path.c_str(), picture.width,
                    picture.height, picture.elements, picture.categories);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  // Recognised only as the sole argument: beside others, --help reaches parse, is refused there
  // and gives the usage on stderr with status 2.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::puts("tavexport 1.0");
    return 0;
  }
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int rc = run(o);
  std::string out_error;
  // Output that did not get through turns a successful run into status 1; a failure already found
  // keeps its own status.
  if (!platform::stdout_written(out_error)) {
    std::fprintf(stderr, "tavexport: %s\n", out_error.c_str());
    if (rc == 0) rc = 1;
  }
  return rc;
}
