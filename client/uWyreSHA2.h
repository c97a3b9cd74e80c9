#pragma once
// SHA-256 (FIPS 180-4), the library's own: the run-time layer has none, and
// the caching_sha2_password scramble needs it.
#include <array>
#include <cstddef>
#include <cstdint>
#include "framework/rtl/Types.h"

namespace tarn {

// Byte order of a 32-bit word reversed.
uint32_t ToBigEndian(uint32_t Value);
// 32-bit rotation right by N (taken modulo 32).
uint32_t ROTR(uint32_t X, unsigned N);

class TMySHA256 {
 public:
  using THash = std::array<uint32_t, 8>;

  // The 32-byte digest of Data.
  TBytes Calculate(const TBytes& Data);
  TBytes Calculate(const void* Data, size_t Len);

  // The steps of Calculate.
  void Init(THash& Hash);
  // Appends 0x80, zero bytes up to 56 mod 64 and the bit length (64-bit big-endian).
  void PreProcessing(const void* Data, size_t Len, TBytes& Padded);
  void PreProcessing(const TBytes& Data, TBytes& Padded) { PreProcessing(Data.data(), Data.size(), Padded); }
  // Runs the compression function over the 64-byte block number BlockIndex;
  // raises Exception when Padded holds fewer than (BlockIndex + 1) * 64 bytes.
  void Compress(const TBytes& Padded, THash& Hash, size_t BlockIndex);
  // The eight words big-endian.
  TBytes GetHashBytes(const THash& Hash);
};

}  // namespace tarn
