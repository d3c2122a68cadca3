// Attribute and pointer files.
#include "ftable/ktab.h"

#include <cstring>
#include <ctime>

#include "ftable/ft_format.h"
#include "ftable/ft_io.h"
#include "ftable/ftable.h"

namespace {

// Sentinel that no offset computed here can equal: they all come from 32-bit numbers, so read_at
// finds a mismatch and seeks.
constexpr uint64_t kUnknown = UINT64_MAX;

struct Pair {
  ftio::FilePtr ptr;
  ftio::FilePtr att;
  // Reading records in order needs no seek (a seek throws the stream's buffer
  // away): where each file stands after this library's last read, kUnknown
  // after anything else; and the pointer header read last, valid until this
  // process writes the pair or opens another.
  uint64_t ptr_at = kUnknown;
  uint64_t att_at = kUnknown;
  bool header_valid = false;
  KTAB_Ptr_Header header;
};

Pair& files() {
  static Pair p;
  return p;
}

// Needed before any seek, read or write that bypasses read_at. With a stale position, read_at
// would skip its seek and read from the wrong place.
void forget_positions() {
  files().ptr_at = kUnknown;
  files().att_at = kUnknown;
  files().header_valid = false;
}

// The cache is dropped first, so a failed seek or short read cannot leave an old header marked
// valid. Only 16 of the 512 bytes are decoded, but reading them all leaves the stream exactly at
// the entry of record 1.
int read_ptr_header(KTAB_Ptr_Header& h) {
  std::FILE* f = files().ptr.get();
  uint8_t raw[KTAB_PTR_HEADER_SIZE];
  forget_positions();
  if (!ftio::seek(f, 0)) return KTAB_ERR_PTR_SEEK;
  if (!ftio::read_exact(f, raw, sizeof raw)) return KTAB_ERR_PTR_READ;
  h.record_count = FT_get_u32(raw);
  h.att_end = FT_get_u32(raw + 4);
  h.word_8 = static_cast<int32_t>(FT_get_u32(raw + 8));
  h.word_12 = static_cast<int32_t>(FT_get_u32(raw + 12));
  files().ptr_at = KTAB_PTR_HEADER_SIZE;
  files().header = h;
  files().header_valid = true;
  return 0;
}

// Reads n bytes at offset, seeking only when the file stands elsewhere.
bool read_at(std::FILE* f, uint64_t& at, uint64_t offset, void* buffer, size_t n) {
  // Callers see a failed seek as a read error, since both give false.
  if (at != offset && !ftio::seek(f, offset)) {
    at = kUnknown;
    return false;
  }
  if (!ftio::read_exact(f, buffer, n)) {
    at = kUnknown;
    return false;
  }
  at = offset + n;
  return true;
}

int check_open() {
  if (!files().ptr) return KTAB_ERR_PTR_NOT_OPEN;
  if (!files().att) return KTAB_ERR_ATT_NOT_OPEN;
  return 0;
}

// Entries are 4 bytes and numbering starts at 1, so record 1 sits at 512, right behind the header,
// and record 3 at 520. Widening before the multiplication keeps large numbers from wrapping at 32
// bits.
uint64_t entry_offset(uint32_t number) { return 508 + 4 * static_cast<uint64_t>(number); }

// The current pair is closed before the new one is tried, and the handles are stored only once
// both files are open. A failure therefore leaves no pair open, never half of one.
int open_pair(const std::string& base) {
  KTABclose_att_tables();
  forget_positions();
  ftio::FilePtr ptr = ftio::open(base + ".ptr", "r+b");
  if (!ptr) return KTAB_ERR_PTR_OPEN;
  ftio::FilePtr att = ftio::open(base + ".att", "r+b");
  if (!att) return KTAB_ERR_ATT_OPEN;
  files().ptr = std::move(ptr);
  files().att = std::move(att);
  return 0;
}

int create_pair(const std::string& base) {
  {
    ftio::FilePtr ptr = ftio::open(base + ".ptr", "wb");
    if (!ptr) return KTAB_ERR_PTR_OPEN;
    uint8_t head[KTAB_PTR_HEADER_SIZE] = {};
    // Reads back as word_8 = -1. The zero count and zero att_end around it make the first record
    // number 1, at offset 0 of the attribute file.
    FT_put_u32(head + 8, 0xFFFFFFFFu);
    if (!ftio::write_exact(ptr.get(), head, sizeof head)) return KTAB_ERR_PTR_WRITE;
    if (!ftio::close(ptr)) return KTAB_ERR_PTR_CLOSE;
  }
  ftio::FilePtr att = ftio::open(base + ".att", "wb");
  if (!att) return KTAB_ERR_ATT_OPEN;
  if (!ftio::close(att)) return KTAB_ERR_ATT_CLOSE;
  return 0;
}

}  // namespace

