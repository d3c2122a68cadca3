/*
 * Turns the bytes of a feature table into sorted features and live categories, then into pieces of
 * SQL text. X2T_read_table loads the file and hands its bytes to X2T_parse_table, which fills the
 * X2T_Table that the two check functions walk. The checks must pass before the text functions are
 * used: column names go into the clauses unquoted, and the insert text narrows numbers without
 * testing them again. Nothing is kept between calls, and failures travel back as a TF_outcome
 * carrying message and exit code.
 */
#include "translators/tblx2tav/x2t_table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "database/tav_sql.h"
#include "environment/tav_env.h"
#include "ftable/ft_io.h"
#include "ftable/ftable.h"
#include "platform/fs.h"
#include "database/tav_rows.h"
#include "platform/text.h"
#include "toolframe/toolframe.h"

using platform::format;

namespace {

// ---- reading the table ----

void say(const std::string& text) { TF_msg(TF_route::progress, text); }

// Errors found before the TAV environment starts end without its clean-up.
TF_outcome fail_early(const std::string& text, int exit_code) { return TF_outcome::fail(text, exit_code); }

TF_outcome unreadable(const std::string& path) {
  return fail_early(format("\n ERROR: Error reading feature table %s\n", path.c_str()), kX2T_exit_unreadable);
}

// Only adds a progress message about the file's protection; the caller still returns the failure
// itself. The case with both rights missing is tested first, since either single test would also
// match it.
void read_protection_messages(const std::string& path) {
  const bool r = platform::can_read(path);
  const bool w = platform::can_write(path);
  if (!r && !w) say(format("FEATURE TABLE %s IS READ AND WRITE PROTECTED\n", path.c_str()));
  else if (!w) say(format("FEATURE TABLE %s IS WRITE PROTECTED\n", path.c_str()));
  else if (!r) say(format("FEATURE TABLE %s IS READ PROTECTED\n", path.c_str()));
}

}  // namespace

// Each loading step gets its own error code, so that a failed open can be told from a failed seek,
// read or close and only it leads to the protection messages.
TF_outcome X2T_read_table(const std::string& path, X2T_Table& t) {
  ftio::Buffer image;
  const ftio::Codes codes{FT_ERR_OPEN, FT_ERR_SEEK, FT_ERR_READ, FT_ERR_CLOSE};
  int rc = ftio::load_file(path, image, codes);
  if (rc == FT_ERR_OPEN) read_protection_messages(path);
  if (rc != FT_OK) return unreadable(path);
  return X2T_parse_table(path, FT_Bytes(image.data(), image.size()), t);
}

// Appends to t without clearing it, so pass an empty table. Categories are added during the scan,
// before the last refusals, so t is complete only when the outcome is to go on.
TF_outcome X2T_parse_table(const std::string& path, FT_Bytes bytes, X2T_Table& t) {
  int rc = FT_OK;

  // The size test must come before the decoding, which needs a whole header.
  if (bytes.size() < FT_HEADER_SIZE) {
    say(format("CORRUPTED FEATURE TABLE %s\n", path.c_str()));
    return unreadable(path);
  }
  const FT_Header header = FT_decode_header(bytes);
  // The version is tested before the magic, so a table with another version gets the conversion
  // message whatever its magic is.
  if (header.version != 2) {
    say(format("TBLX_TO_TAV EXITING : FEATURE TABLE %s MUST BE CONVERTED TO NEW FORMAT, USE TBLX\n", path.c_str()));
    return unreadable(path);
  }
  if (!FT_magic_ok(header)) {
    say(format("TBLX_TO_TAV EXITING : THE FEATURE TABLE %s DOES NOT BELONG TO KTAB\n", path.c_str()));
    return unreadable(path);
  }

  std::vector<FT_Feature> live;
  bool block_missing = false;
  FT_Scan_Visitor visitor;
  visitor.feature = [&](uint32_t, FT_Bytes record) {
    FT_Feature f = FT_decode_feature(record);
    // Read as signed, an offset of zero or with the top bit set means that there is no attribute
    // block. The test runs before the deleted flag is looked at, so an unreadable block refuses
    // the table even under a deleted feature.
    if (static_cast<int32_t>(f.attr_def_offset) > 0) {
      FT_Block_View block;
      if (FT_block_at(bytes, f.attr_def_offset, block) == FT_ERR_READ) block_missing = true;
    }
    if (f.deleted == 0) live.push_back(f);
  };
  visitor.category = [&](uint32_t, const FT_Category& c) {
    if (c.deleted == 0) t.categories.push_back(c);
  };
  uint32_t append = 0;
  rc = FT_scan_image(bytes, visitor, append);
  // The header promises more bytes than there are. With a promised end of 5000 and 4800 bytes
  // present, a copy claiming 4800 is scanned again: a clean pass means the records stop exactly
  // there, a corrupt one changes the error reported. Either way the table is refused.
  if (rc == FT_ERR_READ && header.end_offset > bytes.size()) {
    // Records that end exactly at the end of the file leave the next record
    // type unreadable; anything else is a record cut short.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end());
    FT_Header h = header;
    h.end_offset = static_cast<uint32_t>(cut.size());
    FT_encode_header(h, cut.data());
    uint32_t ignored = 0;
    // The visitor is empty so that this second pass does not add the categories and features
    // twice.
    int again = FT_scan_image(FT_Bytes(cut.data(), cut.size()), FT_Scan_Visitor{}, ignored);
    if (again == FT_ERR_CORRUPT) rc = FT_ERR_CORRUPT;
    else if (again == FT_OK) say("ERROR IN READING THE RECORD TYPE FIELD\n");
  }
  if (rc == FT_ERR_CORRUPT) {
    // A table with a record of unknown type is refused like any unreadable one.
    say("TBLX_TO_TAV EXITING : CORRUPTED FEATURE TABLE\n");
    return unreadable(path);
  }
  if (rc != FT_OK || block_missing) return unreadable(path);

  // The library's code order: case folded; among equal codes the later record first.
  std::reverse(live.begin(), live.end());
  // The sort must be stable to keep the reversed order among equal codes: Road, ABC, road in the
  // file becomes road, ABC, Road and then ABC, road, Road.
  std::stable_sort(live.begin(), live.end(), [](const FT_Feature& a, const FT_Feature& b) {
    return platform::ascii_upper(a.fcode) < platform::ascii_upper(b.fcode);
  });
  for (const FT_Feature& f : live) {
    X2T_Feature out;
    out.record = f;
    std::vector<FT_Attr_Def> defs;
    FT_Block_View block;
    // A block that cannot be parsed does not stop the run; the feature is kept without attributes
    // and its table name stays empty.
    if (static_cast<int32_t>(f.attr_def_offset) > 0 && FT_block_at(bytes, f.attr_def_offset, block) == FT_OK &&
        FT_parse_attr_defs(block.defs, defs) == FT_OK) {
      for (FT_Attr_Def& d : defs) {
        if (d.type > FT_ATTR_STRING) continue;
        X2T_Attribute a;
        // The column name is taken before d is moved from on the next line.
        a.column = platform::ascii_lower(d.name);
        a.def = std::move(d);
        out.attributes.push_back(std::move(a));
      }
    }
    if (!out.attributes.empty()) out.table = "at_" + platform::ascii_lower(f.fcode);
    t.features.push_back(std::move(out));
  }
  return TF_outcome::go_on();
}

