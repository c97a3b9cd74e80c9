/*
 * Checks the SHA-256 class at three levels: whole digests through Calculate, the padded message
 * that PreProcessing builds, and the refusal of Compress to read outside its buffer. The word
 * helpers beneath them are tested on their own. Message lengths are chosen around the 64-byte
 * block, where padding spills into another block.
 */
#include "client/uWyreSHA2.h"

#include <gtest/gtest.h>

#include "framework/rtl/Exceptions.h"
#include "tests/support/HexText.h"

namespace tarn {
namespace {

using tarn_test::LowerHex;

TBytes Bytes(const String& s) { return TBytes(s.begin(), s.end()); }

// Message bytes (i * 7 + 1) mod 256, the pattern the expected digests were made with.
TBytes Pattern(size_t n) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

TEST(SHA256, PublishedVectors) {
  // One object hashes all the messages in turn, so nothing may carry over from one Calculate to
  // the next.
  TMySHA256 sha;
  EXPECT_EQ(LowerHex(sha.Calculate(TBytes())),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(LowerHex(sha.Calculate(Bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(LowerHex(sha.Calculate(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(LowerHex(sha.Calculate(Bytes("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
                                    "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"))),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  // 1000000 bytes are exactly 15625 blocks, so the padding fills a block of its own.
  EXPECT_EQ(LowerHex(sha.Calculate(TBytes(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(SHA256, PaddingAroundBlockBoundaries) {
  // Expected digests from python3 hashlib.
  const std::pair<size_t, const char*> cases[] = {
      {55, "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {56, "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {63, "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {64, "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {119, "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
      {120, "8e3b15d9fea7472655aa069620b7f8c2e55ee1499f763200a7515fe826e99d20"},
  };
  TMySHA256 sha;
  for (const auto& [n, digest] : cases) {
    EXPECT_EQ(LowerHex(sha.Calculate(Pattern(n))), digest) << n;
    TBytes padded;
    sha.PreProcessing(Pattern(n), padded);
    // Padding needs at least 9 bytes, the 0x80 marker and an 8-byte bit length. 55 + 9 = 64 just
    // fits one block, 56 needs a second; 119 + 9 = 128 fits two, 120 needs a third.
    EXPECT_EQ(padded.size(), n <= 55 ? 64u : n <= 119 ? 128u : 192u) << n;
    EXPECT_EQ(padded[n], 0x80) << n;
    // The bit length is stored big-endian at the end: for 120 bytes it is 960 = 0x3c0, so the last
    // byte is c0 and the one before it 03.
    EXPECT_EQ(padded.back(), uint8_t(n * 8)) << n;
    EXPECT_EQ(padded[padded.size() - 2], uint8_t((n * 8) >> 8)) << n;
  }
}

TEST(SHA256, CompressRefusesABlockBeyondTheBuffer) {
  TMySHA256 sha;
  TMySHA256::THash hash;
  sha.Init(hash);
  TBytes padded;
  sha.PreProcessing(Bytes("abc"), padded);
  try {
    // The padded "abc" is a single 64-byte block, numbered 0, so asking for 1 must throw.
    sha.Compress(padded, hash, 1);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TMySHA256.Compress - Buffer length is less then requested");
  }
  TBytes shortBuffer(63);
  EXPECT_THROW(sha.Compress(shortBuffer, hash, 0), Exception);
}

TEST(SHA256, WordHelpers) {
  EXPECT_EQ(ToBigEndian(0x11223344u), 0x44332211u);
  EXPECT_EQ(ROTR(0x00000001u, 1), 0x80000000u);
  EXPECT_EQ(ROTR(0x12345678u, 8), 0x78123456u);
  // Counts of 0 and 32 need care, because shifting a 32-bit value by 32 is undefined in C++; both
  // must return the word unchanged.
  EXPECT_EQ(ROTR(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(ROTR(0x12345678u, 32), 0x12345678u);
}

}  // namespace
}  // namespace tarn
