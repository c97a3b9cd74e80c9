// Text-protocol rows of 1 to 16 columns (the first byte chooses), parsed
// within their bytes into value blocks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  if (Size < 1) return 0;
  const Integer n = 1 + (Data[0] & 15);
  std::vector<uint8_t*> values(static_cast<size_t>(n), nullptr);
  std::vector<Cardinal> lengths(static_cast<size_t>(n), 0);
  TBlockManager blocks;
  if (ParseTextRow(Data + 1, Size - 1, n, values.data(), lengths.data(), blocks)) {
    for (Integer i = 0; i < n; ++i)
      if (values[static_cast<size_t>(i)] != nullptr &&
          ReadInt32(values[static_cast<size_t>(i)]) != lengths[static_cast<size_t>(i)])
        __builtin_trap();
  }
  return 0;
}