// Every name that becomes a table or column name, checked before any statement.
TF_outcome X2T_check_names(const X2T_Table& t) {
  const char* rule = "letters, digits and underscores, not starting with a digit, at most 31 characters";
  for (const X2T_Feature& f : t.features) {
    if (f.attributes.empty()) continue;
    // The at_ prefix counts towards the 31 characters, leaving 28 for the code. It also lets a
    // code start with a digit: 12A gives at_12a, while an attribute named 12A is refused.
    if (!TAVsql_is_identifier(f.table))
      return fail_early(
          format("\n ERROR: feature code '%s' does not give a plain table name (%s); nothing was changed\n",
                 f.record.fcode, rule),
          kX2T_exit_attribute_table);
    for (const X2T_Attribute& a : f.attributes)
      if (!TAVsql_is_identifier(a.column))
        return fail_early(format("\n ERROR: attribute '%s' of feature %s is not a plain column name (%s); nothing "
                                 "was changed\n",
                                 a.def.name.c_str(), f.record.fcode, rule),
                          kX2T_exit_attribute_table);
  }
  return TF_outcome::go_on();
}

TF_outcome X2T_check_values(const X2T_Table& t) {
  for (const X2T_Feature& f : t.features) {
    // Cut to the same 12 characters that X2T_feature_insert stores.
    const std::string code = std::string(f.record.fcode).substr(0, 12);
    auto refuse = [&](const char* field, const std::string& value, const char* why) {
      return fail_early(format("\nERROR: error inserting feature %s\n field %s: %s %s; nothing was changed\n",
                               code.c_str(), field, value.c_str(), why),
                        kX2T_exit_feature_insert);
    };
    // ftype is stored as ftype + 1 in a smallint column.
    const long long stored = static_cast<long long>(f.record.ftype) + 1;
    if (stored < -32768 || stored > 32767)
      return refuse("ftype", std::to_string(f.record.ftype), "does not fit the schema's ftype column (-32769 to 32766)");
    // The reals that X2T_feature_insert narrows to float; fangle is absent because it is stored as
    // text.
    const struct {
      const char* field;
      double value;
    } reals[] = {{"fheight", f.record.fheight},         {"fwidth", f.record.fwidth},
                 {"flinespace", f.record.flinespace},   {"cellscale", f.record.cellscale},
                 {"streamdelta", f.record.streamdelta}, {"streamtolerance", f.record.streamtolerance}};
    // The smallest magnitude that rounds to infinity in single precision:
    // the largest float plus half of its last step.
    constexpr double kSingleOverflow = 0x1.ffffffp+127;
    // The limit itself is refused because a tie rounds to even, here to infinity. Values between
    // the largest float and the limit pass, as they round down to that float.
    for (const auto& r : reals)
      if (!std::isfinite(r.value) || std::fabs(r.value) >= kSingleOverflow)
        return refuse(r.field, format("%g", r.value), "cannot be held in single precision");
  }
  return TF_outcome::go_on();
}

