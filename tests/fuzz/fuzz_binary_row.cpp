// Binary-protocol rows of 1 to 8 columns: the first byte chooses the count,
// two bytes per column its type, flags and fractional digits, the rest is
// the row, converted to text values within its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"

namespace {
// Every type a server sends in a binary row.
const uint8_t kTypes[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 15, 16, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  if (Size < 1) return 0;
  const size_t n = 1 + (Data[0] & 7);
  if (Size < 1 + 2 * n) return 0;
  std::vector<TMySQLFieldDef> defs(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t t = Data[1 + 2 * i], f = Data[2 + 2 * i];
    // Mostly real types, sometimes any byte at all.
    defs[i].WireType = defs[i].FieldType = t < 200 ? kTypes[t % sizeof kTypes] : t;
    defs[i].Flags = (f & 0x80 ? 0x20u : 0u) | (f & 0x40 ? 0x40u : 0u);
    defs[i].Decimals = f & 0x1F;
    defs[i].Length = (f >> 2) & 0x3F;
  }
  const uint8_t* row = Data + 1 + 2 * n;
  const size_t len = Size - 1 - 2 * n;
  std::vector<uint8_t*> values(n, nullptr);
  std::vector<Cardinal> lengths(n, 0);
  TBlockManager blocks;
  uint8_t* packed = nullptr;
  if (ParseBinaryRow(row, len, defs.data(), static_cast<Integer>(n), blocks, packed, lengths.data(),
                     values.data())) {
    std::vector<uint8_t*> again(n, nullptr);
    UnpackRow(packed, static_cast<Integer>(n), again.data());
    for (size_t i = 0; i < n; ++i)
      if (again[i] != values[i] || (values[i] != nullptr && ReadInt32(values[i]) != lengths[i]))
        __builtin_trap();
  } else {
    if (packed != nullptr) __builtin_trap();
    for (size_t i = 0; i < n; ++i)
      if (values[i] != nullptr) __builtin_trap();  // nothing half-made is handed out
  }
  return 0;
}
