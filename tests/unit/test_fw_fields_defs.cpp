// Field lists, field and index definitions, object fields with their
// children, and the ownership of persistent fields.
#include <gtest/gtest.h>

#include "framework/db/DBConsts.h"
#include "framework/db/IndexDefs.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StringList.h"
#include "tests/unit/test_fw_fields_fixture.h"

namespace tarn {
namespace {

using fieldtest::ErrorOf;
using fieldtest::MakeField;
using fieldtest::TBufferDataSet;

// Drives field lists, field definitions and index definitions through an in-memory dataset whose
// hooks count how often it is asked for definitions. Data moves both ways: a definition creates a
// matching field with CreateField, and existing fields fill an empty definition list with
// InitFieldDefsFromFields. Owner and dataset are separate links, and the tests free or detach one
// side to see what happens to the other. Object fields come from a fixture that builds the
// definition tree, creates the fields and then lays out the record, in that order. ErrorOf turns a
// raised exception into its message, so error texts are pinned exactly.
TEST(FieldList, LookupsAndTheirErrors) {
  TBufferDataSet ds;
  ds.SetName("DS");
  auto* a = MakeField<TIntegerField>(ds, "Alpha");
  auto* b = MakeField<TStringField>(ds, "Beta", 5);
  // Numbers are set by hand because these fields do not come from definitions. FieldByNumber
  // searches for this number and not for a position: 2 finds the field at index 1, and an unused
  // number gives null where FieldByName would raise.
  a->SetFieldNo(1);
  b->SetFieldNo(2);
  TFields* fields = ds.Fields();
  EXPECT_EQ(fields->Count(), 2);
  EXPECT_EQ(fields->FindField("ALPHA"), a);
  EXPECT_EQ(fields->FieldByName("beta"), b);
  EXPECT_EQ(fields->FieldByNumber(2), b);
  EXPECT_EQ(fields->FieldByNumber(3), nullptr);
  EXPECT_EQ((*fields)[1], b);
  EXPECT_EQ(ErrorOf([&] { fields->FieldByName("Gamma"); }), "DS: Field 'Gamma' not found");
  EXPECT_EQ(ErrorOf([&] { ds.FieldByName("Gamma"); }), "DS: Field 'Gamma' not found");
  // Valid indexes run from 0 to Count() - 1, so with two fields 2 is the first one refused.
  EXPECT_EQ(ErrorOf([&] { fields->Fields(2); }), "DS: Field index out of range");

  std::vector<TField*> list;
  // The list is split at ';', blanks around a name are dropped and case is ignored. The result
  // keeps the order asked for and repeats a field named twice.
  ds.GetFieldList(list, "beta; Alpha ;beta");
  EXPECT_EQ(list, (std::vector<TField*>{b, a, b}));
  EXPECT_EQ(ErrorOf([&] { fields->CheckFieldNames("Alpha;Nope"); }), "DS: Field 'Nope' not found");

  // The constructor argument sets only the owner. The field joins the list in SetDataSet, so that
  // is where the name clash shows, and the refused field is left with no dataset.
  auto* dup = new TIntegerField(&ds);
  dup->SetFieldName("alpha");
  EXPECT_EQ(ErrorOf([&] { dup->SetDataSet(&ds); }), "DS: Duplicate field name 'alpha'");
  EXPECT_EQ(dup->DataSet(), nullptr);
  // A field already in the list is checked on renaming too, but not against itself.
  EXPECT_EQ(ErrorOf([&] { b->SetFieldName("ALPHA"); }), "DS: Duplicate field name 'ALPHA'");
  b->SetFieldName("BETA");  // its own name in another case
  EXPECT_EQ(b->FieldName(), "BETA");
  b->SetIndex(0);
  EXPECT_EQ(fields->IndexOf(b), 0);
  EXPECT_EQ(a->Index(), 1);

  // A list without dataset, as the protocol client builds one.
  TFields bare(nullptr);
  TIntegerField* calc = new TIntegerField(nullptr);
  calc->SetFieldName("C");
  calc->SetFieldKind(fkInternalCalc);
  bare.Add(calc);
  EXPECT_EQ(bare.FieldByName("c"), calc);
  // With no dataset there is no name to put in front, so the message lacks the "DS: " prefix seen
  // above.
  EXPECT_EQ(ErrorOf([&] { bare.FieldByName("D"); }), "Field 'D' not found");
}

TEST(FieldList, PersistentFieldsFollowTheirOwners) {
  TComponent form(nullptr);
  auto* ds = new TBufferDataSet(&form);
  auto* persistent = new TIntegerField(&form);
  persistent->SetFieldName("KEPT");
  persistent->SetDataSet(ds);
  auto* second = new TStringField(&form);
  second->SetFieldName("OTHER");
  second->SetDataSet(ds);
  EXPECT_EQ(ds->Fields()->Count(), 2);
  // The dataset and its two fields are siblings under the form: SetDataSet adds a field to the
  // list without changing its owner.
  EXPECT_EQ(form.ComponentCount(), 3);

  // Freed by its owner: it leaves the dataset's list.
  FreeComponent(second);
  EXPECT_EQ(ds->Fields()->Count(), 1);
  EXPECT_EQ(form.ComponentCount(), 2);

  // Taken out of the dataset: it stays with its owner.
  persistent->SetDataSet(nullptr);
  EXPECT_EQ(ds->Fields()->Count(), 0);
  // Attached again so that freeing the dataset below has a field to take along; a detached field
  // would stay with the form and leave one component.
  persistent->SetDataSet(ds);

  // The dataset frees the fields still in its list.
  FreeComponent(ds);
  // The field was owned by the form, yet it goes with the dataset and also leaves the form's
  // component list.
  EXPECT_EQ(form.ComponentCount(), 0);
}

TEST(FieldDefinitions, AddFindUpdate) {
  TBufferDataSet ds;
  ds.SetName("DS");
  TFieldDefs* defs = ds.FieldDefs();
  // The hook must clear first because it runs on each refresh; without that the second run would
  // leave four definitions instead of two.
  ds.OnInitFieldDefs = [](TBufferDataSet* d) {
    d->FieldDefs()->Clear();
    d->FieldDefs()->Add("ID", ftInteger, 0, true);
    d->FieldDefs()->Add("Name", ftString, 30);
    d->FieldDefs()->Update();  // re-entered: ignored
  };
  defs->Update();
  EXPECT_EQ(ds.InitFieldDefsCalls, 1);
  // The flag has to be set once the hook is done, since the hook itself changes the list and a
  // change clears the flag.
  EXPECT_TRUE(defs->Updated());
  // Up to date: a second Update asks the dataset nothing; after Updated is
  // cleared it asks again.
  defs->Update();
  EXPECT_EQ(ds.InitFieldDefsCalls, 1);
  defs->SetUpdated(false);
  defs->Update();
  EXPECT_EQ(ds.InitFieldDefsCalls, 2);
  EXPECT_TRUE(defs->Updated());
  ASSERT_EQ(defs->Count(), 2);
  // Numbers follow the position, from 1, and start over after Clear: the hook has run twice by now
  // and still gives 1 and 2.
  EXPECT_EQ(defs->Items(0)->FieldNo(), 1);
  EXPECT_EQ(defs->Items(1)->FieldNo(), 2);
  EXPECT_TRUE(defs->Items(0)->Required());
  EXPECT_EQ(defs->Items(1)->Size(), 30);
  EXPECT_EQ(defs->IndexOf("name"), 1);
  EXPECT_EQ(defs->Find("NAME"), defs->Items(1));
  EXPECT_EQ(ErrorOf([&] { defs->Find("None"); }), "DS: Field 'None' not found");
  defs->Items(1)->SetSize(40);  // a change asks for a new Update
  EXPECT_FALSE(defs->Updated());

  // The new definition is appended to the two present ones and takes the next number, 3.
  TFieldDef* d = defs->AddFieldDef();
  EXPECT_EQ(d->FieldNo(), 3);
  // Setting the type also sets that type's default size: 20 for a string, then 4 for a BCD,
  // replacing the 20. A size of one's own must therefore be set after the type.
  d->SetDataType(ftString);
  EXPECT_EQ(d->Size(), 20);
  d->SetDataType(ftBCD);
  EXPECT_EQ(d->Size(), 4);
  EXPECT_THROW(d->SetSize(-1), EDatabaseError);
}

TEST(FieldDefinitions, CreateFieldPicksTheClassAndCopiesTheDefinition) {
  struct Case { TFieldType type; const char* cls; };
  const Case cases[] = {
      {ftString, "TStringField"}, {ftFixedChar, "TStringField"}, {ftWideString, "TWideStringField"},
      {ftSmallint, "TSmallintField"}, {ftInteger, "TIntegerField"}, {ftWord, "TWordField"},
      {ftLargeint, "TLargeintField"}, {ftAutoInc, "TAutoIncField"}, {ftFloat, "TFloatField"},
      {ftCurrency, "TCurrencyField"}, {ftBCD, "TBCDField"}, {ftFMTBcd, "TFMTBCDField"},
      {ftDate, "TDateField"}, {ftTime, "TTimeField"}, {ftDateTime, "TDateTimeField"},
      {ftTimeStamp, "TSQLTimeStampField"}, {ftBoolean, "TBooleanField"}, {ftBytes, "TBytesField"},
      {ftVarBytes, "TVarBytesField"}, {ftBlob, "TBlobField"}, {ftMemo, "TMemoField"},
      {ftWideMemo, "TWideMemoField"}, {ftGraphic, "TGraphicField"}, {ftADT, "TADTField"},
      {ftArray, "TArrayField"}, {ftReference, "TReferenceField"}, {ftDataSet, "TDataSetField"},
  };
  TBufferDataSet ds;
  ds.SetName("DS");
  int n = 0;
  for (const Case& c : cases) {
    // Names F0, F1 and so on keep the fields apart, since each created field joins the same
    // dataset and a repeated name would be refused.
    TFieldDef* def = ds.FieldDefs()->Add("F" + std::to_string(n++), c.type, 0);
    TField* f = def->CreateField(&ds);
    EXPECT_EQ(f->ClassName(), c.cls) << FieldTypeNames[c.type];
    // The class alone does not settle the type: ftString and ftFixedChar both give a TStringField.
    EXPECT_EQ(f->DataType(), c.type) << FieldTypeNames[c.type];
    EXPECT_EQ(f->DataSet(), &ds);
    EXPECT_EQ(f->FieldNo(), def->FieldNo());
  }
  EXPECT_EQ(ds.Fields()->Count(), n);

  TFieldDef* def = ds.FieldDefs()->Add("CODE", ftString, 8, true);
  // Added to the present attributes, not assigned over them, so that what Add has already set is
  // kept.
  def->SetAttributes(def->Attributes() + faReadonly + faFixed);
  def->SetInternalCalcField(true);
  auto* f = dynamic_cast<TStringField*>(def->CreateField(&ds));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), 8);
  EXPECT_TRUE(f->Required());
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_TRUE(f->FixedChar());
  // The definition says ftString; it is faFixed that makes the created field report ftFixedChar.
  EXPECT_EQ(f->DataType(), ftFixedChar);
  EXPECT_EQ(f->FieldKind(), fkInternalCalc);

