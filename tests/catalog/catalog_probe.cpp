// A small program on the common library, as a tool would use it: starts TAV
// on the project named by ACTIVEPROJECT, opens its schema and then
//   catalog_probe list                      prints the table list
//   catalog_probe reserve ENTITY COUNT N    reserves COUNT numbers N times,
//                                           printing the first of each run
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/tav_catalog.h"
#include "database/tav_schema.h"
#include "environment/tav_env.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

int main(int argc, char** argv) {
  platform::init_console();
  if (argc < 2) return 2;
  std::string bin = platform::self_exe_dir();
  std::string config = platform::join_path(bin.substr(0, bin.find_last_of("/\\")), "config");
  platform::set_env("TAVPRD", platform::join_path(config, "tav.prd"));
  std::uint32_t st = 0;
  TAVinit({platform::join_path(config, "tav_msg.msg"), platform::join_path(config, "tavdpmsg.msg")}, &st);
  if (st != TAV_SUCCESS) return TAVterminate(3);
  char schema_text[33] = "";
  if (TAVinit_schema(kTavSchemaLoadCatalogs | kTavSchemaLoadWorkLists, schema_text, sizeof schema_text, &st) != TAV_SUCCESS)
    return TAVterminate(4);
  std::string cmd = argv[1];
  if (cmd == "list") {
    std::printf("schema %s\n", schema_text);
    std::int32_t n = 0;
    const TAVtable_entry* list = TAVtable_list(&n);
    for (std::int32_t i = 0; i < n; ++i)
      std::printf("%s %d %d %c\n", list[i].name, list[i].entitynum, list[i].kind, list[i].table_type);
  } else if (cmd == "reserve" && argc == 5) {
    int entity = std::atoi(argv[2]);
    int count = std::atoi(argv[3]);
    int times = std::atoi(argv[4]);
    for (int i = 0; i < times; ++i) {
      std::int32_t first = 0;
      if (TAVreserve_occurrences("mscatalog", entity, count, &first, &st) != TAV_SUCCESS) return TAVterminate(5);
      std::printf("%d\n", first);
    }
  } else {
    return TAVterminate(2);
  }
  TAVterminate(0);
  return 0;
}
