// The design-time registry: palette pages, component and property editors
// found by class inheritance and property name, package tags that take
// exactly their own entries away, and dropping a palette class.
#include <gtest/gtest.h>

#include <vector>

#include "framework/ide/Registry.h"
#include "tests/unit/GadgetClasses.h"

using namespace tarn;
using namespace tarn::testing;

namespace {

using Strings = std::vector<String>;

// Editors that differ only by class name, to tell which one was found.
#define EDITOR(Name, Base)      \
  class Name : public Base {    \
   public:                      \
    using Base::Base;           \
  };
// Each of these classes has just the inherited constructors, which EditorClass needs to create it.
// Its behaviour is that of its base, and its name is what Editor.Name and ClassName report.
EDITOR(TAnyStringEditor, TStringProperty)
EDITOR(TCaptionEditor, TStringProperty)
EDITOR(TFancyStringEditor, TStringProperty)
EDITOR(TSourceEditor, TComponentProperty)
EDITOR(TFancySourceEditor, TComponentProperty)
EDITOR(TAnyReferenceEditor, TComponentProperty)
EDITOR(TEnabledEditor, TPropertyEditor)
EDITOR(TItemsEditor, TCollectionProperty)
EDITOR(TColorEditor, TStringProperty)
EDITOR(TGadgetEditor, TComponentEditor)
EDITOR(TFancyGadgetEditor, TComponentEditor)
EDITOR(TLaterGadgetEditor, TComponentEditor)
#undef EDITOR

// Not registered itself: found through TFancyGadget.
class TUnlistedGadget : public TFancyGadget {
 public:
  using TFancyGadget::TFancyGadget;
};

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { RegisterGadgetClasses(); }
  // The registry is shared by all tests of the program, so every tag used here is emptied after
  // each test; the empty tag covers what was registered outside any package scope. A test that
  // brings in a new tag has to add it to this list.
  void TearDown() override {
    for (const char* tag : {"", "pkgA", "pkgB", "inner"}) UnregisterPackage(tag);
  }
  // Gives a dash when no entry is found, so one string comparison covers both outcomes. It asks
  // FindComponentEditor, which reports a miss, and not GetComponentEditor, which falls back to a
  // plain editor.
  static String ComponentEditorOf(const TComponent* C) {
    auto e = FindComponentEditor(C);
    return e ? e->Editor.Name : "-";
  }
  static String PropertyEditorOf(const TPersistent* I, const String& Prop) {
    auto e = FindPropertyEditor(I, Prop);
    return e ? e->Editor.Name : "-";
  }
};

}  // namespace

TEST_F(Registry, PaletteKeepsPagesAndClassesInOrder) {
  RegisterComponents("Gadgets", {"TGadget", "tgadgetsource"});
  RegisterComponents("More", {"TFancySource"});
  RegisterComponents("Gadgets", {"TFancyGadget"});
  EXPECT_EQ(PalettePages(), (Strings{"Gadgets", "More"}));
  // Going back to a page adds to its end, even after another page was started. Class names come
  // back in their declared spelling, although "tgadgetsource" was passed in.
  EXPECT_EQ(PaletteClasses("Gadgets"), (Strings{"TGadget", "TGadgetSource", "TFancyGadget"}));
  EXPECT_EQ(PaletteClasses("More"), (Strings{"TFancySource"}));
  EXPECT_EQ(PaletteClasses("None"), Strings{});
  // The bitmap name is the declared class name in upper case.
  EXPECT_EQ(PaletteEntries()[1].BitmapName, "TGADGETSOURCE");
}

TEST_F(Registry, UnknownOrUncreatableClassesRegisterNothing) {
  EXPECT_THROW(RegisterComponents("Gadgets", {"TGadget", "TNoSuchClass"}), ERegistryError);
  EXPECT_THROW(RegisterComponents("Gadgets", {"TGadget", "TGadgetStyle"}), ERegistryError);  // no factory
  // TGadget was valid and came first in both calls, yet nothing stayed behind: the whole list is
  // checked before anything is entered.
  EXPECT_EQ(PaletteEntries().size(), 0u);
  EXPECT_THROW(RegisterComponentEditor("TNoSuchClass", EditorClass<TGadgetEditor>()), ERegistryError);
  EXPECT_THROW(RegisterPropertyEditor("string", "TNoSuchClass", "", EditorClass<TAnyStringEditor>()),
               ERegistryError);
  // An empty type name is refused, whereas an empty class or property name is allowed and means
  // any.
  EXPECT_THROW(RegisterPropertyEditor("", "TGadget", "Caption", EditorClass<TAnyStringEditor>()), ERegistryError);
  EXPECT_EQ(ComponentEditorEntries().size(), 0u);
  EXPECT_EQ(PropertyEditorRows().size(), 0u);
}

