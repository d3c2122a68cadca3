// The capture-job generator: its files read back through the project's own
// readers (feature table, attribute files, design file reader) and agree with
// its plan; the same seed gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>

#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "dgn/dgn_element.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "tests/support/test_support.h"
#include "tools/capturegen/capture_job.h"
#include "tools/capturegen/schema_sql.h"

namespace {

using capgen::JobOptions;
using capgen::Plan;

JobOptions options(const std::string& dir, uint64_t seed, long long elements = 400, capgen::Mix mix = capgen::Mix::all) {
  JobOptions o;
  o.out_dir = dir;
  o.elements = elements;
  o.categories = 6;
  o.features_per_category = 2;
  o.seed = seed;
  o.mix = mix;
  return o;
}

Plan generate(const std::string& dir, uint64_t seed, long long elements = 400, capgen::Mix mix = capgen::Mix::all) {
  Plan plan;
  std::string error;
  EXPECT_TRUE(capgen::generate_job(options(dir, seed, elements, mix), plan, error)) << error;
  return plan;
}

std::string bytes_of(const std::string& path) { return tavtest::slurp(path).value_or("<unreadable>"); }

// FNV-1a, 64 bits: a fingerprint of a file's bytes.
uint64_t fingerprint(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// What the loader will make of the design file, worked out with its reader:
// elements per category (in order of first use) and for output file 0.
struct Expected {
  std::vector<std::pair<int, long long>> categories;  // in order of first use
  long long file0 = 0;
  long long linkages = 0;
  std::set<int32_t> records;
};

Expected walk(const std::string& design) {
  Expected x;
  std::map<int, std::size_t> at;
  auto add = [&](int category, long long n) {
    if (category == 0) {
      x.file0 += n;
      return;
    }
    if (!at.count(category)) {
      at[category] = x.categories.size();
      x.categories.push_back({category, 0});
    }
    x.categories[at[category]].second += n;
  };
  BL_dgn_input in;
  EXPECT_TRUE(BL_dgn_open(in, design));
  BL_element e;
  int type = 0;
  BL_linkages links;
  std::vector<BL_element> work, backup;
  while (BL_reqele(e, type, in) == 0) {
    long long n = 1;
    BL_get_linkages(e, links);
    if (!BL_ele_has_attr_data(e)) links.entries.clear();
    if (BL_is_complex_header(type)) {
      uint16_t words = 0;
      EXPECT_EQ(BL_comp_words(e, words), 0);
      EXPECT_EQ(BL_rd_comp(in, type, words, links, work, backup), 0);
      n += static_cast<long long>(work.size());
    }
    std::vector<int> groups;
    for (const BL_linkage& l : links.entries) {
      EXPECT_EQ(BL_link_kind(l), BL_LINK_FEATURE);
      ++x.linkages;
      x.records.insert(BL_link_record(l));
      if (std::find(groups.begin(), groups.end(), BL_link_category(l)) == groups.end())
        groups.push_back(BL_link_category(l));
    }
    if (groups.empty()) add(0, n);
    for (int g : groups) add(g, n);
  }
  BL_dgn_close(in);
  return x;
}

TEST(Capturegen, SameSeedSameBytesOtherSeedOtherJob) {
  tavtest::TempDir a, b, c;
  generate(a.path, 7);
  generate(b.path, 7);
  generate(c.path, 8);
  for (const char* name : {"capture.dgn", "capture.tbl", "capture.att", "capture.ptr", "seed.dgn"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bytes_of(a.file(name)), bytes_of(b.file(name)));
  }
  EXPECT_NE(bytes_of(a.file("capture.dgn")), bytes_of(c.file("capture.dgn")));
  EXPECT_NE(bytes_of(a.file("capture.att")), bytes_of(c.file("capture.att")));

  tavtest::TempDir m1, m2, m3;
  generate(m1.path, 7, 1500, capgen::Mix::map);
  generate(m2.path, 7, 1500, capgen::Mix::map);
  generate(m3.path, 8, 1500, capgen::Mix::map);
  for (const char* name : {"capture.dgn", "capture.tbl", "capture.att", "capture.ptr", "seed.dgn"}) {
    SCOPED_TRACE(std::string("map ") + name);
    const std::string bytes = bytes_of(m1.file(name));
    EXPECT_EQ(bytes, bytes_of(m2.file(name)));
  }
  EXPECT_NE(bytes_of(m1.file("capture.dgn")), bytes_of(m3.file("capture.dgn")));
}

// A job's bytes follow from its options and seed alone, on every platform and
// however the files are written: these jobs were made so before, and a job
// that spans several write blocks (the 20000 elements) is among them, and a
// map, whose curves come from the job's own arithmetic, not the platform's.
TEST(Capturegen, JobsKeepTheirBytes) {
  struct File {
    const char* name;
    std::size_t size;
    uint64_t fnv;
  };
  struct Case {
    uint64_t seed;
    long long elements;
    capgen::Mix mix;
    std::vector<File> files;
  } cases[] = {
      {7, 400, capgen::Mix::all,
       {{"capture.dgn", 44556, 0xeab73d690927c746ull},
        {"capture.tbl", 7180, 0xa71f9872d15962a9ull},
        {"capture.att", 23272, 0x8e007a6bcbbd8faaull},
        {"capture.ptr", 2080, 0x4c66716bdd93f2ecull},
        {"seed.dgn", 1590, 0xce76cf18706cd8aaull}}},
      {5, 20000, capgen::Mix::all,
       {{"capture.dgn", 2207554, 0x9ac32ae126790f56ull},
        {"capture.att", 1150946, 0x528ca40731e2abfbull},
        {"capture.ptr", 77428, 0xc78733318bdcec92ull}}},
      {1, 300, capgen::Mix::lines,
       {{"capture.dgn", 24338, 0xe6a99a47e72ddef9ull},
        {"capture.tbl", 6332, 0x4fb4464171cd1d5full},
        {"capture.att", 17906, 0xaab79cb79a131ceaull},
        {"capture.ptr", 1712, 0x0b4c661afded1c02ull}}},
      {7, 1500, capgen::Mix::map,
       {{"capture.dgn", 191602, 0x7bcde6039b9228dfull},
        {"capture.tbl", 6321, 0x701f0387d0a015bfull},
        {"capture.att", 92991, 0x29e2f1e907d2d81bull},
        {"seed.dgn", 1590, 0x3cc54f4ecb741ab2ull}}},
  };
  for (const Case& c : cases) {
    tavtest::TempDir dir;
    generate(dir.path, c.seed, c.elements, c.mix);
    for (const File& f : c.files) {
      SCOPED_TRACE(std::to_string(c.seed) + " " + f.name);
      const std::string bytes = bytes_of(dir.file(f.name));
      EXPECT_EQ(bytes.size(), f.size);
      EXPECT_EQ(fingerprint(bytes), f.fnv);
    }
  }
}

// The attribute and pointer files are the bytes the attribute-file library
// writes when it appends the same records one by one to an empty pair.
TEST(Capturegen, AttributeFilesAreWhatTheLibraryWrites) {
  for (const int attributes : {5, 0}) {
    SCOPED_TRACE(attributes);
    tavtest::TempDir job, copy;
    JobOptions o = options(job.path, 9, 20000);
    o.attributes = attributes;
    Plan plan;
    std::string error;
    ASSERT_TRUE(capgen::generate_job(o, plan, error)) << error;

    std::vector<KTAB_Att_Record> records;
    ASSERT_EQ(KTABopen_att_tables(plan.attributes), 0);
    for (int32_t n = 1; n <= plan.records; ++n) {
      KTAB_Att_Record r;
      ASSERT_EQ(KTABget_att_record(n, r), 0) << n;
      records.push_back(r);
    }
    ASSERT_EQ(KTABclose_att_tables(), 0);
    const std::string base = copy.file("capture");
    ASSERT_EQ(KTABcreate_att_tables(base), 0);
    for (KTAB_Att_Record& r : records) {
      int32_t number = 0;
      ASSERT_EQ(KTABadd_att_record(number, r), 0);
    }
    ASSERT_EQ(KTABclose_att_tables(), 0);
    EXPECT_EQ(bytes_of(plan.attributes + ".att"), bytes_of(base + ".att"));
    EXPECT_EQ(bytes_of(plan.attributes + ".ptr"), bytes_of(base + ".ptr"));
  }
}

// A full disk or an I/O error at any output-file call fails the job with a
// message naming the file: with every call of a kind from the n-th on
// failing, n = 1, 2, ... until the job gets through, each of the job's files
// is named by the failure that first hits one of its calls (a first write, a
// last block, a close). The program ends non-zero on such a failure.
TEST(Capturegen, EveryFailedFileCallFailsTheJob) {
  using platform::FileCall;
  for (const FileCall kind : {FileCall::open, FileCall::write, FileCall::close}) {
    SCOPED_TRACE(static_cast<int>(kind));
    tavtest::TempDir dir;
    const JobOptions o = [&] {
      JobOptions j = options(dir.path, 4, 12000);  // design and attribute files of more than one block
      j.categories = 2;
      j.features_per_category = 1;
      return j;
    }();
    Plan plan;
    std::string error;
    std::vector<std::string> errors;
    bool through = false;
    for (int n = 1; n <= 500 && !through; ++n) {
      platform::file_fault_arm(kind, n, n % 2 ? ENOSPC : EIO);
      through = capgen::generate_job(o, plan, error);
      platform::file_fault_clear();
      if (!through) errors.push_back(error);
    }
    ASSERT_TRUE(through);
    for (const std::string& e : errors) EXPECT_EQ(e.rfind("cannot ", 0), 0u) << e;
    for (const std::string& file : {plan.table, plan.attributes + ".att", plan.design, plan.seed_file, plan.job,
                                    platform::join_path(dir.path, "plan.txt")}) {
      EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                              [&](const std::string& e) { return e.find(file) != std::string::npos; }))
          << "no failure named " << file;
    }
  }

