/*
 * Checks the incremental SHA-1 context: reset, any number of inputs, then the result. Known
 * digests are recomputed with the message cut into pieces of several sizes, and the context's
 * fields are read directly to check its flags, bit count and block position. Input after a result
 * spoils the context until the next reset.
 */
#include "client/uWyresha1.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

String Hex(const Byte* b, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  String s;
  for (size_t i = 0; i < n; ++i) {
    // High four bits first, so 0x5a becomes "5a".
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 15];
  }
  return s;
}

// Hashes msg in pieces of chunk bytes, the last one shorter if need be. chunk must not be 0, or
// the loop would never advance. An empty message makes no sha1_input call at all.
String Digest(const TBytes& msg, size_t chunk) {
  TSHA1Context ctx;
  sha1_reset(ctx);
  for (size_t i = 0; i < msg.size(); i += chunk)
    sha1_input(ctx, msg.data() + i, std::min(chunk, msg.size() - i));
  Byte d[SHA1_HASH_SIZE];
  EXPECT_TRUE(sha1_result(ctx, d));
  return Hex(d, sizeof d);
}

TBytes Bytes(const String& s) { return TBytes(s.begin(), s.end()); }

TEST(SHA1Context, PublishedVectorsInAnyChunking) {
  // Published FIPS 180 vectors, and the padding lengths around one block
  // (message bytes (i * 7 + 1) mod 256, digests from python3 hashlib).
  struct Case {
    TBytes msg;
    const char* digest;
  };
  auto pattern = [](size_t n) {
    TBytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = Byte(i * 7 + 1);
    return b;
  };
  const Case cases[] = {
      {TBytes(), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {pattern(55), "04bb34aef4880b625e6b1564a014abd25fc02bfe"},
      {pattern(56), "83b9fcb6d3e3b20f376ab989a1b6353bcc6c0f44"},
      {pattern(63), "ab15090e8dbe512f3733350f9623ab11f9b5165b"},
      {pattern(64), "54305ee7e4c7bc5a96afc6d1994fc52d9bcb665f"},
  };
  // Pieces of 7 straddle the 64-byte block edge, 64 matches it, and 1000 passes each of these
  // messages whole.
  for (const Case& c : cases)
    for (size_t chunk : {size_t(1), size_t(7), size_t(64), size_t(1000)})
      EXPECT_EQ(Digest(c.msg, chunk), c.digest) << c.msg.size() << " bytes in chunks of " << chunk;
  EXPECT_EQ(Digest(TBytes(1000000, 'a'), 4096), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(SHA1Context, InputAfterResultCorruptsTheContext) {
  TSHA1Context ctx;
  sha1_reset(ctx);
  sha1_input(ctx, "abc", 3);
  Byte d1[SHA1_HASH_SIZE], d2[SHA1_HASH_SIZE];
  ASSERT_TRUE(sha1_result(ctx, d1));
  // The first result finishes the padding; a second request must not pad again.
  ASSERT_TRUE(sha1_result(ctx, d2));  // asked twice: the same digest
  EXPECT_EQ(Hex(d2, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_TRUE(ctx.FComputed);
  EXPECT_FALSE(ctx.FCorrupted);

  sha1_input(ctx, "d", 1);
  EXPECT_TRUE(ctx.FCorrupted);
  // The marker byte shows below whether a refused result touched the buffer.
  Byte d3[SHA1_HASH_SIZE] = {0x5a};
  EXPECT_FALSE(sha1_result(ctx, d3));
  EXPECT_EQ(d3[0], 0x5a);  // no digest written

  sha1_reset(ctx);  // a reset context is usable again
  sha1_input(ctx, "abc", 3);
  ASSERT_TRUE(sha1_result(ctx, d3));
  EXPECT_EQ(Hex(d3, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(SHA1Context, LengthCountsBits) {
  TSHA1Context ctx;
  sha1_reset(ctx);
  sha1_input(ctx, "0123456789", 10);
  EXPECT_EQ(ctx.FLength, 80u);
  EXPECT_EQ(ctx.FMsgBlockIndex, 10);
  // 10 + 60 = 70 bytes make 560 bits; 64 of them fill a block, leaving 6 waiting.
  TBytes block(60, 'x');
  sha1_input(ctx, block.data(), block.size());
  EXPECT_EQ(ctx.FLength, 560u);
  EXPECT_EQ(ctx.FMsgBlockIndex, 6);  // one block compressed
}

}  // namespace
}  // namespace tarn