TEST_F(Registry, PackageTagsTakeExactlyTheirEntriesAway) {
  EXPECT_EQ(CurrentPackageTag(), "");
  {
    TPackageScope a("pkgA");
    RegisterComponents("Gadgets", {"TGadget"});
    RegisterComponentEditor("TGadget", EditorClass<TGadgetEditor>());
    {
      TPackageScope inner("inner");
      EXPECT_EQ(CurrentPackageTag(), "inner");
      RegisterPropertyEditor("string", "TGadget", "Caption", EditorClass<TCaptionEditor>());
    }
    // Leaving the inner scope brings back the outer tag, so the next registration belongs to pkgA
    // again.
    EXPECT_EQ(CurrentPackageTag(), "pkgA");
    RegisterPropertyEditor("string", "TGadget", "", EditorClass<TAnyStringEditor>());
  }
  {
    TPackageScope b("pkgB");
    RegisterComponents("Gadgets", {"TGadgetSource"});
    RegisterComponentEditor("TFancyGadget", EditorClass<TFancyGadgetEditor>());
  }
  EXPECT_EQ(CurrentPackageTag(), "");
  ASSERT_EQ(PaletteEntries().size(), 2u);
  EXPECT_EQ(PaletteEntries()[0].Tag, "pkgA");
  // Rows stand in order of registration, and the one from the inner scope was made first.
  EXPECT_EQ(PropertyEditorRows()[0].Tag, "inner");

  // Tags do not nest: the row made under "inner" stays, although that scope was opened within
  // pkgA's.
  UnregisterPackage("pkgA");
  EXPECT_EQ(PaletteClasses("Gadgets"), (Strings{"TGadgetSource"}));
  ASSERT_EQ(ComponentEditorEntries().size(), 1u);
  EXPECT_EQ(ComponentEditorEntries()[0].Editor.Name, "TFancyGadgetEditor");
  ASSERT_EQ(PropertyEditorRows().size(), 1u);
  EXPECT_EQ(PropertyEditorRows()[0].Editor.Name, "TCaptionEditor");
  UnregisterPackage("pkgB");
  UnregisterPackage("inner");
  EXPECT_TRUE(PaletteEntries().empty());
  EXPECT_TRUE(ComponentEditorEntries().empty());
  EXPECT_TRUE(PropertyEditorRows().empty());
}

namespace {
class TPackagedGadget : public TGadget {
 public:
  using TGadget::TGadget;
};
}  // namespace

TEST_F(Registry, APackagesStreamingClassesGoWithItsEntries) {
  {
    TPackageScope a("pkgA");
    // The class takes the tag of the open scope as its Owner. This has to come before the two
    // calls below, which raise for a class that is not registered.
    RegisterClass<TPackagedGadget>("TGadget");
    RegisterComponents("Gadgets", {"TPackagedGadget", "TGadget"});
    RegisterComponentEditor("TPackagedGadget", EditorClass<TGadgetEditor>());
  }
  ASSERT_NE(FindClassInfo("TPackagedGadget"), nullptr);
  EXPECT_EQ(FindClassInfo("TPackagedGadget")->Owner, "pkgA");
  UnregisterPackage("");  // entries without a tag; the library's classes stay
  EXPECT_NE(FindClassInfo("TGadget"), nullptr);
  // The TGadget entry carries pkgA's tag although the class itself does not. Unregistering pkgA
  // therefore removes the entry and leaves the class registered.
  EXPECT_EQ(PaletteClasses("Gadgets"), (Strings{"TPackagedGadget", "TGadget"}));

  UnregisterPackage("pkgA");
  EXPECT_EQ(FindClassInfo("TPackagedGadget"), nullptr);
  EXPECT_NE(FindClassInfo("TGadget"), nullptr);
  EXPECT_TRUE(PaletteEntries().empty());
  EXPECT_TRUE(ComponentEditorEntries().empty());
  TPackagedGadget g;
  // An object of the class can still exist after its registration is gone; looking for its editor
  // then finds nothing and does not raise.
  EXPECT_EQ(ComponentEditorOf(&g), "-");
}

