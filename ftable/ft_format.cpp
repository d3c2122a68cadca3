// Field-by-field layout of feature tables and attribute data.
#include "ftable/ft_format.h"

#include <bit>
#include <charconv>
#include <cctype>
#include <cstring>

#include "platform/text.h"

// Turns feature tables and attribute data between bytes and structs, field by field and low byte
// first, so the layout does not depend on the host's byte order or struct padding. The get and put
// helpers at the top carry the record encoders and decoders, and FT_encode_table combines those
// into a whole table. On the reading side, FT_scan_image walks a table record by record,
// FT_block_at finds one definition block by offset, and the two parsers split attribute bytes into
// FT_Attr_Def entries. The text functions map codes to words and print parsed values. No state is
// kept between calls.
uint16_t FT_get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to uint32_t before its shift, because a byte of 0x80 or more moved up 24
// places would not fit a signed int. Bytes BC 01 00 00 give 0x1BC, which is 444.
uint32_t FT_get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Builds the 64-bit pattern from the highest byte down and reinterprets it as a double, so p needs
// no alignment.
double FT_get_f64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  return std::bit_cast<double>(bits);
}

void FT_put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void FT_put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void FT_put_f64(uint8_t* p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The field need not hold a NUL: a text that fills all width bytes comes back whole, and no byte
// past the width is read.
std::string FT_field_text(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

namespace {

// Reinterprets the four bytes as a float with the same bits; it does not convert the integer's
// value.
float get_f32(const uint8_t* p) { return std::bit_cast<float>(FT_get_u32(p)); }

// Copies a field's text into a char array, always NUL-terminated.
template <size_t N>
void get_text(char (&dst)[N], const uint8_t* p) {
  // Reads at most N - 1 bytes, so the last byte of a full field is left out and dst keeps room for
  // its NUL. N comes from the struct's array and must match the width of the field in the record.
  const std::string t = FT_field_text(p, N - 1);
  std::memset(dst, 0, N);
  std::memcpy(dst, t.data(), t.size());
}

// Writes a char array's text into its field: cut to width - 1, zero-filled.
template <size_t N>
void put_text(uint8_t* p, const char (&src)[N]) {
  size_t n = 0;
  while (n < N - 1 && src[n] != 0) ++n;
  // Clears the whole field first, so nothing old stays behind the text and the last byte is 0. It
  // writes N bytes whatever the text's length, so enlarging an array in FT_Feature would make this
  // run into the next field.
  std::memset(p, 0, N);
  std::memcpy(p, src, n);
}

// The cast keeps bytes above 0x7F from reaching toupper as negative values, which it does not
// accept.
int fold(char c) { return std::toupper(static_cast<unsigned char>(c)); }

}  // namespace

// Bytes 6, 7, 10 and 11 belong to no field and are skipped here; FT_encode_header writes them as
// 0.
FT_Header FT_decode_header(FT_Bytes b) {
  FT_Header h;
  std::memcpy(h.magic, b.data(), 5);
  h.version = b[5];
  h.record_size = FT_get_u16(&b[8]);
  h.end_offset = FT_get_u32(&b[12]);
  h.category_offset = FT_get_u32(&b[16]);
  return h;
}

void FT_encode_header(const FT_Header& h, uint8_t* out) {
  std::memset(out, 0, FT_HEADER_SIZE);
  std::memcpy(out, h.magic, 5);
  out[5] = h.version;
  FT_put_u16(out + 8, h.record_size);
  FT_put_u32(out + 12, h.end_offset);
  FT_put_u32(out + 16, h.category_offset);
}

// Compares all five bytes, so the NUL after the letters must match too. Both sides are folded:
// "ktab" passes, while "KTAB2" fails on its fifth byte.
bool FT_magic_ok(const FT_Header& h) {
  static const char kMagic[5] = {'K', 'T', 'A', 'B', 0};
  for (int i = 0; i < 5; ++i) {
    if (fold(h.magic[i]) != fold(kMagic[i])) return false;
  }
  return true;
}

// The offsets are the file format itself and must agree with FT_encode_feature and with the
// numbers convert_record uses. Gaps such as bytes 67, 79 and 124 to 127 belong to no field and are
// not read.
FT_Feature FT_decode_feature(FT_Bytes bytes) {
  const uint8_t* p = bytes.data();
  FT_Feature r;
  r.record_type = p[0];
  r.deleted = p[1];
  get_text(r.fcode, p + 2);
  get_text(r.fname, p + 15);
  r.category = p[66];
  // ftype is signed but stored as its 32-bit pattern, so the cast brings negative values back.
  r.ftype = static_cast<int32_t>(FT_get_u32(p + 68));
  r.flevel = p[72];
  r.fstyle = p[73];
  r.fweight = p[74];
  r.fcolor = p[75];
  r.ffont = p[76];
  r.fsymbol = static_cast<char>(p[77]);
  r.fjustification = p[78];
  r.fheight = FT_get_f64(p + 80);
  r.fwidth = FT_get_f64(p + 88);
  r.alt_level = p[96];
  r.alt_weight = p[97];
  r.alt_color = p[98];
  get_text(r.fcellname, p + 99);
  r.cellscale = FT_get_f64(p + 112);
  r.aux_word = FT_get_u16(p + 120);
  r.alt_font = p[122];
  r.alt_justification = p[123];
  r.alt_height = FT_get_f64(p + 128);
  r.alt_width = FT_get_f64(p + 136);
  r.flinespace = FT_get_f64(p + 144);
  r.aux_byte_1 = p[152];
  r.aux_byte_2 = p[153];
  r.aux_byte_3 = p[154];
  r.aux_byte_4 = p[155];
  r.aux_byte_5 = p[156];
  get_text(r.aux_text_1, p + 157);
  get_text(r.aux_text_2, p + 178);
  r.aux_long_1 = FT_get_u32(p + 188);
  r.fangle = FT_get_f64(p + 192);
  r.alt_angle = FT_get_f64(p + 200);
  r.aux_double_1 = FT_get_f64(p + 208);
  r.aux_double_2 = FT_get_f64(p + 216);
  r.aux_double_3 = FT_get_f64(p + 224);
  r.digcmd = FT_get_u16(p + 232);
  r.digcmd_2 = FT_get_u16(p + 234);
  r.digcmd_3 = FT_get_u16(p + 236);
  r.digcmd_4 = FT_get_u16(p + 238);
  r.digcmd_5 = FT_get_u16(p + 240);
  r.streamdelta = FT_get_f64(p + 248);
  r.streamtolerance = FT_get_f64(p + 256);
  r.aux_double_4 = FT_get_f64(p + 264);
  r.aux_double_5 = FT_get_f64(p + 272);
  r.aux_double_6 = FT_get_f64(p + 280);
  r.aux_double_7 = FT_get_f64(p + 288);
  r.aux_double_8 = FT_get_f64(p + 296);
  r.aux_long_2 = FT_get_u32(p + 304);
  r.aux_long_3 = FT_get_u32(p + 308);
  // Goes through int16_t to restore the sign: stored bytes FE FF come back as -2, not 65534.
  r.snaptolerance = static_cast<int16_t>(FT_get_u16(p + 312));
  get_text(r.celllibrary, p + 314);
  get_text(r.aux_text_3, p + 365);
  // Position of the feature's definition block counted from the start of the table, as FT_block_at
  // takes it; FT_encode_table stores 0 for a feature without definitions.
  r.attr_def_offset = FT_get_u32(p + 416);
  return r;
}

// Mirror of FT_decode_feature: a field moved or added in one must change in the other. Since the
// record is cleared first, decoding and encoding it again sets the bytes in the gaps to 0.
void FT_encode_feature(const FT_Feature& r, uint8_t* p) {
  std::memset(p, 0, FT_FEATURE_SIZE);
  p[0] = r.record_type;
  p[1] = r.deleted;
  put_text(p + 2, r.fcode);
  put_text(p + 15, r.fname);
  p[66] = r.category;
  FT_put_u32(p + 68, static_cast<uint32_t>(r.ftype));
  p[72] = r.flevel;
  p[73] = r.fstyle;
  p[74] = r.fweight;
  p[75] = r.fcolor;
  p[76] = r.ffont;
  p[77] = static_cast<uint8_t>(r.fsymbol);
  p[78] = r.fjustification;
  FT_put_f64(p + 80, r.fheight);
  FT_put_f64(p + 88, r.fwidth);
  p[96] = r.alt_level;
  p[97] = r.alt_weight;
  p[98] = r.alt_color;
  put_text(p + 99, r.fcellname);
  FT_put_f64(p + 112, r.cellscale);
  FT_put_u16(p + 120, r.aux_word);
  p[122] = r.alt_font;
  p[123] = r.alt_justification;
  FT_put_f64(p + 128, r.alt_height);
  FT_put_f64(p + 136, r.alt_width);
  FT_put_f64(p + 144, r.flinespace);
  p[152] = r.aux_byte_1;
  p[153] = r.aux_byte_2;
  p[154] = r.aux_byte_3;
  p[155] = r.aux_byte_4;
  p[156] = r.aux_byte_5;
  put_text(p + 157, r.aux_text_1);
  put_text(p + 178, r.aux_text_2);
  FT_put_u32(p + 188, r.aux_long_1);
  FT_put_f64(p + 192, r.fangle);
  FT_put_f64(p + 200, r.alt_angle);
  FT_put_f64(p + 208, r.aux_double_1);
  FT_put_f64(p + 216, r.aux_double_2);
  FT_put_f64(p + 224, r.aux_double_3);
  FT_put_u16(p + 232, r.digcmd);
  FT_put_u16(p + 234, r.digcmd_2);
  FT_put_u16(p + 236, r.digcmd_3);
  FT_put_u16(p + 238, r.digcmd_4);
  FT_put_u16(p + 240, r.digcmd_5);
  FT_put_f64(p + 248, r.streamdelta);
  FT_put_f64(p + 256, r.streamtolerance);
  FT_put_f64(p + 264, r.aux_double_4);
  FT_put_f64(p + 272, r.aux_double_5);
  FT_put_f64(p + 280, r.aux_double_6);
  FT_put_f64(p + 288, r.aux_double_7);
  FT_put_f64(p + 296, r.aux_double_8);
  FT_put_u32(p + 304, r.aux_long_2);
  FT_put_u32(p + 308, r.aux_long_3);
  FT_put_u16(p + 312, static_cast<uint16_t>(r.snaptolerance));
  put_text(p + 314, r.celllibrary);
  put_text(p + 365, r.aux_text_3);
  FT_put_u32(p + 416, r.attr_def_offset);
}

// Appends one record to out. The caller must have set name_length to count the closing NUL: for
// "ROAD" it is 5, and the record takes 16 + 5 = 21 bytes.
void FT_encode_category(const FT_Category& c, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  out.resize(start + FT_CATEGORY_HEAD_SIZE + c.name_length, 0);
  // Taken after the resize, which may move the vector's storage and would leave an earlier pointer
  // dangling.
  uint8_t* p = out.data() + start;
  p[0] = c.record_type;
  p[1] = c.number;
  p[2] = c.deleted;
  FT_put_u32(p + 4, c.next_offset);
  p[8] = c.name_length;
  // With a length of 0, name_length - 1u would wrap to a huge number and the copy would run past
  // the record. For other lengths the copy stops one byte short, leaving the zero from the resize
  // as terminator.
  if (c.name_length > 0) {
    const size_t n = std::min<size_t>(c.name.size(), c.name_length - 1u);
    std::memcpy(p + FT_CATEGORY_HEAD_SIZE, c.name.data(), n);
  }
}

// Builds the table front to back in out, replacing what it held. On an error return out is left
// partly built with its header still zero, so it must not be used.
int FT_encode_table(const std::vector<FT_Table_Feature>& features,
                    const std::vector<FT_Category>& categories, uint32_t category_offset,
                    std::vector<uint8_t>& out) {
  // Reserves the header's bytes; they are filled last, once the end offset is known.
  out.assign(FT_HEADER_SIZE, 0);
  for (const FT_Table_Feature& f : features) {
    // The block's length is stored in 16 bits and read back as signed, so anything longer would
    // look negative to the readers, which reject that as corrupt.
    if (f.defs.size() > static_cast<size_t>(FT_MAX_BLOCK_LENGTH)) return FT_ERR_NO_MEMORY;
    const uint64_t record_at = out.size();
    const uint64_t block_at = record_at + FT_FEATURE_SIZE;
    // The first feature starts at 20 and its block, if it has one, at 20 + 424 = 444. The sums are
    // 64-bit so that the check below sees an overflow instead of a wrapped offset.
    const uint64_t end = block_at + (f.defs.empty() ? 0 : FT_BLOCK_HEAD_SIZE + f.defs.size());
    if (end > UINT32_MAX) return FT_ERR_WRITE;
    // Works on a copy and overwrites the record type, deleted mark and block offset, so values
    // left in these from an earlier table cannot reach the new one.
    FT_Feature r = f.record;
    r.record_type = FT_REC_FEATURE;
    r.deleted = 0;
    r.attr_def_offset = f.defs.empty() ? 0 : static_cast<uint32_t>(block_at);
    out.resize(static_cast<size_t>(end), 0);
    FT_encode_feature(r, out.data() + record_at);
    if (!f.defs.empty()) {
      // Taken after the resize for the same reason as the record's address. The deleted byte at
      // head[1] is not set because the resize already made it 0.
      uint8_t* head = out.data() + block_at;
      head[0] = FT_REC_ATTR_DEFS;
      FT_put_u16(head + 2, static_cast<uint16_t>(f.defs.size()));
      std::memcpy(head + FT_BLOCK_HEAD_SIZE, f.defs.data(), f.defs.size());
    }
  }
  for (const FT_Category& c : categories) {
    // Takes the number and name from the caller's category; its deleted mark, next_offset and
    // name_length are not carried over.
    FT_Category w;
    w.number = c.number;
    // Cuts at the first NUL or at 254 bytes, whichever comes first; find gives npos when there is
    // no NUL, so min then picks 254. With the terminator the length is at most 255, which still
    // fits its byte.
    w.name = c.name.substr(0, std::min(c.name.find('\0'), size_t{254}));
    w.name_length = static_cast<uint8_t>(w.name.size() + 1);
    const uint64_t end = out.size() + FT_CATEGORY_HEAD_SIZE + w.name_length;
    if (end > UINT32_MAX) return FT_ERR_WRITE;
    // Each category points just past itself, to the next record or the table's end. A "ROAD"
    // record starting at 444 stores 444 + 21 = 465.
    w.next_offset = static_cast<uint32_t>(end);
    FT_encode_category(w, out);
  }
  // Magic, version and record size come from FT_Header's defaults. category_offset is stored as
  // given, without a check against where the categories were placed.
  FT_Header h;
  h.end_offset = static_cast<uint32_t>(out.size());
  h.category_offset = category_offset;
  FT_encode_header(h, out.data());
  return FT_OK;
}

// A STRING takes one byte more than its maximum length, for the NUL, so n = 255 gives 256. The 0
// for unknown types lets FT_parse_attr_defs step over entries that have no value.
size_t FT_value_size(uint8_t type, uint8_t length) {
  switch (type) {
    case FT_ATTR_CHAR: return 1;
    case FT_ATTR_SHORT: return 2;
    case FT_ATTR_LONG: return 4;
    case FT_ATTR_FLOAT: return 4;
    case FT_ATTR_DOUBLE: return 8;
    case FT_ATTR_STRING: return static_cast<size_t>(length) + 1;
    default: return 0;
  }
}

// An entry is a type byte, a length byte for STRING, a name-length byte, the name and the value.
// Bytes 1, 3, 'A', 'B', 0, 5, 0 give a SHORT named "AB" with value 5, with i going 1, 2, 5, 7.
// Entries completed before an error stay in out, which FT_dump_attr_defs relies on.
int FT_parse_attr_defs(FT_Bytes d, std::vector<FT_Attr_Def>& out) {
  out.clear();
  const size_t n = d.size();
  size_t i = 0;
  while (i < n) {
    FT_Attr_Def def;
    def.type = d[i++];
    if (def.type == FT_ATTR_STRING) {
      if (i >= n) return FT_ERR_CORRUPT;
      def.length = d[i++];
    }
    if (i >= n) return FT_ERR_CORRUPT;
    const size_t m = d[i++];
    // The unfinished entry is dropped and the result is still FT_OK. This has to come before the
    // next check, which would reject a nonzero name length here, and it also ensures that d[i]
    // below exists.
    if (i == n) break;  // a block may end right after a name-length byte
    // Written as a subtraction because i is at most n here, so n - i cannot wrap.
    if (m > n - i) return FT_ERR_CORRUPT;
    def.name = FT_field_text(&d[i], m);
    // Steps over the full stored length, even when the name ended at an earlier NUL.
    i += m;
    const size_t vs = FT_value_size(def.type, def.length);
    if (vs > n - i) return FT_ERR_CORRUPT;
    def.value.assign(d.begin() + static_cast<std::ptrdiff_t>(i),
                     d.begin() + static_cast<std::ptrdiff_t>(i + vs));
    i += vs;
    out.push_back(std::move(def));
  }
  return FT_OK;
}

// Same walk as FT_parse_attr_defs without the name part, but a type above 5 is an error here.
// Success is 0, and as there, entries read before an error stay in out.
int FT_parse_attr_data(FT_Bytes d, std::vector<FT_Attr_Def>& out) {
  out.clear();
  const size_t n = d.size();
  size_t i = 0;
  while (i < n) {
    FT_Attr_Def def;
    def.type = d[i++];
    if (def.type > FT_ATTR_STRING) return KTAB_ERR_ATT_READ;
    if (def.type == FT_ATTR_STRING) {
      if (i >= n) return KTAB_ERR_ATT_READ;
      def.length = d[i++];
    }
    const size_t vs = FT_value_size(def.type, def.length);
    if (vs > n - i) return KTAB_ERR_ATT_READ;
    def.value.assign(d.begin() + static_cast<std::ptrdiff_t>(i),
                     d.begin() + static_cast<std::ptrdiff_t>(i + vs));
    i += vs;
    out.push_back(std::move(def));
  }
  return 0;
}

// Limits are checked against the whole image, not the header's end_offset. out.defs points into
// image and is valid only as long as those bytes are.
int FT_block_at(FT_Bytes image, uint32_t offset, FT_Block_View& out) {
  // Resets the result first, so a failed call leaves an empty view marked deleted rather than the
  // previous block.
  out = FT_Block_View{};
  // Added in 64 bits, since an offset near the 32-bit limit would otherwise wrap and pass the
  // check.
  const uint64_t head_end = static_cast<uint64_t>(offset) + FT_BLOCK_HEAD_SIZE;
  if (head_end > image.size()) return FT_ERR_READ;
  const uint8_t* p = image.data() + offset;
  if (p[0] != FT_REC_ATTR_DEFS) return FT_ERR_CORRUPT;
  const int16_t length = static_cast<int16_t>(FT_get_u16(p + 2));
  if (length < 0) return FT_ERR_CORRUPT;
  if (head_end + static_cast<uint64_t>(length) > image.size()) return FT_ERR_READ;
  out.deleted = p[1];
  out.defs = image.subspan(static_cast<size_t>(head_end), static_cast<size_t>(length));
  return FT_OK;
}

// Callbacks run as records are met, so a visitor may already have seen the header and some records
// when an error is returned. The spans it gets point into image. The version is not checked here;
// a visitor that cares must look in its header callback.
int FT_scan_image(FT_Bytes image, const FT_Scan_Visitor& v, uint32_t& append_position) {
  // Stays at the header's end unless the whole walk succeeds; the computed position is stored just
  // before FT_OK.
  append_position = FT_HEADER_SIZE;
  if (image.size() < FT_HEADER_SIZE) return FT_ERR_READ;
  const FT_Header h = FT_decode_header(image);
  if (!FT_magic_ok(h)) return FT_ERR_NOT_KTAB;
  if (v.header) v.header(h);
  if (h.end_offset > image.size()) return FT_ERR_READ;
  const uint64_t end = h.end_offset;
  uint64_t p = FT_HEADER_SIZE;
  // Counts the header, features and blocks but not categories. When the categories come last, it
  // is the offset of the first one, where the next feature would go.
  uint64_t a = FT_HEADER_SIZE;
  while (p < end) {
    const uint8_t* r = image.data() + p;
    // Cannot lose bits: p is below end, which came from a 32-bit field.
    const uint32_t off = static_cast<uint32_t>(p);
    switch (r[0]) {
      case FT_REC_FEATURE:
        if (p + FT_FEATURE_SIZE > end) return FT_ERR_READ;
        if (v.feature) v.feature(off, image.subspan(static_cast<size_t>(p), FT_FEATURE_SIZE));
        p += FT_FEATURE_SIZE;
        a += FT_FEATURE_SIZE;
        break;
      case FT_REC_ATTR_DEFS: {
        // The length lies in bytes 2 and 3, so these must be inside the table before they are
        // read.
        if (p + 4 > end) return FT_ERR_READ;
        const int16_t length = static_cast<int16_t>(FT_get_u16(r + 2));
        if (length < 0) return FT_ERR_CORRUPT;
        const uint64_t size = FT_BLOCK_HEAD_SIZE + static_cast<uint64_t>(length);
        if (p + size > end) return FT_ERR_READ;
        if (v.block) {
          v.block(off, r[1],
                  image.subspan(static_cast<size_t>(p + FT_BLOCK_HEAD_SIZE),
                                static_cast<size_t>(length)));
        }
        p += size;
        a += size;
        break;
      }
      case FT_REC_CATEGORY: {
        if (p + FT_CATEGORY_HEAD_SIZE > end) return FT_ERR_READ;
        FT_Category c;
        c.record_type = r[0];
        c.number = r[1];
        c.deleted = r[2];
        c.next_offset = FT_get_u32(r + 4);
        c.name_length = r[8];
        // The stored length includes the terminator, so even an empty name has length 1 and 0
        // cannot be a valid record.
        if (c.name_length == 0) return FT_ERR_CORRUPT;
        if (p + FT_CATEGORY_HEAD_SIZE + c.name_length > end) return FT_ERR_READ;
        c.name = FT_field_text(r + FT_CATEGORY_HEAD_SIZE, c.name_length);
        if (v.category) v.category(off, c);
        // Moves p but not the append position, unlike the other two record types.
        p += FT_CATEGORY_HEAD_SIZE + c.name_length;
        break;
      }
      default:
        // An unknown type gives no size to step over, so the walk cannot go on.
        return FT_ERR_CORRUPT;
    }
  }
  append_position = static_cast<uint32_t>(a);
  return FT_OK;
}

namespace {

struct CodeText {
  unsigned code;
  const char* text;
};

// Codes to text, each code once. Several codes share a text, so going through the text can change
// the code: 302 gives "place text", which reads back as 130.
const CodeText kDigcmdWritten[] = {
    {50, "place lstring"},          {51, "place lstring stream"},
    {52, "place arc edge"},         {53, "place curve point"},
    {54, "place curve stream"},     {106, "place lstring"},
    {107, "place point"},           {108, "place lstring"},
    {109, "place lstring"},         {110, "place shape orthogonal"},
    {111, "place block"},           {112, "place block rotated"},
    {113, "place polygon edge"},    {116, "place circle center"},
    {117, "place circle diameter"}, {118, "place circle edge"},
    {130, "place text"},            {131, "place text tmatrx"},
    {132, "place text"},            {133, "place text above"},
    {134, "place text"},            {135, "place text fit"},
    {136, "place text on"},         {137, "place text"},
    {145, "place text"},            {146, "placet text tmatrx"},
    {147, "place text"},            {148, "place text"},
    {149, "place text"},            {150, "place text on"},
    {151, "place text on"},         {152, "place point"},
    {153, "place point"},           {160, "place cell absolute"},
    {161, "place cell absolute tmatrx"}, {162, "place cell absolute"},
    {163, "place cell absolute"},   {164, "place cell absolute"},
    {165, "place cell absolute"},   {166, "place cell absolute"},
    {302, "place text"},
};

// Text to code, where several texts may share a code, such as "place arc edge" and "place arc
// radius" for 52. Entries must be in small letters, because FT_digcmd_code folds its input before
// comparing.
const CodeText kDigcmdRead[] = {
    {50, "place lstring"},
    {50, "place lstring space"},
    {51, "place lstring stream"},
    {52, "place arc edge"},
    {52, "place arc center"},
    {52, "place arc radius"},
    {52, "place arc tangent"},
    {53, "place curve point"},
    {53, "place curve space"},
    {54, "place curve stream"},
    {107, "place point"},
    {107, "place point string continuos"},
    {107, "place point string disjoint"},
    {110, "place shape orthogonal"},
    {111, "place block"},
    {112, "place block rotated"},
    {113, "place polygon edge"},
    {116, "place circle center"},
    {117, "place circle diameter"},
    {117, "place circle radius"},
    {118, "place circle edge"},
    {130, "place text"},
    {133, "place text above"},
    {133, "place text below"},
    {135, "place text fit"},
    {135, "place text fvi"},
    {136, "place text on"},
    {160, "place cell absolute"},
    {161, "place cell absolute tmatrx"},
};

const CodeText kJustification[] = {
    {0, "LB"}, {1, "LC"}, {2, "LU"}, {6, "CB"}, {7, "CC"},
    {8, "CU"}, {12, "RB"}, {13, "RC"}, {14, "RU"},
};

}  // namespace

const char* FT_digcmd_text(unsigned code) {
  for (const auto& e : kDigcmdWritten) {
    if (e.code == code) return e.text;
  }
  return "";
}

// 50 is both a real code, "place lstring", and the answer for unusable text, so a caller cannot
// tell the two apart from the result.
uint16_t FT_digcmd_code(const char* text) {
  if (text == nullptr) return 50;
  std::string lower(text);
  if (lower.empty() || lower.size() > 79) return 50;
  for (char& c : lower) {
    // Folds by hand so that the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& e : kDigcmdRead) {
    if (lower == e.text) return static_cast<uint16_t>(e.code);
  }
  return 50;
}

// Codes in the gaps, such as 3 to 5, come out as "CC", which FT_justification_code turns into 7.
const char* FT_justification_text(unsigned code) {
  for (const auto& e : kJustification) {
    if (e.code == code) return e.text;
  }
  return "CC";
}

// The match is case-sensitive: "lb" gives the fallback.
uint8_t FT_justification_code(const char* text, uint8_t fallback) {
  if (text == nullptr) return fallback;
  for (const auto& e : kJustification) {
    if (std::strcmp(text, e.text) == 0) return static_cast<uint8_t>(e.code);
  }
  return fallback;
}

std::string FT_dump_attr_defs(FT_Bytes defs) {
  std::vector<FT_Attr_Def> list;
  FT_parse_attr_defs(defs, list);  // a malformed tail lists what came before it
  std::string out;
  for (const auto& d : list) {
    // The field widths are chosen so that the lines end in the same column, 53: here 14 letters of
    // label and 39 for the name.
    out += platform::format("Attribute Name%39s\n", d.name.c_str());
    // An entry with a type above 5 has an empty value, so v must not be read for it; the default
    // case leaves it alone. For the other types the parser has made sure that the value has its
    // full size.
    const uint8_t* v = d.value.data();
    switch (d.type) {
      case FT_ATTR_CHAR:
        out += platform::format("Attribute Value (CHAR)%31c\n", static_cast<char>(v[0]));
        break;
      case FT_ATTR_SHORT:
        out += platform::format("Attribute Value (SHORT)%30d\n",
                                static_cast<int>(static_cast<int16_t>(FT_get_u16(v))));
        break;
      case FT_ATTR_LONG:
        out += platform::format("Attribute Value (LONG)%31d\n",
                                static_cast<int>(static_cast<int32_t>(FT_get_u32(v))));
        break;
      case FT_ATTR_FLOAT:
        out += platform::format("Attribute Value (FLOAT)%30.5f\n",
                                static_cast<double>(get_f32(v)));
        break;
      case FT_ATTR_DOUBLE:
        out += platform::format("Attribute Value (DOUBLE)%29.5f\n", FT_get_f64(v));
        break;
      case FT_ATTR_STRING: {
        const std::string text = FT_field_text(v, d.value.size());
        const int n = d.length;
        // The width shrinks as the number in brackets gains a digit, 1 + 26, 2 + 25 or 3 + 24,
        // which keeps the total at 27 and the column in place.
        if (n < 10) {
          out += platform::format("Attribute Value (STRING)[%d]%26s\n", n, text.c_str());
        } else if (n < 100) {
          out += platform::format("Attribute Value (STRING)[%d]%25s\n", n, text.c_str());
        } else {
          out += platform::format("Attribute Value (STRING)[%d]%24s\n", n, text.c_str());
        }
        break;
      }
      default:
        break;
    }
    out += "\n";
  }
  return out;
}

std::string FT_type_name(uint8_t type) {
  static const char* const kNames[] = {"CHAR", "SHORT", "LONG", "FLOAT", "DOUBLE", "STRING"};
  if (type <= FT_ATTR_STRING) return kNames[type];
  return "TYPE" + std::to_string(type);
}

namespace {

// Escapes the backslash and just the quote in use, so an apostrophe inside a STRING stays as it
// is. c is unsigned so that bytes from 0x80 up take the hex branch: a newline gives \x0A, and 0xE9
// gives \xE9.
void append_char(std::string& out, unsigned char c, char quote) {
  if (c == '\\' || c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    out += platform::format("\\x%02X", c);
  }
}

// Without a precision, to_chars gives the fewest digits that read back to the same value. It must
// be called with the value's own type: 0.1f prints as 0.1, but widened to double it would show the
// float's rounding error. No NUL is written, so r.ptr marks the end.
template <typename T>
std::string shortest(T value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace

// Can be given entries that did not come from the parsers, so the value's size is checked before
// any byte of it is read; a short one gives "?". A type above 5 needs no bytes and gives an empty
// text.
std::string FT_format_value(const FT_Attr_Def& def) {
  const uint8_t* v = def.value.data();
  if (def.value.size() < FT_value_size(def.type, def.length)) return "?";
  switch (def.type) {
    case FT_ATTR_CHAR: {
      std::string out = "'";
      append_char(out, v[0], '\'');
      return out + "'";
    }
    case FT_ATTR_SHORT: return std::to_string(static_cast<int16_t>(FT_get_u16(v)));
    case FT_ATTR_LONG: return std::to_string(static_cast<int32_t>(FT_get_u32(v)));
    case FT_ATTR_FLOAT: return shortest(get_f32(v));
    case FT_ATTR_DOUBLE: return shortest(FT_get_f64(v));
    case FT_ATTR_STRING: {
      std::string out = "\"";
      // Stops at the first NUL, so bytes stored after it are not shown.
      for (unsigned char c : FT_field_text(v, def.value.size())) append_char(out, c, '"');
      return out + "\"";
    }
    default: return "";
  }
}
