#pragma once
// What design-time packages register with the designer: the component
// palette, component editors and property editors, over the streaming
// registry of framework/classes (class names, factories, published
// properties).
//
// Rules.
// - Classes are named as the streaming registry names them and must be
//   registered there first: a palette class with its factory. A call naming
//   an unknown class raises ERegistryError and registers nothing.
// - Every entry carries the tag of the package whose Register is running
//   (TPackageScope sets it; outside a scope the tag is empty).
//   UnregisterPackage(Tag) removes exactly that tag's entries. Registering
//   an entry again under the same tag (same page and class; same class;
//   same type, class and property) replaces the earlier one, which then
//   counts as the latest: nothing is listed twice.
// - An editor is found for an instance by class inheritance: among the
//   entries whose class the instance is (an empty class stands for every
//   class), the most derived class wins, then (property editors) an entry
//   naming the property over one for every property of the type, then the
//   latest registered. Property names compare ASCII case-insensitively.
// - A property editor row names the property's type as the host did:
//   string, TFileName and the other text types match string properties,
//   Boolean Boolean ones, a collection class (TParams, TCollection, ...)
//   collections, TStrings string lists, and a registered component class a
//   reference to that class or one derived from it.
#include <memory>
#include <optional>
#include <vector>

#include "framework/ide/PropertyEditors.h"

namespace tarn {

inline constexpr const char* SRegistryUnknownClass = "Class %s is not registered";
inline constexpr const char* SRegistryNoFactory = "Class %s cannot be created from the palette";
inline constexpr const char* SRegistryUnknownType = "Unknown property type %s";
inline constexpr const char* SRegistryNotOnPalette = "Class %s is not on the component palette";

class ERegistryError : public Exception { public: using Exception::Exception; };

// ---- package tags

// While it lives, entries registered get Tag (scopes nest; the innermost
// one counts), and so do streaming classes (as their owner).
class TPackageScope {
 public:
  explicit TPackageScope(const String& Tag);
  ~TPackageScope();
  TPackageScope(const TPackageScope&) = delete;
  TPackageScope& operator=(const TPackageScope&) = delete;

 private:
  String FPrevious;
  TClassOwnerScope FClassOwner;
};
// The tag new entries get now.
String CurrentPackageTag();
// Removes every palette, component-editor and property-editor entry of Tag,
// its splash entry and forced demand-load state (ToolServices.h), then (for
// a tag that is not empty) the streaming classes registered under it, since
// editors may point into their records.
void UnregisterPackage(const String& Tag);

// ---- registration

// Appends the classes to palette page Page, in order.
void RegisterComponents(const String& Page, const std::vector<String>& ClassNames);
void RegisterComponentEditor(const String& ClassName, const TComponentEditorClass& EditorClass);
// ClassName or PropName empty: every class, every property of the type.
void RegisterPropertyEditor(const String& TypeName, const String& ClassName, const String& PropName,
                            const TPropertyEditorClass& EditorClass);

// ---- queries

struct TPaletteEntry {
  String Page;
  String ClassName;
  String BitmapName;  // the class name in upper case
  String Tag;
};
struct TComponentEditorEntry {
  String ClassName;
  TComponentEditorClass Editor;
  String Tag;
};
struct TPropertyEditorEntry {
  String TypeName;
  String ClassName;
  String PropName;
  TPropertyEditorClass Editor;
  String Tag;
};

// In registration order.
std::vector<TPaletteEntry> PaletteEntries();
// The pages in the order of their first entry.
std::vector<String> PalettePages();
std::vector<String> PaletteClasses(const String& Page);
std::vector<TComponentEditorEntry> ComponentEditorEntries();
std::vector<TPropertyEditorEntry> PropertyEditorRows();

// The entry that edits Component; nullopt when none does.
std::optional<TComponentEditorEntry> FindComponentEditor(const TComponent* Component);
// The entry that edits property PropName of Instance; nullopt when none
// does or Instance has no such published property.
std::optional<TPropertyEditorEntry> FindPropertyEditor(const TPersistent* Instance, const String& PropName);

// The editor of Component: the registered one, else a TComponentEditor
// without verbs.
std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent* Component, IDesigner* Designer);
// The editor of property PropName of the instances (looked up on the first):
// the registered one, else TStringProperty, TComponentProperty or
// TCollectionProperty by kind, else TPropertyEditor. Raises EPropertyError
// when the first instance has no such published property.
std::unique_ptr<TPropertyEditor> GetPropertyEditor(IDesigner* Designer, std::vector<TPersistent*> Instances,
                                                   const String& PropName);

// Drops a palette class into the designer's root: created by its factory
// with the root as owner (so in design mode with it), named
// Designer->UniqueName(class), and the designer told. Raises ERegistryError
// for a class that is not on the palette.
TComponent* CreateFromPalette(IDesigner* Designer, const String& ClassName);

}  // namespace tarn
