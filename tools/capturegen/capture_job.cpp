#include "tools/capturegen/capture_job.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tools/capturegen/dgn_writer.h"

namespace capgen {

namespace {

// A small generator of our own, so a seed gives the same job on every
// platform and library (the standard distributions are not specified exactly).
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  int32_t coord() { return static_cast<int32_t>(next() % 2000000) - 1000000; }
};

const char* const kCategoryWords[] = {"Roads",  "Rivers",  "Parcels", "Buildings", "Fences",
                                      "Rails",  "Pipes",   "Cables",  "Trees",     "Lakes",
                                      "Bridges", "Walls",  "Ditches", "Paths",     "Owner's plots"};
const uint16_t kDigcmds[] = {50, 51, 53, 107};

// The map mix's themes, one category each (with more categories than themes
// a theme has several, with fewer a category holds several themes), and the
// kinds of element of each theme: feature K of a category is named after
// kind K of its first theme, and an element of kind K is linked to it.
enum Theme { kRoads, kParcels, kBuildings, kHydrography, kLabels, kSymbols, kThemes };
const char* const kThemeNames[kThemes] = {"Roads", "Parcels", "Buildings", "Hydrography", "Labels", "Symbols"};
const std::vector<const char*> kThemeKinds[kThemes] = {
    {"main road", "street", "roundabout", "park path"},
    {"parcel", "corner parcel"},
    {"building", "L-shaped building"},
    {"river", "river bank"},
    {"road name", "parcel number", "water name"},
    {"tree", "hydrant"},
};
const char* const kRoadNames[] = {"ELM",   "OAK",    "MILL",  "CHURCH", "STATION", "BRIDGE", "MARKET", "PARK",
                                  "HIGH",  "SCHOOL", "CEDAR", "KING",   "QUEEN",   "ABBEY",  "WATER",  "HILL"};
constexpr int32_t kMainRoadSpacing = 200000;
constexpr double kTwoPi = 6.283185307179586;

// sin(x), x in radians, from its series after reduction to -pi..pi: only
// the basic operations, which round alike on every platform, so a map's
// coordinates do not depend on the mathematics library.
double series_sin(double x) {
  x -= kTwoPi * std::floor((x + kTwoPi / 2) / kTwoPi);
  double term = x, sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1));
    sum += term;
  }
  return sum;
}

// The name of map category c of categories.
std::string map_category_name(int c, int categories) {
  if (categories >= kThemes) {
    std::string name = kThemeNames[(c - 1) % kThemes];
    return c > kThemes ? name + " " + std::to_string((c - 1) / kThemes + 1) : name;
  }
  std::string name;
  for (int t = c - 1; t < kThemes; t += categories) name += (name.empty() ? "" : ", ") + std::string(kThemeNames[t]);
  return name;
}
constexpr int kStringLength = 16;

struct Feature {
  std::string code;
  int category = 0;
  int level = 1;
  uint16_t digcmd = 50;
  int ftype = 2;
  std::vector<uint8_t> types;  // attribute types in definition order
  std::size_t plan_index = 0;
};

std::string attr_name(uint8_t type, int j) {
  static const char* const kNames[] = {"CHAR", "SHORT", "LONG", "FLOAT", "DOUBLE", "STRING"};
  return platform::format("%s_%d", kNames[type], j + 1);
}

const char* default_text(uint8_t type) {
  static const char* const kDefaults[] = {"N", "0", "-1", "0.5", "2.25", "none"};
  return kDefaults[type];
}

// The attribute data of one occurrence: type byte, for strings the maximum
// length, then the value.
std::vector<uint8_t> record_data(const Feature& f, Rng& rng, int32_t number) {
  std::vector<uint8_t> d;
  for (std::size_t j = 0; j < f.types.size(); ++j) {
    const uint8_t t = f.types[j];
    d.push_back(t);
    uint8_t v[8] = {};
    std::size_t size = FT_value_size(t, kStringLength);
    switch (t) {
      case FT_ATTR_CHAR: v[0] = static_cast<uint8_t>('A' + rng.below(26)); break;
      case FT_ATTR_SHORT: FT_put_u16(v, static_cast<uint16_t>(rng.below(2000) - 1000)); break;
      case FT_ATTR_LONG: FT_put_u32(v, static_cast<uint32_t>(number) * 7u + static_cast<uint32_t>(j)); break;
      case FT_ATTR_FLOAT: {
        const float x = static_cast<float>(rng.below(100000)) / 4.0f;
        std::memcpy(v, &x, sizeof x);
        break;
      }
      case FT_ATTR_DOUBLE: FT_put_f64(v, static_cast<double>(rng.below(10000000)) / 8.0); break;
      case FT_ATTR_STRING: {
        d.push_back(kStringLength);
        std::string s;
        const int pick = rng.below(50);
        if (pick == 0) s = "NULL";
        else if (pick == 1) s = "O'Neil " + std::to_string(number);
        else s = "occ " + std::to_string(number);
        std::vector<uint8_t> text(size, 0);
        std::memcpy(text.data(), s.data(), std::min<std::size_t>(s.size(), kStringLength));
        d.insert(d.end(), text.begin(), text.end());
        continue;
      }
    }
    d.insert(d.end(), v, v + size);
  }
  return d;
}

