// The open feature table: its public calls, reading and writing.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "ftable/ft_format.h"
#include "ftable/ft_io.h"
#include "ftable/ft_state.h"
#include "ftable/ftable.h"
#include "platform/text.h"

using namespace ftstate;

namespace {

// Expects a lowercased mode, which FT_open supplies. The comparison is exact, so "r+b" passes
// while "rb+" and modes without a "b" are refused.
bool valid_mode(const std::string& mode) {
  static const char* const kModes[] = {"rb", "wb", "ab", "r+b", "w+b", "a+b"};
  for (const char* m : kModes) {
    if (mode == m) return true;
  }
  return false;
}

// Goes through ftstate::read_at, so the bytes come from the kept image when it belongs to the
// current path and from the file otherwise. raw must have room for FT_FEATURE_SIZE bytes.
int read_feature_at(uint32_t offset, uint8_t* raw) {
  return read_at(offset, raw, FT_FEATURE_SIZE);
}

// The list supplies just the offset; the record itself is read and decoded anew on each call. On
// failure record is left as the caller passed it.
int get_feature(const Index& list, const std::string& key, FT_Feature& record) {
  const Node* node = find(list, key);
  if (node == nullptr) return FT_ERR_NO_FEATURE;
  uint8_t raw[FT_FEATURE_SIZE];
  const int rc = read_feature_at(node->offset, raw);
  if (rc != FT_OK) return rc;
  record = FT_decode_feature(FT_Bytes(raw, FT_FEATURE_SIZE));
  return FT_OK;
}

// Reads the definitions a feature record points at (none when the offset is 0
// or negative as a signed value).
int read_defs(uint32_t offset, std::vector<uint8_t>& defs) {
  defs.clear();
  if (static_cast<int32_t>(offset) <= 0) return FT_OK;
  // The block head holds the type in byte 0 and the length of the definitions in bytes 2 and 3;
  // the definitions follow it directly.
  uint8_t head[FT_BLOCK_HEAD_SIZE];
  int rc = read_at(offset, head, sizeof head);
  if (rc != FT_OK) return rc;
  if (head[0] != FT_REC_ATTR_DEFS) return FT_ERR_CORRUPT;
  // The length is a signed 16-bit value: stored as 0xFFFF it becomes -1 and the block counts as
  // corrupt, instead of asking for 65535 bytes.
  const int16_t length = static_cast<int16_t>(FT_get_u16(head + 2));
  if (length < 0) return FT_ERR_CORRUPT;
  defs.resize(static_cast<size_t>(length));
  return read_at(static_cast<uint64_t>(offset) + FT_BLOCK_HEAD_SIZE, defs.data(), defs.size());
}

void clear_template(KTAB_Att_Record& tmpl) {
  tmpl.count = 0;
  tmpl.length = 0;
  tmpl.data.clear();
}

}  // namespace

// Mode "rb" scans an existing table. The other modes start an empty feature list and write the
// categories already in memory, so FT_Set_Categories has to come before this call, and after any
// FT_close, which empties them.
int FT_open(const std::string& path, const std::string& mode) {
  const std::string m = platform::ascii_lower(mode);
  if (!valid_mode(m)) return FT_ERR_MODE;
  {
    // Opening and closing once tests the access and lets "wb" or "w+b" create or truncate the
    // file. It happens before the state is touched, so a failure here leaves the previously open
    // table usable.
    ftio::FilePtr f = ftio::open(path, m.c_str());
    if (!f) return FT_ERR_OPEN;
    if (!ftio::close(f)) return FT_ERR_CLOSE;
  }
  State& s = state();
  clear_features();
  drop_image();
  s.path = path;
  s.mode = m;
  s.append = FT_HEADER_SIZE;
  s.category_offset = FT_HEADER_SIZE;
  if (m == "rb") {
    // scan_table appends to the category list, so entries of the earlier table must go first.
    s.categories.clear();
    return scan_table();
  }
  // A new, empty table: the current category list and the header.
  if (ftio::load_file(path, s.image, kTableCodes) == FT_OK) {
    // Marking the image as this path's makes the writes in FT_Save reach it too. If the load
    // failed, the image stays unused and reads and writes go to the file alone.
    s.image_path = path;
    s.image_ok = true;
  }
  // With append at the end of the header, the category list lands right behind it. FT_Save does
  // not advance append, so the first new feature takes that same place.
  const int rc = FT_Save();
  s.append = FT_HEADER_SIZE;
  s.category_offset = FT_HEADER_SIZE;
  return rc;
}