  TFieldDef* money = ds.FieldDefs()->Add("AMOUNT", ftBCD, 2);
  // The size given to Add and the precision are separate values. The precision has to be set
  // before CreateField, which copies it into the field.
  money->SetPrecision(12);
  EXPECT_EQ(dynamic_cast<TBCDField*>(money->CreateField(&ds))->Precision(), 12);

  TFieldDef* cursor = ds.FieldDefs()->Add("CUR", ftCursor);
  EXPECT_EQ(ErrorOf([&] { cursor->CreateField(&ds); }), "DS: Field 'CUR' is of an unknown type");
  // A definition's name in use among the fields.
  EXPECT_EQ(ErrorOf([&] { ds.FieldDefs()->Items(0)->CreateField(&ds); }), "DS: Duplicate field name 'F0'");
  // Two creations have just failed. A half-made field still owned by the dataset would make the
  // component count exceed the field count.
  EXPECT_EQ(ds.ComponentCount(), ds.Fields()->Count());  // nothing left behind
}

TEST(FieldDefinitions, FromPersistentFieldsAndCompatibility) {
  TBufferDataSet ds;
  ds.SetName("DS");
  auto* id = MakeField<TAutoIncField>(ds, "ID");
  auto* code = MakeField<TStringField>(ds, "CODE", 6);
  auto* raw = MakeField<TBytesField>(ds, "RAW", 4);
  auto* calc = MakeField<TIntegerField>(ds, "CALC");
  code->SetFixedChar(true);
  code->SetRequired(true);
  calc->SetFieldKind(fkCalculated);
  id->SetFieldNo(1);
  code->SetFieldNo(2);
  raw->SetFieldNo(3);
  // Definitions are made from the fields' own properties, so kind, size, flags and numbers have to
  // be in place before this call.
  ds.InitFieldDefsFromFields();
  TFieldDefs* defs = ds.FieldDefs();
  ASSERT_EQ(defs->Count(), 3);  // the calculated field has no definition
  EXPECT_EQ(defs->Items(0)->DataType(), ftAutoInc);
  EXPECT_EQ(defs->Items(1)->Name(), "CODE");
  EXPECT_EQ(defs->Items(1)->Size(), 6);
  EXPECT_TRUE(defs->Items(1)->Attributes().Contains(faFixed));
  EXPECT_TRUE(defs->Items(1)->Required());
  EXPECT_EQ(defs->Items(2)->FieldNo(), 3);
  // With three definitions present the call does nothing; otherwise the same fields would be added
  // again.
  ds.InitFieldDefsFromFields();  // only when there are none
  EXPECT_EQ(defs->Count(), 3);

  TFieldDefs other(nullptr);
  TFieldDef* wide = other.Add("CODE", ftWideString, 40);
  TFieldDef* integer = other.Add("ID", ftInteger);
  TFieldDef* bytes = other.Add("RAW", ftBytes, 8);
  // The check reports a mismatch by raising, so a plain return is the pass. A fixed-length field
  // of size 6 accepts a wide string of 40.
  ds.CheckFieldCompatibility(code, wide);  // text types agree whatever the size
  // The types need not be equal: an auto-increment field accepts a plain integer.
  ds.CheckFieldCompatibility(id, integer);
  // For bytes the size counts. "Expecting" is the field's size and "actual" the definition's.
  EXPECT_EQ(ErrorOf([&] { ds.CheckFieldCompatibility(raw, bytes); }),
            "DS: Size mismatch for field 'RAW', expecting: 4 actual: 8");
  // The field's type reads ftFixedChar because SetFixedChar was called on it above.
  EXPECT_EQ(ErrorOf([&] { ds.CheckFieldCompatibility(code, integer); }),
            "DS: Type mismatch for field 'CODE', expecting: ftFixedChar actual: ftInteger");

  // Earlier calls may have recorded events already, so the test looks at growth by one and at the
  // last entry.
  std::vector<TDataEvent> before = ds.Events;
  code->FocusControl();
  ASSERT_EQ(ds.Events.size(), before.size() + 1);
  EXPECT_EQ(ds.Events.back(), deFocusControl);
}

