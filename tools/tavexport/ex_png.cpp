/*
 * Turns an RGB pixel buffer into the bytes of a PNG held in a string, with its own deflate
 * compressor and checksums. The encoder hands the whole buffer, filter bytes included, to the zlib
 * wrapper, which frames one deflate block and appends an Adler-32 of the uncompressed bytes. The
 * result is cut into chunks, each closed by a CRC-32. Compression is greedy LZ77 over hash chains,
 * written with the fixed Huffman codes, so no code tables are built or sent.
 */
#include "tools/tavexport/ex_png.h"

#include <algorithm>
#include <array>

namespace tavex {

// Sizes below 1 become 1, so the buffer has at least one row. The 0xFF fill makes the pixels
// white; the first byte of each row is the PNG filter type and must stay 0 when pixels are drawn.
RgbImage::RgbImage(int w, int h) : width(std::max(1, w)), height(std::max(1, h)) {
  data.assign(stride() * static_cast<std::size_t>(height), 0xFF);
  for (int y = 0; y < height; ++y) data[static_cast<std::size_t>(y) * stride()] = 0;  // filter: none
}

// Inverting on entry undoes the inversion on return, so passing an earlier result as crc continues
// the checksum over the next piece of data.
uint32_t crc32(const uint8_t* data, std::size_t n, uint32_t crc) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The low half of adler holds the byte sum and the high half the sum of those sums, so an earlier
// result can be passed in to continue.
uint32_t adler32(const uint8_t* data, std::size_t n, uint32_t adler) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n > 0) {
    // 5552 bytes is the most that cannot overflow 32 bits before the modulo.
    const std::size_t chunk = std::min<std::size_t>(n, 5552);
    for (std::size_t i = 0; i < chunk; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    data += chunk;
    n -= chunk;
  }
  return (b << 16) | a;
}

