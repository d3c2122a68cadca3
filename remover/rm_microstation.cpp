// The MicroStation installation the product configured: its directory from
// the registry, the product's lines in mslocal.cfg and its files there.
#include <string>
#include <vector>

#include "remover/rm_internal.h"
#include "remover/rm_removal.h"

namespace remover {
namespace {

constexpr const char* kMicroStationKeys[] = {"SOFTWARE\\Bentley\\MicroStation",
                                             "SOFTWARE\\Corvane\\MicroStation"};
constexpr const char* kMicroStationFiles[] = {
    "\\wsmod\\default\\seed\\lmseed.dgn", "\\config\\appl\\lotmap.cfg",
    "\\config\\user\\lotmap.ucf",         "\\config\\user\\ftmorphc.ucf",
    "\\config\\user\\lmblkld.ucf",        "\\config\\user\\lmft2tav.ucf",
    "\\config\\user\\lmtav2ft.ucf",       "\\config\\user\\lotmap.upf",
    "\\config\\user\\ftmorphc.upf"};
// Looked for as substrings anywhere in a line, with case significant.
constexpr const char* kProductKeySpellings[] = {"LOTMAP", "lotmap", "Lotmap"};

}  // namespace

// Tries the keys in order and takes the last subkey each one lists; a key that cannot be listed,
// has no subkeys or yields no PathName passes the turn to the next.
std::string microstation_directory(Session& s) {
  Host& h = *s.host;
  for (const char* base : kMicroStationKeys) {
    std::vector<std::string> subkeys;
    if (h.reg_subkeys(Hive::LocalMachine, base, subkeys) != 0 || subkeys.empty()) continue;
    std::string path;
    if (h.reg_read_string(Hive::LocalMachine, std::string(base) + "\\" + subkeys.back(), "PathName",
                          path) != 0 ||
        path.empty())
      continue;
    if (path.find('.') != std::string::npos) {
      size_t cut = path.rfind('\\');
      path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    return path;
  }
  return {};
}

// Lines are copied together with their newline, so the kept text stays byte for byte as it was:
// "A=1\nLOTMAP=x\nB=2" gives "A=1\nB=2" and true.
bool strip_product_lines(const std::string& in, std::string& out) {
  out.clear();
  bool changed = false;
  size_t start = 0;
  while (start < in.size()) {
    size_t nl = in.find('\n', start);
    size_t end = nl == std::string::npos ? in.size() : nl + 1;
    std::string line = in.substr(start, end - start);
    bool named = false;
    for (const char* key : kProductKeySpellings)
      if (line.find(key) != std::string::npos) named = true;
    if (named) changed = true;
    else out += line;
    start = end;
  }
  return changed;
}

uint32_t clean_mslocal(Session& s, const std::string& ms_dir) {
  Host& h = *s.host;
  std::string path = ms_dir + "\\config\\mslocal.cfg";
  std::string text, cleaned;
  uint32_t err = h.read_file(path, text);
  if (err != 0) return err;
  if (!strip_product_lines(text, cleaned)) return 0;
  // The rewritten file keeps the old one's read-only, hidden and system
  // attributes; a read-only file cannot be replaced until they are cleared.
  uint32_t attributes = 0;
  err = h.get_attributes(path, attributes);
  if (err != 0) return err;
  const uint32_t kept = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem);
  // The new text goes to a second file first, so a failed write leaves mslocal.cfg whole.
  std::string temp = ms_dir + "\\config\\mslocal.cfg.remover-tmp";
  err = h.write_file(temp, cleaned);
  if (err == 0 && kept != 0) err = h.set_attributes(path, attributes & ~kept & ~kAttrDirectory);
  if (err == 0) err = h.replace_file(temp, path);
  if (err != 0) h.delete_file(temp);
  // Runs after success and failure alike: the path names either the new file, which takes over the
  // attributes, or the old one, which gets them back.
  if (kept != 0) h.set_attributes(path, (attributes & ~kAttrDirectory));
  return err;
}

void clean_microstation(Session& s) {
  std::string ms_dir = microstation_directory(s);
  // With an empty directory the paths below would start with a backslash and reach into the root
  // of the current drive.
  if (ms_dir.empty()) return;
  // Results are dropped here, so a failure neither raises a question nor changes the removal's
  // result.
  clean_mslocal(s, ms_dir);
  for (const char* file : kMicroStationFiles) delete_plain_file(s, ms_dir + file);
}

}  // namespace remover
