#pragma once
#include "framework/rtl/Types.h"

namespace tarn {

// Version of the runtime library, as "major.minor.patch".
const char* TarnwellVersion();

}  // namespace tarn
