#include "package/TarnwellPackage.h"

#include <atomic>

#include "client/uWyreSSL.h"
#include "framework/rtl/ThreadSlot.h"
#include "framework/rtl/Unload.h"
#include "hook/TarnMonitorHook.h"

#ifndef TARN_VERSION_STRING
#error "TARN_VERSION_STRING comes from the project version (package/CMakeLists.txt)"
#endif

namespace tarn {

const char* TarnwellVersion() { return TARN_VERSION_STRING; }

namespace {
std::atomic<bool> gFinalized{false};
}  // namespace

}  // namespace tarn

#define TARN_EXPORT __attribute__((visibility("default")))

extern "C" TARN_EXPORT void Initialize() {
  if (tarn::gFinalized.load()) return;
  (void)tarn::MonitorHook();
}

extern "C" TARN_EXPORT void Finalize() {
  if (tarn::gFinalized.exchange(true)) return;
  // The hook stays, disabled: a caller that still holds it returns at once.
  tarn::MonitorHookShutdown();
  tarn::UnloadOpenSSLLibs();
  tarn::FinalizeThreadSlots();
}

// After the library's last static destructor (a prioritized destructor runs
// after them, on dlclose and at exit): the process-wide objects go, once
// Finalize has stopped everything that could still reach them.
__attribute__((destructor(101))) static void TarnwellUnload() {
  if (tarn::gFinalized.load()) tarn::RunLibraryUnload();
}
