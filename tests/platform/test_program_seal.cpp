// The program file's seal: the CRC-32 and its chaining over pieces, and the check of a sealed
// file read in pieces larger and smaller than its buffer, against damaged, unsealed, short and
// missing files.
#include "platform/program_seal.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::SealCheck;

std::vector<std::uint8_t> content_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

class ProgramSeal : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plebisco-seal-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/plebisco";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void write(const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::uint8_t> read() {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void flip(std::size_t at) {
    std::vector<std::uint8_t> bytes = read();
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= 0x01;
    write(bytes);
  }
  std::string dir_, path_;
};

TEST(Crc32, CheckValueAndPiecesChainToTheWhole) {
  const std::string text = "123456789";
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(platform::crc32(data, text.size()), 0xCBF43926u);
  for (std::size_t split = 0; split <= text.size(); ++split)
    EXPECT_EQ(platform::crc32(data + split, text.size() - split, platform::crc32(data, split)),
              0xCBF43926u)
        << split;
}

// The CRC a bit at a time, as the polynomial defines it.
std::uint32_t crc32_by_bits(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32, EveryLengthAndStartAgreesWithTheBitwiseDefinition) {
  const std::vector<std::uint8_t> bytes = content_of(100);
  for (std::size_t start = 0; start < 9; ++start)
    for (std::size_t length = 0; start + length <= bytes.size(); ++length)
      ASSERT_EQ(platform::crc32(bytes.data() + start, length), crc32_by_bits(bytes.data() + start, length))
          << start << " " << length;
}

TEST_F(ProgramSeal, SealedFilesOfEverySizeAreSound) {
  // Around the 64 KB read buffer of the check, and nothing at all before the seal.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{200001}}) {
    write(content_of(size));
    ASSERT_TRUE(platform::seal_program_file(path_.c_str())) << size;
    EXPECT_EQ(read().size(), size + 20) << size;
    EXPECT_EQ(platform::check_program_seal(path_.c_str()), SealCheck::sound) << size;
    // Sealing again renews the trailer in place.
    ASSERT_TRUE(platform::seal_program_file(path_.c_str())) << size;
    EXPECT_EQ(read().size(), size + 20) << size;
    EXPECT_EQ(platform::check_program_seal(path_.c_str()), SealCheck::sound) << size;
  }
}

TEST_F(ProgramSeal, AChangedByteAnywhereIsDamage) {
  constexpr std::size_t size = 200001;
  // Content bytes at both ends and on both sides of a buffer boundary; the stored CRC and the
  // stored length.
  for (std::size_t at : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, size - 1,
                         size + 8, size + 12}) {
    write(content_of(size));
    ASSERT_TRUE(platform::seal_program_file(path_.c_str()));
    flip(at);
    EXPECT_EQ(platform::check_program_seal(path_.c_str()), SealCheck::damaged) << at;
  }
}

TEST_F(ProgramSeal, FilesWithoutASealAndMissingFiles) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    SealCheck expected;
  };
  std::vector<std::uint8_t> short_sealed(std::begin("PLBSEAL1"), std::end("PLBSEAL1") - 1);
  const Case cases[] = {
      {{}, SealCheck::unsealed},
      {content_of(19), SealCheck::unsealed},
      {short_sealed, SealCheck::unsealed},  // the magic alone, shorter than a trailer
      {content_of(100000), SealCheck::unsealed},
  };
  for (const Case& c : cases) {
    write(c.bytes);
    EXPECT_EQ(platform::check_program_seal(path_.c_str()), c.expected) << c.bytes.size();
  }
  // A sealed file cut short: the trailer is gone, or the content no longer has its length.
  write(content_of(70000));
  ASSERT_TRUE(platform::seal_program_file(path_.c_str()));
  std::vector<std::uint8_t> bytes = read();
  bytes.erase(bytes.begin() + 100, bytes.begin() + 101);
  write(bytes);
  EXPECT_EQ(platform::check_program_seal(path_.c_str()), SealCheck::damaged);
  EXPECT_EQ(platform::check_program_seal((dir_ + "/missing").c_str()), SealCheck::unreadable);
}

}  // namespace
