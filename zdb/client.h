// Internals of the ZDB client library shared by its source files.
#pragma once

#include "database/zdbdld_api.h"

namespace zdb {

// Sets the "not supported" code and its text naming the function; returns the code.
int not_supported(const char* function);

}  // namespace zdb

// Functions of the table that this client provides beyond the statement
// interface (their callers outside the tools use these argument lists).
extern "C" {
int ZDBXget_default_schema_name(char* buffer, int size);  // "" when none
int ZDBXget_autocommit_mode(int* mode);                    // always 1: every statement commits
int ZDBXcom_get_zdbdir(char* buffer, int size);            // the product directory
int ZDBXget_app_version(char* buffer, int size);           // "05.01.02.24"
int ZDBXget_platform(void);
int ZDBXfree_memory(void* block);
int ZDBXint_clear_error(void);
int ZDBXcom_isalpha(int c);
int ZDBXcom_isdigit(int c);
int ZDBXcom_islower(int c);
int ZDBXcom_isspace(int c);
int ZDBXcom_isupper(int c);
int ZDBXcom_tolower(int c);
int ZDBXcom_toupper(int c);
int ZDBXcom_strcmp_ic(const char* a, const char* b);
int ZDBXcom_strncmp_ic(const char* a, const char* b, int n);
}
