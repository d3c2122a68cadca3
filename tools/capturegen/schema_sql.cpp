// Schema statements from a feature table.
#include "tools/capturegen/schema_sql.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "database/tav_rows.h"
#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "platform/text.h"

namespace capgen {

namespace {

using platform::ascii_lower;

// Makes an SQL string literal: an apostrophe is doubled, so O'Hare becomes 'O''Hare', and the text
// is cut at its first line break, which keeps a statement on one line.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\n' || c == '\r') break;
    q += c;
    if (c == '\'') q += '\'';
  }
  return q + "'";
}

// A default value as text, as attribute_catalog keeps it.
std::string value_text(const FT_Attr_Def& d) {
  const uint8_t* v = d.value.data();
  switch (d.type) {
    case FT_ATTR_CHAR: return std::string(1, static_cast<char>(v[0]));
    case FT_ATTR_SHORT: return std::to_string(static_cast<int16_t>(FT_get_u16(v)));
    case FT_ATTR_LONG: return std::to_string(static_cast<int32_t>(FT_get_u32(v)));
    case FT_ATTR_FLOAT: {
      // The value is read as an integer and its bits are copied into the float, since reading the
      // bytes through a cast pointer would break the aliasing rules.
      float x;
      const uint32_t bits = FT_get_u32(v);
      std::memcpy(&x, &bits, sizeof x);
      return platform::format("%f", static_cast<double>(x));
    }
    case FT_ATTR_DOUBLE: return platform::format("%f", FT_get_f64(v));
    default: {
      std::string s(reinterpret_cast<const char*>(v), d.value.size());
      // Text stops at its first NUL; without one, find gives npos and substr keeps the full
      // length.
      return s.substr(0, s.find('\0'));
    }
  }
}

std::string column_type(const FT_Attr_Def& d) {
  switch (d.type) {
    case FT_ATTR_CHAR: return "char(1)";
    case FT_ATTR_SHORT: return "smallint";
    case FT_ATTR_LONG: return "int";
    case FT_ATTR_FLOAT: return "real";
    case FT_ATTR_DOUBLE: return "double";
    default: return platform::format("char(%d)", d.length > 0 ? d.length : 1);
  }
}

}  // namespace

// Reads the feature table at table_path and gives its statements in sql;
// false with a message (sql empty) on a table it cannot read or a name that
// is not a plain identifier (contract in schema_sql.h).
bool schema_sql(const std::string& table_path, std::string& sql, std::string& error) {
  // Statements collect in out and reach sql only at the end, so a return on error leaves sql
  // empty.
  sql.clear();
  const int rc = FT_open(table_path, "rb");
  if (rc != FT_OK) {
    error = platform::format("cannot read the feature table %s (%s)", table_path.c_str(), FT_Result_Text(rc));
    FT_close();
    return false;
  }
  std::string out;
  for (const FT_Category& c : FT_Categories()) {
    // The insert takes nextocc as its mslink and the update after it advances the counter, so
    // their order matters: with nextocc at 5, two categories get 5 and 6 and leave 7.
    out += "insert into category (mslink, cname, indextype) select nextocc, " + quoted(c.name) +
           ", 'tiled' from mscatalog where tablename = 'category';\n";
    out += "update mscatalog set nextocc = nextocc + 1 where tablename = 'category';\n";
  }
  for (const FT_List_Entry& entry : FT_Features_By_Code()) {
    FT_Feature f;
    if (FT_Get_Ftr_By_Ftr_Code(entry.key, f) != FT_OK) continue;
    const std::string code = f.fcode;
    KTAB_Att_Record tmpl;
    int count = 0, status = 0;
    const std::vector<std::string> names = FT_Fetch_Attr(code, count, tmpl, status);
    std::vector<FT_Attr_Def> values;
    // names and values are read by the same index below, so a difference in their sizes must stop
    // here, before values[i] can run past its end.
    if (status != FT_OK || FT_parse_attr_data(tmpl.data, values) != 0 || values.size() != names.size()) {
      error = "cannot read the attribute definitions of feature " + code;
      FT_close();
      return false;
    }
    std::string table;
    if (!names.empty()) {
      // The code becomes part of a bare table name, where quoted cannot help; a feature without
      // attributes skips this test because its code appears only as a quoted value.
      if (!TAVsql_is_identifier(code)) {
        error = "feature code \"" + code + "\" cannot name an attribute table: use letters, digits and underscores";
        FT_close();
        return false;
      }
      table = "at_" + ascii_lower(code);
      std::string columns;
      bool has_mslink = false, has_mapid = false;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string column = ascii_lower(names[i]);
        if (!TAVsql_is_identifier(column)) {
          error = "attribute \"" + names[i] + "\" of feature " + code +
                  " cannot name a column: use letters, digits and underscores";
          FT_close();
          return false;
        }
        has_mslink = has_mslink || column == "mslink";
        has_mapid = has_mapid || column == "mapid";
        columns += (i ? ", " : "") + column + " " + column_type(values[i]);
        out += "insert into attribute_catalog (tablename, columnname, defaultvalue) values ('" + table + "', '" +
               column + "', " + quoted(value_text(values[i])) + ");\n";
      }
      // A feature may define these two columns itself, in either case of letters since the names
      // were lower-cased; adding them again would name a column twice in create table.
      if (!has_mslink) columns += ", mslink int";
      if (!has_mapid) columns += ", mapid int";
      out += "create table " + table + " (" + columns + ");\n";
      // The entity number comes from the rows present when the statement runs, so tables
      // registered one after another get consecutive numbers.
      out += "insert into mscatalog (tablename, entitynum, tabletype, nextocc) select '" + table +
             "', max(entitynum) + 1, 16, 1 from mscatalog;\n";
    }
    std::string category_name;
    FT_Get_Cat_Name(category_name, f.category);
    // The category is found by name, so the category inserts must run before this; max picks the
    // highest mslink when several rows share the name. ftype is stored one higher than the feature
    // table holds it.
    out += platform::format(
        "insert into feature (mslink, fcode, fname, category, tablename, ftype, flevel, fstyle, fweight, fcolor,"
        " digcmd, fjustification) select nextocc, %s, %s, (select max(mslink) from category where cname = %s),"
        " '%s', %d, %d, %d, %d, %d, %s, '%s' from mscatalog where tablename = 'feature';\n",
        quoted(code).c_str(), quoted(f.fname).c_str(), quoted(category_name).c_str(), table.c_str(), f.ftype + 1,
        f.flevel, f.fstyle, f.fweight, f.fcolor, quoted(FT_digcmd_text(f.digcmd)).c_str(),
        FT_justification_text(f.fjustification));
    out += "update mscatalog set nextocc = nextocc + 1 where tablename = 'feature';\n";
  }
  FT_close();
  sql = std::move(out);
  return true;
}

}  // namespace capgen
