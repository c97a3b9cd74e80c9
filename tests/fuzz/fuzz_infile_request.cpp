// Statement texts scanned for the files of LOAD DATA/XML LOCAL INFILE.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/uWyreClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view sql(reinterpret_cast<const char*>(Data), Size);
  tarn::LocalInfileNames(sql, false);
  tarn::LocalInfileNames(sql, true);
  return 0;
}