// ADDR (ADT: CITY, ZIP, TAGS: array of 2 strings) and SCORES (array of 3
// integers), built by hand as a dataset would describe them.
class ObjectFields : public ::testing::Test {
 protected:
  // Child definitions must be complete before CreateField, which builds the whole subtree from
  // them. Bind comes last because it walks the object fields and gives every child its own slot in
  // the record.
  void SetUp() override {
    ds.SetName("DS");
    TFieldDefs* defs = ds.FieldDefs();
    TFieldDef* addr = defs->Add("ADDR", ftADT);
    addr->SetFieldNo(1);
    addr->ChildDefs()->Add("CITY", ftString, 10)->SetFieldNo(2);
    addr->ChildDefs()->Add("ZIP", ftInteger)->SetFieldNo(3);
    TFieldDef* tags = addr->ChildDefs()->Add("TAGS", ftArray, 2);
    tags->SetFieldNo(4);
    // An array describes only its first element; the others are derived from it. With size 2 and
    // number 5 here, TAGS[1] gets number 6, which is why SCORES starts at 7.
    tags->ChildDefs()->Add("TAGS[0]", ftString, 4)->SetFieldNo(5);
    TFieldDef* scores = defs->Add("SCORES", ftArray, 3);
    scores->SetFieldNo(7);
    scores->ChildDefs()->Add("SCORES[0]", ftInteger)->SetFieldNo(8);
    Addr = dynamic_cast<TADTField*>(addr->CreateField(&ds));
    Scores = dynamic_cast<TArrayField*>(scores->CreateField(&ds));
    ds.Bind();
  }
  TBufferDataSet ds;
  TADTField* Addr = nullptr;
  TArrayField* Scores = nullptr;
};

