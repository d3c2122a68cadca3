/*
 * Turns database cells into the records and attribute definitions of a feature table. Rows are
 * read column by column through T2T_cell_text and TAVcell_number, and T2T_whole makes doubles
 * whole before they are narrowed to the table's small fields. T2T_add_definitions works from
 * column descriptions instead of row values and appends to the caller's byte block. No state is
 * kept between calls; progress lines and warnings go out through say.
 */
#include "translators/tav2tblx/t2t_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ftable/ftable.h"
#include "platform/text.h"
#include "toolframe/toolframe.h"

using platform::format;

namespace {

constexpr int kMaxDefinitions = 127;

void say(const std::string& text) { TF_msg(TF_route::progress, text); }

// Keeps the lowest eight bits of the whole number: 7.9 gives 7, 300 gives 44 and -1 gives 255.
std::uint8_t low_byte(double v) { return static_cast<std::uint8_t>(T2T_whole(v) & 0xFF); }

// The remainder of the division by 255, kept as one byte.
std::uint8_t category_number(long long v) { return static_cast<std::uint8_t>(v % 255); }

// Copies at most width - 1 bytes and zeroes the rest, so the field always ends in a zero byte.
// width must be at least 1, because width - 1 is unsigned and would wrap at 0.
void copy_cut(char* field, std::size_t width, const std::string& text) {
  std::size_t n = std::min(text.size(), width - 1);
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), n);
}

}  // namespace

// A whole number the way C converts a double to an integer, kept inside 64 bits.
long long T2T_whole(double v) {
  // Only a NaN differs from itself. It becomes 0 here because converting it to an integer is
  // undefined.
  if (!(v == v)) return 0;
  v = std::trunc(v);
  // 9.2e18 lies just below the 64-bit limit of about 9.223e18, so the casts stay defined; larger
  // values, infinity included, are pinned to it.
  if (v >= 9.2e18) return static_cast<long long>(9.2e18);
  if (v <= -9.2e18) return static_cast<long long>(-9.2e18);
  return static_cast<long long>(v);
}

// Gives the cell's value as text. False for a null cell or one that yields no number, and out then
// keeps what it held, which lets callers leave a field at its earlier value.
bool T2T_cell_text(const TAVcell& c, std::string& out) {
  if (c.null()) return false;
  if (c.desc->type == kSqlChar || c.desc->type == kSqlDecimal) {
    out = static_cast<const char*>(c.data);
    return true;
  }
  double v = 0;
  if (!TAVcell_number(c, v)) return false;
  // Integer columns print without decimals and the remaining types with six, so 2.5 becomes
  // "2.500000".
  out = (c.desc->type == kSqlInteger || c.desc->type == kSqlSmallint) ? format("%lld", T2T_whole(v))
                                                                       : format("%f", v);
  return true;
}

// The feature table type of a column type: -1 for a type the table cannot hold.
int T2T_definition_type(const TAVcolumn_desc& c, int& length) {
  // Only the string case below sets a length; every other type reports 0.
  length = 0;
  switch (c.type) {
    case kSqlChar:
    case kSqlDatetime:
      if (c.length == 1) return FT_ATTR_CHAR;
      length = c.length & 0xFF;
      return FT_ATTR_STRING;
    case kSqlDecimal:
    case kSqlReal: return FT_ATTR_FLOAT;
    case kSqlNumeric:
    case kSqlFloat:
    case kSqlDouble: return FT_ATTR_DOUBLE;
    case kSqlInteger: return FT_ATTR_LONG;
    case kSqlSmallint: return FT_ATTR_SHORT;
    default: return -1;
  }
}

std::string T2T_row_table_name(const TAVcolumn_desc* columns, std::int32_t count, void* const* row) {
  std::string text;
  for (std::int32_t col = 0; col < count; ++col) {
    if (std::string(columns[col].name) != "tablename") continue;
    // A null cell does not end the search. The name is cut to 79 characters, as in
    // T2T_feature_from_row, so both give the same text for the same cell.
    if (T2T_cell_text(TAVcell{&columns[col], row[col]}, text)) return text.substr(0, 79);
  }
  return {};
}

