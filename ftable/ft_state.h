// The state of the open table, shared by the library's own sources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ftable/ft_format.h"
#include "ftable/ft_io.h"
#include "ftable/ftable.h"

namespace ftstate {

inline constexpr ftio::Codes kTableCodes{FT_ERR_OPEN, FT_ERR_SEEK, FT_ERR_READ, FT_ERR_CLOSE};

// Case-folding comparison of two keys: toupper on each byte, then the
// difference at the first mismatch or at the end of the first string.
int fold_compare(const std::string& a, const std::string& b);

// Each byte through toupper. Comparing two folded strings byte by byte
// (unsigned) orders them exactly as fold_compare does.
std::string fold(const std::string& text);

// A list key: the folded text (what is compared), the text as stored, and the
// order in which it was entered, so that among equal texts the one entered
// last sorts first and is found.
struct Key {
  std::string folded;
  std::string text;
  uint64_t seq;
};
struct KeyLess {
  bool operator()(const Key& a, const Key& b) const;
};
struct Node {
  uint32_t offset;
  uint8_t category;
};
using List = std::map<Key, Node, KeyLess>;

// A lookup list. Records found by a scan go into `bulk`, sorted once when
// the scan ends (cache-friendly to build and to search); records written
// afterwards go into `recent`. Entries of `recent` are always newer than those
// of `bulk`, so a key is looked up in `recent` first.
struct Entry {
  Key key;
  Node node;
  bool dead = false;  // overwritten in place since the scan
};
struct Index {
  std::vector<Entry> bulk;
  List recent;
  void add_scanned(Key key, const Node& node);
  void finish_scan();
  void insert(Key key, const Node& node);
  const Node* find(const std::string& folded) const;
  void erase(const std::string& folded, uint32_t offset);
  std::vector<std::pair<const Key*, const Node*>> walk() const;
  void clear();
};

struct Lists {
  Index by_code;
  Index by_name;
  void clear();
};

struct State {
  std::string path;
  std::string mode;
  uint32_t append = FT_HEADER_SIZE;
  uint32_t category_offset = FT_HEADER_SIZE;
  std::vector<FT_Category> categories;
  Lists live;
  Lists deleted;
  uint64_t seq = 0;
  // The table file's whole content as this library last read or wrote it, so
  // that record reads need no file access. Valid only for image_path.
  ftio::Buffer image;
  std::string image_path;
  bool image_ok = false;
};

State& state();
void clear_features();
void drop_image();
const Node* find(const Index& index, const std::string& key);
void finish_scan();

// Takes the live record with that code and name at offset out of both lists.
void remove_live(uint32_t offset, const std::string& code, const std::string& name);

// Enters the feature record (its raw bytes) at offset into the lists;
// scanning: into the bulk part, sorted when the scan ends.
void add_feature_record(uint32_t offset, FT_Bytes raw, bool scanning);

// Reads the table at the state's path whole and fills the lists and the
// categories from it; the image is kept for later reads. FT_OK or the
// failure's code, which leaves no lists, no categories and no image; a table
// of another product and a corrupt one print their message on standard output.
int scan_table();

// Whether the kept image is the one of the table at the state's path.
bool image_in_use();

// Reads n bytes at offset from the kept image (FT_ERR_READ past its end), or
// from the file when no image is kept. FT_OK or the failure's code.
int read_at(uint64_t offset, uint8_t* out, size_t n);

// Writes n bytes at offset into the table's file and the kept image (a
// failed write drops the image: the file's content is no longer known).
// FT_OK or the failure's code.
int write_at(uint64_t offset, const uint8_t* bytes, size_t n);

}  // namespace ftstate