int FT_Get_Ftr_By_Ftr_Code(const std::string& code, FT_Feature& record) {
  return get_feature(state().live.by_code, code, record);
}

int FT_Get_Ftr_By_Ftr_Name(const std::string& name, FT_Feature& record) {
  return get_feature(state().live.by_name, name, record);
}

// Returns the attribute names and builds in tmpl a record filled with the default values. An
// unknown code is no error here: the result is empty, count is 0 and status stays FT_OK.
std::vector<std::string> FT_Fetch_Attr(const std::string& code, int& count,
                                       KTAB_Att_Record& tmpl, int& status) {
  count = 0;
  status = FT_OK;
  clear_template(tmpl);
  const Node* node = find(state().live.by_code, code);
  if (node == nullptr) return {};

  uint8_t raw[FT_FEATURE_SIZE];
  status = read_feature_at(node->offset, raw);
  std::vector<uint8_t> defs;
  // Bytes 416 to 419 of a feature record hold the file offset of its definition block.
  if (status == FT_OK) status = read_defs(FT_get_u32(raw + 416), defs);
  std::vector<FT_Attr_Def> list;
  if (status == FT_OK) status = FT_parse_attr_defs(defs, list);
  if (status != FT_OK) return {};

  std::vector<std::string> names;
  for (const FT_Attr_Def& d : list) {
    // An entry of an unknown type has no value: leaving its type byte in the
    // template would make the record data unreadable.
    if (d.type > FT_ATTR_STRING) continue;
    // Each value in the template is its type byte, for a string also a length byte, then the
    // default's bytes. A string of length 4 thus takes 6 bytes.
    tmpl.data.push_back(d.type);
    if (d.type == FT_ATTR_STRING) tmpl.data.push_back(d.length);
    tmpl.data.insert(tmpl.data.end(), d.value.begin(), d.value.end());
    names.push_back(d.name);
  }
  count = static_cast<int>(names.size());
  tmpl.kind = 1;
  std::memset(tmpl.fcode, 0, sizeof tmpl.fcode);
  // Copies at most one byte less than the field holds, so the zeroed last byte remains as
  // terminator. The text is the caller's spelling of the code, which may differ in case from the
  // stored one.
  std::memcpy(tmpl.fcode, code.data(), std::min(code.size(), sizeof tmpl.fcode - 1));
  tmpl.count = static_cast<uint8_t>(count);
  tmpl.length = static_cast<int16_t>(tmpl.data.size());
  return names;
}

// The first category with the number wins. On a miss name still receives a printable placeholder,
// so callers that just display it may ignore the result.
int FT_Get_Cat_Name(std::string& name, int number) {
  for (const FT_Category& c : state().categories) {
    if (c.number == number) {
      name = c.name;
      return FT_OK;
    }
  }
  name = "**UNDEFINED**";
  return FT_ERR_NO_CATEGORY;
}

int FT_Get_Cat_Number(const std::string& name, int& number) {
  for (const FT_Category& c : state().categories) {
    // Names match without regard to case, as feature keys do.
    if (fold_compare(c.name, name) == 0) {
      number = c.number;
      return FT_OK;
    }
  }
  number = 0;
  return FT_ERR_NO_CATEGORY;
}

// Reads the named file directly, so no table need be open and the kept image plays no part.
// Version and error code share the return value; a file shorter than the header gives FT_ERR_READ.
int FT_Get_Version(const std::string& path) {
  uint8_t head[FT_HEADER_SIZE];
  const int rc = ftio::read_at(path, 0, head, sizeof head, kTableCodes);
  return rc != FT_OK ? rc : head[5];
}

// No file handle is held between calls, so closing just forgets the lists, the image and the
// categories. Nothing is written: call FT_Save first if features were appended.
int FT_close() {
  clear_features();
  drop_image();
  state().categories.clear();
  return FT_OK;
}

// The reference is to the live state: FT_Set_Categories, FT_close and an "rb" FT_open change the
// list behind it, and FT_Write_Attr_Defs updates its entries.
const std::vector<FT_Category>& FT_Categories() { return state().categories; }

