/*
 * Keeps the designer's palette, component editors and property editors, and picks the editor that
 * fits a component or property best. Each registration is stamped with the tag in force, which
 * TPackageScope sets and restores, so UnregisterPackage can take out one package's entries.
 * Registration order matters, because a later entry wins between equally good ones. Queries work
 * on copies made under the lock, so class tests and factories run without holding it.
 */
#include "framework/ide/Registry.h"

#include <mutex>

#include "framework/ide/ToolServices.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Unload.h"

namespace tarn {

namespace {

// Lock guards every other field. Tag is the one stamped on new entries, and the lists keep
// registration order, on which the editor lookups rely to settle ties.
struct TDesignRegistry {
  std::mutex Lock;
  String Tag;
  std::vector<TPaletteEntry> Palette;
  std::vector<TComponentEditorEntry> ComponentEditors;
  std::vector<TPropertyEditorEntry> PropertyEditors;
};

TDesignRegistry& Reg() {
  // Outlives every static that unregisters.
  static TDesignRegistry* r = NewProcessObject<TDesignRegistry>();
  return *r;
}

// Callers store the Name of the record returned here rather than the text they were given, so
// entries carry the registered spelling.
const TClassInfo& NeedClass(const String& Name) {
  const TClassInfo* info = FindClassInfo(Name);
  if (info == nullptr) throw ERegistryError(Format(SRegistryUnknownClass, Name));
  return *info;
}

// Replaces the entry of the same key and tag (moving it to the end), else appends.
template <class E, class Same>
void Put(std::vector<E>& List, E Entry, Same SameKey) {
  // The tag is part of the key: two packages may register the same key side by side, and unloading
  // one leaves the other's entry in force. At most one entry can match, so the loop stops after
  // the erase, which also invalidates the iterator.
  for (auto it = List.begin(); it != List.end(); ++it)
    if (it->Tag == Entry.Tag && SameKey(*it)) {
      List.erase(it);
      break;
    }
  List.push_back(std::move(Entry));
}

bool OneOf(const String& Name, std::initializer_list<const char*> Names) {
  for (const char* n : Names)
    if (SameText(Name, n)) return true;
  return false;
}

// Whether a row for type TypeName edits property P of Instance.
bool TypeMatches(const String& TypeName, const TPropInfo& P, const TPersistent* Instance) {
  switch (P.Kind) {
    case pkString:
      return OneOf(TypeName, {"string", "AnsiString", "WideString", "UnicodeString", "TFileName", "TCaption"});
    case pkBoolean: return OneOf(TypeName, {"Boolean", "ByteBool", "WordBool", "LongBool"});
    case pkInteger:
      return OneOf(TypeName, {"Integer", "Cardinal", "Int64", "UInt64", "LongInt", "LongWord", "SmallInt", "Word",
                              "ShortInt", "Byte", "NativeInt"});
    case pkFloat: return OneOf(TypeName, {"Double", "Extended", "Single", "Real", "TDateTime", "Currency"});
    case pkVariant: return OneOf(TypeName, {"Variant", "OleVariant"});
    // Goes by the declared class, not the current value, so a reference that is nil still finds
    // its editor. A row for an ancestor of that class matches as well.
    case pkComponent: {
      const TClassInfo* target = P.ClassName.empty() ? FindClassInfo("TComponent") : FindClassInfo(P.ClassName);
      return target != nullptr && ClassInheritsFrom(target, TypeName);
    }
    case pkStrings:
    case pkCollection:
    case pkPersistent: {
      if (P.Kind == pkStrings && OneOf(TypeName, {"TStrings"})) return true;
      if (P.Kind == pkCollection && OneOf(TypeName, {"TCollection"})) return true;
      // From here the match depends on the object the property holds now, so Instance must have
      // one. Its own class name is compared first, which works without registration; a match
      // through an ancestor needs that ancestor to be registered.
      if (!P.GetObject) return false;
      const TPersistent* o = P.GetObject(const_cast<TPersistent*>(Instance));
      if (o == nullptr) return false;
      if (o->ClassNameIs(TypeName)) return true;
      const TClassInfo* info = FindClassInfo(TypeName);
      return info != nullptr && info->IsInstance && info->IsInstance(o);
    }
    default: return false;
  }
}

// The depth of ClassName when Instance is of it; -1 for every class; -2 when
// Instance is not of it.
Integer ClassRank(const String& ClassName, const TPersistent* Instance) {
  if (ClassName.empty()) return -1;
  const TClassInfo* info = FindClassInfo(ClassName);
  // A class that is no longer registered also gives -2, so rows naming it are passed over rather
  // than raising.
  if (info == nullptr || !info->IsInstance || !info->IsInstance(Instance)) return -2;
  return ClassDepth(info);
}

}  // namespace

// ---- package tags

TPackageScope::TPackageScope(const String& Tag) : FClassOwner(Tag) {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  // The previous tag is kept so that scopes can nest; they must end in reverse order for the right
  // tag to come back.
  FPrevious = Reg().Tag;
  Reg().Tag = Tag;
}

TPackageScope::~TPackageScope() {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  Reg().Tag = FPrevious;
}

String CurrentPackageTag() {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  return Reg().Tag;
}

void UnregisterPackage(const String& Tag) {
  ForgetPackageToolServices(Tag);
  TDesignRegistry& r = Reg();
  // The entries die outside the lock: their factories may belong to the package.
  std::vector<TPaletteEntry> palette;
  std::vector<TComponentEditorEntry> componentEditors;
  std::vector<TPropertyEditorEntry> propertyEditors;
  {
    std::lock_guard<std::mutex> guard(r.Lock);
    // Moves the entries with this tag to out and keeps the order of the rest. erase returns the
    // next position, so the iterator advances by itself only when an entry stays.
    auto take = [&](auto& list, auto& out) {
      for (auto it = list.begin(); it != list.end();)
        if (it->Tag == Tag) {
          out.push_back(std::move(*it));
          it = list.erase(it);
        } else {
          ++it;
        }
    };
    take(r.Palette, palette);
    take(r.ComponentEditors, componentEditors);
    take(r.PropertyEditors, propertyEditors);
  }
  // Cleared by hand so that the entries and their factories are gone before the classes are
  // unregistered; left to the end of the function, they would die after that.
  palette.clear();
  componentEditors.clear();
  propertyEditors.clear();
  UnregisterClassesOf(Tag);
}

// ---- registration

void RegisterComponents(const String& Page, const std::vector<String>& ClassNames) {
  // All names are checked before the palette is touched: if the third of four is unknown, none of
  // the four is added. A class without a factory is refused here because CreateFromPalette calls
  // Create without testing it.
  std::vector<String> names;
  for (const String& n : ClassNames) {
    const TClassInfo& info = NeedClass(n);
    if (!info.Create) throw ERegistryError(Format(SRegistryNoFactory, info.Name));
    names.push_back(info.Name);
  }
  TDesignRegistry& r = Reg();
  std::lock_guard<std::mutex> guard(r.Lock);
  for (const String& n : names)
    Put(r.Palette, TPaletteEntry{Page, n, UpperCase(n), r.Tag},
        [&](const TPaletteEntry& e) { return e.Page == Page && SameText(e.ClassName, n); });
}

void RegisterComponentEditor(const String& ClassName, const TComponentEditorClass& EditorClass) {
  // The class is looked up before the lock is taken, so a failure raises with the registry
  // untouched.
  const String name = NeedClass(ClassName).Name;
  TDesignRegistry& r = Reg();
  std::lock_guard<std::mutex> guard(r.Lock);
  Put(r.ComponentEditors, TComponentEditorEntry{name, EditorClass, r.Tag},
      [&](const TComponentEditorEntry& e) { return SameText(e.ClassName, name); });
}

// An empty ClassName makes the row count for every class and an empty PropName for every property,
// but the type must be given. All three names and the tag form the key, so registering the same
// combination again under one tag replaces the editor.
void RegisterPropertyEditor(const String& TypeName, const String& ClassName, const String& PropName,
                            const TPropertyEditorClass& EditorClass) {
  if (TypeName.empty()) throw ERegistryError(Format(SRegistryUnknownType, TypeName));
  const String name = ClassName.empty() ? String() : NeedClass(ClassName).Name;
  TDesignRegistry& r = Reg();
  std::lock_guard<std::mutex> guard(r.Lock);
  Put(r.PropertyEditors, TPropertyEditorEntry{TypeName, name, PropName, EditorClass, r.Tag},
      [&](const TPropertyEditorEntry& e) {
        return SameText(e.TypeName, TypeName) && SameText(e.ClassName, name) && SameText(e.PropName, PropName);
      });
}

// ---- queries

std::vector<TPaletteEntry> PaletteEntries() {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  // The copy is complete before the guard releases the lock, so callers can loop over it while
  // others register.
  return Reg().Palette;
}

// Pages come in the order in which they first appear among the palette entries.
std::vector<String> PalettePages() {
  std::vector<String> pages;
  for (const TPaletteEntry& e : PaletteEntries()) {
    bool seen = false;
    for (const String& p : pages) seen = seen || p == e.Page;
    if (!seen) pages.push_back(e.Page);
  }
  return pages;
}

std::vector<String> PaletteClasses(const String& Page) {
  std::vector<String> classes;
  for (const TPaletteEntry& e : PaletteEntries())
    if (e.Page == Page) classes.push_back(e.ClassName);
  return classes;
}

std::vector<TComponentEditorEntry> ComponentEditorEntries() {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  return Reg().ComponentEditors;
}

std::vector<TPropertyEditorEntry> PropertyEditorRows() {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  return Reg().PropertyEditors;
}

// The deepest class that Component is of wins: among matching rows of depths 2, 4 and 4, the third
// is chosen. This lets a package override an editor registered earlier for the same class.
std::optional<TComponentEditorEntry> FindComponentEditor(const TComponent* Component) {
  if (Component == nullptr) return std::nullopt;
  std::optional<TComponentEditorEntry> best;
  Integer bestRank = -1;
  for (const TComponentEditorEntry& e : ComponentEditorEntries()) {
    const Integer rank = ClassRank(e.ClassName, Component);
    if (rank >= 0 && rank >= bestRank) {  // later entries win ties
      best = e;
      bestRank = rank;
    }
  }
  return best;
}

std::optional<TPropertyEditorEntry> FindPropertyEditor(const TPersistent* Instance, const String& PropName) {
  const TPropInfo* p = GetPropInfo(Instance, PropName);
  if (p == nullptr) return std::nullopt;
  std::optional<TPropertyEditorEntry> best;
  // Both start below any value a matching row can have, so the first match is taken even at rank
  // -1, a row for every class.
  Integer bestRank = -3, bestNamed = -1;
  for (const TPropertyEditorEntry& e : PropertyEditorRows()) {
    if (!e.PropName.empty() && !SameText(e.PropName, p->Name)) continue;
    const Integer rank = ClassRank(e.ClassName, Instance);
    if (rank == -2 || !TypeMatches(e.TypeName, *p, Instance)) continue;
    const Integer named = e.PropName.empty() ? 0 : 1;
    // Class depth counts before the property name: an unnamed row at depth 3 beats a named one at
    // depth 2. At equal depth a named row beats an unnamed one whatever their order, and between
    // two of the same sort the later wins.
    if (rank > bestRank || (rank == bestRank && named >= bestNamed)) {
      best = e;
      bestRank = rank;
      bestNamed = named;
    }
  }
  return best;
}

std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent* Component, IDesigner* Designer) {
  // An entry with an empty factory is treated like no entry, and the plain editor without verbs is
  // used.
  if (auto e = FindComponentEditor(Component); e && e->Editor.Create) return e->Editor.Create(Component, Designer);
  return std::make_unique<TComponentEditor>(Component, Designer);
}

