#pragma once
// Design packages: shared libraries that a designer loads at run time and
// that register their palette, editors and streaming classes.
//
// Rules.
// - A package exports extern "C" void Register(). LoadPackage loads the
//   file and calls it only when the symbol is defined in that file itself:
//   a lookup on a library also searches the libraries it depends on, and a
//   package that depends on another must not register the other's entries.
// - Register runs inside a TPackageScope whose tag is the package's, so
//   every palette entry, editor and streaming class it registers carries
//   it. Every registration is made there; a package registers nothing by a
//   static initialiser. When Register raises, its entries are taken away,
//   the library is closed and the exception passes on.
// - UnloadPackage frees, in the forms it is given and the roots of the open
//   modules (ModuleServices.h), every component that is of one of the
//   package's classes (its code is about to go), then removes
//   every entry with the package's tag, then closes the library. Editors a
//   host got for the package's components, and copies of its registry
//   entries (they hold its factories), must be freed before.
// - Loading a file that is loaded as a package already raises.
#include <vector>

#include "framework/classes/Classes.h"
#include "framework/rtl/DynLib.h"
#include "framework/rtl/Types.h"

namespace tarn {

inline constexpr const char* SPackageNoRegister = "Package %s has no Register procedure";
inline constexpr const char* SPackageForeignRegister = "Package %s does not define Register itself";
inline constexpr const char* SPackageLoaded = "Package %s is already loaded";
inline constexpr const char* SPackageNotLoaded = "Package is not loaded";
inline constexpr const char* SPackageRootOfPackage = "Form %s is of a class of package %s";

class EPackageError : public Exception { public: using Exception::Exception; };

class TDesignPackage {
 public:
  // The file as it was given to LoadPackage.
  const String& FileName() const { return FFileName; }
  // The tag of its entries.
  const String& Tag() const { return FTag; }
  HMODULE Handle() const { return FHandle; }

 private:
  friend TDesignPackage* LoadPackage(const String& FileName);
  friend void UnloadPackage(TDesignPackage* Package, const std::vector<TComponent*>& Forms);
  String FFileName;
  String FTag;
  HMODULE FHandle = nullptr;
};

// Loads FileName and calls its Register (see above). Raises EOSError when
// the file cannot be loaded, EPackageError when it has no Register of its
// own or is loaded already.
TDesignPackage* LoadPackage(const String& FileName);
// Frees the package's components in Forms, removes its entries and closes
// it; the package object is gone afterwards. Raises EPackageError, before
// changing anything, for a package that is not loaded or when a form itself
// is of one of its classes.
void UnloadPackage(TDesignPackage* Package, const std::vector<TComponent*>& Forms = {});
// The packages loaded now, in loading order.
std::vector<TDesignPackage*> LoadedPackages();

}  // namespace tarn