std::vector<FT_List_Entry> FT_Features_By_Code() {
  std::vector<FT_List_Entry> out;
  // walk merges scanned and later entries in folded code order and skips dead ones. Features with
  // equal codes all appear, the newest first. The result holds copies, so later writes do not
  // disturb it.
  for (const auto& [key, node] : state().live.by_code.walk()) {
    out.push_back(FT_List_Entry{key->text, node->offset, node->category});
  }
  return out;
}

// Where the next new feature or definition block goes, and also where FT_Save puts the category
// list.
uint32_t FT_Append_Position() { return state().append; }

int FT_Init_Ftr(FT_Feature& record) {
  record = FT_Feature{};
  return FT_OK;
}

// Changes memory only; FT_Save brings the list to the file. The copy is complete before the state
// is replaced, so the list returned by FT_Categories may itself be passed in.
int FT_Set_Categories(const std::vector<FT_Category>& list) {
  std::vector<FT_Category> copy;
  copy.reserve(list.size());
  for (const FT_Category& e : list) {
    FT_Category c;
    c.number = e.number;
    c.deleted = e.deleted;
    // Cut at the first NUL or at 254 bytes, so that the length with its NUL is at most 255 and
    // fits the one-byte name_length.
    c.name = e.name.substr(0, std::min(e.name.find('\0'), size_t{254}));
    c.name_length = static_cast<uint8_t>(c.name.size() + 1);
    copy.push_back(std::move(c));
  }
  state().categories = std::move(copy);
  return FT_OK;
}

// Overwrites the live feature with the same code, or failing that the same name, and otherwise
// appends. Matching on either lets a feature be renamed or recoded in place, as long as the other
// key stays.
int FT_Write_Ftr(const FT_Feature& record) {
  State& s = state();
  if (s.mode == "rb") return FT_ERR_READ_ONLY;
  FT_Feature r = record;
  r.record_type = FT_REC_FEATURE;
  uint8_t raw[FT_FEATURE_SIZE];
  FT_encode_feature(r, raw);
  // The keys are read back from the encoded bytes, so the lookup uses the text as the 12- and
  // 50-byte fields store it, not the caller's longer one.
  const std::string code = FT_field_text(raw + 2, 12);
  const std::string name = FT_field_text(raw + 15, 50);

  const Node* target = find(s.live.by_code, code);
  // An empty name identifies nothing: matching it would overwrite an unrelated feature.
  if (target == nullptr && !name.empty()) target = find(s.live.by_name, name);
  if (target != nullptr) {
    // Copied out because remove_live may free the node that target points to.
    const uint32_t offset = target->offset;
    uint8_t old[FT_FEATURE_SIZE];
    // The old record must be read before it is overwritten: its code and name are the keys under
    // which the lists hold it, and either may differ from the new ones.
    int rc = read_feature_at(offset, old);
    if (rc != FT_OK) return rc;
    rc = write_at(offset, raw, sizeof raw);
    if (rc != FT_OK) return rc;
    remove_live(offset, FT_field_text(old + 2, 12), FT_field_text(old + 15, 50));
    // Byte 1 of the new record picks the lists: 0 enters it as live, 1 among the deleted, so
    // writing a record with that flag set is what takes a feature out of the lookups.
    add_feature_record(offset, FT_Bytes(raw, sizeof raw), false);
    return FT_OK;
  }
  // Offsets are stored in 32 bits; the sum is formed in 64 so that it cannot wrap around and pass
  // the test.
  if (static_cast<uint64_t>(s.append) + FT_FEATURE_SIZE > UINT32_MAX) return FT_ERR_WRITE;
  FT_put_u32(raw + 416, 0);  // a new record has no definitions until a block is written
  const uint32_t offset = s.append;
  // This overwrites the category list last saved at append; the next FT_Save writes it again
  // behind the new record. append moves only after success, so a failed write can be repeated at
  // the same place.
  const int rc = write_at(offset, raw, sizeof raw);
  if (rc != FT_OK) return rc;
  s.append += FT_FEATURE_SIZE;
  add_feature_record(offset, FT_Bytes(raw, sizeof raw), false);
  return FT_OK;
}

