// The database stand-in's schema file read, and every entry's name checked
// and its database path formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "zdb/schema_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_file("schemas.zdb", data, size);
  std::vector<zdb::SchemaEntry> entries;
  std::string error;
  if (zdb::load_schemas(path, entries, error)) {
    for (const zdb::SchemaEntry& e : entries) {
      zdb::valid_schema_name(e.name);
      zdb::database_path(fuzz::work_dir().string(), e);
      zdb::find_schema(entries, e.name);
    }
  }
  return 0;
}
