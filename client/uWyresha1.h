#pragma once
// The SHA-1 context of the early 4.1 password helpers: byte-wise input over the
// run-time layer's one SHA-1 compression function.
#include <cstddef>
#include <cstdint>
#include "framework/rtl/Types.h"

namespace tarn {

constexpr size_t SHA1_HASH_SIZE = 20;

struct TSHA1Context {
  UInt64 FLength = 0;          // message length in bits
  uint32_t FInterimHash[5] = {};
  bool FComputed = false;      // the digest has been taken
  bool FCorrupted = false;     // input after the digest, or a length overflow
  Byte FMsgBlockIndex = 0;     // bytes held in FMsgBlock
  Byte FMsgBlock[64] = {};
};

void sha1_reset(TSHA1Context& Context);
// Adds Length bytes. After sha1_result the context is marked corrupted and
// the data ignored.
void sha1_input(TSHA1Context& Context, const void* Data, size_t Length);
// Writes the 20-byte digest; false (Digest untouched) for a corrupted context.
// Asking again gives the same digest.
bool sha1_result(TSHA1Context& Context, Byte Digest[SHA1_HASH_SIZE]);

}  // namespace tarn
