// featpost loading small jobs built here into a real project: the edge cases
// of the load as one table, faults of the output files, the option form's
// order of checks, a feature of 200 attributes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "dgn/dgn_element.h"
#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/dgn/dgn_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace dgntest;
using platform::EnvChange;
using platform::ProcessResult;

// One attribute value as an attribute record holds it.
void put_short(std::vector<uint8_t>& d, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  const uint8_t b[3] = {FT_ATTR_SHORT, static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)};
  d.insert(d.end(), b, b + 3);
}
void put_long(std::vector<uint8_t>& d, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const uint8_t b[5] = {FT_ATTR_LONG, static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>((u >> 8) & 0xFF),
                        static_cast<uint8_t>((u >> 16) & 0xFF), static_cast<uint8_t>(u >> 24)};
  d.insert(d.end(), b, b + 5);
}
void put_string(std::vector<uint8_t>& d, const std::string& s, uint8_t max) {
  std::vector<uint8_t> text(std::size_t{max} + 3, 0);
  text[0] = FT_ATTR_STRING;
  text[1] = max;
  std::copy(s.begin(), s.end(), text.begin() + 2);
  d.insert(d.end(), text.begin(), text.end());
}

// A project of its own and a small job: feature table, attribute files,
// design file, seed and setup file.
struct Project : ::testing::Test {
  tavtest::TempDir dir;
  std::vector<EnvChange> env;
  std::string schema = "loadtest";
  std::string project, table, attr, seed, design;

  void SetUp() override {
    const std::string zdb = dir.file("zdb");
    ASSERT_TRUE(platform::make_directory(zdb));
    env = tavtest::private_project_env(dir.file("registry"), zdb);
    project = dir.file("proj");
    ProcessResult r = tavtest::run("tavproject", {"create", project, "--schema", schema}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    table = dir.file("job.tbl");
    attr = dir.file("job");
    seed = dir.write("seed.dgn", bytes(join({element(9, 1), kEnd})));
  }

  ProcessResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input = {}) {
    return tavtest::run(program, args, env, {}, input);
  }

  // Categories 3, 7 and 4; features A3 (category 3: label, height), B7
  // (category 7: width), isdc_3 (category 3, no attributes); the schema is
  // filled from the table.
  // With `numbered`, three more features named by numbers (N12 "12", NNEG
  // "-25536", NBIG "40000").
  void write_table(bool numbered = false) {
    ASSERT_EQ(FT_open(table, "wb"), FT_OK);
    std::vector<FT_Category> cats;
    for (auto [n, name] : {std::pair{3, "Cat three"}, std::pair{7, "Cat seven"}, std::pair{4, "Cat four"}}) {
      FT_Category c;
      c.number = static_cast<uint8_t>(n);
      c.name = name;
      c.name_length = static_cast<uint8_t>(c.name.size() + 1);
      cats.push_back(c);
    }
    ASSERT_EQ(FT_Set_Categories(cats), FT_OK);
    auto feature = [&](const char* code, int category, std::vector<std::tuple<int, std::string, std::string, int>> defs,
                       const char* name = nullptr) {
      FT_Feature f;
      FT_Init_Ftr(f);
      std::snprintf(f.fcode, sizeof f.fcode, "%s", code);
      if (name != nullptr) std::snprintf(f.fname, sizeof f.fname, "%s", name);
      else std::snprintf(f.fname, sizeof f.fname, "%s name", code);
      f.category = static_cast<uint8_t>(category);
      ASSERT_EQ(FT_Write_Ftr(f), FT_OK);
      if (defs.empty()) return;
      std::vector<uint8_t> block;
      for (const auto& [type, name, def, len] : defs) ASSERT_EQ(FT_Add_Attr_Def(block, type, name, def, len), FT_OK);
      ASSERT_EQ(FT_Write_Attr_Defs(code, block), FT_OK);
    };
    feature("A3", 3, {{FT_ATTR_STRING, "Label", "none", 20}, {FT_ATTR_SHORT, "Height", "0", 0}});
    feature("B7", 7, {{FT_ATTR_LONG, "width", "0", 0}});
    feature("isdc_3", 3, {});
    // Named by numbers, for database linkages on input (word 1 names the
    // feature as a signed 16-bit number).
    if (numbered) {
      feature("N12", 3, {}, "12");
      feature("NNEG", 3, {}, "-25536");
      feature("NBIG", 3, {}, "40000");
    }
    ASSERT_EQ(FT_Save(), FT_OK);
    FT_close();
    ProcessResult sql = run("capturegen", {"--sql", table});
    ASSERT_EQ(sql.exit_code, 0) << sql.err;
    ProcessResult filled = run("zdbadmin", {"sql", schema}, sql.out);
    ASSERT_EQ(filled.exit_code, 0) << filled.err;
  }

  // Attribute records 1.. in order.
  void write_records(const std::vector<KTAB_Att_Record>& records) {
    ASSERT_EQ(KTABcreate_att_tables(attr), 0);
    for (KTAB_Att_Record r : records) {
      int32_t n = 0;
      r.length = static_cast<int16_t>(r.data.size());
      ASSERT_EQ(KTABadd_att_record(n, r), 0);
    }
    KTABclose_att_tables();
  }
  static KTAB_Att_Record record(const char* code, std::vector<uint8_t> data, int count) {
    KTAB_Att_Record r;
    std::snprintf(r.fcode, sizeof r.fcode, "%s", code);
    r.count = static_cast<uint8_t>(count);
    r.data = std::move(data);
    return r;
  }

