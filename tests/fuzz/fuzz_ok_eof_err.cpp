// OK and end-of-rows packets, parsed within their bytes.
#include <cstddef>
#include <cstdint>

#include "client/uWyreClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace tarn;
  TOKPacket ok;
  ParseOKPacket(Data, Size, true, true, ok);
  ParseOKPacket(Data, Size, false, false, ok);
  Word w = 0, s = 0;
  if (IsEOFPacket(Data, Size)) ReadEOFStatus(Data, Size, w, s);
  return 0;
}
