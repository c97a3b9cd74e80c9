/*
 * Wraps the dlopen family so that a failed load, symbol lookup or close leaves a readable reason
 * in a per-thread string. Those three operations drop any error the loader still has pending, call
 * it under a thread-local "C" locale, and on failure copy its text into that string for
 * DynLibLastError. A successful load or lookup empties the string, so a reason must be read before
 * the next such call on the same thread.
 */
#include "framework/rtl/DynLib.h"

#include <dlfcn.h>
#include <link.h>
#include <locale.h>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ThreadSlot.h"

namespace tarn {

namespace {
// dlerror() clears itself on reading, so the text is kept per thread.
struct TLastErrorTag;
constinit TThreadSlot<String, TLastErrorTag> gLastError;

// The loader translates its reasons by the locale; for the calling thread
// alone, and only while it loads, the "C" locale keeps them English. The
// process locale is not touched.
class TCLocaleScope {
 public:
  TCLocaleScope() {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // uselocale returns the thread's previous locale, which the destructor puts back. If newlocale
    // failed, FSaved stays zero and nothing is switched or restored.
    if (cLocale != static_cast<locale_t>(0)) FSaved = uselocale(cLocale);
  }
  ~TCLocaleScope() {
    if (FSaved != static_cast<locale_t>(0)) uselocale(FSaved);
  }
  TCLocaleScope(const TCLocaleScope&) = delete;
  TCLocaleScope& operator=(const TCLocaleScope&) = delete;

 private:
  locale_t FSaved = static_cast<locale_t>(0);
};

void KeepDlError(const String& fallback) {
  const char* e = dlerror();
  // dlerror gives null when nothing is pending; the fallback then keeps the reason from being
  // empty.
  gLastError.Get() = e ? String(e) : fallback;
}
}  // namespace

HMODULE SafeLoadLibrary(const String& file) {
  dlerror();
  if (file.empty()) {
    gLastError.Get() = "empty library name";
    return nullptr;
  }
  TCLocaleScope english;
  HMODULE h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h)
    KeepDlError("cannot load " + file);
  else
    gLastError.Get().clear();
  return h;
}

HMODULE LoadLibraryOrRaise(const String& file) {
  HMODULE h = SafeLoadLibrary(file);
  if (!h) throw EOSError(Format("Cannot load library '%s': %s", file, gLastError.Get()));
  return h;
}

void* GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) {
    gLastError.Get() = "invalid module or symbol name";
    return nullptr;
  }
  TCLocaleScope english;
  dlerror();
  void* p = dlsym(module, name);
  if (!p)
    KeepDlError(Format("symbol '%s' not found", name));
  else
    gLastError.Get().clear();
  return p;
}

bool AddressInModule(HMODULE module, const void* Address) {
  if (!module || !Address) return false;
  link_map* own = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return false;
  Dl_info info{};
  link_map* where = nullptr;
  if (dladdr1(Address, &info, reinterpret_cast<void**>(&where), RTLD_DL_LINKMAP) == 0) return false;
  // A loaded object is represented by one link_map, so equal pointers mean that the object
  // containing Address is this module and not one of its dependencies.
  return where == own;
}

bool LibraryIsLoaded(const String& file) {
  if (file.empty()) return false;
  HMODULE h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);  // drops the count the probe took
  return true;
}

bool FreeLibrary(HMODULE module) {
  if (!module) return false;
  TCLocaleScope english;
  dlerror();
  if (dlclose(module) != 0) {
    KeepDlError("cannot close library");
    return false;
  }
  return true;
}

String DynLibLastError() { return gLastError.Get(); }

}  // namespace tarn
