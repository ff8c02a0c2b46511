// The program file's seal: a trailer appended by the build that holds a checksum of every byte
// before it, so that the door can refuse to run from a damaged program file.
//   trailer (20 bytes): "PLBSEAL1", CRC-32 of the content (LE 32-bit), content length (LE 64-bit)
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class SealCheck { sound, damaged, unsealed, unreadable };

std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);
// Appends (or renews) the seal of the file; false on any I/O error.
bool seal_program_file(const char* path);
SealCheck check_program_seal(const char* path);

}  // namespace platform
