// The dataset's index and key machinery against the real server, through a
// small descendant that opens a table cursor: switching the index re-runs
// the SELECT in the new order and keeps the row, ranges through the key
// buffers on one- and two-column indexes become the rows the server selects,
// the same range is not sent twice, and Locate and Lookup over the rows.
// Set-up and changes from another session go through the server's own client.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "framework/rtl/DateUtils.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

// Opens one table by name with its first index; exposes the key calls.
class TKeyTable : public TMySQLDataSet {
 public:
  String TableName;

  using TMySQLDataSet::SetCursorRange;
  using TMySQLDataSet::ResetCursorRange;
  using TMySQLDataSet::SetKeyBuffer;
  using TMySQLDataSet::SetKeyExclusive;
  using TMySQLDataSet::SetKeyFieldCount;
  using TMySQLDataSet::SetKeyFields;
  using TMySQLDataSet::SwitchToIndex;

  // Start and end of a range from values, then sent.
  bool Range(const std::vector<Variant>& Low, const std::vector<Variant>& High) {
    SetKeyFields(kiRangeStart, Low);
    SetKeyFields(kiRangeEnd, High);
    const bool sent = SetCursorRange();
    if (sent) First();
    return sent;
  }

 protected:
  TNativeDataSet* CreateHandle() override {
    hDBICur h = nullptr;
    CheckStatus(Engine()->OpenTable(GetDBHandle(), TableName, "", 0, dbiREADWRITE, dbiOPENSHARED, xltFIELD, false,
                                    nullptr, h, 0, -1, nullptr, false, 25, true, FieldsListRef()));
    return static_cast<TNativeDataSet*>(h);
  }
};

class KeysServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("CREATE TABLE IF NOT EXISTS people (id INT PRIMARY KEY, last VARCHAR(20) NOT NULL, "
        "first VARCHAR(20) NOT NULL, born DATE, score DECIMAL(8,2), KEY by_name (last, first)) "
        "CHARACTER SET utf8mb4; DELETE FROM people; INSERT INTO people VALUES "
        "(1, 'Smith', 'Zoe', '1990-05-01', 1.50), (2, 'Jones', 'Amy', '1985-01-31', 20.00), "
        "(3, 'Smith', 'Adam', '1990-05-01', -3.25), (4, 'Brown', 'Eve', NULL, NULL), "
        "(5, 'Jones', 'Bob', '2001-12-24', 7.00), (6, 'smithers', 'Carl', '1970-07-07', 0.00)");
    T = std::make_unique<TKeyTable>();
    T->SetDatabase(Db.get());
    T->TableName = "people";
  }
  void TearDown() override {
    T.reset();
    DatasetServerFixture::TearDown();
  }

  std::vector<Integer> Ids() {
    std::vector<Integer> r;
    T->First();
    while (!T->Eof()) {
      r.push_back(T->FieldByName("id")->AsInteger());
      T->Next();
    }
    return r;
  }
  Integer Id() { return T->FieldByName("id")->AsInteger(); }

  std::unique_ptr<TKeyTable> T;
};

using Ints = std::vector<Integer>;

TEST_F(KeysServer, SwitchingTheIndexReordersAndKeepsTheRow) {
  T->Open();
  EXPECT_EQ(Ids(), (Ints{1, 2, 3, 4, 5, 6}));
  T->SetRecNo(5);
  ASSERT_EQ(Id(), 5);
  int before = 0, after = 0;
  T->BeforeScroll = [&](TDataSet*) { ++before; };
  T->AfterScroll = [&](TDataSet*) { ++after; };
  T->SwitchToIndex("by_name", "");
  EXPECT_EQ(Id(), 5);  // the same row, now in its new place
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(T->GetIndexFieldCount(), 2);
  EXPECT_EQ(T->GetIndexField(0)->FieldName(), "last");
  EXPECT_EQ(T->GetIndexField(1)->FieldName(), "first");
  T->BeforeScroll = nullptr;
  T->AfterScroll = nullptr;
  // The server's order (its collation ignores letter case).
  EXPECT_EQ(Ids(), (Ints{4, 2, 5, 3, 1, 6}));
  EXPECT_THROW(T->SwitchToIndex("no_such_index", ""), EMySQLDatabaseError);
}

