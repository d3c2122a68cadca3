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
