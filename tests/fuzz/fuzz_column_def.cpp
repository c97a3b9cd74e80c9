// Column definitions in the 4.1 and older forms (the first byte chooses),
// parsed within their bytes.
#include <cstddef>
#include <cstdint>

#include "client/TarnCP.h"
#include "client/uWyreClient_Result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  if (Size < 1) return 0;
  TMySQLFieldDef f;
  ParseFieldDef(Data + 1, Size - 1, (Data[0] & 1) != 0, (Data[0] & 2) != 0, TTextCodec::Utf8(), f);
  return 0;
}
