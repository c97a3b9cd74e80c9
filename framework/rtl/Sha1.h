#pragma once
// SHA-1, the platform hash the password scrambles use. The compression
// function is public so that other SHA-1 contexts of the library are built on
// this one implementation.
#include <cstddef>
#include <cstdint>
#include "framework/rtl/Types.h"

namespace tarn {

extern const uint32_t Sha1InitialState[5];

// One compression step over a 64-byte block (big-endian words).
void Sha1ProcessBlock(uint32_t state[5], const uint8_t block[64]);

class THashSHA1 {
 public:
  THashSHA1();
  void Reset();
  void Update(const void* data, size_t len);
  void Update(const TBytes& data) { Update(data.data(), data.size()); }
  void Update(const String& data) { Update(data.data(), data.size()); }
  // Finishes the hash; the object then starts again from the empty message.
  TBytes HashAsBytes();
  // Lower-case hexadecimal digest.
  String HashAsString();

  static TBytes GetHashBytes(const void* p, size_t n);
  static TBytes GetHashBytes(const String& s) { return GetHashBytes(s.data(), s.size()); }
  static String GetHashString(const String& s);

 private:
  uint32_t FState[5];
  uint8_t FBlock[64];
  size_t FBlockLen = 0;
  uint64_t FTotalLen = 0;  // bytes
};

}  // namespace tarn
