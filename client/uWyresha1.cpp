/*
 * Computes a SHA-1 digest piece by piece: input bytes collect in a 64-byte block that is
 * compressed into the interim hash whenever it fills, and taking the result pads and compresses
 * what is left. A context needs a reset before its first input, since a newly declared one holds
 * an all-zero interim hash instead of the SHA-1 start values.
 */
#include "client/uWyresha1.h"

#include <cstring>

#include "framework/rtl/Sha1.h"

namespace tarn {

void sha1_reset(TSHA1Context& Context) {
  Context.FLength = 0;
  std::memcpy(Context.FInterimHash, Sha1InitialState, sizeof Context.FInterimHash);
  Context.FComputed = false;
  Context.FCorrupted = false;
  Context.FMsgBlockIndex = 0;
  std::memset(Context.FMsgBlock, 0, sizeof Context.FMsgBlock);
}

void sha1_input(TSHA1Context& Context, const void* Data, size_t Length) {
  if (Length == 0) return;
  if (Context.FComputed) Context.FCorrupted = true;
  if (Context.FCorrupted) return;
  const Byte* p = static_cast<const Byte*>(Data);
  for (size_t i = 0; i < Length; ++i) {
    Context.FMsgBlock[Context.FMsgBlockIndex++] = p[i];
    Context.FLength += 8;
    if (Context.FLength == 0) {  // more than 2^64 bits
      Context.FCorrupted = true;
      return;
    }
    if (Context.FMsgBlockIndex == 64) {
      Sha1ProcessBlock(Context.FInterimHash, Context.FMsgBlock);
      Context.FMsgBlockIndex = 0;
    }
  }
}

bool sha1_result(TSHA1Context& Context, Byte Digest[SHA1_HASH_SIZE]) {
  if (Context.FCorrupted) return false;
  if (!Context.FComputed) {
    Byte* block = Context.FMsgBlock;
    size_t i = Context.FMsgBlockIndex;
    block[i++] = 0x80;
    // The bit length takes bytes 56 to 63. With 60 bytes held, 0x80 goes to index 60, the block is
    // zero-filled and compressed, and the length goes into a second block.
    if (i > 56) {
      std::memset(block + i, 0, 64 - i);
      Sha1ProcessBlock(Context.FInterimHash, block);
      i = 0;
    }
    std::memset(block + i, 0, 56 - i);
    for (int k = 0; k < 8; ++k) block[56 + k] = Byte(Context.FLength >> (56 - 8 * k));
    Sha1ProcessBlock(Context.FInterimHash, block);
    // The message is not kept once the digest is taken.
    std::memset(block, 0, 64);
    Context.FLength = 0;
    Context.FMsgBlockIndex = 0;
    Context.FComputed = true;
  }
  for (size_t w = 0; w < 5; ++w)
    for (size_t k = 0; k < 4; ++k) Digest[4 * w + k] = Byte(Context.FInterimHash[w] >> (24 - 8 * k));
  return true;
}

}  // namespace tarn