  // A job whose load makes one row of at_b7 (element 1 of category 7) and
  // leaves element 2 as read; gives the setup file.
  std::string one_row_job() {
    write_table();
    std::vector<uint8_t> b7;
    put_long(b7, 5);
    write_records({record("B7", b7, 1)});
    design = dir.write("in.dgn", bytes(join({element(3, 1, feature_link(7, 1)), element(3, 2), kEnd})));
    return setup();
  }

  std::string setup(const std::string& tessera_override = {}) {
    const std::string root = platform::self_exe_dir();
    const std::string tessera = tessera_override.empty() ? root.substr(0, root.find_last_of("/\\")) : tessera_override;
    return dir.write("job.txt", design + "\n" + table + "\n" + attr + "\n" + seed + "\n" + schema + "\n" + project +
                                    "\n" + tessera + "\n");
  }

  std::vector<std::vector<std::string>> query(const std::string& statement) {
    ProcessResult r = run("zdbadmin", {"sql", schema, statement});
    EXPECT_EQ(r.exit_code, 0) << statement << "\n" << r.err;
    return tavtest::sql_rows(r.out);
  }
  long long number(const std::string& statement) {
    auto rows = query(statement);
    return rows.size() == 1 && !rows[0].empty() ? std::stoll(rows[0][0]) : -1;
  }

  std::string output(int index) {
    return platform::join_path(platform::join_path(project, "dgn"), "in" + std::to_string(index) + ".dgn");
  }

  // The elements of an output file after the seed, as word vectors.
  std::vector<Words> loaded(int index) {
    std::vector<Words> out;
    BL_dgn_input in;
    if (!BL_dgn_open(in, output(index))) return out;
    BL_element e;
    BL_raw_info info;
    int skip = 1;  // the seed's one element
    while (BL_read_raw(in, e, info) == BL_raw::element) {
      if (skip-- > 0) continue;
      out.emplace_back(e.w.begin(), e.w.begin() + info.words);
    }
    BL_dgn_close(in);
    return out;
  }
};

// The database linkages appended to a loaded element (from word 20 on in
// the elements made by dgntest::element).
std::vector<Words> dblinks(const Words& w) {
  std::vector<Words> out;
  for (std::size_t i = 20; i + 4 <= w.size(); i += 4) out.push_back(Words(w.begin() + i, w.begin() + i + 4));
  return out;
}

Words feature_row(int entity, int mslink) { return {0x8000, static_cast<uint16_t>(entity), static_cast<uint16_t>(mslink), 0}; }
Words attr_row(int entity, int mslink) { return {0x0000, static_cast<uint16_t>(entity), static_cast<uint16_t>(mslink), 0}; }

