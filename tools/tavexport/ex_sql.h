// SQL text for the GeoPackage both writers and the picture's reader use.
#pragma once

#include <string>

namespace tavex {

// An SQL identifier, quoted with its double quotes doubled: a layer's or
// column's name, from the project or read from a file, can never be taken
// for SQL.
inline std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace tavex
