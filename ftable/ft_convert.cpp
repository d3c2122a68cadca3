// Conversion of an old-format table (400-byte feature records) to the current format.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ftable/ft_format.h"
#include "ftable/ft_io.h"
#include "ftable/ft_state.h"
#include "ftable/ftable.h"

namespace {

bool plain_start(const uint8_t* field) {
  const unsigned char c = field[0];
  return c != 0 && !std::isspace(c) && !std::iscntrl(c);
}

// A path that ends inside its field and holds only printing characters other than the blank.
bool clean_path(const uint8_t* field, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    const unsigned char c = field[i];
    if (c == 0) return true;
    if (c == ' ' || !std::isprint(c)) return false;
  }
  return false;
}

void convert_record(const uint8_t* o, uint8_t* n) {
  std::memset(n, 0, FT_FEATURE_SIZE);
  std::memcpy(n, o, 99);
  n[0] = FT_REC_FEATURE;
  const int32_t ftype = static_cast<int32_t>(FT_get_u32(o + 68));
  FT_put_u32(n + 68, static_cast<uint32_t>(ftype >= 1 && ftype <= 3 ? ftype - 1 : 1));
  if (plain_start(o + 99)) std::memcpy(n + 99, o + 99, 13);
  std::memcpy(n + 112, o + 112, 32);   // cellscale .. alt_width
  std::memcpy(n + 152, o + 144, 3);    // aux_byte_1 .. 3
  FT_put_f64(n + 144, static_cast<double>(o[147]));
  std::memcpy(n + 155, o + 148, 2);    // aux_byte_4, 5
  std::memcpy(n + 157, o + 150, 21);   // aux_text_1
  if (plain_start(o + 171)) std::memcpy(n + 178, o + 171, 9);
  std::memcpy(n + 188, o + 180, 4);    // aux_long_1
  std::memcpy(n + 192, o + 184, 40);   // fangle, alt_angle, aux_double_1 .. 3
  std::memcpy(n + 232, o + 224, 10);   // digcmd .. digcmd_5
  std::memcpy(n + 248, o + 240, 16);   // streamdelta, streamtolerance
  std::memcpy(n + 264, o + 256, 32);   // aux_double_4 .. 7
  FT_put_f64(n + 296, 1.0);            // aux_double_8
  FT_put_u32(n + 304, 50);             // aux_long_2
  FT_put_u32(n + 308, 50);             // aux_long_3
  std::memcpy(n + 312, o + 288, 2);    // snaptolerance
  if (clean_path(o + 290, 51)) std::memcpy(n + 314, o + 290, 51);
  std::memcpy(n + 365, o + 341, 51);   // aux_text_3
}

// Loads the old table whole and checks its header and end; FT_OK, or the
// failure's code with its message.
int load_old_table(const std::string& old_path, ftio::Buffer& image, FT_Header& header, std::string& message) {
  const int rc = ftio::load_file(old_path, image, ftstate::kTableCodes);
  if (rc == FT_ERR_OPEN) {
    message = "FEATURE TABLE " + old_path + " DOES NOT EXIST\n";
    return rc;
  }
  if (rc == FT_ERR_SEEK) {
    message = "ERROR SEEKING FILE POSITION\n";
    return rc;
  }
  if (rc != FT_OK || image.size() < FT_HEADER_SIZE) {
    message = "ERROR READING FILE\n";
    return rc != FT_OK ? rc : FT_ERR_READ;
  }
  header = FT_decode_header(image);
  if (!FT_magic_ok(header)) {
    message = "THE OLD FEATURE TABLE " + old_path + " DOES NOT BELONG TO KTAB\n";
    return FT_ERR_NOT_KTAB;
  }
  if (header.version != 1) {
    message = "THE OLD FEATURE TABLE HAS WRONG VERSION NUMBER\n";
    return FT_ERR_CORRUPT;
  }
  if (header.end_offset > image.size()) {
    message = "ERROR READING FILE\n";
    return FT_ERR_READ;
  }
  return FT_OK;
}

constexpr const char* kWriteFailed = "ERROR SEEKING THE NEW FEATURE TABLE\n";

// The new table as it is written: records follow the header in the order
// the old table holds them.
struct NewTable {
  std::FILE* f = nullptr;
  uint64_t w = FT_HEADER_SIZE;        // write position in the new file
  uint64_t features_end = FT_HEADER_SIZE;  // just past the last feature or block written
  std::string& message;

  // Writes n bytes at the write position; false (failure's message kept) when
  // they do not all reach the file or would pass the 32-bit offsets.
  bool put(const uint8_t* bytes, size_t n, const char* failure) {
    if (w + n > UINT32_MAX || !ftio::write_exact(f, bytes, n)) {
      message = failure;
      return false;
    }
    w += n;
    return true;
  }
};