TEST_F(Project, EdgeCasesOfTheLoad) {
  write_table();
  std::vector<uint8_t> a3;
  put_string(a3, "it's", 20);
  put_short(a3, 12);
  std::vector<uint8_t> three = a3;
  put_short(three, 5);
  std::vector<uint8_t> b7;
  put_long(b7, 70000);
  write_records({record("A3", a3, 2), record("A3", three, 3), record("B7", b7, 1)});

  design = dir.write(
      "in.dgn",
      bytes(join({
          element(3, 1, join({feature_link(3, 1), feature_link(7, 3)})),  // categories 3 and 7: written twice
          element(3, 2, join({feature_link(3, 1), feature_link(3, 1)})),  // the same code twice in a group
          element(3, 3, feature_link(3, -12)),                             // isdc_3, no row
          element(3, 4, feature_link(3, 2)),                               // three values, two definitions
          element(3, 5, feature_link(7, 99)),                              // no such record: as read to file 0
          element(3, 6, feature_link(0, 1)),                               // category 0: file 0
          element(3, 7),                                                   // unlinked: file 0
          kEnd,
      })));
  ProcessResult r = run("featpost", {setup()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n ERROR: Attributes collected do not match Attributes defined in the current"
                       "\n        feature table for feature A3  Occ# 2\n"),
            std::string::npos)
      << r.out;

  const long long feature_entity = number("select entitynum from mscatalog where tablename = 'feature'");
  const long long a3_entity = number("select entitynum from mscatalog where tablename = 'at_a3'");
  const long long b7_entity = number("select entitynum from mscatalog where tablename = 'at_b7'");
  const long long a3_feature = number("select mslink from feature where fcode = 'A3'");
  const long long b7_feature = number("select mslink from feature where fcode = 'B7'");
  const long long isdc_feature = number("select mslink from feature where fcode = 'isdc_3'");

  // Rows: A3 three times (elements 1, 2 and 6), B7 once; the quote arrives whole.
  EXPECT_EQ(query("select mslink, label, height from at_a3 order by mslink"),
            (std::vector<std::vector<std::string>>{{"1", "it's", "12"}, {"2", "it's", "12"}, {"3", "it's", "12"}}));
  EXPECT_EQ(query("select mslink, width from at_b7"), (std::vector<std::vector<std::string>>{{"1", "70000"}}));
  EXPECT_EQ(number("select nextocc from mscatalog where tablename = 'at_a3'"), 4);
  EXPECT_EQ(number("select nextocc from mscatalog where tablename = 'at_b7'"), 2);

  // Files in order of first use: category 3 is file 1, category 7 file 2.
  const auto f0 = loaded(0), f1 = loaded(1), f2 = loaded(2);
  EXPECT_FALSE(platform::file_exists(output(3)));
  ASSERT_EQ(f1.size(), 4u);
  ASSERT_EQ(f2.size(), 1u);
  ASSERT_EQ(f0.size(), 3u);
  auto level = [](const Words& w) { return w[0] & 0x3F; };
  EXPECT_EQ(level(f1[0]), 1);
  EXPECT_EQ(dblinks(f1[0]), (std::vector<Words>{feature_row(feature_entity, a3_feature), attr_row(a3_entity, 1)}));
  EXPECT_EQ(level(f2[0]), 1);
  EXPECT_EQ(dblinks(f2[0]), (std::vector<Words>{feature_row(feature_entity, b7_feature), attr_row(b7_entity, 1)}));
  EXPECT_EQ(dblinks(f1[1]), (std::vector<Words>{feature_row(feature_entity, a3_feature), attr_row(a3_entity, 2)}));
  EXPECT_EQ(dblinks(f1[2]), (std::vector<Words>{feature_row(feature_entity, isdc_feature)}));
  EXPECT_EQ(dblinks(f1[3]), (std::vector<Words>{feature_row(feature_entity, a3_feature)}));
  // File 0: the unresolved element as read, category 0 loaded, the unlinked one.
  EXPECT_EQ(f0[0], element(3, 5, feature_link(7, 99)));
  EXPECT_EQ(level(f0[1]), 6);
  EXPECT_EQ(dblinks(f0[1]), (std::vector<Words>{feature_row(feature_entity, a3_feature), attr_row(a3_entity, 3)}));
  EXPECT_EQ(f0[2], element(3, 7));

  // The index names categories 3 and 7 with their files; file 0 is not listed.
  const std::string index = tavtest::slurp(platform::join_path(platform::join_path(project, "dgn"), "in.idx")).value_or("");
  EXPECT_EQ(index, "Category Name         Design File Name\n-------------         -----------------\n" +
                       platform::format("%-22s%-30s\n", "Cat three", output(1).c_str()) +
                       platform::format("%-22s%-30s\n", "Cat seven", output(2).c_str()));
}