std::unique_ptr<TPropertyEditor> GetPropertyEditor(IDesigner* Designer, std::vector<TPersistent*> Instances,
                                                   const String& PropName) {
  TPersistent* first = Instances.empty() ? nullptr : Instances.front();
  const TPropInfo* p = GetPropInfo(first, PropName);
  if (p == nullptr) throw EPropertyError(Format(SUnknownProperty, PropName));
  // The first instance alone decides the row, though the editor gets them all. Instances is moved
  // only when this branch returns, so the list is still whole for the built-in editors below.
  if (auto e = FindPropertyEditor(first, PropName); e && e->Editor.Create)
    return e->Editor.Create(Designer, std::move(Instances), p);
  switch (p->Kind) {
    case pkString: return std::make_unique<TStringProperty>(Designer, std::move(Instances), p);
    case pkComponent: return std::make_unique<TComponentProperty>(Designer, std::move(Instances), p);
    case pkCollection: return std::make_unique<TCollectionProperty>(Designer, std::move(Instances), p);
    default: return std::make_unique<TPropertyEditor>(Designer, std::move(Instances), p);
  }
}

// A missing designer raises the same error as a class that is not on the palette, before anything
// is created.
TComponent* CreateFromPalette(IDesigner* Designer, const String& ClassName) {
  bool listed = false;
  for (const TPaletteEntry& e : PaletteEntries()) listed = listed || SameText(e.ClassName, ClassName);
  if (!listed || Designer == nullptr) throw ERegistryError(Format(SRegistryNotOnPalette, ClassName));
  const TClassInfo& info = NeedClass(ClassName);
  TComponent* c = info.Create(Designer->Root());
  // The new component has already been created with the design's root as owner, so if no name can
  // be set it is freed here; otherwise the form would keep an unnamed leftover.
  try {
    c->SetName(Designer->UniqueName(info.Name));
  } catch (...) {
    FreeOwnedComponent(c);
    throw;
  }
  // Reported last, so the designer hears of the component only once it has its name.
  Designer->Modified();
  return c;
}

}  // namespace tarn
