#include "package/TarnwellPackage.h"

#ifndef TARN_VERSION_STRING
#error "TARN_VERSION_STRING comes from the project version (package/CMakeLists.txt)"
#endif

namespace tarn {

const char* TarnwellVersion() { return TARN_VERSION_STRING; }

}  // namespace tarn
