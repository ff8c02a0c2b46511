/*
 * Seals a file with a CRC-32 of its content and later checks that seal. Sealing loads the whole
 * file, drops a seal already there and writes the new trailer where the content ends, so sealing
 * twice leaves the size unchanged. Checking reads the trailer first, compares the stored length
 * with the real one, and only then runs the content through the checksum in chunks. Both sides use
 * the same crc32 and fixed little-endian fields, so a seal does not depend on the byte order of
 * the machine that wrote it.
 */
#include "platform/program_seal.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr char magic[8] = {'P', 'L', 'B', 'S', 'E', 'A', 'L', '1'};
constexpr std::size_t trailer_size = 20;

// Eight tables, so that the check of the program file at every start takes eight bytes a step:
// table 0 is the usual one, table k gives the effect of a byte followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Runs at compile time, so a start pays nothing for the tables. The constant is the CRC-32
// polynomial with its bits reversed, which is why the shifts go right.
constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  // Each table pushes the entries of the one before through one more zero byte, so table k - 1
  // must be complete first.
  for (std::size_t k = 1; k < tables.size(); ++k)
    for (std::size_t n = 0; n < 256; ++n)
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
  return tables;
}
constexpr CrcTables crc_tables = make_crc_tables();

// Built byte by byte, so `p` needs no alignment. The casts come before the shifts because a byte
// of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}


// Appends to `bytes` without clearing it, so the caller passes an empty vector.
bool read_whole(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::array<std::uint8_t, 65536> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Starts at the highest byte: 14 00 00 00 (hex) gives 20. `bytes` may be at most 8.
std::uint64_t read_le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void write_le(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Length of the content before a seal, or the whole size when there is none.
std::size_t content_length(const std::vector<std::uint8_t>& bytes, bool& sealed) {
  sealed = false;
  // Without this test the pointer below would land before the buffer.
  if (bytes.size() < trailer_size) return bytes.size();
  const std::uint8_t* t = bytes.data() + bytes.size() - trailer_size;
  if (std::memcmp(t, magic, sizeof magic) != 0) return bytes.size();
  sealed = true;
  return bytes.size() - trailer_size;
}

}  // namespace

// `crc` is the result for the bytes before these, or 0 at the start. The inversions on entry and
// exit cancel between calls, so feeding a file in pieces gives the same value as one call over the
// whole.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  const CrcTables& t = crc_tables;
  crc = ~crc;
  for (; length >= 8; data += 8, length -= 8) {
    // The running value is 32 bits wide, so it mixes into the first four bytes only. The first
    // byte has seven more after it and takes table 7, the last takes table 0.
    const std::uint32_t low = crc ^ load_le32(data);
    const std::uint32_t high = load_le32(data + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; length > 0; ++data, --length) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool seal_program_file(const char* path) {
  std::vector<std::uint8_t> bytes;
  if (!read_whole(path, bytes)) return false;
  bool sealed = false;
  bytes.resize(content_length(bytes, sealed));
  std::array<std::uint8_t, trailer_size> trailer{};
  std::memcpy(trailer.data(), magic, sizeof magic);
  write_le(trailer.data() + 8, crc32(bytes.data(), bytes.size()), 4);
  write_le(trailer.data() + 12, bytes.size(), 8);
  // Opened for update: "wb" would empty the file before the trailer is written.
  std::FILE* f = std::fopen(path, "r+b");
  if (!f) return false;
  bool ok = std::fseek(f, static_cast<long>(bytes.size()), SEEK_SET) == 0 &&
            std::fwrite(trailer.data(), 1, trailer.size(), f) == trailer.size();
  // Buffered bytes may reach the file only in fclose, so its result counts too. It stands first so
  // that the file is closed even after a failed write.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

// The check streams the file through one buffer instead of holding all of it: the program file
// is megabytes, and a copy of it would stay the session's peak resident size.
SealCheck check_program_seal(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return SealCheck::unreadable;
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  if (std::fseek(f, 0, SEEK_END) != 0) return SealCheck::unreadable;
  const long size = std::ftell(f);
  if (size < 0) return SealCheck::unreadable;
  if (static_cast<std::size_t>(size) < trailer_size) return SealCheck::unsealed;
  const std::size_t length = static_cast<std::size_t>(size) - trailer_size;
  std::array<std::uint8_t, trailer_size> trailer{};
  if (std::fseek(f, static_cast<long>(length), SEEK_SET) != 0 ||
      std::fread(trailer.data(), 1, trailer.size(), f) != trailer.size())
    return SealCheck::unreadable;
  if (std::memcmp(trailer.data(), magic, sizeof magic) != 0) return SealCheck::unsealed;
  // A sealed file of 1,020 bytes must state 1,000 here; a mismatch is found without reading the
  // content.
  if (read_le(trailer.data() + 12, 8) != length) return SealCheck::damaged;
  if (std::fseek(f, 0, SEEK_SET) != 0) return SealCheck::unreadable;
  std::array<std::uint8_t, 65536> chunk;
  std::uint32_t crc = 0;
  for (std::size_t left = length; left > 0;) {
    const std::size_t want = left < chunk.size() ? left : chunk.size();
    if (std::fread(chunk.data(), 1, want, f) != want) return SealCheck::unreadable;
    crc = crc32(chunk.data(), want, crc);
    left -= want;
  }
  // With nothing before the seal the loop is skipped and crc stays 0, which is also what crc32
  // gives for no bytes.
  return read_le(trailer.data() + 8, 4) == crc ? SealCheck::sound : SealCheck::damaged;
}

}  // namespace platform
