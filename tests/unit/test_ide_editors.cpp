// The headless designer and the property and component editors: listing
// and naming components, reading from the first instance and writing to
// all, refusing bad values before any change, the collection editor model.
#include <gtest/gtest.h>

#include <vector>

#include "framework/ide/PropertyEditors.h"
#include "tests/unit/GadgetClasses.h"

using namespace tarn;
using namespace tarn::testing;

namespace {

// Root is declared before Designer, which keeps its address, and so outlives it. The components
// are created with Root as owner, and the raw pointers only refer to them. G2 and Src2 are of
// derived classes behind base pointers, so the tests also cover matching by inheritance.
class Editors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lookups by class and property name depend on this registration, so it comes first. It
    // runs again before each test and must bear being repeated.
    RegisterGadgetClasses();
    Root.SetName("Form1");
    G1 = new TGadget(&Root);
    G1->SetName("G1");
    Src1 = new TGadgetSource(&Root);
    Src1->SetName("Src1");
    G2 = new TFancyGadget(&Root);
    G2->SetName("G2");
    new TGadgetSource(&Root);  // unnamed: never listed
    Src2 = new TFancySource(&Root);
    Src2->SetName("Src2");
  }
  // The property is looked up on G1 but also serves editors over G1 and G2 together, because both
  // are gadgets and share the property.
  const TPropInfo* Prop(const char* Name) { return GetPropInfo(G1, Name); }
  static std::vector<String> Values(TPropertyEditor& E) {
    std::vector<String> v;
    E.GetValues([&v](const String& S) { v.push_back(S); });
    return v;
  }

  TComponent Root;
  TFormDesigner Designer{&Root};
  TGadget* G1 = nullptr;
  TGadget* G2 = nullptr;
  TGadgetSource* Src1 = nullptr;
  TGadgetSource* Src2 = nullptr;
};

// A null ClassName means no filter. Any other name has to be a registered class, since
// FindClassInfo gives null for an unknown one.
std::vector<String> Names(IDesigner& D, const char* ClassName) {
  std::vector<String> v;
  D.GetComponentNames(ClassName == nullptr ? nullptr : FindClassInfo(ClassName),
                      [&v](const String& S) { v.push_back(S); });
  return v;
}

}  // namespace

TEST_F(Editors, DesignerListsNamedComponentsOfAClassInCreationOrder) {
  using V = std::vector<String>;
  EXPECT_EQ(Names(Designer, nullptr), (V{"G1", "Src1", "G2", "Src2"}));
  // Src2 is a TFancySource and still appears, because a class also matches its descendants.
  EXPECT_EQ(Names(Designer, "TGadgetSource"), (V{"Src1", "Src2"}));
  EXPECT_EQ(Names(Designer, "TFancySource"), (V{"Src2"}));
  EXPECT_EQ(Names(Designer, "TGadget"), (V{"G1", "G2"}));
}

TEST_F(Editors, DesignerFindsComponentsAndTheRootByName) {
  // Names are compared without regard to case, and the root answers to its own name as well. An
  // empty name finds nothing, although an unnamed component exists.
  EXPECT_EQ(Designer.GetComponent("src2"), Src2);
  EXPECT_EQ(Designer.GetComponent("FORM1"), &Root);
  EXPECT_EQ(Designer.GetComponent(""), nullptr);
  EXPECT_EQ(Designer.GetComponent("Nope"), nullptr);
}

TEST_F(Editors, UniqueNameTakesTheFirstFreeNumber) {
  EXPECT_EQ(Designer.UniqueName("TMySQLTable"), "MySQLTable1");
  (new TGadget(&Root))->SetName("gadget1");  // another case still collides
  (new TGadget(&Root))->SetName("Gadget3");
  // With gadget1 and Gadget3 taken, the search fills the gap at 2 instead of going on after the
  // highest number. The leading T of the class name is dropped first.
  EXPECT_EQ(Designer.UniqueName("TGadget"), "Gadget2");
  EXPECT_EQ(Designer.UniqueName("Form"), "Form2");  // the root's own name counts
}

