/*
 * Moves values between a caller's SQL descriptors and the client's own forms, in both directions.
 * read_inputs copies the parameter variables into typed values, while store_row walks a result row
 * and hands each column to store_column, which converts by the variable's type. Failures return a
 * code at once with the text in error, so whatever was converted before the failing variable stays
 * in place.
 */
#include "zdb/descriptor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zdb/sqlcodes.h"

namespace zdb {
namespace {

// The text of a character variable: up to its length, or to its NUL.
std::string variable_text(const SqlVariable& v) {
  const char* text = static_cast<const char*>(v.data);
  // A positive length bounds the scan, so a full buffer needs no NUL; with a length of zero or
  // less the text must end in one.
  size_t n = v.length > 0 ? strnlen(text, static_cast<size_t>(v.length)) : std::strlen(text);
  return std::string(text, n);
}

// A value as a whole number within [lo, hi]; false when it lies outside (a
// real value is taken by its whole part).
bool whole_number_in(const RowReader& row, int i, long long lo, long long hi, long long& out) {
  if (row.is_real(i)) {
    double d = row.real(i);
    // Tested before the cast, since casting an out-of-range double is undefined. The open bounds
    // one beyond each limit admit fractions that truncate into range: for a smallint 32767.9 gives
    // 32767, but 32768.0 is refused. Written as a negation so that NaN, which fails both
    // comparisons, is refused too.
    if (!(d > static_cast<double>(lo) - 1.0 && d < static_cast<double>(hi) + 1.0)) return false;
    out = static_cast<long long>(d);
    return true;
  }
  out = row.whole(i);
  return out >= lo && out <= hi;
}

int overflow(const RowReader& row, int i, const char* type, std::string& error) {
  error = "the value " + row.stored_text(i) + " of column " + std::to_string(i + 1) +
          " does not fit a variable of type " + type;
  return kOverflow;
}

// Cuts longer text to the variable's length without an error. The NUL goes after the text, so the
// buffer must hold length + 1 bytes: with length 5, "abcdefg" fills five bytes and the NUL takes
// the sixth.
void store_text(const SqlVariable& v, const std::string& text) {
  size_t room = v.length > 0 ? static_cast<size_t>(v.length) : 0;
  size_t n = std::min(text.size(), room);
  std::memcpy(v.data, text.data(), n);
  static_cast<char*>(v.data)[n] = '\0';
}

int store_column(const RowReader& row, int i, const SqlVariable& v, std::string& error) {
  bool is_null = row.is_null(i);
  // Set before any conversion, so a value that then overflows leaves indicator 0 and the data
  // untouched.
  if (v.indicator != nullptr) *v.indicator = is_null ? -1 : 0;
  if (v.data == nullptr) {
    // A NULL needs no buffer, as the indicator, if there is one, already tells it.
    if (is_null) return kOk;
    error = "output variable " + std::to_string(i + 1) + " has no buffer";
    return kDescriptorError;
  }
  switch (v.type) {
    case kSqlInteger: {
      // A NULL skips the range check and stores this zero.
      long long x = 0;
      if (!is_null && !whole_number_in(row, i, INT32_MIN, INT32_MAX, x)) return overflow(row, i, "integer", error);
      int32_t y = static_cast<int32_t>(x);
      std::memcpy(v.data, &y, sizeof y);
      break;
    }
    case kSqlSmallint: {
      long long x = 0;
      if (!is_null && !whole_number_in(row, i, INT16_MIN, INT16_MAX, x)) return overflow(row, i, "smallint", error);
      int16_t y = static_cast<int16_t>(x);
      std::memcpy(v.data, &y, sizeof y);
      break;
    }
    case kSqlReal: {
      double d = is_null ? 0.0 : row.real(i);
      // Only finite values can overflow here: 1e39 is refused, while infinity and NaN pass through
      // as floats.
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) return overflow(row, i, "real", error);
      float x = static_cast<float>(d);
      std::memcpy(v.data, &x, sizeof x);
      break;
    }
    case kSqlDouble:
    case kSqlFloat: {
      double x = is_null ? 0.0 : row.real(i);
      std::memcpy(v.data, &x, sizeof x);
      break;
    }
    case kSqlDatetime: {
      // Zero-filled and copied whole, so the variable always receives kSqlDatetimeLength bytes;
      // text stops one byte short to keep a final NUL, and a NULL gives all zeros.
      char buf[kSqlDatetimeLength] = {};
      if (!is_null) {
        std::string t = row.stored_text(i);
        std::memcpy(buf, t.data(), std::min(t.size(), static_cast<size_t>(kSqlDatetimeLength - 1)));
      }
      std::memcpy(v.data, buf, sizeof buf);
      break;
    }
    case kSqlChar:
    case kSqlDecimal:
    case kSqlNumeric:
      store_text(v, is_null ? std::string() : row.text(i));
      break;
    default:
      error = "output variable " + std::to_string(i + 1) + " has the unknown type " + std::to_string(v.type);
      return kDescriptorError;
  }
  return kOk;
}

}  // namespace

