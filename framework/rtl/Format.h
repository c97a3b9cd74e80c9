#pragma once
// printf-style formatting (%s, %d, %-.64s, %08x, ...) on fmt::sprintf. The
// output never depends on the process locale.
#include <fmt/printf.h>
#include "framework/rtl/Types.h"

namespace tarn {

template <typename... Args>
String Format(const String& fmt, const Args&... args) {
  return fmt::sprintf(fmt, args...);
}

}  // namespace tarn
