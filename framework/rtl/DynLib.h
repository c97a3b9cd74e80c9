#pragma once
// Loading shared libraries at run time (dlopen with RTLD_NOW | RTLD_LOCAL).
#include "framework/rtl/Types.h"

namespace tarn {

using HMODULE = void*;

// nullptr when the library cannot be loaded; DynLibLastError() then says why.
HMODULE SafeLoadLibrary(const String& file);
// Raises EOSError naming the file and the loader's reason.
HMODULE LoadLibraryOrRaise(const String& file);
// nullptr when the symbol is missing (or the module is nullptr).
void* GetProcAddress(HMODULE module, const char* name);
// Whether Address lies in module itself, not in a library it depends on
// (a symbol looked up on a module is searched in its dependencies too).
bool AddressInModule(HMODULE module, const void* Address);
// Whether File is loaded now, without loading it.
bool LibraryIsLoaded(const String& file);
// False when the module is nullptr or the loader refuses to close it.
bool FreeLibrary(HMODULE module);
// The loader's text for the last failure on this thread, empty when none.
String DynLibLastError();

}  // namespace tarn