TEST_F(Editors, DesignerCountsModifiedAndFiresItsEvent) {
  int fired = 0;
  Designer.OnModified = [&](TObject*) { ++fired; };
  Designer.Modified();
  Designer.Modified();
  EXPECT_EQ(Designer.ModifiedCount(), 2);
  EXPECT_EQ(fired, 2);
}

TEST_F(Editors, StringPropertyReadsTheFirstAndWritesEveryInstance) {
  G1->Caption = "one";
  G2->Caption = "two";
  TStringProperty e(&Designer, {G1, G2}, Prop("Caption"));
  EXPECT_EQ(e.GetName(), "Caption");
  EXPECT_EQ(e.GetValue(), "one");
  EXPECT_EQ(e.GetComponent(1), G2);
  // Instance indexes run from 0 to the count less one, so with two instances index 2 raises.
  EXPECT_THROW(e.GetComponent(2), EListError);
  e.SetValue("");
  EXPECT_EQ(G1->Caption, "");
  EXPECT_EQ(G2->Caption, "");
  // One SetValue is one modification, even though it wrote to two gadgets.
  EXPECT_EQ(Designer.ModifiedCount(), 1);
}

TEST_F(Editors, BaseEditorShowsScalarValuesAndRefusesTyping) {
  G1->Count = 7;
  G1->Enabled = false;
  G1->Kind = gkFancy;
  G1->Caption = "hi";
  // Enumerations and Booleans come out as their names. A component reference and a collection give
  // empty text from the base editor; TComponentProperty and TCollectionProperty supply their own.
  struct Case { const char* Prop; const char* Text; } cases[] = {
      {"Count", "7"}, {"Enabled", "False"}, {"Kind", "gkFancy"}, {"Caption", "hi"}, {"Source", ""}, {"Items", ""},
  };
  for (const Case& c : cases) {
    TPropertyEditor e(&Designer, {G1}, Prop(c.Prop));
    EXPECT_EQ(e.GetValue(), c.Text) << c.Prop;
  }
  TPropertyEditor e(&Designer, {G1}, Prop("Caption"));
  EXPECT_THROW(e.SetValue("x"), EPropertyError);
  EXPECT_EQ(G1->Caption, "hi");
  EXPECT_EQ(Designer.ModifiedCount(), 0);
}

TEST_F(Editors, EditorNeedsAPropertyAndInstances) {
  // The constructor refuses an empty instance list, a null among the instances and a null
  // property, so an editor that exists has at least one instance and a property to work on.
  EXPECT_THROW(TStringProperty(&Designer, {}, Prop("Caption")), EPropertyError);
  EXPECT_THROW(TStringProperty(&Designer, {G1, nullptr}, Prop("Caption")), EPropertyError);
  EXPECT_THROW(TStringProperty(&Designer, {G1}, nullptr), EPropertyError);
}

namespace {
// A value list over a string property.
class TLetterProperty : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override { return {paValueList}; }
  // The order of these calls is the order in which Edit steps through the values.
  void GetValues(const TGetStrProc& Proc) override {
    for (const char* s : {"a", "b", "c"}) Proc(s);
  }
};
}  // namespace

TEST_F(Editors, EditStepsAValueListToTheNextEntry) {
  // The last entry wraps round to the first, and a value that is not in the list, the empty one
  // included, also goes to the first.
  struct Case { const char* Before; const char* After; } cases[] = {
      {"a", "b"}, {"b", "c"}, {"c", "a"}, {"zz", "a"}, {"", "a"},
  };
  for (const Case& c : cases) {
    G1->Caption = c.Before;
    TLetterProperty e(&Designer, {G1}, Prop("Caption"));
    e.Edit();
    EXPECT_EQ(G1->Caption, c.After) << c.Before;
  }
  // Without a value list, Edit changes nothing.
  G1->Caption = "a";
  TStringProperty plain(&Designer, {G1}, Prop("Caption"));
  plain.Edit();
  EXPECT_EQ(G1->Caption, "a");
}