// The first clause gets a blank where the others get a comma, so clauses can be joined without a
// separator.
std::string X2T_column_clause(const X2T_Attribute& a, bool first) {
  const char lead = first ? ' ' : ',';
  const char* name = a.column.c_str();
  switch (a.def.type) {
    case FT_ATTR_CHAR: return format("%c %s char(1)", lead, name);
    case FT_ATTR_SHORT: return format("%c %s smallint", lead, name);
    case FT_ATTR_LONG: return format("%c %s int", lead, name);
    case FT_ATTR_FLOAT: return format("%c %s real", lead, name);
    case FT_ATTR_DOUBLE: return format("%c %s double", lead, name);
    default: return format("%c %s char(%s)", lead, name, std::to_string(a.def.length).c_str());
  }
}

std::string X2T_default_text(const FT_Attr_Def& d) {
  const std::vector<uint8_t>& v = d.value;
  switch (d.type) {
    // A zero byte gives an empty text rather than a string holding a NUL.
    case FT_ATTR_CHAR: return v.empty() || v[0] == 0 ? std::string() : std::string(1, static_cast<char>(v[0]));
    case FT_ATTR_SHORT: return format("%hd", static_cast<short>(FT_get_u16(v.data())));
    case FT_ATTR_LONG: return format("%d", static_cast<int32_t>(FT_get_u32(v.data())));
    case FT_ATTR_FLOAT: {
      // The stored bits are copied, not converted as a number: 0x3F800000 gives 1.000000.
      uint32_t bits = FT_get_u32(v.data());
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return format("%f", static_cast<double>(f));
    }
    case FT_ATTR_DOUBLE: return format("%lf", FT_get_f64(v.data()));
    default: {
      std::string s(v.begin(), v.end());
      // Cut at the first NUL, then at the first newline. When neither is found, find returns npos
      // and substr keeps the whole text.
      s = s.substr(0, s.find('\0'));
      return s.substr(0, s.find('\n'));
    }
  }
}

// Makes and registers the attribute table of a feature that has attributes.

static std::string cell_library(const char* path) {
  // Keeps what follows the last slash, at most 15 characters: lib/cells/road.cel gives road.cel. A
  // path without a slash gives an empty name.
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return {};
  return std::string(slash + 1).substr(0, 15);
}

std::string X2T_feature_insert(const FT_Feature& r, std::int32_t category, const std::string& table) {
  std::string fname = r.fname;
  // Apostrophes in the name become blanks before quoting, so O'Hara is stored as O Hara.
  std::replace(fname.begin(), fname.end(), '\'', ' ');
  // The angle is text of at most 16 characters: 45 gives 45.000000, and longer numbers lose their
  // last decimals.
  std::string fangle = format("%lf", r.fangle).substr(0, 16);
  std::string symbol = format("%c", r.fsymbol);
  // A zero symbol byte would leave a NUL inside the statement; cutting there makes it an empty
  // text.
  symbol = symbol.substr(0, symbol.find('\0'));
  // Rounds to single precision before printing, so the statement shows the value a float can hold:
  // 16777217 is written as 16777216.000000.
  auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  auto q = [](const std::string& s) { return TAVsql_quote(s.c_str()); };
  std::string sql =
      "insert into feature\t\t(mslink,fcode,fname,category,tablename,ftype,flevel,fstyle,\t\t fweight,fcolor,digcmd,"
      "felement,fangle,fheight,fwidth,\t\t flinespace,textunit,linelength,ffont,fsymbol,\t\t celllibrary,fcellname,"
      "cellscale,\t\t streamdelta,streamtolerance,streamunit,snaptype,\t\t snaptolerance,newdup,fjustification) ";
  // Values are matched to columns by position alone, so a change to the column list needs the same
  // change in the format and in the arguments. The question mark stands for mslink; felement,
  // linelength, snaptype and newdup are written as 0.
  sql += format(
      " values\t\t (?,'%s','%s',%d,'%s',%lld,%d,%d,\t\t  %d,%d,'%s',%d,'%s',%f,%f,\t\t  %f,'%s',%d,%d,'%s',\t\t  "
      "'%s','%s',%f,\t\t  %f,%f,'%s',%d,\t\t  %d,%d,'%s')",
      q(std::string(r.fcode).substr(0, 12)).c_str(), q(fname).c_str(), category, q(table).c_str(), static_cast<long long>(r.ftype) + 1,
      r.flevel, r.fstyle, r.fweight, r.fcolor, q(FT_digcmd_text(r.digcmd)).c_str(), 0, q(fangle).c_str(),
      single(r.fheight), single(r.fwidth), single(r.flinespace), "", 0, r.ffont, q(symbol).c_str(),
      q(cell_library(r.celllibrary)).c_str(), q(std::string(r.fcellname).substr(0, 6)).c_str(), single(r.cellscale),
      single(r.streamdelta), single(r.streamtolerance), "", 0, r.snaptolerance, 0,
      q(FT_justification_text(r.fjustification)).c_str());
  return sql;
}

