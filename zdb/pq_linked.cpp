// The libpq function table of a build that links libpq.
#include "zdb/pq_api.h"

namespace zdb {
namespace {

PqApi linked() {
  PqApi api;
#define ZDB_PQ_LINK(name) api.name = &::name;
  ZDB_PQ_FUNCTIONS(ZDB_PQ_LINK)
#undef ZDB_PQ_LINK
  return api;
}

const PqApi g_api = linked();

}  // namespace

const PqApi* pq_api(std::string&) { return &g_api; }

const PqApi& pq() { return g_api; }

}  // namespace zdb