  tavtest::TempDir dir;
  for (const char* fault : {"write:3:ENOSPC", "close:6:EIO"}) {
    SCOPED_TRACE(fault);
    auto r = tavtest::run("capturegen", {dir.file("job"), "--elements", "12000", "--categories", "2"},
                          {{"TAV_FILE_FAULT", std::string(fault)}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("capturegen: cannot"), std::string::npos) << r.err;
  }
}

// Every mix: the scattered one and the map.
TEST(Capturegen, FilesReadBackAndAgreeWithThePlan) {
  for (const capgen::Mix mix : {capgen::Mix::all, capgen::Mix::map}) {
  SCOPED_TRACE(mix == capgen::Mix::all ? "all" : "map");
  tavtest::TempDir dir;
  const Plan plan = generate(dir.path, 3, 400, mix);
  Plan read;
  std::string error;
  ASSERT_TRUE(capgen::parse_plan(bytes_of(dir.file("plan.txt")), read, error)) << error;
  EXPECT_EQ(read.records, plan.records);
  EXPECT_EQ(read.file0_elements, plan.file0_elements);
  ASSERT_EQ(read.features.size(), plan.features.size());
  ASSERT_EQ(read.categories.size(), plan.categories.size());
  EXPECT_EQ(read.categories[0].name, plan.categories[0].name);

  // The setup file names the job's files, one value per line.
  EXPECT_EQ(bytes_of(dir.file("job.txt")).substr(0, plan.design.size() + 1), plan.design + "\n");

  // Feature table: every category, every feature with its definitions; all
  // six attribute types occur.
  ASSERT_EQ(FT_open(plan.table, "rb"), FT_OK);
  EXPECT_EQ(FT_Categories().size(), 6u);
  std::set<int> types;
  std::map<std::string, int> attribute_count;
  for (const capgen::FeaturePlan& f : read.features) {
    FT_Feature rec;
    ASSERT_EQ(FT_Get_Ftr_By_Ftr_Code(f.code, rec), FT_OK) << f.code;
    EXPECT_EQ(rec.category, f.category);
    KTAB_Att_Record tmpl;
    int count = 0, status = 0;
    const auto names = FT_Fetch_Attr(f.code, count, tmpl, status);
    EXPECT_EQ(count, f.attributes);
    std::vector<FT_Attr_Def> defs;
    ASSERT_EQ(FT_parse_attr_data(tmpl.data, defs), 0);
    for (const FT_Attr_Def& d : defs) types.insert(d.type);
    attribute_count[f.code] = count;
  }
  EXPECT_EQ(types.size(), 6u);

  // Design file: the element walk gives the plan's output files; every
  // attribute record a linkage names exists and belongs to a feature of the
  // linkage's category, with as many values as the feature has attributes.
  const Expected x = walk(plan.design);
  EXPECT_EQ(x.file0, plan.file0_elements);
  std::size_t used = 0;
  for (const capgen::CategoryPlan& c : read.categories) {
    if (c.file == 0) {
      EXPECT_EQ(c.elements, 0);
      continue;
    }
    ASSERT_LT(static_cast<std::size_t>(c.file - 1), x.categories.size());
    EXPECT_EQ(x.categories[static_cast<std::size_t>(c.file - 1)], std::make_pair(c.number, c.elements));
    ++used;
  }
  EXPECT_EQ(used, x.categories.size());

  ASSERT_EQ(KTABopen_att_tables(plan.attributes), 0);
  std::map<std::string, long long> rows;
  long long reserved = 0;
  for (int32_t r : x.records) {
    KTAB_Att_Record rec;
    ASSERT_EQ(KTABget_att_record(r, rec), 0) << r;
    if (r < 0) {
      ++reserved;
      continue;
    }
    EXPECT_EQ(rec.number, r);
    EXPECT_EQ(rec.count, attribute_count[rec.fcode]) << rec.fcode;
    ++rows[rec.fcode];
  }
  int32_t next = 0;
  ASSERT_EQ(KTABnext_att_record(next), 0);
  EXPECT_EQ(next, plan.records + 1);
  KTABclose_att_tables();
  FT_close();
  // Only the scattered mix uses the reserved codes; every map element has its record.
  if (mix == capgen::Mix::all) EXPECT_GT(reserved, 0);
  else EXPECT_EQ(reserved, 0);
  long long planned_rows = 0;
  for (const capgen::FeaturePlan& f : read.features) {
    EXPECT_EQ(rows[f.code], f.rows) << f.code;
    planned_rows += f.rows;
  }
  EXPECT_EQ(planned_rows, plan.records);
  EXPECT_EQ(static_cast<long long>(x.records.size()) - reserved, plan.records);
  }
}

// A map job has exactly the elements asked for, each linked once, and names
// its categories after the map's themes, however many categories there are.
TEST(Capturegen, MapJobsNameTheirThemes) {
  struct Case {
    int categories;
    long long elements;
    std::vector<std::string> names;
  } cases[] = {
      {6, 500, {"Roads", "Parcels", "Buildings", "Hydrography", "Labels", "Symbols"}},
      {8, 300, {"Roads", "Parcels", "Buildings", "Hydrography", "Labels", "Symbols", "Roads 2", "Parcels 2"}},
      {4, 200, {"Roads, Labels", "Parcels, Symbols", "Buildings", "Hydrography"}},
      {1, 10, {"Roads, Parcels, Buildings, Hydrography, Labels, Symbols"}},
      {6, 0, {"Roads", "Parcels", "Buildings", "Hydrography", "Labels", "Symbols"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.categories) + " categories, " + std::to_string(c.elements) + " elements");
    tavtest::TempDir dir;
    JobOptions o = options(dir.path, 4, c.elements, capgen::Mix::map);
    o.categories = c.categories;
    Plan plan;
    std::string error;
    ASSERT_TRUE(capgen::generate_job(o, plan, error)) << error;
    EXPECT_EQ(plan.records, c.elements);
    const Expected x = walk(plan.design);
    EXPECT_EQ(x.linkages, c.elements);
    EXPECT_EQ(x.file0, 0);
    ASSERT_EQ(FT_open(plan.table, "rb"), FT_OK);
    std::vector<std::string> names;
    for (const FT_Category& cat : FT_Categories()) names.push_back(cat.name);
    FT_close();
    EXPECT_EQ(names, c.names);
  }
}

TEST(Capturegen, LinesMixHasOneLinkedLinePerElement) {
  tavtest::TempDir dir;
  const Plan plan = generate(dir.path, 1, 300, capgen::Mix::lines);
  EXPECT_EQ(plan.records, 300);
  EXPECT_EQ(plan.input_elements, 301);  // the control block and the lines
  EXPECT_EQ(plan.file0_elements, 0);
  const Expected x = walk(plan.design);
  EXPECT_EQ(x.linkages, 300);
  long long total = 0;
  for (const auto& [category, n] : x.categories) total += n;
  EXPECT_EQ(total, 300);
}

// The loader cuts the attribute value at its last "."; a "." in the job's
// directory name must not make it look for the wrong files.
TEST(Capturegen, SetupFileHoldsUpInADottedDirectory) {
  tavtest::TempDir dir;
  const Plan plan = generate(dir.file("v1.2"), 2, 20);
  auto r = tavtest::run("featpost", {plan.job}, {{"CALLEDBYGUI", std::nullopt}});
  EXPECT_EQ(r.out.find("does not exist"), std::string::npos) << r.out;
}

TEST(Capturegen, RefusesBadOptionsAndNamesTheProblem) {
  tavtest::TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"categories", {dir.file("a"), "--categories", "255"}, "--categories must lie between 1 and 254"},
      {"not a number", {dir.file("b"), "--elements", "ten"}, "--elements takes a whole number"},
      {"blank in a value", {dir.file("c"), "--schema", "my schema"}, "cannot be one of them"},
      {"mix", {dir.file("d"), "--mix", "some"}, "--mix is"},
      {"sheet without a row", {dir.file("e"), "--sheet", "1"}, "--sheet takes COL,ROW, two whole numbers, not \"1\""},
      {"sheet not numbers", {dir.file("f"), "--sheet", "a,b"}, "--sheet takes COL,ROW"},
      {"sheet with a blank row", {dir.file("g"), "--sheet", "1,"}, "--sheet takes COL,ROW"},
      {"sheet column too far", {dir.file("h"), "--sheet", "1000,0"}, "--sheet takes a column and a row from 0 to 999"},
      {"sheet row below 0", {dir.file("i"), "--sheet", "0,-1"}, "--sheet takes a column and a row from 0 to 999"},
      {"sheet far beyond", {dir.file("j"), "--sheet", "0,99999999999"}, "--sheet takes a column and a row from 0 to 999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = tavtest::run("capturegen", c.args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(platform::file_exists(c.args[0]));  // refused before anything is written
  }
  auto sql = tavtest::run("capturegen", {"--sql", dir.file("none.tbl")});
  EXPECT_EQ(sql.exit_code, 1);
  EXPECT_NE(sql.err.find("cannot read the feature table"), std::string::npos) << sql.err;
}

TEST(Capturegen, SqlRefusesNamesThatAreNotIdentifiers) {
  tavtest::TempDir dir;
  const std::string path = dir.file("odd.tbl");
  ASSERT_EQ(FT_Set_Categories({}), FT_OK);
  ASSERT_EQ(FT_open(path, "wb"), FT_OK);
  FT_Feature r;
  FT_Init_Ftr(r);
  std::snprintf(r.fcode, sizeof r.fcode, "%s", "RD1");
  ASSERT_EQ(FT_Write_Ftr(r), FT_OK);
  std::vector<uint8_t> block;
  ASSERT_EQ(FT_Add_Attr_Def(block, FT_ATTR_LONG, "x); drop table feature; --", "1", 0), FT_OK);
  ASSERT_EQ(FT_Write_Attr_Defs("RD1", block), FT_OK);
  FT_close();
  std::string sql, error;
  EXPECT_FALSE(capgen::schema_sql(path, sql, error));
  EXPECT_NE(error.find("of feature RD1 cannot name a column"), std::string::npos) << error;
  EXPECT_EQ(sql, "");
}

}  // namespace