TEST_F(KeysServer, RangesSelectTheRowsOfTheKey) {
  T->Open();
  // One column: the primary key, both ends inclusive.
  EXPECT_TRUE(T->Range({Variant::FromInteger(2)}, {Variant::FromInteger(4)}));
  EXPECT_EQ(Ids(), (Ints{2, 3, 4}));
  EXPECT_EQ(T->RecordCount(), 3);
  // Exclusive ends and an open end, set through key editing.
  T->SetKeyBuffer(TMySQLDataSet::kiRangeStart, true);
  T->FieldByName("id")->SetAsInteger(2);
  T->SetKeyExclusive(true);
  T->Post();
  T->SetKeyBuffer(TMySQLDataSet::kiRangeEnd, true);
  T->Post();  // nothing set: no upper bound
  ASSERT_TRUE(T->SetCursorRange());
  EXPECT_EQ(Ids(), (Ints{3, 4, 5, 6}));
  EXPECT_TRUE(T->ResetCursorRange());
  EXPECT_FALSE(T->ResetCursorRange());  // nothing left to remove
  T->First();
  EXPECT_EQ(Ids(), (Ints{1, 2, 3, 4, 5, 6}));

  // Two columns: equal first fields, a range on the second.
  T->SwitchToIndex("by_name", "");
  EXPECT_TRUE(T->Range({"Jones"}, {"Jones"}));
  EXPECT_EQ(Ids(), (Ints{2, 5}));
  EXPECT_TRUE(T->Range({"Smith", "B"}, {"Smith", "Zz"}));
  EXPECT_EQ(Ids(), (Ints{1}));
  // A key field count narrows the key to its first field.
  T->SetKeyBuffer(TMySQLDataSet::kiRangeStart, false);
  T->SetKeyFieldCount(1);
  T->Post();
  T->SetKeyBuffer(TMySQLDataSet::kiRangeEnd, false);
  T->SetKeyFieldCount(1);
  T->Post();
  ASSERT_TRUE(T->SetCursorRange());
  T->First();
  EXPECT_EQ(Ids(), (Ints{3, 1}));

  // A text bound with a quote and a backslash reaches the server as a value.
  EXPECT_TRUE(T->Range({"O'Neil\\"}, {"O'Neil\\"}));
  EXPECT_EQ(Ids(), Ints{});
}

TEST_F(KeysServer, TheSameRangeIsSentOnce) {
  T->Open();
  ASSERT_TRUE(T->Range({Variant::FromInteger(1)}, {Variant::FromInteger(3)}));
  EXPECT_EQ(Ids(), (Ints{1, 2, 3}));
  // A row another session deletes inside the range goes only when a range
  // reaches the server again.
  Sql("DELETE FROM people WHERE id = 3");
  EXPECT_FALSE(T->Range({Variant::FromInteger(1)}, {Variant::FromInteger(3)}));
  EXPECT_EQ(Ids(), (Ints{1, 2, 3}));  // the rows of the first SELECT
  EXPECT_TRUE(T->Range({Variant::FromInteger(1)}, {Variant::FromInteger(4)}));
  EXPECT_EQ(Ids(), (Ints{1, 2, 4}));
}

TEST_F(KeysServer, LocateAndLookupOverTheRows) {
  T->Open();
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    Integer id;
  };
  const Case cases[] = {
      {"last;first", VarArrayOf({"Smith", "Adam"}), {}, 3},
      {"last", "smith", {}, 0},
      {"last", "smith", {loCaseInsensitive}, 1},
      {"last", "smi", {loPartialKey}, 6},
      {"last", "SMITHE", {loPartialKey, loCaseInsensitive}, 6},
      {"born", Variant::FromDateTime(EncodeDate(1985, 1, 31)), {}, 2},
      {"score", Variant::FromDouble(-3.25), {}, 3},
      {"score", Variant::FromInteger(7), {}, 5},
      {"id", Variant::FromInteger(4), {loPartialKey}, 4},
      {"id", Variant::FromInteger(9), {}, 0},
  };
  for (const Case& c : cases) {
    T->First();
    EXPECT_EQ(T->Locate(c.fields, c.values, c.options), c.id != 0) << c.fields << " " << VarToStr(c.values);
    EXPECT_EQ(Id(), c.id != 0 ? c.id : 1) << c.fields << " " << VarToStr(c.values);
  }
  T->SetRecNo(4);
  EXPECT_EQ(VarToStr(T->Lookup("last;first", VarArrayOf({"Jones", "Bob"}), "id")), "5");
  EXPECT_EQ(Id(), 4);
  T->Last();
  const Variant v = T->Lookup("id", Variant::FromInteger(1), "first;score");
  ASSERT_TRUE(VarIsArray(v));
  EXPECT_EQ(VarToStr(v.GetElement(0)), "Zoe");
  EXPECT_DOUBLE_EQ(v.GetElement(1).AsDouble(), 1.5);
  EXPECT_EQ(Id(), 6);
}

}  // namespace
