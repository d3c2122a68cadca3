// tblx2tav and tav2tblx end to end: real projects made by tavproject, real
// feature tables, the programs run as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// ---- building tables ----

struct Def {
  uint8_t type;
  uint8_t length;  // STRING: n
  std::string name;
  std::vector<uint8_t> value;
};

Def chr(const std::string& name, char c) { return {FT_ATTR_CHAR, 0, name, {static_cast<uint8_t>(c)}}; }
Def shrt(const std::string& name, int16_t v) {
  Def d{FT_ATTR_SHORT, 0, name, std::vector<uint8_t>(2)};
  FT_put_u16(d.value.data(), static_cast<uint16_t>(v));
  return d;
}
Def lng(const std::string& name, int32_t v) {
  Def d{FT_ATTR_LONG, 0, name, std::vector<uint8_t>(4)};
  FT_put_u32(d.value.data(), static_cast<uint32_t>(v));
  return d;
}
Def flt(const std::string& name, float v) {
  Def d{FT_ATTR_FLOAT, 0, name, std::vector<uint8_t>(4)};
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  FT_put_u32(d.value.data(), bits);
  return d;
}
Def dbl(const std::string& name, double v) {
  Def d{FT_ATTR_DOUBLE, 0, name, std::vector<uint8_t>(8)};
  FT_put_f64(d.value.data(), v);
  return d;
}
Def str(const std::string& name, uint8_t n, const std::string& v) {
  Def d{FT_ATTR_STRING, n, name, std::vector<uint8_t>(n + 1u, 0)};
  std::memcpy(d.value.data(), v.data(), std::min<size_t>(v.size(), n));
  return d;
}

std::vector<uint8_t> block_of(const std::vector<Def>& defs) {
  std::vector<uint8_t> b;
  for (const Def& d : defs) {
    b.push_back(d.type);
    if (d.type == FT_ATTR_STRING) b.push_back(d.length);
    b.push_back(static_cast<uint8_t>(d.name.size() + 1));
    b.insert(b.end(), d.name.begin(), d.name.end());
    b.push_back(0);
    b.insert(b.end(), d.value.begin(), d.value.end());
  }
  return b;
}

struct Source_Feature {
  FT_Feature record;
  std::vector<Def> defs;
};

std::vector<uint8_t> table_bytes(const std::vector<Source_Feature>& features, const std::vector<FT_Category>& cats,
                                 uint32_t category_offset = FT_HEADER_SIZE) {
  std::vector<FT_Table_Feature> laid;
  for (const Source_Feature& f : features) laid.push_back({f.record, block_of(f.defs)});
  std::vector<uint8_t> out;
  EXPECT_EQ(FT_encode_table(laid, cats, category_offset, out), FT_OK);
  return out;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  ASSERT_TRUE(platform::write_text_file(path, std::string(bytes.begin(), bytes.end())));
}

FT_Category category(uint8_t number, const std::string& name) {
  FT_Category c;
  c.number = number;
  c.name = name;
  c.name_length = static_cast<uint8_t>(name.size() + 1);
  return c;
}

