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

}  // namespace ftstate
