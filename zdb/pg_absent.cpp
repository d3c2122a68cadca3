// The PostgreSQL backend of a client built without libpq: a server schema
// cannot be opened, and says why.
#include "zdb/backend.h"
#include "zdb/sqlcodes.h"

namespace zdb {
namespace {

int built_without(const SchemaEntry& entry, std::string& error) {
  error = "schema " + entry.name + " is on a PostgreSQL server, which this client is built without";
  return kNotSupported;
}

int open_schema(const SchemaEntry& entry, const std::string&, const std::string*, std::unique_ptr<SchemaConnection>&,
                std::string& error) {
  return built_without(entry, error);
}

int check_password(const SchemaEntry& entry, const std::string&, const std::string&, std::string& error) {
  return built_without(entry, error);
}

}  // namespace

extern const Backend kPostgresqlBackend{open_schema, check_password};

}  // namespace zdb
