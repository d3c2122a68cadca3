// Walking a large design file with the loader's reader: 1,000,000 line
// elements, each with one feature linkage, read with BL_reqele and parsed with
// BL_get_linkages. Reported as bytes per second.
#include <algorithm>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "dgn/dgn_element.h"
#include "platform/fs.h"

namespace {

constexpr int kElements = 1000000;

// A line element (type 3) of 36 words: 26 words of body (attribute index 10,
// as ordinary line elements have) and a 12-word feature linkage.
std::string make_file() {
  std::string out;
  out.reserve(size_t{kElements} * 72 + 2);
  BL_element e{};
  for (int i = 0; i < kElements; ++i) {
    std::fill(e.w.begin(), e.w.end(), uint16_t{0});
    e.w[0] = static_cast<uint16_t>(0x0300 | (i % 63 + 1));
    e.w[1] = 34;
    for (int k = 2; k < 14; ++k) e.w[k] = static_cast<uint16_t>(i * 7 + k);
    e.w[15] = 10;
    e.w[16] = 0x0800;
    const uint32_t record = static_cast<uint32_t>(i + 1);
    const uint16_t link[12] = {0x100B, 90, 0, static_cast<uint16_t>(i % 40), 3, 0, 0, 1,
                               static_cast<uint16_t>(record & 0xFFFF), static_cast<uint16_t>(record >> 16),
                               0x050C, 0x0160};
    for (int k = 0; k < 12; ++k) e.w[24 + k] = link[k];
    BL_element_bytes(e, out);
  }
  out += "\xFF\xFF";
  return out;
}

struct File {
  std::string dir = platform::make_temp_dir("dgnbench");
  std::string path = platform::join_path(dir, "big.dgn");
  size_t size = 0;
  File() {
    const std::string content = make_file();
    size = content.size();
    platform::write_text_file(path, content);
  }
  ~File() { platform::remove_tree(dir); }
};

void BM_WalkDesignFile(benchmark::State& state) {
  static File file;
  BL_element e;
  BL_linkages links;
  for (auto _ : state) {
    BL_dgn_input in;
    if (!BL_dgn_open(in, file.path)) {
      state.SkipWithError("cannot open the generated design file");
      return;
    }
    int type = 0;
    long long elements = 0, record_sum = 0;
    while (BL_reqele(e, type, in) == 0) {
      ++elements;
      BL_get_linkages(e, links);
      if (!links.entries.empty()) record_sum += BL_link_record(links.entries[0]);
    }
    BL_dgn_close(in);
    if (elements != kElements) state.SkipWithError("the walk did not see every element");
    benchmark::DoNotOptimize(record_sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size));
  state.counters["elements"] = kElements;
}
BENCHMARK(BM_WalkDesignFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
