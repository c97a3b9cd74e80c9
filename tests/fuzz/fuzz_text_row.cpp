// Text-protocol rows of 1 to 16 columns (the first byte chooses), parsed
// within their bytes into packed rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  if (Size < 1) return 0;
  // The low four bits give 0 to 15, so a first byte of 0x13 means 4 columns; the row starts at the
  // second byte.
  const Integer n = 1 + (Data[0] & 15);
  std::vector<uint8_t*> values(static_cast<size_t>(n), nullptr);
  std::vector<Cardinal> lengths(static_cast<size_t>(n), 0);
  TBlockManager blocks;
  uint8_t* packed = nullptr;
  if (ParseTextRow(Data + 1, Size - 1, n, 0, blocks, packed, lengths.data(), values.data())) {
    std::vector<uint8_t*> again(static_cast<size_t>(n), nullptr);
    UnpackRow(packed, n, again.data());
    for (Integer i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i);
      // Unpacking must find the same value pointers again. A null value has no length to compare.
      if (again[k] != values[k] || (values[k] != nullptr && ReadInt32(values[k]) != lengths[k]))
        __builtin_trap();
    }
  } else if (packed != nullptr) {
    // A refused row must leave packed null.
    __builtin_trap();
  }
  return 0;
}
