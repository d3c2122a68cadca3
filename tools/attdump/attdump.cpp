// attdump BASE: the pointer header of BASE.ptr and every record of BASE.att
// it points at, with each value typed. A pair that cannot be read ends with
// one error line naming the file and a non-zero exit code.
#include <cstdio>
#include <string>

#include "ftable/ft_format.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

int fail(const std::string& file, const std::string& what, int code) {
  std::fflush(stdout);
  std::fprintf(stderr, "attdump: %s: %s: %s (code %d)\n", file.c_str(), what.c_str(),
               FT_Result_Text(code), code);
  return 1;
}

FT_Bytes as_bytes(const std::string& s) {
  return FT_Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  if (argc != 2) {
    std::fprintf(stderr, "usage: attdump BASE   (reads BASE.ptr and BASE.att)\n");
    return 2;
  }
  const std::string ptr_path = std::string(argv[1]) + ".ptr";
  const std::string att_path = std::string(argv[1]) + ".att";
  std::string ptr_bytes, att_bytes;
  if (!platform::read_file(ptr_path, ptr_bytes)) {
    return fail(ptr_path, "cannot open or read the file", KTAB_ERR_PTR_OPEN);
  }
  if (!platform::read_file(att_path, att_bytes)) {
    return fail(att_path, "cannot open or read the file", KTAB_ERR_ATT_OPEN);
  }
  const FT_Bytes ptr = as_bytes(ptr_bytes);
  const FT_Bytes att = as_bytes(att_bytes);
  if (ptr.size() < KTAB_PTR_HEADER_SIZE) {
    return fail(ptr_path, "header shorter than 512 bytes", KTAB_ERR_PTR_READ);
  }
  const uint32_t count = FT_get_u32(ptr.data());
  const uint32_t att_end = FT_get_u32(ptr.data() + 4);
  std::printf("pointer file %s\n", ptr_path.c_str());
  std::printf("header record_count %u att_end %u word_8 %d word_12 %d\n", count, att_end,
              static_cast<int32_t>(FT_get_u32(ptr.data() + 8)),
              static_cast<int32_t>(FT_get_u32(ptr.data() + 12)));
  std::printf("attribute file %s size %zu\n", att_path.c_str(), att.size());
  for (uint64_t n = 1; n <= count; ++n) {
    const uint64_t entry = 508 + 4 * n;
    if (entry + 4 > ptr.size()) {
      return fail(ptr_path, "entry of record " + std::to_string(n) + " lies past the end",
                  KTAB_ERR_PTR_READ);
    }
    const uint32_t offset = FT_get_u32(ptr.data() + entry);
    const std::string rec = "record " + std::to_string(n) + " at offset " + std::to_string(offset);
    if (static_cast<uint64_t>(offset) + KTAB_RECORD_HEAD_SIZE > att.size()) {
      return fail(att_path, rec + ": head lies past the end", KTAB_ERR_ATT_READ);
    }
    const uint8_t* h = att.data() + offset;
    const int16_t length = static_cast<int16_t>(FT_get_u16(h + 2));
    if (length < 0 ||
        static_cast<uint64_t>(offset) + KTAB_RECORD_HEAD_SIZE + static_cast<uint64_t>(length) >
            att.size()) {
      return fail(att_path, rec + ": data length " + std::to_string(length) + " does not fit",
                  KTAB_ERR_ATT_READ);
    }
    std::vector<FT_Attr_Def> values;
    const int rc = FT_parse_attr_data(att.subspan(offset + KTAB_RECORD_HEAD_SIZE,
                                                  static_cast<size_t>(length)),
                                      values);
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
    if (rc != 0) return fail(att_path, rec + ": malformed value data", rc);
  }
  std::fflush(stdout);
  return 0;
}
