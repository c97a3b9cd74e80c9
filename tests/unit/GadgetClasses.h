/*
 * Defines a component, its style sub-object, its collection item and two source components, and
 * publishes their members through the registration function at the end. A test calls
 * RegisterGadgetClasses first; property code can then reach the plain public members through the
 * registered getters and setters. The derived gadget and source add no members, so they serve to
 * check inherited properties and matching by base class.
 */
#pragma once
// Small registered classes with one published property of each kind, for
// the tests of property access, editors and the design-time registry.
#include "framework/classes/Streaming.h"
#include "framework/rtl/Collections.h"
#include "framework/rtl/StringList.h"

namespace tarn::testing {

enum TGadgetKind { gkPlain, gkFancy, gkOdd };
enum TGadgetOption { goA, goB, goC };
using TGadgetOptions = TSet<TGadgetOption>;

class TGadgetItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  String Label;
  // An item without a label falls back to the inherited display name, so clearing Label changes
  // what is shown without leaving it blank.
  String GetDisplayName() const override { return Label.empty() ? TCollectionItem::GetDisplayName() : Label; }
};

// A persistent sub-object, edited on its own.
class TGadgetStyle : public TPersistent {
 public:
  String Color;
};

class TGadgetSource : public TComponent {
 public:
  using TComponent::TComponent;
};
class TFancySource : public TGadgetSource {
 public:
  using TGadgetSource::TGadgetSource;
};

class TGadget : public TComponent {
 public:
  explicit TGadget(TComponent* AOwner = nullptr) : TComponent(AOwner), Items(CollectionItemClass<TGadgetItem>()) {}
  // The destructor body runs before any member is destroyed, so the items are freed while the rest
  // of the gadget still exists.
  ~TGadget() override { Items.Clear(); }
  String Caption;
  Int64 Count = 0;
  bool Enabled = true;
  TGadgetKind Kind = gkPlain;
  TGadgetOptions Options;
  TGadgetSource* Source = nullptr;
  TComponent* Buddy = nullptr;
  TStringList Lines;
  TCollection Items;
  TGadgetStyle Style;
};
class TFancyGadget : public TGadget {
 public:
  using TGadget::TGadget;
};

inline void RegisterGadgetClasses() {
  // The initializer of a function-local static runs once, so each test may call this function
  // without registering the classes again.
  static const bool Registered = [] {
    RegisterPersistentClass<TGadgetItem>("TCollectionItem")
        .StringProp("Label", [](const TGadgetItem& x) { return x.Label; },
                    [](TGadgetItem& x, const String& v) { x.Label = v; });
    RegisterPersistentClass<TGadgetStyle>("TPersistent")
        .StringProp("Color", [](const TGadgetStyle& x) { return x.Color; },
                    [](TGadgetStyle& x, const String& v) { x.Color = v; });
    // The parent is given by name, so a base is registered before the classes that name it.
    RegisterClass<TGadgetSource>("TComponent");
    RegisterClass<TFancySource>("TGadgetSource");
    auto g = RegisterClass<TGadget>("TComponent");
    g.StringProp("Caption", [](const TGadget& x) { return x.Caption; },
                 [](TGadget& x, const String& v) { x.Caption = v; });
    // The range belongs to the published property; code that assigns Count directly is not held to
    // 0..100.
    g.IntegerProp("Count", [](const TGadget& x) { return x.Count; }, [](TGadget& x, Int64 v) { x.Count = v; })
        .Range(0, 100);
    g.BooleanProp("Enabled", [](const TGadget& x) { return x.Enabled; }, [](TGadget& x, bool v) { x.Enabled = v; });
    g.EnumProp<TGadgetKind>("Kind", {"gkPlain", "gkFancy", "gkOdd"}, [](const TGadget& x) { return x.Kind; },
                            [](TGadget& x, TGadgetKind v) { x.Kind = v; });
    g.SetProp<TGadgetOption>("Options", {"goA", "goB", "goC"}, [](const TGadget& x) { return x.Options; },
                             [](TGadget& x, TGadgetOptions v) { x.Options = v; });
    g.ComponentProp<TGadgetSource>("Source", [](const TGadget& x) { return x.Source; },
                                   [](TGadget& x, TGadgetSource* v) { x.Source = v; });
    g.ComponentProp("Buddy", [](const TGadget& x) { return x.Buddy; }, [](TGadget& x, TComponent* v) { x.Buddy = v; });
    // Lines, Items and Style have no setter: the getter hands out the address of the member, which
    // is then changed in place.
    g.StringsProp("Lines", [](TGadget& x) { return &x.Lines; });
    g.CollectionProp("Items", [](TGadget& x) { return &x.Items; });
    g.PersistentProp("Style", [](TGadget& x) { return &x.Style; });
    RegisterClass<TFancyGadget>("TGadget");
    return true;
  }();
  (void)Registered;
}

}  // namespace tarn::testing
