// The installed products of the TAV family, read from the product definition
// file tav.prd once per process.
//
// tav.prd is a text file with one product a line:
//   name  directory  "title"  version  number  prefix
// Lines are trimmed, empty lines skipped, and the entries "menus" and "ustn"
// are not products. Lines that do not have that shape (fewer than two words
// before the title, no pair of double quotes, no product number, a name longer
// than 14 or a directory longer than 131 bytes) are skipped: they cannot be
// told apart from a damaged file, and a product with a cut directory would
// point its variables at the wrong place.
//
// While loading, every product with a prefix P gets PDIR = directory with one
// trailing separator and PBIN = directory, separator, "bin", separator.
#pragma once

#include <cstdint>

struct TAVprd_def {
  std::int32_t number;        // product number; the table's sort key
  std::uint8_t version_flag;  // 0 here; in a project's list, see tav_prj.h
  char name[15];              // at most 14 bytes
  char directory[132];        // at most 131 bytes
  char* title;                // owned
  char* version;              // owned
  char* prefix;               // owned, may be empty
};

inline constexpr int kTavPrdNameMax = 14;
inline constexpr int kTavPrdDirectoryMax = 131;

extern "C" {

// A new copy of the product table (sorted by number) and its length. The file
// is read on the first call that finds products; later calls copy from memory.
// Path: TAVPRD when set and not empty, else the platform's default (which is
// then stored in TAVPRD). Release the copy with TAVfree_prds. No products: a
// null list and count 0. count may be null.
// Failures (reported): no list pointer TAV_PRODUCTS_NOT_LOADED, out of memory
// TAV_NO_MEMORY, the file cannot be opened TAV_FILE_OPEN_FAILED (path) or closed
// TAV_FILE_CLOSE_FAILED (path), a variable cannot be set TAV_SETENV_FAILED
// (name); a failed load leaves the table empty so the next call tries again.
std::uint32_t TAVget_all_prds(TAVprd_def** list, std::int32_t* count, std::uint32_t* status);

}

// Releases a list given by TAVget_all_prds (or any array of records whose
// texts came from TAVmalloc): each record's three texts, then the array.
void TAVfree_prds(TAVprd_def* list, std::int32_t count);

// A copy of text in memory from TAVcalloc (null when out of memory).
char* TAVdup_text(const char* text);

// Releases the loaded table (its records own their texts), so that the next
// call reads the file again. TAVterminate calls it; tests call it between cases.
void TAVprd_forget();