void set_text(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// The features read back from a table file, by code.
struct Read_Feature {
  FT_Feature record;
  std::vector<FT_Attr_Def> defs;
};
std::map<std::string, Read_Feature> read_features(const std::string& path, std::vector<FT_Category>* cats = nullptr) {
  std::map<std::string, Read_Feature> out;
  std::string s;
  EXPECT_TRUE(platform::read_file(path, s)) << path;
  std::vector<uint8_t> image(s.begin(), s.end());
  FT_Bytes bytes(image.data(), image.size());
  FT_Scan_Visitor v;
  v.feature = [&](uint32_t, FT_Bytes rec) {
    Read_Feature f;
    f.record = FT_decode_feature(rec);
    if (f.record.attr_def_offset != 0) {
      FT_Block_View block;
      EXPECT_EQ(FT_block_at(bytes, f.record.attr_def_offset, block), FT_OK);
      EXPECT_EQ(FT_parse_attr_defs(block.defs, f.defs), FT_OK);
    }
    out[f.record.fcode] = f;
  };
  v.category = [&](uint32_t, const FT_Category& c) {
    if (cats != nullptr) cats->push_back(c);
  };
  uint32_t append = 0;
  EXPECT_EQ(FT_scan_image(bytes, v, append), FT_OK);
  return out;
}

// ---- the round trip and what it does not keep ----

const unsigned kDigcmds[] = {50,  51,  52,  53,  54,  106, 107, 108, 109, 110, 111, 112, 113, 116,
                             117, 118, 130, 131, 132, 133, 134, 135, 136, 137, 145, 146, 147, 148,
                             149, 150, 151, 152, 153, 160, 161, 162, 163, 164, 165, 166, 302, 999};
const uint8_t kJustifications[] = {0, 1, 2, 6, 7, 8, 12, 13, 14, 5};

std::vector<FT_Category> source_categories() {
  return {category(5, "roads"), category(9, "it's rivers"), category(200, "buildings")};
}

// Features of every digitizing command and justification, every attribute
// type with its default, a quote in a name, a code in mixed letters; written
// in an order other than the code order.
std::vector<Source_Feature> source_features() {
  std::vector<Source_Feature> out;
  const uint8_t cats[] = {5, 9, 200, 77};  // 77: no such category
  int i = 0;
  for (unsigned digcmd : kDigcmds) {
    Source_Feature f;
    FT_Init_Ftr(f.record);
    FT_Feature& r = f.record;
    set_text(r.fcode, sizeof r.fcode, platform::format("F%02d", i));
    set_text(r.fname, sizeof r.fname, platform::format("feature %d", i));
    r.category = cats[i % 4];
    r.ftype = i % 3;
    r.flevel = static_cast<uint8_t>(1 + i);
    r.fstyle = static_cast<uint8_t>(i % 8);
    r.fweight = static_cast<uint8_t>(i % 32);
    r.fcolor = static_cast<uint8_t>(200 + i);
    r.ffont = static_cast<uint8_t>(i % 5);
    r.fsymbol = static_cast<char>('A' + i % 26);
    r.fjustification = kJustifications[i % 10];
    r.fheight = 2.5 + i;
    r.fwidth = 1.25;
    r.fangle = 45.123456789;
    r.flinespace = 3.0 + i;
    r.cellscale = 0.1;
    r.streamdelta = 1.5;
    r.streamtolerance = 1.0 / 3.0;
    r.snaptolerance = static_cast<int16_t>(-5 + i);
    r.digcmd = static_cast<uint16_t>(digcmd);
    set_text(r.celllibrary, sizeof r.celllibrary, i % 2 ? "c:/cells/a_cell_library_name.cel" : "nolibpath.cel");
    set_text(r.fcellname, sizeof r.fcellname, "CELLNAME1");
    r.aux_byte_2 = 9;
    r.digcmd_2 = 7;
    if (i % 3 == 1) f.defs = {lng("count", 10 + i), str("label", 12, "lbl")};
    out.push_back(f);
    ++i;
  }
  Source_Feature q = out[3];
  set_text(q.record.fcode, sizeof q.record.fcode, "mixedCase");
  set_text(q.record.fname, sizeof q.record.fname, "Bob's road");
  q.defs = {chr("Kind", 'Y'),
            chr("blank", '\0'),
            shrt("lanes", -7),
            lng("Length_m", 123456),
            flt("width", 1.23456789f),
            dbl("area", 3.14159265358979),
            str("owner", 20, "it's a value"),
            str("note", 10, "line1\nline2"),
            str("code1", 1, "x"),
            str("empty", 8, ""),
            lng("MSLINK", 5)};
  out.push_back(q);
  std::reverse(out.begin(), out.end());
  return out;
}

double through_text(const char* fmt, double v) { return std::strtod(platform::format(fmt, v).c_str(), nullptr); }

// What a table looks like after tblx2tav and tav2tblx into a fresh project:
// every change the round trip makes, in one place.
std::vector<uint8_t> after_round_trip(std::vector<Source_Feature> features, const std::vector<FT_Category>& cats) {
  // Categories are renumbered: each becomes the mslink its row got (1, 2, ...
  // in file order in a fresh project), modulo 255.
  std::map<int, int> number;
  std::vector<FT_Category> new_cats;
  for (size_t i = 0; i < cats.size(); ++i) {
    number[cats[i].number] = static_cast<int>(i + 1) % 255;
    new_cats.push_back(category(static_cast<uint8_t>((i + 1) % 255), cats[i].name));
  }
  // Features come back in code order (letters folded).
  std::stable_sort(features.begin(), features.end(), [](const Source_Feature& a, const Source_Feature& b) {
    std::string x = a.record.fcode, y = b.record.fcode;
    for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : y) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return x < y;
  });
  std::vector<Source_Feature> out;
  for (const Source_Feature& s : features) {
    const FT_Feature& o = s.record;
    Source_Feature e;
    FT_Feature& r = e.record;
    FT_Init_Ftr(r);  // fields carried by the table only come back with their defaults ...
    r.digcmd_2 = r.digcmd_3 = r.digcmd_4 = r.digcmd_5 = 0;  // ... except these, which come back 0
    r.aux_long_2 = r.aux_long_3 = 0;
    std::memcpy(r.fcode, o.fcode, sizeof r.fcode);
    std::string name = o.fname;
    std::replace(name.begin(), name.end(), '\'', ' ');  // apostrophes in names become blanks
    set_text(r.fname, sizeof r.fname, name);
    r.category = static_cast<uint8_t>(number.count(o.category) ? number[o.category] : o.category);
    r.ftype = o.ftype;
    r.flevel = r.alt_level = o.flevel;  // the second symbology repeats the first
    r.fstyle = o.fstyle;
    r.fweight = r.alt_weight = o.fweight;
    r.fcolor = r.alt_color = o.fcolor;
    r.ffont = r.alt_font = o.ffont;
    r.fsymbol = o.fsymbol;
    // Justifications outside the nine known codes become CC.
    r.fjustification = r.alt_justification = FT_justification_code(FT_justification_text(o.fjustification), 7);
    // Reals pass through single precision and six decimals; the angle through
    // six decimals; the line spacing keeps its whole part's low 8 bits.
    auto single = [](double v) { return through_text("%f", static_cast<double>(static_cast<float>(v))); };
    r.fheight = r.alt_height = single(o.fheight);
    r.fwidth = r.alt_width = single(o.fwidth);
    r.fangle = r.alt_angle = through_text("%lf", o.fangle);
    r.flinespace = static_cast<double>(static_cast<long long>(single(o.flinespace)) & 0xFF);
    r.cellscale = single(o.cellscale);
    r.streamdelta = single(o.streamdelta);
    r.streamtolerance = single(o.streamtolerance);
    r.snaptolerance = o.snaptolerance;
    // Commands go through their text: codes sharing a text come back as the first reading of it.
    r.digcmd = FT_digcmd_code(FT_digcmd_text(o.digcmd));
    // The cell library keeps at most 15 characters after its last "/"; the cell name 6.
    const char* slash = std::strrchr(o.celllibrary, '/');
    set_text(r.celllibrary, sizeof r.celllibrary, slash ? std::string(slash + 1).substr(0, 15) : std::string());
    set_text(r.fcellname, sizeof r.fcellname, std::string(o.fcellname).substr(0, 6));
    for (const Def& d : s.defs) {
      std::string column = d.name;
      for (char& c : column) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));  // names in small letters
      if (column == "mslink" || column == "mapid") continue;  // taken for the table's own columns
      Def n = d;
      n.name = column;
      if (d.type == FT_ATTR_STRING) {
        std::string v(reinterpret_cast<const char*>(d.value.data()));
        v = v.substr(0, v.find('\n'));  // a text default ends at its first newline
        if (v.empty()) v = "NULL";       // no default: "NULL"
        n = d.length == 1 ? chr(column, v[0]) : str(column, d.length, v);  // one character: CHAR
      } else if (d.type == FT_ATTR_CHAR && d.value[0] == 0) {
        n = chr(column, 'N');  // no character: the N of "NULL"
      } else if (d.type == FT_ATTR_FLOAT) {
        float f;
        uint32_t bits = FT_get_u32(d.value.data());
        std::memcpy(&f, &bits, sizeof f);
        n = flt(column, static_cast<float>(through_text("%f", f)));
      } else if (d.type == FT_ATTR_DOUBLE) {
        n = dbl(column, through_text("%lf", FT_get_f64(d.value.data())));
      }
      e.defs.push_back(n);
    }
    out.push_back(e);
  }
  return table_bytes(out, new_cats, 0);  // the written header's category offset is 0
}

// ---- the fixture ----

struct TranslatorTest : ::testing::Test {
  tavtest::TempDir dir;
  std::vector<platform::EnvChange> env;
  std::string tessera = platform::join_path(platform::self_exe_dir(), "..");

