// The field link designer over the framework's in-memory datasets: lists,
// bindings, the gap check and what OK writes back.
#include <gtest/gtest.h>

#include "framework/db/DBConsts.h"
#include "framework/ide/UIServices.h"
#include "tests/design/LinkDataSets.h"

using namespace tarn;
using V = std::vector<String>;

namespace {

// TLinkSets supplies the datasets, the property editor and the designer. The member order matters:
// Scope is built from Ui and so must follow it, and Form comes last so that it is destroyed first,
// while the UI services and the property editor it points to still exist.
struct LinkFixture : ::testing::Test, linktest::TLinkSets {
  LinkFixture() : Scope(Ui) {}
  // A form shown and waiting for the user.
  TLinkFields& Show() {
    // Replaces the form of an earlier Show and destroys it, so a reference returned by that call
    // must not be used afterwards.
    Form = std::make_unique<TLinkFields>();
    // The property editor and the dataset go in before Initialize, which fills the lists and
    // restores the links from them. BeginModal returns at once, so a test can click through the
    // form in plain sequence.
    Form->PropertyEditor = Prop.get();
    Form->SetDataSet(&Detail);
    Form->Initialize();
    Form->BeginModal();
    return *Form;
  }
  static V BindTexts(const TLinkFields& f) { return f.BindList->Texts(); }

  TUIServices Ui;
  TUIServicesScope Scope;
  std::unique_ptr<TLinkFields> Form;
};

}  // namespace

TEST_F(LinkFixture, DialogTexts) {
  TLinkFields& f = Show();
  EXPECT_EQ(f.Caption(), "Field Link Designer");
  EXPECT_EQ(f.Width(), 352);
  EXPECT_EQ(f.Height(), 265);
  EXPECT_EQ(f.HelpContext(), 27140);
  EXPECT_EQ(f.IndexLabel->Caption(), "A&vailable Indexes");
  EXPECT_EQ(f.DetailLabel->Caption(), "D&etail Fields");
  EXPECT_EQ(f.MasterLabel->Caption(), "&Master Fields");
  EXPECT_EQ(f.BindLabel->Caption(), "&Joined Fields");
  V captions;
  for (auto* b : {f.AddButton, f.DeleteButton, f.ClearButton, f.OkButton, f.CancelButton, f.HelpButton})
    captions.push_back(b->Caption());
  EXPECT_EQ(captions, (V{"&Add", "&Delete", "&Clear", "OK", "Cancel", "&Help"}));
  EXPECT_TRUE(f.BindList->MultiSelect());
  // Not index based: no index choice, every detail field offered.
  EXPECT_FALSE(f.IndexList->Visible());
  EXPECT_FALSE(f.IndexLabel->Visible());
  EXPECT_EQ(f.DetailList->Texts(), (V{"X", "Y", "Z", "W"}));
  EXPECT_EQ(f.MasterList->Texts(), (V{"A", "B", "C"}));
  // Add needs a choice in both lists, Delete a chosen line and Clear at least one line. A fresh
  // form without links has none of these.
  EXPECT_FALSE(f.AddButton->Enabled());
  EXPECT_FALSE(f.DeleteButton->Enabled());
  EXPECT_FALSE(f.ClearButton->Enabled());
}

TEST_F(LinkFixture, MissingMasterRaisesBeforeTheDialogShows) {
  Detail.Source = nullptr;
  try {
    EditMasterFields(&Detail, Prop.get());
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Detail1: Missing DataSet property");
  }
  TDataSource empty;
  Detail.Source = &empty;
  EXPECT_THROW(EditMasterFields(&Detail, Prop.get()), EDatabaseError);
  // Neither a missing data source nor one without a dataset gets as far as running the dialog.
  EXPECT_TRUE(Ui.CallsOf(ucRunModal).empty());
}

