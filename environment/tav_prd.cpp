/*
 * Turns the product definition file into a sorted table in memory and hands out independent copies
 * of it. TAVget_all_prds calls load_table only while g_table is empty, then builds an array with
 * its own texts that the caller releases through TAVfree_prds. In load_table each line is trimmed
 * and parsed, and an accepted product has its environment variables set before the next line is
 * read. The table grows in a local vector and reaches g_table only after reading and closing
 * succeeded, so a failed load leaves no partial table, though variables set by then stay set.
 */
#include "environment/tav_prd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "environment/tav_text.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/install.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

// Lines longer than this are read in pieces, each piece taken as a line.
constexpr int kLineBuffer = 1000;
// Only the starting capacity; a file with more products makes the vector grow.
constexpr std::size_t kTableStep = 20;

// The loaded table owns its texts; callers get copies from TAVget_all_prds.
struct ProductRecord {
  std::int32_t number = 0;
  std::string name, directory, title, version, prefix;
};
// Being empty is the sign that nothing is loaded, so a file without products is read again on the
// next call.
std::vector<ProductRecord> g_table;

// Works on a terminated copy because TAVmbs_trim changes its text in place; the length lets a
// caller pass part of a line, such as the title between its quotes.
std::string trimmed(const char* text, std::size_t length) {
  std::vector<char> buf(text, text + length);
  buf.push_back('\0');
  TAVmbs_trim(buf.data());
  return std::string(buf.data());
}

// Searches by character instead of testing the last byte: in a multibyte code page the second byte
// of a character can have the separator's value.
bool ends_with_separator(const std::string& dir) {
  if (dir.empty()) return false;
  const char* last = TAVmbs_find_last_char(dir.c_str(), platform::kPathSeparator);
  return last != nullptr && last == dir.c_str() + dir.size() - 1;
}

// Accepts a word only when the whole of it is a number that fits: "12a" stops at the "a" and is
// refused, 3000000000 parses as a long long but fails the range test. out is untouched on failure.
bool parse_int32(const std::string& word, std::int32_t& out) {
  if (word.empty()) return false;
  // strtoll sets errno on overflow but does not reset it, so an old value would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || end == word.c_str() || *end != '\0') return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

struct ProductLine {
  std::string name, directory, title, version, prefix;
  std::int32_t number = 0;
};

// False for a line that is not a product (skipped).
bool parse_product_line(const std::string& line, ProductLine& p) {
  // Each word is a pointer into line with a length, and the next search starts where the last word
  // ended. The line abc /opt/abc "Tool One" 2.1 17 ABC gives name abc, directory /opt/abc, title
  // Tool One, version 2.1, number 17 and prefix ABC.
  std::size_t l1 = 0, l2 = 0;
  const char* w1 = TAVmbs_word(line.c_str(), &l1);
  if (w1 == nullptr) return false;
  const char* w2 = TAVmbs_word(w1 + l1, &l2);
  if (w2 == nullptr) return false;
  p.name.assign(w1, l1);
  if (p.name == "menus" || p.name == "ustn") return false;
  p.directory.assign(w2, l2);
  // The title runs from the first quote to the last one, so quotes inside it are kept as part of
  // the text.
  const char* first_quote = TAVmbs_find_char(line.c_str(), '"');
  const char* last_quote = TAVmbs_find_last_char(line.c_str(), '"');
  if (first_quote == nullptr || last_quote == first_quote) return false;
  // A second word that reaches past the opening quote belongs to the title, which means the line
  // has no directory.
  if (w2 + l2 > first_quote) return false;
  if (p.name.size() > static_cast<std::size_t>(kTavPrdNameMax) ||
      p.directory.size() > static_cast<std::size_t>(kTavPrdDirectoryMax))
    return false;
  p.title = trimmed(first_quote + 1, static_cast<std::size_t>(last_quote - first_quote - 1));

  const char* rest = last_quote + 1;
  std::size_t lv = 0, ln = 0, lp = 0;
  const char* wv = TAVmbs_word(rest, &lv);
  if (wv == nullptr) return false;
  p.version.assign(wv, lv);
  const char* wn = TAVmbs_word(wv + lv, &ln);
  if (wn == nullptr || !parse_int32(std::string(wn, ln), p.number)) return false;
  // The prefix is optional; left empty, it makes publish_product set nothing.
  const char* wp = TAVmbs_word(wn + ln, &lp);
  if (wp != nullptr) p.prefix.assign(wp, lp);
  return true;
}

// Sets PDIR and PBIN for a product with prefix P.
std::uint32_t publish_product(const ProductLine& p) {
  if (p.prefix.empty()) return TAV_SUCCESS;
  const std::string sep(1, platform::kPathSeparator);
  std::string dir = p.directory;
  if (!ends_with_separator(dir)) dir += sep;
  const std::string bin = dir + "bin" + sep;
  const std::string dir_name = p.prefix + "DIR";
  const std::string bin_name = p.prefix + "BIN";
  // The address of the name picks the value that goes with it. The DIR variable is set first and
  // stays set if the BIN one fails.
  for (const std::string* name : {&dir_name, &bin_name}) {
    if (!platform::set_env(*name, name == &dir_name ? dir : bin)) {
      TAVmsg_report(TAV_SETENV_FAILED, "%s", name->c_str());
      return TAV_SETENV_FAILED;
    }
  }
  return TAV_SUCCESS;
}

std::uint32_t load_table() {
  std::vector<ProductRecord> table;
  table.reserve(kTableStep);

  std::string path;
  bool default_path = false;
  // A TAVPRD that is set but empty counts as not set.
  if (auto v = platform::get_env("TAVPRD"); v && !v->empty()) {
    path = *v;
  } else {
    path = platform::default_product_definition_path();
    default_path = true;
  }
  platform::FilePtr file = platform::file_open(path, "r");
  if (!file) {
    TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", path.c_str());
    return TAV_FILE_OPEN_FAILED;
  }
  // Done only after the file has opened, so a default path that cannot be opened is not left
  // behind in TAVPRD.
  if (default_path && !platform::set_env("TAVPRD", path)) {
    TAVmsg_report(TAV_SETENV_FAILED, "%s", "TAVPRD");
    return TAV_SETENV_FAILED;
  }

  char buf[kLineBuffer];
  std::uint32_t st = TAV_SUCCESS;
  while (st == TAV_SUCCESS && platform::file_read_line(buf, sizeof buf, file.get()) != nullptr) {
    std::string line = trimmed(buf, std::strlen(buf));
    if (line.empty()) continue;
    ProductLine p;
    if (!parse_product_line(line, p)) continue;
    table.push_back(ProductRecord{p.number, p.name, p.directory, p.title, p.version, p.prefix});
    st = publish_product(p);
  }
  if (st != TAV_SUCCESS) return st;
  if (platform::file_error(file.get())) {  // a table read only in part is not used
    TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", path.c_str());
    return TAV_FILE_OPEN_FAILED;
  }
  if (!platform::file_close_input(file)) {
    TAVmsg_report(TAV_FILE_CLOSE_FAILED, "%s", path.c_str());
    return TAV_FILE_CLOSE_FAILED;
  }
  // Products with the same number keep their order in the file.
  std::stable_sort(table.begin(), table.end(),
                   [](const ProductRecord& a, const ProductRecord& b) { return a.number < b.number; });
  g_table = std::move(table);
  return TAV_SUCCESS;
}

}  // namespace