// An output file written in blocks: bytes gather in memory and go to the
// file through the platform's file calls a block at a time, so a job costs a
// few system calls per block rather than several per element. The first
// failure (open, write or close) is kept; bytes after it are dropped.
struct BlockFile {
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  platform::FilePtr f;
  std::string buf;
  bool ok;
  explicit BlockFile(const std::string& path) : f(platform::file_open(path, "wb")), ok(f != nullptr) {
    // The blocks are the buffer: the stream passes each one on in one call.
    if (f) std::setvbuf(f.get(), nullptr, _IONBF, 0);
    buf.reserve(kBlock + 64 * 1024);
  }
  // Hands the gathered bytes to the file.
  void flush() {
    if (ok && !buf.empty() && !platform::file_write(f.get(), buf)) ok = false;
    buf.clear();
  }
  // Call after appending to buf.
  void appended() {
    if (buf.size() >= kBlock) flush();
  }
  // Writes what is left and closes the file; true when every byte reached it.
  bool finish() {
    flush();
    if (!platform::file_close(f)) ok = false;
    return ok;
  }
};

// A design file in blocks.
struct DgnFile : BlockFile {
  using BlockFile::BlockFile;
  void put(const Element& e) {
    append_bytes(e, buf);
    appended();
  }
  bool finish() {
    append_end_marker(buf);
    return BlockFile::finish();
  }
};

// A new attribute file and its pointer file, written in blocks: the same bytes
// the attribute-file library gives when it appends the records one by one to
// an empty pair. Records go to base.att in order (a 24-byte head, then the
// data); base.ptr holds a 512-byte header and, from offset 512, the attribute
// file offset of record 1, 2, ... The header's record count and the attribute
// file's end are written over its first eight bytes when the pair is finished.
struct AttributeFiles {
  BlockFile att, ptr;
  uint32_t records = 0;
  uint64_t att_end = 0;

  explicit AttributeFiles(const std::string& base) : att(base + ".att"), ptr(base + ".ptr") {
    uint8_t head[KTAB_PTR_HEADER_SIZE] = {};
    FT_put_u32(head + 8, 0xFFFFFFFFu);
    ptr.buf.append(reinterpret_cast<const char*>(head), sizeof head);
  }
  // False once either file failed to open or to take a block.
  bool good() const { return att.ok && ptr.ok; }

  // Appends a record of feature code with count values and their data as
  // number records + 1. 0, or the attribute-file library's code for a
  // record it would refuse: data over 32767 bytes or an attribute file
  // growing past 4 GiB (KTAB_ERR_ATT_WRITE), a record count past 2^31 - 1
  // (KTAB_ERR_RANGE). Write failures show in finish.
  int add(const std::string& code, uint8_t count, const std::vector<uint8_t>& data) {
    if (records >= static_cast<uint32_t>(INT32_MAX)) return KTAB_ERR_RANGE;
    if (data.size() > 32767) return KTAB_ERR_ATT_WRITE;
    const uint64_t end = att_end + KTAB_RECORD_HEAD_SIZE + data.size();
    if (end > UINT32_MAX) return KTAB_ERR_ATT_WRITE;
    ++records;
    uint8_t head[KTAB_RECORD_HEAD_SIZE] = {};
    head[0] = 1;
    head[1] = count;
    FT_put_u16(head + 2, static_cast<uint16_t>(data.size()));
    FT_put_u32(head + 4, records);
    std::memcpy(head + 8, code.data(), std::min<std::size_t>(code.size(), 15));
    att.buf.append(reinterpret_cast<const char*>(head), sizeof head);
    att.buf.append(reinterpret_cast<const char*>(data.data()), data.size());
    att.appended();
    uint8_t entry[4];
    FT_put_u32(entry, static_cast<uint32_t>(att_end));
    ptr.buf.append(reinterpret_cast<const char*>(entry), sizeof entry);
    ptr.appended();
    att_end = end;
    return 0;
  }

  // Writes what is left, sets the pointer file's header and closes both;
  // true when every byte reached both files.
  bool finish() {
    const bool att_ok = att.finish();
    ptr.flush();
    uint8_t top[8];
    FT_put_u32(top, records);
    FT_put_u32(top + 4, static_cast<uint32_t>(att_end));
    if (ptr.ok && (std::fseek(ptr.f.get(), 0, SEEK_SET) != 0 || !platform::file_write(ptr.f.get(), top, sizeof top)))
      ptr.ok = false;
    return ptr.finish() && att_ok;
  }
};

// The seed: the control block and the sheet's lower edge.
bool write_seed(const std::string& path, Mix mix, SheetOffset at, long long& elements) {
  DgnFile out(path);
  out.put(control_block());
  if (mix == Mix::map) out.put(line(1, {at.x, at.y}, {at.x + kMapSheetWidth, at.y}));
  else out.put(line(1, {at.x - 1000000, at.y - 1000000}, {at.x + 1000000, at.y - 1000000}));
  elements = 2;
  return out.finish();
}

bool valid_path_token(const std::string& s) { return !s.empty() && s.find_first_of(" \t\r\n") == std::string::npos; }

std::string absolute(const std::string& p) {
  const bool abs = (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 2 && p[1] == ':');
  return abs ? p : platform::join_path(platform::current_dir(), p);
}

