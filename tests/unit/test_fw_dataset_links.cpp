// The dataset machinery over an in-memory dataset: calculated and lookup
// fields, master-detail through data links, filters, locate, block read,
// key editing, temporary states, and the provider defaults.
#include <gtest/gtest.h>

#include "tests/unit/MemDataSet.h"

namespace tarn {
namespace {

using memtest::TMemDataSet;

// Row index i - 1 holds ID i and the letter at that place, so Fill(ds, 3) gives 1/a, 2/b, 3/c. The
// letters run out after n = 26.
void Fill(TMemDataSet& ds, int n) {
  ds.Columns = {{"ID", ftInteger}, {"NAME", ftString, 10}};
  for (int i = 1; i <= n; ++i) ds.AddRow({std::to_string(i), String(1, static_cast<char>('a' + i - 1))});
}

Integer Id(TDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }

// Call it before Open: a field that is already attached then makes the dataset bind this object
// instead of creating default fields. The field list keeps the order of the calls, which decides
// the offsets in the calculated area.
template <class T>
T* AddField(TDataSet& ds, const char* Name, TFieldKind Kind = fkData, Integer Size = 0) {
  auto* f = new T(&ds);  // owned by the test's dataset: a persistent field
  f->SetFieldName(Name);
  f->SetFieldKind(Kind);
  // Size 0 means "leave the size as the field's constructor set it"; only the string fields here
  // pass one.
  if (Size) f->SetSize(Size);
  f->SetDataSet(&ds);
  return f;
}

// Persistent fields are freed before the dataset that holds them in Fields.
struct TFieldsOwner : TComponent {};

// ---- calculated and lookup fields -------------------------------------------------

TEST(DataSetCalcFields, BindFieldsLaysOutTheCalculatedArea) {
  // The lookup source has to be open before ds is, since ds computes its lookup values while it
  // fetches. It has no CODE 2 on purpose, so the second record of ds finds no label.
  TMemDataSet names;
  names.Columns = {{"CODE", ftInteger}, {"LABEL", ftString, 8}};
  names.AddRow({"1", "one"});
  names.AddRow({"3", "three"});
  names.Open();

  TMemDataSet ds;
  Fill(ds, 3);
  AddField<TIntegerField>(ds, "ID");
  AddField<TStringField>(ds, "NAME", fkData, 10);
  auto* twice = AddField<TIntegerField>(ds, "TWICE", fkCalculated);
  auto* label = AddField<TStringField>(ds, "LABEL", fkLookup, 8);
  label->SetLookupDataSet(&names);
  label->SetKeyFields("ID");
  label->SetLookupKeyFields("CODE");
  label->SetLookupResultField("LABEL");
  // Collects the state seen in each call of the handler; the check after the loop shows that it
  // ran only in dsCalcFields.
  std::vector<TDataSetState> calcStates;
  ds.OnCalcFields = [&](TDataSet* d) {
    calcStates.push_back(d->State());
    twice->SetAsInteger(d->FieldByName("ID")->AsInteger() * 2);
  };
  ds.Open();
  // One flag byte before each value: 8 + 1, then 4 x 8 + 1 + 1.
  EXPECT_EQ(twice->Offset(), 0);
  // TWICE was added first and takes bytes 0 to 8, so LABEL starts at 9. Its 34 bytes bring the
  // area to 43.
  EXPECT_EQ(label->Offset(), 9);
  EXPECT_EQ(ds.CalcFieldsSize(), 9 + 34);
  // A calculated field has no column behind it, hence -1. Column fields are numbered from 1, so
  // NAME is 2.
  EXPECT_EQ(twice->FieldNo(), -1);
  EXPECT_EQ(ds.FieldByName("NAME")->FieldNo(), 2);
  // With no blob column there are no cache entries: only the record, the calculated area, 10 bytes
  // of record information and an 8-byte bookmark.
  EXPECT_EQ(ds.RecBufSize(), ds.RecordSize() + ds.CalcFieldsSize() + 10 + 8);
  std::vector<String> seen;
  // ID 2 has no partner in names, so its label is NULL and shows as "-", while TWICE still holds
  // 4.
  for (; !ds.Eof(); ds.Next()) seen.push_back(twice->AsString() + "/" + (label->IsNull() ? "-" : label->AsString()));
  EXPECT_EQ(seen, (std::vector<String>{"2/one", "4/-", "6/three"}));
  for (TDataSetState s : calcStates) EXPECT_EQ(s, dsCalcFields);
  // Editing a data field recalculates.
  ds.Edit();
  // The loop ended with record 3 current, so TWICE goes from 6 to 2 and LABEL from "three" to
  // "one" before any Post. Cancel then drops the edit.
  ds.FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(twice->AsInteger(), 2);
  EXPECT_EQ(label->AsString(), "one");
  ds.Cancel();
  ds.Close();
  names.Close();
}

TEST(DataSetCalcFields, InternallyCalculatedFieldsAreComputedIntoTheRows) {
  TMemDataSet ds;
  // The last flag marks SQUARE as a column the dataset computes itself. The rows below therefore
  // supply only the ID.
  ds.Columns = {{"ID", ftInteger}, {"SQUARE", ftInteger, 0, false, true}};
  ds.AddRow({"2"});
  ds.AddRow({"3"});
  AddField<TIntegerField>(ds, "ID");
  auto* sq = AddField<TIntegerField>(ds, "SQUARE", fkInternalCalc);
  std::vector<TDataSetState> states;
  ds.OnCalcFields = [&](TDataSet* d) {
    states.push_back(d->State());
    // SQUARE may be written only while the state is dsInternalCalc, so the handler tests the state
    // before it assigns.
    if (d->State() == dsInternalCalc) sq->SetAsInteger(d->FieldByName("ID")->AsInteger() * d->FieldByName("ID")->AsInteger());
  };
  ds.Open();
  EXPECT_TRUE(ds.InternalCalcFields());
  // RowText looks at the stored row, not at the record buffer: 2 x 2 and 3 x 3 are already in both
  // rows after Open, although only the first is current.
  EXPECT_EQ(ds.RowText(0, 1), "4");
  EXPECT_EQ(ds.RowText(1, 1), "9");
  EXPECT_EQ(sq->AsInteger(), 4);
  // The very first call has to be the internal one, because the stored values are computed before
  // a record is shown.
  EXPECT_EQ(states.front(), dsInternalCalc);
  ds.Close();
}

TEST(DataSetCalcFields, PersistentFieldsOutliveACloseWhoeverOwnsThem) {
  TMemDataSet ds;
  Fill(ds, 2);
  auto* id = AddField<TIntegerField>(ds, "ID");  // owned by the dataset, made in code
  // The form owns the second field and is declared after ds, so it is destroyed first at the end
  // of the test.
  TComponent form;
  auto* name = new TStringField(&form);
  name->SetFieldName("NAME");
  name->SetSize(10);
  name->SetDataSet(&ds);
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(id->AsInteger(), 1);
  ds.Close();
  ASSERT_EQ(ds.Fields()->Count(), 2);
  EXPECT_EQ(ds.Fields()->Fields(0), id);
  // Opening again binds the same two field objects to the new cursor, which is why the old
  // pointers still read record 2 correctly.
  ds.Open();
  ds.Next();
  EXPECT_EQ(id->AsInteger(), 2);
  EXPECT_EQ(name->AsString(), "b");
  ds.Close();
  // Takes the form's field out of the dataset's list while both objects still exist.
  name->SetDataSet(nullptr);
  // Without persistent fields the dataset's own come and go with the cursor.
  TMemDataSet plain;
  Fill(plain, 1);
  plain.Open();
  EXPECT_TRUE(plain.DefaultFields());
  EXPECT_EQ(plain.Fields()->Count(), 2);
  plain.Close();
  EXPECT_EQ(plain.Fields()->Count(), 0);
}

TEST(DataSetCalcFields, PersistentFieldsMustMatchTheDefinitions) {
  TMemDataSet ds;
  Fill(ds, 1);
  ds.SetName("Orders");
  // No column has this name, so binding the fields fails in the middle of Open.
  AddField<TIntegerField>(ds, "MISSING");
  try {
    ds.Open();
    FAIL();
  } catch (EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Orders: Field 'MISSING' not found");
  }
  // A failed Open has to undo itself: the dataset is closed again and each record buffer it had
  // allocated is freed.
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FreeCount, ds.AllocCount);
  // Loads the definitions without opening, which is needed because Open cannot succeed while
  // MISSING is attached. For the same reason the compatibility check below is called directly.
  ds.FieldDefs()->Update();
  auto* wrong = AddField<TIntegerField>(ds, "NAME");
  try {
    ds.CheckFieldCompatibility(wrong, ds.FieldDefs()->Find("NAME"));
    FAIL();
  } catch (EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Orders: Type mismatch for field 'NAME', expecting: ftInteger actual: ftString");
  }
  // The check compares types and not names: MISSING is an integer field and ID an integer column,
  // so the pair passes.
  EXPECT_NO_THROW(ds.CheckFieldCompatibility(ds.FieldByName("MISSING"), ds.FieldDefs()->Find("ID")));
}

// ---- master-detail -----------------------------------------------------------------------

TEST(DataSetLinks, DetailFollowsItsMasterThroughAMasterDataLink) {
  TMemDataSet master;
  Fill(master, 3);
  TMemDataSet detail;
  detail.Columns = {{"MASTER", ftInteger}, {"ITEM", ftString, 10}};
  // Master 1 has the items x and y, master 3 has z, and master 2 has none. The strings expected
  // from items() below follow from this.
  for (const auto& r : std::vector<std::vector<String>>{{"1", "x"}, {"1", "y"}, {"3", "z"}}) detail.AddRow(r);
  TDataSource masterSource;
  masterSource.SetDataSet(&master);
  TMasterDataLink link(&detail);
  detail.MasterSource = &masterSource;
  link.SetFieldNames("ID");
  // The handlers raise when they are called for a closed detail, as a
  // dataset's range calls would.
  int changes = 0, disables = 0;
  // First makes the detail fetch again, so the filter below runs against the master's new value.
  link.OnMasterChange = [&](TObject*) {
    if (!detail.Active()) throw EDatabaseError("change heard while closed");
    ++changes;
    detail.First();
  };
  link.OnMasterDisable = [&](TObject*) {
    if (!detail.Active()) throw EDatabaseError("disable heard while closed");
    ++disables;
  };
  // The detail reads the link itself, as a dataset does when it opens.
  detail.SetOnFilterRecord([&](TDataSet* d, bool& Accept) {
    // With the link inactive or without fields each row passes, which is how an unlinked detail
    // shows "xyz". The size test must come before at(0), which would throw on an empty list.
    Accept = !link.Active() || link.Fields().empty() ||
             d->FieldByName("MASTER")->AsInteger() == link.Fields().at(0)->AsInteger();
  });
  detail.SetFiltered(true);
  link.SetDataSource(&masterSource);
  // Walks the whole detail from its first record, so the result does not depend on where the
  // detail stood, and leaves it at Eof.
  auto items = [&] {
    String s;
    for (detail.First(); !detail.Eof(); detail.Next()) s += detail.FieldByName("ITEM")->AsString();
    return s;
  };
  // The master opens, moves, edits and closes while the detail is closed.
  master.Open();
  // The name given to SetFieldNames is resolved to a field object once the master is open.
  ASSERT_EQ(link.Fields().size(), 1u);
  master.Next();
  master.Edit();
  master.FieldByName("ID")->SetAsInteger(2);
  master.Cancel();
  master.Close();
  master.Open();
  master.Next();
  // Nothing was counted, and nothing was thrown either: the link holds back both events while its
  // detail is closed.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(disables, 0);
  detail.Open();
  // The master was left on ID 2, which has no items. The detail picks this up on opening, without
  // a change event.
  EXPECT_EQ(items(), "");
  master.Prior();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(items(), "xy");
  master.Last();
  EXPECT_EQ(items(), "z");
  // A change of the linked field counts; another field does not.
  master.Edit();  // a record change: the detail hears it
  // Taken after Edit, because Edit itself may already have raised the count. From here only the
  // two assignments matter.
  const int before = changes;
  master.FieldByName("NAME")->SetAsString("q");
  EXPECT_EQ(changes, before);
  master.FieldByName("ID")->SetAsInteger(1);
  // The event comes with the assignment itself, before the master posts.
  EXPECT_EQ(changes, before + 1);
  master.Cancel();
  master.Close();
  // Closing the master disables the link once and empties its field list, so the filter lets all
  // three items through.
  EXPECT_EQ(disables, 1);
  EXPECT_TRUE(link.Fields().empty());
  EXPECT_EQ(items(), "xyz");
  detail.Close();

  // Without master fields the master counts as disabled, also when it opens.
  link.SetFieldNames("");
  detail.Open();
  master.Open();
  // The second disable comes from the master opening with no field names set; the detail was
  // opened first so that it can hear it.
  EXPECT_EQ(disables, 2);
  const int changesBefore = changes;
  // Moves the master to ID 2. With no linked field a scroll is no change for the detail.
  master.Next();
  EXPECT_EQ(changes, changesBefore);
  // Naming the fields again links the open detail to the master's record.
  link.SetFieldNames("ID");
  // Setting the names on an open master resolves them at once and raises one change; the master is
  // on ID 2, so the detail becomes empty.
  EXPECT_EQ(changes, changesBefore + 1);
  EXPECT_EQ(items(), "");
  link.SetFieldNames("");
  EXPECT_EQ(disables, 3);
  EXPECT_EQ(items(), "xyz");
  // The detail closes before the master, so the master's closing raises no further disable and the
  // count stays at 3.
  detail.Close();
  master.Close();
  EXPECT_EQ(disables, 3);
}

TEST(DataSetLinks, CircularLinksAreRefused) {
  TMemDataSet a, b;
  Fill(a, 1);
  Fill(b, 1);
  TDataSource sa, sb;
  sa.SetDataSet(&a);
  sb.SetDataSet(&b);
  TMasterDataLink bFollowsA(&b);
  b.MasterSource = &sa;
  // This first direction, b following a, is allowed. It is the opposite one below that would close
  // the loop.
  bFollowsA.SetDataSource(&sa);
  TMasterDataLink aFollowsB(&a);
  try {
    a.MasterSource = &sb;
    aFollowsB.SetDataSource(&sb);
    FAIL();
  } catch (EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
  // A refused source is not kept, so the link stays detached after the exception.
  EXPECT_EQ(aFollowsB.DataSource(), nullptr);
  TMasterDataLink selfLink(&a);
  // Clears the way from a to b, so the refusal below comes from a following itself and not from
  // the loop tried above.
  a.MasterSource = nullptr;
  EXPECT_THROW(selfLink.SetDataSource(&sa), EDatabaseError);
}

// Counts the notifications that reach a data link. The overrides do nothing else, so the dataset
// behaves as it would with a passive control attached. The counters are not reset, so each check
// below covers everything since the link was created.
class TCountingLink : public TDataLink {
 public:
  int Changes = 0, Scrolls = 0, Records = 0, Updates = 0;

 protected:
  void DataSetChanged() override { ++Changes; }
  void DataSetScrolled(Integer) override { ++Scrolls; }
  void RecordChanged(TField*) override { ++Records; }
  void UpdateData() override { ++Updates; }
};

TEST(DataSetLinks, DisabledControlsHearOneChangeWhenEnabled) {
  TMemDataSet ds;
  Fill(ds, 5);
  TDataSource src;
  src.SetDataSet(&ds);
  TCountingLink link;
  link.SetDataSource(&src);
  int stateChanges = 0;
  src.OnStateChange = [&](TObject*) { ++stateChanges; };
  ds.Open();
  EXPECT_TRUE(link.Active());
  // Going from closed to browsing is reported as a single state change.
  EXPECT_EQ(stateChanges, 1);
  ds.DisableControls();
  ds.Next();
  ds.Next();
  ds.Edit();
  ds.Cancel();
  // Two moves, an edit and a cancel pass unheard. As the counters start at zero, this also shows
  // that Open was not reported as a change or a scroll.
  EXPECT_EQ(link.Changes + link.Scrolls, 0);
  EXPECT_EQ(stateChanges, 1);
  ds.EnableControls();
  // However much happened while the controls were disabled, enabling them gives one general change
  // and no scroll, since links must reread everything anyway.
  EXPECT_EQ(link.Changes, 1);
  EXPECT_EQ(link.Scrolls, 0);
  ds.Edit();
  EXPECT_TRUE(link.Editing());
  ds.Post();
  EXPECT_EQ(link.Updates, 1);  // Post asks the links for their pending edits
  EXPECT_FALSE(link.Editing());
  src.SetEnabled(false);
  // A disabled source makes its links inactive even though the dataset is still open.
  EXPECT_FALSE(link.Active());
  ds.Close();
}

// ---- filters ---------------------------------------------------------------------------------

TEST(DataSetFilters, ByEventAndByExpression) {
  TMemDataSet ds;
  Fill(ds, 6);
  ds.Open();
  ds.SetOnFilterRecord([](TDataSet* d, bool& Accept) { Accept = d->FieldByName("ID")->AsInteger() % 2 == 0; });
  EXPECT_EQ(ds.RecordCount(), 6);  // not yet filtered
  // The loop below starts without First because switching the filter on moves to the first
  // accepted record.
  ds.SetFiltered(true);
  String ids;
  for (; !ds.Eof(); ds.Next()) ids += std::to_string(Id(ds));
  EXPECT_EQ(ids, "246");
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.SetOnFilterRecord(nullptr);
  // Setting the text also goes back to the start: the previous loop left the dataset at Eof. IDs
  // 3, 4, 5 and 6 pass the first condition, and 5 is dropped because its name is 'e'.
  ds.SetFilterText("ID > 2 AND NAME <> 'e'");
  ids.clear();
  for (; !ds.Eof(); ds.Next()) ids += std::to_string(Id(ds));
  EXPECT_EQ(ids, "346");
  // A bad text raises and keeps the filter in force.
  EXPECT_THROW(ds.SetFilterText("ID >"), EFilterExprError);
  // This text is well formed but names a field the dataset lacks; it raises the same exception
  // class as the syntax error above.
  EXPECT_THROW(ds.SetFilterText("NOPE = 1"), EFilterExprError);
  EXPECT_EQ(ds.Filter(), "ID > 2 AND NAME <> 'e'");
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 6);
  ds.Close();
}

TEST(DataSetFilters, AnExceptionInTheFilterEventIsHandedToTheHandlerAndTheStateRestored) {
  TMemDataSet ds;
  Fill(ds, 3);
  int handled = 0;
  // Installed before the dataset opens, because Open already runs the filter. With the handler in
  // place the exception does not leave Open.
  ApplicationHandleException = [&](std::exception_ptr) { ++handled; };
  ds.SetOnFilterRecord([](TDataSet* d, bool& Accept) {
    if (d->FieldByName("ID")->AsInteger() == 2) throw EDatabaseError("bad row");
    Accept = true;
  });
  ds.SetFiltered(true);
  ds.Open();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 3);  // Accept was still true when it raised
  // Only a lower bound: row 2 may be tested more than once, by fetching as well as by counting.
  EXPECT_GE(handled, 1);
  EXPECT_EQ(ds.State(), dsBrowse);
  // The handler is global and refers to the local counter, so it must be removed before this test
  // returns.
  ApplicationHandleException = nullptr;
  ds.Close();
}

