// Feature table (.tbl) access: open a table, find features by code or name,
// read their attribute definitions and categories, and write tables.
//
// The library keeps the state of one open table per process. Every operation
// that touches the file opens it, positions, reads or writes and closes it
// again; no handle on the table is held between calls. Results are the small
// codes below, FT_OK meaning success. Two conditions also print a fixed line
// on standard output: a table whose magic is not "KTAB" and a table with an
// unknown record type.
//
// Lookups fold letter case (toupper on each byte, then compare like strcmp);
// among keys that compare equal the record read or written last is found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftable/ktab.h"

// Result codes.
inline constexpr int FT_OK = 0;
inline constexpr int FT_ERR_READ_ONLY = 102;      // write operation on a table opened "rb"
inline constexpr int FT_ERR_OPEN = 105;           // a file could not be opened
inline constexpr int FT_ERR_SEEK = 106;           // a seek failed (or an offset lies outside the file)
inline constexpr int FT_ERR_READ = 107;           // a read failed or came short
inline constexpr int FT_ERR_WRITE = 108;          // a write failed
inline constexpr int FT_ERR_CLOSE = 109;          // closing a file failed
inline constexpr int FT_ERR_CORRUPT = 110;        // unknown record type or a malformed record
inline constexpr int FT_ERR_NO_CATEGORY = 111;    // category not found
inline constexpr int FT_ERR_NO_FEATURE = 112;     // feature not found / no live feature
inline constexpr int FT_ERR_NOT_KTAB = 113;       // magic is not "KTAB"
inline constexpr int FT_ERR_MODE = 114;           // invalid open mode
inline constexpr int FT_ERR_NO_MEMORY = 119;      // a definition block could not be enlarged
inline constexpr int FT_ERR_ATTR_TYPE = 120;      // attribute type outside 0..5
inline constexpr int FT_ERR_ATTR_NAME = 121;      // empty (or unstorable) attribute name
inline constexpr int FT_ERR_ATTR_DEFAULT = 122;   // empty default value

// Sizes of the file's pieces.
inline constexpr uint32_t FT_HEADER_SIZE = 20;
inline constexpr uint32_t FT_FEATURE_SIZE = 424;
inline constexpr uint32_t FT_OLD_FEATURE_SIZE = 400;
inline constexpr uint32_t FT_BLOCK_HEAD_SIZE = 8;
inline constexpr uint32_t FT_CATEGORY_HEAD_SIZE = 16;
inline constexpr int FT_MAX_BLOCK_LENGTH = 32767;

// Record types.
inline constexpr uint8_t FT_REC_FEATURE = 1;
inline constexpr uint8_t FT_REC_ATTR_DEFS = 2;
inline constexpr uint8_t FT_REC_CATEGORY = 3;

// Attribute types of a definition (and of an attribute record's values).
inline constexpr uint8_t FT_ATTR_CHAR = 0;
inline constexpr uint8_t FT_ATTR_SHORT = 1;
inline constexpr uint8_t FT_ATTR_LONG = 2;
inline constexpr uint8_t FT_ATTR_FLOAT = 3;
inline constexpr uint8_t FT_ATTR_DOUBLE = 4;
inline constexpr uint8_t FT_ATTR_STRING = 5;

// A feature record (424 bytes in the file; byte offsets in the comments).
// Character fields hold NUL-terminated text; the writer zero-fills the rest.
struct FT_Feature {
  uint8_t record_type = FT_REC_FEATURE;  // 0
  uint8_t deleted = 0;                   // 1: 0 live, 1 deleted, other values ignored
  char fcode[13] = {};                   // 2
  char fname[51] = {};                   // 15
  uint8_t category = 0;                  // 66
  int32_t ftype = 2;                     // 68: 0, 1 or 2
  uint8_t flevel = 1;                    // 72
  uint8_t fstyle = 0;                    // 73
  uint8_t fweight = 0;                   // 74
  uint8_t fcolor = 0;                    // 75
  uint8_t ffont = 0;                     // 76
  char fsymbol = 0;                      // 77
  uint8_t fjustification = 7;            // 78
  double fheight = 1.0;                  // 80
  double fwidth = 1.0;                   // 88
  uint8_t alt_level = 1;                 // 96
  uint8_t alt_weight = 0;                // 97
  uint8_t alt_color = 0;                 // 98
  char fcellname[13] = {};               // 99
  double cellscale = 1.0;                // 112
  uint16_t aux_word = 0;                 // 120
  uint8_t alt_font = 0;                  // 122
  uint8_t alt_justification = 7;         // 123
  double alt_height = 1.0;               // 128
  double alt_width = 1.0;                // 136
  double flinespace = 1.0;               // 144
  uint8_t aux_byte_1 = 1;                // 152
  uint8_t aux_byte_2 = 0;
  uint8_t aux_byte_3 = 0;
  uint8_t aux_byte_4 = 0;
  uint8_t aux_byte_5 = 0;
  char aux_text_1[21] = {};              // 157
  char aux_text_2[10] = {};              // 178
  uint32_t aux_long_1 = 0;               // 188
  double fangle = 0.0;                   // 192
  double alt_angle = 0.0;                // 200
  double aux_double_1 = 1.0;             // 208
  double aux_double_2 = 1.0;
  double aux_double_3 = 1.0;
  uint16_t digcmd = 50;                  // 232
  uint16_t digcmd_2 = 0;
  uint16_t digcmd_3 = 0;
  uint16_t digcmd_4 = 130;
  uint16_t digcmd_5 = 145;
  double streamdelta = 1.0;              // 248
  double streamtolerance = 1.0;          // 256
  double aux_double_4 = 1.0;             // 264
  double aux_double_5 = 1.0;
  double aux_double_6 = 1.0;
  double aux_double_7 = 1.0;
  double aux_double_8 = 1.0;
  uint32_t aux_long_2 = 50;              // 304
  uint32_t aux_long_3 = 50;              // 308
  int16_t snaptolerance = 10;            // 312
  char celllibrary[51] = {};             // 314
  char aux_text_3[51] = {};              // 365
  uint32_t attr_def_offset = 0;          // 416: 0 when the feature has no definitions
};

