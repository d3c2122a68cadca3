// attdump BASE: the pointer header of BASE.ptr and every record of BASE.att
// it points at, with each value typed. A pair that cannot be read ends with
// one error line naming the file and a non-zero exit code.
#include <cstdio>
#include <string>

#include "ftable/ft_format.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "tools/dump_input.h"

namespace {

// Flushes stdout first, so that when both streams go to the same place the records already printed
// come before the error line. It returns 1 whatever the code is, so a caller can return the result
// directly as the exit status; the code appears only in the message.
int fail(const std::string& file, const std::string& what, int code) {
  std::fflush(stdout);
  std::fprintf(stderr, "attdump: %s: %s: %s (code %d)\n", file.c_str(), what.c_str(),
               FT_Result_Text(code), code);
  return 1;
}

FT_Bytes as_bytes(const std::string& s) {
  return FT_Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

constexpr const char* kUsage =
    "usage: attdump BASE   (reads BASE.ptr and BASE.att)\n"
    "       attdump --help | --version\n"
    "Prints the pointer header of BASE.ptr and every record of BASE.att it points at.\n"
    "Exit status: 0 every record was read; 1 a file cannot be read (the records before\n"
    "the fault are printed first); 2 wrong command line.\n\n"
    "Full documentation: docs/inspect.md (installed: share/doc/tessera-tools/inspect.md, on Windows help\\inspect.md)\n";

// Both files are opened before anything is printed, so if either one cannot be opened the error
// line is the whole output. Later faults stop the run at the record concerned, after the records
// before it.
int run(const std::string& base) {
  const std::string ptr_path = base + ".ptr";
  const std::string att_path = base + ".att";
  DumpInput ptr_in, att_in;
  std::string error;
  if (!dump_open(ptr_path, ptr_in, error)) return fail(ptr_path, error, KTAB_ERR_PTR_OPEN);
  if (!dump_open(att_path, att_in, error)) return fail(att_path, error, KTAB_ERR_ATT_OPEN);
  std::string header;
  if (!dump_read(ptr_in, 0, KTAB_PTR_HEADER_SIZE, header, error))
    return fail(ptr_path, "header shorter than 512 bytes", KTAB_ERR_PTR_READ);
  const uint8_t* h0 = reinterpret_cast<const uint8_t*>(header.data());
  const uint32_t count = FT_get_u32(h0);
  const uint32_t att_end = FT_get_u32(h0 + 4);
  std::printf("pointer file %s\n", ptr_path.c_str());
  // Words 8 and 12 are shown signed, so a stored 0xFFFFFFFF prints as -1.
  std::printf("header record_count %u att_end %u word_8 %d word_12 %d\n", count, att_end,
              static_cast<int32_t>(FT_get_u32(h0 + 8)), static_cast<int32_t>(FT_get_u32(h0 + 12)));
  std::printf("attribute file %s size %llu\n", att_path.c_str(), static_cast<unsigned long long>(att_in.size));
  std::string entry_bytes, head, data;
  // The counter is 64 bits wide because count may be as large as 4294967295; a 32-bit n could
  // never exceed that and the loop would not end. A count of 0 prints the header lines alone.
  for (uint64_t n = 1; n <= count; ++n) {
    // Record numbers start at 1 and entries follow the 512-byte header: record 1 is at 508 + 4 =
    // 512, record 2 at 516.
    const uint64_t entry = 508 + 4 * n;
    if (!dump_read(ptr_in, entry, 4, entry_bytes, error)) {
      return fail(ptr_path, "entry of record " + std::to_string(n) + " lies past the end",
                  KTAB_ERR_PTR_READ);
    }
    const uint32_t offset = FT_get_u32(reinterpret_cast<const uint8_t*>(entry_bytes.data()));
    const std::string rec = "record " + std::to_string(n) + " at offset " + std::to_string(offset);
    if (!dump_read(att_in, offset, KTAB_RECORD_HEAD_SIZE, head, error)) {
      return fail(att_path, rec + ": head lies past the end", KTAB_ERR_ATT_READ);
    }
    const uint8_t* h = reinterpret_cast<const uint8_t*>(head.data());
    const int16_t length = static_cast<int16_t>(FT_get_u16(h + 2));
    // The sign test must come first: a stored 0xFFFF is length -1, which the cast to size_t would
    // turn into a huge size. The offset is widened before the addition, so one close to 4 GiB does
    // not wrap round to the start of the file.
    if (length < 0 || !dump_read(att_in, static_cast<uint64_t>(offset) + KTAB_RECORD_HEAD_SIZE,
                                 static_cast<size_t>(length), data, error)) {
      return fail(att_path, rec + ": data length " + std::to_string(length) + " does not fit",
                  KTAB_ERR_ATT_READ);
    }
    std::vector<FT_Attr_Def> values;
    const int rc = FT_parse_attr_data(as_bytes(data), values);
    // The count comes from byte 1 of the head, not from the parsed values, so it can differ from
    // the number of value lines below. The 16 code bytes from offset 8 are wrapped as a string
    // value to be formatted like the string attributes.
    std::printf("record %llu offset %u kind %u number %d fcode %s count %u length %d\n",
                static_cast<unsigned long long>(n), offset, h[0],
                static_cast<int32_t>(FT_get_u32(h + 4)),
                FT_format_value(FT_Attr_Def{FT_ATTR_STRING, 15, "",
                                            std::vector<uint8_t>(h + 8, h + 24)})
                    .c_str(),
                h[1], length);
    int index = 0;
    for (const FT_Attr_Def& d : values) {
      std::printf("    value %d: %s", ++index, FT_type_name(d.type).c_str());
      if (d.type == FT_ATTR_STRING) std::printf("[%u]", d.length);
      std::printf(" %s\n", FT_format_value(d).c_str());
    }
    // The parse result is checked only now, so the record's head line and the values that were
    // parsed are printed before the error.
    if (rc != 0) return fail(att_path, rec + ": malformed value data", rc);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dump_main("attdump", kUsage, argc, argv, run); }