TEST(DataSetStates, TemporaryStateIsRestoredAfterAnException) {
  TMemDataSet ds;
  Fill(ds, 2);
  AddField<TIntegerField>(ds, "ID");
  AddField<TIntegerField>(ds, "C", fkCalculated);
  // Starts as false so that Open can calculate its first record; the test switches it on later.
  bool fail = false;
  ds.OnCalcFields = [&](TDataSet*) {
    if (fail) throw EDatabaseError("calc");
  };
  ds.Open();
  try {
    // The guard sets the state when it is built and puts the old one back when it is destroyed, so
    // leaving the block by an exception restores dsBrowse as well.
    TTempState t(&ds, dsCalcFields);
    EXPECT_EQ(ds.State(), dsCalcFields);
    throw EDatabaseError("x");
  } catch (EDatabaseError&) {
  }
  EXPECT_EQ(ds.State(), dsBrowse);
  // A calculation that fails inside a fetch leaves the dataset browsing.
  fail = true;
  // Next has to fetch record 2, and that fetch calls OnCalcFields, whose exception passes through
  // to the caller.
  EXPECT_THROW(ds.Next(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  // The text cannot become an integer, so the assignment fails while the state is dsNewValue; the
  // former state must still return.
  EXPECT_ANY_THROW(ds.SetStateFieldValue(dsNewValue, ds.FieldByName("ID"), Variant("not a number")));
  EXPECT_EQ(ds.State(), dsBrowse);
  fail = false;
  // The failed fetch does no lasting harm: once the calculation works again, the dataset can be
  // positioned and read.
  ds.First();
  EXPECT_EQ(Id(ds), 1);
  ds.Close();
}

// ---- locate, key editing, block read -------------------------------------------------------

TEST(DataSetLocate, FindsByOneOrSeveralFieldsWithOptions) {
  TMemDataSet ds;
  ds.Columns = {{"ID", ftInteger}, {"NAME", ftString, 10}};
  for (const auto& r : std::vector<std::vector<String>>{{"1", "Alpha"}, {"2", "beta"}, {"3", "Beta"}, {"4", "gamma"}})
    ds.AddRow(r);
  ds.Open();
  struct TCase {
    const char* Fields;
    Variant Values;
    TLocateOptions Options;
    Integer Found;  // 0: not found
  };
  // Without options the match is exact, so "Beta" skips "beta" and finds 3, while ignoring case
  // finds 2, the first match in row order. "gam" finds "gamma" only as a partial key. Several
  // fields are separated by semicolons, with their values in the same order; all must match one
  // row, so 2 with "Beta" fails because row 2 holds "beta".
  const TCase cases[] = {
      {"NAME", Variant("Beta"), {}, 3},
      {"NAME", Variant("BETA"), {loCaseInsensitive}, 2},
      {"NAME", Variant("gam"), {loPartialKey}, 4},
      {"NAME", Variant("gam"), {}, 0},
      {"ID;NAME", VarArrayOf({Variant::FromInteger(3), Variant("Beta")}), {}, 3},
      {"ID;NAME", VarArrayOf({Variant::FromInteger(2), Variant("Beta")}), {}, 0},
  };
  for (const TCase& c : cases) {
    // Starts each case on record 1, so an unsuccessful Locate can be seen to leave the position
    // alone.
    ds.First();
    const bool r = ds.Locate(c.Fields, c.Values, c.Options);
    EXPECT_EQ(r, c.Found != 0) << c.Fields;
    EXPECT_EQ(Id(ds), c.Found != 0 ? c.Found : 1) << c.Fields;
  }
  EXPECT_EQ(ds.Lookup("NAME", Variant("gamma"), "ID").AsInteger(), 4);
  // A value that is not found gives a Null variant and not an exception.
  EXPECT_EQ(VarType(ds.Lookup("NAME", Variant("delta"), "ID")), varNull);
  ds.Close();
}

TEST(DataSetKeys, SetKeyGotoKeyAndCancelRestoresTheKey) {
  TMemDataSet ds;
  Fill(ds, 5);
  // Names the fields that may be set while a key is edited. Assigning NAME below is refused for
  // that reason.
  ds.KeyFieldNames = "ID";
  ds.Open();
  ds.SetKey();
  EXPECT_EQ(ds.State(), dsSetKey);
  ds.FieldByName("ID")->SetAsInteger(4);
  try {
    ds.FieldByName("NAME")->SetAsString("x");
    FAIL();
  } catch (EDatabaseError& e) {
    EXPECT_NE(String(e.what()).find("is not indexed by current index"), String::npos);
  }
  // In dsSetKey, Post ends the key editing and keeps the values for GotoKey.
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.GotoKey());
  EXPECT_EQ(Id(ds), 4);
  ds.EditKey();
  ds.FieldByName("ID")->SetAsInteger(2);
  ds.Cancel();
  // Moves away from record 4, so that GotoKey has to find it again by the stored key.
  ds.First();
  EXPECT_TRUE(ds.GotoKey());
  EXPECT_EQ(Id(ds), 4);  // the cancelled edit left the key as it was
  ds.Close();
}

TEST(DataSetBlockRead, ReadsEveryRecordInBlocks) {
  TMemDataSet ds;
  Fill(ds, 5);
  AddField<TIntegerField>(ds, "ID");
  auto* twice = AddField<TIntegerField>(ds, "TWICE", fkCalculated);
  ds.OnCalcFields = [&](TDataSet* d) { twice->SetAsInteger(d->FieldByName("ID")->AsInteger() * 2); };
  ds.Open();
  // Must follow Open. The state stays dsBlockRead until the size is set back to 0.
  ds.SetBlockReadSize(2);
  EXPECT_EQ(ds.State(), dsBlockRead);
  String seen;
  while (!ds.Eof()) {
    seen += std::to_string(Id(ds)) + ":" + twice->AsString() + " ";
    ds.Next();
  }
  EXPECT_EQ(seen, "1:2 2:4 3:6 4:8 5:10 ");
  // Five records in blocks of two take three reads: 1-2, 3-4 and a last one holding only 5. The
  // calculated field is still right for each record within a block.
  EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "ReadBlock"), 3);
  ds.SetBlockReadSize(0);
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.First();
  EXPECT_EQ(Id(ds), 1);
  ds.Close();
}