TEST_F(LinkFixture, ExistingLinksAreRestoredPairByPair) {
  struct Case {
    const char* masters;
    const char* details;
    V lines;
    V detailLeft, masterLeft;
  };
  // Pairs are matched by position. In the second row Q and X form the first pair; Q does not
  // exist, so X stays free, and B still goes with Y rather than moving up to X.
  const Case cases[] = {
      {"A;B", "X;Y", {"X -> A", "Y -> B"}, {"Z", "W"}, {"C"}},
      {"Q;B", "X;Y", {"Y -> B"}, {"X", "Z", "W"}, {"A", "C"}},         // a missing master is skipped
      {"A;B;C", "Z", {"Z -> A"}, {"X", "Y", "W"}, {"B", "C"}},          // the shorter text ends the pairs
      {"C;A", "W;Q", {"W -> C"}, {"X", "Y", "Z"}, {"A", "B"}},          // a missing detail too
  };
  for (const auto& c : cases) {
    Prop->MasterFields = c.masters;
    Prop->IndexFieldNames = c.details;
    TLinkFields& f = Show();
    EXPECT_EQ(BindTexts(f), c.lines) << c.masters;
    EXPECT_EQ(f.DetailList->Texts(), c.detailLeft) << c.masters;
    EXPECT_EQ(f.MasterList->Texts(), c.masterLeft) << c.masters;
    // Each row restores at least one pair, so Clear must be enabled without a click.
    EXPECT_TRUE(f.ClearButton->Enabled());
  }
}

TEST_F(LinkFixture, AddDeleteAndClearKeepTheListsInTheirOrder) {
  TLinkFields& f = Show();
  // Links one pair as a user would. The first click alone must not enable Add, and after Add both
  // entries have left their lists, so nothing is chosen and the button is disabled again.
  auto link = [&](const String& d, const String& m) {
    f.DetailList->UserClick(f.DetailList->IndexOf(d));
    EXPECT_FALSE(f.AddButton->Enabled());
    f.MasterList->UserClick(f.MasterList->IndexOf(m));
    EXPECT_TRUE(f.AddButton->Enabled());
    f.AddButton->UserClick();
    EXPECT_FALSE(f.AddButton->Enabled());
  };
  // Linked as Z, X, W on purpose: the lines must come out by the detail fields' own order X, Y, Z,
  // W and not by the order of the clicks.
  link("Z", "B");
  link("X", "C");
  link("W", "A");
  EXPECT_EQ(BindTexts(f), (V{"X -> C", "Z -> B", "W -> A"}));  // in detail order
  EXPECT_EQ(f.DetailList->Texts(), (V{"Y"}));
  EXPECT_EQ(f.MasterList->Texts(), V{});
  EXPECT_TRUE(f.ClearButton->Enabled());

  f.BindList->UserClick(0);
  f.BindList->UserClick(2, lcToggle);
  EXPECT_TRUE(f.DeleteButton->Enabled());
  f.DeleteButton->UserClick();
  EXPECT_EQ(BindTexts(f), (V{"Z -> B"}));
  // The remaining line is selected by the form itself, which is why the next Delete works without
  // another click in the list.
  EXPECT_TRUE(f.BindList->Selected(0));
  EXPECT_EQ(f.DetailList->Texts(), (V{"X", "Y", "W"}));
  EXPECT_EQ(f.MasterList->Texts(), (V{"A", "C"}));
  EXPECT_EQ(f.DetailList->ItemIndex(), -1);

  f.DeleteButton->UserClick();  // the last line
  EXPECT_EQ(f.DetailList->Texts(), (V{"X", "Y", "Z", "W"}));
  EXPECT_EQ(f.MasterList->Texts(), (V{"A", "B", "C"}));
  EXPECT_FALSE(f.DeleteButton->Enabled());
  EXPECT_FALSE(f.ClearButton->Enabled());

  link("Y", "C");
  link("W", "B");
  f.ClearButton->UserClick();
  EXPECT_EQ(BindTexts(f), V{});
  EXPECT_EQ(f.DetailList->Texts(), (V{"X", "Y", "Z", "W"}));
  EXPECT_EQ(f.MasterList->Texts(), (V{"A", "B", "C"}));
  EXPECT_FALSE(f.ClearButton->Enabled());

  link("Y", "C");
  f.OkButton->UserClick();
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(f.DetailFieldList(), "Y");
  EXPECT_EQ(f.MasterFieldList(), "C");
  EXPECT_EQ(f.IndexName(), "");
}

