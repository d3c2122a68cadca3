// ftdump TABLE: every record of a feature table in file order, with its offset.
// A table that cannot be read ends with one error line naming the file and a
// non-zero exit code.
#include <cstdio>
#include <string>

#include "ftable/ft_format.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/dump_input.h"

namespace {

// Quotes text as FT_format_value does a string attribute, so names and defaults come out in one
// notation. The value holds the text and its terminating NUL while length counts the text alone:
// "ab" gives 3 bytes and length 2.
std::string quoted(const char* text) {
  FT_Attr_Def d;
  d.type = FT_ATTR_STRING;
  d.value.assign(text, text + std::char_traits<char>::length(text) + 1);
  d.length = static_cast<uint8_t>(d.value.size() - 1);
  return FT_format_value(d);
}

// Prints a double through the same formatter as a double default: the number is stored as the 8
// bytes of a table value, then formatted from there.
std::string num(double v) {
  FT_Attr_Def d;
  d.type = FT_ATTR_DOUBLE;
  d.value.resize(8);
  FT_put_f64(d.value.data(), v);
  return FT_format_value(d);
}

// The first attribute definitions that could not be read; code 0 means none so far. The dump goes
// on after such a fault, and run turns it into the exit code at the end.
struct Failure {
  int code = 0;
  std::string where;
};

// Follows a feature's attr_def_offset into the whole image and prints the definitions found there.
// An unreadable block costs this feature its attribute lines but does not stop the scan.
void dump_defs(FT_Bytes image, const FT_Feature& f, Failure& failure) {
  // The offset is judged as a signed number: 0 means no definitions, and so does a value with the
  // top bit set, such as 0xFFFFFFFF, which reads as -1.
  if (static_cast<int32_t>(f.attr_def_offset) <= 0) {
    std::printf("    no attribute definitions\n");
    return;
  }
  FT_Block_View block;
  std::vector<FT_Attr_Def> defs;
  int rc = FT_block_at(image, f.attr_def_offset, block);
  if (rc == FT_OK) rc = FT_parse_attr_defs(block.defs, defs);
  if (rc != FT_OK) {
    std::printf("    attribute definitions unreadable: %s\n", FT_Result_Text(rc));
    // A later fault still gets its line in the listing, but the first one stays in failure for the
    // closing message.
    if (failure.code == 0) {
      failure.code = rc;
      failure.where = platform::format("definitions of feature %s at offset %u",
                                       quoted(f.fcode).c_str(), f.attr_def_offset);
    }
    return;
  }
  int index = 0;
  for (const FT_Attr_Def& d : defs) {
    // An entry of unknown type is shown by name and skipped before the formatter sees it. It takes
    // no number: known, unknown, known prints attr 1, the unknown entry, attr 2.
    if (d.type > FT_ATTR_STRING) {
      std::printf("    entry of unknown type %u, name %s (no value)\n", d.type,
                  quoted(d.name.c_str()).c_str());
      continue;
    }
    std::printf("    attr %d: %s", ++index, FT_type_name(d.type).c_str());
    if (d.type == FT_ATTR_STRING) std::printf("[%u]", d.length);
    std::printf(" name %s default %s\n", quoted(d.name.c_str()).c_str(),
                FT_format_value(d).c_str());
  }
}

// raw is the record itself; image is the table from byte 0, needed because the definitions lie
// elsewhere, at an offset the record gives.
void dump_feature(FT_Bytes image, uint32_t offset, FT_Bytes raw, Failure& failure) {
  const FT_Feature f = FT_decode_feature(raw);
  // Any flag other than 0 and 1 is shown as ignored, so an odd record still appears in the
  // listing.
  const char* state = f.deleted == 0 ? "live" : f.deleted == 1 ? "deleted" : "ignored";
  std::printf("@%u feature %s fcode %s fname %s category %u ftype %d\n", offset, state,
              quoted(f.fcode).c_str(), quoted(f.fname).c_str(), f.category, f.ftype);
  std::printf("    level %u style %u weight %u color %u font %u symbol %u justification %u (%s)"
              " height %s width %s angle %s linespace %s\n",
              f.flevel, f.fstyle, f.fweight, f.fcolor, f.ffont,
              static_cast<unsigned char>(f.fsymbol), f.fjustification,
              FT_justification_text(f.fjustification), num(f.fheight).c_str(),
              num(f.fwidth).c_str(), num(f.fangle).c_str(), num(f.flinespace).c_str());
  std::printf("    digcmd %u %s cell %s cellscale %s celllibrary %s\n", f.digcmd,
              quoted(FT_digcmd_text(f.digcmd)).c_str(), quoted(f.fcellname).c_str(),
              num(f.cellscale).c_str(), quoted(f.celllibrary).c_str());
  std::printf("    stream delta %s tolerance %s snaptolerance %d attr_def_offset %u\n",
              num(f.streamdelta).c_str(), num(f.streamtolerance).c_str(), f.snaptolerance,
              f.attr_def_offset);
  dump_defs(image, f, failure);
}

constexpr const char* kUsage =
    "usage: ftdump TABLE\n"
    "       ftdump --help | --version\n"
    "Prints every record of the feature table TABLE in file order, with its offset.\n"
    "Exit status: 0 the whole table was read; 1 it cannot be read (the records before\n"
    "the fault are printed first); 2 wrong command line.\n\n"
    "Full documentation: docs/inspect.md (installed: share/doc/tessera-tools/inspect.md, on Windows help\\inspect.md)\n";

// Returns 0 when the table and its definitions were read, 1 on any fault. Each check comes before
// the larger read that depends on it.
int run(const std::string& path) {
  DumpInput in;
  std::string error;
  if (!dump_open(path, in, error)) {
    std::fprintf(stderr, "ftdump: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // The header first: a file that is no feature table is refused before more is read.
  std::string bytes;
  if (!dump_read(in, 0, FT_HEADER_SIZE, bytes, error)) {
    std::fprintf(stderr, "ftdump: %s: header: %s (code %d)\n", path.c_str(), error.c_str(), FT_ERR_READ);
    return 1;
  }
  const FT_Header header = FT_decode_header(FT_Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!FT_magic_ok(header)) {
    std::fprintf(stderr, "ftdump: %s: %s (code %d)\n", path.c_str(), FT_Result_Text(FT_ERR_NOT_KTAB), FT_ERR_NOT_KTAB);
    return 1;
  }
  // The records lie before end_offset. A cut file is read to its end: its
  // records before the cut are shown, then the cut is reported.
  const bool cut = header.end_offset > in.size;
  // With end_offset 5000 and a file of 3000 bytes, 3000 are read and cut is set; with a file of
  // 8000, the bytes from 5000 on are not read.
  const std::uint64_t extent = cut ? in.size : header.end_offset;
  // The read starts at 0 again, header included, so a position in bytes equals the offset in the
  // file.
  if (!dump_read(in, 0, static_cast<std::size_t>(extent), bytes, error)) {
    std::fprintf(stderr, "ftdump: %s: %s (code %d)\n", path.c_str(), error.c_str(), FT_ERR_READ);
    return 1;
  }
  // The copy in memory gets an end_offset that agrees with the bytes held, so the scan does not
  // look past them. The file is not touched, and the cast loses nothing because extent is below
  // the stored end_offset here.
  if (cut) {
    FT_Header shown = header;
    shown.end_offset = static_cast<uint32_t>(extent);
    FT_encode_header(shown, reinterpret_cast<uint8_t*>(bytes.data()));
  }
  const FT_Bytes image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Failure failure;
  FT_Scan_Visitor v;
  // Prints the header decoded from the file, not the one the scan passes, which has the shortened
  // end_offset when the file is cut. The magic is taken as exactly 4 characters, with no
  // terminator expected.
  v.header = [&path, &header](const FT_Header&) {
    std::printf("table %s\n", path.c_str());
    std::printf("header magic %s version %u record_size %u end_offset %u category_offset %u\n",
                quoted(std::string(header.magic, 4).c_str()).c_str(), header.version, header.record_size,
                header.end_offset, header.category_offset);
  };
  v.feature = [&](uint32_t offset, FT_Bytes raw) { dump_feature(image, offset, raw, failure); };
  v.block = [](uint32_t offset, uint8_t deleted, FT_Bytes defs) {
    std::printf("@%u attr_defs %s length %zu\n", offset,
                deleted == 0 ? "live" : "superseded", defs.size());
  };
  v.category = [](uint32_t offset, const FT_Category& c) {
    std::printf("@%u category number %u %s name %s name_length %u next_offset %u\n", offset,
                c.number, c.deleted == 0 ? "live" : "deleted", quoted(c.name.c_str()).c_str(),
                c.name_length, c.next_offset);
  };
  uint32_t append = 0;
  const int rc = FT_scan_image(image, v, append);
  // Flushed before anything goes to standard error, so the records come ahead of the error line
  // when both streams share one terminal or file.
  std::fflush(stdout);
  // Comes before the test of rc: a scan of a cut image may fail as well, and the cut is the cause
  // to report.
  if (cut) {
    std::fprintf(stderr, "ftdump: %s: %s: the file ends at byte %llu, before the end of its records at byte %u (code %d)\n",
                 path.c_str(), FT_Result_Text(FT_ERR_READ), static_cast<unsigned long long>(in.size),
                 header.end_offset, FT_ERR_READ);
    return 1;
  }
  if (rc != FT_OK) {
    std::fprintf(stderr, "ftdump: %s: %s (code %d)\n", path.c_str(), FT_Result_Text(rc), rc);
    return 1;
  }
  std::printf("append_position %u\n", append);
  std::fflush(stdout);
  // Tested last, since bad definitions do not keep the records from being walked: the listing is
  // complete, append position included, and still the exit code is 1.
  if (failure.code != 0) {
    std::fprintf(stderr, "ftdump: %s: %s: %s (code %d)\n", path.c_str(), failure.where.c_str(),
                 FT_Result_Text(failure.code), failure.code);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dump_main("ftdump", kUsage, argc, argv, run); }
