#include "package/TarnwellPackage.h"

namespace tarn {

const char* TarnwellVersion() { return "0.1.0"; }

}  // namespace tarn