TEST(DataSetBlockRead, ADatasetNestedInAFieldReadsRecordByRecord) {
  TMemDataSet ds;
  Fill(ds, 3);
  ds.Open();
  EXPECT_EQ(ds.DataSetField(), nullptr);
  // Created without an owner, so the test has to free it itself.
  auto* parent = new TDataSetField(nullptr);
  ds.SetDataSetField(parent);
  EXPECT_EQ(ds.DataSetField(), parent);
  ds.SetBlockReadSize(2);  // refused while nested
  EXPECT_EQ(ds.State(), dsBrowse);
  // The request is ignored without an exception: the size stays 0 and the dataset keeps browsing.
  EXPECT_EQ(ds.BlockReadSize(), 0);
  FreeComponent(parent);  // the dataset forgets the field it was nested in
  EXPECT_EQ(ds.DataSetField(), nullptr);
  // With the link to the field gone, the same call now takes effect.
  ds.SetBlockReadSize(2);
  EXPECT_EQ(ds.State(), dsBlockRead);
  ds.SetBlockReadSize(0);
  ds.Close();
  // A nested dataset that goes first leaves nothing behind in the field.
  auto* field = new TDataSetField(nullptr);
  auto* nested = new TMemDataSet;
  nested->SetDataSetField(field);
  // The reverse order of the case above: the dataset is freed first, so the field must no longer
  // refer to it when it is freed in turn.
  FreeComponent(nested);
  FreeComponent(field);
}