struct Generator {
  const JobOptions& o;
  Plan& plan;
  Rng rng;
  std::vector<Feature> features;
  std::vector<std::vector<std::size_t>> by_category;  // feature indexes per category number
  std::map<int, std::size_t> category_index;            // number -> index in plan.categories
  int next_file = 1;
  int day, month;
  AttributeFiles* attributes = nullptr;  // while the design file is written
  SheetOffset offset;

  Generator(const JobOptions& options, Plan& p)
      : o(options), plan(p), rng(options.seed),
        day(static_cast<int>(options.seed % 28) + 1), month(static_cast<int>(options.seed / 28 % 12) + 1),
        offset(sheet_offset(options.mix, options.sheet_col, options.sheet_row)) {
    // Each sheet of a map draws its own streets' parcels from the seed.
    if (o.mix == Mix::map) rng.state ^= (static_cast<uint64_t>(o.sheet_col) << 32 | static_cast<uint64_t>(o.sheet_row)) * 0xD6E8FEB86659FD93ull;
  }

  bool write_table(std::string& error) {
    std::vector<FT_Category> cats;
    for (int c = 1; c <= o.categories; ++c) {
      FT_Category cat;
      cat.number = static_cast<uint8_t>(c);
      cat.name = o.mix == Mix::map ? map_category_name(c, o.categories)
                                   : platform::format("%s %02d", kCategoryWords[(c - 1) % std::size(kCategoryWords)], c);
      cats.push_back(cat);
      category_index[c] = plan.categories.size();
      plan.categories.push_back({c, cat.name, 0, 0});
    }
    by_category.assign(static_cast<std::size_t>(o.categories) + 1, {});
    for (int c = 1; c <= o.categories; ++c) {
      for (int k = 1; k <= o.features_per_category; ++k) {
        Feature f;
        f.code = platform::format("C%dF%d", c, k);
        f.category = c;
        f.level = (c * 3 + k) % 63 + 1;
        f.digcmd = kDigcmds[(c + k) % std::size(kDigcmds)];
        f.ftype = (c + k) % 3;
        const std::size_t index = features.size();
        for (int j = 0; j < o.attributes; ++j) f.types.push_back(static_cast<uint8_t>((index + static_cast<std::size_t>(j)) % 6));
        by_category[static_cast<std::size_t>(c)].push_back(index);
        features.push_back(f);
      }
    }
    if (o.mix == Mix::all) {
      for (int k = 1; k <= 2; ++k) {
        Feature f;
        f.code = platform::format("isdc_%d", k);
        f.category = 1;
        features.push_back(f);
      }
    }

    if (FT_Set_Categories(cats) != FT_OK || FT_open(plan.table, "wb") != FT_OK) {
      error = "cannot write the feature table " + plan.table;
      return false;
    }
    for (std::size_t i = 0; i < features.size(); ++i) {
      Feature& f = features[i];
      FT_Feature r;
      FT_Init_Ftr(r);
      std::snprintf(r.fcode, sizeof r.fcode, "%s", f.code.c_str());
      if (o.mix == Mix::map) {
        const auto& kinds = kThemeKinds[(f.category - 1) % kThemes];
        const std::size_t k = i - by_category[static_cast<std::size_t>(f.category)].front();
        std::string name = map_category_name(f.category, o.categories) + ": " + kinds[k % kinds.size()];
        if (k >= kinds.size()) name += " " + std::to_string(k / kinds.size() + 1);
        std::snprintf(r.fname, sizeof r.fname, "%s", name.c_str());
      } else if (i == 0) std::snprintf(r.fname, sizeof r.fname, "%s", "Surveyor's reference line");
      else std::snprintf(r.fname, sizeof r.fname, "%s, category %d", f.code.c_str(), f.category);
      r.category = static_cast<uint8_t>(f.category);
      r.ftype = f.ftype;
      r.flevel = static_cast<uint8_t>(f.level);
      r.fcolor = static_cast<uint8_t>(i % 16);
      r.digcmd = f.digcmd;
      int rc = FT_Write_Ftr(r);
      if (rc == FT_OK && !f.types.empty()) {
        std::vector<uint8_t> block;
        for (std::size_t j = 0; j < f.types.size() && rc == FT_OK; ++j)
          rc = FT_Add_Attr_Def(block, f.types[j], attr_name(f.types[j], static_cast<int>(j)), default_text(f.types[j]),
                               f.types[j] == FT_ATTR_STRING ? kStringLength : 0);
        if (rc == FT_OK) rc = FT_Write_Attr_Defs(f.code, block);
      }
      if (rc != FT_OK) {
        error = platform::format("cannot write feature %s into %s (%s)", f.code.c_str(), plan.table.c_str(),
                                 FT_Result_Text(rc));
        FT_close();
        return false;
      }
      f.plan_index = plan.features.size();
      const std::string table = f.types.empty() ? std::string() : "at_" + platform::ascii_lower(f.code);
      plan.features.push_back({f.code, f.category, table, static_cast<int>(f.types.size()), 0});
    }
    const int rc = FT_Save();
    FT_close();
    if (rc != FT_OK) {
      error = "cannot save the feature table " + plan.table;
      return false;
    }
    return true;
  }

