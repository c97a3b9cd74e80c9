// The dataset's key buffers, index questions, Locate and Lookup over an
// in-memory cursor (no server): key editing kept by Post and undone by
// Cancel, the errors of key values, texts of dates and decimals compared
// with the stored rows under any locale, and the filtered search.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "datasets/TarnDbTables.h"
#include "framework/db/DBConsts.h"
#include "framework/rtl/DateUtils.h"
#include "tests/unit/EngineMemCursor.h"

namespace tarn {
namespace {

using enginetest::Column;
using enginetest::TMemCursor;

// A dataset over an in-memory table cursor; the database only names itself.
class TKeyDataSet : public TMySQLDataSet {
 public:
  TKeyDataSet(TMySQLDatabase* Db, TMemCursor& Mem) : FMem(Mem), FEngine(nullptr, nullptr) { SetDatabase(Db); }
  ~TKeyDataSet() override {
    Close();
    FHandle = nullptr;
  }
  TMySQLEngine* Engine() override { return &FEngine; }
  bool SetDBFlag(Integer, bool) override { return false; }

  using TMySQLDataSet::GetKeyExclusive;
  using TMySQLDataSet::GetKeyFieldCount;
  using TMySQLDataSet::LocateFilteredRecord;
  using TMySQLDataSet::SetKeyBuffer;
  using TMySQLDataSet::SetKeyExclusive;
  using TMySQLDataSet::SetKeyFieldCount;
  using TMySQLDataSet::SetKeyFields;
  using TMySQLDataSet::SetLinkRanges;
  TKeyBuffer Header(TKeyIndex K) const { return KeyHeader(GetKeyBuffer(K)); }
  int BeforeScrolls = 0;

 protected:
  TNativeDataSet* CreateHandle() override { return FMem.Cursor.get(); }
  void DestroyHandle() override { FHandle = nullptr; }

 private:
  TMemCursor& FMem;
  TMySQLEngine FEngine;
};

// Rows of a table t (id, name, d DATE, amt DECIMAL(10,2)) with an index
// over (name, id) and the primary key on id.
class KeysMem : public ::testing::Test {
 protected:
  void SetUp() override {
    Mem.Load({Column("id", MYSQL_TYPE_LONG, 11, 0x0003), Column("name", MYSQL_TYPE_VAR_STRING, 40), Column("d", MYSQL_TYPE_DATE, 10),
              [] {
                auto c = Column("amt", MYSQL_TYPE_NEWDECIMAL, 12);
                c.Decimals = 2;
                return c;
              }()},
             {{"1", "Anna", "2024-03-15", "2.50"},
              {"2", "bert", "2023-12-31", "10.00"},
              {"3", "Berta", "2024-03-15", "-0.25"},
              {"4", "", std::nullopt, std::nullopt},
              {"5", "Bertram", "2025-01-01", "7.00"}});
    Mem->isQuery = false;
    Mem->ReopenOnIndexChange = false;  // sorts locally: there is no server
    Mem->FIndexDescs->SetIndex("PRIMARY", "id", true, true, false);
    Mem->FIndexDescs->SetIndex("by_name", "name;id", false, false, false);
    Mem->FIndexDescs->FUpdated = true;
    Mem->SwitchToIndex("");
    Ds = std::make_unique<TKeyDataSet>(&Db, Mem);
    Ds->BeforeScroll = [this](TDataSet*) { ++Ds->BeforeScrolls; };
    Ds->Open();
  }
  void TearDown() override { Ds.reset(); }

  Integer Id() { return Ds->FieldByName("id")->AsInteger(); }

