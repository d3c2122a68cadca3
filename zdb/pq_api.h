// libpq as the PostgreSQL backend calls it: one table of its functions, filled
// by the linker where the build links libpq (pq_linked.cpp), or by name from
// the libpq library that ships beside the client, loaded when a server schema
// is first reached (pq_loaded.cpp: the Windows build, whose client works
// without it). Everything that calls libpq goes through this table.
#pragma once

#include <libpq-fe.h>

#include <string>

// Every libpq function the client, zdbadmin and their tests call.
#define ZDB_PQ_FUNCTIONS(X)                                                                                     \
  X(PQclear) X(PQcmdStatus) X(PQcmdTuples) X(PQconndefaults) X(PQconnectdbParams) X(PQconnectionNeedsPassword) \
  X(PQconnectionUsedPassword) X(PQconninfoFree) X(PQconninfoParse) X(PQencryptPasswordConn)                    \
  X(PQenterPipelineMode) X(PQerrorMessage) X(PQescapeIdentifier) X(PQescapeLiteral) X(PQexec)                  \
  X(PQexecParams) X(PQexitPipelineMode) X(PQfinish) X(PQfmod) X(PQfname) X(PQfreemem) X(PQftable)              \
  X(PQftablecol) X(PQftype) X(PQgetResult) X(PQgetisnull) X(PQgetvalue) X(PQnfields) X(PQnparams)              \
  X(PQntuples) X(PQpipelineSync) X(PQprepare) X(PQresultErrorField) X(PQresultStatus)        \
  X(PQsendDescribePrepared) X(PQsendPrepare) X(PQsendQuery) X(PQsendQueryParams) X(PQsendQueryPrepared)       \
  X(PQstatus) X(PQtransactionStatus) X(PQuser)

namespace zdb {

struct PqApi {
#define ZDB_PQ_MEMBER(name) decltype(&::name) name = nullptr;
  ZDB_PQ_FUNCTIONS(ZDB_PQ_MEMBER)
#undef ZDB_PQ_MEMBER
  // Whether the client looks at libpq's per-user files for it (the password
  // file, whether a client certificate exists): libpq.dll opens files through
  // system functions that not every Windows-compatible system has, and where
  // they are missing every open fails, so a password file would go unread and
  // the probe for a client certificate would end TLS. libpq on Windows checks
  // no file permissions, so reading the same file by the same rules gives
  // what libpq would. False where libpq reads them itself.
  bool client_reads_files = false;
  // libpq's directory of those files (empty: unknown).
  std::string user_dir;
};

// The functions, found once per process; null when this client cannot have
// libpq, with error saying why (the library not found beside the client, not
// loadable, or lacking one of the functions, which are named).
const PqApi* pq_api(std::string& error);

// The table, after pq_api gave it: every call on a connection or result goes
// through it (a connection exists only once the table does).
const PqApi& pq();

}  // namespace zdb