// Appends one encoded definition to block, which the caller builds up over several calls and hands
// to FT_Write_Attr_Defs. On an error the block is unchanged.
int FT_Add_Attr_Def(std::vector<uint8_t>& block, int type, const std::string& name,
                    const std::string& default_text, int length) {
  if (type < FT_ATTR_CHAR || type > FT_ATTR_STRING) return FT_ERR_ATTR_TYPE;
  if (type == FT_ATTR_STRING && (length < 0 || length > 255)) return FT_ERR_ATTR_TYPE;
  const std::string nm = name.substr(0, name.find('\0'));
  if (nm.empty() || nm.size() > 254) return FT_ERR_ATTR_NAME;
  const std::string text = default_text.substr(0, default_text.find('\0'));
  if (text.empty()) return FT_ERR_ATTR_DEFAULT;

  const uint8_t n = type == FT_ATTR_STRING ? static_cast<uint8_t>(length) : 0;
  // type, [n], name length, name with its NUL, value
  const size_t head = type == FT_ATTR_STRING ? 3 : 2;
  // For a string attribute "AB" of length 4, head is 3 and the value starts at 3 + 2 + 1 = 6:
  // type, 4, name length 3, "AB", NUL, value.
  const size_t at = head + nm.size() + 1;
  std::vector<uint8_t> entry(at + FT_value_size(static_cast<uint8_t>(type), n), 0);
  entry[0] = static_cast<uint8_t>(type);
  if (type == FT_ATTR_STRING) entry[1] = n;
  entry[head - 1] = static_cast<uint8_t>(nm.size() + 1);
  std::memcpy(entry.data() + head, nm.data(), nm.size());
  uint8_t* v = entry.data() + at;

  long long whole = std::strtoll(text.c_str(), nullptr, 10);
  // Text that is not a number gives 0, and a value beyond 32 bits becomes the nearest limit.
  whole = std::clamp<long long>(whole, INT32_MIN, INT32_MAX);
  switch (type) {
    case FT_ATTR_CHAR: v[0] = static_cast<uint8_t>(text[0]); break;
    // Keeps the low 16 bits: "-1" is stored as 0xFFFF and "70000" as 4464.
    case FT_ATTR_SHORT: FT_put_u16(v, static_cast<uint16_t>(whole & 0xFFFF)); break;
    case FT_ATTR_LONG: FT_put_u32(v, static_cast<uint32_t>(whole)); break;
    case FT_ATTR_FLOAT: {
      const float f = static_cast<float>(std::strtod(text.c_str(), nullptr));
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      FT_put_u32(v, bits);
      break;
    }
    case FT_ATTR_DOUBLE: FT_put_f64(v, std::strtod(text.c_str(), nullptr)); break;
    // A longer default is cut to the attribute's length; a shorter one is padded by the zeros the
    // entry was created with.
    case FT_ATTR_STRING: std::memcpy(v, text.data(), std::min<size_t>(text.size(), n)); break;
  }
  if (block.size() + entry.size() > static_cast<size_t>(FT_MAX_BLOCK_LENGTH)) {
    return FT_ERR_NO_MEMORY;
  }
  block.insert(block.end(), entry.begin(), entry.end());
  return FT_OK;
}

// Points the feature at a new block at the end of the records, marks the old block superseded and
// saves the categories behind it. An empty block removes the definitions by storing offset 0.
int FT_Write_Attr_Defs(const std::string& code, const std::vector<uint8_t>& block) {
  State& s = state();
  const Node* node = find(s.live.by_code, code);
  if (node == nullptr) return FT_ERR_NO_FEATURE;
  if (s.mode == "rb") return FT_ERR_READ_ONLY;
  if (block.size() > static_cast<size_t>(FT_MAX_BLOCK_LENGTH)) return FT_ERR_NO_MEMORY;
  const uint32_t offset = node->offset;
  const uint64_t block_end = static_cast<uint64_t>(s.append) + FT_BLOCK_HEAD_SIZE + block.size();
  if (!block.empty() && block_end > UINT32_MAX) return FT_ERR_WRITE;

  uint8_t raw[FT_FEATURE_SIZE];
  int rc = read_feature_at(offset, raw);
  if (rc != FT_OK) return rc;
  const uint32_t old_block = FT_get_u32(raw + 416);
  FT_put_u32(raw + 416, block.empty() ? 0 : s.append);
  rc = write_at(offset, raw, sizeof raw);
  if (rc != FT_OK) return rc;

  if (static_cast<int32_t>(old_block) > 0) {
    // Only a byte that really heads a definition block is marked; a stray
    // offset must not overwrite some other record.
    uint8_t type = 0;
    rc = read_at(old_block, &type, 1);
    // A failed read is passed over on purpose: an old offset outside the file has no block to
    // mark.
    if (rc == FT_OK && type == FT_REC_ATTR_DEFS) {
      const uint8_t superseded = 1;
      rc = write_at(static_cast<uint64_t>(old_block) + 1, &superseded, 1);
      if (rc != FT_OK) return rc;
    }
  }

  if (!block.empty()) {
    std::vector<uint8_t> bytes(FT_BLOCK_HEAD_SIZE, 0);
    bytes[0] = FT_REC_ATTR_DEFS;
    FT_put_u16(bytes.data() + 2, static_cast<uint16_t>(block.size()));
    bytes.insert(bytes.end(), block.begin(), block.end());
    // The block takes the place of the saved category list, so append must move past it before
    // FT_Save writes that list again.
    rc = write_at(s.append, bytes.data(), bytes.size());
    if (rc != FT_OK) return rc;
    s.append = static_cast<uint32_t>(block_end);
  }

  rc = FT_Save();
  if (rc != FT_OK) return rc;
  // The lists already hold every feature at its offset; what a fresh scan of
  // the saved file would change is the category list (all written live, with
  // their new positions) and the value kept for category_offset.
  uint32_t at = s.append;
  for (FT_Category& c : s.categories) {
    c.deleted = 0;
    at += FT_CATEGORY_HEAD_SIZE + c.name_length;
    c.next_offset = at;
  }
  s.category_offset = s.append;
  return FT_OK;
}

