// dgndump FILE: every element of a design file in file order with the
// linkages the loader sees in it, then a summary.
//
// Element line: ordinal, byte offset, type, level, deleted and complex bits,
// words to follow, class, graphic group, attribute index ("-" when the element
// is too short to hold them). Linkages are walked exactly as the loader walks
// them, except that the attribute-row linkage the loader writes into its
// output files (first word 0x0000) is shown as the database linkage it is; a
// database linkage shows word 1 as the entity number and word 3 both as the
// mslink's high byte and as the category the loader groups it by.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dgn/dgn_element.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/dump_input.h"

namespace {

void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void dump_linkages(const BL_element& e, std::vector<BL_linkage_span>& spans) {
  BL_scan_linkages(e, spans, true);
  for (const BL_linkage_span& s : spans) {
    const uint16_t* w = e.w.data() + s.start;
    if (s.cut_off) {
      put(platform::format("    cut-off linkage at word %u: %u words run past the element's end\n",
                           s.start, s.words));
    } else if (s.kind == BL_LINK_FEATURE) {
      const int32_t record = static_cast<int32_t>(uint32_t{w[8]} | (uint32_t{w[9]} << 16));
      put(platform::format(
          "    feature category=%u digcmd=%u ftype=%u record=%" PRId32 " date=%04u-%02u-%02u\n", w[3],
          w[4], w[7] & 0xFu, record, (w[11] & 0xFFu) + 1900u, w[10] >> 8, w[10] & 0xFFu));
    } else if (s.kind == BL_LINK_DATABASE) {
      const uint32_t mslink = w[2] | (uint32_t{w[3] & 0xFFu} << 16);
      // Word 3 is both the mslink's high byte and the category the loader groups by.
      put(platform::format("    database flag=0x%04X entity=%u mslink=%u category=%u\n", w[0], w[1], mslink,
                           w[3]));
    } else if (s.words > 1) {
      put(platform::format("    other header=0x%04X user=%u words=%u\n", w[0], w[1], s.words));
    } else {
      put(platform::format("    other header=0x%04X words=1\n", w[0]));
    }
  }
}

constexpr const char* kUsage =
    "usage: dgndump FILE\n"
    "       dgndump --help | --version\n"
    "Prints every element of the design file FILE in file order with the linkages the\n"
    "loader sees in it, then a summary. Exit status: 0 the file was read to its end;\n"
    "1 it cannot be read (the elements before the fault are printed first); 2 wrong\n"
    "command line.\n\n"
    "Full documentation: docs/inspect.md (installed: share/doc/tessera-tools/inspect.md, on Windows help\\inspect.md)\n";

int run(const std::string& path) {
  // Only a regular file is read, and only as far as its elements go: a file
  // whose first element header is all zeros is no design file and is refused
  // before more of it is read.
  DumpInput probe;
  std::string error;
  if (!dump_open(path, probe, error)) {
    const std::string prefix = "cannot open: ";
    if (error.rfind(prefix, 0) == 0) error = error.substr(prefix.size());
    std::fprintf(stderr, "dgndump: cannot open design file <%s>: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::string first;
  if (dump_read(probe, 0, 4, first, error) && first == std::string(4, '\0')) {
    std::fprintf(stderr, "dgndump: %s: not a design file: its first element header is all zeros\n", path.c_str());
    return 1;
  }
  BL_dgn_input in;
  if (!BL_dgn_open(in, path)) {
    std::fprintf(stderr, "dgndump: cannot open design file <%s>\n", path.c_str());
    return 1;
  }

  std::map<int, uint64_t> by_type;
  uint64_t count = 0;
  uint64_t deleted = 0;
  uint32_t comp_left = 0;  // words of the current complex element still to come
  BL_element e;
  BL_raw_info info;
  std::vector<BL_linkage_span> spans;
  std::string end_line;
  int status = 0;

  for (;;) {
    const BL_raw r = BL_read_raw(in, e, info);
    if (r == BL_raw::end_marker) {
      end_line = platform::format("end marker: present at byte %" PRIu64 "\n", info.offset);
      break;
    }
    if (r == BL_raw::end_of_file) {
      end_line = platform::format("end marker: absent (the file ends at byte %" PRIu64 ")\n", info.offset);
      break;
    }
    if (r == BL_raw::truncated || r == BL_raw::read_error) {
      end_line = "end marker: absent\n";
      if (r == BL_raw::truncated) {
        std::fprintf(stderr, "dgndump: %s: the file ends inside the element at byte %" PRIu64 "\n",
                     path.c_str(), info.offset);
      } else {
        std::fprintf(stderr, "dgndump: %s: read error at byte %" PRIu64 "\n", path.c_str(), info.offset);
      }
      status = 1;
      break;
    }

    const int type = BL_ele_type(e);
    const bool del = BL_ele_deleted(e);
    ++by_type[type];
    if (del) ++deleted;
    std::string line = platform::format("#%" PRIu64 " @%" PRIu64 " type=%d level=%d deleted=%d complex=%d wtf=%u",
                                        count, info.offset, type, BL_ele_level(e), del ? 1 : 0,
                                        BL_ele_complex_component(e) ? 1 : 0, e.w[1]);
    if (BL_ele_has_attr_words(e)) {
      line += platform::format(" class=%u gg=%u ai=%u\n", e.w[16] & 0xFu, e.w[14], e.w[15]);
    } else {
      line += " class=- gg=- ai=-\n";
    }
    put(line);
    ++count;

    if (comp_left > 0) {
      if (info.words > comp_left) {
        put("    reaches past the extent of its complex header\n");
        comp_left = 0;
      } else {
        comp_left -= info.words;
      }
    } else if (BL_is_complex_header(type)) {
      uint16_t words = 0;
      if (BL_comp_words(e, words) != 0) put("    invalid complex header: total length too small\n");
      comp_left = words;
    }
    if (BL_ele_has_attr_data(e)) dump_linkages(e, spans);
  }

  put(platform::format("elements: %" PRIu64 " deleted: %" PRIu64 "\n", count, deleted));
  for (const auto& [type, n] : by_type) put(platform::format("type %d: %" PRIu64 "\n", type, n));
  if (comp_left > 0) put(platform::format("the last complex element lacks %u words of components\n", comp_left));
  put(end_line);
  BL_dgn_close(in);
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return dump_main("dgndump", kUsage, argc, argv, run); }
