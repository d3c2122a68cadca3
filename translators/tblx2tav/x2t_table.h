// tblx2tav's reading of a feature table and the statement texts made from
// it: the live categories in file order, the live features in the library's
// code order with their attribute definitions, the check of every name that
// becomes a table or column name, and the texts of the rows and columns.
// Everything here works on the table's bytes alone; the schema is the
// program's part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolframe/toolframe.h"

#include "ftable/ft_format.h"

// Exit codes of the reading and the name check.
inline constexpr int kX2T_exit_unreadable = 5;
inline constexpr int kX2T_exit_attribute_table = 16;

struct X2T_Attribute {
  FT_Attr_Def def;
  std::string column;  // the name in small letters
};

struct X2T_Feature {
  FT_Feature record;
  std::vector<X2T_Attribute> attributes;
  std::string table;  // "at_" + code in small letters when the feature has attributes
};

struct X2T_Table {
  std::vector<FT_Category> categories;  // live, in file order
  std::vector<X2T_Feature> features;    // live, in ascending code order
};

// Reads the table file at path. Goes on, or the run's failure with its
// message and exit code (the table unreadable, of the old format, not a
// feature table, corrupted or cut short).
TF_outcome X2T_read_table(const std::string& path, X2T_Table& t);

// The same for a table already in memory; path is used in the messages only.
TF_outcome X2T_parse_table(const std::string& path, FT_Bytes image, X2T_Table& t);

// Every name that becomes a table or column name (letters, digits and
// underscores, not starting with a digit, at most 31 characters). Goes on,
// or the run's failure with its message and exit code.
TF_outcome X2T_check_names(const X2T_Table& t);

// Exit code of a feature the schema cannot hold.
inline constexpr int kX2T_exit_feature_insert = 13;

// Every value of a feature row against its column, before the first
// statement: ftype + 1 must fit the smallint ftype column, and fheight,
// fwidth, flinespace, cellscale, streamdelta and streamtolerance must stay
// finite numbers once rounded to single precision. Goes on, or the run's
// failure with its message (naming the feature and the field) and exit code.
TF_outcome X2T_check_values(const X2T_Table& t);

// The column clause of an attribute in the attribute table's create
// statement (first: the clause has no leading comma).
std::string X2T_column_clause(const X2T_Attribute& a, bool first);

// An attribute's default value as text for attribute_catalog.
std::string X2T_default_text(const FT_Attr_Def& d);

// The insert statement of a feature row (mslink left to the catalog's hand-out).
std::string X2T_feature_insert(const FT_Feature& r, std::int32_t category, const std::string& table);