  // A feature linkage for a new occurrence of f: its attribute record written.
  bool linkage_for(Feature& f, std::vector<uint16_t>& words, std::string& error) {
    FeatureLinkage l;
    l.category = static_cast<uint16_t>(f.category);
    l.digcmd = f.digcmd;
    l.ftype = static_cast<uint16_t>(f.ftype);
    l.day = day;
    l.month = month;
    l.year = 2026;
    if (f.types.empty()) {
      l.record = f.code == "isdc_1" ? KTAB_FIRST_RESERVED : KTAB_FIRST_RESERVED - 1;
    } else {
      const int32_t number = static_cast<int32_t>(plan.records + 1);
      const int rc = attributes->add(f.code, static_cast<uint8_t>(f.types.size()), record_data(f, rng, number));
      if (rc != 0) {
        error = platform::format("cannot append to the attribute file %s.att (error %d)", plan.attributes.c_str(), rc);
        return false;
      }
      ++plan.records;
      ++plan.features[f.plan_index].rows;
      l.record = number;
    }
    words = feature_linkage_words(l);
    return true;
  }

  Feature& pick(int category) {
    const auto& list = by_category[static_cast<std::size_t>(category)];
    return features[list[static_cast<std::size_t>(rng.below(static_cast<int>(list.size())))]];
  }
  int pick_category() { return rng.below(o.categories) + 1; }

  void stored(int category, long long elements) {
    if (category == 0) {
      plan.file0_elements += elements;
      return;
    }
    CategoryPlan& c = plan.categories[category_index.at(category)];
    if (c.file == 0) c.file = next_file++;
    c.elements += elements;
  }

  std::vector<Point> points(int n) {
    std::vector<Point> p;
    Point at{rng.coord() + offset.x, rng.coord() + offset.y};
    for (int i = 0; i < n; ++i) {
      p.push_back(at);
      at.x += rng.below(2001) - 1000;
      at.y += rng.below(2001) - 1000;
    }
    return p;
  }

  Element simple(int level) {
    if (o.mix == Mix::lines || rng.below(10) < 7) {
      const std::vector<Point> p = points(2);
      return line(level, p[0], p[1]);
    }
    return line_string(level, points(3 + rng.below(4)));
  }

  std::vector<Element> components(int level, int n) {
    std::vector<Element> out;
    for (int i = 0; i < n; ++i) {
      Element e = simple(level);
      make_component(e);
      out.push_back(std::move(e));
    }
    return out;
  }

  void put(DgnFile& out, const Element& e) {
    out.put(e);
    ++plan.input_elements;
  }

  // One top-level element (with its components) of the design file.
  bool element(DgnFile& out, std::string& error) {
    std::vector<uint16_t> words;
    const int kind = o.mix == Mix::lines ? 0 : rng.below(100);
    if (kind < 60 || kind >= 97) {  // one feature linkage
      Feature& f = pick(pick_category());
      Element e = simple(f.level);
      if (!linkage_for(f, words, error)) return false;
      append_linkage(e, words);
      put(out, e);
      stored(f.category, 1);
    } else if (kind < 68) {  // linkages in two categories: written once into each file
      const int a = pick_category();
      const int b = o.categories > 1 ? (a + rng.below(o.categories - 1)) % o.categories + 1 : a;
      Feature& fa = pick(a);
      Element e = simple(fa.level);
      if (!linkage_for(fa, words, error)) return false;
      append_linkage(e, words);
      if (b != a) {
        Feature& fb = pick(b);
        if (!linkage_for(fb, words, error)) return false;
        append_linkage(e, words);
      }
      put(out, e);
      stored(a, 1);
      if (b != a) stored(b, 1);
    } else if (kind < 82) {  // a complex chain or a cell with one feature linkage
      Feature& f = pick(pick_category());
      const bool chain = kind < 76;
      Element h = chain ? chain_header(f.level) : cell_header(f.level, "CELL" + std::to_string(kind % 10), points(1)[0]);
      const std::vector<Element> parts = components(f.level, 2 + rng.below(3));
      if (!linkage_for(f, words, error)) return false;
      append_linkage(h, words);
      finish_complex(h, parts);
      put(out, h);
      for (const Element& c : parts) put(out, c);
      stored(f.category, 1 + static_cast<long long>(parts.size()));
    } else if (kind < 88) {  // no linkage: output file 0
      put(out, simple(1 + rng.below(63)));
      stored(0, 1);
    } else if (kind < 91) {  // a linkage of another application before the feature linkage
      Feature& f = pick(pick_category());
      Element e = simple(f.level);
      append_linkage(e, {0x1003, 20, static_cast<uint16_t>(rng.below(65536)), 0});
      if (!linkage_for(f, words, error)) return false;
      append_linkage(e, words);
      put(out, e);
      stored(f.category, 1);
    } else if (kind < 93) {  // a reserved code: the feature without attribute values
      Feature& f = features[features.size() - 1 - static_cast<std::size_t>(rng.below(2))];
      Element e = simple(1);
      if (!linkage_for(f, words, error)) return false;
      append_linkage(e, words);
      put(out, e);
      stored(f.category, 1);
    } else if (kind < 95) {  // deleted: passed over by every reader
      Element e = simple(1);
      e.w[0] = static_cast<uint16_t>(e.w[0] | kDeletedBit);
      put(out, e);
      ++plan.input_deleted;
    } else {  // an unlinked chain: output file 0 with its components
      Element h = chain_header(1);
      const std::vector<Element> parts = components(1, 2 + rng.below(2));
      finish_complex(h, parts);
      put(out, h);
      for (const Element& c : parts) put(out, c);
      stored(0, 1 + static_cast<long long>(parts.size()));
    }
    return true;
  }

