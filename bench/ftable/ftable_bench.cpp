// Opening a large feature table and looking every feature up by its code.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "platform/fs.h"

namespace {

// Writes a feature table file of 100,000 records and 20 categories into a temporary directory,
// then times opening it with and without looking up each code. code_of sets the order of the
// records in the file and, walked backwards, the order of the lookups. FT_open gives back only a
// status and the lookups take no handle, so each pass ends with FT_close before the next open. The
// open-only run is the baseline for judging what the lookups add.
constexpr int kFeatures = 100000;

std::string code_of(int i) {
  char code[13];
  // 7919 shares no factor with 100,000, so no code repeats: i = 1 gives F0007919, and i = 13 gives
  // 102947 % 100000, or F0002947.
  std::snprintf(code, sizeof code, "F%07d", (i * 7919) % kFeatures);  // not in sorted order
  return code;
}

// Writes the table in one go: the features, then a category block and the header.
std::string make_table(const std::string& dir) {
  // The header's room is kept at the front and filled last, because its offsets are known only
  // after the records and categories are appended.
  std::vector<uint8_t> bytes(FT_HEADER_SIZE);
  for (int i = 0; i < kFeatures; ++i) {
    FT_Feature r;
    const std::string code = code_of(i);
    std::snprintf(r.fcode, sizeof r.fcode, "%s", code.c_str());
    std::snprintf(r.fname, sizeof r.fname, "Feature %s", code.c_str());
    r.category = static_cast<uint8_t>(i % 20);
    const size_t at = bytes.size();
    bytes.resize(at + FT_FEATURE_SIZE);
    FT_encode_feature(r, bytes.data() + at);
  }
  const uint32_t append = static_cast<uint32_t>(bytes.size());
  for (int c = 0; c < 20; ++c) {
    FT_Category cat;
    cat.number = static_cast<uint8_t>(c);
    cat.name = "Category " + std::to_string(c);
    cat.name_length = static_cast<uint8_t>(cat.name.size() + 1);
    // Offset just past this category, counted from the start of the file; "Category 7" has a
    // name_length of 11, its terminating byte included.
    cat.next_offset = static_cast<uint32_t>(bytes.size()) + FT_CATEGORY_HEAD_SIZE + cat.name_length;
    FT_encode_category(cat, bytes);
  }
  FT_Header h;
  h.end_offset = static_cast<uint32_t>(bytes.size());
  h.category_offset = append;
  FT_encode_header(h, bytes.data());
  const std::string path = platform::join_path(dir, "bench.tbl");
  platform::write_text_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

void BM_OpenAndLookUpEveryFeature(benchmark::State& state) {
  const std::string dir = platform::make_temp_dir("ftbench");
  const std::string path = make_table(dir);
  std::vector<std::string> codes;
  for (int i = 0; i < kFeatures; ++i) codes.push_back(code_of(kFeatures - 1 - i));
  for (auto _ : state) {
    if (FT_open(path, "rb") != FT_OK) state.SkipWithError("open failed");
    FT_Feature f;
    for (const std::string& code : codes) {
      if (FT_Get_Ftr_By_Ftr_Code(code, f) != FT_OK) state.SkipWithError("lookup failed");
    }
    benchmark::DoNotOptimize(f);
    FT_close();
  }
  state.SetItemsProcessed(state.iterations() * kFeatures);
  platform::remove_tree(dir);
}
BENCHMARK(BM_OpenAndLookUpEveryFeature)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OpenOnly(benchmark::State& state) {
  const std::string dir = platform::make_temp_dir("ftbench");
  const std::string path = make_table(dir);
  for (auto _ : state) {
    if (FT_open(path, "rb") != FT_OK) state.SkipWithError("open failed");
    FT_close();
  }
  platform::remove_tree(dir);
}
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
