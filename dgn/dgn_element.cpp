#include "dgn/dgn_element.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


namespace {

// Large enough that a 100 MB file takes a few thousand reads, and always more
// than one whole element buffer plus its header.
constexpr std::size_t kReadAhead = 256 * 1024;

uint16_t word_at(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::size_t available(const BL_dgn_input& in) { return in.len - in.pos; }

// Tops the buffer up until `want` bytes are available or the file has no more.
void fill(BL_dgn_input& in, std::size_t want) {
  while (available(in) < want && !in.at_eof) {
    if (in.pos > 0) {
      std::memmove(in.buf.data(), in.buf.data() + in.pos, available(in));
      in.buf_offset += in.pos;
      in.len -= in.pos;
      in.pos = 0;
    }
    if (!in.file) {
      in.at_eof = true;
      break;
    }
    errno = 0;
    const std::size_t got = platform::file_read(in.file.get(), in.buf.data() + in.len, in.buf.size() - in.len);
    const int error = errno;
    in.len += got;
    if (got == 0) {
      in.at_eof = true;
      if (platform::file_error(in.file.get())) {
        in.read_failed = true;
        in.failed_at = in.buf_offset + in.len;
        in.read_errno = error != 0 ? error : EIO;
      }
    }
  }
}

// Passes over `bytes` bytes; false when the file ends first (all that was there is consumed).
bool skip(BL_dgn_input& in, uint64_t bytes) {
  while (bytes > 0) {
    if (available(in) == 0) fill(in, 1);
    const std::size_t have = available(in);
    if (have == 0) return false;
    const std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(have, bytes));
    in.pos += step;
    bytes -= step;
  }
  return true;
}

// Class 5 elements are loaded as class 0.
void clear_class_5(BL_element& e) {
  if (BL_ele_has_attr_words(e) && (e.w[16] & 0x000F) == 5) e.w[16] &= 0xFFF0;
}

bool skipped_by_reader(const BL_element& e) {
  const int t = BL_ele_type(e);
  return BL_ele_deleted(e) || t == 5 || t == 9 || t == 66;
}

// The next element the load wants, or the reader's status when there is none:
// 0 for an element, else the status to report (BL_ST_INPUT_ENDED or
// BL_ST_READ_ERROR). Sets `stopped`.
int next_wanted(BL_dgn_input& in, BL_element& e, bool& at_marker) {
  at_marker = false;
  BL_raw_info info;
  for (;;) {
    switch (BL_read_raw(in, e, info)) {
      case BL_raw::element:
        if (skipped_by_reader(e)) continue;
        clear_class_5(e);
        return 0;
      case BL_raw::end_marker:
        in.stopped = true;
        at_marker = true;
        return 0;
      case BL_raw::end_of_file:
      case BL_raw::truncated:
        in.stopped = true;
        return BL_ST_INPUT_ENDED;
      case BL_raw::read_error:
        in.stopped = true;
        return BL_ST_READ_ERROR;
    }
  }
}

// The one walk over attribute data shared by BL_get_linkages and BL_scan_linkages.
template <class Visit>
void walk_linkages(const BL_element& e, Visit&& visit, bool attribute_rows = false) {
  if (!BL_ele_has_attr_words(e)) return;
  const uint32_t n = std::min<uint32_t>(BL_ele_words(e), static_cast<uint32_t>(e.w.size()));
  uint32_t i = uint32_t{e.w[15]} + 16;
  while (i < n) {
    if (i + 1 < n && e.w[i + 1] == BL_LINK_FEATURE) {
      // Always 12 words, whatever its own length byte says.
      if (!visit(BL_LINK_FEATURE, i, 12u, i + 12 > n)) return;
      i += 12;
    } else if (e.w[i] == 0x8000 || (attribute_rows && e.w[i] == 0x0000)) {
      if (!visit(BL_LINK_DATABASE, i, 4u, i + 4 > n)) return;
      i += 4;
    } else {
      const uint32_t step = uint32_t{e.w[i] & 0xFFu} + 1;
      if (!visit(uint16_t{0}, i, step, i + step > n)) return;
      i += step;
    }
  }
}

}  // namespace

void BL_element_bytes(const BL_element& e, std::string& out) {
  const uint32_t n = std::min<uint32_t>(BL_ele_words(e), static_cast<uint32_t>(e.w.size()));
  const std::size_t at = out.size();
  out.resize(at + 2 * std::size_t{n});
  for (uint32_t i = 0; i < n; ++i) {
    out[at + 2 * i] = static_cast<char>(e.w[i] & 0xFF);
    out[at + 2 * i + 1] = static_cast<char>(e.w[i] >> 8);
  }
}

bool BL_dgn_open(BL_dgn_input& in, const std::string& path) {
  platform::FilePtr f = platform::file_open(path, "rb");
  if (!f) return false;
  BL_dgn_attach(in, std::move(f));
  return true;
}

void BL_dgn_attach(BL_dgn_input& in, platform::FilePtr file) {
  BL_dgn_close(in);
  in.file = std::move(file);
  in.buf.assign(kReadAhead, 0);
}

void BL_dgn_close(BL_dgn_input& in) { in = BL_dgn_input{}; }

namespace {
// The file ends inside the element that starts at `at`: remembered for the caller.
BL_raw cut_off(BL_dgn_input& in, uint64_t at) {
  if (in.read_failed) return BL_raw::read_error;
  in.cut = true;
  in.cut_at = at;
  return BL_raw::truncated;
}
}  // namespace

