/*
 * Opens a regular file for dumping, reads byte ranges from it and runs a dump tool's command line.
 * dump_open records the size that dump_read checks each range against, so it must succeed first.
 * dump_main hands a single argument other than a help or version option to run as the path, and
 * finish turns exit status 0 into 1 when output did not reach stdout.
 */
#include "tools/dump_input.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/process.h"

bool dump_open(const std::string& path, DumpInput& in, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec) {
    error = "cannot open: " + ec.message();
    return false;
  }
  if (fs::is_directory(st)) {
    error = "is a directory";
    return false;
  }
  if (!fs::is_regular_file(st)) {
    error = "is not a regular file (a device or a pipe cannot be dumped)";
    return false;
  }
  in.size = fs::file_size(path, ec);
  if (ec) {
    error = "cannot open: " + ec.message();
    return false;
  }
  // Cleared so that a failed open which sets no errno is not reported with an older error's text.
  errno = 0;
  in.file = platform::file_open(path, "rb");
  if (!in.file) {
    error = std::string("cannot open: ") + (errno != 0 ? std::strerror(errno) : "open failed");
    return false;
  }
  return true;
}

bool dump_read(DumpInput& in, std::uint64_t offset, std::size_t count, std::string& out, std::string& error) {
  out.clear();
  // Comparing with size - offset avoids a sum that could wrap, and the first test keeps the
  // subtraction from going below zero: size 10, offset 8, count 4 is refused as 4 > 2.
  if (offset > in.size || count > in.size - offset) {
    error = "ends at byte " + std::to_string(in.size) + ", before byte " + std::to_string(offset + count);
    return false;
  }
  // fseek takes a long, which has 32 bits on Windows, so a larger offset would be cut by the cast.
  if (offset > static_cast<std::uint64_t>(LONG_MAX)) {
    error = "byte " + std::to_string(offset) + " lies beyond what this platform's file access reaches";
    return false;
  }
  out.resize(count);
  if (std::fseek(in.file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
      (count > 0 && platform::file_read(in.file.get(), out.data(), count) != count)) {
    error = std::string("read error: ") + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

int finish(const char* program, int code) {
  std::string error;
  if (!platform::stdout_written(error)) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    if (code == 0) code = 1;
  }
  return code;
}

}  // namespace

int dump_main(const char* program, const char* usage, int argc, char** argv, int (*run)(const std::string&)) {
  platform::init_console();
  if (argc != 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string arg = argv[1];
  if (arg == "-h" || arg == "--help") {
    std::fputs(usage, stdout);
    return finish(program, 0);
  }
  if (arg == "--version") {
    std::printf("%s 1.0\n", program);
    return finish(program, 0);
  }
  return finish(program, run(arg));
}
