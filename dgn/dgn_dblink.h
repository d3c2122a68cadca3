// Database linkages the loader gives to elements: one to the feature's row in
// the feature catalog and one to the occurrence's row in its attribute table.
//
// The 8-byte linkage, little-endian:
//   bytes 0-1  0x8000 for a feature row, 0x0000 for an attribute row
//   bytes 2-3  entity number of the table (low 16 bits)
//   bytes 4-5  mslink bits 0-15, byte 6 mslink bits 16-23, byte 7 zero
// so an mslink keeps 24 bits.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <cstdint>
#include <vector>

#include "dgn/dgn_element.h"

// The largest mslink a linkage holds.
inline constexpr int32_t kBL_max_linked_mslink = 0xFFFFFF;

// Fills the 8 bytes with the linkage to row `mslink` of table `entity`, first word 0. Returns 0.
int ms_build_dblink(std::array<uint8_t, 8>& link, uint16_t entity, int32_t mslink);

// Appends the linkage at the element's end (word words-to-follow + 2) and adds 4
// to its words to follow; `attr_flag` 0 makes it a feature row linkage. The
// attribute index and the attribute-data bit are left alone. Returns 0, or
// BL_ST_BUFFER_TOO_SMALL with the element unchanged when the linkage would make
// it longer than the format's longest element.
int BL_add_dblink(BL_element& ele, uint16_t entity, int32_t mslink, int attr_flag);

// Gives every component of a complex chain or shape the header's linkages for
// one feature: the feature row linkage, then the attribute row linkage when the
// header received one. Returns 0, or BL_ST_BUFFER_TOO_SMALL when a component
// has no room left (the other components still receive theirs).
int BL_comp(std::vector<BL_element>& comps, uint16_t feature_entity, int32_t feature_mslink,
            uint16_t attr_entity, int32_t attr_mslink, bool header_has_attr_link);

// A database linkage as the loader writes it: to a feature row (first word
// 0x8000) or to an attribute row (first word 0x0000).
struct BL_dblink {
  bool feature_row = false;
  uint16_t entity = 0;
  int32_t mslink = 0;
};

// The database linkages of one element's attribute data: 4-word linkages
// whose first word is 0x8000 or 0x0000, read from the attribute data start
// until the first word that is neither (or the element's end). `word_count`
// is the element's full length; nothing past it is read.
std::vector<BL_dblink> BL_element_dblinks(const uint16_t* words, uint32_t word_count);

// How a design file read to its end went.
struct BL_link_scan {
  bool whole = false;         // read to its end marker
  std::string error;          // why not (the reason and the byte), when not whole
  uint64_t elements = 0;      // elements read, components and deleted ones included
};

// Reads a design file element by element to its end marker and hands every
// database linkage of every element that is not deleted (components of
// complex elements included) to `each`. The scan says whether the file was
// read whole, and why not.
BL_link_scan BL_scan_dblinks(const std::string& path, const std::function<void(const BL_dblink&)>& each);