BL_raw BL_read_raw(BL_dgn_input& in, BL_element& e, BL_raw_info& info) {
  info = BL_raw_info{};
  info.offset = BL_dgn_tell(in);
  fill(in, 4);
  const std::size_t have = available(in);
  if (have < 2) {
    if (in.read_failed) return BL_raw::read_error;
    skip(in, have);
    return have == 0 ? BL_raw::end_of_file : cut_off(in, info.offset);
  }
  const unsigned char* p = in.buf.data() + in.pos;
  const uint16_t w0 = word_at(p);
  if (w0 == 0xFFFF) {
    in.pos += 2;
    return BL_raw::end_marker;
  }
  if (have < 4) {
    skip(in, have);
    return cut_off(in, info.offset);
  }
  const uint16_t w1 = word_at(p + 2);
  info.words = uint32_t{w1} + 2;
  const std::size_t body = 2 * std::size_t{info.words};
  fill(in, body);
  if (available(in) < body) {
    skip(in, available(in));
    return cut_off(in, info.offset);
  }
  p = in.buf.data() + in.pos;
  if (e.w.size() < info.words) e.w.resize(info.words);
  for (uint32_t i = 0; i < info.words; ++i) e.w[i] = word_at(p + 2 * i);
  if (in.record != nullptr) in.record->append(reinterpret_cast<const char*>(p), body);
  in.pos += body;
  return BL_raw::element;
}

int BL_reqele(BL_element& ele, int& type, BL_dgn_input& in) {
  if (in.stopped) return -1;
  bool at_marker = false;
  const int status = next_wanted(in, ele, at_marker);
  if (status == 0 && !in.stopped) {
    type = BL_ele_type(ele);
    return 0;
  }
  if (!at_marker) in.reports.push_back(static_cast<int16_t>(status));
  return -1;
}

const char* BL_reserved_feature(int32_t record) {
  static const char* const kNames[] = {"isdc_1", "isdc_2", "isdc_3", "isdc_4", "isdc_5",
                                       "isdc_6", "isdc_7", "isdc_8", "isdc_9"};
  if (record > -10 || record < -18) return nullptr;
  return kNames[-10 - record];
}

int BL_get_linkages(const BL_element& e, BL_linkages& list) {
  list.entries.clear();
  walk_linkages(e, [&](uint16_t kind, uint32_t start, uint32_t words, bool cut_off) {
    if (cut_off) return false;  // nothing after it lies inside the element
    if (kind == 0) return true;
    BL_linkage& l = list.entries.emplace_back();
    std::copy_n(e.w.begin() + start, words, l.w.begin());
    l.w[0] = kind;
    return true;
  });
  return 0;
}

void BL_scan_linkages(const BL_element& e, std::vector<BL_linkage_span>& spans, bool attribute_rows) {
  spans.clear();
  walk_linkages(
      e,
      [&](uint16_t kind, uint32_t start, uint32_t words, bool cut_off) {
        spans.push_back({kind, start, words, cut_off});
        return !cut_off;
      },
      attribute_rows);
}

void BL_strip_linkages(BL_element& e) {
  if (!BL_ele_has_attr_words(e)) return;
  const uint32_t wtf = uint32_t{e.w[15]} + 14;
  if (wtf < e.w[1]) e.w[1] = static_cast<uint16_t>(wtf);
}

int BL_comp_words(const BL_element& header, uint16_t& words) {
  words = 0;
  const uint32_t own = header.w[1];  // words to follow
  if (BL_ele_words(header) < 19 || own < 17) return BL_ST_INVALID_ELEMENT;
  const uint32_t before = own - 17;  // header words after word 18
  if (header.w[18] < before) return BL_ST_INVALID_ELEMENT;
  words = static_cast<uint16_t>(header.w[18] - before);
  return 0;
}

int BL_rd_comp(BL_dgn_input& in, int header_type, uint16_t comp_words, const BL_linkages& header_links,
               std::vector<BL_element>& work, std::vector<BL_element>& backup) {
  work.clear();
  backup.clear();
  const bool strip = !header_links.entries.empty() && header_type != 2;
  uint32_t remaining = comp_words;
  BL_element e;
  BL_raw_info info;
  while (remaining != 0) {
    int status = -1;  // what the reader reports before the components fail; -1: nothing
    if (!in.stopped) {
      // Look at the next element's length before taking it, so nothing beyond
      // the header's extent is read as a component.
      fill(in, 4);
      if (available(in) >= 4) {
        const unsigned char* p = in.buf.data() + in.pos;
        if (word_at(p) != 0xFFFF && uint32_t{word_at(p + 2)} + 2 > remaining) return BL_ST_INVALID_ELEMENT;
      }
      switch (BL_read_raw(in, e, info)) {
        case BL_raw::element:
          // A deleted component still fills its part of the header's extent.
          remaining -= info.words;
          if (skipped_by_reader(e)) continue;
          clear_class_5(e);
          work.push_back(e);
          backup.push_back(e);
          if (strip) BL_strip_linkages(work.back());
          continue;
        case BL_raw::end_marker:
          break;
        case BL_raw::end_of_file:
        case BL_raw::truncated:
          status = BL_ST_INPUT_ENDED;
          break;
        case BL_raw::read_error:
          status = BL_ST_READ_ERROR;
          break;
      }
      in.stopped = true;
    }
    if (status != -1) in.reports.push_back(static_cast<int16_t>(status));
    in.reports.push_back(BL_ST_FAILED);
    return BL_ST_COMPONENTS;
  }
  return 0;
}
