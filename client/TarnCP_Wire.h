#pragma once
// Private to the code-page module: the generated wire tables of the server's
// single-byte character sets.
#include <cstddef>
#include "client/TarnCP.h"

namespace tarn {

struct TServerCharsetTable {
  const char* Name;        // the server's character-set name
  const TCharTable* Map;   // byte -> code point; every byte has its own
};

extern const TServerCharsetTable ServerCharsetTables[];
extern const size_t ServerCharsetTableCount;

}  // namespace tarn