int KTABopen_att_tables(const std::string& base) { return open_pair(base); }

int KTABcreate_att_tables(const std::string& base) {
  if (open_pair(base) == 0) return 0;
  const int rc = create_pair(base);
  if (rc != 0) return rc;
  // The handles used for creation were write-only and are closed by now, so the pair is opened
  // again for reading and writing.
  return open_pair(base);
}

// Both closes are attempted even if the first fails; the pointer file's error wins.
int KTABclose_att_tables() {
  forget_positions();
  int rc = 0;
  if (!ftio::close(files().ptr)) rc = KTAB_ERR_PTR_CLOSE;
  if (!ftio::close(files().att) && rc == 0) rc = KTAB_ERR_ATT_CLOSE;
  return rc;
}

int KTABget_att_record(int32_t number, KTAB_Att_Record& record) {
  // The reserved range runs downwards, so this accepts -18 to -10. It comes before check_open and
  // works with no pair open.
  if (number <= KTAB_FIRST_RESERVED && number >= KTAB_LAST_RESERVED) {
    record.count = 0;
    record.length = 0;
    record.number = number;
    std::memset(record.fcode, 0, sizeof record.fcode);
    // -10 gives -10 + 1 + 10 = 1, and -18 gives 9. The six characters fit the field, whose cleared
    // remainder terminates them.
    const std::string code = "isdc_" + std::to_string(KTAB_FIRST_RESERVED + 1 - number);
    std::memcpy(record.fcode, code.data(), code.size());
    return 0;
  }
  int rc = check_open();
  if (rc != 0) return rc;
  KTAB_Ptr_Header h = files().header;
  if (!files().header_valid) {
    rc = read_ptr_header(h);
    if (rc != 0) return rc;
  }
  // The sign test comes first, so the cast never sees a negative number.
  if (number <= 0 || static_cast<uint32_t>(number) > h.record_count) return KTAB_ERR_RANGE;

  Pair& p = files();
  uint8_t entry[4];
  if (!read_at(p.ptr.get(), p.ptr_at, entry_offset(static_cast<uint32_t>(number)), entry, sizeof entry))
    return KTAB_ERR_PTR_READ;

  uint8_t head[KTAB_RECORD_HEAD_SIZE];
  if (!read_at(p.att.get(), p.att_at, FT_get_u32(entry), head, sizeof head)) return KTAB_ERR_ATT_READ;
  const int16_t length = static_cast<int16_t>(FT_get_u16(head + 2));
  // Rejected before the conversion to size_t, which would turn a negative length into a huge
  // allocation.
  if (length < 0) return KTAB_ERR_ATT_READ;
  std::vector<uint8_t> data(static_cast<size_t>(length));
  // The head read has just moved att_at to the first data byte, so this continues from there
  // without a seek.
  if (!read_at(p.att.get(), p.att_at, p.att_at, data.data(), data.size())) return KTAB_ERR_ATT_READ;

  // The caller's record is filled only after every read has succeeded.
  record.kind = head[0];
  record.count = head[1];
  record.length = length;
  record.number = static_cast<int32_t>(FT_get_u32(head + 4));
  std::memcpy(record.fcode, head + 8, sizeof record.fcode);
  record.fcode[sizeof record.fcode - 1] = 0;
  record.data = std::move(data);
  return 0;
}

// Nothing is reserved: repeated calls give the same number until a record is added.
int KTABnext_att_record(int32_t& number) {
  if (!files().ptr) return KTAB_ERR_PTR_NOT_OPEN;
  KTAB_Ptr_Header h;
  const int rc = read_ptr_header(h);
  if (rc != 0) return rc;
  if (h.record_count >= static_cast<uint32_t>(INT32_MAX)) return KTAB_ERR_RANGE;
  number = static_cast<int32_t>(h.record_count + 1);
  return 0;
}

