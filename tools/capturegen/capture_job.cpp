#include "tools/capturegen/capture_job.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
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

bool write_seed(const std::string& path, long long& elements) {
  DgnFile out(path);
  out.put(control_block());
  out.put(line(1, {-1000000, -1000000}, {1000000, -1000000}));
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

  Generator(const JobOptions& options, Plan& p)
      : o(options), plan(p), rng(options.seed),
        day(static_cast<int>(options.seed % 28) + 1), month(static_cast<int>(options.seed / 28 % 12) + 1) {}

  bool write_table(std::string& error) {
    std::vector<FT_Category> cats;
    for (int c = 1; c <= o.categories; ++c) {
      FT_Category cat;
      cat.number = static_cast<uint8_t>(c);
      cat.name = platform::format("%s %02d", kCategoryWords[(c - 1) % std::size(kCategoryWords)], c);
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
      if (i == 0) std::snprintf(r.fname, sizeof r.fname, "%s", "Surveyor's reference line");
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
    Point at{rng.coord(), rng.coord()};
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
    for (long long i = 0; i < o.elements && out.ok && attrs.good(); ++i)
      if (!element(out, error)) return false;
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
  if (!write_seed(plan.seed_file, plan.seed_elements)) {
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
