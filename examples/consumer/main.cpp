// Built against the installed library (find_package(Tarnwell) or pkg-config tarnwell).
#include <cstdio>
#include "framework/rtl/Format.h"
#include "package/TarnwellPackage.h"
// Included by its former path, as programs written before the move do.
#include "services/monitor/TarnMonitor.h"

int main() {
  std::puts(tarn::Format("Tarnwell %s (installed)", tarn::TarnwellVersion()).c_str());
  return 0;
}