// A category record: 16-byte head and the name.
struct FT_Category {
  uint8_t record_type = FT_REC_CATEGORY;
  uint8_t number = 0;
  uint8_t deleted = 0;
  uint32_t next_offset = 0;
  uint8_t name_length = 0;  // bytes of the name counting its NUL, 1..255
  std::string name;
};

// One entry of a lookup list, as the list orders it.
struct FT_List_Entry {
  std::string key;  // fcode or fname
  uint32_t offset = 0;
  uint8_t category = 0;
};

// ---- Reading side ----

// mode: "rb", "wb", "ab", "r+b", "w+b" or "a+b", any letter case. "rb" scans an
// existing table; every other mode starts a new, empty table in the file.
int FT_open(const std::string& path, const std::string& mode);

int FT_Get_Ftr_By_Ftr_Code(const std::string& code, FT_Feature& record);
int FT_Get_Ftr_By_Ftr_Name(const std::string& name, FT_Feature& record);

// Returns the attribute names in definition order and fills tmpl as an
// attribute record (kind 1, the code, the count, the typed default values).
// status: 0, or the code of the read that failed. An unknown code gives no
// names, count 0, empty data and status 0.
std::vector<std::string> FT_Fetch_Attr(const std::string& code, int& count,
                                       KTAB_Att_Record& tmpl, int& status);

// Unknown number: name "**UNDEFINED**" and FT_ERR_NO_CATEGORY.
int FT_Get_Cat_Name(std::string& name, int number);
// Unknown name: number 0 and FT_ERR_NO_CATEGORY.
int FT_Get_Cat_Number(const std::string& name, int& number);

// The version byte of the table's header (1 old format, 2 current), or
// FT_ERR_OPEN / FT_ERR_READ / FT_ERR_CLOSE.
int FT_Get_Version(const std::string& path);

// Frees the category list and the feature lists. The attribute files stay open.
int FT_close();

// The live categories in file (or list) order.
const std::vector<FT_Category>& FT_Categories();
// The live features in ascending code order (equal codes: last read or written first).
std::vector<FT_List_Entry> FT_Features_By_Code();
// The append position: where the next feature or definition block goes.
uint32_t FT_Append_Position();

// ---- Writing side (each returns 0 or the code of the first failing step) ----

// Fills record with the defaults of a new feature.
int FT_Init_Ftr(FT_Feature& record);
// Replaces the in-memory category list (names longer than 254 bytes are cut).
int FT_Set_Categories(const std::vector<FT_Category>& list);
// Overwrites the live feature with the same code, else the one with the same
// (non-empty) name, else appends the record at the append position.
int FT_Write_Ftr(const FT_Feature& record);
// Appends one definition to a block being built in memory. length is the
// maximum length n of a STRING (0..255) and is ignored for other types.
int FT_Add_Attr_Def(std::vector<uint8_t>& block, int type, const std::string& name,
                    const std::string& default_text, int length);
// Attaches the definitions to the live feature with that code, saves the
// table and scans it again.
int FT_Write_Attr_Defs(const std::string& code, const std::vector<uint8_t>& block);
// Writes the category block at the append position, then the header.
int FT_Save();
// Writes a copy of the open table without deleted features, superseded blocks
// and categories to new_path; the lists then point into the new file.
int FT_Compact(const std::string& new_path);
int FT_Get_Path(std::string& path);
int FT_Set_Path(const std::string& path);

// Writes a current-format copy of an old-format table. A failure returns a
// non-zero code and its message (the line the caller prints on standard
// output) in message, which is empty after success; the partly written new
// file is left. Nothing here prints.
int FT_Convert(const std::string& old_path, const std::string& new_path, std::string& message);

// A short English description of a result code, for the tools' messages.
const char* FT_Result_Text(int code);
