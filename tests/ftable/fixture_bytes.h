// Feature tables and attribute files laid out byte by byte, without the
// library's encoder, so that a writer fault cannot hide a reader fault.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Concatenation of byte vectors, for laying out records back to back.
inline std::vector<uint8_t>& operator+=(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t at = a.size();
  a.resize(at + b.size());
  if (!b.empty()) std::memcpy(a.data() + at, b.data(), b.size());
  return a;
}
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a += b;
  return a;
}

namespace fixture {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(Bytes& b, size_t at, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void text(Bytes& b, size_t at, const std::string& s) {
  std::memcpy(b.data() + at, s.data(), s.size());
}
inline uint32_t get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline Bytes header(uint32_t end_offset, uint32_t category_offset = 20,
                    const char* magic = "KTAB", uint8_t version = 2) {
  Bytes b(20, 0);
  text(b, 0, magic);
  b[5] = version;
  put16(b, 8, 424);
  put32(b, 12, end_offset);
  put32(b, 16, category_offset);
  return b;
}

// A feature record with the default field values and the given key fields.
inline Bytes feature(const std::string& code, const std::string& name, uint8_t category,
                     uint8_t deleted = 0, uint32_t attr_def_offset = 0) {
  Bytes b(424, 0);
  b[0] = 1;
  b[1] = deleted;
  text(b, 2, code);
  text(b, 15, name);
  b[66] = category;
  put32(b, 68, 2);           // ftype
  b[72] = 1;                 // flevel
  b[78] = 7;                 // fjustification
  put64(b, 80, 1.0);         // fheight
  put64(b, 88, 1.0);         // fwidth
  b[96] = 1;                 // alt_level
  put64(b, 112, 1.0);        // cellscale
  b[123] = 7;                // alt_justification
  put64(b, 128, 1.0);
  put64(b, 136, 1.0);
  put64(b, 144, 1.0);        // flinespace
  b[152] = 1;                // aux_byte_1
  for (size_t at : {208u, 216u, 224u, 248u, 256u, 264u, 272u, 280u, 288u, 296u}) put64(b, at, 1.0);
  put16(b, 232, 50);         // digcmd
  put16(b, 238, 130);
  put16(b, 240, 145);
  put32(b, 304, 50);
  put32(b, 308, 50);
  put16(b, 312, 10);         // snaptolerance
  put32(b, 416, attr_def_offset);
  return b;
}

inline Bytes block(const Bytes& defs, uint8_t deleted = 0) {
  Bytes b(8, 0);
  b[0] = 2;
  b[1] = deleted;
  put16(b, 2, static_cast<uint16_t>(defs.size()));
  b += defs;
  return b;
}

// One definition entry: type, [n], name length, name, value bytes.
inline Bytes def(uint8_t type, const std::string& name, const Bytes& value, int n = -1) {
  const size_t head = n >= 0 ? 3 : 2;
  Bytes b(head + name.size() + 1, 0);
  b[0] = type;
  if (n >= 0) b[1] = static_cast<uint8_t>(n);
  b[head - 1] = static_cast<uint8_t>(name.size() + 1);
  text(b, head, name);
  b += value;
  return b;
}

inline Bytes category(uint8_t number, const std::string& name, uint32_t at, uint8_t deleted = 0) {
  Bytes b(16 + name.size() + 1, 0);
  b[0] = 3;
  b[1] = number;
  b[2] = deleted;
  put32(b, 4, at + 16 + static_cast<uint32_t>(name.size()) + 1);
  b[8] = static_cast<uint8_t>(name.size() + 1);
  text(b, 16, name);
  return b;
}

inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes bytes(const std::string& s) {
  Bytes b(s.size());
  if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// Sets end_offset to the table's length.
inline Bytes finish(Bytes table) {
  put32(table, 12, static_cast<uint32_t>(table.size()));
  return table;
}

}  // namespace fixture
