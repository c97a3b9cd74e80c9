/*
 * Serves a headless designer over one root component: changes are counted and announced, and name
 * queries are answered from the root and its components. UniqueName tests candidates through
 * GetComponent, so the root's own name counts as taken too. Without a root, lookups find nothing.
 */
#include "framework/ide/Designer.h"

#include "framework/rtl/StrUtils.h"

namespace tarn {

void TFormDesigner::Modified() {
  ++FModifiedCount;
  if (OnModified) OnModified(nullptr);
}

void TFormDesigner::GetComponentNames(const TClassInfo* ClassInfo, const TGetStrProc& Proc) {
  if (FRoot == nullptr || !Proc) return;
  // Names first: Proc may change the root's components.
  std::vector<String> names;
  for (Integer i = 0; i < FRoot->ComponentCount(); ++i) {
    TComponent* c = FRoot->Components(i);
    if (c->Name().empty()) continue;
    if (ClassInfo != nullptr && ClassInfo->IsInstance && !ClassInfo->IsInstance(c)) continue;
    names.push_back(c->Name());
  }
  for (const String& n : names) Proc(n);
}

TComponent* TFormDesigner::GetComponent(const String& Name) {
  if (FRoot == nullptr || Name.empty()) return nullptr;
  if (SameText(FRoot->Name(), Name)) return FRoot;
  return FRoot->FindComponent(Name);
}

String TFormDesigner::UniqueName(const String& BaseName) {
  String base = BaseName;
  // "TButton" becomes "Button" and gives Button1, or Button2 when Button1 is taken. A lone "T"
  // stays, since stripping it would leave no base.
  if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
  for (Integer i = 1;; ++i) {
    String name = base + IntToStr(i);
    if (GetComponent(name) == nullptr) return name;
  }
}

}  // namespace tarn
