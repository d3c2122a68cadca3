// A pointer file and an attribute file (the input's two halves, see
// fuzz::split) opened as a pair, and every record read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftable/ktab.h"
#include "fuzz/fuzz_input.h"

namespace {
constexpr std::int32_t kMostRecords = 2000;  // keeps one input quick
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Halves h = fuzz::split(data, size);
  fuzz::write_file("pair.ptr", h.first, h.first_size);
  fuzz::write_file("pair.att", h.second, h.second_size);
  if (KTABopen_att_tables((fuzz::work_dir() / "pair").string()) == 0) {
    std::int32_t next = 0;
    KTABnext_att_record(next);
    KTAB_Att_Record record;
    for (std::int32_t n = -20; n < next && n <= kMostRecords; ++n) KTABget_att_record(n, record);
  }
  KTABclose_att_tables();
  return 0;
}
