// Status codes of the TAV message files: the one list the code base uses.
//
// A code is 0x8C8nnnn: bits 16-27 hold 0x8C8, bits 3-15 the message number and
// bits 0-2 the severity (1 success, 3 information, 2 error). A status is good
// when its lowest bit is set. Titles, prompts, notes, signal names and the two
// file names read from the message file are codes too, so that every text the
// tools show comes from kit/config/*.msg.
//
// Every code here must have a text in the kit message files; a test walks
// tav_codes() to check that.
#pragma once

#include <cstdint>
#include <span>

// X(name, code)
#define TAV_CODE_LIST(X)                                                          \
  /* success */                                                                   \
  X(TAV_SUCCESS, 0x8C88009)                                                       \
  /* titles, prompts, notes and names read from the message file */              \
  X(TAV_PAGE_PROMPT, 0x8C880A6)            /* end of a full message-box page */   \
  X(TAV_LOG_TITLE, 0x8C8818E)              /* error-log title, code 0 or 2 */     \
  X(TAV_LOG_TITLE_FAILURE, 0x8C88323)      /* error-log title, other codes */     \
  X(TAV_CUT_LINE_NOTE, 0x8C884D3)          /* "%s": error log path */             \
  X(TAV_SIGNAME_SIGABRT, 0x8C88563)                                               \
  X(TAV_SIGNAME_SIGBREAK, 0x8C88573)                                              \
  X(TAV_SIGNAME_SIGFPE, 0x8C8859B)                                                \
  X(TAV_SIGNAME_SIGILL, 0x8C885AB)                                                \
  X(TAV_SIGNAME_SIGINT, 0x8C885B3)                                                \
  X(TAV_SIGNAME_SIGSEGV, 0x8C8860B)                                               \
  X(TAV_SIGNAME_SIGTERM, 0x8C88623)                                               \
  X(TAV_UNKNOWN_NAME, 0x8C8868B)           /* unknown signal or column type */    \
  X(TAV_OPTION_UNDECLARED, 0x8C88B0A)      /* "%C": option character */           \
  X(TAV_OPTION_MISSING_ARG, 0x8C88B12)     /* "%C": option character */           \
  X(TAV_ARG_TOO_LONG, 0x8C8929A)           /* replaces an over-long argument */   \
  X(TAV_PROJECT_FILE_SUFFIX, 0x8C89953)    /* suffix of a project definition */   \
  X(TAV_TABLE_MAP_FILE_NAME, 0x8C899C3)    /* file name of the table-name map */  \
  /* information */                                                               \
  X(TAV_CATALOG_NO_ROWS, 0x8C882A3)                                               \
  X(TAV_QUERY_NO_ROWS, 0x8C882AB)                                                 \
  X(TAV_SINGLE_VALUE_NO_ROW, 0x8C882BB)                                           \
  X(TAV_SINGLE_VALUE_MANY_ROWS, 0x8C882C3)                                        \
  X(TAV_SINGLE_VALUE_NULL, 0x8C882CB)                                             \
  X(TAV_COLUMNS_NOT_DESCRIBED, 0x8C882D3)                                         \
  X(TAV_TABLE_ALREADY_REGISTERED, 0x8C8865B)                                      \
  /* message reporting */                                                         \
  X(TAV_ERROR_LOG_NOT_WRITTEN, 0x8C884E3)                                         \
  X(TAV_MSG_DISP_GET_FAILED, 0x8C88DAA)                                           \
  X(TAV_MSG_DISP_BAD_MODE, 0x8C88DB2)                                             \
  X(TAV_MSG_DISP_BAD_OPERATION, 0x8C88DBA)                                        \
  X(TAV_MSG_DISP_SET_FAILED, 0x8C88DC2)                                           \
  X(TAV_NULL_ARGUMENT, 0x8C88DE2)          /* "%d%s": argument number, function */\
  X(TAV_NO_MEMORY, 0x8C8918A)                                                     \
  X(TAV_ENV_NOT_SET, 0x8C891A2)            /* "%s": variable name */              \
  X(TAV_CHAR_NOT_CONVERTED, 0x8C8926A)     /* "%s": the character */              \
  X(TAV_CODE_NOT_FOUND, 0x8C892A2)         /* "%s": the code as 0x%08x */         \
  X(TAV_BAD_ARG_FORMAT, 0x8C892AA)                                                \
  X(TAV_FILE_OPEN_FAILED, 0x8C8933A)       /* "%s": path */                       \
  X(TAV_NO_MESSAGE_TEXT, 0x8C89562)                                               \
  /* process start-up and termination */                                          \
  X(TAV_PRODUCTS_NOT_LOADED, 0x8C890F2)                                           \
  X(TAV_SINGLE_SCHEMA_PROJECT, 0x8C89162)                                         \
  X(TAV_PROJECT_NOT_LOADED, 0x8C8924A)                                            \
  X(TAV_MAP_NOT_READ, 0x8C893B2)                                                  \
  X(TAV_NO_PROJECT_SCHEMA, 0x8C893C2)                                             \
  X(TAV_LOCALE_FAILED, 0x8C894A2)                                                 \
  X(TAV_TERMINATED_BY_SIGNAL, 0x8C894B2)   /* "%s": signal name */                \
  X(TAV_MSGFILE_RELEASE_FAILED, 0x8C8956A) /* "%d%s": result, file name */        \
  X(TAV_MSGFILE_INIT_FAILED, 0x8C8957A)    /* "%s": file name */                  \
  X(TAV_TERMINATED_NEGATIVE, 0x8C895B2)    /* "%d": the code */                   \
  X(TAV_NO_MEMORY_LISTS, 0x8C89762)                                               \
  /* project and product definitions, text helpers, option scanner */             \
  X(TAV_FILE_CLOSE_FAILED, 0x8C88E4A)      /* "%s": path */                       \
  X(TAV_NO_PROJECT_ENV, 0x8C89092)                                                \
  X(TAV_NO_PROJECT_DIRECTORY, 0x8C8909A)                                          \
  X(TAV_NO_SCHEMA, 0x8C890D2)                                                     \
  X(TAV_NULL_TO_WIDE, 0x8C89262)                                                  \
  X(TAV_BAD_PROJECT_DIRECTORY, 0x8C8934A)  /* "%s": value or normalised path */   \
  X(TAV_ADMIN_NAME_TOO_LONG, 0x8C89362)                                           \
  X(TAV_SCHEMA_NAME_TOO_LONG, 0x8C8936A)                                          \
  X(TAV_PASSWORD_TOO_LONG, 0x8C89372)                                             \
  X(TAV_SETENV_FAILED, 0x8C893DA)          /* "%s": variable name */              \
  X(TAV_NULL_FROM_WIDE, 0x8C89602)                                                \
  X(TAV_OPTION_NOT_CONVERTED, 0x8C8960A)   /* "%C": option character */           \
  /* schema session and catalog queries */                                        \
  X(TAV_DEFAULT_SCHEMA_FAILED, 0x8C886D2)  /* "%s": schema name */                \
  X(TAV_CLOSE_SCHEMA_FAILED, 0x8C886F2)    /* "%s": schema name */                \
  X(TAV_MAX_ENTITYNUM_FAILED, 0x8C88782)   /* "%s%s": column, catalog table */    \
  X(TAV_TABLE_LIST_FAILED, 0x8C887A2)      /* "%s": "ZDB" */                      \
  X(TAV_BAD_OCCURRENCE_COUNT, 0x8C887CA)   /* "%d": the count */                  \
  X(TAV_CATALOG_LOAD_FAILED, 0x8C887D2)    /* "%s": table name */                 \
  X(TAV_PASSWORD_CHECK_FAILED, 0x8C887FA)                                         \
  X(TAV_SQL_FAILED, 0x8C88812)             /* "%s": the statement */              \
  X(TAV_SCHEMA_INVALID, 0x8C88822)         /* "%s": schema name */                \
  X(TAV_TRACE_WRITE_FAILED, 0x8C88F12)     /* "%s": the statement */              \
  X(TAV_TRACE_OFF, 0x8C88F1B)              /* "%s": the trace file (information) */ \
  X(TAV_INIT_SQL_FAILED, 0x8C88F5A)        /* "%s": statement file name */        \
  X(TAV_NO_OCCURRENCE_RESERVED, 0x8C89072)                                        \
  X(TAV_NO_ADMIN_SCHEMA, 0x8C8907A)                                               \
  X(TAV_NOT_DELIVERED, 0x8C89272)                                                 \
  X(TAV_NO_WORK_ID, 0x8C892C2)                                                    \
  X(TAV_NULL_SCHEMA_NAME, 0x8C8948A)                                              \
  X(TAV_TABLE_NOT_LISTED, 0x8C895BA)       /* "%s": table name */

#define TAV_CODE_CONSTANT(name, code) inline constexpr std::uint32_t name = code##u;
TAV_CODE_LIST(TAV_CODE_CONSTANT)
#undef TAV_CODE_CONSTANT

// Good statuses (success and information) have the lowest bit set.
constexpr bool TAVstatus_good(std::uint32_t status) { return (status & 1u) != 0; }

// Stores a status in the caller's status out-parameter (when given) and returns it.
inline std::uint32_t TAVgive_status(std::uint32_t* status, std::uint32_t code) {
  if (status != nullptr) *status = code;
  return code;
}

struct TavCodeInfo {
  std::uint32_t code;
  const char* name;
};

#define TAV_CODE_ENTRY(name, code) TavCodeInfo{code##u, #name},
inline constexpr TavCodeInfo kTavCodes[] = {TAV_CODE_LIST(TAV_CODE_ENTRY)};
#undef TAV_CODE_ENTRY

// Every code of the list, in list order.
constexpr std::span<const TavCodeInfo> tav_codes() { return kTavCodes; }