TEST_F(Editors, ComponentPropertyListsTheComponentsOfItsClass) {
  TComponentProperty source(&Designer, {G1}, Prop("Source"));
  EXPECT_TRUE(source.GetAttributes().Contains(paValueList));
  EXPECT_EQ(Values(source), (std::vector<String>{"Src1", "Src2"}));
  // A reference to any component lists every named one.
  TComponentProperty buddy(&Designer, {G1}, Prop("Buddy"));
  // The list even holds G1, the gadget being edited, as only the class of the reference limits it.
  EXPECT_EQ(Values(buddy), (std::vector<String>{"G1", "Src1", "G2", "Src2"}));
}

namespace {
// Offers only the sources no gadget refers to yet.
class TFreeSourceProperty : public TComponentProperty {
 public:
  using TComponentProperty::TComponentProperty;

 protected:
  // Walks the components of the root and refuses the candidate as soon as one gadget has it as
  // Source; components that are not gadgets are skipped by the failed cast. The edited gadget
  // counts too, so its own current source would not be offered. Below, G2 refers to Src1, which
  // leaves Src2.
  bool CheckComponent(TComponent* Candidate) override {
    for (Integer i = 0; i < Designer()->Root()->ComponentCount(); ++i)
      if (auto* g = dynamic_cast<TGadget*>(Designer()->Root()->Components(i)); g != nullptr && g->Source == Candidate)
        return false;
    return true;
  }
};
}  // namespace

TEST_F(Editors, CheckComponentFiltersTheList) {
  G2->Source = Src1;
  TFreeSourceProperty e(&Designer, {G1}, Prop("Source"));
  EXPECT_EQ(Values(e), (std::vector<String>{"Src2"}));
}

TEST_F(Editors, ComponentPropertySetsByNameAndRefusesOthers) {
  TComponentProperty e(&Designer, {G1, G2}, Prop("Source"));
  e.SetValue("src2");
  EXPECT_EQ(G1->Source, Src2);
  EXPECT_EQ(G2->Source, Src2);
  // The text is read back from the component, so it shows the name as declared and not the "src2"
  // that was typed.
  EXPECT_EQ(e.GetValue(), "Src2");
  EXPECT_EQ(Designer.ModifiedCount(), 1);
  // Three ways to be wrong: a component of another class, a name that nobody has, and the root,
  // which is found by name but is no source. Each is refused before the first write, so both
  // gadgets keep Src2 and the count stays at 1.
  for (const char* bad : {"G2", "Missing", "Form1"}) {
    EXPECT_THROW(e.SetValue(bad), EPropertyError) << bad;
    EXPECT_EQ(G1->Source, Src2) << bad;
    EXPECT_EQ(G2->Source, Src2) << bad;
  }
  EXPECT_EQ(Designer.ModifiedCount(), 1);
  e.SetValue("");
  EXPECT_EQ(G1->Source, nullptr);
  EXPECT_EQ(G2->Source, nullptr);
  EXPECT_EQ(e.GetValue(), "");
}