  // --- The map mix -------------------------------------------------------

  long long emitted = 0;  // top-level elements of the map written
  DgnFile* design = nullptr;

  bool full() const { return emitted >= o.elements || !design->ok || !attributes->good(); }

  // The category of an element of theme: one of the categories named after
  // the theme, or with fewer categories than themes the one that holds it.
  int map_category(int theme) {
    if (o.categories < kThemes) return theme % o.categories + 1;
    const int copies = (o.categories - 1 - theme) / kThemes + 1;
    return theme + 1 + kThemes * rng.below(copies);
  }

  // One linked top-level element of the map with its components, at the
  // level of the feature its kind picks in the theme's category; nothing once
  // the job holds its elements. False with error when the linkage's
  // attribute record cannot be written.
  bool emit(int theme, int kind, Element e, std::vector<Element> parts, int colour, int weight, std::string& error) {
    if (full()) return true;
    const auto& list = by_category[static_cast<std::size_t>(map_category(theme))];
    Feature& f = features[list[static_cast<std::size_t>(kind) % list.size()]];
    const auto to_level = [&](Element& x) {
      x.w[0] = static_cast<uint16_t>((x.w[0] & ~0x3F) | (f.level & 0x3F));
      set_symbology(x, colour, weight);
    };
    to_level(e);
    if (e.w[0] >> 8 == 2) e.w[22] = static_cast<uint16_t>(1u << ((f.level - 1) & 15));  // a cell's levels used
    for (Element& c : parts) {
      to_level(c);
      make_component(c);
    }
    std::vector<uint16_t> words;
    if (!linkage_for(f, words, error)) return false;
    append_linkage(e, words);
    if (!parts.empty()) {
      finish_complex(e, parts);
      cover(e, parts);
    }
    put(*design, e);
    for (const Element& c : parts) put(*design, c);
    stored(f.category, 1 + static_cast<long long>(parts.size()));
    ++emitted;
    return true;
  }

  // 0 .. n-1 for n >= 1; 0 otherwise.
  int32_t upto(int32_t n) { return n > 0 ? static_cast<int32_t>(rng.next() % static_cast<uint64_t>(n)) : 0; }

  bool write_map(DgnFile& out, std::string& error) {
    design = &out;
    const SheetOffset off = sheet_offset(Mix::map, o.sheet_col, o.sheet_row);
    const int32_t width = kMapSheetWidth, height = kMapSheetHeight;
    const auto at = [&](int32_t x, int32_t y) { return Point{off.x + x, off.y + y}; };
    // Main roads every 200 m on every sheet, so they run on across sheet
    // edges; streets divide the blocks between them as the elements grow.
    int split = 1;
    for (int m : {2, 4, 5, 8, 10})
      if (static_cast<long long>(width / kMainRoadSpacing) * (height / kMainRoadSpacing) * m * m * 13 <= o.elements) split = m;
    const int32_t spacing = kMainRoadSpacing / split;
    const int nx = width / spacing, ny = height / spacing;
    const auto main_road = [&](int32_t local) { return local % kMainRoadSpacing == 0; };
    const auto half_width = [&](int32_t local) { return main_road(local) ? 10000 : 6000; };
    // The river's centre at sheet x, from the map's x alone: it runs on
    // across the sheets of a row.
    const auto river_y = [&](int32_t x) {
      const double g = static_cast<double>(off.x) + x;
      const double y = height * 0.55 + 80000.0 * series_sin(g * kTwoPi / 1000000.0) +
                       30000.0 * series_sin(g * kTwoPi / 370000.0 + 1.0);
      return static_cast<int32_t>(std::floor(y + 0.5));
    };

    // Roads: one line string along each grid line, a vertex at every crossing.
    std::vector<std::pair<int32_t, bool>> roads;  // position, vertical
    for (int i = 0; i < nx; ++i) roads.push_back({i * spacing, true});
    for (int j = 0; j < ny; ++j) roads.push_back({j * spacing, false});
    for (const auto& [pos, vertical] : roads) {
      std::vector<Point> p;
      const int n = vertical ? ny : nx;
      for (int k = 0; k <= n; ++k) p.push_back(vertical ? at(pos, k * spacing) : at(k * spacing, pos));
      const bool main = main_road(pos);
      if (!emit(kRoads, main ? 0 : 1, line_string(1, p), {}, 6, main ? 4 : 2, error)) return false;
    }
    // Roundabouts: whole circles at some crossings of main roads.
    for (int32_t x = 0; x < width; x += kMainRoadSpacing)
      for (int32_t y = 0; y < height; y += kMainRoadSpacing) {
        const long long gi = (static_cast<long long>(off.x) + x) / kMainRoadSpacing;
        const long long gj = (static_cast<long long>(off.y) + y) / kMainRoadSpacing;
        if ((gi * 7 + gj * 3) % 4 != 0) continue;
        if (!emit(kRoads, 2, arc(1, at(x, y), 16000, 16000, 0, 0, 360 * kDegree), {}, 6, 3, error)) return false;
      }

    // The river: its centre line, its banks as curves and its name.
    std::vector<Point> centre, north, south;
    for (int32_t x = 0; x <= width; x += 16000) centre.push_back(at(x, river_y(x)));
    for (int32_t x = -40000; x <= width + 40000; x += 20000) {
      north.push_back(at(x, river_y(x) + 25000));
      south.push_back(at(x, river_y(x) - 25000));
    }
    if (!emit(kHydrography, 0, line_string(1, centre), {}, 1, 1, error) ||
        !emit(kHydrography, 1, curve(1, north), {}, 1, 3, error) ||
        !emit(kHydrography, 1, curve(1, south), {}, 1, 3, error))
      return false;
    const int32_t name_x = width / 2 - 60000;
    if (!emit(kLabels, 2, text(1, at(name_x, river_y(name_x) - 4000), "RIVER ASH", 8000, 0), {}, 1, 0, error))
      return false;

    // Road names: on each road, beside the middle crossing of the sheet.
    for (const auto& [pos, vertical] : roads) {
      const long long g = ((vertical ? off.x : off.y) + static_cast<long long>(pos)) / spacing;
      const bool main = main_road(pos);
      std::string name = kRoadNames[g % std::size(kRoadNames)];
      if (g >= static_cast<long long>(std::size(kRoadNames))) name += " " + std::to_string(g / std::size(kRoadNames) + 1);
      name += vertical ? (main ? " AVENUE" : " STREET") : (main ? " ROAD" : " LANE");
      const int32_t room = spacing - 2 * half_width(pos) - 4000;
      const int32_t h = std::max<int32_t>(200, std::min<int32_t>(main ? 6000 : 4000, room / static_cast<int32_t>(name.size())));
      const int32_t along = (vertical ? ny : nx) / 2 * spacing + half_width(pos) + 2000;
      const Element t = vertical ? text(1, at(pos + h / 2, along), name, h, 90 * kDegree)
                                 : text(1, at(along, pos - h / 2), name, h, 0);
      if (!emit(kLabels, 0, t, {}, 7, 0, error)) return false;
    }

    // Blocks between the roads; those the river runs through are parks.
    struct Block {
      int32_t x0, y0, x1, y1;
      bool park;
    };
    std::vector<Block> blocks;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        Block b{i * spacing + half_width(i * spacing), j * spacing + half_width(j * spacing),
                (i + 1) * spacing - half_width((i + 1) * spacing), (j + 1) * spacing - half_width((j + 1) * spacing), false};
        for (int32_t x = b.x0; x <= b.x1 && !b.park; x += std::max(1, (b.x1 - b.x0) / 8))
          b.park = river_y(x) + 60000 > b.y0 && river_y(x) - 60000 < b.y1;
        blocks.push_back(b);
      }
    long long parks = 0;
    for (const Block& b : blocks) parks += b.park ? 1 : 0;
    const long long lots = static_cast<long long>(blocks.size()) - parks;