// One feature row turned into a record; the attribute table name kept aside.
FT_Feature T2T_feature_from_row(const TAVcolumn_desc* columns, std::int32_t count, void* const* row,
                                std::string& table_name, bool& has_category, long long& category_value) {
  FT_Feature f;
  // The record starts from the library's initial values, since a null cell below leaves its field
  // alone unless a fallback is given.
  FT_Init_Ftr(f);
  f.digcmd_2 = f.digcmd_3 = f.digcmd_4 = f.digcmd_5 = 0;
  f.aux_long_2 = f.aux_long_3 = 0;
  has_category = false;
  // Columns are matched by their lower-case names, so their order does not matter and columns with
  // other names are ignored.
  for (std::int32_t col = 0; col < count; ++col) {
    const TAVcell cell{&columns[col], row[col]};
    const std::string name = columns[col].name;
    std::string text;
    double v = 0;
    if (name == "fcode") {
      if (T2T_cell_text(cell, text)) {
        copy_cut(f.fcode, sizeof f.fcode, text);
        say(format(" Processing feature %s ... \n", f.fcode));
      }
    } else if (name == "fname") {
      if (T2T_cell_text(cell, text)) copy_cut(f.fname, sizeof f.fname, text);
    } else if (name == "ftype") {
      double t = 2;
      TAVcell_number(cell, t);
      const long long ft = T2T_whole(t);
      // The column's 2 becomes 1, its 3 becomes 2 and everything else 0.
      f.ftype = ft == 2 ? 1 : ft == 3 ? 2 : 0;
    } else if (name == "flevel") {
      // One column feeds both the main and the alternate field; the same holds for weight, colour,
      // font, height, width, justification and angle.
      if (TAVcell_number(cell, v)) f.flevel = f.alt_level = low_byte(v);
    } else if (name == "fstyle") {
      if (TAVcell_number(cell, v)) f.fstyle = low_byte(v);
    } else if (name == "fweight") {
      if (TAVcell_number(cell, v)) f.fweight = f.alt_weight = low_byte(v);
    } else if (name == "fcolor") {
      if (TAVcell_number(cell, v)) f.fcolor = f.alt_color = low_byte(v);
    } else if (name == "ffont") {
      if (TAVcell_number(cell, v)) f.ffont = f.alt_font = low_byte(v);
    } else if (name == "fheight") {
      if (TAVcell_number(cell, v)) f.fheight = f.alt_height = v;
    } else if (name == "fwidth") {
      if (TAVcell_number(cell, v)) f.fwidth = f.alt_width = v;
    } else if (name == "fjustification") {
      if (T2T_cell_text(cell, text)) f.fjustification = f.alt_justification = FT_justification_code(text.c_str(), 7);
    } else if (name == "fangle") {
      // The angle is read from text; strtod gives 0 when the text does not start with a number.
      if (T2T_cell_text(cell, text)) f.fangle = f.alt_angle = std::strtod(text.c_str(), nullptr);
    } else if (name == "fsymbol") {
      if (T2T_cell_text(cell, text)) f.fsymbol = text.empty() ? '\0' : text[0];
    } else if (name == "flinespace") {
      // Stored as a double but reduced to a whole low byte first: 2.75 becomes 2.0.
      if (TAVcell_number(cell, v)) f.flinespace = static_cast<double>(T2T_whole(v) & 0xFF);
    } else if (name == "fcellname") {
      if (T2T_cell_text(cell, text)) copy_cut(f.fcellname, sizeof f.fcellname, text);
    } else if (name == "tablename") {
      // A null cell leaves the caller's string untouched, so it should not carry a name over from
      // an earlier row.
      if (T2T_cell_text(cell, text)) table_name = text.substr(0, 79);
    } else if (name == "digcmd") {
      // A null cell gives the command code 50 instead of the initial value.
      f.digcmd = T2T_cell_text(cell, text) ? FT_digcmd_code(text.c_str()) : 50;
    } else if (name == "category") {
      if (TAVcell_number(cell, v)) {
        has_category = true;
        // The caller gets the full number beside the reduced one, because different categories can
        // share a remainder: 45 and 300 both give 45.
        category_value = T2T_whole(v);
        f.category = category_number(category_value);
      }
    } else if (name == "celllibrary") {
      if (T2T_cell_text(cell, text)) copy_cut(f.celllibrary, sizeof f.celllibrary, text);
    } else if (name == "cellscale") {
      if (TAVcell_number(cell, v)) f.cellscale = v;
    } else if (name == "streamdelta") {
      if (TAVcell_number(cell, v)) f.streamdelta = v;
    } else if (name == "streamtolerance") {
      if (TAVcell_number(cell, v)) f.streamtolerance = v;
    } else if (name == "snaptolerance") {
      if (TAVcell_number(cell, v)) f.snaptolerance = static_cast<std::int16_t>(T2T_whole(v));
    }
  }
  return f;
}


FT_Category T2T_category_from_cells(const TAVcell& mslink, const TAVcell& cname, bool& has_link, long long& link) {
  FT_Category c;
  double value = 0;
  has_link = TAVcell_number(mslink, value);
  link = T2T_whole(value);
  c.number = category_number(link);
  std::string name;
  T2T_cell_text(cname, name);
  // Cut to 254 bytes so that the size plus one, 255 at most, fits the one-byte name_length. A null
  // name stays empty and gets length 1.
  c.name = name.substr(0, 254);
  c.name_length = static_cast<std::uint8_t>(c.name.size() + 1);
  return c;
}

void T2T_add_definitions(const std::string& table, const TAVcolumn_desc* columns, std::int32_t count,
                         const std::function<std::string(const char* column)>& catalog_default,
                         std::vector<std::uint8_t>& block) {
  // The limit counts columns by position, including those skipped below: the columns at 0 to 126
  // are looked at.
  for (std::int32_t i = 0; i < count && i < kMaxDefinitions; ++i) {
    const TAVcolumn_desc& c = columns[i];
    if (std::strcmp(c.name, "mslink") == 0 || std::strcmp(c.name, "mapid") == 0) continue;
    int length = 0;
    int type = T2T_definition_type(c, length);
    if (type < 0) {
      say(format(" WARNING: column %s of table %s has a type a feature table cannot hold; it is left out\n", c.name,
                 table.c_str()));
      continue;
    }
    std::string text = catalog_default(c.name);
    // Without a catalog default the text follows the type: "NULL" for characters and strings, "0"
    // for the integer types, "0.000000" for the floating ones.
    if (text.empty()) {
      switch (type) {
        case FT_ATTR_CHAR:
        case FT_ATTR_STRING: text = "NULL"; break;
        case FT_ATTR_SHORT:
        case FT_ATTR_LONG: text = format("%d", 0); break;
        default: text = format("%f", 0.0); break;
      }
    }
    int added = FT_Add_Attr_Def(block, type, c.name, text, length);
    // Running out of memory is reported, and the loop goes on with the next column.
    if (added == FT_ERR_NO_MEMORY) say("NULL RETURNED ON REALLOC\n");
  }
}

std::string T2T_fold(const std::string& s) {
  std::string out = s;
  // toupper is undefined for negative values other than EOF, so the byte goes through unsigned
  // char first. "Road_1" becomes "ROAD_1".
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}
