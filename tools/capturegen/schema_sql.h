// The statements that give a project schema a feature table's categories,
// features and attribute tables (capturegen --sql).
#pragma once

#include <string>

namespace capgen {

// Statements that give an existing project schema the categories, features
// and attribute tables of a feature table: category and feature rows numbered
// from mscatalog's next occurrence numbers, one attribute table "at_" + code
// per feature with attributes (registered in mscatalog with the next free
// entity number, defaults in attribute_catalog). One statement per line, each
// ending with ";". False with a message, and sql empty, when the table cannot
// be read or a feature code or attribute name is not a plain identifier.
// Leaves the feature table closed.
bool schema_sql(const std::string& table_path, std::string& sql, std::string& error);

}  // namespace capgen
