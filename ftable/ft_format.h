// Byte-level layout of feature tables and attribute records: encoding and
// decoding field by field (little-endian), bounded parsing of definition
// blocks and attribute data, the record scan, the digitizing-command and
// justification texts, and the diagnostic dump of a definition block.
// Everything here works on bytes in memory; nothing touches a file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ftable/ftable.h"

using FT_Bytes = std::span<const uint8_t>;

struct FT_Header {
  char magic[5] = {'K', 'T', 'A', 'B', 0};
  uint8_t version = 2;
  uint16_t record_size = FT_FEATURE_SIZE;
  uint32_t end_offset = FT_HEADER_SIZE;
  uint32_t category_offset = FT_HEADER_SIZE;
};

// ---- little-endian fields ----
uint16_t FT_get_u16(const uint8_t* p);
uint32_t FT_get_u32(const uint8_t* p);
double FT_get_f64(const uint8_t* p);
void FT_put_u16(uint8_t* p, uint16_t v);
void FT_put_u32(uint8_t* p, uint32_t v);
void FT_put_f64(uint8_t* p, double v);
// The text of a fixed-width character field: up to its first NUL or its width.
std::string FT_field_text(const uint8_t* p, size_t width);

// ---- records ----
// bytes must hold at least FT_HEADER_SIZE bytes.
FT_Header FT_decode_header(FT_Bytes bytes);
void FT_encode_header(const FT_Header& header, uint8_t* out);
// The magic compared with "KTAB" without regard to letter case.
bool FT_magic_ok(const FT_Header& header);

// bytes must hold at least FT_FEATURE_SIZE bytes. Text fields come out NUL-terminated.
FT_Feature FT_decode_feature(FT_Bytes bytes);
// Writes all FT_FEATURE_SIZE bytes (padding 0, texts cut to fit their field).
void FT_encode_feature(const FT_Feature& record, uint8_t* out);

// Category head (16 bytes) and name; next_offset as stored in the record.
void FT_encode_category(const FT_Category& category, std::vector<uint8_t>& out);

// One feature of a table laid out whole: its record and its definition bytes
// (empty: the feature has no definitions).
struct FT_Table_Feature {
  FT_Feature record;
  std::vector<uint8_t> defs;
};

// Lays out a whole table as the writing operations leave it: the header, each
// feature record (live, attr_def_offset 0) followed by its definition block
// when it has definitions (the record then points at the block), and the
// category block at the end (live, numbers and names as given, names cut to
// 254 bytes). The header gets version 2, record size 424, the end offset and
// category_offset as given. FT_ERR_NO_MEMORY for a block longer than 32767
// bytes, FT_ERR_WRITE when the table would pass the 32-bit offsets.
int FT_encode_table(const std::vector<FT_Table_Feature>& features,
                    const std::vector<FT_Category>& categories, uint32_t category_offset,
                    std::vector<uint8_t>& out);

// ---- definition blocks and attribute data ----
struct FT_Attr_Def {
  uint8_t type = 0;        // 0..5 an attribute; above 5 an entry that carries no value
  uint8_t length = 0;      // STRING: the maximum length n
  std::string name;        // empty in attribute-record data
  std::vector<uint8_t> value;
};

// Size of the value of a type (STRING: n + 1); 0 for types above 5.
size_t FT_value_size(uint8_t type, uint8_t length);

// Parses the L definition bytes of a block. A block that ends right after a
// name-length byte ends there; any other entry that runs past the end gives
// FT_ERR_CORRUPT.
int FT_parse_attr_defs(FT_Bytes defs, std::vector<FT_Attr_Def>& out);
// Parses attribute-record data (no names). Returns KTAB_ERR_ATT_READ when a
// value runs past the data or a type is outside 0..5.
int FT_parse_attr_data(FT_Bytes data, std::vector<FT_Attr_Def>& out);

// The definition block at offset inside a whole-file image: its deleted byte and
// its L definition bytes. FT_ERR_READ when the head or the definitions lie
// outside the image, FT_ERR_CORRUPT when the record there is not a definition
// block or L is negative.
struct FT_Block_View {
  uint8_t deleted = 1;
  FT_Bytes defs;
};
int FT_block_at(FT_Bytes image, uint32_t offset, FT_Block_View& out);

// ---- scanning ----
struct FT_Scan_Visitor {
  std::function<void(const FT_Header&)> header;
  std::function<void(uint32_t offset, FT_Bytes record)> feature;  // FT_FEATURE_SIZE bytes
  std::function<void(uint32_t offset, uint8_t deleted, FT_Bytes defs)> block;
  // Every category record, live or not (check category.deleted).
  std::function<void(uint32_t offset, const FT_Category& category)> category;
};

// Walks the records of a whole-file image from offset 20 to end_offset and
// reports each to the visitor. Gives the append position. Results: FT_ERR_READ
// (short header, end_offset past the file, a record running past end_offset),
// FT_ERR_NOT_KTAB, FT_ERR_CORRUPT (unknown record type, negative block length,
// category name length 0). Prints nothing.
int FT_scan_image(FT_Bytes image, const FT_Scan_Visitor& visitor, uint32_t& append_position);

// ---- texts ----
// The text written for a digitizing-command code ("" for unknown codes).
const char* FT_digcmd_text(unsigned code);
// The code of a command text: ASCII capitals folded to small letters, then an
// exact match; anything else (empty, unknown, longer than 79) gives 50.
uint16_t FT_digcmd_code(const char* text);
// "LB".."RU" for the justification codes; "CC" for codes outside the list.
const char* FT_justification_text(unsigned code);
// The code of an exact justification text, or fallback.
uint8_t FT_justification_code(const char* text, uint8_t fallback);

// "CHAR", "SHORT", "LONG", "FLOAT", "DOUBLE", "STRING", or "TYPE<n>".
std::string FT_type_name(uint8_t type);
// A value as a person reads it: CHAR 'c', numbers in shortest exact form,
// STRING in double quotes; unprintable bytes as \xNN.
std::string FT_format_value(const FT_Attr_Def& def);

// The diagnostic listing of a block's definitions (name and typed default).
std::string FT_dump_attr_defs(FT_Bytes defs);
