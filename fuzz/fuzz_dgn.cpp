// A design file walked as the loader walks it: every element, its linkages,
// and the components of every complex element; then walked again raw, as
// the dump tool does, with every linkage span.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dgn/dgn_element.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_file("input.dgn", data, size);
  BL_dgn_input in;
  if (!BL_dgn_open(in, path)) return 0;
  BL_element e;
  int type = 0;
  std::vector<BL_element> work;
  std::vector<BL_element> backup;
  while (BL_reqele(e, type, in) == 0) {
    BL_linkages links;
    BL_get_linkages(e, links);
    if (BL_is_complex_header(type)) {
      std::uint16_t words = 0;
      if (BL_comp_words(e, words) == 0) {
        work.clear();
        backup.clear();
        BL_rd_comp(in, type, words, links, work, backup);
        for (BL_element& c : work) {
          BL_linkages component_links;
          BL_get_linkages(c, component_links);
        }
      }
    }
    BL_strip_linkages(e);
  }
  BL_dgn_close(in);

  BL_dgn_input raw;
  if (!BL_dgn_open(raw, path)) return 0;
  BL_raw_info info;
  std::vector<BL_linkage_span> spans;
  std::string bytes;
  while (BL_read_raw(raw, e, info) == BL_raw::element) {
    if (BL_ele_has_attr_data(e)) BL_scan_linkages(e, spans);
    BL_element_bytes(e, bytes);
  }
  BL_dgn_close(raw);
  return 0;
}