namespace {

// Bits packed from the least significant end, as deflate wants.
struct BitWriter {
  std::string out;
  uint64_t acc = 0;
  int count = 0;
  // Fewer than 8 bits remain in acc between calls, so a code of up to 32 bits always fits in the
  // 64.
  void put(uint32_t bits, int n) {
    acc |= static_cast<uint64_t>(bits) << count;
    count += n;
    while (count >= 8) {
      out.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      count -= 8;
    }
  }
  // A Huffman code, whose bits go most significant first.
  void code(uint32_t code, int n) {
    // Reverses the n bits, because put sends the lowest bit first: the 8-bit code 0x30 (00110000)
    // goes to put as 0x0C.
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((code >> i) & 1) << (n - 1 - i);
    put(r, n);
  }
  // Pads the last partial byte with zero bits.
  void finish() {
    if (count > 0) out.push_back(static_cast<char>(acc & 0xFF));
    acc = 0;
    count = 0;
  }
};

// A literal/length symbol in the fixed code.
void put_symbol(BitWriter& w, int sym) {
  if (sym < 144) w.code(0x30 + sym, 8);
  else if (sym < 256) w.code(0x190 + (sym - 144), 9);
  else if (sym < 280) w.code(sym - 256, 7);
  else w.code(0xC0 + (sym - 280), 8);
}

constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Needs length 3..258 and distance 1..32768, or the searches run off the tables. Each picks the
// largest base not above the value and sends the rest as extra bits: length 20 is symbol 269 (base
// 19) plus 1 in 2 bits, distance 100 is code 13 (base 97) plus 3 in 5 bits.
void put_match(BitWriter& w, int length, int distance) {
  int li = 28;
  while (kLengthBase[li] > length) --li;
  put_symbol(w, 257 + li);
  if (kLengthExtra[li] > 0) w.put(static_cast<uint32_t>(length - kLengthBase[li]), kLengthExtra[li]);
  int di = 29;
  while (kDistBase[di] > distance) --di;
  w.code(static_cast<uint32_t>(di), 5);
  if (kDistExtra[di] > 0) w.put(static_cast<uint32_t>(distance - kDistBase[di]), kDistExtra[di]);
}

constexpr int kWindow = 32768;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr int kHashBits = 15;
constexpr int kMaxChain = 48;

// Reads three bytes, so callers first check that i + kMinMatch <= n.
inline uint32_t hash3(const uint8_t* p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
  return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

// Empty input still gives a valid stream: the 3 header bits and the end-of-block code, 2 bytes in
// all.
std::string deflate_fixed(const uint8_t* data, std::size_t n) {
  BitWriter w;
  w.out.reserve(n / 8 + 64);
  w.put(1, 1);  // final block
  w.put(1, 2);  // fixed Huffman codes
  // head: the newest position with a hash; prev: the one before it, by
  // position within the window. Positions are stored plus one (0 = none).
  std::vector<int64_t> head(std::size_t{1} << kHashBits, 0);
  std::vector<int64_t> prev(kWindow, 0);
  auto insert = [&](std::size_t pos) {
    const uint32_t h = hash3(data + pos);
    prev[pos % kWindow] = head[h];
    head[h] = static_cast<int64_t>(pos) + 1;
  };
  std::size_t i = 0;
  while (i < n) {
    int best = 0;
    std::size_t best_dist = 0;
    if (i + kMinMatch <= n) {
      // Keeps a match inside the input. It may overlap its own source: ten equal bytes become one
      // literal and a match of length 9 at distance 1.
      const std::size_t limit = std::min<std::size_t>(kMaxMatch, n - i);
      int64_t cand = head[hash3(data + i)];
      for (int chain = 0; cand > 0 && chain < kMaxChain; ++chain) {
        const std::size_t c = static_cast<std::size_t>(cand - 1);
        if (i - c > static_cast<std::size_t>(kWindow) || c >= i) break;
        // A candidate can only beat best if it also agrees at offset best, so one comparison skips
        // most of the others. The index stays in range because a match of length limit has already
        // ended the loop.
        if (data[c + best] == data[i + best] || best == 0) {
          std::size_t len = 0;
          while (len < limit && data[c + len] == data[i + len]) ++len;
          if (static_cast<int>(len) > best) {
            best = static_cast<int>(len);
            best_dist = i - c;
            if (len == limit) break;
          }
        }
        const int64_t next = prev[c % kWindow];
        if (next >= cand) break;  // the slot was reused by a newer position
        cand = next;
      }
    }
    if (best >= kMinMatch) {
      put_match(w, best, static_cast<int>(best_dist));
      // Positions inside the match are inserted too, so later matches can start there.
      for (int k = 0; k < best; ++k, ++i)
        if (i + kMinMatch <= n) insert(i);
    } else {
      put_symbol(w, data[i]);
      if (i + kMinMatch <= n) insert(i);
      ++i;
    }
  }
  put_symbol(w, 256);  // end of block
  w.finish();
  // w.out is a member, not a local variable, so without the move it would be copied.
  return std::move(w.out);
}

namespace {

void put_be32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, const char* type, const char* data, std::size_t n) {
  put_be32(out, static_cast<uint32_t>(n));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data, n);
  // The CRC covers the type and the data but not the length field, hence start and n + 4.
  put_be32(out, crc32(reinterpret_cast<const uint8_t*>(out.data() + start), n + 4));
}

}  // namespace

std::string zlib_compress(const uint8_t* data, std::size_t n) {
  std::string out;
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0x01);  // no dictionary; the header is a multiple of 31
  out += deflate_fixed(data, n);
  put_be32(out, adler32(data, n));
  return out;
}

std::string encode_png(const RgbImage& image) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_be32(ihdr, static_cast<uint32_t>(image.width));
  put_be32(ihdr, static_cast<uint32_t>(image.height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filters, no interlace
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  const std::string z = zlib_compress(image.data.data(), image.data.size());
  // The zlib stream is split into pieces of at most 1 MiB; readers join consecutive IDAT chunks,
  // so a cut may fall anywhere.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (std::size_t at = 0; at < z.size(); at += kChunk)
    put_chunk(out, "IDAT", z.data() + at, std::min(kChunk, z.size() - at));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace tavex
