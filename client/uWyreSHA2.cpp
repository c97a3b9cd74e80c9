/*
 * Turns a block of bytes into its 32-byte digest: the state gets its start values, the input is
 * copied into a padded buffer, each 64-byte block of that buffer is folded into the state, and the
 * state is written out as bytes. The running state lives in the caller's THash and the class has
 * no data members, so the steps depend on their order: Init first, then Compress for block 0, 1, 2
 * and so on, because each block continues from the state the previous one left.
 */
#include "client/uWyreSHA2.h"

#include <algorithm>

#include "framework/rtl/Exceptions.h"

namespace tarn {

namespace {

constexpr uint32_t kInitialHash[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                      0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

constexpr uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

}  // namespace

// 0x11223344 becomes 0x44332211.
uint32_t ToBigEndian(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0x0000FF00u) | ((Value << 8) & 0x00FF0000u) | (Value << 24);
}

uint32_t ROTR(uint32_t X, unsigned N) {
  // A shift of a 32-bit value by 32 is undefined in C++, so a count that reduces to 0 returns X
  // directly.
  N &= 31;
  return N == 0 ? X : (X >> N) | (X << (32 - N));
}

void TMySHA256::Init(THash& Hash) {
  for (size_t i = 0; i < Hash.size(); ++i) Hash[i] = kInitialHash[i];
}

void TMySHA256::PreProcessing(const void* Data, size_t Len, TBytes& Padded) {
  // Room for the data, the 0x80 byte and the 8 length bytes: Len 55 gives 64, while Len 56 no
  // longer fits and gives 128.
  const size_t total = ((Len + 8) / 64 + 1) * 64;
  Padded.assign(total, 0);
  if (Len) {
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    std::copy(p, p + Len, Padded.begin());
  }
  Padded[Len] = 0x80;
  const uint64_t bits = uint64_t(Len) * 8;
  // The lowest byte goes last: 3 input bytes are 24 bits, so the final byte is 0x18 and the seven
  // before it are 0.
  for (int i = 0; i < 8; ++i) Padded[total - 1 - i] = uint8_t(bits >> (8 * i));
}

void TMySHA256::Compress(const TBytes& Padded, THash& Hash, size_t BlockIndex) {
  if (Padded.size() / 64 < BlockIndex + 1)
    throw Exception("TMySHA256.Compress - Buffer length is less then requested");
  const uint8_t* b = Padded.data() + BlockIndex * 64;
  uint32_t w[64];
  // Shifting the bytes together gives the same words on little-endian and big-endian machines.
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(b[4 * i]) << 24) | (uint32_t(b[4 * i + 1]) << 16) | (uint32_t(b[4 * i + 2]) << 8) |
           uint32_t(b[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = ROTR(w[i - 15], 7) ^ ROTR(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = ROTR(w[i - 2], 17) ^ ROTR(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = Hash[0], bb = Hash[1], c = Hash[2], d = Hash[3], e = Hash[4], f = Hash[5], g = Hash[6],
           h = Hash[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t S1 = ROTR(e, 6) ^ ROTR(e, 11) ^ ROTR(e, 25);
    const uint32_t ch = (e & f) ^ (~e & g);
    const uint32_t t1 = h + S1 + ch + kRound[i] + w[i];
    const uint32_t S0 = ROTR(a, 2) ^ ROTR(a, 13) ^ ROTR(a, 22);
    const uint32_t maj = (a & bb) ^ (a & c) ^ (bb & c);
    const uint32_t t2 = S0 + maj;
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten, so a is set last.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = bb;
    bb = a;
    a = t1 + t2;
  }
  // Added to the old state, not assigned, which chains the blocks together.
  Hash[0] += a;
  Hash[1] += bb;
  Hash[2] += c;
  Hash[3] += d;
  Hash[4] += e;
  Hash[5] += f;
  Hash[6] += g;
  Hash[7] += h;
}

TBytes TMySHA256::GetHashBytes(const THash& Hash) {
  TBytes out(32);
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(Hash[i] >> (24 - 8 * j));
  return out;
}

TBytes TMySHA256::Calculate(const void* Data, size_t Len) {
  THash hash;
  Init(hash);
  TBytes padded;
  PreProcessing(Data, Len, padded);
  // The padded size is at least 64, so empty input still runs one block.
  for (size_t blk = 0; blk < padded.size() / 64; ++blk) Compress(padded, hash, blk);
  return GetHashBytes(hash);
}

TBytes TMySHA256::Calculate(const TBytes& Data) { return Calculate(Data.data(), Data.size()); }

}  // namespace tarn