TEST_F(Registry, RegisteringAgainUnderTheSameTagReplaces) {
  for (int round = 0; round < 2; ++round) {
    TPackageScope a("pkgA");
    RegisterComponents("Gadgets", {"TGadget", "TGadgetSource"});
    // The second round brings a different editor, which shows that the new entry replaces the old
    // one instead of being ignored as a duplicate.
    RegisterComponentEditor("TGadget", round == 0 ? EditorClass<TGadgetEditor>() : EditorClass<TLaterGadgetEditor>());
    RegisterPropertyEditor("string", "TGadget", "caption", EditorClass<TCaptionEditor>());
    // The same row as the one above in other letter case. Type, class and property names are
    // compared without case, so four registrations over the two rounds leave one row.
    RegisterPropertyEditor("String", "tgadget", "Caption", EditorClass<TCaptionEditor>());
  }
  EXPECT_EQ(PaletteClasses("Gadgets"), (Strings{"TGadget", "TGadgetSource"}));
  ASSERT_EQ(ComponentEditorEntries().size(), 1u);
  EXPECT_EQ(ComponentEditorEntries()[0].Editor.Name, "TLaterGadgetEditor");
  EXPECT_EQ(PropertyEditorRows().size(), 1u);
  // Another package's entries stand beside them.
  {
    TPackageScope b("pkgB");
    RegisterComponents("Gadgets", {"TGadget"});
  }
  // Entries are replaced only within one tag, so the same class may stand twice on a page, once
  // for each package.
  EXPECT_EQ(PaletteClasses("Gadgets"), (Strings{"TGadget", "TGadgetSource", "TGadget"}));
  UnregisterPackage("pkgA");
  EXPECT_EQ(PaletteClasses("Gadgets"), (Strings{"TGadget"}));
}

TEST_F(Registry, ComponentEditorOfTheMostDerivedClassThenTheLatest) {
  TGadget plain;
  TFancyGadget fancy;
  TUnlistedGadget unlisted;
  TGadgetSource source;
  // The derived class is registered first on purpose: if the latest entry won regardless of class,
  // a fancy gadget would get TGadgetEditor.
  RegisterComponentEditor("TFancyGadget", EditorClass<TFancyGadgetEditor>());
  RegisterComponentEditor("TGadget", EditorClass<TGadgetEditor>());
  EXPECT_EQ(ComponentEditorOf(&plain), "TGadgetEditor");
  EXPECT_EQ(ComponentEditorOf(&fancy), "TFancyGadgetEditor");  // registered earlier, but more derived
  // TUnlistedGadget has no registration of its own, so the search climbs to its nearest registered
  // ancestor.
  EXPECT_EQ(ComponentEditorOf(&unlisted), "TFancyGadgetEditor");
  EXPECT_EQ(ComponentEditorOf(&source), "-");
  {
    TPackageScope b("pkgB");  // same class, another package: the latest wins
    RegisterComponentEditor("TGadget", EditorClass<TLaterGadgetEditor>());
  }
  EXPECT_EQ(ComponentEditorOf(&plain), "TLaterGadgetEditor");
  UnregisterPackage("pkgB");
  // The later entry only hid the earlier one, which is found again once pkgB is gone.
  EXPECT_EQ(ComponentEditorOf(&plain), "TGadgetEditor");

  TFormDesigner designer(nullptr);
  auto made = GetComponentEditor(&fancy, &designer);
  EXPECT_NE(dynamic_cast<TFancyGadgetEditor*>(made.get()), nullptr);
  EXPECT_EQ(made->Component(), &fancy);
  // FindComponentEditor finds nothing for this class, but GetComponentEditor still returns an
  // editor, one without verbs.
  auto fallback = GetComponentEditor(&source, &designer);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->GetVerbCount(), 0);
}

