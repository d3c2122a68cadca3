// tav2tblx's reading of query results: the cells of a category row, of a
// feature row and of an attribute table's columns turned into the records
// and definition blocks of a feature table. Works on the cells alone (the
// queries are the program's part), whatever the schema holds: a value that
// does not fit its field is cut or taken modulo as the table format demands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "database/tav_rows.h"
#include "ftable/ft_format.h"

// The cell as text (numbers printed); false for NULL or a type with no text.
bool T2T_cell_text(const TAVcell& c, std::string& out);
// A whole number the way C converts a double to an integer, kept inside 64 bits.
long long T2T_whole(double v);

// A category record from a row's mslink and cname cells: the number is the
// mslink modulo 255, the name cut to 254 bytes. has_link tells whether the
// mslink cell held a number, link gives it.
FT_Category T2T_category_from_cells(const TAVcell& mslink, const TAVcell& cname, bool& has_link, long long& link);

// One feature row (count cells, columns named as the feature select names
// them) turned into a record; the attribute table name and the category
// value kept aside.
FT_Feature T2T_feature_from_row(const TAVcolumn_desc* columns, std::int32_t count, void* const* row,
                                std::string& table_name, bool& has_category, long long& category_value);

// The attribute table name of a feature row (its "tablename" cell, cut to
// 79 bytes), empty when it has none; prints nothing.
std::string T2T_row_table_name(const TAVcolumn_desc* columns, std::int32_t count, void* const* row);

// The feature table type of a column type: -1 for a type the table cannot hold.
int T2T_definition_type(const TAVcolumn_desc& c, int& length);

// Appends the definitions of an attribute table's columns to block: at most
// the first 127 columns, mslink and mapid left out, a column of a type the
// table cannot hold left out with a warning; each default from catalog_default
// (the column's name given), else NULL, 0 or 0.000000 by type.
void T2T_add_definitions(const std::string& table, const TAVcolumn_desc* columns, std::int32_t count,
                         const std::function<std::string(const char* column)>& catalog_default,
                         std::vector<std::uint8_t>& block);

// The code in capital letters: features whose codes differ only in case are one.
std::string T2T_fold(const std::string& s);