TEST_F(ObjectFields, ChildrenNamesNumbersAndLookup) {
  ASSERT_NE(Addr, nullptr);
  ASSERT_NE(Scores, nullptr);
  EXPECT_EQ(ds.Fields()->Count(), 2);  // only the top-level fields
  ASSERT_EQ(Addr->FieldCount(), 3);
  ASSERT_EQ(Scores->FieldCount(), 3);
  auto* tags = dynamic_cast<TArrayField*>(Addr->Fields()->Fields(2));
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(tags->FieldCount(), 2);

  // FieldName is the short name and FullName adds the parent's path. An array element already
  // carries the array's name, so it is ADDR.TAGS[1], without TAGS twice. Numbers count on from the
  // first element: SCORES[2] is 8 + 2 = 10.
  struct Name { TField* f; const char* name; const char* full; Integer no; };
  for (Name n : {Name{Addr->Fields()->Fields(0), "CITY", "ADDR.CITY", 2},
                 {Addr->Fields()->Fields(1), "ZIP", "ADDR.ZIP", 3},
                 {tags, "TAGS", "ADDR.TAGS", 4},
                 {tags->Fields()->Fields(1), "TAGS[1]", "ADDR.TAGS[1]", 6},
                 {Scores->Fields()->Fields(0), "SCORES[0]", "SCORES[0]", 8},
                 {Scores->Fields()->Fields(2), "SCORES[2]", "SCORES[2]", 10}}) {
    EXPECT_EQ(n.f->FieldName(), n.name);
    EXPECT_EQ(n.f->FullName(), n.full);
    EXPECT_EQ(n.f->FieldNo(), n.no) << n.full;
    EXPECT_EQ(n.f->DataSet(), &ds) << n.full;
    EXPECT_EQ(ds.FieldByName(n.full), n.f);
  }
  // The parent's own list takes the short name, while the dataset finds children by the full path.
  EXPECT_EQ(Addr->Fields()->FieldByName("zip"), Addr->Fields()->Fields(1));
  EXPECT_EQ(ErrorOf([&] { ds.FieldByName("ADDR.STREET"); }), "DS: Field 'ADDR.STREET' not found");
}