int KTABadd_att_record(int32_t& number, KTAB_Att_Record& record) {
  int rc = check_open();
  if (rc != 0) return rc;
  KTAB_Ptr_Header h;
  rc = read_ptr_header(h);
  if (rc != 0) return rc;
  if (h.record_count >= static_cast<uint32_t>(INT32_MAX)) return KTAB_ERR_RANGE;
  if (record.data.size() > 32767) return KTAB_ERR_ATT_WRITE;
  forget_positions();  // the writes below move both files and change the header
  // Summed in 64 bits so that passing the 32-bit limit is noticed before anything is written. With
  // att_end 100 and 10 data bytes, the new end is 134.
  const uint64_t new_end = static_cast<uint64_t>(h.att_end) + KTAB_RECORD_HEAD_SIZE + record.data.size();
  if (new_end > UINT32_MAX) return KTAB_ERR_ATT_WRITE;

  std::FILE* att = files().att.get();
  // Writing starts at the header's att_end, not at the physical end of file, so bytes left by an
  // append that never reached the header are overwritten.
  if (!ftio::seek(att, h.att_end)) return KTAB_ERR_ATT_SEEK;
  const uint32_t n = h.record_count + 1;
  record.number = static_cast<int32_t>(n);
  record.length = static_cast<int16_t>(record.data.size());
  uint8_t head[KTAB_RECORD_HEAD_SIZE] = {};
  head[0] = record.kind;
  head[1] = record.count;
  FT_put_u16(head + 2, static_cast<uint16_t>(record.length));
  FT_put_u32(head + 4, n);
  const std::string code = FT_field_text(reinterpret_cast<const uint8_t*>(record.fcode),
                                         sizeof record.fcode - 1);
  std::memcpy(head + 8, code.data(), code.size());
  if (!ftio::write_exact(att, head, sizeof head)) return KTAB_ERR_ATT_WRITE;
  if (!ftio::write_exact(att, record.data.data(), record.data.size())) return KTAB_ERR_ATT_WRITE;

  std::FILE* ptr = files().ptr.get();
  uint8_t entry[4];
  FT_put_u32(entry, h.att_end);
  if (!ftio::seek(ptr, entry_offset(n))) return KTAB_ERR_PTR_SEEK;
  if (!ftio::write_exact(ptr, entry, sizeof entry)) return KTAB_ERR_PTR_WRITE;

  // The header goes last: a record whose header update failed is not reachable.
  uint8_t top[8];
  // Just the count and att_end are rewritten; the rest of the header stays as it is in the file.
  FT_put_u32(top, n);
  FT_put_u32(top + 4, static_cast<uint32_t>(new_end));
  if (!ftio::seek(ptr, 0)) return KTAB_ERR_PTR_SEEK;
  if (!ftio::write_exact(ptr, top, sizeof top)) return KTAB_ERR_PTR_WRITE;
  if (!ftio::flush(att)) return KTAB_ERR_ATT_WRITE;
  if (!ftio::flush(ptr)) return KTAB_ERR_PTR_WRITE;
  number = static_cast<int32_t>(n);
  return 0;
}

// Needs a feature table for the lookup and an open pointer file, so the result may be an FT_ or a
// KTAB_ code. The record itself is not appended: the number in the linkage holds only if the next
// record added is this occurrence's.
int KTABmake_linkage(uint16_t* linkage, const std::string& code) {
  FT_Feature feature;
  int rc = FT_Get_Ftr_By_Ftr_Code(code, feature);
  if (rc != 0) return rc;
  int32_t number = 0;
  rc = KTABnext_att_record(number);
  if (rc != 0) return rc;
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  const int day = local ? local->tm_mday : 1;
  const int month = local ? local->tm_mon + 1 : 1;
  const int year = local ? local->tm_year : 0;
  // The record number is split low word first: 70000 becomes 4464 and 1. The date packs the day
  // below the month, so 5 March gives 0x0305, and the year counts from 1900, so 2024 gives 0x017C.
  const uint16_t words[12] = {
      0x100B,
      static_cast<uint16_t>(KTAB_LINKAGE_USER_ID),
      0,
      feature.category,
      feature.digcmd,
      0,
      0,
      static_cast<uint16_t>(feature.ftype & 0xF),
      static_cast<uint16_t>(static_cast<uint32_t>(number) & 0xFFFF),
      static_cast<uint16_t>(static_cast<uint32_t>(number) >> 16),
      static_cast<uint16_t>((day & 0xFF) | (month << 8)),
      static_cast<uint16_t>((year & 0xFF) | (1 << 8)),
  };
  if (linkage != nullptr) std::memcpy(linkage, words, sizeof words);
  return 0;
}