// An input that cannot be loaded whole loads nothing, with code 25 and the
// place named: a file cut inside an element, and a directory given as the
// design file. A file that ends after a whole element without its end
// marker loads with the reader's warning.
TEST_F(Project, InputsThatCannotBeReadWholeLoadNothing) {
  const std::string job = one_row_job();
  const std::string whole = tavtest::slurp(design).value_or("");
  const Words first = element(3, 1, feature_link(7, 1));
  const std::size_t second_at = 2 * first.size();
  struct Case {
    const char* what;
    std::string bytes;  // empty: a directory in the design file's place
    int code;
    std::string said;
  } cases[] = {
      {"cut inside the second element", whole.substr(0, second_at + 7), 25,
       "ends inside the element at byte " + std::to_string(second_at)},
      {"cut inside the first element's header", whole.substr(0, 3), 25, "ends inside the element at byte 0"},
      // POSIX opens a directory and fails its first read; Windows refuses to open it.
      {"a directory", "", 25, platform::kIsWindows ? "Could not open input design file" : "cannot read input design file"},
      {"no end marker after a whole element", whole.substr(0, whole.size() - 2), 0, "Operation completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::remove_tree(design);
    if (c.bytes.empty()) ASSERT_TRUE(platform::make_directory(design));
    else ASSERT_TRUE(platform::write_text_file(design, c.bytes));
    platform::remove_tree(platform::join_path(project, "dgn"));
    ASSERT_TRUE(platform::make_directory(platform::join_path(project, "dgn")));
    ProcessResult r = run("featpost", {job});
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    EXPECT_EQ(number("select count(*) from at_b7"), c.code == 0 ? 1 : 0);
    EXPECT_EQ(platform::file_exists(output(0)), c.code == 0);
    ProcessResult undo = run("zdbadmin", {"sql", schema, "delete from at_b7",
                                          "update mscatalog set nextocc = 1 where tablename = 'at_b7'"});
    ASSERT_EQ(undo.exit_code, 0) << undo.err;
  }
}

// Elements of any length the format allows load whole: a linked element of
// 3,000 words gets its row and its linkages after all its own words, and one of
// the format's longest (65,537 words) is written as read.
TEST_F(Project, LongElementsLoadWhole) {
  one_row_job();
  Words linked = element(3, 1, feature_link(7, 1));
  const std::size_t pad = 3000 - linked.size();
  linked.insert(linked.begin() + 20, pad, 0x1234);
  linked[15] = static_cast<uint16_t>(4 + pad);
  linked[1] = static_cast<uint16_t>(linked.size() - 2);
  Words longest = element(3, 2);
  longest.resize(65537, 0x4321);
  longest[1] = 65535;
  design = dir.write("in.dgn", bytes(join({linked, longest, element(3, 3), kEnd})));
  const std::string job = setup();
  ProcessResult r = run("featpost", {job});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(number("select count(*) from at_b7"), 1);
  std::vector<Words> all;
  for (int i = 0; i < 10; ++i)
    for (Words& w : loaded(i)) all.push_back(std::move(w));
  bool saw_linked = false, saw_longest = false, saw_after = false;
  for (const Words& w : all) {
    // Its own words, its feature linkage replaced by the feature row and attribute row linkages.
    if (w.size() == linked.size() - 12 + 8) {
      saw_linked = true;
      const std::size_t own = linked.size() - 12;
      EXPECT_TRUE(std::equal(linked.begin() + 2, linked.begin() + own, w.begin() + 2));
      EXPECT_EQ(w[own], 0x8000);
      EXPECT_EQ(w[own + 4], 0x0000);
      EXPECT_EQ(w[own + 6], 1) << "the attribute row's mslink";
    }
    if (w == longest) saw_longest = true;
    if (w == element(3, 3)) saw_after = true;
  }
  EXPECT_TRUE(saw_linked);
  EXPECT_TRUE(saw_longest);
  EXPECT_TRUE(saw_after) << "what follows the long elements loads too";
}

// A start-up that fails says why: a project definition whose schema name is
// too long is named as such, not only by its status. A SCHEMAPWD longer than
// the record's 32 characters is no such failure: it is used whole.
TEST_F(Project, StartUpFailureSaysWhy) {
  const std::string job = one_row_job();
  std::vector<EnvChange> long_password = env;
  long_password.push_back({"SCHEMAPWD", std::string(40, 'p')});
  const std::string definition = tavtest::slurp(project + ".prj").value_or("");
  ASSERT_NE(definition.find("SCHEMA: " + schema + "\n"), std::string::npos);
  std::string bad = definition;
  bad.replace(bad.find("SCHEMA: " + schema), 8 + schema.size(), "SCHEMA: " + std::string(40, 's'));
  ASSERT_TRUE(platform::write_text_file(project + ".prj", bad));
  ProcessResult r = tavtest::run("featpost", {job}, long_password);
  EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
  EXPECT_NE(r.err.find("The schema name is longer than 32 characters."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("password"), std::string::npos) << r.err;
  EXPECT_EQ(number("select count(*) from at_b7"), 0);

  ASSERT_TRUE(platform::write_text_file(project + ".prj", definition));
  ProcessResult loaded = tavtest::run("featpost", {job}, long_password);
  EXPECT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
  EXPECT_EQ(number("select count(*) from at_b7"), 1);
}

// A schema with a password loads with the password in SCHEMAPWD and none in
// the job file; without it the schema is refused.
TEST_F(Project, SchemaPasswordFromTheEnvironment) {
  const std::string job = one_row_job();
  ProcessResult set = run("zdbadmin", {"passwd", schema}, "s3cret\ns3cret\n");
  ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
  ProcessResult refused = tavtest::run("featpost", {job}, env);
  EXPECT_NE(refused.exit_code, 0) << refused.out;
  std::vector<EnvChange> with_password = env;
  with_password.push_back({"SCHEMAPWD", std::string("s3cret")});
  ProcessResult r = tavtest::run("featpost", {job}, with_password);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  ProcessResult check = run("zdbadmin", {"sql", schema, "select count(*) from at_b7"}, "s3cret\n");
  EXPECT_EQ(tavtest::sql_rows(check.out), (std::vector<std::vector<std::string>>{{"1"}})) << check.err;
}

// A database linkage on input names its feature by word 1 read as a signed
// 16-bit number: 12 is feature "12", 40000 (0x9C40) is feature "-25536".
TEST_F(Project, DatabaseLinkageNamesItsFeatureByASignedNumber) {
  write_table(true);
  write_records({});
  auto db_link = [](uint16_t name, uint16_t category) { return Words{0x8000, name, 0, category}; };
  design = dir.write("in.dgn", bytes(join({element(3, 1, db_link(12, 3)), element(3, 2, db_link(40000, 3)), kEnd})));
  ProcessResult r = run("featpost", {setup()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const long long feature_entity = number("select entitynum from mscatalog where tablename = 'feature'");
  const auto f1 = loaded(1);
  ASSERT_EQ(f1.size(), 2u);
  EXPECT_EQ(dblinks(f1[0]), (std::vector<Words>{feature_row(feature_entity, number("select mslink from feature where "
                                                                                     "fcode = 'N12'"))}));
  EXPECT_EQ(dblinks(f1[1]), (std::vector<Words>{feature_row(feature_entity, number("select mslink from feature where "
                                                                                     "fcode = 'NNEG'"))}));
}

// A category counts by its low 8 bits, as in the feature table: 260 is
// category 4 (one file, listed by its name), 256 is category 0 (output file
// 0). Attribute record numbers are kept whole: record 40,000 is found.
TEST_F(Project, CategoriesByTheirLowByteAndWholeRecordNumbers) {
  write_table();
  std::vector<KTAB_Att_Record> records;
  std::vector<uint8_t> b7;
  put_long(b7, 1);
  for (int i = 0; i < 40000; ++i) records.push_back(record("B7", b7, 1));
  std::vector<uint8_t> last;
  put_long(last, 424242);
  records.push_back(record("B7", last, 1));
  write_records(records);
  design = dir.write("in.dgn", bytes(join({element(3, 1, feature_link(260, 40001)), element(3, 2, feature_link(4, 1)),
                                           element(3, 3, feature_link(256, 2)), kEnd})));
  ProcessResult r = run("featpost", {setup()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(loaded(1).size(), 2u);
  EXPECT_TRUE(loaded(2).empty());
  EXPECT_EQ(loaded(0).size(), 1u);
  EXPECT_EQ(query("select width from at_b7 order by mslink"),
            (std::vector<std::vector<std::string>>{{"424242"}, {"1"}, {"1"}}));
  const std::string index = tavtest::slurp(platform::join_path(platform::join_path(project, "dgn"), "in.idx")).value_or("");
  EXPECT_EQ(index, "Category Name         Design File Name\n-------------         -----------------\n" +
                       platform::format("%-22s%-30s\n", "Cat four", output(1).c_str()));
}

// A linkage holds 24 bits of mslink: the row numbered 16,777,215 is the
// last a load makes; the next would be linked as another row, so the load
// stops before it with 54, naming the table, and commits nothing.
TEST_F(Project, MslinkPastWhatALinkageHoldsStopsTheLoad) {
  write_table();
  std::vector<uint8_t> b7;
  put_long(b7, 9);
  write_records({record("B7", b7, 1), record("B7", b7, 1)});
  design = dir.write("in.dgn", bytes(join({element(3, 1, feature_link(7, 1)), element(3, 2, feature_link(7, 2)), kEnd})));
  struct Case {
    long long nextocc;
    int code;
  } cases[] = {{16777214, 0}, {16777215, 54}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nextocc);
    query("delete from at_b7");
    query(platform::format("update mscatalog set nextocc = %lld where tablename = 'at_b7'", c.nextocc));
    platform::remove_tree(platform::join_path(project, "dgn"));
    ASSERT_TRUE(platform::make_directory(platform::join_path(project, "dgn")));
    ProcessResult r = run("featpost", {setup()});
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    const auto rows = query("select mslink from at_b7 order by mslink");
    const auto next = query("select nextocc from mscatalog where tablename = 'at_b7'");
    if (c.code == 0) {
      EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"16777214"}, {"16777215"}}));
      const long long b7_entity = number("select entitynum from mscatalog where tablename = 'at_b7'");
      EXPECT_EQ(dblinks(loaded(1)[1]).back(), (Words{0x0000, static_cast<uint16_t>(b7_entity), 0xFFFF, 0x00FF}));
    } else {
      EXPECT_NE((r.out + r.err).find("attribute table at_b7 would have mslink 16777216, more than a database linkage holds"),
                std::string::npos)
          << r.out << r.err;
      EXPECT_TRUE(rows.empty());
      EXPECT_EQ(next, (std::vector<std::vector<std::string>>{{std::to_string(c.nextocc)}}));
    }
  }
}

// A group that fails in a complex chain leaves the chain as it was read:
// header and components, whose total length agree.
TEST_F(Project, FailingGroupOfAChainStoresItAsRead) {
  write_table();
  std::vector<uint8_t> b7;
  put_long(b7, 5);
  write_records({record("B7", b7, 1)});
  Words c1 = element(4, 11, other_link(50, 3));
  Words c2 = element(4, 12, other_link(50, 3));
  Words header = element(12, 10, join({feature_link(7, 1), feature_link(3, 77)}));
  cover(header, {c1, c2});
  design = dir.write("in.dgn", bytes(join({header, c1, c2, kEnd})));
  ProcessResult r = run("featpost", {setup()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Category 7 resolves: the chain with linkages on header and components.
  const auto f1 = loaded(1);
  ASSERT_EQ(f1.size(), 3u);
  EXPECT_EQ(f1[0][18], static_cast<uint16_t>(f1[0][1] - 17 + f1[1].size() + f1[2].size()));
  // Category 3's record 77 does not exist: header and components as read in file 0.
  EXPECT_EQ(loaded(0), (std::vector<Words>{header, c1, c2}));
}

// A chain whose components overrun its header's extent is an invalid
// element, batched or one by one: a batch loaded again after a failure reads
// as the file reads, not as an input that ends with the batch.
TEST_F(Project, ChainOverrunningItsHeaderReadsTheSameInABatch) {
  write_table();
  std::vector<uint8_t> b7;
  put_long(b7, 5);
  write_records({record("B7", b7, 1)});
  Words c1 = element(4, 11, other_link(50, 3));
  Words c2 = element(4, 12);
  Words header = element(12, 10, feature_link(7, 1));
  cover(header, {c1, c2});
  Words longer = element(4, 12, join({other_link(50, 3), other_link(50, 3)}));
  design = dir.write("in.dgn", bytes(join({element(3, 1, feature_link(7, 1)), header, c1, longer, kEnd})));
  std::vector<ProcessResult> runs;
  for (const char* batch : {"1", "1000"}) {
    env.push_back({"TAV_BATCH_ELEMENTS", std::string(batch)});
    runs.push_back(run("featpost", {setup()}, "Y\n"));
    env.pop_back();
  }
  EXPECT_NE((runs[0].out + runs[0].err).find("BL_rd_comp:5 - Invalid element"), std::string::npos) << runs[0].out << runs[0].err;
  EXPECT_EQ(runs[1].exit_code, runs[0].exit_code);
  EXPECT_EQ(runs[1].out, runs[0].out);
  EXPECT_EQ(runs[1].err, runs[0].err);
}

// A table name in the feature catalog that is not a plain name never reaches
// a statement: the element keeps its feature row linkage, no row is made.
TEST_F(Project, TableNameThatIsNotAPlainNameGivesNoRow) {
  write_table();
  ProcessResult bad = run("zdbadmin", {"sql", schema},
                          "update feature set tablename = 'at_b7 where 1=1; delete from feature' where fcode = 'B7';\n");
  ASSERT_EQ(bad.exit_code, 0) << bad.err;
  std::vector<uint8_t> b7;
  put_long(b7, 5);
  write_records({record("B7", b7, 1)});
  design = dir.write("in.dgn", bytes(join({element(3, 1, feature_link(7, 1)), kEnd})));
  ProcessResult r = run("featpost", {setup()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("is not a plain name"), std::string::npos) << r.out;
  EXPECT_EQ(number("select count(*) from feature"), 3);
  EXPECT_EQ(number("select count(*) from at_b7"), 0);
  const auto f1 = loaded(1);
  ASSERT_EQ(f1.size(), 1u);
  EXPECT_EQ(dblinks(f1[0]).size(), 1u);
}

// Output that cannot be written stops the load with code 53 or the seed
// copy's code, and nothing is committed.
TEST_F(Project, WriteFailuresCommitNothing) {
  const std::string job = one_row_job();
  struct Case {
    const char* fault;
    int code;
  } cases[] = {
      {"write:1:ENOSPC", 35},  // output file 0 from the seed
      {"write:2:ENOSPC", 35},  // category 7's file from the seed
      {"write:3:ENOSPC", 53},  // the gathered elements at the end
      {"flush:3:EIO", 53},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    platform::remove_tree(platform::join_path(project, "dgn"));
    ASSERT_TRUE(platform::make_directory(platform::join_path(project, "dgn")));
    const std::vector<EnvChange> faulty = tavtest::with(env, {"TAV_FILE_FAULT", c.fault});
    ProcessResult r = tavtest::run("featpost", {job}, faulty);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    EXPECT_EQ(r.out.find("Operation completed"), std::string::npos);
    EXPECT_EQ(number("select count(*) from at_b7"), 0);
    EXPECT_EQ(number("select nextocc from mscatalog where tablename = 'at_b7'"), 1);
  }
  // The message names the file that could not be written (the third write
  // is the index's, the fourth the load record's, the fifth the gathered
  // elements').
  const std::vector<EnvChange> faulty = tavtest::with(env, {"TAV_FILE_FAULT", "write:5:ENOSPC"});
  platform::remove_tree(platform::join_path(project, "dgn"));
  ASSERT_TRUE(platform::make_directory(platform::join_path(project, "dgn")));
  ProcessResult r = tavtest::run("featpost", {job}, faulty);
  EXPECT_NE(r.out.find(" ERROR: cannot write output design file <"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("bulkload:  BL_load:53 - Bulk Loader error\n"), std::string::npos) << r.err;
}

// Without a front end, files that cannot be opened or closed at any position
// (output files and the inputs alike, ENOSPC and EIO): never success,
// nothing committed, an error said; a run past the last call succeeds.
TEST_F(Project, FileOpenAndCloseFaultsCommitNothing) {
  const std::string job = one_row_job();
  for (const char* kind : {"open", "close"}) {
    bool succeeded = false;
    for (int n = 1; n <= 30 && !succeeded; ++n) {
      const std::string fault = platform::format("%s:%d:%s", kind, n, n % 2 ? "ENOSPC" : "EIO");
      SCOPED_TRACE(fault);
      platform::remove_tree(platform::join_path(project, "dgn"));
      ASSERT_TRUE(platform::make_directory(platform::join_path(project, "dgn")));
      const std::vector<EnvChange> faulty = tavtest::with(env, {"TAV_FILE_FAULT", fault});
      ProcessResult r = tavtest::run("featpost", {job}, faulty);
      const bool committed = number("select count(*) from at_b7") == 1;
      if (r.exit_code == 0) {
        succeeded = true;
        EXPECT_TRUE(committed);
        EXPECT_NE(r.out.find("Operation completed"), std::string::npos) << r.out;
        ProcessResult undo = run("zdbadmin", {"sql", schema, "delete from at_b7",
                                              "update mscatalog set nextocc = 1 where tablename = 'at_b7'"});
        ASSERT_EQ(undo.exit_code, 0) << undo.err;
        continue;
      }
      EXPECT_FALSE(committed);
      EXPECT_EQ(number("select nextocc from mscatalog where tablename = 'at_b7'"), 1);
      EXPECT_EQ(r.out.find("Operation completed"), std::string::npos) << r.out;
      // Input files are opened through the same calls: their failures count too.
      const std::string said = r.out + r.err;
      EXPECT_TRUE(said.find("ERROR") != std::string::npos || said.find("Error") != std::string::npos ||
                  said.find("Bulk Loader error") != std::string::npos)
          << said;
    }
    EXPECT_TRUE(succeeded) << "no run got past the last " << kind;
  }
}

// Under a front end, a fault at any write, flush or close of the run (status
// files and output files alike, ENOSPC and EIO): never success. A run that
// fails before its commit commits nothing and never reports the load
// complete; only the end of a run comes after the commit, and a status file
// that fails there is named on standard error with code 61.
TEST_F(Project, GuiRunFaultsAtEveryPosition) {
  const std::string job = one_row_job();
  tavtest::TempDir bulk;
  std::vector<EnvChange> gui = env;
  gui.push_back({"CALLEDBYGUI", "1"});
  gui.push_back({"TESSBULK_TEMP_DIR", bulk.path});
  const std::string complete = "Process Complete\n100\n";
  auto ends_with = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  // Each run costs more on Windows (under the test host): every third position there.
  const int step = platform::kIsWindows ? 3 : 1;
  for (const char* kind : {"write", "flush", "close"}) {
    bool succeeded = false;
    for (int n = 1; n <= 80 && !succeeded; n += step) {
      const char* error = n % 2 ? "ENOSPC" : "EIO";
      const std::string fault = platform::format("%s:%d:%s", kind, n, error);
      SCOPED_TRACE(fault);
      platform::remove_tree(platform::join_path(project, "dgn"));
      ASSERT_TRUE(platform::make_directory(platform::join_path(project, "dgn")));
      const std::vector<EnvChange> faulty = tavtest::with(gui, {"TAV_FILE_FAULT", fault});
      ProcessResult r = tavtest::run("featpost", {job}, faulty);
      const bool committed = number("select count(*) from at_b7") == 1;
      const std::string completion = tavtest::slurp(bulk.file("bulkcomp.tmp")).value_or("");
      if (r.exit_code == 0) {
        succeeded = true;
        EXPECT_TRUE(committed);
        EXPECT_TRUE(ends_with(completion, complete)) << completion;
      } else if (!committed) {
        EXPECT_EQ(number("select nextocc from mscatalog where tablename = 'at_b7'"), 1);
        EXPECT_FALSE(ends_with(completion, complete)) << completion;
        EXPECT_EQ(r.out.find("Operation completed"), std::string::npos) << r.out;
        const bool status_file = r.err.find("featpost: status file ") != std::string::npos;
        const bool output_file = r.out.find(" ERROR: cannot write output design file <") != std::string::npos ||
                                 r.err.find("bulkload:  ") != std::string::npos;
        EXPECT_TRUE(status_file || output_file) << r.out << r.err;
        // A status file alone fails the run at its commit (61); a disk that
        // stays full fails the output files too, which ends the run earlier
        // with their code (the message then could only go to the status files).
        if (r.exit_code == 61) {
          EXPECT_NE(r.err.find("featpost: a status file could not be written; the load is not committed\n"),
                    std::string::npos)
              << r.err;
        }
      } else {
        EXPECT_EQ(r.exit_code, 61) << r.out << r.err;
        EXPECT_NE(r.err.find("featpost: status file "), std::string::npos) << r.err;
      }
      if (committed) {
        ProcessResult undo = run("zdbadmin", {"sql", schema, "delete from at_b7",
                                              "update mscatalog set nextocc = 1 where tablename = 'at_b7'"});
        ASSERT_EQ(undo.exit_code, 0) << undo.err;
      }
    }
    EXPECT_TRUE(succeeded) << "no run got past the last " << kind;
  }
}

// GUI mode: the completion file's pairs, the percent never above 100 even
// when elements are written twice.
TEST_F(Project, GuiCompletionPairs) {
  write_table();
  std::vector<uint8_t> b7;
  put_long(b7, 5);
  write_records({record("B7", b7, 1)});
  Words all;
  for (int i = 0; i < 300; ++i) all = join({all, element(3, 1, join({feature_link(7, -12), feature_link(3, -12)}))});
  design = dir.write("in.dgn", bytes(join({all, kEnd})));
  tavtest::TempDir bulk;
  std::vector<EnvChange> gui = env;
  gui.push_back({"CALLEDBYGUI", "1"});
  gui.push_back({"TESSBULK_TEMP_DIR", bulk.path});
  ProcessResult r = tavtest::run("featpost", {setup()}, gui);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string comp = tavtest::slurp(bulk.file("bulkcomp.tmp")).value_or("");
  std::istringstream in(comp);
  std::vector<std::pair<std::string, int>> pairs;
  std::string phase, percent;
  while (std::getline(in, phase) && std::getline(in, percent)) pairs.push_back({phase, std::stoi(percent)});
  ASSERT_GE(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, int>{"Initializing TAV...", 0}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, int>{"Initializing Schema...", 0}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, int>{"Processing design file...", 0}));
  EXPECT_EQ(pairs.back(), (std::pair<std::string, int>{"Process Complete", 100}));
  int last = 0;
  for (std::size_t i = 3; i + 1 < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].first, "Processing design file...");
    EXPECT_GT(pairs[i].second, last);
    EXPECT_LE(pairs[i].second, 100);
    last = pairs[i].second;
  }
  EXPECT_NE(tavtest::slurp(bulk.file("bulkout.tmp")).value_or("").find(" \n Operation completed\n"), std::string::npos);
}

// A product directory of the build's message and product files with the
// column-name file given, for a run of one element whose SQL is traced.
struct ColumnNameRun {
  tavtest::TempDir tessera;
  std::vector<EnvChange> env;
  std::string trace;
};

void prepare_column_name_run(Project& p, ColumnNameRun& run, const std::string& column_file) {
  p.write_table();
  p.write_records({});
  p.design = p.dir.write("in.dgn", bytes(join({element(3, 1), kEnd})));
  platform::make_directory(run.tessera.file("config"));
  const std::string root = platform::self_exe_dir();
  const std::string config = platform::join_path(root.substr(0, root.find_last_of("/\\")), "config");
  for (const char* f : {"tav_msg.msg", "tavdpmsg.msg", "tav.prd"})
    run.tessera.write(std::string("config") + platform::kPathSeparator + f,
                      tavtest::slurp(platform::join_path(config, f)).value_or(""));
  run.tessera.write(std::string("config") + platform::kPathSeparator + "bulkload.col", column_file);
  run.env = p.env;
  run.trace = p.dir.file("trace.sql");
  run.env.push_back({"TAVSQL", run.trace});
}

// A column-name file of five tokens names the columns of both queries.
TEST_F(Project, ColumnNameFileOfFiveTokens) {
  ColumnNameRun run;
  prepare_column_name_run(*this, run, "occ\nname\nlink\nentity\ncode\n");
  const std::string& trace = run.trace;
  ProcessResult r = tavtest::run("featpost", {setup(run.tessera.path)}, run.env);
  EXPECT_EQ(r.exit_code, 28) << r.out << r.err;
  const std::string sql = tavtest::slurp(trace).value_or("");
  EXPECT_NE(sql.find("select distinct entity, name, occ from mscatalog;"), std::string::npos) << sql;
  // Nothing was loaded: the failed query rolled the load back.
  EXPECT_EQ(number("select count(*) from at_b7"), 0);
}

// A column-name file whose reading fails part-way names nothing: the
// default names stay, none half read from the file.
TEST_F(Project, ColumnNameFileThatFailsWhileReadLeavesTheDefaults) {
  ColumnNameRun run;
  prepare_column_name_run(*this, run, "occ\nname\nlink\nentity\ncode\n");
  run.env.push_back({"TAV_FILE_FAULT", "read:5:EIO:bulkload.col"});
  ProcessResult r = tavtest::run("featpost", {setup(run.tessera.path)}, run.env);
  const std::string sql = tavtest::slurp(run.trace).value_or("");
  EXPECT_NE(sql.find("select distinct entitynum, tablename, nextocc from mscatalog;"), std::string::npos)
      << r.out << r.err << sql;
  EXPECT_EQ(sql.find(" occ "), std::string::npos) << sql;
  EXPECT_EQ(sql.find("entity, name"), std::string::npos) << sql;
}

// The option form checks each value in command-line order.
TEST_F(Project, OptionFormOrderOfChecks) {
  const std::string gone = dir.file("gone");
  const std::string have = dir.write("have.dgn", "x");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"-s", gone, "-d", gone}, 33, " ERROR: seed design file '" + gone + "' does not exist\n"},
      {{"-d", have, "-d", gone}, 30, " ERROR: design file '" + gone + "' does not exist\n"},
      {{"-d", have, "-f", have, "-s", have}, 21, " ERROR: TAV project name must be provided\n"},
      {{"-f", have, "-s", have}, 30, " ERROR: design file name must be provided\n"},
      {{"-d", have, "-s", have}, 4, " ERROR: feature table file name must be provided\n"},
      {{"-d", have, "-f", have}, 33, " ERROR: seed design file name must be provided\n"},
      {{"-d", have, "-a", gone + ".xyz"}, 31, " ERROR: attribute file '" + gone + ".att' does not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ProcessResult r = run("featpost", c.args);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
  }
}

// A feature of 200 attributes: one row, whole.
TEST_F(Project, TwoHundredAttributesMakeOneWholeRow) {
  const std::string out = dir.file("wide");
  ProcessResult g = run("capturegen", {out, "--elements", "3", "--categories", "1", "--features", "1", "--attributes",
                                       "200", "--mix", "lines", "--seed", "3", "--name", "wide", "--schema", schema,
                                       "--project", project});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  ProcessResult sql = run("capturegen", {"--sql", platform::join_path(out, "wide.tbl")});
  ASSERT_EQ(sql.exit_code, 0) << sql.err;
  ASSERT_EQ(run("zdbadmin", {"sql", schema}, sql.out).exit_code, 0);
  ProcessResult r = run("featpost", {platform::join_path(out, "job.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto tables = query("select tablename from mscatalog where tabletype = 16");
  ASSERT_EQ(tables.size(), 1u);
  const std::string t = tables[0][0];
  const auto rows = query("select * from " + t);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), 202u);  // 200 attributes, mslink, mapid
    long long filled = 0;
    for (const auto& cell : row) filled += cell.empty() ? 0 : 1;
    EXPECT_GE(filled, 200);
  }
}

}  // namespace
