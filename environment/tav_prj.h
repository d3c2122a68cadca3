// The active project's definition file, read into the process-wide record
// TAVprj_def.
//
// The file lies beside the project directory (directory name plus the suffix
// taken from the message file) unless TAVPRJFILE names it. Lines of at most
// 999 characters (longer ones are read in pieces); a line starting with one of
// the keys below, exactly so spelt, is a key line whose value is the rest of
// the line trimmed:
//   SCHEMA:  ADMIN:  CREATION DATE:  CREATED BY:  MODIFICATION DATE:
//   MODIFIED BY:  NETWORK NODE NAME:  NOTES:  PROJECT DIRECTORY:  PRODUCTS:
// Lines after NOTES: are kept as notes exactly as read; lines after PRODUCTS:
// are "name version" entries. Any key line ends those sections.
#pragma once

#include <cstdint>
#include <string>

#include "environment/tav_prd.h"

inline constexpr int kTavSchemaNameMax = 32;
inline constexpr int kTavProjectDirMax = 128;

// Version flag of a project's product record.
inline constexpr std::uint8_t kTavVersionSame = 0;
inline constexpr std::uint8_t kTavVersionOlder = 1;  // the project's version is older
inline constexpr std::uint8_t kTavVersionNewer = 2;  // the project's version is newer

struct TAVproject {
  char schema[kTavSchemaNameMax + 1];
  char password[kTavSchemaNameMax + 1];  // from SCHEMAPWD, never from the file; empty when
                                         // longer (the whole one: TAVprj_password)
  char admin_schema[kTavSchemaNameMax + 1];
  char project_directory[kTavProjectDirMax + 1];
  char* creation_date;  // owned texts; null when absent
  char* created_by;
  char* modification_date;
  char* modified_by;
  char* network_node_name;
  char* notes;
  std::int32_t uninstalled_count;  // product entries naming no installed product
  char** uninstalled;
  std::int32_t product_count;  // installed products named by the project, by number
  TAVprd_def* products;        // version = the project's; version_flag as above
};

// The loaded project. Read in place; only this module and the schema session
// write it.
extern TAVproject TAVprj_def;

// Schema arrangement.
inline constexpr std::int32_t kTavPrjTypeNone = 0;       // nothing read yet
inline constexpr std::int32_t kTavPrjTypeIncomplete = 1; // schema or admin schema empty
inline constexpr std::int32_t kTavPrjTypeSeparate = 2;   // two different schemas
inline constexpr std::int32_t kTavPrjTypeSingle = 3;     // the same schema for both

extern "C" {

// Reads the project definition into TAVprj_def and publishes its location in
// TAVPRJFILE and ACTIVEPROJECT (a trailing separator is removed from
// ACTIVEPROJECT; a PROJECT DIRECTORY line replaces it with its canonical form,
// which must exist). Failures are reported and returned:
//  TAV_PRODUCTS_NOT_LOADED, TAV_NO_MEMORY, TAV_NO_PROJECT_ENV (neither variable
//  set), TAV_NO_MESSAGE_TEXT (no suffix) - environment left alone;
//  TAV_SETENV_FAILED while building the path - ACTIVEPROJECT removed;
//  TAV_FILE_OPEN_FAILED, TAV_SCHEMA_NAME_TOO_LONG, TAV_ADMIN_NAME_TOO_LONG,
//  TAV_BAD_PROJECT_DIRECTORY, TAV_NO_PROJECT_DIRECTORY,
//  TAV_NO_MEMORY while reading - TAVPRJFILE and ACTIVEPROJECT removed;
//  TAV_NO_SCHEMA - environment kept, directory and arrangement already set.
// Values stored before a failure stay in TAVprj_def.
std::uint32_t TAVload_prj_def(std::uint32_t* status);

}

// The schema arrangement of the loaded project.
std::uint32_t TAVget_prj_type(std::int32_t* type, std::uint32_t* status);

// Releases everything TAVprj_def holds and zero-fills it; the arrangement
// goes back to kTavPrjTypeNone (tests, and tools that switch projects).
void TAVprj_forget();

// Sets the arrangement again from the schema and admin schema now in
// TAVprj_def (after the schema session replaced the schema name).
void TAVupdate_prj_type();

extern "C" {

// The current schema name and password; each output needs 33 bytes. Without
// a stored password the value of SCHEMAPWD is taken (and kept). Failures
// (reported): TAV_NO_SCHEMA (null output or no current schema),
// TAV_PASSWORD_TOO_LONG (a password output was asked for and the password is
// longer than 32 bytes: it does not fit, and a cut one would be wrong; the
// library itself takes it whole from TAVprj_password).
std::uint32_t TAVget_prj_sch(char* name, char* password, std::uint32_t* status);

}

// The current password whole, however long (a server role's password may be
// longer than the record's 32-byte field); without a stored one the value of
// SCHEMAPWD, which is then kept. Empty when there is none.
std::string TAVprj_password();

// Stores the current password whole; TAVprj_def.password gets it when it fits
// its 32 bytes, else stays empty.
void TAVprj_set_password(const std::string& password);

// Copies text into a schema or password field of kTavSchemaNameMax + 1 bytes:
// at most kTavSchemaNameMax bytes, always terminated.
void TAVprj_copy_name(char* field, const char* text);
