/*
 * Computes SHA-1 digests over input fed in pieces. Update hands whole 64-byte blocks to
 * Sha1ProcessBlock and keeps a remainder of under 64 bytes in FBlock for the next call.
 * HashAsBytes sends the padding through Update as well, writes the state out big-endian and resets
 * the object, so a second call without new input gives the digest of the empty message. The string
 * and static forms are built on these.
 */
#include "framework/rtl/Sha1.h"

#include <algorithm>
#include <cstring>

#include "framework/rtl/StrUtils.h"

namespace tarn {

const uint32_t Sha1InitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                      0xC3D2E1F0u};

namespace {
inline uint32_t Rol(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }
}  // namespace

void Sha1ProcessBlock(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
           (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

THashSHA1::THashSHA1() { Reset(); }

void THashSHA1::Reset() {
  std::memcpy(FState, Sha1InitialState, sizeof FState);
  FBlockLen = 0;
  FTotalLen = 0;
}

void THashSHA1::Update(const void* data, size_t len) {
  // Empty data may come as a null pointer, which memcpy must not see.
  if (len == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  FTotalLen += len;
  if (FBlockLen > 0) {
    size_t take = std::min(len, sizeof FBlock - FBlockLen);
    std::memcpy(FBlock + FBlockLen, p, take);
    FBlockLen += take;
    p += take;
    len -= take;
    // The block is still short, so all the input now sits in FBlock.
    if (FBlockLen < sizeof FBlock) return;
    Sha1ProcessBlock(FState, FBlock);
    FBlockLen = 0;
  }
  while (len >= 64) {
    Sha1ProcessBlock(FState, p);
    p += 64;
    len -= 64;
  }
  if (len > 0) {
    std::memcpy(FBlock, p, len);
    FBlockLen = len;
  }
}

TBytes THashSHA1::HashAsBytes() {
  // Taken before the padding goes through Update, which adds to FTotalLen and would falsify the
  // message length.
  const uint64_t bits = FTotalLen * 8;
  uint8_t pad[72] = {0x80};
  // The padding runs up to byte 56 of a block, which leaves 8 bytes for the bit count. From 56
  // buffered bytes on there is no room left and it runs into a further block: FBlockLen 3 gives
  // 53, FBlockLen 60 gives 60 (4 to fill the block, then 56). The longest case is FBlockLen 56,
  // where 64 + 8 = 72 fills pad exactly.
  size_t padLen = (FBlockLen < 56) ? 56 - FBlockLen : 120 - FBlockLen;
  for (int i = 0; i < 8; ++i) pad[padLen + i] = uint8_t(bits >> (56 - 8 * i));
  Update(pad, padLen + 8);

  // Update has just completed the last block, so FState holds the digest and FBlock is empty.
  TBytes out(20);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(FState[i] >> (24 - 8 * j));
  Reset();
  return out;
}

String THashSHA1::HashAsString() {
  String s;
  s.reserve(40);
  for (uint8_t b : HashAsBytes()) s += IntToHex(b, 2);
  return LowerCase(s);
}

TBytes THashSHA1::GetHashBytes(const void* p, size_t n) {
  THashSHA1 h;
  h.Update(p, n);
  return h.HashAsBytes();
}

String THashSHA1::GetHashString(const String& s) {
  THashSHA1 h;
  h.Update(s);
  return h.HashAsString();
}

}  // namespace tarn