int read_inputs(const SqlDescriptor* input, int parameters, std::vector<InputValue>& out,
                std::string& error) {
  out.clear();
  if (parameters <= 0) return kOk;
  int given = 0;
  // A count that is not positive falls back to the capacity: count 0 with capacity 3 serves two
  // parameters.
  if (input != nullptr) given = input->count > 0 ? input->count : input->capacity;
  if (input == nullptr || input->variables == nullptr || given < parameters) {
    error = "the statement has " + std::to_string(parameters) + " parameters but the input descriptor gives " +
            std::to_string(given < 0 ? 0 : given);
    return kDescriptorError;
  }
  out.resize(static_cast<size_t>(parameters));
  for (int i = 0; i < parameters; ++i) {
    const SqlVariable& v = input->variables[i];
    InputValue& value = out[static_cast<size_t>(i)];
    // The value keeps the Null kind that resize gave it, and its type is not checked.
    if ((v.indicator != nullptr && *v.indicator < 0) || v.data == nullptr) continue;  // NULL
    switch (v.type) {
      case kSqlInteger: {
        int32_t x;
        std::memcpy(&x, v.data, sizeof x);
        value.kind = InputValue::Kind::Integer;
        value.integer = x;
        break;
      }
      case kSqlSmallint: {
        int16_t x;
        std::memcpy(&x, v.data, sizeof x);
        value.kind = InputValue::Kind::Integer;
        value.integer = x;
        break;
      }
      case kSqlReal: {
        float x;
        std::memcpy(&x, v.data, sizeof x);
        value.kind = InputValue::Kind::Real;
        value.real = static_cast<double>(x);
        break;
      }
      case kSqlDouble:
      case kSqlFloat: {
        double x;
        std::memcpy(&x, v.data, sizeof x);
        value.kind = InputValue::Kind::Real;
        value.real = x;
        break;
      }
      case kSqlDatetime: {
        const char* text = static_cast<const char*>(v.data);
        value.kind = InputValue::Kind::Text;
        value.text.assign(text, strnlen(text, kSqlDatetimeLength));
        break;
      }
      case kSqlChar:
      case kSqlDecimal:
      case kSqlNumeric:
        value.kind = InputValue::Kind::Text;
        value.text = variable_text(v);
        break;
      default:
        error = "input variable " + std::to_string(i + 1) + " has the unknown type " + std::to_string(v.type);
        return kDescriptorError;
    }
  }
  return kOk;
}

int store_row(const RowReader& row, SqlDescriptor* output, std::string& error) {
  int n = row.columns();
  // Capacity alone decides here; the descriptor's count is neither read nor updated.
  if (output == nullptr || output->variables == nullptr || output->capacity < n) {
    error = "the query gives " + std::to_string(n) + " columns but the output descriptor holds fewer";
    return kDescriptorError;
  }
  for (int i = 0; i < n; ++i) {
    int rc = store_column(row, i, output->variables[i], error);
    if (rc != kOk) return rc;
  }
  return kOk;
}

}  // namespace zdb
