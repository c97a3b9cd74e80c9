/*
 * Loads shared libraries that register design-time entries and takes them out again. Loading runs
 * the library's Register under a tag made from its path, and that tag later finds its classes and
 * entries. Unloading frees components, removes entries and closes the library in that order, since
 * the earlier steps still use what the later ones take away. One mutex guards the package list and
 * is not held while Register runs or components are freed.
 */
#include "framework/ide/Packages.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "framework/classes/Streaming.h"
#include "framework/ide/ModuleServices.h"
#include "framework/ide/Registry.h"
#include "framework/rtl/Format.h"

namespace tarn {

namespace {

using TRegisterProc = void (*)();

// Lock guards Items. Each package has its own allocation, so a pointer handed out stays valid
// while Items grows, until UnloadPackage destroys the package.
struct TPackageList {
  std::mutex Lock;
  std::vector<std::unique_ptr<TDesignPackage>> Items;
};

TPackageList& Packages() {
  static TPackageList* list = new TPackageList;  // outlives every static that unloads
  return *list;
}

// The canonical path, so that two spellings of one file are one package.
String CanonicalName(const String& FileName) {
  // realpath fails for a name that does not resolve to a file, such as a bare library name; the
  // name then stands as given. Its buffer comes from malloc, hence the free.
  char* real = realpath(FileName.c_str(), nullptr);
  if (real == nullptr) return FileName;
  String s(real);
  free(real);
  return s;
}

// The outermost components under Owner (Owner excluded) that are of one of
// the classes: freeing one frees what it owns.
void CollectInstances(TComponent* Owner, const std::vector<const TClassInfo*>& Classes,
                      std::vector<TComponent*>& Out) {
  for (Integer i = 0; i < Owner->ComponentCount(); ++i) {
    TComponent* c = Owner->Components(i);
    bool hit = false;
    for (const TClassInfo* info : Classes) hit = hit || (info->IsInstance && info->IsInstance(c));
    if (hit)
      Out.push_back(c);
    else
      CollectInstances(c, Classes, Out);
  }
}

// Drops the components that are freed while others are being freed.
class TFreeWatch : public TComponent {
 public:
  std::vector<TComponent*> List;
  void Watch(TComponent* C) {
    List.push_back(C);
    C->FreeNotification(this);
  }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == opRemove) std::erase(List, AComponent);
    TComponent::Notification(AComponent, Operation);
  }
};

}  // namespace

TDesignPackage* LoadPackage(const String& FileName) {
  const String tag = "package:" + CanonicalName(FileName);
  {
    // The lock ends with this block: a Register that calls LoadedPackages would otherwise lock the
    // same mutex twice on one thread.
    std::lock_guard<std::mutex> guard(Packages().Lock);
    for (auto& p : Packages().Items)
      if (p->FTag == tag) throw EPackageError(Format(SPackageLoaded, FileName));
  }
  HMODULE h = LoadLibraryOrRaise(FileName);
  auto proc = reinterpret_cast<TRegisterProc>(GetProcAddress(h, "Register"));
  if (proc == nullptr || !AddressInModule(h, reinterpret_cast<const void*>(proc))) {
    FreeLibrary(h);
    throw EPackageError(Format(proc == nullptr ? SPackageNoRegister : SPackageForeignRegister, FileName));
  }
  try {
    TPackageScope scope(tag);
    proc();
  } catch (...) {
    // The scope is already unwound here, so the previous tag is back in force.
    UnregisterPackage(tag);
    FreeLibrary(h);
    throw;
  }
  auto pkg = std::make_unique<TDesignPackage>();
  pkg->FFileName = FileName;
  pkg->FTag = tag;
  pkg->FHandle = h;
  TDesignPackage* result = pkg.get();
  std::lock_guard<std::mutex> guard(Packages().Lock);
  Packages().Items.push_back(std::move(pkg));
  return result;
}

void UnloadPackage(TDesignPackage* Package, const std::vector<TComponent*>& Forms) {
  std::unique_ptr<TDesignPackage> pkg;
  {
    std::lock_guard<std::mutex> guard(Packages().Lock);
    auto& items = Packages().Items;
    for (auto it = items.begin(); it != items.end(); ++it)
      if (it->get() == Package) {
        pkg = std::move(*it);
        items.erase(it);
        break;
      }
  }
  if (!pkg) throw EPackageError(SPackageNotLoaded);

  // The classes are looked up now because UnregisterPackage takes them out of the class registry.
  std::vector<const TClassInfo*> classes;
  for (const String& n : ClassNamesOfOwner(pkg->FTag))
    if (const TClassInfo* info = FindClassInfo(n)) classes.push_back(info);
  // The forms given and the roots of the designer's open modules.
  std::vector<TComponent*> forms;
  auto addForm = [&](TComponent* f) {
    if (f != nullptr && std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(f);
  };
  for (TComponent* f : Forms) addForm(f);
  if (TModuleServices* ms = ModuleServices())
    for (Integer i = 0; i < ms->ModuleCount(); ++i)
      if (TFormEditor* fe = ms->Modules(i)->FormEditor()) addForm(fe->Root());
  std::vector<TComponent*> doomed;
  for (TComponent* form : forms) {
    for (const TClassInfo* info : classes)
      if (info->IsInstance && info->IsInstance(form)) {
        std::lock_guard<std::mutex> guard(Packages().Lock);
        // Putting the package back keeps it loaded; otherwise pkg would destroy it during
        // unwinding. Nothing has been freed yet, even when earlier forms passed the test.
        Packages().Items.push_back(std::move(pkg));
        throw EPackageError(Format(SPackageRootOfPackage, form->Name(), Package->FFileName));
      }
    CollectInstances(form, classes, doomed);
  }
  {
    TFreeWatch watch;
    for (TComponent* c : doomed) watch.Watch(c);
    // Freeing one component can free another on the list; Notification then drops that one before
    // the loop reaches it. The explicit erase moves the loop on even when no notification came for
    // c.
    while (!watch.List.empty()) {
      TComponent* c = watch.List.front();
      FreeOwnedComponent(c);
      std::erase(watch.List, c);
    }
  }

  UnregisterPackage(pkg->FTag);
  FreeLibrary(pkg->FHandle);
}

std::vector<TDesignPackage*> LoadedPackages() {
  std::lock_guard<std::mutex> guard(Packages().Lock);
  std::vector<TDesignPackage*> list;
  for (auto& p : Packages().Items) list.push_back(p.get());
  return list;
}

}  // namespace tarn
