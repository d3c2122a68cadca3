// Attribute file (.att) and pointer file (.ptr): the attribute values of
// individual feature occurrences, one record per occurrence, found by record
// number through the pointer file. The pair shares one base name; the library
// appends ".ptr" and ".att". Once opened the pair stays open (process-wide).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int KTAB_ERR_NO_MEMORY = 3000;
inline constexpr int KTAB_ERR_PTR_NOT_OPEN = 3001;
inline constexpr int KTAB_ERR_ATT_NOT_OPEN = 3002;
inline constexpr int KTAB_ERR_PTR_OPEN = 3005;
inline constexpr int KTAB_ERR_ATT_OPEN = 3006;
inline constexpr int KTAB_ERR_PTR_SEEK = 3007;
inline constexpr int KTAB_ERR_ATT_SEEK = 3008;
inline constexpr int KTAB_ERR_PTR_READ = 3009;   // also: a header or entry that lies outside the file
inline constexpr int KTAB_ERR_ATT_READ = 3010;   // also: a record head or data outside the file
inline constexpr int KTAB_ERR_PTR_WRITE = 3011;
inline constexpr int KTAB_ERR_ATT_WRITE = 3012;  // also: data too long for its 16-bit length
inline constexpr int KTAB_ERR_PTR_CLOSE = 3013;
inline constexpr int KTAB_ERR_ATT_CLOSE = 3014;
inline constexpr int KTAB_ERR_RANGE = 3015;

inline constexpr uint32_t KTAB_PTR_HEADER_SIZE = 512;
inline constexpr uint32_t KTAB_RECORD_HEAD_SIZE = 24;
inline constexpr int16_t KTAB_LINKAGE_USER_ID = 90;
inline constexpr int32_t KTAB_FIRST_RESERVED = -10;  // "isdc_1"
inline constexpr int32_t KTAB_LAST_RESERVED = -18;   // "isdc_9"

// An attribute record: the 24-byte head and its data (type byte, for STRING
// the maximum length, then the value, for every attribute in order).
struct KTAB_Att_Record {
  uint8_t kind = 1;
  uint8_t count = 0;
  int16_t length = 0;  // bytes of data
  int32_t number = 0;
  char fcode[16] = {};
  std::vector<uint8_t> data;
};

// The pointer file's header.
struct KTAB_Ptr_Header {
  uint32_t record_count = 0;  // highest record number in use
  uint32_t att_end = 0;       // where the next record goes in the attribute file
  int32_t word_8 = -1;
  int32_t word_12 = 0;
};

// Opens base.ptr and base.att for reading and writing; both must exist.
int KTABopen_att_tables(const std::string& base);
// As KTABopen_att_tables; when either is missing, creates both empty first.
int KTABcreate_att_tables(const std::string& base);
// Numbers -10..-18 give the reserved codes "isdc_1".."isdc_9" with no values
// and touch no file; other numbers must lie in 1..record_count.
int KTABget_att_record(int32_t number, KTAB_Att_Record& record);
// The number the next appended record will get.
int KTABnext_att_record(int32_t& number);
// Appends record (its data as given), stores its new number in number and in record.
int KTABadd_att_record(int32_t& number, KTAB_Att_Record& record);
// The twelve words of the feature linkage for a new occurrence of the feature
// with that code; linkage may be null.
int KTABmake_linkage(uint16_t* linkage, const std::string& code);
// Closes the pair (for callers that need the files released before exit).
int KTABclose_att_tables();
