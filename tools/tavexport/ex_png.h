// A PNG encoder of our own: 8-bit RGB pictures, compressed with a deflate of
// fixed Huffman codes and a hash-chained LZ77 matcher, enough to make a
// mostly-white picture small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavex {

// An 8-bit RGB picture stored as PNG scanlines: each row is one filter byte
// (0, "none") followed by width RGB triples, so the encoder compresses the
// rows where they are. Pixels start white.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;

  RgbImage() = default;
  // A white picture of width x height pixels (both at least 1).
  RgbImage(int w, int h);
  std::size_t stride() const { return 1 + 3 * static_cast<std::size_t>(width); }
  // The first of the three bytes of pixel (x, y), which must be inside.
  uint8_t* pixel(int x, int y) { return data.data() + static_cast<std::size_t>(y) * stride() + 1 + 3 * static_cast<std::size_t>(x); }
  const uint8_t* pixel(int x, int y) const {
    return data.data() + static_cast<std::size_t>(y) * stride() + 1 + 3 * static_cast<std::size_t>(x);
  }
};

// CRC-32 (ISO 3309, as PNG chunks use) of n bytes, continuing from crc (0
// for a fresh one).
uint32_t crc32(const uint8_t* data, std::size_t n, uint32_t crc = 0);

// Adler-32 (as zlib streams end with) of n bytes, continuing from adler (1
// for a fresh one).
uint32_t adler32(const uint8_t* data, std::size_t n, uint32_t adler = 1);

// The raw deflate stream (one final block of fixed Huffman codes) of n bytes.
std::string deflate_fixed(const uint8_t* data, std::size_t n);

// The zlib stream (header, deflate_fixed, Adler-32) of n bytes.
std::string zlib_compress(const uint8_t* data, std::size_t n);

// The bytes of the PNG file of an image: signature, IHDR (8-bit RGB, no
// interlace), the compressed scanlines in IDAT chunks, IEND.
std::string encode_png(const RgbImage& image);

}  // namespace tavex