TEST_F(ObjectFields, ValuesGoThroughTheChildren) {
  // Bind has just set every value to null, and an object field is null as long as its children
  // are; one child with a value is enough to change that.
  EXPECT_TRUE(Addr->IsNull());
  ds.FieldByName("ADDR.CITY")->SetAsString("Paris");
  ds.FieldByName("ADDR.ZIP")->SetAsInteger(75001);
  EXPECT_FALSE(Addr->IsNull());
  // Null children print as nothing but keep their separators, so TAGS with two null elements
  // appears as "(, )".
  EXPECT_EQ(Addr->AsString(), "(Paris, 75001, (, ))");
  // The array is spread over the elements by position, which is why SCORES[1] reads 2 afterwards.
  Scores->SetValue(VarArrayOf({Variant::FromInteger(1), Variant::FromInteger(2), Variant::FromInteger(3)}));
  EXPECT_EQ(Scores->AsString(), "(1, 2, 3)");
  const Variant v = Scores->Value();
  ASSERT_TRUE(VarIsArray(v));
  EXPECT_EQ(v.GetElement(2).AsInteger(), 3);
  EXPECT_EQ(ds.FieldByName("SCORES[1]")->AsInteger(), 2);
}

TEST_F(ObjectFields, FreeingTheParentFreesTheChildren) {
  // Children are components of the dataset as well, nested ones included, so the count drops by
  // the whole subtree and not by one.
  const Integer before = ds.ComponentCount();
  FreeComponent(Addr);  // ADDR, CITY, ZIP, TAGS, TAGS[0], TAGS[1]
  EXPECT_EQ(ds.ComponentCount(), before - 6);
  EXPECT_EQ(ds.Fields()->Count(), 1);
  // The path lookup must end in null here and not reach the freed children.
  EXPECT_EQ(ds.FindField("ADDR.CITY"), nullptr);
  // A child freed alone leaves its parent.
  FreeComponent(Scores->Fields()->Fields(1));
  EXPECT_EQ(Scores->FieldCount(), 2);
}

