// Shared by the fuzz targets: the input written to a file in a private
// folder, for readers that take a path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fuzz {

// A folder of this process's own, made on first use.
inline const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    std::random_device rd;
    std::filesystem::path d = std::filesystem::temp_directory_path() /
                              ("tav-fuzz-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Writes bytes to name inside work_dir() (replacing it) and gives the path.
inline std::string write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path p = work_dir() / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return p.string();
}

// Splits an input in two at its first "\n====\n" (the second part empty when
// there is none), for readers that take a pair of files.
struct Halves {
  const std::uint8_t* first;
  std::size_t first_size;
  const std::uint8_t* second;
  std::size_t second_size;
};
inline Halves split(const std::uint8_t* data, std::size_t size) {
  static const char kMark[] = "\n====\n";
  const std::size_t m = sizeof kMark - 1;
  for (std::size_t i = 0; i + m <= size; ++i) {
    if (std::equal(kMark, kMark + m, reinterpret_cast<const char*>(data) + i))
      return {data, i, data + i + m, size - i - m};
  }
  return {data, size, data + size, 0};
}

}  // namespace fuzz