TEST_F(LinkFixture, OrderFieldListPutsMissingEntriesFirst) {
  TLinkFields f;
  TListBoxModel l(&f, "l");
  l.AssignTexts({"c", "q", "a", "b", "p"});
  // q and p are not in the given order, so they go to the front and keep their own sequence; c, a,
  // b then follow as a, b, c.
  TLinkFields::OrderFieldList({"a", "b", "c"}, &l);
  EXPECT_EQ(l.Texts(), (V{"q", "p", "a", "b", "c"}));
}

TEST_F(LinkFixture, PropertyEditorWritesBackOnOkAndTellsTheDesigner) {
  Ui.RunModalHook = [](TDialogModel& d) {
    auto& f = static_cast<TLinkFields&>(d);
    f.DetailList->UserClick(1);  // Y
    f.MasterList->UserClick(0);  // A
    f.AddButton->UserClick();
    f.OkButton->UserClick();
    return f.ModalResult();
  };
  Prop->Edit();
  EXPECT_TRUE(Prop->Changed());
  // One write for each property, the detail side first, and none for IndexName, since this editor
  // is not index based. The designer is told once for both writes.
  EXPECT_EQ(Prop->Writes, (V{"IndexFieldNames=Y", "MasterFields=A"}));
  EXPECT_EQ(Designer.ModifiedCount(), 1);
  EXPECT_EQ(Prop->GetAttributes(), TPropertyAttributes{paDialog});
  EXPECT_EQ(Prop->GetDataSet(), &Detail);

  // Cancel (the headless answer) writes nothing and tells nobody.
  Ui.RunModalHook = nullptr;
  // The recorded writes pile up across edits and are cleared by hand. Changed needs no such step:
  // the second Edit itself turns the earlier true back to false.
  Prop->Writes.clear();
  Prop->Edit();
  EXPECT_FALSE(Prop->Changed());
  EXPECT_TRUE(Prop->Writes.empty());
  EXPECT_EQ(Designer.ModifiedCount(), 1);
}

TEST_F(LinkFixture, FieldNamesHoldingTheArrowStillLink) {
  // The line for this pair reads "x -> y -> m -> n" and holds the separator three times, so its
  // text alone does not tell where the detail name ends. Delete and OK must still give back the
  // exact names.
  Master.Columns = {{"m -> n", ftInteger}, {"B", ftInteger}};
  Detail.Columns = {{"x -> y", ftInteger}, {"Z", ftInteger}};
  Prop->MasterFields = "B";
  Prop->IndexFieldNames = "Z";
  TLinkFields& f = Show();
  // Z and B are already linked by the stored properties, so entry 0 is the only one left in either
  // list.
  f.DetailList->UserClick(0);
  f.MasterList->UserClick(0);
  f.AddButton->UserClick();
  EXPECT_EQ(BindTexts(f), (V{"x -> y -> m -> n", "Z -> B"}));
  f.BindList->UserClick(0);
  f.DeleteButton->UserClick();
  EXPECT_EQ(f.DetailList->Texts(), (V{"x -> y"}));
  EXPECT_EQ(f.MasterList->Texts(), (V{"m -> n"}));
  f.DetailList->UserClick(0);
  f.MasterList->UserClick(0);
  f.AddButton->UserClick();
  f.OkButton->UserClick();
  EXPECT_EQ(f.DetailFieldList(), "x -> y;Z");
  EXPECT_EQ(f.MasterFieldList(), "m -> n;B");
}