TEST_F(Registry, PropertyEditorByTypeClassAndName) {
  // With neither class nor property given, this row fits string properties of any class and loses
  // to every more specific row.
  RegisterPropertyEditor("string", "", "", EditorClass<TAnyStringEditor>());
  RegisterPropertyEditor("string", "TGadget", "caption", EditorClass<TCaptionEditor>());
  // A row for TFileName also fits the plain string Caption. It names no property and still beats
  // the TGadget row that names Caption, because the nearer class is weighed before the property
  // name.
  RegisterPropertyEditor("TFileName", "TFancyGadget", "", EditorClass<TFancyStringEditor>());
  RegisterPropertyEditor("TGadgetSource", "TGadget", "Source", EditorClass<TSourceEditor>());
  // A TGadgetSource reference need not hold a TFancySource: this row never fits.
  RegisterPropertyEditor("TFancySource", "TGadget", "Source", EditorClass<TFancySourceEditor>());
  // Source is a component reference too and fits this row, but the row for TGadget is nearer.
  // Buddy has no row of its own and ends up here.
  RegisterPropertyEditor("TComponent", "", "", EditorClass<TAnyReferenceEditor>());
  RegisterPropertyEditor("Boolean", "TGadget", "Enabled", EditorClass<TEnabledEditor>());
  RegisterPropertyEditor("TCollection", "TGadget", "Items", EditorClass<TItemsEditor>());
  RegisterPropertyEditor("string", "TGadgetStyle", "Color", EditorClass<TColorEditor>());

  TGadget g;
  TFancyGadget fancy;
  TGadgetSource source;
  // A dash covers two cases: the property exists but no row fits its type, as with Count, or there
  // is no such property, as with Nope. Neither raises.
  struct Case { const TPersistent* Instance; const char* Prop; const char* Editor; } cases[] = {
      {&g, "Caption", "TCaptionEditor"},
      {&g, "CAPTION", "TCaptionEditor"},
      {&fancy, "Caption", "TFancyStringEditor"},  // the more derived class
      {&g, "Count", "-"},                         // an integer: no row for it
      {&g, "Source", "TSourceEditor"},
      {&g, "Buddy", "TAnyReferenceEditor"},
      {&source, "Tag", "-"},
      {&g, "Enabled", "TEnabledEditor"},
      {&fancy, "Enabled", "TEnabledEditor"},
      {&g, "Items", "TItemsEditor"},
      {&g.Style, "Color", "TColorEditor"},        // a persistent sub-object
      {&g, "Lines", "-"},
      {&g, "Nope", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(PropertyEditorOf(c.Instance, c.Prop), c.Editor) << c.Prop;

  // A later row for the same class and property wins.
  RegisterPropertyEditor("string", "TGadget", "Caption", EditorClass<TColorEditor>());
  EXPECT_EQ(PropertyEditorOf(&g, "Caption"), "TColorEditor");
  // A row naming the property beats one for every property of the class.
  RegisterPropertyEditor("string", "TFancyGadget", "Caption", EditorClass<TCaptionEditor>());
  RegisterPropertyEditor("string", "TFancyGadget", "", EditorClass<TAnyStringEditor>());
  // Both rows are for TFancyGadget, so the class cannot decide. The named row wins although the
  // general one was registered later; the order of registration counts last.
  EXPECT_EQ(PropertyEditorOf(&fancy, "Caption"), "TCaptionEditor");
}

TEST_F(Registry, GetPropertyEditorFallsBackByKind) {
  RegisterPropertyEditor("string", "TGadget", "Caption", EditorClass<TCaptionEditor>());
  TFormDesigner designer(nullptr);
  TGadget g, h;
  auto caption = GetPropertyEditor(&designer, {&g, &h}, "caption");
  EXPECT_EQ(caption->ClassName(), "TCaptionEditor");
  EXPECT_EQ(caption->PropCount(), 2);
  // The name comes from the property as declared, not from the "caption" that was asked for.
  EXPECT_EQ(caption->GetName(), "Caption");
  struct Case { const char* Prop; const char* Editor; } cases[] = {
      {"Source", "TComponentProperty"}, {"Items", "TCollectionProperty"}, {"Count", "TPropertyEditor"},
  };
  // Without a fitting row the kind of property decides: references, collections and strings get
  // their own editors, and an integer gets the base editor, which shows the value but refuses
  // typing.
  for (const Case& c : cases) EXPECT_EQ(GetPropertyEditor(&designer, {&g}, c.Prop)->ClassName(), c.Editor);
  auto color = GetPropertyEditor(&designer, {&g.Style}, "Color");
  EXPECT_EQ(color->ClassName(), "TStringProperty");
  // Unlike FindPropertyEditor, which reports a miss, this raises for an unknown property, and also
  // for an empty list of instances.
  EXPECT_THROW(GetPropertyEditor(&designer, {&g}, "Nope"), EPropertyError);
  EXPECT_THROW(GetPropertyEditor(&designer, {}, "Caption"), EPropertyError);
}

TEST_F(Registry, DroppingAPaletteClassNamesAndOwnsIt) {
  RegisterComponents("Gadgets", {"TGadget"});
  TComponent root;
  root.SetName("Form1");
  // Design mode is set on the root before anything is dropped, and the components created under it
  // come out with csDesigning.
  root.SetDesigning(true);
  TFormDesigner designer(&root);
  TComponent* first = CreateFromPalette(&designer, "tgadget");
  TComponent* second = CreateFromPalette(&designer, "TGadget");
  ASSERT_NE(dynamic_cast<TGadget*>(first), nullptr);
  EXPECT_EQ(first->Owner(), &root);
  EXPECT_EQ(first->Name(), "Gadget1");
  // The first drop has taken Gadget1 by then, so the second gets the next free number.
  EXPECT_EQ(second->Name(), "Gadget2");
  EXPECT_TRUE(first->ComponentState().Contains(csDesigning));
  EXPECT_EQ(designer.ModifiedCount(), 2);
  EXPECT_THROW(CreateFromPalette(&designer, "TGadgetSource"), ERegistryError);  // not on the palette
  // TGadgetSource is a registered class but has no palette entry. The refusal leaves no half-made
  // component under the root and counts no modification.
  EXPECT_EQ(root.ComponentCount(), 2);
  EXPECT_EQ(designer.ModifiedCount(), 2);
}
