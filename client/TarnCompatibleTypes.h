#pragma once
// Pointer aliases for code shared with other builds of the library.
#include "framework/rtl/Types.h"

namespace tarn {

// A byte pointer used for offset arithmetic into buffers.
using PTarnOffSetType = uint8_t*;
// A pointer to a block of bytes.
using PBytes = uint8_t*;

}  // namespace tarn
