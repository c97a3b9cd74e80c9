// The dataset classes in the text form format: a dataset's published
// properties with the stored rule of Active, a data source's reference to
// its dataset, field and index definitions as collections; and the field
// list reference a cursor keeps.
#include <gtest/gtest.h>

#include "framework/classes/Streaming.h"
#include "tests/unit/MemDataSet.h"

namespace tarn {
namespace {

using memtest::TMemDataSet;

class TDbForm : public TComponent {
 public:
  using TComponent::TComponent;
};

// A dataset whose form file never keeps Active (a stored rule that says no).
class TShyDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  bool GetStoreActive() const override { return false; }
};

// A component holding definition lists, as a table component publishes them.
class TDefsHolder : public TComponent {
 public:
  explicit TDefsHolder(TComponent* AOwner) : TComponent(AOwner), FieldDefs(this), IndexDefs(nullptr) {}
  TFieldDefs FieldDefs;
  TIndexDefs IndexDefs;
};

void Register() {
  static const bool done = [] {
    RegisterClass<TDbForm>("TComponent");
    RegisterClass<TMemDataSet>("TDataSet");
    RegisterClass<TShyDataSet>("TMemDataSet");
    auto r = RegisterClass<TDefsHolder>("TComponent");
    r.CollectionProp("FieldDefs", [](TDefsHolder& h) -> TCollection* { return &h.FieldDefs; });
    r.CollectionProp("IndexDefs", [](TDefsHolder& h) -> TCollection* { return &h.IndexDefs; });
    return true;
  }();
  (void)done;
}

void Fill(TMemDataSet& ds) {
  ds.Columns = {{"ID", ftInteger}, {"NAME", ftString, 10}};
  ds.AddRow({"1", "a"});
  ds.AddRow({"2", "b"});
}

TEST(DbStreaming, DatasetAndDataSourceRoundTrip) {
  Register();
  TDbForm form(nullptr);
  form.SetName("F");
  auto* ds = new TMemDataSet(&form);
  ds->SetName("DS");
  Fill(*ds);
  ds->SetAutoCalcFields(false);
  ds->SetFilterOptions({foCaseInsensitive});
  ds->SetObjectView(true);
  ds->Open();
  ds->SetFilterText("1 = 1");
  auto* src = new TDataSource(&form);
  src->SetName("SRC");
  src->SetDataSet(ds);
  src->SetAutoEdit(false);

  const String text = WriteComponentToText(&form);
  EXPECT_EQ(text,
            "object F: TDbForm\n"
            "  object DS: TMemDataSet\n"
            "    Active = True\n"
            "    AutoCalcFields = False\n"
            "    Filter = '1 = 1'\n"
            "    FilterOptions = [foCaseInsensitive]\n"
            "    ObjectView = True\n"
            "  end\n"
            "  object SRC: TDataSource\n"
            "    AutoEdit = False\n"
            "    DataSet = DS\n"
            "  end\n"
            "end\n");

  // Read into a form whose dataset has the same rows: Active is applied by
  // Loaded, the reference is resolved by name.
  TDbForm back(nullptr);
  auto* ds2 = new TMemDataSet(&back);
  ds2->SetName("DS");
  Fill(*ds2);
  ReadComponentFromText(text, &back);
  EXPECT_TRUE(ds2->Active());
  EXPECT_FALSE(ds2->AutoCalcFields());
  EXPECT_EQ(ds2->Filter(), "1 = 1");
  EXPECT_FALSE(ds2->Filtered());
  EXPECT_TRUE(ds2->FilterOptions().Contains(foCaseInsensitive));
  EXPECT_TRUE(ds2->ObjectView());
  auto* src2 = dynamic_cast<TDataSource*>(back.FindComponent("SRC"));
  ASSERT_NE(src2, nullptr);
  EXPECT_EQ(src2->DataSet(), ds2);
  EXPECT_FALSE(src2->AutoEdit());
  EXPECT_TRUE(src2->Enabled());
  ds->Close();
  ds2->Close();
}

TEST(DbStreaming, ActiveFollowsTheStoredRule) {
  Register();
  TShyDataSet ds(nullptr);
  ds.SetName("DS");
  Fill(ds);
  ds.SetFiltered(true);
  ds.Open();
  EXPECT_EQ(WriteComponentToText(&ds), "object DS: TShyDataSet\n  Filtered = True\nend\n");
  ds.Close();
}

TEST(DbStreaming, FieldAndIndexDefinitionsRoundTrip) {
  Register();
  TDefsHolder h(nullptr);
  h.SetName("H");
  TFieldDef* id = h.FieldDefs.Add("ID", ftInteger, 0, true);
  TFieldDef* name = h.FieldDefs.Add("NAME", ftString, 40);
  name->SetAttributes({faFixed});
  TFieldDef* price = h.FieldDefs.Add("PRICE", ftBCD, 2);
  price->SetPrecision(10);
  TFieldDef* adt = h.FieldDefs.Add("ADDR", ftADT);
  adt->ChildDefs()->Add("CITY", ftString, 30);
  h.IndexDefs.Add("PRIMARY", "ID", {ixPrimary, ixUnique});
  TIndexDef* byName = h.IndexDefs.Add("BYNAME", "NAME;ID", {ixCaseInsensitive});
  byName->SetDescFields("ID");
  (void)id;

  const String text = WriteComponentToText(&h);
  TDefsHolder back(nullptr);
  ReadComponentFromText(text, &back);
  ASSERT_EQ(back.FieldDefs.Count(), 4) << text;
  EXPECT_EQ(back.FieldDefs[0]->Name(), "ID");
  EXPECT_EQ(back.FieldDefs[0]->DataType(), ftInteger);
  EXPECT_TRUE(back.FieldDefs[0]->Required());
  EXPECT_EQ(back.FieldDefs[1]->Size(), 40);
  EXPECT_EQ(back.FieldDefs[1]->Attributes(), TFieldAttributes{faFixed});
  EXPECT_EQ(back.FieldDefs[2]->DataType(), ftBCD);
  EXPECT_EQ(back.FieldDefs[2]->Size(), 2);
  EXPECT_EQ(back.FieldDefs[2]->Precision(), 10);
  ASSERT_TRUE(back.FieldDefs[3]->HasChildDefs());
  EXPECT_EQ(back.FieldDefs[3]->ChildDefs()->Items(0)->Name(), "CITY");
  EXPECT_EQ(back.FieldDefs[3]->ChildDefs()->Items(0)->Size(), 30);
  EXPECT_FALSE(back.FieldDefs[0]->HasChildDefs());
  ASSERT_EQ(back.IndexDefs.Count(), 2);
  EXPECT_EQ(back.IndexDefs[0]->Options(), (TIndexOptions{ixPrimary, ixUnique}));
  EXPECT_EQ(back.IndexDefs[1]->Fields(), "NAME;ID");
  EXPECT_EQ(back.IndexDefs[1]->DescFields(), "ID");
  EXPECT_EQ(back.IndexDefs[1]->Options(), TIndexOptions{ixCaseInsensitive});
  EXPECT_EQ(WriteComponentToText(&back), text);
}

// The place a cursor keeps for the field list holds the dataset's list for
// the dataset's whole life, also across opens and closes.
TEST(DbStreaming, FieldListReferenceStaysWithTheDataset) {
  TMemDataSet ds;
  Fill(ds);
  TFields** ref = ds.FieldsListRef();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(*ref, ds.Fields());
  ds.Open();
  EXPECT_EQ((*ref)->Count(), 2);
  ds.Close();
  EXPECT_EQ(ds.FieldsListRef(), ref);
  EXPECT_EQ(*ref, ds.Fields());
}

}  // namespace
}  // namespace tarn