    // Parks: a path with a bend and a few trees away from the water.
    for (const Block& b : blocks) {
      if (!b.park) continue;
      const int32_t xm = (b.x0 + b.x1) / 2, ym = (b.y0 + b.y1) / 2, r = std::max(1, std::min(20000, spacing / 6));
      std::vector<Element> path = {line_string(1, {at(b.x0, ym), at(xm - r, ym)}),
                                   arc(1, at(xm - r, ym + r), r, r, 0, 270 * kDegree, 90 * kDegree),
                                   line_string(1, {at(xm, ym + r), at(xm, b.y1)})};
      if (!emit(kRoads, 3, chain_header(1), std::move(path), 2, 1, error)) return false;
      for (int k = 0; k < 4; ++k) {
        const int32_t x = b.x0 + upto(b.x1 - b.x0), y = b.y0 + upto(b.y1 - b.y0);
        if (std::abs(y - river_y(x)) < 35000) continue;
        if (!tree(at(x, y), 3000, error)) return false;
      }
    }

    // Parcels along the roads, split between the blocks that are not parks
    // (each with a hydrant at its corner): each parcel brings its number, most a building and some a tree, by the
    // parcel's number, so as many parcels are laid out as the elements left
    // can draw, and the last block gets its parcels too.
    const long long left = std::max(0LL, o.elements - emitted - lots);
    long long parcels = 0;
    for (long long cost = 0;; ++parcels) {
      cost += parcel_elements(parcels + 1);
      if (cost > left) break;
    }
    long long block = 0, number = 0;
    for (const Block& b : blocks) {
      if (b.park) continue;
      const long long n = lots == 0 ? 0 : parcels * (block + 1) / lots - parcels * block / lots;
      ++block;
      // A hydrant at the block's crossing, off the rounded corner of its parcel.
      if (!hydrant(at(b.x0 + 1200, b.y0 + 1200), error)) return false;
      const long long south = (n + 1) / 2, north = n / 2;
      const int32_t depth = b.y1 - b.y0;
      const int32_t ym = north == 0 ? b.y1 : b.y0 + depth / 2 + upto(depth / 5 + 1) - depth / 10;
      for (int row = 0; row < 2; ++row) {
        const long long k = row == 0 ? south : north;
        if (k == 0) continue;
        const int32_t y0 = row == 0 ? b.y0 : ym, y1 = row == 0 ? ym : b.y1;
        const int32_t w = b.x1 - b.x0;
        int32_t x0 = b.x0;
        for (long long i = 0; i < k; ++i) {
          int32_t x1 = b.x1;
          if (i + 1 < k) {
            const int32_t jitter = static_cast<int32_t>(w / (k * 6) + 1);
            x1 = b.x0 + static_cast<int32_t>(w * (i + 1) / k) + upto(2 * jitter) - jitter;
            x1 = std::max(x0 + 1, std::min(x1, b.x1 - static_cast<int32_t>(k - 1 - i)));
          }
          if (!parcel(at(0, 0), x0, y0, x1, y1, row == 1, row == 0 && i == 0, ++number, error)) return false;
          x0 = x1;
        }
      }
    }

