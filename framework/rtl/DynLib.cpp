#include "framework/rtl/DynLib.h"

#include <dlfcn.h>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"

namespace tarn {

namespace {
// dlerror() clears itself on reading, so the text is kept per thread.
thread_local String tLastError;

void KeepDlError(const String& fallback) {
  const char* e = dlerror();
  tLastError = e ? String(e) : fallback;
}
}  // namespace

HMODULE SafeLoadLibrary(const String& file) {
  dlerror();
  if (file.empty()) {
    tLastError = "empty library name";
    return nullptr;
  }
  HMODULE h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h)
    KeepDlError("cannot load " + file);
  else
    tLastError.clear();
  return h;
}

HMODULE LoadLibraryOrRaise(const String& file) {
  HMODULE h = SafeLoadLibrary(file);
  if (!h) throw EOSError(Format("Cannot load library '%s': %s", file, tLastError));
  return h;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) {
    tLastError = "invalid module or symbol name";
    return nullptr;
  }
  dlerror();
  void* p = dlsym(module, name);
  if (!p)
    KeepDlError(Format("symbol '%s' not found", name));
  else
    tLastError.clear();
  return p;
}

bool FreeLibrary(HMODULE module) {
  if (!module) return false;
  dlerror();
  if (dlclose(module) != 0) {
    KeepDlError("cannot close library");
    return false;
  }
  return true;
}

String DynLibLastError() { return tLastError; }

}  // namespace tarn