// Every state of the active-buffer table is reached by the flows above;
// this walks them in one dataset.
TEST(DataSetStates, EveryStateFindsItsBuffer) {
  TMemDataSet ds;
  ds.Columns = {{"ID", ftInteger}, {"NAME", ftString, 10}, {"SQ", ftInteger, 0, false, true}};
  ds.AddRow({"1", "a"});
  ds.AddRow({"2", "b"});
  ds.KeyFieldNames = "ID";
  AddField<TIntegerField>(ds, "ID");
  AddField<TStringField>(ds, "NAME", fkData, 10);
  auto* sq = AddField<TIntegerField>(ds, "SQ", fkInternalCalc);
  auto* c = AddField<TIntegerField>(ds, "C", fkCalculated);
  ds.OnCalcFields = [&](TDataSet* d) {
    const Integer id = d->FieldByName("ID")->AsInteger();
    // One handler serves both kinds of field, so it must tell them apart by state: SQ belongs to
    // dsInternalCalc and the other field to the ordinary calculation.
    if (d->State() == dsInternalCalc)
      sq->SetAsInteger(id * id);
    else
      c->SetAsInteger(id + 100);
  };
  ds.Open();                                    // dsInternalCalc, dsCalcFields, dsBrowse
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "a");
  // Accepts both rows, since neither name is NULL. It is there to bring the dataset into dsFilter
  // while a field is read.
  ds.SetOnFilterRecord([](TDataSet* d, bool& A) { A = !d->FieldByName("NAME")->IsNull(); });
  ds.SetFiltered(true);                         // dsFilter
  ds.Edit();                                    // dsEdit
  ds.FieldByName("NAME")->SetAsString("z");
  // During an edit the old value still comes from the record as it was before, while the new value
  // comes from the buffer being edited.
  EXPECT_EQ(ds.FieldByName("NAME")->OldValue().AsString(), "a");  // dsOldValue
  EXPECT_EQ(ds.FieldByName("NAME")->NewValue().AsString(), "z");  // dsNewValue
  EXPECT_EQ(VarType(ds.FieldByName("NAME")->CurValue()), varNull);  // no buffer
  ds.Post();
  ds.Insert();                                  // dsInsert
  ds.FieldByName("ID")->SetAsInteger(3);
  ds.Cancel();
  ds.SetKey();                                  // dsSetKey
  ds.FieldByName("ID")->SetAsInteger(2);
  ds.Post();
  ds.SetFiltered(false);
  ds.SetBlockReadSize(1);                       // dsBlockRead
  EXPECT_EQ(Id(ds), 1);
  ds.SetBlockReadSize(0);
  // StatesSeen gathers the states during the test, including the short temporary ones that cannot
  // be observed between two calls. The number printed on failure tells which is missing.
  for (TDataSetState s : {dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsInternalCalc, dsFilter, dsNewValue,
                          dsOldValue, dsBlockRead, dsCurValue})
    EXPECT_TRUE(ds.StatesSeen.count(s)) << static_cast<int>(s);
  ds.Close();
}

