// Design file elements: the buffered reader, complex components and the
// attribute linkages the load is driven by.
//
// A design file is a run of variable-length elements of 16-bit little-endian
// words, ended by one 0xFFFF word where the next element would start.
//   word 0   bits 8-14 type, bit 15 deleted, bit 7 complex component, bits 0-5 level
//   word 1   words to follow (full length - 2)
//   word 14  graphic group      word 15  attribute index (data at word index + 16)
//   word 16  properties: bits 0-3 class, 0x0800 attribute data present
//   word 18  complex headers (2, 12, 14): words after this one in the whole complex
//
// Nothing here prints: what the reader meets at the end of its input is kept
// in the input's `reports` for the caller to show (the loader prints each with
// the label "BL_reqele").
//
// Limits of the reader (all lengths come from the file and are checked):
//   - Every element is held whole, up to the format's own limit (65,535 words
//     to follow); an element's words grow with it.
//   - A file that ends without its end marker, or inside an element, is the end
//     of the input, reported as BL_ST_INPUT_ENDED.
//   - Components and linkages live in growing containers: there is no count
//     limit beyond what the 16-bit lengths allow.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dgn/dgn_status.h"
#include "platform/file_io.h"

// The longest element the format can describe: 65,535 words to follow + 2.
inline constexpr std::size_t BL_ELEMENT_WORDS = 65537;
// Words every element holds at least, so the fixed words of any header can be
// looked at without a length check; longer elements hold their full length.
inline constexpr std::size_t BL_ELEMENT_MIN_WORDS = 780;

struct BL_element {
  // Holds at least max(BL_ele_words(), BL_ELEMENT_MIN_WORDS) words; only the
  // first BL_ele_words() are meaningful.
  std::vector<uint16_t> w = std::vector<uint16_t>(BL_ELEMENT_MIN_WORDS);
};

inline int BL_ele_type(const BL_element& e) { return (e.w[0] >> 8) & 0x7F; }
inline bool BL_ele_deleted(const BL_element& e) { return (e.w[0] & 0x8000) != 0; }
inline bool BL_ele_complex_component(const BL_element& e) { return (e.w[0] & 0x0080) != 0; }
inline int BL_ele_level(const BL_element& e) { return e.w[0] & 0x3F; }
// The element's full length in words (words to follow + 2).
inline uint32_t BL_ele_words(const BL_element& e) { return uint32_t{e.w[1]} + 2; }
inline bool BL_is_complex_header(int type) { return type == 2 || type == 12 || type == 14; }

// Words that exist only in elements long enough to hold them.
inline bool BL_ele_has_attr_words(const BL_element& e) { return BL_ele_words(e) >= 17; }
inline bool BL_ele_has_attr_data(const BL_element& e) {
  return BL_ele_has_attr_words(e) && (e.w[16] & 0x0800) != 0;
}

// Appends the element's words, little-endian, as they stand in a file.
void BL_element_bytes(const BL_element& e, std::string& out);

// ---------------------------------------------------------------------------
// The input stream: a read-ahead buffer over a binary file, so a large design
// file is read in big blocks rather than word by word.

struct BL_dgn_input {
  platform::FilePtr file;
  std::vector<unsigned char> buf;
  std::size_t pos = 0;            // next unread byte in buf
  std::size_t len = 0;            // bytes held in buf
  uint64_t buf_offset = 0;        // file offset of buf[0]
  bool at_eof = false;            // the file has nothing more to give
  bool read_failed = false;       // the system reported a read error
  uint64_t failed_at = 0;         // with read_failed: the file offset the failed read started at
  int read_errno = 0;             // with read_failed: the error the system gave
  bool cut = false;               // the file ends inside an element
  uint64_t cut_at = 0;            // with cut: the file offset that element starts at
  bool stopped = false;           // the end was reached or reported; nothing more is read
  // Statuses met at the end of the input, oldest first, for the caller to
  // report and clear.
  std::vector<int16_t> reports;
  // When set, the bytes of every element read whole are appended to it.
  std::string* record = nullptr;
};

// Opens a design file for binary reading. False when it cannot be opened.
bool BL_dgn_open(BL_dgn_input& in, const std::string& path);
// Starts reading an already open file (the stream then owns it).
void BL_dgn_attach(BL_dgn_input& in, platform::FilePtr file);
void BL_dgn_close(BL_dgn_input& in);
// Byte offset of the next unread byte.
inline uint64_t BL_dgn_tell(const BL_dgn_input& in) { return in.buf_offset + in.pos; }

