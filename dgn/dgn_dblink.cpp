/*
 * Packs references to database rows into 4-word linkages at the end of an element and reads them
 * back from one element or a whole design file. An append lands where words to follow says the
 * element ends and then raises that count, so successive linkages stack up. Reading starts from
 * the attribute index in word 15 instead, and the file scan runs it over one reused element
 * buffer.
 */
#include "dgn/dgn_dblink.h"

int ms_build_dblink(std::array<uint8_t, 8>& link, uint16_t entity, int32_t mslink) {
  const auto m = static_cast<uint32_t>(mslink);
  link.fill(0);
  link[2] = static_cast<uint8_t>(entity & 0xFF);
  link[3] = static_cast<uint8_t>(entity >> 8);
  link[4] = static_cast<uint8_t>(m & 0xFF);
  link[5] = static_cast<uint8_t>((m >> 8) & 0xFF);
  // Bits 24 and up are dropped: mslink 0x01234567 is stored as 67 45 23.
  link[6] = static_cast<uint8_t>((m >> 16) & 0xFF);
  return 0;
}

int BL_add_dblink(BL_element& ele, uint16_t entity, int32_t mslink, int attr_flag) {
  const uint32_t at = BL_ele_words(ele);
  // Checked before anything is written, so a refused element stays unchanged.
  if (at + 4 > BL_ELEMENT_WORDS) return BL_ST_BUFFER_TOO_SMALL;
  if (ele.w.size() < at + 4) ele.w.resize(at + 4);
  std::array<uint8_t, 8> link;
  ms_build_dblink(link, entity, mslink);
  // Byte 1 is the high byte of the first word, which becomes 0x8000.
  if (attr_flag == 0) link[1] |= 0x80;
  for (uint32_t i = 0; i < 4; ++i) {
    ele.w[at + i] = static_cast<uint16_t>(link[2 * i] | (link[2 * i + 1] << 8));
  }
  ele.w[1] = static_cast<uint16_t>(ele.w[1] + 4);
  return 0;
}

int BL_comp(std::vector<BL_element>& comps, uint16_t feature_entity, int32_t feature_mslink,
            uint16_t attr_entity, int32_t attr_mslink, bool header_has_attr_link) {
  int status = 0;
  for (BL_element& c : comps) {
    int s = BL_add_dblink(c, feature_entity, feature_mslink, 0);
    if (s == 0 && header_has_attr_link) s = BL_add_dblink(c, attr_entity, attr_mslink, 1);
    // Keeps the first failure while the loop goes on to the remaining components.
    if (status == 0) status = s;
  }
  return status;
}

std::vector<BL_dblink> BL_element_dblinks(const uint16_t* w, uint32_t word_count) {
  std::vector<BL_dblink> links;
  if (word_count < 17 || (w[16] & 0x0800) == 0) return links;
  // With w[15] = 16 reading starts at word 32; a linkage cut short by the element's end is not
  // read.
  for (uint32_t i = uint32_t{w[15]} + 16; i + 4 <= word_count; i += 4) {
    if (w[i] != 0x8000 && w[i] != 0x0000) break;
    links.push_back({w[i] == 0x8000, w[i + 1], static_cast<int32_t>(w[i + 2] | (uint32_t{w[i + 3]} & 0xFF) << 16)});
  }
  return links;
}

BL_link_scan BL_scan_dblinks(const std::string& path, const std::function<void(const BL_dblink&)>& each) {
  BL_link_scan scan;
  BL_dgn_input in;
  if (!BL_dgn_open(in, path)) {
    scan.error = "it cannot be opened";
    return scan;
  }
  BL_element e;
  BL_raw_info info;
  for (;;) {
    const BL_raw r = BL_read_raw(in, e, info);
    if (r == BL_raw::end_marker) {
      scan.whole = true;
      break;
    }
    if (r != BL_raw::element) {
      const char* why = r == BL_raw::read_error  ? "a read error"
                        : r == BL_raw::truncated ? "the file ends inside an element"
                                                 : "the file ends without its end marker";
      scan.error = std::string(why) + " at byte " + std::to_string(info.offset);
      break;
    }
    ++scan.elements;
    if (BL_ele_deleted(e)) continue;
    // The buffer never shrinks, so info.words keeps out words left over from a longer earlier
    // element.
    for (const BL_dblink& l : BL_element_dblinks(e.w.data(), info.words)) each(l);
  }
  BL_dgn_close(in);
  return scan;
}