// Copies the old table's records into the new one: features converted with
// their current attribute block behind them, categories as they are;
// superseded blocks stay behind. FT_OK, or the failure's code with its
// message.
int copy_records(const ftio::Buffer& image, uint64_t end, const std::string& old_path, NewTable& out) {
  auto corrupt = [&]() {
    out.message = "CORRUPTED FEATURE TABLE " + old_path + "\n";
    return FT_ERR_CORRUPT;
  };
  auto short_read = [&]() {
    out.message = "ERROR READING FILE\n";
    return FT_ERR_READ;
  };
  uint64_t p = FT_HEADER_SIZE;
  while (p < end) {
    const uint8_t* r = image.data() + p;
    switch (r[0]) {
      case FT_REC_FEATURE: {
        if (p + FT_OLD_FEATURE_SIZE > end) return short_read();
        uint8_t rec[FT_FEATURE_SIZE];
        convert_record(r, rec);
        const uint32_t old_block = FT_get_u32(r + 392);
        FT_Block_View block;
        if (static_cast<int32_t>(old_block) > 0) {
          const int b = FT_block_at(image, old_block, block);
          if (b == FT_ERR_CORRUPT) return corrupt();
          if (b != FT_OK) return short_read();
          FT_put_u32(rec + 416, static_cast<uint32_t>(out.w + FT_FEATURE_SIZE));
        }
        if (!out.put(rec, sizeof rec, kWriteFailed)) return FT_ERR_WRITE;
        if (static_cast<int32_t>(old_block) > 0 &&
            !out.put(image.data() + old_block, FT_BLOCK_HEAD_SIZE + block.defs.size(), kWriteFailed)) {
          return FT_ERR_WRITE;
        }
        out.features_end = out.w;
        p += FT_OLD_FEATURE_SIZE;
        break;
      }
      case FT_REC_ATTR_DEFS: {
        // Blocks travel with their features; superseded ones are dropped.
        if (p + FT_BLOCK_HEAD_SIZE > end) return short_read();
        const int16_t length = static_cast<int16_t>(FT_get_u16(r + 2));
        if (length < 0) return corrupt();
        p += FT_BLOCK_HEAD_SIZE + static_cast<uint64_t>(length);
        if (p > end) return short_read();
        break;
      }
      case FT_REC_CATEGORY: {
        if (p + FT_CATEGORY_HEAD_SIZE > end) return short_read();
        const size_t size = FT_CATEGORY_HEAD_SIZE + r[8];
        if (r[8] == 0) return corrupt();
        if (p + size > end) return short_read();
        std::vector<uint8_t> cat(r, r + size);
        FT_put_u32(cat.data() + 4, static_cast<uint32_t>(out.w + size));  // its new position
        if (!out.put(cat.data(), cat.size(), "ERROR WRITING NEW CATEGORY RECORD\n")) return FT_ERR_WRITE;
        p += size;
        break;
      }
      default:
        return corrupt();
    }
  }
  return FT_OK;
}

}  // namespace

int FT_Convert(const std::string& old_path, const std::string& new_path, std::string& message) {
  message.clear();
  FT_close();
  ftio::FilePtr file = ftio::open(new_path, "wb");
  if (!file) {
    message = "ERROR IN OPENING THE NEW FEATURE TABLE\n";
    return FT_ERR_OPEN;
  }
  ftio::Buffer image;
  FT_Header old_header;
  int rc = load_old_table(old_path, image, old_header, message);
  if (rc != FT_OK) return rc;

  NewTable out{file.get(), FT_HEADER_SIZE, FT_HEADER_SIZE, message};
  if (!ftio::seek(out.f, FT_HEADER_SIZE)) {
    message = "ERROR SEEKING THE NEW FILE POSITION\n";
    return FT_ERR_SEEK;
  }
  rc = copy_records(image, old_header.end_offset, old_path, out);
  if (rc != FT_OK) return rc;

  FT_Header h;
  h.end_offset = static_cast<uint32_t>(out.w);
  h.category_offset = static_cast<uint32_t>(out.features_end);
  uint8_t head[FT_HEADER_SIZE];
  FT_encode_header(h, head);
  if (!ftio::seek(out.f, 0)) {
    message = "ERROR SEEKING THE NEW FILE POSITION\n";
    return FT_ERR_SEEK;
  }
  if (!ftio::write_exact(out.f, head, sizeof head)) {
    message = kWriteFailed;
    return FT_ERR_WRITE;
  }
  if (!ftio::close(file)) {
    message = "ERROR CLOSING THE NEW FEATURE TABLE\n";
    return FT_ERR_CLOSE;
  }
  return FT_OK;
}