// Copies n bytes into n + 1 zeroed ones, so the last byte is the terminator. An empty text gives
// an empty string, not null.
char* TAVdup_text(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(TAVcalloc(n + 1, 1));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

void TAVfree_prds(TAVprd_def* list, std::int32_t count) {
  if (list == nullptr) return;
  for (std::int32_t i = 0; i < count; ++i) {
    TAVfree(list[i].title);
    TAVfree(list[i].version);
    TAVfree(list[i].prefix);
  }
  TAVfree(list);
}

void TAVprd_forget() {
  g_table.clear();
  g_table.shrink_to_fit();
}

// list and count are reset before anything can fail, so a caller that gets an error holds a null
// list and a count of 0.
std::uint32_t TAVget_all_prds(TAVprd_def** list, std::int32_t* count, std::uint32_t* status) {
  auto finish = [&](std::uint32_t st) {
    if (status != nullptr) *status = st;
    return st;
  };
  if (count != nullptr) *count = 0;
  if (list == nullptr) {
    TAVmsg_report(TAV_PRODUCTS_NOT_LOADED, "");
    return finish(TAV_PRODUCTS_NOT_LOADED);
  }
  *list = nullptr;
  if (g_table.empty()) {
    std::uint32_t st = load_table();
    if (st != TAV_SUCCESS) return finish(st);
  }
  if (g_table.empty()) return finish(TAV_SUCCESS);

  auto* copy = static_cast<TAVprd_def*>(TAVcalloc(g_table.size(), sizeof(TAVprd_def)));
  if (copy == nullptr) {
    TAVmsg_report(TAV_NO_MEMORY, "");
    return finish(TAV_NO_MEMORY);
  }
  const auto n = static_cast<std::int32_t>(g_table.size());
  for (std::int32_t i = 0; i < n; ++i) {
    const ProductRecord& src = g_table[static_cast<std::size_t>(i)];
    TAVprd_def& dst = copy[i];
    dst.number = src.number;
    dst.version_flag = 0;
    // Lengths were checked against both fields when the line was read.
    std::memcpy(dst.name, src.name.c_str(), src.name.size() + 1);
    std::memcpy(dst.directory, src.directory.c_str(), src.directory.size() + 1);
    dst.title = TAVdup_text(src.title.c_str());
    dst.version = TAVdup_text(src.version.c_str());
    dst.prefix = TAVdup_text(src.prefix.c_str());
    if (dst.title == nullptr || dst.version == nullptr || dst.prefix == nullptr) {
      // Passing i + 1 includes the record being filled, whose texts may be partly allocated; later
      // records own nothing yet.
      TAVfree_prds(copy, i + 1);
      TAVmsg_report(TAV_NO_MEMORY, "");
      return finish(TAV_NO_MEMORY);
    }
  }
  *list = copy;
  if (count != nullptr) *count = n;
  return finish(TAV_SUCCESS);
}