// ---- provider defaults and helpers ---------------------------------------------------------

TEST(DataSetProvider, DefaultsOfADatasetWithoutSQL) {
  TMemDataSet ds;
  Fill(ds, 1);
  auto* id = AddField<TIntegerField>(ds, "ID");
  auto* name = AddField<TStringField>(ds, "NAME", fkData, 10);
  id->SetProviderFlags({pfInUpdate, pfInKey});
  EXPECT_EQ(ds.PSGetQuoteChar(), "\"");
  EXPECT_FALSE(ds.PSIsSQLBased());
  EXPECT_FALSE(ds.PSIsSQLSupported());
  EXPECT_FALSE(ds.PSInTransaction());
  EXPECT_EQ(ds.PSGetTableName(), "");
  // The key list is built from the fields flagged pfInKey, in field order and joined by
  // semicolons. It needs no open cursor, as the fields are persistent.
  EXPECT_EQ(ds.PSGetKeyFields(), "ID");
  name->SetProviderFlags({pfInKey});
  EXPECT_EQ(ds.PSGetKeyFields(), "ID;NAME");
  EXPECT_EQ(ds.PSGetParams(), nullptr);
  EXPECT_FALSE(ds.PSUpdateRecord(ukModify, nullptr));
  // Set to something other than null first, so the check below proves that the call clears the
  // result.
  TDataSet* result = &ds;
  EXPECT_EQ(ds.PSExecuteStatement("DELETE FROM t", nullptr, result), 0);
  EXPECT_EQ(result, nullptr);
  // Here 7 is the error code and 0 the previous error. The new exception takes over the code, so
  // its PreviousError is 7 and not 0.
  EUpdateError prev("earlier", "", 7, 0, nullptr);
  auto e = ds.PSGetUpdateException(std::make_exception_ptr(EDatabaseError("key violation")), &prev);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->what(), "key violation");
  EXPECT_EQ(e->PreviousError(), 7);
  EXPECT_TRUE(e->OriginalException());
  // An exception that is no database error is not translated; the caller gets null.
  EXPECT_EQ(ds.PSGetUpdateException(std::make_exception_ptr(std::exception()), nullptr), nullptr);
}