  void SetUp() override {
    std::string zdb = dir.file("zdb");
    ASSERT_TRUE(platform::make_directory(zdb));
    env = tavtest::private_project_env(dir.file("registry"), zdb);
    env.insert(env.end(), {{"TAVTMP", std::nullopt}, {"MS_CATALOG", std::nullopt}, {"TAVINITSQLFILE", std::nullopt}});
  }
  void make_project(const std::string& schema) {
    platform::ProcessResult r = tavtest::run("tavproject", {"create", dir.file(schema), "--schema", schema}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  platform::ProcessResult tblx2tav(const std::string& table, const std::string& schema) {
    return tavtest::run("tblx2tav", {table, schema, tessera}, env, dir.path);
  }
  platform::ProcessResult tav2tblx(const std::vector<std::string>& args) {
    std::vector<std::string> a = args;
    a.push_back(tessera);
    return tavtest::run("tav2tblx", a, env, dir.path);
  }
  std::string sql(const std::string& schema, const std::vector<std::string>& statements) {
    std::vector<std::string> args = {"sql", schema};
    args.insert(args.end(), statements.begin(), statements.end());
    platform::ProcessResult r = tavtest::run("zdbadmin", args, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  // Everything the translators may change in a schema.
  std::string dump(const std::string& schema) {
    return sql(schema, {"select * from mscatalog order by entitynum", "select * from category order by mslink",
                        "select * from feature order by mslink",
                        "select * from attribute_catalog order by tablename, columnname",
                        "select table_name from zdb5tables order by table_name"});
  }
  std::string ftdump(const std::string& path) {
    platform::ProcessResult r = tavtest::run("ftdump", {path}, env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The first line names the file.
    return r.out.substr(r.out.find('\n') + 1);
  }
  std::string source_table(const std::string& name) {
    std::string path = dir.file(name);
    write_bytes(path, table_bytes(source_features(), source_categories()));
    return path;
  }
};

TEST_F(TranslatorTest, RoundTripKeepsEverythingButTheDocumentedChanges) {
  make_project("trip");
  std::string source = source_table("source.tbl");
  platform::ProcessResult in = tblx2tav(source, "trip");
  ASSERT_EQ(in.exit_code, 0) << in.out << in.err;
  EXPECT_TRUE(contains(in.out, " Processing category it's rivers .....\n")) << in.out;
  EXPECT_TRUE(contains(in.out, "\n Operation Completed\n"));

  platform::ProcessResult out = tav2tblx({"trip", dir.file("back.tbl")});
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_TRUE(contains(out.out, " WARNING: feature F03 names category 77, which has no row in category\n")) << out.out;
  // Each feature row is announced once.
  for (const Source_Feature& f : source_features())
    EXPECT_EQ(occurrences(out.out, " Processing feature " + std::string(f.record.fcode) + " ... \n"), 1u)
        << f.record.fcode;

  std::string expected = dir.file("expected.tbl");
  write_bytes(expected, after_round_trip(source_features(), source_categories()));
  EXPECT_EQ(ftdump(dir.file("back.tbl")), ftdump(expected));
  // The same bytes on every platform: the expectation is computed here.
  EXPECT_EQ(tavtest::slurp(dir.file("back.tbl")), tavtest::slurp(expected));
}

TEST_F(TranslatorTest, SchemaEdgeCasesBecomeTheseRecords) {
  make_project("edge");
  sql("edge", {"insert into category (mslink, cname) values (300, 'big'), (1, 'one'), (256, 'collides')",
               "insert into feature (mslink, fcode, fname, ftype, category, digcmd, flinespace, tablename) values"
               " (1, 'AB', 'first', NULL, 300, 'Place Arc Center', 2.7, 'at_ab'),"
               " (2, 'ab', 'second', 2, 1, 'place arc', 300.0, NULL),"
               " (3, 'C0', 'zero', 0, 1, NULL, 300.0, 'no_such_table'),"
               " (4, 'C4', 'four', 4, 1, 'Place Arc', NULL, NULL),"
               " (5, 'C2', 'two', 2, 1, 'PLACE TEXT', NULL, NULL)",
               "create table at_ab (mslink int, mapid int, name char(20), flag char(1), size double)",
               "insert into mscatalog (tablename, entitynum, tabletype, nextocc) values ('at_ab', 10, 16, 1)"});
  platform::ProcessResult r = tav2tblx({"edge.pw", dir.file("edge.tbl")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, " Opening schema......[edge]\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "pw"));
  EXPECT_TRUE(contains(r.out, " WARNING: categories one and collides (mslink 256) share the category number 1\n"))
      << r.out;

  std::vector<FT_Category> cats;
  std::map<std::string, Read_Feature> got = read_features(dir.file("edge.tbl"), &cats);
  std::map<std::string, int> numbers;
  for (const FT_Category& c : cats) numbers[c.name] = c.number;
  EXPECT_EQ(numbers, (std::map<std::string, int>{{"big", 45}, {"one", 1}, {"collides", 1}}));  // mslink modulo 255
  EXPECT_EQ(got.count("ab"), 0u) << "a code differing only in letter case is written once";

  struct Case {
    const char* code;
    int ftype, digcmd, category;
    double flinespace;
  } cases[] = {
      {"AB", 1, 52, 45, 2.0},   // NULL ftype; a command read by another text; category 300; 2.7 cut
      {"C0", 0, 50, 1, 44.0},   // ftype 0; NULL command; 300.0 keeps its low 8 bits
      {"C4", 0, 50, 1, 1.0},    // ftype 4; a text that only begins like a command; NULL line spacing
      {"C2", 1, 130, 1, 1.0},   // capitals folded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_EQ(got.count(c.code), 1u);
    const FT_Feature& f = got[c.code].record;
    EXPECT_EQ(f.ftype, c.ftype);
    EXPECT_EQ(f.digcmd, c.digcmd);
    EXPECT_EQ(f.category, c.category);
    EXPECT_EQ(f.flinespace, c.flinespace);
  }
  // mslink and mapid left out; no attribute_catalog rows: the typed zero defaults.
  const std::vector<FT_Attr_Def>& defs = got["AB"].defs;
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[0].type, FT_ATTR_STRING);
  EXPECT_EQ(defs[0].length, 20);
  std::vector<uint8_t> null_text(21, 0);
  std::memcpy(null_text.data(), "NULL", 4);
  EXPECT_EQ(defs[0].value, null_text);
  EXPECT_EQ(defs[1].type, FT_ATTR_CHAR);
  EXPECT_EQ(defs[1].value, std::vector<uint8_t>{'N'});
  EXPECT_EQ(defs[2].type, FT_ATTR_DOUBLE);
  EXPECT_EQ(FT_get_f64(defs[2].value.data()), 0.0);
  EXPECT_TRUE(got["C0"].defs.empty()) << "an unknown attribute table gives no definitions";
}

TEST_F(TranslatorTest, Tav2tblxCommandLines) {
  make_project("cmd");
  sql("cmd", {"create table nocats (mslink int, cname char(10))", "insert into category (mslink, cname) values (1, 'one')"});
  struct Case {
    std::vector<std::string> args;  // the TESSERA directory follows
    int exit_code;
    const char* output;
  } cases[] = {
      {{"cmd", "a", "b"}, 3, "tav2tblx: improper arguments\n\nusage: tav2tblx"},
      {{"cmd", "category; drop table feature", "feature", dir.file("x.tbl")}, 42, "is not a table name"},
      {{"cmd", "category", "feature --", dir.file("x.tbl")}, 40, "is not a table name"},
      {{"cmd", "nocats", "feature", dir.file("x.tbl")}, 43, "\n ERROR: No categories found in database \n"},
      {{"cmd", "category", "feature", dir.file("x.tbl")}, 41, "\n ERROR: No features found in database \n"},
      {{"nosuch", dir.file("x.tbl")}, 21, "\n ERROR: error schema [nosuch] is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    platform::ProcessResult r = tav2tblx(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.output)) << r.out;
  }
  EXPECT_FALSE(platform::file_exists(dir.file("x.tbl")));
  EXPECT_EQ(tavtest::run("tav2tblx", {"-h"}, env).exit_code, 2);
  EXPECT_EQ(tavtest::run("tblx2tav", {"-h"}, env).exit_code, 2);
  EXPECT_EQ(tavtest::run("tblx2tav", {"a", "b"}, env).exit_code, 3);
}

// A run that fails keeps the earlier table and leaves no new file behind.
TEST_F(TranslatorTest, Tav2tblxFailureKeepsTheEarlierTable) {
  make_project("keep");
  sql("keep", {"insert into category (mslink, cname) values (1, 'one')"});
  const std::string earlier = "an earlier table";
  std::string target = dir.write("keep.tbl", earlier);
  platform::ProcessResult r = tav2tblx({"keep", target});
  EXPECT_EQ(r.exit_code, 41) << r.out;
  EXPECT_EQ(tavtest::slurp(target), earlier);

  platform::ProcessResult nowhere = tav2tblx({"keep", dir.file("no_dir/keep.tbl")});
  EXPECT_EQ(nowhere.exit_code, 44);
  EXPECT_TRUE(contains(nowhere.out, "Can not create the feature table file \n"));

  sql("keep", {"insert into feature (mslink, fcode, fname) values (1, 'A', 'a')"});
  ASSERT_EQ(tav2tblx({"keep", target}).exit_code, 0);
  EXPECT_EQ(read_features(target).count("A"), 1u);
  if (!platform::kIsWindows) {
    platform::ProcessResult ls = platform::run_process({"/bin/sh", "-c", "ls " + dir.path});
    EXPECT_FALSE(contains(ls.out, ".new")) << ls.out;
  }
}

// A disk that refuses the table: an error, never success, and the earlier
// table as it was.
TEST_F(TranslatorTest, Tav2tblxWriteFaultsKeepTheEarlierTable) {
  make_project("full");
  ASSERT_EQ(tblx2tav(source_table("full_source.tbl"), "full").exit_code, 0);
  const std::string earlier = "an earlier table";
  std::string target = dir.write("full.tbl", earlier);
  struct Case {
    const char* fault;  // TAV_FILE_FAULT: that call on the new table file fails
    const char* output;
  } cases[] = {
      {"open:1:EIO:.new", "Can not create the feature table file \n"},
      {"open:2:ENOSPC:.new", "Error in writing to the feature table file\n"},
      {"write:1:ENOSPC", "Error in writing to the feature table file\n"},
      {"close:2:EIO:.new", "Error in writing to the feature table file\n"},
      {"rename:1:EIO", " cannot be replaced by the new one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::vector<platform::EnvChange> e = tavtest::with(env, {"TAV_FILE_FAULT", c.fault});
    platform::ProcessResult r = tavtest::run("tav2tblx", {"full", target, tessera}, e, dir.path);
    EXPECT_EQ(r.exit_code, 44) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.output)) << r.out;
    EXPECT_EQ(tavtest::slurp(target), earlier);
  }
  if (!platform::kIsWindows) {
    platform::ProcessResult ls = platform::run_process({"/bin/sh", "-c", "ls " + dir.path});
    EXPECT_FALSE(contains(ls.out, ".new")) << ls.out;
  }
}

// The database fails a statement of the run (through the test client that
// fails a chosen call): the commit gives 18, a feature's insert 13, the cause
// is said, and the schema stays as it was; a
// later run without the fault creates everything.
TEST_F(TranslatorTest, Tblx2tavDatabaseFailuresChangeNothing) {
  make_project("dbfault");
  const std::string before = dump("dbfault");
  tavtest::FaultClientRegistration fault_client(env);
  ASSERT_TRUE(fault_client.ok) << fault_client.output;
  const std::string source = source_table("dbfault_source.tbl");
  struct Case {
    const char* fault;  // TAV_DB_FAULT
    int code;
    const char* said;
  } cases[] = {
      {"commit:1:-902", 18, "could not be committed; nothing was changed\n"},
      {"insert into feature:2:-803", 13, "ERROR: error inserting feature F01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::vector<platform::EnvChange> e = tavtest::with(env, {"TAV_DB_FAULT", c.fault});
    platform::ProcessResult r = tavtest::run("tblx2tav", {source, "dbfault", tessera}, e, dir.path);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, c.said)) << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "as TAV_DB_FAULT asked")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Operation Completed")) << r.out;
    EXPECT_EQ(dump("dbfault"), before);
  }
  platform::ProcessResult r = tblx2tav(source, "dbfault");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(dump("dbfault"), before);
}

TEST_F(TranslatorTest, Tblx2tavRefusalsChangeNothing) {
  make_project("refuse");
  const std::string before = dump("refuse");

  std::vector<uint8_t> old = table_bytes(source_features(), source_categories());
  old[5] = 1;
  std::string old_path = dir.file("old.tbl");
  write_bytes(old_path, old);

  std::vector<Source_Feature> hostile = source_features();
  hostile[0].defs = {lng("x); drop table feature; --", 1)};
  std::string hostile_path = dir.file("hostile.tbl");
  write_bytes(hostile_path, table_bytes(hostile, source_categories()));

  std::vector<uint8_t> corrupt = table_bytes(source_features(), source_categories());
  corrupt[FT_HEADER_SIZE] = 4;
  std::string corrupt_path = dir.file("corrupt.tbl");
  write_bytes(corrupt_path, corrupt);

  struct Case {
    std::string table;
    int exit_code;
    std::string output;
  } cases[] = {
      {old_path, 5,
       "TBLX_TO_TAV EXITING : FEATURE TABLE " + old_path + " MUST BE CONVERTED TO NEW FORMAT, USE TBLX\n"},
      {hostile_path, 16, "\n ERROR: attribute 'x); drop table feature; --' of feature mixedCase is not a plain"},
      {corrupt_path, 5, "TBLX_TO_TAV EXITING : CORRUPTED FEATURE TABLE\n"},
      {dir.file("missing.tbl"), 4, "\n ERROR: feature table '" + dir.file("missing.tbl") + "' does not exist\n"},
      {dir.path, 7, "' is not a feature table, it is a Directory!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    platform::ProcessResult r = tblx2tav(c.table, "refuse");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.output)) << r.out;
  }
  EXPECT_EQ(dump("refuse"), before);
}

// A statement that fails midway (a category, a feature's catalog rows, its
// table, its row) ends the run with that statement's own message and exit
// code, whether or not it travelled in a batch, after the earlier features
// were processed, and the schema stays as it was.
TEST_F(TranslatorTest, Tblx2tavFailureMidwayLeavesTheSchemaAsItWas) {
  struct Case {
    const char* schema;
    std::vector<std::string> setup;
    int exit_code;
    const char* said;
    const char* earlier;  // a line before the failure
  } cases[] = {
      {"midtable", {"create table at_mixedcase (a int)"}, 16,
       "\n ERROR: error creating attribute table 'at_mixedcase', sts = ", " Processing feature F01 .....\n"},
      {"midcatalog",
       {"create unique index ac_once on attribute_catalog (tablename)",
        "insert into attribute_catalog (tablename, columnname, defaultvalue) values ('at_mixedcase', 'zz', '')"},
       15, "\n ERROR: error inserting into attribute catalog tables, sts = ", " Processing feature F01 .....\n"},
      {"midfeature",
       {"create unique index f_once on feature (fcode)", "insert into feature (mslink, fcode) values (999, 'F01')"}, 13,
       "\nERROR: error inserting feature F01\n", " Processing feature F00 .....\n"},
      {"midcategory",
       {"create unique index c_once on category (cname)",
        "insert into category (mslink, cname) values (999, 'buildings')"},
       1, "\nERROR: error inserting category buildings\n", " Processing category it's rivers .....\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    make_project(c.schema);
    sql(c.schema, c.setup);
    const std::string before = dump(c.schema);
    platform::ProcessResult r = tblx2tav(source_table(std::string(c.schema) + ".tbl"), c.schema);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_TRUE(contains(r.out, c.said)) << r.out;
    EXPECT_TRUE(contains(r.out, c.earlier)) << "the failure came after earlier rows";
    EXPECT_FALSE(contains(r.out, "Operation Completed")) << r.out;
    EXPECT_EQ(dump(c.schema), before);
  }
}

TEST_F(TranslatorTest, Tblx2tavSecondRunStopsAndChangesNothing) {
  make_project("twice");
  std::string table = source_table("twice.tbl");
  if (!platform::kIsWindows) {
    ASSERT_EQ(platform::run_process({"/bin/chmod", "0444", table}).exit_code, 0);
  }
  ASSERT_EQ(tblx2tav(table, "twice").exit_code, 0);
  const std::string after_first = dump("twice");
  EXPECT_TRUE(contains(after_first, "at_mixedcase")) << after_first;
  platform::ProcessResult r = tblx2tav(table, "twice");
  EXPECT_EQ(r.exit_code, 16) << r.out;
  EXPECT_EQ(dump("twice"), after_first);
}

// The pairs a front end reads: phase and percent, never going back, 100 last.
std::vector<std::pair<std::string, int>> completion_pairs(const std::string& text) {
  std::vector<std::pair<std::string, int>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t a = text.find('\n', at);
    size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
    if (b == std::string::npos) {
      ADD_FAILURE() << "a phase without its percent: " << text.substr(at);
      break;
    }
    out.emplace_back(text.substr(at, a - at), std::stoi(text.substr(a + 1, b - a - 1)));
    at = b + 1;
  }
  return out;
}

TEST_F(TranslatorTest, GuiModeWritesStatusFiles) {
  make_project("gui");
  std::string status = dir.file("status");
  ASSERT_TRUE(platform::make_directory(status));
  env.push_back({"CALLEDBYGUI", "1"});
  env.push_back({"TESSBULK_TEMP_DIR", status});
  ASSERT_EQ(tblx2tav(source_table("gui.tbl"), "gui").exit_code, 0);
  ASSERT_EQ(tav2tblx({"gui", dir.file("gui_back.tbl")}).exit_code, 0);

  struct Case {
    const char* file;
    std::vector<std::string> phases;
    const char* last;
  } cases[] = {
      {"tblx2cmp.tmp",
       {"Initializing TAV...", "Initializing Schema...", "Processing Categories...", "Processing Features..."},
       "Process Complete"},
      {"tav2cmp.tmp",
       {"Initializing TAV...", "Initializing Schema...", "Processing Categories...", "Processing Features..."},
       "Processing Complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto pairs = completion_pairs(tavtest::slurp(platform::join_path(status, c.file)).value_or(""));
    ASSERT_GE(pairs.size(), c.phases.size() + 1);
    for (size_t i = 0; i < c.phases.size(); ++i) EXPECT_EQ(pairs[i], std::make_pair(c.phases[i], 0));
    for (size_t i = 1; i < pairs.size(); ++i) EXPECT_GE(pairs[i].second, pairs[i - 1].second);
    EXPECT_EQ(pairs.back(), std::make_pair(std::string(c.last), 100));
  }
  EXPECT_TRUE(contains(tavtest::slurp(platform::join_path(status, "tblx2out.tmp")).value_or(""),
                       "\n Operation Completed\n"));
  EXPECT_TRUE(contains(tavtest::slurp(platform::join_path(status, "tav2out.tmp")).value_or(""),
                       "\n Opening schema - gui - ...\n"));
  EXPECT_EQ(occurrences(tavtest::slurp(platform::join_path(status, "tav2out.tmp")).value_or(""),
                        " Processing feature mixedCase ... \n"),
            1u);

  // A failing run: its message in the error file, the last pair short of 100.
  platform::ProcessResult again = tblx2tav(dir.file("gui.tbl"), "gui");
  EXPECT_EQ(again.exit_code, 16);
  EXPECT_TRUE(contains(tavtest::slurp(platform::join_path(status, "tblx2err.tmp")).value_or(""),
                       "error creating attribute table"));
  auto pairs = completion_pairs(tavtest::slurp(platform::join_path(status, "tblx2cmp.tmp")).value_or(""));
  ASSERT_FALSE(pairs.empty());
  EXPECT_LT(pairs.back().second, 100);
}

// Under a front end, a status file that fails a write, flush or close at any
// point of a run (fault positions counted over every output-file call of the
// run, the table file's included): never success. tblx2tav commits nothing
// unless the failure came after its commit; tav2tblx keeps the earlier table
// unless the failure came after the new one was in place (and then the new
// one is whole). A status file failure is named on standard error.
TEST_F(TranslatorTest, StatusFileWriteFaultsAreNoSuccess) {
  std::string status = dir.file("status");
  ASSERT_TRUE(platform::make_directory(status));
  std::vector<platform::EnvChange> gui = env;
  gui.push_back({"CALLEDBYGUI", "1"});
  gui.push_back({"TESSBULK_TEMP_DIR", status});
  // A small table keeps the number of positions small.
  const std::vector<Source_Feature> all = source_features();
  const std::string source = dir.file("faults.tbl");
  write_bytes(source, table_bytes({all[0], all[1], all[3]}, source_categories()));
  const std::string earlier = "an earlier table";
  const std::string target = dir.file("faults_back.tbl");
  auto names_status_file = [](const platform::ProcessResult& r, const char* program, int error) {
    return contains(r.err, std::string(program) + ": status file ") &&
           contains(r.err, " could not be written: " + std::string(std::strerror(error)) + "\n");
  };

  // Each run costs more on Windows (under the test host): every third position there.
  const int step = platform::kIsWindows ? 3 : 1;
  for (const char* kind : {"write", "flush", "close"}) {
    std::string schema, empty;
    int made = 0;
    auto fresh_schema = [&] {
      schema = platform::format("faults_%s_%d", kind, ++made);
      make_project(schema);
      empty = dump(schema);
    };
    fresh_schema();
    bool succeeded = false;
    for (int n = 1; n <= 60 && !succeeded; n += step) {
      const int error = n % 2 ? ENOSPC : EIO;
      const std::string fault = platform::format("%s:%d:%s", kind, n, n % 2 ? "ENOSPC" : "EIO");
      SCOPED_TRACE("tblx2tav " + fault);
      const std::vector<platform::EnvChange> e = tavtest::with(gui, {"TAV_FILE_FAULT", fault});
      platform::ProcessResult r = tavtest::run("tblx2tav", {source, schema, tessera}, e, dir.path);
      const bool committed = dump(schema) != empty;
      if (r.exit_code == 0) {
        succeeded = true;
        EXPECT_TRUE(committed);
        EXPECT_EQ(r.err, "");
        continue;
      }
      if (r.exit_code == 5) {  // closing the table it read failed: nothing done
        EXPECT_TRUE(contains(r.out, "\n ERROR: Error reading feature table ")) << r.out;
        EXPECT_FALSE(committed);
        continue;
      }
      EXPECT_EQ(r.exit_code, 61) << r.out << r.err;
      EXPECT_TRUE(names_status_file(r, "tblx2tav", error)) << r.err;
      if (!committed) {
        EXPECT_TRUE(contains(r.out, "\n ERROR: a status file could not be written; nothing was changed in schema '" +
                                        schema + "'\n"))
            << r.out;
      } else {
        // Only the end of the run comes after the commit: go on with an empty schema.
        fresh_schema();
      }
    }
    EXPECT_TRUE(succeeded) << "no run got past the last " << kind;

    // The table a run without faults writes from the filled schema.
    const std::string reference = dir.file("reference.tbl");
    ASSERT_EQ(tavtest::run("tav2tblx", {schema, reference, tessera}, gui, dir.path).exit_code, 0);
    const std::string whole = tavtest::slurp(reference).value_or("");
    succeeded = false;
    for (int n = 1; n <= 60 && !succeeded; n += step) {
      const int error = n % 2 ? ENOSPC : EIO;
      const std::string fault = platform::format("%s:%d:%s", kind, n, n % 2 ? "ENOSPC" : "EIO");
      SCOPED_TRACE("tav2tblx " + fault);
      ASSERT_TRUE(platform::write_text_file(target, earlier));
      const std::vector<platform::EnvChange> e = tavtest::with(gui, {"TAV_FILE_FAULT", fault});
      platform::ProcessResult r = tavtest::run("tav2tblx", {schema, target, tessera}, e, dir.path);
      const std::string now = tavtest::slurp(target).value_or("");
      if (r.exit_code == 0) {
        succeeded = true;
        EXPECT_EQ(now, whole);
        continue;
      }
      if (r.exit_code == 44) {  // the table file's own call failed
        EXPECT_TRUE(contains(r.out, "feature table")) << r.out;
        EXPECT_EQ(now, earlier);
        continue;
      }
      EXPECT_EQ(r.exit_code, 61) << r.out << r.err;
      EXPECT_TRUE(names_status_file(r, "tav2tblx", error)) << r.err;
      if (now == earlier) {
        EXPECT_TRUE(contains(r.out, "\n ERROR: a status file could not be written; the feature table is not replaced\n"))
            << r.out;
      } else {
        EXPECT_EQ(now, whole);  // in place and whole
      }
    }
    EXPECT_TRUE(succeeded) << "no run got past the last " << kind;
  }
  if (!platform::kIsWindows) {
    platform::ProcessResult ls = platform::run_process({"/bin/sh", "-c", "ls " + dir.path});
    EXPECT_FALSE(contains(ls.out, ".new")) << ls.out;
  }
}

// Defaults as long as a table can carry them come back whole: a 255-character
// text and the six-decimal text of the largest negative double (317 characters).
TEST_F(TranslatorTest, LongestDefaultsComeBackWhole) {
  make_project("long");
  std::string text;
  for (int i = 0; i < 255; ++i) text += static_cast<char>('a' + i % 26);
  std::vector<Source_Feature> features = {source_features()[0]};
  features[0].defs = {str("longtext", 255, text), dbl("lowest", -DBL_MAX), flt("lowf", -FLT_MAX)};
  const std::string source = dir.file("long.tbl");
  write_bytes(source, table_bytes(features, source_categories()));
  platform::ProcessResult in = tblx2tav(source, "long");
  ASSERT_EQ(in.exit_code, 0) << in.out << in.err;
  platform::ProcessResult out = tav2tblx({"long", dir.file("long_back.tbl")});
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;

  std::map<std::string, Read_Feature> got = read_features(dir.file("long_back.tbl"));
  ASSERT_EQ(got.count(features[0].record.fcode), 1u);
  const std::vector<FT_Attr_Def>& defs = got[features[0].record.fcode].defs;
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(defs[0].value.data())), text);
  EXPECT_EQ(FT_get_f64(defs[1].value.data()), -DBL_MAX);
  uint32_t bits = FT_get_u32(defs[2].value.data());
  float f;
  std::memcpy(&f, &bits, sizeof f);
  EXPECT_EQ(f, -FLT_MAX);
}

// A value its column cannot hold refuses the table before the first
// statement, naming the feature and the field; the limits themselves pass.
TEST_F(TranslatorTest, Tblx2tavRefusesValuesTheSchemaCannotHold) {
  make_project("range");
  const std::string before = dump("range");
  struct Case {
    const char* field;
    void (*set)(FT_Feature&);
  } cases[] = {
      {"ftype", [](FT_Feature& r) { r.ftype = 40000; }},
      {"ftype", [](FT_Feature& r) { r.ftype = 2147483647; }},
      {"ftype", [](FT_Feature& r) { r.ftype = -32770; }},
      {"fheight", [](FT_Feature& r) { r.fheight = 1e39; }},
      {"fheight", [](FT_Feature& r) { r.fheight = 0x1.ffffffp+127; }},  // the first value that rounds to infinity
      {"fwidth", [](FT_Feature& r) { r.fwidth = -1e300; }},
      {"flinespace", [](FT_Feature& r) { r.flinespace = INFINITY; }},
      {"cellscale", [](FT_Feature& r) { r.cellscale = NAN; }},
      {"streamdelta", [](FT_Feature& r) { r.streamdelta = DBL_MAX; }},
      {"streamtolerance", [](FT_Feature& r) { r.streamtolerance = 3.5e38; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<Source_Feature> features = source_features();
    c.set(features[5].record);
    const std::string path = dir.file("range.tbl");
    write_bytes(path, table_bytes(features, source_categories()));
    platform::ProcessResult r = tblx2tav(path, "range");
    EXPECT_EQ(r.exit_code, 13) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, platform::format("\nERROR: error inserting feature %s\n field %s: ",
                                                 features[5].record.fcode, c.field)))
        << r.out;
    EXPECT_EQ(dump("range"), before);
  }
  std::vector<Source_Feature> edge = source_features();
  edge[5].record.ftype = 32766;
  edge[5].record.fheight = FLT_MAX;
  edge[6].record.ftype = -32769;
  const std::string path = dir.file("range_edge.tbl");
  write_bytes(path, table_bytes(edge, source_categories()));
  platform::ProcessResult r = tblx2tav(path, "range");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  platform::ProcessResult back = tav2tblx({"range", dir.file("range_back.tbl")});
  EXPECT_EQ(back.exit_code, 0) << back.out << back.err;
}

// Whatever stands at the target: a link is written through (the link stays),
// anything that is not a regular file is refused and left as it was, and a
// failure names the file and the system's reason.
TEST_F(TranslatorTest, Tav2tblxHostileTargets) {
  make_project("host");
  ASSERT_EQ(tblx2tav(source_table("host_source.tbl"), "host").exit_code, 0);
  const std::string sub = dir.file("sub");
  ASSERT_TRUE(platform::make_directory(sub));
  struct Case {
    std::string target;
    int exit_code;
    std::string output;
  } cases[] = {
      {sub, 44, "Can not create the feature table file \n " + sub + ": not a regular file"},
      {dir.file("no_dir/x.tbl"), 44,
       "Can not create the feature table file \n " + dir.file("no_dir/x.tbl") + ": " + std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    platform::ProcessResult r = tav2tblx({"host", c.target});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.output)) << r.out;
  }
  EXPECT_TRUE(platform::is_directory(sub));

  // A full disk under the target names it and says why.
  const std::vector<platform::EnvChange> e = tavtest::with(env, {"TAV_FILE_FAULT", "write:1:ENOSPC"});
  const std::string target = dir.file("host.tbl");
  platform::ProcessResult full = tavtest::run("tav2tblx", {"host", target, tessera}, e, dir.path);
  EXPECT_EQ(full.exit_code, 44);
  EXPECT_TRUE(contains(full.out, "Error in writing to the feature table file\n " + target + ": " +
                                     std::strerror(ENOSPC) + "\n"))
      << full.out;
  if (platform::kIsWindows) return;

  auto sh = [](const std::string& command) {
    platform::ProcessResult r = platform::run_process({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exit_code, 0) << command << r.err;
    return r.out;
  };
  const std::string real = dir.write("real.tbl", "an earlier table");
  const std::string link = dir.file("link.tbl");
  const std::string dangling = dir.file("dangling.tbl");
  const std::string fifo = dir.file("fifo.tbl");
  sh("ln -s real.tbl '" + link + "' && ln -s sub/new.tbl '" + dangling + "' && mkfifo '" + fifo + "'");
  struct Hostile {
    std::string target;
    int exit_code;
    std::string written;  // the file that holds the new table
  } hostile[] = {
      {link, 0, real},
      {dangling, 0, platform::join_path(sub, "new.tbl")},
      {fifo, 44, ""},
      {"/dev/null", 44, ""},
  };
  for (const Hostile& h : hostile) {
    SCOPED_TRACE(h.target);
    platform::ProcessResult r = tav2tblx({"host", h.target});
    EXPECT_EQ(r.exit_code, h.exit_code) << r.out << r.err;
    if (h.exit_code == 0) {
      EXPECT_EQ(read_features(h.written).count("mixedCase"), 1u);
    } else {
      EXPECT_TRUE(contains(r.out, "Can not create the feature table file \n " + h.target + ": not a regular file"))
          << r.out;
    }
  }
  // The links stay links, the FIFO a FIFO, and nothing is left beside them.
  EXPECT_EQ(sh("test -L '" + link + "' && test -L '" + dangling + "' && test -p '" + fifo + "' && echo kept"), "kept\n");
  EXPECT_EQ(sh("ls " + dir.path + " " + sub + " | grep -c '[.]new$' || true"), "0\n");
}

// A table replaced keeps its permissions (and owner, where the run may set
// it); a write-protected one is refused and left as it was.
TEST_F(TranslatorTest, Tav2tblxKeepsTheTargetsPermissions) {
  if (platform::kIsWindows) GTEST_SKIP() << "POSIX permission bits";
  make_project("perm");
  ASSERT_EQ(tblx2tav(source_table("perm_source.tbl"), "perm").exit_code, 0);
  auto sh = [](const std::string& command) {
    platform::ProcessResult r = platform::run_process({"/bin/sh", "-c", command});
    EXPECT_EQ(r.exit_code, 0) << command << r.err;
    return r.out;
  };
  const bool root = sh("id -u") == "0\n";
  struct Case {
    const char* mode;
    int exit_code;
    const char* mode_after;
  } cases[] = {
      {"600", 0, "600"}, {"640", 0, "640"}, {"755", 0, "755"}, {"444", 44, "444"}, {"400", 44, "400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string target = dir.write(std::string("perm_") + c.mode + ".tbl", "an earlier table");
    sh(std::string("chmod ") + c.mode + " '" + target + "'");
    // As root the file also belongs to someone else first: it stays theirs.
    if (root) sh("chown 65534:65534 '" + target + "'");
    platform::ProcessResult r = tav2tblx({"perm", target});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(sh("stat -c %a '" + target + "'"), std::string(c.mode_after) + "\n");
    if (root) {
      EXPECT_EQ(sh("stat -c %u:%g '" + target + "'"), "65534:65534\n");
    }
    if (c.exit_code == 0) {
      EXPECT_EQ(read_features(target).count("mixedCase"), 1u);
    } else {
      EXPECT_EQ(tavtest::slurp(target), "an earlier table");
      EXPECT_TRUE(contains(r.out, "Can not create the feature table file \n " + target + ": the file is write-protected"))
          << r.out;
    }
  }
  // A new table is made as the user's umask says.
  const std::string fresh = dir.file("perm_fresh.tbl");
  platform::ProcessResult r = platform::run_process(
      {"/bin/sh", "-c", "umask 027 && exec \"$0\" \"$@\"", tavtest::program("tav2tblx"), "perm", fresh, tessera},
      env, dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(sh("stat -c %a '" + fresh + "'"), "640\n");
  EXPECT_EQ(sh("ls " + dir.path + " | grep -c '[.]new$' || true"), "0\n");
}

// Standard output that cannot be written fails the run, and a failed run has
// committed nothing: the next run goes through.
TEST_F(TranslatorTest, Tblx2tavLostStandardOutputCommitsNothing) {
  make_project("devfull");
  const std::string before = dump("devfull");
  const std::string table = source_table("devfull.tbl");
  platform::ProcessResult r = tavtest::run_to_full_disk("tblx2tav", {table, "devfull", tessera}, env);
  if (!r.started) GTEST_SKIP() << "no full-disk device on this platform";
  EXPECT_EQ(r.exit_code, 60) << r.err;
  EXPECT_TRUE(contains(r.err, "tblx2tav: standard output could not be written; nothing was changed in schema 'devfull'"))
      << r.err;
  EXPECT_EQ(dump("devfull"), before);
  platform::ProcessResult again = tblx2tav(table, "devfull");
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
}

// The same for tav2tblx: a run whose standard output is lost leaves the
// earlier table as it was, and says why.
TEST_F(TranslatorTest, Tav2tblxLostStandardOutputKeepsTheEarlierTable) {
  make_project("devfull2");
  ASSERT_EQ(tblx2tav(source_table("devfull2.tbl"), "devfull2").exit_code, 0);
  const std::string target = dir.write("kept.tbl", "the earlier table");
  platform::ProcessResult r = tavtest::run_to_full_disk("tav2tblx", {"devfull2", target, tessera}, env);
  if (!r.started) GTEST_SKIP() << "no full-disk device on this platform";
  EXPECT_EQ(r.exit_code, 60) << r.err;
  EXPECT_TRUE(contains(r.err, "tav2tblx: standard output could not be written; the feature table is not replaced"))
      << r.err;
  EXPECT_EQ(tavtest::slurp(target).value_or(""), "the earlier table");
}

// Console runs: the pending messages shown once, none about an error log or
// an empty table name, and every message ends its line.
TEST_F(TranslatorTest, ConsoleFailuresSayOnlyWhatHappened) {
  make_project("quiet");
  sql("quiet", {"insert into category (mslink, cname) values (1, 'one')",
                "insert into feature (mslink, fcode, fname, tablename) values (1, 'A', 'a', NULL), (2, 'B', 'b', '')"});
  const std::vector<platform::EnvChange> e = tavtest::with(env, {"TAV_FILE_FAULT", "rename:1:EIO"});
  platform::ProcessResult late = tavtest::run("tav2tblx", {"quiet", dir.file("q.tbl"), tessera}, e, dir.path);
  EXPECT_EQ(late.exit_code, 44) << late.out << late.err;
  platform::ProcessResult invalid = tav2tblx({"nosuch", dir.file("q.tbl")});
  EXPECT_EQ(invalid.exit_code, 21);
  EXPECT_TRUE(contains(invalid.out, "\n ERROR: error schema [nosuch] is invalid\n")) << invalid.out;
  platform::ProcessResult in = tblx2tav(source_table("quiet_source.tbl"), "nosuch");
  EXPECT_EQ(in.exit_code, 21);
  EXPECT_TRUE(contains(in.out, "\n ERROR: error schema [nosuch] is invalid\n")) << in.out;
  for (const platform::ProcessResult* r : {&late, &invalid, &in}) {
    const std::string all = r->out + r->err;
    EXPECT_FALSE(contains(all, "TAVTMP")) << all;
    EXPECT_FALSE(contains(all, "error log")) << all;
    EXPECT_FALSE(contains(all, "The table \"\"")) << all;
  }
  EXPECT_TRUE(contains(invalid.err, "The database does not know the schema \"nosuch\"")) << invalid.err;
}

// TAV that cannot start (a TESSERA directory without its config files): the
// tav hint of the message, and what to do with the tools that exist.
TEST_F(TranslatorTest, TavThatCannotStartSaysWhatToCheck) {
  make_project("nostart");
  const std::string empty = dir.file("empty_tessera");
  ASSERT_TRUE(platform::make_directory(empty));
  const std::vector<std::vector<std::string>> runs = {
      {"tav2tblx", "nostart", dir.file("n.tbl"), empty},
      {"tblx2tav", source_table("nostart.tbl"), "nostart", empty},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    platform::ProcessResult r =
        tavtest::run(args[0], std::vector<std::string>(args.begin() + 1, args.end()), env, dir.path);
    EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " Please keyin  tav -u -p <project_path>\n (tav is not part of these tools"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "'tavproject\n show <project_path>'")) << r.out;
    EXPECT_TRUE(contains(r.err, empty)) << r.err;  // the cause names the directory
  }
  EXPECT_FALSE(platform::file_exists(dir.file("n.tbl")));
}

// Every tool answers --help (usage on standard output, 0) and --version (0);
// the short help forms keep their codes.
TEST_F(TranslatorTest, HelpAndVersionEverywhere) {
  for (const char* program : {"tav2tblx", "tblx2tav", "featpost", "capturegen"}) {
    SCOPED_TRACE(program);
    platform::ProcessResult help = tavtest::run(program, {"--help"}, env);
    EXPECT_EQ(help.exit_code, 0) << help.out << help.err;
    EXPECT_TRUE(contains(help.out, std::string("usage: ") + program)) << help.out;
    EXPECT_FALSE(contains(help.out, "improper arguments")) << help.out;
    platform::ProcessResult version = tavtest::run(program, {"--version"}, env);
    EXPECT_EQ(version.exit_code, 0) << version.out << version.err;
    EXPECT_EQ(version.out, std::string(program) + " 1.0\n");
  }
  EXPECT_EQ(tavtest::run("featpost", {"-h"}, env).exit_code, 1);
  EXPECT_EQ(tavtest::run("capturegen", {"--bogus"}, env).exit_code, 2);
}

}  // namespace
