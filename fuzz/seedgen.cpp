// Writes the seeds that no tool of the project makes on its own:
//   seedgen old-table FILE    an old-format feature table of three features
//                             and one attribute definition block
//   seedgen schemas FILE      a schema file of two schemas, one with a password
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "tests/ftable/fixture_bytes.h"
#include "zdb/schema_registry.h"

namespace {

using fixture::Bytes;

// The old 400-byte feature record: key fields only, the rest zero.
Bytes old_feature(const std::string& code, uint8_t category, uint32_t block) {
  Bytes b(FT_OLD_FEATURE_SIZE, 0);
  b[0] = FT_REC_FEATURE;
  fixture::text(b, 2, code);
  fixture::text(b, 15, "name of " + code);
  b[66] = category;
  fixture::put32(b, 68, 2);
  fixture::put64(b, 80, 2.0);
  fixture::text(b, 290, "cells.cel");
  fixture::put32(b, 392, block);
  return b;
}

bool write_old_table(const std::string& path) {
  const uint32_t block_at = FT_HEADER_SIZE + 3 * FT_OLD_FEATURE_SIZE;
  Bytes body = old_feature("ROAD", 1, block_at);
  body += old_feature("RIVER", 2, 0);
  body += old_feature("WELL", 1, 0);
  Bytes surface = fixture::bytes("tar");
  surface.resize(FT_value_size(FT_ATTR_STRING, 8), 0);
  body += fixture::block(fixture::def(FT_ATTR_SHORT, "lanes", fixture::bytes(std::string("\x02\x00", 2))) +
                         fixture::def(FT_ATTR_STRING, "surface", surface, 8));
  const uint32_t first_category = FT_HEADER_SIZE + static_cast<uint32_t>(body.size());
  const Bytes transport = fixture::category(1, "TRANSPORT", first_category);
  body += transport;
  body += fixture::category(2, "HYDRO", first_category + static_cast<uint32_t>(transport.size()));
  const Bytes b = fixture::finish(fixture::header(0, first_category, "KTAB", 1) + body);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

bool write_schemas(const std::string& path) {
  std::vector<zdb::SchemaEntry> entries{{"capture", "capture.db", ""},
                                        {"admin_1", "/tmp/a.db", zdb::make_verifier("secret", 2)}};
  std::string error;
  if (zdb::save_schemas(path, entries, error)) return true;
  std::fprintf(stderr, "seedgen: %s\n", error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: seedgen old-table|schemas FILE\n", stderr);
    return 2;
  }
  const std::string what = argv[1];
  bool ok = false;
  if (what == "old-table") ok = write_old_table(argv[2]);
  else if (what == "schemas") ok = write_schemas(argv[2]);
  else return 2;
  if (!ok) std::fprintf(stderr, "seedgen: cannot write %s\n", argv[2]);
  return ok ? 0 : 1;
}
