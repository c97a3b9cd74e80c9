/*
 * Raises the silent abort exception and recognises it, derived classes included.
 */
#include "framework/rtl/Exceptions.h"

namespace tarn {

void Abort() { throw EAbort(); }

bool IsSilentException(const std::exception& e) {
  return dynamic_cast<const EAbort*>(&e) != nullptr;
}

}  // namespace tarn