    // Hydrants and street trees beside the roads until the job holds its elements.
    while (!full()) {
      const auto& [pos, vertical] = roads[static_cast<std::size_t>(upto(static_cast<int32_t>(roads.size())))];
      const int32_t along = upto(vertical ? height : width);
      const int32_t side = (rng.below(2) == 0 ? -1 : 1) * (half_width(pos) + 2500);
      const Point p = vertical ? at(pos + side, along) : at(along, pos + side);
      if (!(rng.below(3) == 0 ? hydrant(p, error) : tree(p, 2500, error))) return false;
    }
    return true;
  }

  // A parcel's elements by its number: the parcel and its number, with a
  // building but on every seventh, and with a tree on two of every five.
  static bool has_building(long long number) { return number % 7 != 0; }
  static bool has_tree(long long number) { return number % 5 == 1 || number % 5 == 3; }
  static long long parcel_elements(long long number) { return 2 + has_building(number) + has_tree(number); }

  // A tree: a cell of one octagon.
  bool tree(Point c, int32_t r, std::string& error) {
    const int32_t s = r * 5 / 12;
    Element o8 = shape(1, {{c.x + r, c.y + s}, {c.x + s, c.y + r}, {c.x - s, c.y + r}, {c.x - r, c.y + s},
                           {c.x - r, c.y - s}, {c.x - s, c.y - r}, {c.x + s, c.y - r}, {c.x + r, c.y - s}});
    return emit(kSymbols, 0, cell_header(1, "TREE", c), {std::move(o8)}, 2, 0, error);
  }

  // A hydrant: a cell of a small square and a line across it.
  bool hydrant(Point c, std::string& error) {
    std::vector<Element> parts = {shape(1, {{c.x - 500, c.y - 500}, {c.x + 500, c.y - 500}, {c.x + 500, c.y + 500}, {c.x - 500, c.y + 500}}),
                                  line(1, {c.x - 800, c.y}, {c.x + 800, c.y})};
    return emit(kSymbols, 1, cell_header(1, "HYDR", c), std::move(parts), 3, 0, error);
  }

  // A parcel of sheet coordinates x0..x1, y0..y1 (moved by off), facing the
  // road on its south side or (north) its north side; a corner parcel gets a
  // rounded corner at the crossing. Then its building, number and tree.
  bool parcel(Point off, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool north, bool corner, long long number,
              std::string& error) {
    const auto at = [&](int32_t x, int32_t y) { return Point{off.x + x, off.y + y}; };
    const int32_t w = x1 - x0, d = y1 - y0;
    const int32_t r = std::min({8000, w / 3, d / 3});
    if (corner && r >= 1000) {
      // The arc from the west side to the south side, then the rest of the ring.
      std::vector<Element> ring = {arc(1, at(x0 + r, y0 + r), r, r, 0, 180 * kDegree, 90 * kDegree),
                                   line_string(1, {at(x0 + r, y0), at(x1, y0), at(x1, y1), at(x0, y1), at(x0, y0 + r)})};
      if (!emit(kParcels, 1, complex_shape_header(1), std::move(ring), 3, 1, error)) return false;
    } else if (!emit(kParcels, 0, shape(1, {at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)}), {}, 3, 1, error)) {
      return false;
    }
    // The building near the road, sometimes L-shaped.
    if (has_building(number)) {
      const int32_t bx0 = x0 + w * (10 + upto(15)) / 100, bx1 = x1 - w * (10 + upto(15)) / 100;
      const int32_t near = d * (10 + upto(10)) / 100, far = d * (35 + upto(25)) / 100;
      const int32_t by0 = north ? y1 - far : y0 + near, by1 = north ? y1 - near : y0 + far;
      std::vector<Point> p;
      if (rng.below(4) == 0) {
        const int32_t nx = bx1 - (bx1 - bx0) / 3, ny = north ? by0 + (by1 - by0) / 2 : by1 - (by1 - by0) / 2;
        if (north) p = {at(bx0, by0), at(nx, by0), at(nx, ny), at(bx1, ny), at(bx1, by1), at(bx0, by1)};
        else p = {at(bx0, by0), at(bx1, by0), at(bx1, ny), at(nx, ny), at(nx, by1), at(bx0, by1)};
      } else {
        p = {at(bx0, by0), at(bx1, by0), at(bx1, by1), at(bx0, by1)};
      }
      if (!emit(kBuildings, p.size() == 4 ? 0 : 1, shape(1, p), {}, 4, 2, error)) return false;
    }
    // Its number in the back garden.
    const std::string label = platform::format("%d.%d-%lld", o.sheet_col, o.sheet_row, number);
    const int32_t h = std::max<int32_t>(100, std::min<int32_t>(2500, w / static_cast<int32_t>(label.size() + 1)));
    const int32_t back = north ? y0 + d / 6 : y1 - d / 6 - h;
    if (!emit(kLabels, 1, text(1, at(x0 + (w - h * static_cast<int32_t>(label.size())) / 2, back), label, h, 0), {}, 7, 0,
              error))
      return false;
    if (has_tree(number)) {
      const int32_t tr = std::max<int32_t>(1, std::min<int32_t>(3000, w / 6));
      const int32_t ty = north ? y0 + d / 3 : y1 - d / 3;
      if (!tree(at(x0 + w / 5 + upto(w * 3 / 5), ty), tr, error)) return false;
    }
    return true;
  }

  bool write_design(std::string& error) {
    const std::string base = plan.attributes;
    platform::remove_file(base + ".att");
    platform::remove_file(base + ".ptr");
    AttributeFiles attrs(base);
    if (!attrs.good()) {
      error = "cannot create the attribute files " + base + ".att and " + base + ".ptr";
      return false;
    }
    attributes = &attrs;
    DgnFile out(plan.design);
    if (!out.ok) {
      error = "cannot create the design file " + plan.design;
      return false;
    }
    put(out, control_block());
    // A file that failed to take a block stops the job; finish reports it.
    if (o.mix == Mix::map) {
      if (!write_map(out, error)) return false;
    } else {
      for (long long i = 0; i < o.elements && out.ok && attrs.good(); ++i)
        if (!element(out, error)) return false;
    }
    attributes = nullptr;
    if (!attrs.finish()) {
      error = "cannot write the attribute files " + base + ".att and " + base + ".ptr";
      return false;
    }
    if (!out.finish()) {
      error = "cannot write the design file " + plan.design;
      return false;
    }
    return true;
  }
};

}  // namespace