TEST(IndexDefinitions, FindAndChooseByFields) {
  TBufferDataSet ds;
  ds.SetName("T");
  TIndexDefs idx(&ds);
  // The index list stands beside the dataset, so the hook captures it by reference. It clears
  // first, or the second refresh would leave ten entries instead of five.
  ds.OnUpdateIndexDefs = [&](TBufferDataSet*) {
    idx.Clear();
    idx.Add("PRIMARY", "ID", {ixPrimary, ixUnique});
    idx.Add("BYEXPR", "UPPER(NAME)", {ixExpression});
    idx.Add("BYNAMECITY", "NAME;CITY", {});
    idx.Add("BYNAMEX", "NAMEX", {});
    idx.Add("BYNAME_CI", "name;city;zip", {ixCaseInsensitive});
  };
  idx.Update();
  EXPECT_EQ(ds.UpdateIndexDefsCalls, 1);
  EXPECT_TRUE(idx.Updated());
  idx.Update();
  EXPECT_EQ(ds.UpdateIndexDefsCalls, 1);
  idx.SetUpdated(false);
  idx.Update();
  EXPECT_EQ(ds.UpdateIndexDefsCalls, 2);
  ASSERT_EQ(idx.Count(), 5);
  EXPECT_EQ(idx.Find("primary"), idx[0]);
  EXPECT_EQ(idx.IndexOf("byname_ci"), 4);
  EXPECT_EQ(ErrorOf([&] { idx.Find("NOPE"); }), "T: Index 'NOPE' not found");
  // With ixExpression the second argument of Add becomes the expression and the field list stays
  // empty, which keeps such an index out of the search by fields.
  EXPECT_EQ(idx[1]->FieldExpression(), "UPPER(NAME)");
  EXPECT_EQ(idx[1]->Fields(), "");

  struct Case { const char* fields; bool ci; const char* index; };
  for (Case c : {Case{"ID", false, "PRIMARY"}, {"name;city", false, "BYNAMECITY"},  // exact, any case
                 {"NAME", false, "BYNAMECITY"},      // leading part up to a ';'
                 {"NAME;CITY", true, "BYNAME_CI"},   // needs ixCaseInsensitive
                 {"UPPER(NAME)", false, ""},         // expression indexes never match
                 {"NAM", false, ""}, {"CITY", false, ""}}) {
    // A search matches whole names from the start of the index's list: NAME fits NAME;CITY, NAM
    // stops inside a name and CITY is not the leading field. With ci set, BYNAMECITY is passed
    // over despite its exact fit, because it lacks ixCaseInsensitive.
    TIndexDef* d = idx.GetIndexForFields(c.fields, c.ci);
    EXPECT_EQ(d != nullptr ? d->Name() : String(), c.index) << c.fields;
  }
  // The raising counterpart of GetIndexForFields, which returns null for the same fields.
  EXPECT_EQ(ErrorOf([&] { idx.FindIndexForFields("CITY"); }), "T: No index for fields 'CITY'");
  EXPECT_GT(ds.UpdateIndexDefsCalls, 1);  // each search updates first
}

TEST(DefinitionNames, ItemNamesAndTheDataSetsFieldNames) {
  TBufferDataSet ds;
  TIndexDefs idx(&ds);
  idx.Add("PRIMARY", "ID", {ixPrimary});
  idx.Add("", "NAME", {});  // no name: left out
  idx.Add("by_city", "CITY", {});
  TStringList list;
  // An old entry that must be gone afterwards: the names replace the list's content.
  list.Add("stale");
  int changes = 0;
  // Attached after the first Add so that only GetItemNames is counted. Clearing and adding one by
  // one outside an update block would report several changes.
  list.OnChange = [&](TObject*) { ++changes; };
  idx.GetItemNames(&list);
  EXPECT_EQ(list.CommaText(), "PRIMARY,by_city");
  EXPECT_EQ(changes, 1);  // one update

  // Without fields the definitions name them, read from the dataset first.
  ds.OnInitFieldDefs = [](TBufferDataSet* d) {
    d->FieldDefs()->Clear();
    d->FieldDefs()->Add("ID", ftInteger);
    d->FieldDefs()->Add("Name", ftString, 30);
  };
  ds.GetFieldNames(&list);
  EXPECT_EQ(list.CommaText(), "ID,Name");
  EXPECT_EQ(ds.InitFieldDefsCalls, 1);
  // With fields, the fields alone.
  MakeField<TStringField>(ds, "Only", 4);
  // The definitions ID and Name are still there but no longer count, and the dataset is not asked
  // for them again.
  ds.GetFieldNames(&list);
  EXPECT_EQ(list.CommaText(), "Only");
  EXPECT_EQ(ds.InitFieldDefsCalls, 1);
}

}  // namespace
}  // namespace tarn
