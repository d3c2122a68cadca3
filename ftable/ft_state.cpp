// The open feature table's state: its image, the lookup lists of features
// by code and name, the scan that fills them, and reads and writes at an
// offset of the table.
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

namespace ftstate {

int fold_compare(const std::string& a, const std::string& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a.c_str());
  const auto* q = reinterpret_cast<const unsigned char*>(b.c_str());
  for (;; ++p, ++q) {
    const int x = std::toupper(*p);
    const int y = std::toupper(*q);
    if (x != y || *p == 0) return x - y;
  }
}

std::string fold(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool KeyLess::operator()(const Key& a, const Key& b) const {
  const int c = a.folded.compare(b.folded);
  if (c != 0) return c < 0;
  return a.seq > b.seq;  // the newer of two equal keys comes first
}

void Index::add_scanned(Key key, const Node& node) { bulk.push_back(Entry{std::move(key), node}); }

void Index::finish_scan() {
  // Sequence numbers are unique, so the order is total and needs no stable sort.
  std::sort(bulk.begin(), bulk.end(),
            [](const Entry& a, const Entry& b) { return KeyLess{}(a.key, b.key); });
}

void Index::insert(Key key, const Node& node) { recent.emplace(std::move(key), node); }

namespace {

// The first bulk entry whose folded key is not below folded.
std::vector<Entry>::const_iterator bulk_from(const std::vector<Entry>& bulk,
                                             const std::string& folded) {
  return std::lower_bound(bulk.begin(), bulk.end(), folded,
                          [](const Entry& e, const std::string& k) { return e.key.folded < k; });
}

}  // namespace

const Node* Index::find(const std::string& folded) const {
  auto r = recent.lower_bound(Key{folded, {}, UINT64_MAX});
  if (r != recent.end() && r->first.folded == folded) return &r->second;
  for (auto b = bulk_from(bulk, folded); b != bulk.end() && b->key.folded == folded; ++b) {
    if (!b->dead) return &b->node;
  }
  return nullptr;
}

void Index::erase(const std::string& folded, uint32_t offset) {
  for (auto r = recent.lower_bound(Key{folded, {}, UINT64_MAX});
       r != recent.end() && r->first.folded == folded; ++r) {
    if (r->second.offset == offset) {
      recent.erase(r);
      return;
    }
  }
  auto b = bulk.begin() + (bulk_from(bulk, folded) - bulk.cbegin());
  for (; b != bulk.end() && b->key.folded == folded; ++b) {
    if (!b->dead && b->node.offset == offset) {
      b->dead = true;
      return;
    }
  }
}

std::vector<std::pair<const Key*, const Node*>> Index::walk() const {
  std::vector<std::pair<const Key*, const Node*>> out;
  auto r = recent.begin();
  auto b = bulk.begin();
  while (r != recent.end() || b != bulk.end()) {
    if (b != bulk.end() && b->dead) {
      ++b;
    } else if (b == bulk.end() || (r != recent.end() && KeyLess{}(r->first, b->key))) {
      out.emplace_back(&r->first, &r->second);
      ++r;
    } else {
      out.emplace_back(&b->key, &b->node);
      ++b;
    }
  }
  return out;
}

void Index::clear() {
  bulk.clear();
  recent.clear();
}

void Lists::clear() {
  by_code.clear();
  by_name.clear();
}

State& state() {
  static State s;
  return s;
}

void drop_image() {
  State& s = state();
  s.image.clear();
  s.image.shrink_to_fit();
  s.image_path.clear();
  s.image_ok = false;
}

void clear_features() {
  State& s = state();
  s.live.clear();
  s.deleted.clear();
}

// scanning: the entry goes to the bulk part, sorted when the scan ends.
void add_feature(uint32_t offset, uint8_t deleted, const std::string& code,
                 const std::string& name, uint8_t category, bool scanning) {
  State& s = state();
  Lists* lists = deleted == 0 ? &s.live : deleted == 1 ? &s.deleted : nullptr;
  if (lists == nullptr) return;
  const Node node{offset, category};
  const uint64_t seq = ++s.seq;
  if (scanning) {
    lists->by_code.add_scanned(Key{fold(code), code, seq}, node);
    lists->by_name.add_scanned(Key{fold(name), name, seq}, node);
  } else {
    lists->by_code.insert(Key{fold(code), code, seq}, node);
    lists->by_name.insert(Key{fold(name), name, seq}, node);
  }
}

void finish_scan() {
  State& s = state();
  for (Lists* l : {&s.live, &s.deleted}) {
    l->by_code.finish_scan();
    l->by_name.finish_scan();
  }
}

// Takes the live record with that code and name at offset out of both lists.
void remove_live(uint32_t offset, const std::string& code, const std::string& name) {
  State& s = state();
  s.live.by_code.erase(fold(code), offset);
  s.live.by_name.erase(fold(name), offset);
}

const Node* find(const Index& index, const std::string& key) {
  return index.find(fold(key.substr(0, key.find('\0'))));
}

void add_feature_record(uint32_t offset, FT_Bytes raw, bool scanning) {
  add_feature(offset, raw[1], FT_field_text(raw.data() + 2, 12),
              FT_field_text(raw.data() + 15, 50), raw[66], scanning);
}

int scan_table() {
  State& s = state();
  ftio::Buffer image;
  int rc = ftio::load_file(s.path, image, kTableCodes);
  uint32_t append = FT_HEADER_SIZE;
  if (rc == FT_OK) {
    FT_Scan_Visitor v;
    v.feature = [](uint32_t off, FT_Bytes raw) { add_feature_record(off, raw, true); };
    v.category = [&s](uint32_t, const FT_Category& c) {
      if (c.deleted == 0) s.categories.push_back(c);
    };
    rc = FT_scan_image(image, v, append);
  }
  if (rc == FT_ERR_NOT_KTAB) {
    std::printf(" THE FEATURE TABLE %s DOES NOT BELONG TO KTAB\n", s.path.c_str());
    std::fflush(stdout);
  } else if (rc == FT_ERR_CORRUPT) {
    std::printf("CORRUPTED FEATURE TABLE\n");
    std::fflush(stdout);
  }
  if (rc != FT_OK) {
    // Nothing half-read stays visible: a failed open leaves no lists.
    clear_features();
    s.categories.clear();
    drop_image();
    return rc;
  }
  finish_scan();
  s.image = std::move(image);
  s.image_path = s.path;
  s.image_ok = true;
  s.append = append;
  s.category_offset = append;
  return FT_OK;
}

bool image_in_use() {
  const State& s = state();
  return s.image_ok && s.image_path == s.path;
}

int read_at(uint64_t offset, uint8_t* out, size_t n) {
  const State& s = state();
  if (!image_in_use()) return ftio::read_at(s.path, offset, out, n, kTableCodes);
  if (offset > s.image.size() || n > s.image.size() - offset) return FT_ERR_READ;
  if (n > 0) std::memcpy(out, s.image.data() + offset, n);  // an empty image has no data to point at
  return FT_OK;
}

int write_at(uint64_t offset, const uint8_t* bytes, size_t n) {
  State& s = state();
  const bool mirrored = image_in_use();
  int rc = FT_OK;
  {
    ftio::FilePtr f = ftio::open(s.path, "r+b");
    if (!f) return FT_ERR_OPEN;
    if (!ftio::seek(f.get(), offset)) {
      rc = FT_ERR_SEEK;
    } else if (!ftio::write_exact(f.get(), bytes, n)) {
      rc = FT_ERR_WRITE;
    } else if (!ftio::close(f)) {
      rc = FT_ERR_CLOSE;
    }
  }
  if (!mirrored) return rc;
  if (rc != FT_OK) {
    drop_image();  // the file's content is no longer known
    return rc;
  }
  // Writing past the end of a file fills the gap with zero bytes; so does this.
  if (offset + n > s.image.size()) s.image.resize(static_cast<size_t>(offset + n), 0);
  if (n > 0) std::memcpy(s.image.data() + offset, bytes, n);
  return FT_OK;
}

}  // namespace ftstate
