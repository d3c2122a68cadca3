// tav2tblx's reading of query results, whatever the schema holds: category
// rows, feature rows (known and unknown columns of every type, NULLs, long
// texts, numbers out of range), the columns of attribute tables with their
// catalog defaults; then the table laid out from them, which tblx2tav's
// reader must take back (a table tav2tblx writes is always readable).
// The input is split by FuzzedDataProvider into the result sets.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "database/tav_sql.h"
#include "database/zdbdld_api.h"
#include "ftable/ft_format.h"
#include "toolframe/toolframe.h"
#include "translators/tav2tblx/t2t_rows.h"
#include "translators/tblx2tav/x2t_table.h"

namespace {

const char* const kFeatureColumns[] = {
    "mslink",     "fcode",     "fname",       "ftype",       "flevel",         "fstyle",        "fweight",
    "fcolor",     "ffont",     "fheight",     "fwidth",      "fjustification", "fangle",        "fsymbol",
    "felement",   "flinespace", "fcellname",  "linelength",  "category",       "tablename",     "digcmd",
    "celllibrary", "cellscale", "streamdelta", "streamtolerance", "snaptolerance", "snaptype",   "newdup"};
const std::int16_t kTypes[] = {0,           kSqlChar,  kSqlNumeric, kSqlDecimal, kSqlInteger,
                               kSqlSmallint, kSqlFloat, kSqlReal,    kSqlDouble,  kSqlDatetime};

TAVcolumn_desc column(FuzzedDataProvider& p, bool feature_names) {
  TAVcolumn_desc c{};
  std::string name = feature_names && p.ConsumeBool() ? p.PickValueInArray(kFeatureColumns)
                                                      : p.ConsumeRandomLengthString(kTavNameSize - 1);
  name = name.substr(0, name.find('\0')).substr(0, kTavNameSize - 1);
  std::memcpy(c.name, name.data(), name.size());
  c.type = p.ConsumeBool() ? p.PickValueInArray(kTypes) : p.ConsumeIntegral<std::int16_t>();
  c.length = p.ConsumeIntegral<std::int16_t>();
  return c;
}

// A value as the SQL layer delivers it: NUL-terminated text for character
// and decimal columns, the binary value of the type for the others; empty
// for NULL.
std::vector<std::uint8_t> value(FuzzedDataProvider& p, const TAVcolumn_desc& c) {
  if (p.ConsumeIntegralInRange(0, 7) == 0) return {};
  std::size_t n = 8;
  switch (c.type) {
    case kSqlChar:
    case kSqlDecimal: {
      std::string s = p.ConsumeRandomLengthString(300);
      s = s.substr(0, s.find('\0'));
      std::vector<std::uint8_t> out(s.begin(), s.end());
      out.push_back(0);
      return out;
    }
    case kSqlInteger:
    case kSqlReal: n = 4; break;
    case kSqlSmallint: n = 2; break;
    case kSqlDatetime: n = kSqlDatetimeLength + 1; break;
    default: break;
  }
  std::vector<std::uint8_t> out = p.ConsumeBytes<std::uint8_t>(n);
  out.resize(n, 0);
  return out;
}

void* cell(std::vector<std::uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* quiet = std::fopen("/dev/null", "wb");  // progress and warnings
  if (quiet != nullptr) TF_set_console(quiet, stderr);
  FuzzedDataProvider p(data, size);

  std::vector<FT_Category> categories;
  const TAVcolumn_desc mslink = column(p, false);
  const TAVcolumn_desc cname = column(p, false);
  for (int i = p.ConsumeIntegralInRange(0, 6); i > 0; --i) {
    std::vector<std::uint8_t> link = value(p, mslink);
    std::vector<std::uint8_t> name = value(p, cname);
    bool has_link = false;
    long long number = 0;
    categories.push_back(T2T_category_from_cells({&mslink, cell(link)}, {&cname, cell(name)}, has_link, number));
  }

  std::vector<TAVcolumn_desc> columns(p.ConsumeIntegralInRange(0, 32));
  for (TAVcolumn_desc& c : columns) c = column(p, true);
  std::vector<FT_Table_Feature> features;
  std::set<std::string> written;
  for (int r = p.ConsumeIntegralInRange(0, 6); r > 0; --r) {
    std::vector<std::vector<std::uint8_t>> values;
    std::vector<void*> row;
    for (const TAVcolumn_desc& c : columns) values.push_back(value(p, c));
    for (auto& v : values) row.push_back(cell(v));
    std::string table_name;
    bool has_category = false;
    long long category = 0;
    FT_Table_Feature f;
    f.record = T2T_feature_from_row(columns.data(), static_cast<std::int32_t>(columns.size()), row.data(), table_name,
                                    has_category, category);
    if (!written.insert(T2T_fold(f.record.fcode)).second) continue;
    std::vector<TAVcolumn_desc> attributes(p.ConsumeIntegralInRange(0, 130));
    for (TAVcolumn_desc& c : attributes) c = column(p, false);
    T2T_add_definitions(
        table_name, attributes.data(), static_cast<std::int32_t>(attributes.size()),
        [&](const char*) { return p.ConsumeBool() ? std::string() : p.ConsumeRandomLengthString(40); }, f.defs);
    features.push_back(std::move(f));
  }

  std::vector<std::uint8_t> image;
  if (FT_encode_table(features, categories, 0, image) != FT_OK) return 0;
  X2T_Table back;
  if (!X2T_parse_table("written.tbl", FT_Bytes(image.data(), image.size()), back).goes_on()) {
    std::fputs("a table laid out from query results is refused by the table reader\n", stderr);
    std::abort();
  }
  return 0;
}