TEST(DataSetProvider, TheOtherProviderCallsDoNothing) {
  TMemDataSet ds;
  Fill(ds, 3);
  ds.Open();
  // Leaves the first record, so that a provider call which repositioned the dataset would show in
  // the final check.
  ds.Next();
  ds.Log.clear();
  ds.PSStartTransaction();
  ds.PSEndTransaction(true);
  ds.PSReset();
  ds.PSExecute();
  ds.PSSetCommandText("SELECT 1");
  ds.PSSetParams(nullptr);
  ds.PSGetAttributes(nullptr);
  EXPECT_EQ(ds.PSExecuteStatement("UPDATE t SET a = 1", nullptr), 0);
  EXPECT_EQ(ds.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(ds.PSGetIndexDefs(TIndexOptions{}), nullptr);
  // The log was cleared just before the calls, so an empty one means that none of them reached a
  // logged operation.
  EXPECT_TRUE(ds.Log.empty());
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Id(ds), 2);
  ds.Close();
}

TEST(DataSetProvider, UpdateErrorKeepsWhatItWasMadeWith) {
  const auto original = std::make_exception_ptr(EDatabaseError("duplicate"));
  // The arguments are message, context, error code, previous error and original exception.
  const EUpdateError e("Duplicate entry", "row 3", 1062, 7, original);
  EXPECT_STREQ(e.what(), "Duplicate entry");
  EXPECT_EQ(e.Context(), "row 3");
  EXPECT_EQ(e.ErrorCode(), 1062);
  EXPECT_EQ(e.PreviousError(), 7);
  EXPECT_EQ(e.OriginalException(), original);
  EXPECT_NE(dynamic_cast<const EDatabaseError*>(&e), nullptr);
  // The framework's answer for a database error: no context, no code of its
  // own, no previous error without a previous one.
  TMemDataSet ds;
  auto u = ds.PSGetUpdateException(original, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_STREQ(u->what(), "duplicate");
  EXPECT_EQ(u->Context(), "");
  EXPECT_EQ(u->ErrorCode(), 0);
  EXPECT_EQ(u->PreviousError(), 0);
  EXPECT_EQ(u->OriginalException(), original);
  // Without an exception to translate there is no update error either.
  EXPECT_EQ(ds.PSGetUpdateException(nullptr, nullptr), nullptr);
}

TEST(DataSetProvider, IndexSelectionByType) {
  TIndexDefs defs(nullptr);
  defs.Add("PRIMARY", "ID", {ixPrimary, ixUnique});
  defs.Add("BYNAME", "NAME", {ixCaseInsensitive});
  defs.Add("CODE", "CODE;ID", {ixUnique});
  // Writes a list as "NAME(FIELDS) " for each index, so one comparison covers the selection and
  // its order.
  auto names = [](const TIndexDefs& d) {
    String s;
    for (Integer i = 0; i < d.Count(); ++i) s += d.Items(i)->Name() + "(" + d.Items(i)->Fields() + ") ";
    return s;
  };
  // One requested option is enough for a match, and the result keeps the order of the definitions.
  // PRIMARY is listed here because it is unique too; an empty set selects everything.
  EXPECT_EQ(names(*GetIndexDefs(&defs, {ixUnique})), "PRIMARY(ID) CODE(CODE;ID) ");
  EXPECT_EQ(names(*GetIndexDefs(&defs, {ixPrimary, ixCaseInsensitive})), "PRIMARY(ID) BYNAME(NAME) ");
  EXPECT_EQ(names(*GetIndexDefs(&defs, {})), "PRIMARY(ID) BYNAME(NAME) CODE(CODE;ID) ");
  // No match gives an empty list and not null, and so does a null source at the end of the test.
  EXPECT_EQ(GetIndexDefs(&defs, {ixDescending})->Count(), 0);
  auto copy = GetIndexDefs(&defs, {ixPrimary});
  EXPECT_NE(copy->Items(0), defs.Items(0));  // copies: the caller owns the new list
  // A copy keeps all its options, not just the one that selected it.
  EXPECT_TRUE(copy->Items(0)->Options().Contains(ixUnique));
  EXPECT_EQ(GetIndexDefs(nullptr, {})->Count(), 0);
}

TEST(DataSetProvider, IndexFromTheOrderBy) {
  TMemDataSet ds;
  Fill(ds, 1);
  // The open dataset supplies the fields for positions in ORDER BY: 1 is ID and 2 is NAME, so "2
  // DESC, 1" gives "NAME;ID".
  ds.Open();  // fields ID, NAME
  struct TCase {
    const char* SQL;
    const char* Fields;  // nullptr: no index
    const char* Desc;
  };
  // Names lose their quotes and their table prefix, and a doubled backtick inside quotes becomes
  // one. Descending fields appear in both lists. Only an ORDER BY of the outer statement counts,
  // not one in a subquery or a string. A position beyond the fields, an expression, a function
  // call, a missing item or an unclosed quote gives no index at all, not a shorter one.
  const TCase cases[] = {
      {"SELECT * FROM t ORDER BY name", "name", ""},
      {"select * from t order by a desc, `b c` asc, t.d", "a;b c;d", "a"},
      {"SELECT * FROM t ORDER BY \"Last Name\" DESC, [x]", "Last Name;x", "Last Name"},
      {"SELECT * FROM t ORDER BY `s`.`a``b`", "a`b", ""},
      {"SELECT * FROM t ORDER BY 2 DESC, 1", "NAME;ID", "NAME"},
      {"SELECT * FROM t ORDER\n  BY a LIMIT 10", "a", ""},
      {"SELECT * FROM t ORDER BY a FOR UPDATE", "a", ""},
      {"SELECT * FROM t ORDER BY a;", "a", ""},
      {"SELECT * FROM (SELECT * FROM u ORDER BY x) v ORDER BY y", "y", ""},
      {"SELECT * FROM t WHERE id IN (SELECT id FROM u ORDER BY z)", nullptr, ""},
      {"SELECT 'ORDER BY x' FROM t", nullptr, ""},
      {"SELECT * FROM t", nullptr, ""},
      {"SELECT * FROM t ORDER BY 3", nullptr, ""},
      {"SELECT * FROM t ORDER BY a + b", nullptr, ""},
      {"SELECT * FROM t ORDER BY UPPER(a)", nullptr, ""},
      {"SELECT * FROM t ORDER BY", nullptr, ""},
      {"SELECT * FROM t ORDER BY a,", nullptr, ""},
      {"SELECT * FROM t ORDER BY `a", nullptr, ""},
      {"SELECT * FROM t BORDER BY a", nullptr, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    auto d = GetIndexForOrderBy(c.SQL, &ds);
    if (c.Fields == nullptr) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Fields(), c.Fields);
    EXPECT_EQ(d->DescFields(), c.Desc);
  }
  // A position cannot be turned into a name without a dataset.
  EXPECT_EQ(GetIndexForOrderBy("SELECT * FROM t ORDER BY 1", nullptr), nullptr);
  ds.Close();
}

TEST(DataSetProvider, TableNameAfterTheFirstFrom) {
  // Quotes and brackets are removed, also around names with spaces, but a prefix as in shop.orders
  // stays. A comma or semicolon ends the name. FROM counts only as a whole word outside strings,
  // so neither 'from x' nor fromage is taken for it, and a statement without it gives an empty
  // name.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT * FROM customers WHERE id = 1", "customers"},
      {"select a from `order items` o", "order items"},
      {"SELECT 'from x' , b FROM \"T\"", "T"},
      {"SELECT * FROM [My Table]", "My Table"},
      {"SELECT * FROM shop.orders,x", "shop.orders"},
      {"SELECT fromage FROM cheese", "cheese"},
      {"SELECT 1", ""},
      {"DELETE\nFROM\n\tlog;", "log"},
  };
  for (const auto& [sql, name] : cases) EXPECT_EQ(GetTableNameFromSQL(sql), name) << sql;
}

}  // namespace
}  // namespace tarn