// Sheet widths along x and heights along y (contract in capture_job.h).
SheetOffset sheet_offset(Mix mix, int col, int row) {
  const int32_t w = mix == Mix::map ? kMapSheetWidth : kScatterSheetSize;
  const int32_t h = mix == Mix::map ? kMapSheetHeight : kScatterSheetSize;
  return {col * w, row * h};
}

// Checks the options, then writes the feature table, the attribute and design
// files, the seed, the setup file and the plan, in that order, filling plan;
// false with a message at the first option out of range or file not fully
// written (contract in capture_job.h).
bool generate_job(const JobOptions& o, Plan& plan, std::string& error) {
  plan = Plan{};
  if (o.elements < 0 || o.elements > 100000000) {
    error = "--elements must lie between 0 and 100000000";
    return false;
  }
  if (o.categories < 1 || o.categories > 254) {
    error = "--categories must lie between 1 and 254";
    return false;
  }
  if (o.features_per_category < 1 || o.features_per_category > 9) {
    error = "--features must lie between 1 and 9";
    return false;
  }
  if (o.attributes < 0 || o.attributes > 200) {
    error = "--attributes must lie between 0 and 200";
    return false;
  }
  if (o.sheet_col < 0 || o.sheet_col > kMaxSheet || o.sheet_row < 0 || o.sheet_row > kMaxSheet) {
    error = platform::format("--sheet takes a column and a row from 0 to %d each", kMaxSheet);
    return false;
  }
  const std::string dir = absolute(o.out_dir);
  const std::string project = o.project.empty() ? platform::join_path(dir, "project") : o.project;
  const std::string tessera = o.tessera.empty() ? dir : o.tessera;
  for (const std::string& token : {dir, o.name, o.schema, project, tessera}) {
    if (!valid_path_token(token)) {
      error = "the setup file holds blank-separated values: \"" + token + "\" cannot be one of them";
      return false;
    }
  }
  if (!platform::file_exists(dir) && !platform::make_directory(dir)) {
    error = "cannot create the directory " + dir;
    return false;
  }
  plan.design = platform::join_path(dir, o.name + ".dgn");
  plan.table = platform::join_path(dir, o.name + ".tbl");
  plan.attributes = platform::join_path(dir, o.name);
  plan.seed_file = platform::join_path(dir, "seed.dgn");
  plan.job = platform::join_path(dir, "job.txt");

  Generator g(o, plan);
  if (!g.write_table(error) || !g.write_design(error)) return false;
  if (!write_seed(plan.seed_file, o.mix, sheet_offset(o.mix, o.sheet_col, o.sheet_row), plan.seed_elements)) {
    error = "cannot write the seed design file " + plan.seed_file;
    return false;
  }
  // The loader cuts the attribute value at its last "."; with the extension
  // given, a "." in a directory name stays.
  const std::string job = plan.design + "\n" + plan.table + "\n" + plan.attributes + ".att\n" + plan.seed_file + "\n" +
                          o.schema + "\n" + project + "\n" + tessera + "\n";
  if (!platform::write_text_file(plan.job, job)) {
    error = "cannot write the setup file " + plan.job;
    return false;
  }
  // Categories in output file order: used ones by file number, then the rest.
  std::stable_sort(plan.categories.begin(), plan.categories.end(), [](const CategoryPlan& a, const CategoryPlan& b) {
    const int fa = a.file == 0 ? INT32_MAX : a.file, fb = b.file == 0 ? INT32_MAX : b.file;
    return fa < fb;
  });
  if (!platform::write_text_file(platform::join_path(dir, "plan.txt"), plan_text(plan))) {
    error = "cannot write the plan " + platform::join_path(dir, "plan.txt");
    return false;
  }
  return true;
}

}  // namespace capgen
