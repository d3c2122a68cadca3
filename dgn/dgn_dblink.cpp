#include "dgn/dgn_dblink.h"

int ms_build_dblink(std::array<uint8_t, 8>& link, uint16_t entity, int32_t mslink) {
  const auto m = static_cast<uint32_t>(mslink);
  link.fill(0);
  link[2] = static_cast<uint8_t>(entity & 0xFF);
  link[3] = static_cast<uint8_t>(entity >> 8);
  link[4] = static_cast<uint8_t>(m & 0xFF);
  link[5] = static_cast<uint8_t>((m >> 8) & 0xFF);
  link[6] = static_cast<uint8_t>((m >> 16) & 0xFF);
  return 0;
}

int BL_add_dblink(BL_element& ele, uint16_t entity, int32_t mslink, int attr_flag) {
  const uint32_t at = BL_ele_words(ele);
  if (at + 4 > BL_ELEMENT_WORDS) return BL_ST_BUFFER_TOO_SMALL;
  if (ele.w.size() < at + 4) ele.w.resize(at + 4);
  std::array<uint8_t, 8> link;
  ms_build_dblink(link, entity, mslink);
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
    if (status == 0) status = s;
  }
  return status;
}