// The next element as it stands, whatever its type or deleted flag.
enum class BL_raw {
  element,      // an element was read (see BL_raw_info)
  end_marker,   // the 0xFFFF word
  end_of_file,  // the file ended cleanly between elements, without the marker
  truncated,    // the file ended inside an element
  read_error,   // the system failed to read
};
struct BL_raw_info {
  uint64_t offset = 0;      // byte offset of the element (or marker, or where the end was met)
  uint32_t words = 0;       // full length in words as the element declares it
};
BL_raw BL_read_raw(BL_dgn_input& in, BL_element& e, BL_raw_info& info);

// Reads the next element the load processes: deleted elements and types 5, 9
// and 66 are passed over, class 5 is returned as class 0. Returns 0 with the
// type, or -1 at the end marker or when nothing further can be read; then, the
// end marker aside, one status is added to the input's reports:
// BL_ST_INPUT_ENDED for a missing end marker or a cut-off element,
// BL_ST_READ_ERROR for a read error.
int BL_reqele(BL_element& ele, int& type, BL_dgn_input& in);

// ---------------------------------------------------------------------------
// Linkages.

inline constexpr uint16_t BL_LINK_FEATURE = 90;  // kind of a feature linkage entry
inline constexpr uint16_t BL_LINK_DATABASE = 1;  // kind of a database linkage entry

// One recognised linkage: its words with word 0 replaced by the kind. A
// database linkage fills words 0-3 only (the rest are 0).
struct BL_linkage {
  std::array<uint16_t, 12> w{};
};
struct BL_linkages {
  std::vector<BL_linkage> entries;  // the count is entries.size()
};

inline uint16_t BL_link_kind(const BL_linkage& l) { return l.w[0]; }
// The grouping key of either kind.
inline uint16_t BL_link_category(const BL_linkage& l) { return l.w[3]; }
// The attribute record number of a feature linkage: the full signed 32 bits of
// words 8 and 9 (low word first), so attribute files beyond 32,767 records
// resolve to the right record.
inline int32_t BL_link_record(const BL_linkage& l) {
  return static_cast<int32_t>(uint32_t{l.w[8]} | (uint32_t{l.w[9]} << 16));
}
// The feature name number of a database linkage.
inline uint16_t BL_link_feature_number(const BL_linkage& l) { return l.w[1]; }

// The reserved record numbers -10 to -18 stand for the features "isdc_1" to
// "isdc_9"; any other number gives null. Compared as 32-bit values, so record
// 65,526 is a real record.
const char* BL_reserved_feature(int32_t record);

// Fills the list from the element's attribute data (word attribute index + 16
// to the element's end): feature linkages (second word 90, 12 words), database
// linkages (first word 0x8000, 4 words); others are passed over by their length
// byte. Nothing outside the element is read: attribute data that starts past
// the end gives no linkages, and a linkage cut off by the end is not kept.
// Returns 0.
int BL_get_linkages(const BL_element& e, BL_linkages& list);

// Every linkage of the element's attribute data as the reader walks it,
// the ones BL_get_linkages drops included (for inspection tools). With
// attribute_rows, a linkage whose first word is 0x0000 is also taken as a
// 4-word database linkage: the attribute-row linkage the loader writes into
// its output files (the reader of input files does not take it).
struct BL_linkage_span {
  uint16_t kind = 0;   // BL_LINK_FEATURE, BL_LINK_DATABASE or 0 for another kind
  uint32_t start = 0;  // word index in the element
  uint32_t words = 0;  // words the reader steps over
  bool cut_off = false;  // runs past the element's end (not kept by BL_get_linkages)
};
void BL_scan_linkages(const BL_element& e, std::vector<BL_linkage_span>& spans, bool attribute_rows = false);

// Removes the element's attribute data (words to follow := attribute index + 14).
// An attribute index that points past the end leaves the element as it is.
void BL_strip_linkages(BL_element& e);

// ---------------------------------------------------------------------------
// Complex elements.

// The components' word count of a complex header: total length (word 18)
// minus (words to follow - 17). Returns 0, or BL_ST_INVALID_ELEMENT when the
// header is too short to hold word 18 or its total is smaller than its own part.
int BL_comp_words(const BL_element& header, uint16_t& words);

// Reads the components that follow a complex header, `comp_words` words in all,
// into `work` (and a copy of each into `backup`), passing over deleted ones.
// When the header's linkage list is not empty and the header is not a cell
// (type 2), the components' own attribute data is removed from `work`.
// Returns 0; BL_ST_COMPONENTS when the end of the file or its marker comes
// first (the reader's own status, if any, and then BL_ST_FAILED are added to
// the input's reports); BL_ST_INVALID_ELEMENT when a component would reach
// past the header's extent (that component is left unread in the stream).
int BL_rd_comp(BL_dgn_input& in, int header_type, uint16_t comp_words, const BL_linkages& header_links,
               std::vector<BL_element>& work, std::vector<BL_element>& backup);