TEST_F(Editors, CollectionPropertyOpensAnEditorModel) {
  TCollectionEditor* shown = nullptr;
  // The hook is global and captures a local, so it is set just for the Edit call and cleared right
  // after it.
  ShowCollectionEditor = [&](TCollectionEditor* E) { shown = E; };
  TCollectionProperty e(&Designer, {G1}, Prop("Items"));
  EXPECT_EQ(e.GetAttributes(), (TPropertyAttributes{paDialog, paReadOnly}));
  EXPECT_EQ(e.GetValue(), "(TCollection)");
  // The editor model does not exist until Edit makes it.
  EXPECT_EQ(e.CollectionEditor(), nullptr);
  e.Edit();
  ShowCollectionEditor = nullptr;
  TCollectionEditor* ed = e.CollectionEditor();
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(shown, ed);
  EXPECT_EQ(ed->Caption(), "Editing G1.Items");
  EXPECT_EQ(ed->Collection(), &G1->Items);

  int changes = 0;
  ed->OnChange = [&](TObject*) { ++changes; };
  for (const char* label : {"x", "y", "z"}) static_cast<TGadgetItem*>(ed->Add())->Label = label;
  // Add selects the new item, so after three of them the index is 2.
  EXPECT_EQ(ed->ItemIndex(), 2);
  EXPECT_EQ(ed->ItemText(1), "1 - y");
  ed->SetItemIndex(0);
  // The order goes from x, y, z to y, z, x and the selection follows the moved item, so
  // DeleteSelected below removes x.
  ed->MoveSelected(9);  // clamped to the last place
  EXPECT_EQ(ed->ItemIndex(), 2);
  EXPECT_EQ(ed->ItemText(0), "0 - y");
  EXPECT_EQ(ed->ItemText(2), "2 - x");
  ed->DeleteSelected();  // the last: the one before is selected
  EXPECT_EQ(ed->ItemCount(), 2);
  EXPECT_EQ(ed->ItemIndex(), 1);
  EXPECT_EQ(ed->ItemText(1), "1 - z");
  // With two items, 5 is out of range and clears the selection instead of being clamped as a move
  // is.
  ed->SetItemIndex(5);
  EXPECT_EQ(ed->ItemIndex(), -1);
  ed->DeleteSelected();  // nothing selected: nothing happens
  EXPECT_EQ(ed->ItemCount(), 2);
  // Three adds, one move and one delete make five. Changing the selection and deleting with
  // nothing selected do not count.
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(Designer.ModifiedCount(), 5);
}

TEST_F(Editors, CollectionEditorOfAnUnnamedOwnerShowsItsClass) {
  TGadget loose(nullptr);
  TCollectionEditor ed(&Designer, &loose, "Items", &loose.Items);
  EXPECT_EQ(ed.Caption(), "Editing TGadget.Items");
}

namespace {
// Records the index of each verb it is told to run, so a test can see which verbs ran and in what
// order.
class TTwoVerbEditor : public TComponentEditor {
 public:
  using TComponentEditor::TComponentEditor;
  std::vector<Integer> Ran;
  Integer GetVerbCount() override { return 2; }
  String GetVerb(Integer Index) override { return Index == 0 ? "&First" : "&Second"; }
  void ExecuteVerb(Integer Index) override { Ran.push_back(Index); }
};
}  // namespace

TEST_F(Editors, ComponentEditorEditRunsTheFirstVerb) {
  TTwoVerbEditor two(G1, &Designer);
  two.Edit();
  EXPECT_EQ(two.Ran, (std::vector<Integer>{0}));
  TComponentEditor none(G1, &Designer);
  EXPECT_EQ(none.GetVerbCount(), 0);
  none.Edit();  // no verbs: nothing to run, nothing raised
  // Running a verb does not mark the design as modified by itself.
  EXPECT_EQ(Designer.ModifiedCount(), 0);
}

TEST_F(Editors, EditorClassesNameAndMakeTheirEditors) {
  TPropertyEditorClass pc = EditorClass<TLetterProperty>();
  EXPECT_EQ(pc.Name, "TLetterProperty");
  // The two factories take their arguments in different orders: designer first for a property
  // editor, component first for a component editor.
  auto pe = pc.Create(&Designer, {G1}, Prop("Caption"));
  EXPECT_NE(dynamic_cast<TLetterProperty*>(pe.get()), nullptr);
  EXPECT_EQ(pe->GetComponent(0), G1);

  TComponentEditorClass cc = EditorClass<TTwoVerbEditor>();
  EXPECT_EQ(cc.Name, "TTwoVerbEditor");
  auto ce = cc.Create(G1, &Designer);
  EXPECT_EQ(ce->GetVerbCount(), 2);
  EXPECT_EQ(ce->Component(), G1);
  EXPECT_EQ(ce->Designer(), &Designer);
}
