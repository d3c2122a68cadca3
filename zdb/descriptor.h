// Values crossing the client's interface in SQL descriptors, converted in one
// place for every backend: the caller's input variables become typed values
// that a backend binds, and a backend's result row is stored into the
// caller's output variables by the variables' SQL-92 types.
//
// Errors come back as an SQL code with its text (without the "ZDB: " prefix).
#pragma once

#include <string>
#include <vector>

#include "database/zdbdld_api.h"

namespace zdb {

// One input value as a backend binds it. The text is a copy, so a value may
// outlive the caller's buffers.
struct InputValue {
  enum class Kind { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  long long integer = 0;  // a smallint or integer variable
  double real = 0.0;      // a real, double or float variable
  std::string text;       // a character, decimal, numeric or datetime variable
};

// The values of the first `parameters` variables of input (none needed when
// parameters is 0; input may then be null). A variable with a negative
// indicator or no data is NULL. kOk, or kDescriptorError when the descriptor
// gives fewer variables or one has a type the client does not know.
int read_inputs(const SqlDescriptor* input, int parameters, std::vector<InputValue>& out,
                std::string& error);

// The current row of a result, read the backend's own way. Every reading
// concerns column i (0-based) of that row.
class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual int columns() const = 0;
  virtual bool is_null(int i) const = 0;
  // Whether the value is a real number: a whole-number variable then takes its
  // whole part, when it lies within the variable's range.
  virtual bool is_real(int i) const = 0;
  virtual double real(int i) const = 0;
  virtual long long whole(int i) const = 0;
  // The value for a character, decimal or numeric variable.
  virtual std::string text(int i) const = 0;
  // The value as the backend holds it: for a datetime variable and for the
  // text of an overflow.
  virtual std::string stored_text(int i) const = 0;
};

// Stores every column of row into output's variables, each by the variable's
// type; sets each indicator (-1 for NULL, else 0). kOk; kDescriptorError when
// output holds fewer variables than the row has columns, a variable has no
// buffer for a value or a type the client does not know; kOverflow when a
// value does not fit its variable's type (never a wrapped number).
int store_row(const RowReader& row, SqlDescriptor* output, std::string& error);

}  // namespace zdb
