/*
 * Checks SHA-1 against known digests, through a hash object fed piece by piece, through a single
 * call and through the bare block function. Later tests pick rows of the vector table by index, so
 * its order matters: row 1 is "abc", row 3 the 112-byte text and row 6 the 63 letters. Reading a
 * digest finishes the message and readies the object for another.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/rtl/Sha1.h"
#include "tests/support/HexText.h"

using namespace tarn;

namespace {

using tarn_test::LowerHex;

// Published vectors (FIPS 180) plus the padding boundaries around 55/56/64
// bytes; digests computed with python3 hashlib.
struct Vector {
  String Message;
  const char* Digest;
};

// Padding needs one byte 0x80 and eight for the length. 55 bytes still fit into one block, as 55 +
// 1 + 8 = 64; from 56 on the padding runs into a further block.
const Vector kVectors[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {String(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {String(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {String(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {String(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
};

}  // namespace

TEST(Sha1, PublishedVectorsAndPaddingBoundaries) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.Message.size());
    THashSHA1 h;
    h.Update(v.Message.data(), v.Message.size());
    EXPECT_EQ(h.HashAsString(), v.Digest);
    EXPECT_EQ(LowerHex(THashSHA1::GetHashBytes(v.Message)), v.Digest);
  }
}

TEST(Sha1, OneMillionA) {
  THashSHA1 h;
  const String chunk(1000, 'a');
  // 1000 is 15 blocks of 64 and 40 bytes over, so the chunks keep meeting a partly filled block.
  for (int i = 0; i < 1000; ++i) h.Update(chunk.data(), chunk.size());
  EXPECT_EQ(h.HashAsString(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, ChunkedUpdateEqualsOneShot) {
  const Vector& v = kVectors[3];  // 112 bytes: spans two blocks
  for (size_t chunk = 1; chunk <= v.Message.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    THashSHA1 h;
    // The last piece may be shorter: chunks of 50 come as 50, 50 and 12.
    for (size_t off = 0; off < v.Message.size(); off += chunk)
      h.Update(v.Message.data() + off, std::min(chunk, v.Message.size() - off));
    EXPECT_EQ(h.HashAsString(), v.Digest);
  }
}

// Empty input, also as a null pointer, in the middle of a partial block
// changes nothing.
TEST(Sha1, EmptyUpdatesBetweenPartialBlocks) {
  THashSHA1 h;
  h.Update("ab", 2);
  h.Update(nullptr, 0);
  h.Update(TBytes{});
  h.Update(String());
  h.Update("c", 1);
  h.Update(nullptr, 0);
  EXPECT_EQ(h.HashAsString(), kVectors[1].Digest);

  const String& a63 = kVectors[6].Message;
  // The digest read above has finished "abc", so these 30 and the later 33 bytes form a new
  // message of 63.
  h.Update(a63.data(), 30);
  h.Update(nullptr, 0);
  h.Update(a63.data() + 30, 33);
  EXPECT_EQ(h.HashAsString(), kVectors[6].Digest);
}

TEST(Sha1, FinishingStartsAgainAndResetDropsInput) {
  THashSHA1 h;
  h.Update(String("abc"));
  // If reading did not start a new message, the next digest would be that of "abcabc".
  EXPECT_EQ(h.HashAsBytes().size(), 20u);
  h.Update(TBytes{'a', 'b', 'c'});
  EXPECT_EQ(h.HashAsString(), kVectors[1].Digest);

  h.Update(String("garbage"));
  h.Reset();
  h.Update(String("abc"));
  EXPECT_EQ(h.HashAsString(), kVectors[1].Digest);
}

TEST(Sha1, BlockFunctionOnHandPaddedBlock) {
  // "abc", 0x80, zeros, then the bit length 24 in the last byte.
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  block[63] = 24;
  uint32_t state[5];
  // The block function changes the state in place, so it works on a copy and leaves the shared
  // initial values as they are.
  std::memcpy(state, Sha1InitialState, sizeof state);
  Sha1ProcessBlock(state, block);
  // These are the 40 hex digits of the "abc" row, cut into five words of eight.
  const uint32_t expected[5] = {0xa9993e36u, 0x4706816au, 0xba3e2571u, 0x7850c26cu, 0x9cd0d89du};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state[i], expected[i]) << i;
}