// Writes the category list at append, then the header. append stays put, so saving twice rewrites
// the same place and later records replace the list.
int FT_Save() {
  State& s = state();
  std::vector<uint8_t> bytes;
  uint64_t at = s.append;
  for (const FT_Category& c : s.categories) {
    FT_Category w = c;
    w.record_type = FT_REC_CATEGORY;
    w.deleted = 0;
    if (w.name_length == 0) w.name_length = static_cast<uint8_t>(std::min<size_t>(w.name.size(), 254) + 1);
    at += FT_CATEGORY_HEAD_SIZE + w.name_length;
    if (at > UINT32_MAX) return FT_ERR_WRITE;
    // Each category stores where the next one starts. With append at 1000 and entries of 20 and 30
    // bytes, the offsets are 1020 and 1050, and 1050 is also the header's end_offset.
    w.next_offset = static_cast<uint32_t>(at);
    FT_encode_category(w, bytes);
  }
  FT_Header h;
  h.end_offset = static_cast<uint32_t>(at);
  h.category_offset = s.category_offset;
  uint8_t head[FT_HEADER_SIZE];
  FT_encode_header(h, head);

  // The list goes first, so that a failure here leaves the old header in place.
  const int rc = write_at(s.append, bytes.data(), bytes.size());
  if (rc != FT_OK) return rc;
  return write_at(0, head, sizeof head);
}

// Copies the live features and their definition blocks to new_path and loads the lists with the
// new offsets. The path stays the old one, so FT_Set_Path(new_path) must follow before records are
// read or written, then FT_Save to write the categories and a current header.
int FT_Compact(const std::string& new_path) {
  State& s = state();
  ftio::Buffer image;
  int rc = ftio::load_file(s.path, image, kTableCodes);
  if (rc != FT_OK) return rc;
  if (image.size() >= FT_HEADER_SIZE && !FT_magic_ok(FT_decode_header(image))) {
    std::printf("THIS FILE DOES NOT BELONG TO KTAB\n");
    std::fflush(stdout);
    return FT_ERR_NOT_KTAB;
  }
  std::vector<uint32_t> live;
  FT_Scan_Visitor v;
  v.feature = [&live](uint32_t off, FT_Bytes raw) {
    if (raw[1] == 0) live.push_back(off);
  };
  uint32_t old_append = 0;
  rc = FT_scan_image(image, v, old_append);
  if (rc != FT_OK) return rc;

  ftio::Buffer out(image.begin(), image.begin() + FT_HEADER_SIZE);
  std::vector<uint32_t> placed;  // new offsets of the live features
  for (uint32_t off : live) {
    const uint64_t at = out.size();
    out.insert(out.end(), image.begin() + off, image.begin() + off + FT_FEATURE_SIZE);
    // Valid only until out grows again, so the new block offset has to be stored before the block
    // is inserted.
    uint8_t* rec = out.data() + at;
    const uint32_t old_block = FT_get_u32(rec + 416);
    FT_put_u32(rec + 416, 0);
    if (static_cast<int32_t>(old_block) > 0) {
      FT_Block_View block;
      rc = FT_block_at(image, old_block, block);
      if (rc != FT_OK) return rc;
      // The block is placed directly behind its feature, so its new offset is the feature's plus
      // FT_FEATURE_SIZE.
      FT_put_u32(rec + 416, static_cast<uint32_t>(at + FT_FEATURE_SIZE));
      out.insert(out.end(), image.begin() + old_block,
                 image.begin() + old_block + FT_BLOCK_HEAD_SIZE +
                     static_cast<std::ptrdiff_t>(block.defs.size()));
    }
    if (out.size() > UINT32_MAX) return FT_ERR_WRITE;
    placed.push_back(static_cast<uint32_t>(at));
  }

  // The new table is complete in memory by now, so errors in the old one leave new_path and the
  // open state untouched.
  ftio::FilePtr f = ftio::open(new_path, "wb");
  if (!f) return FT_ERR_OPEN;
  if (!ftio::write_exact(f.get(), out.data(), out.size())) return FT_ERR_WRITE;
  if (!ftio::close(f)) return FT_ERR_CLOSE;

  clear_features();
  s.image = std::move(out);
  s.image_path = new_path;
  s.image_ok = true;
  // The lists were just emptied, so the entries can go to the bulk part, which finish_scan must
  // then sort before any lookup.
  for (uint32_t at : placed) add_feature_record(at, FT_Bytes(s.image.data() + at, FT_FEATURE_SIZE), true);
  finish_scan();
  s.append = static_cast<uint32_t>(s.image.size());
  s.category_offset = s.append;
  return FT_OK;
}

