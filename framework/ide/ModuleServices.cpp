/*
 * Keeps the list of open modules, each with its file editors, and the pointer to the services
 * currently in force. A module is identified by the root that its form editor holds, so AddModule,
 * FindModule and RemoveModule all go through FormEditor. The list owns the modules, and they own
 * their editors.
 */
#include "framework/ide/ModuleServices.h"

#include <algorithm>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"

namespace tarn {

namespace {
TModuleServices*& Current() {
  static TModuleServices* current = nullptr;
  return current;
}

template <class V>
void CheckIndex(const V& List, Integer Index) {
  // The negative test must come first: cast to size_t, -1 would turn into a huge index.
  if (Index < 0 || static_cast<size_t>(Index) >= List.size()) throw EListError(Format(SListIndexError, Index));
}
}  // namespace

TModuleEditor* TModule::ModuleFileEditors(Integer Index) const {
  CheckIndex(FEditors, Index);
  return FEditors[static_cast<size_t>(Index)].get();
}

TFormEditor* TModule::FormEditor() const {
  for (const auto& e : FEditors)
    if (auto* f = dynamic_cast<TFormEditor*>(e.get())) return f;
  return nullptr;
}

TModule* TModuleServices::Modules(Integer Index) const {
  CheckIndex(FModules, Index);
  return FModules[static_cast<size_t>(Index)].get();
}

TModule* TModuleServices::AddModule(TComponent* Root) {
  if (TModule* m = FindModule(Root)) return m;
  // A root named "Form1" gives "Form1.pas" and, with the four-character extension cut off,
  // "Form1.dfm". Without a root the module has just a source editor, FindModule cannot find it,
  // and each such call adds another.
  const String unit = (Root != nullptr && !Root->Name().empty() ? Root->Name() : String("Unit")) + ".pas";
  auto m = std::make_unique<TModule>(unit);
  m->AddEditor(std::make_unique<TSourceEditor>(unit));
  if (Root != nullptr) m->AddEditor(std::make_unique<TFormEditor>(unit.substr(0, unit.size() - 4) + ".dfm", Root));
  FModules.push_back(std::move(m));
  return FModules.back().get();
}

void TModuleServices::RemoveModule(TComponent* Root) {
  auto it = std::find_if(FModules.begin(), FModules.end(), [Root](const std::unique_ptr<TModule>& m) {
    const TFormEditor* f = m->FormEditor();
    return f != nullptr && f->Root() == Root;
  });
  // Destroys the module with its editors, so pointers obtained from AddModule or FindModule become
  // invalid.
  if (it != FModules.end()) FModules.erase(it);
}

TModule* TModuleServices::FindModule(const TComponent* Root) const {
  if (Root == nullptr) return nullptr;
  for (const auto& m : FModules) {
    const TFormEditor* f = m->FormEditor();
    if (f != nullptr && f->Root() == Root) return m.get();
  }
  return nullptr;
}

TModuleServices* ModuleServices() { return Current(); }

// Scopes nest by remembering the previous services, so they must end in reverse order of their
// creation. Services is not owned and must outlive the scope.
TModuleServicesScope::TModuleServicesScope(TModuleServices& Services) : FPrevious(Current()) {
  Current() = &Services;
}

TModuleServicesScope::~TModuleServicesScope() { Current() = FPrevious; }

}  // namespace tarn