TEST_F(LinkFixture, IndexChoiceFromCoveringIndexThenNameThenFirst) {
  IndexBased();
  Prop->Defs.Add("ExprIdx", "", {ixExpression})->SetExpression("UPPER(W)");
  struct Case {
    const char* fields;
    const char* name;
    const char* chosen;
    V details;
  };
  // The second row sets the two rules against each other: IdxZ covers Z, so it wins over the
  // stored name PRIMARY. The name counts only when no index covers the fields.
  const Case cases[] = {
      {"X;Y", "", "PRIMARY", {"X", "Y"}},
      {"Z", "PRIMARY", "IdxZ", {"Z"}},
      {"X", "", "PRIMARY", {"X", "Y"}},            // a prefix of the index's fields
      {"W", "IdxZ", "IdxZ", {"Z"}},                // no index covers W: by name
      {"W", "nope", "PRIMARY", {"X", "Y"}},        // neither: the first entry
      {"", "ExprIdx", "ExprIdx", {"UPPER(W)"}},    // an expression is the only field
  };
  for (const auto& c : cases) {
    Prop->IndexFieldNames = c.fields;
    Prop->IndexName = c.name;
    // Without master fields no pair is restored, so the detail list shows all fields of the chosen
    // index.
    Prop->MasterFields.clear();
    TLinkFields& f = Show();
    EXPECT_EQ(f.IndexList->Texts(), (V{"PRIMARY", "IdxZ", "ExprIdx"}));
    EXPECT_EQ(f.IndexList->Text(), c.chosen) << c.fields << "/" << c.name;
    EXPECT_EQ(f.DetailList->Texts(), c.details) << c.fields << "/" << c.name;
  }
  // Picking another index lists its fields and drops the bindings.
  Prop->IndexFieldNames = "X;Y";
  Prop->MasterFields = "A;B";
  TLinkFields& f = Show();
  EXPECT_EQ(BindTexts(f).size(), 2u);
  // Both links rest on X and Y, which IdxZ does not have, so they are dropped and A and B return
  // to the master list. The index name reaches the property editor at once, before any OK.
  f.IndexList->UserSelect(1);
  EXPECT_EQ(Prop->IndexName, "IdxZ");
  EXPECT_EQ(f.DetailList->Texts(), (V{"Z"}));
  EXPECT_EQ(BindTexts(f), V{});
  EXPECT_EQ(f.MasterList->Texts(), (V{"A", "B", "C"}));
}

TEST_F(LinkFixture, UnnamedPrimaryIndexIsListedAsPrimary) {
  Prop->IndexBased = true;
  Prop->Defs.Add("", "X", {ixPrimary});
  Prop->Defs.Add("", "Y", {});
  Prop->Defs.Add("ByZ", "Z", {});
  TStringList names;
  Prop->GetIndexNames(&names);
  // Only the index flagged as primary gets a name made up for it. The other unnamed one stays as
  // an empty line, so the list still has one line for each of the three definitions.
  EXPECT_EQ(names.Text(), "Primary\n\nByZ\n");
}

TEST_F(LinkFixture, AGapInTheIndexFieldsKeepsTheDialogOpen) {
  IndexBased();
  Prop->IndexName = "PRIMARY";
  TLinkFields& f = Show();
  ASSERT_EQ(f.DetailList->Texts(), (V{"X", "Y"}));
  f.DetailList->UserClick(1);  // only the second field
  f.MasterList->UserClick(0);
  f.AddButton->UserClick();
  f.OkButton->UserClick();
  EXPECT_FALSE(f.Closed());
  EXPECT_EQ(f.ModalResult(), mrNone);
  auto boxes = Ui.CallsOf(ucMessage);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Field 'X', from the Detail Fields list, must be linked");
  EXPECT_EQ(boxes[0].DlgType, mtError);
  // The refused OK leaves the unlinked field chosen, so the steps below click only in the master
  // list. A is already linked to Y, which makes entry 0 there B; the result is X with B and Y with
  // A, hence "B;A".
  EXPECT_EQ(f.DetailList->Items(f.DetailList->ItemIndex()), "X");

  // Linking the first field too: OK closes with the index chosen by name.
  f.MasterList->UserClick(0);
  f.AddButton->UserClick();
  f.OkButton->UserClick();
  EXPECT_TRUE(f.Closed());
  EXPECT_EQ(f.IndexName(), "PRIMARY");
  EXPECT_EQ(f.DetailFieldList(), "X;Y");
  EXPECT_EQ(f.MasterFieldList(), "B;A");

  // Only the first of two linked is no gap.
  TLinkFields& g = Show();
  g.DetailList->UserClick(0);
  // OK on the earlier form wrote nothing to the property editor, so the lists are full again and
  // entry 2 is C.
  g.MasterList->UserClick(2);
  g.AddButton->UserClick();
  g.OkButton->UserClick();
  EXPECT_TRUE(g.Closed());
  EXPECT_EQ(g.MasterFieldList(), "C");
}