int FT_Get_Path(std::string& path) {
  path = state().path;
  return FT_OK;
}

// Opens nothing and keeps lists and append. The image serves reads only while its own path equals
// this one, as it does after FT_Compact to the same path.
int FT_Set_Path(const std::string& path) {
  state().path = path;
  return FT_OK;
}

// Covers the table codes and the attribute-file codes in one switch, so the two sets must not
// share a value. The texts are literals and must not be freed.
const char* FT_Result_Text(int code) {
  switch (code) {
    case FT_OK: return "success";
    case FT_ERR_READ_ONLY: return "the table is open for reading only";
    case FT_ERR_OPEN: return "the file cannot be opened";
    case FT_ERR_SEEK: return "a seek failed";
    case FT_ERR_READ: return "a read failed or came short (truncated file or an offset past its end)";
    case FT_ERR_WRITE: return "a write failed";
    case FT_ERR_CLOSE: return "closing the file failed";
    case FT_ERR_CORRUPT: return "corrupt feature table (unknown record type or malformed record)";
    case FT_ERR_NO_CATEGORY: return "category not found";
    case FT_ERR_NO_FEATURE: return "feature not found";
    case FT_ERR_NOT_KTAB: return "not a feature table (magic is not KTAB)";
    case FT_ERR_MODE: return "invalid open mode";
    case FT_ERR_NO_MEMORY: return "the definition block cannot be enlarged";
    case FT_ERR_ATTR_TYPE: return "attribute type outside 0 to 5";
    case FT_ERR_ATTR_NAME: return "empty attribute name";
    case FT_ERR_ATTR_DEFAULT: return "empty default value";
    case KTAB_ERR_NO_MEMORY: return "no memory for a work buffer";
    case KTAB_ERR_PTR_NOT_OPEN: return "the pointer file is not open";
    case KTAB_ERR_ATT_NOT_OPEN: return "the attribute file is not open";
    case KTAB_ERR_PTR_OPEN: return "the pointer file cannot be opened";
    case KTAB_ERR_ATT_OPEN: return "the attribute file cannot be opened";
    case KTAB_ERR_PTR_SEEK: return "seek in the pointer file failed";
    case KTAB_ERR_ATT_SEEK: return "seek in the attribute file failed";
    case KTAB_ERR_PTR_READ: return "read from the pointer file failed (truncated or entry past its end)";
    case KTAB_ERR_ATT_READ: return "read from the attribute file failed (truncated, bad length or offset past its end)";
    case KTAB_ERR_PTR_WRITE: return "write to the pointer file failed";
    case KTAB_ERR_ATT_WRITE: return "write to the attribute file failed";
    case KTAB_ERR_PTR_CLOSE: return "closing the pointer file failed";
    case KTAB_ERR_ATT_CLOSE: return "closing the attribute file failed";
    case KTAB_ERR_RANGE: return "record number out of range";
    default: return "unknown result";
  }
}
