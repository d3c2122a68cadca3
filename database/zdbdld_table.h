// The loader's function table: one resolved address per name of zdbdld_names.h,
// in that order; empty until the library is loaded and bound.
#pragma once

#include "database/zdbdld_names.h"

extern void* g_zdbdld_functions[kZdbFunctionCount];

// The client's batch extension (ZDBXexecute_batch) once the library is bound,
// or null for a client without it.
extern void* g_zdbdld_execute_batch;
// The same for ZDBXprepare_batch.
extern void* g_zdbdld_prepare_batch;
// The same for ZDBXexecute_rows.
extern void* g_zdbdld_execute_rows;

// Index of each name in the table: kZdbFn_ZDBXint_prepare ...
enum ZdbdldFunctionIndex {
#define ZDBDLD_INDEX(n) kZdbFn_##n,
  ZDBDLD_FUNCTION_NAMES(ZDBDLD_INDEX)
#undef ZDBDLD_INDEX
};
