// The state of the open table, shared by the library's own sources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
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

// A list key: the text and the order in which it was entered, so that among
// equal texts the one entered last sorts first and is found.
struct Key {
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

struct Lists {
  List by_code;
  List by_name;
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
  // Where each live record's two list entries are, for rewriting in place.
  std::unordered_map<uint32_t, std::pair<List::iterator, List::iterator>> live_at;
};

State& state();
void clear_features();
const Node* find(const List& list, const std::string& key);

}  // namespace ftstate