  TMySQLDatabase Db;
  TMemCursor Mem;
  std::unique_ptr<TKeyDataSet> Ds;
};

TEST_F(KeysMem, KeyEditingPostKeepsAndCancelRestores) {
  // The index is read when key editing begins.
  EXPECT_EQ(Ds->GetIndexFieldCount(), 0);
  Ds->SetKeyBuffer(TMySQLDataSet::kiLookup, true);
  Ds->Cancel();
  ASSERT_EQ(Ds->GetIndexFieldCount(), 1);
  EXPECT_EQ(Ds->GetIndexField(0)->FieldName(), "id");
  EXPECT_TRUE(Ds->FieldByName("id")->IsIndexField());
  EXPECT_FALSE(Ds->FieldByName("name")->IsIndexField());

  Ds->SetKeyBuffer(TMySQLDataSet::kiLookup, true);
  EXPECT_EQ(Ds->State(), dsSetKey);
  EXPECT_FALSE(Ds->Modified());
  EXPECT_TRUE(Ds->FieldByName("id")->IsNull());
  Ds->FieldByName("id")->SetAsInteger(3);
  // A field outside the current index cannot take a key value.
  EXPECT_THROW(Ds->FieldByName("name")->SetAsString("x"), EDatabaseError);
  Ds->Post();
  EXPECT_EQ(Ds->State(), dsBrowse);
  EXPECT_TRUE(Ds->Header(TMySQLDataSet::kiLookup).Modified);
  // No count given: the index's key field count.
  EXPECT_EQ(Ds->Header(TMySQLDataSet::kiLookup).FieldCount + 0, 1);
  // The browse record is untouched by the key.
  EXPECT_EQ(Id(), 1);

  // Editing the key starts from its values; Cancel brings them back.
  Ds->SetKeyBuffer(TMySQLDataSet::kiLookup, false);
  EXPECT_TRUE(Ds->Modified());
  EXPECT_EQ(Id(), 3);
  Ds->FieldByName("id")->SetAsInteger(9);
  Ds->SetKeyExclusive(true);
  Ds->SetKeyFieldCount(5);
  Ds->Cancel();
  EXPECT_EQ(Ds->State(), dsBrowse);
  Ds->SetKeyBuffer(TMySQLDataSet::kiLookup, false);
  EXPECT_EQ(Id(), 3);
  EXPECT_FALSE(Ds->GetKeyExclusive());
  EXPECT_EQ(Ds->GetKeyFieldCount(), 1);
  Ds->Cancel();

  // Moving the cursor after the key was edited leaves the key as it is.
  Ds->SetRecNo(5);
  EXPECT_EQ(Id(), 5);
  Ds->SetKeyBuffer(TMySQLDataSet::kiLookup, false);
  EXPECT_EQ(Id(), 3);
  Ds->Cancel();

  // A cleared key with nothing assigned: not modified, all key fields count.
  Ds->SetKeyBuffer(TMySQLDataSet::kiRangeEnd, true);
  Ds->Post();
  EXPECT_FALSE(Ds->Header(TMySQLDataSet::kiRangeEnd).Modified);
  EXPECT_EQ(Ds->Header(TMySQLDataSet::kiRangeEnd).FieldCount + 0, 1);

  // Key properties outside key editing.
  EXPECT_THROW(Ds->GetKeyExclusive(), EDatabaseError);
  EXPECT_THROW(Ds->SetKeyFieldCount(1), EDatabaseError);
}

TEST_F(KeysMem, KeyFieldsFromValues) {
  Ds->SetKeyFields(TMySQLDataSet::kiRangeStart, {Variant::FromInteger(4)});
  EXPECT_EQ(Ds->State(), dsBrowse);
  EXPECT_TRUE(Ds->Header(TMySQLDataSet::kiRangeStart).Modified);
  EXPECT_EQ(Ds->Header(TMySQLDataSet::kiRangeStart).FieldCount + 0, 1);
  Ds->SetKeyBuffer(TMySQLDataSet::kiRangeStart, false);
  EXPECT_EQ(Id(), 4);
  Ds->Cancel();
  // More values than key fields.
  try {
    Ds->SetKeyFields(TMySQLDataSet::kiLookup, {Variant::FromInteger(1), Variant::FromInteger(2)});
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(String(e.what()).find(SFieldIndexError), String::npos) << e.what();
  }
  EXPECT_EQ(Ds->State(), dsBrowse);

  // The master's fields give both ends of a link range.
  TMySQLDatabase db2;
  TMemCursor master({Column("mid", MYSQL_TYPE_LONG, 11)}, {{"5"}});
  TKeyDataSet m(&db2, master);
  m.Open();
  Ds->SetLinkRanges({m.FieldByName("mid")});
  for (auto k : {TMySQLDataSet::kiRangeStart, TMySQLDataSet::kiRangeEnd}) {
    EXPECT_TRUE(Ds->Header(k).Modified);
    EXPECT_EQ(Ds->Header(k).FieldCount + 0, 1);
    EXPECT_FALSE(Ds->Header(k).Exclusive);
    Ds->SetKeyBuffer(k, false);
    EXPECT_EQ(Id(), 5);
    Ds->Cancel();
  }
}

TEST_F(KeysMem, NoIndexRefusesKeyValues) {
  TMySQLDatabase db2;
  TMemCursor plain({Column("x", MYSQL_TYPE_LONG, 11)}, {{"1"}});
  TKeyDataSet d(&db2, plain);
  d.Open();
  EXPECT_EQ(d.GetIndexFieldCount(), 0);
  try {
    d.SetKeyFields(TMySQLDataSet::kiLookup, {Variant::FromInteger(1)});
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(String(e.what()).find(SNoFieldIndexes), String::npos) << e.what();
  }
  EXPECT_THROW(d.GetIndexField(0), EDatabaseError);
}

TEST_F(KeysMem, LocateComparesTheServersTexts) {
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    Integer id;  // 0: not found
  };
  const TDateTime mar15 = EncodeDate(2024, 3, 15);
  const Case cases[] = {
      {"id", Variant::FromInteger(3), {}, 3},
      {"id", VarArrayOf({Variant::FromInteger(2)}), {}, 2},  // element 0 of an array
      {"name", "bert", {}, 2},
      {"name", "BERT", {}, 0},
      {"name", "BERT", {loCaseInsensitive}, 2},
      {"name", "Bert", {loPartialKey}, 3},  // the first that begins so
      {"name", "be", {loPartialKey, loCaseInsensitive}, 2},
      {"name", "Ber", {}, 0},
      {"id", Variant::FromInteger(0), {loPartialKey}, 0},  // no partial integers
      {"d", Variant::FromDateTime(mar15), {}, 1},
      {"d", "2023-12-31", {}, 2},
      {"amt", Variant::FromDouble(2.5), {}, 1},
      {"amt", Variant::FromDouble(-0.25), {}, 3},
      {"amt", "10.00", {}, 2},
      {"d;name", VarArrayOf({Variant::FromDateTime(mar15), "Berta"}), {}, 3},
      {"d;name", VarArrayOf({Variant::FromDateTime(mar15), "Bertram"}), {}, 0},
      {"name;id", VarArrayOf({"Bert", Variant::FromInteger(5)}), {}, 0},
  };
  const String saved = std::setlocale(LC_ALL, nullptr);
  const char* ci = std::getenv("CI");
  int locales = 0;
  for (const char* locale : {"C", "de_DE.UTF-8", "tr_TR.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      if (ci != nullptr && String(ci) == "true") ADD_FAILURE() << "locale " << locale << " is missing";
      continue;
    }
    ++locales;
    for (const Case& c : cases) {
      Ds->First();
      ASSERT_EQ(Id(), 1);
      const int before = Ds->BeforeScrolls;
      const bool found = Ds->Locate(c.fields, c.values, c.options);
      EXPECT_EQ(found, c.id != 0) << c.fields << " " << VarToStr(c.values) << " " << locale;
      // BeforeScroll once per search.
      EXPECT_EQ(Ds->BeforeScrolls - before, 1) << c.fields;
      EXPECT_EQ(Id(), c.id != 0 ? c.id : 1) << c.fields << " " << VarToStr(c.values) << " " << locale;
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_GE(locales, 1);
}

TEST_F(KeysMem, LookupReturnsToWhereItWas) {
  for (Integer from : {1, 3, 5}) {
    if (from == 1) Ds->First();
    if (from == 3) Ds->SetRecNo(3);
    if (from == 5) Ds->Last();
    ASSERT_EQ(Id(), from);
    EXPECT_EQ(VarToStr(Ds->Lookup("id", Variant::FromInteger(2), "name")), "bert");
    EXPECT_EQ(Id(), from);
    const Variant two = Ds->Lookup("name", "Berta", "id;d");
    ASSERT_TRUE(VarIsArray(two));
    EXPECT_EQ(two.GetElement(0).AsInteger(), 3);
    EXPECT_EQ(DateTimeToSqlDate(two.GetElement(1).AsDateTime(), 1), "2024-03-15");
    EXPECT_TRUE(VarIsNull(Ds->Lookup("id", Variant::FromInteger(42), "name")));
    EXPECT_TRUE(VarIsNull(Ds->Lookup("id", Null(), "name")));
    EXPECT_EQ(Id(), from);
  }
}

TEST_F(KeysMem, FilteredSearchSeesOnlyTheFilteredRows) {
  // A filter of the dataset's own on the cursor: ids above 2 only.
  TExprParser p(Ds.get(), "id > 2", {}, FldTypeMap.data());
  hDBIFilter own = nullptr;
  ASSERT_EQ(Ds->Engine()->AddFilter(Ds->Handle(), 0, 0, false,
                                    reinterpret_cast<pCANExpr>(const_cast<uint8_t*>(p.FilterData().data())),
                                    nullptr, own),
            0);
  ASSERT_EQ(Ds->Engine()->ActivateFilter(Ds->Handle(), own), 0);
  Ds->SetFiltered(true);
  Ds->First();
  ASSERT_EQ(Id(), 3);
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    Integer id;
  };
  const Case cases[] = {
      {"name", "bert", {}, 0},  // id 2 is filtered out
      {"name", "Bertram", {}, 5},
      {"name", "BERTA", {loCaseInsensitive}, 3},
      {"name", "Bertr", {loPartialKey}, 5},
      {"name", "Bertr", {}, 0},
      {"id;name", VarArrayOf({Variant::FromInteger(5), "Bertram"}), {}, 5},
      {"d", Variant::FromDateTime(EncodeDate(2024, 3, 15)), {}, 3},
      {"d", Null(), {}, 4},
  };
  for (const Case& c : cases) {
    Ds->First();
    ASSERT_EQ(Id(), 3);
    const int before = Ds->BeforeScrolls;
    EXPECT_EQ(Ds->Locate(c.fields, c.values, c.options), c.id != 0) << c.fields << " " << VarToStr(c.values);
    EXPECT_EQ(Ds->BeforeScrolls - before, 1);
    // Not found: the record shown stays, with its own values.
    EXPECT_EQ(Id(), c.id != 0 ? c.id : 3) << c.fields << " " << VarToStr(c.values);
    if (c.id == 0) {
      EXPECT_EQ(Ds->FieldByName("name")->AsString(), "Berta");
    }
  }
  // The search's own filter is gone; the dataset's stays.
  EXPECT_EQ(Mem->FFilters.size(), 1u);
  Integer n = 0;
  Ds->First();
  while (!Ds->Eof()) {
    ++n;
    Ds->Next();
  }
  EXPECT_EQ(n, 3);
}

}  // namespace
}  // namespace tarn
