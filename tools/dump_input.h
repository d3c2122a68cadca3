// Reading the files the dump tools inspect, piece by piece: only what is
// looked at is read, so a huge or endless input is judged by its first bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_io.h"

struct DumpInput {
  platform::FilePtr file;
  std::uint64_t size = 0;
};

// Opens a regular file for reading. Anything else (missing, a directory, a
// device such as /dev/zero, a FIFO) is refused with error saying why, for
// the caller to put after the path: "cannot open: No such file or directory",
// "is a directory", "is not a regular file ...".
bool dump_open(const std::string& path, DumpInput& in, std::string& error);

// Reads count bytes at offset into out. False when the file ends before or a
// read fails (error says which).
bool dump_read(DumpInput& in, std::uint64_t offset, std::size_t count, std::string& out, std::string& error);

// The whole main of a dump tool taking one argument: usage on standard
// error and 2 without exactly one; -h/--help (usage on standard output) and
// --version give 0; else run(argument). Standard output is checked at the
// end: a run whose output did not arrive gives 1 with a message.
int dump_main(const char* program, const char* usage, int argc, char** argv, int (*run)(const std::string&));
