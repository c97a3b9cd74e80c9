// The local sort of a dataset's rows against the real server: SortFieldNames
// at open and on an open dataset, the current record kept, every open and
// refresh sorting again, OnCompare deciding the order, and unknown names.
// The expected orders are worked out by hand from the rows below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

class SortServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP TABLE IF EXISTS s; CREATE TABLE s (id INT PRIMARY KEY, name VARCHAR(10), n INT); "
        "INSERT INTO s VALUES (1, 'pear', 30), (2, 'apple', 10), (3, 'fig', NULL), (4, 'apple', 40), "
        "(5, 'kiwi', 20)");
  }

  static constexpr const char* Select = "SELECT id, name, n FROM s ORDER BY id";

  // The ids in dataset order, joined with ","; the current record is kept.
  static std::string Ids(TDataSet* D) {
    const TBookmark here = D->GetBookmark();
    std::string r;
    for (D->First(); !D->Eof(); D->Next()) {
      if (!r.empty()) r += ",";
      r += std::to_string(D->FieldByName("id")->AsInteger());
    }
    if (!here.empty()) D->GotoBookmark(here);
    return r;
  }
};

// The length of a text decides; integers compare the other way round.
void ByLengthThenDescending(TObject*, const Variant& First, const Variant& Second, Integer& Swap) {
  if (First.VType() == varUString && Second.VType() == varUString)
    Swap = static_cast<Integer>(First.AsString().size()) - static_cast<Integer>(Second.AsString().size());
  else
    Swap = Second.AsInteger() - First.AsInteger();
}

}  // namespace

TEST_F(SortServer, SortFieldNamesOrderTheRowsAtOpenAndWhenSet) {
  struct Case {
    const char* names;
    const char* ids;
  };
  const Case cases[] = {
      {"n", "3,2,5,1,4"},  // NULL first
      {"n DESC", "4,1,5,2,3"},
      {"name, n DESC", "4,2,3,5,1"},
      {"\"name\"\tDESC, id asc", "1,5,3,2,4"},
      {"  ", "1,2,3,4,5"},  // no order: the server's
  };
  for (const Case& c : cases) {
    TMySQLQuery* atOpen = NewQuery(Select);
    atOpen->SetSortFieldNames(c.names);
    atOpen->Open();
    EXPECT_EQ(Ids(atOpen), c.ids) << "at open: " << c.names;
    TMySQLQuery* later = Open(Select);
    later->SetSortFieldNames(c.names);
    EXPECT_EQ(Ids(later), c.ids) << "on the open dataset: " << c.names;
  }
}

TEST_F(SortServer, ClearingTheOrderKeepsTheRowsAsTheyAreUntilTheNextOpen) {
  TMySQLQuery* q = NewQuery(Select);
  q->SetSortFieldNames("n DESC");
  q->Open();
  q->SetSortFieldNames("");
  EXPECT_EQ(Ids(q), "4,1,5,2,3");
  q->Close();
  q->Open();
  EXPECT_EQ(Ids(q), "1,2,3,4,5");
}

TEST_F(SortServer, SortingStaysOnTheCurrentRecord) {
  TMySQLQuery* q = Live(Select);
  int before = 0, after = 0;
  q->BeforeScroll = [&](TDataSet*) { ++before; };
  q->AfterScroll = [&](TDataSet*) { ++after; };
  q->Locate("id", Variant::FromInteger(5), TLocateOptions{});
  before = after = 0;
  q->SetSortFieldNames("n");
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 5);
  EXPECT_EQ(q->RecNo(), 3);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  // A pending edit is posted before the rows move, not lost.
  q->Edit();
  q->FieldByName("name")->SetAsString("lime");
  q->SortBy("name, id");
  EXPECT_EQ(q->State(), dsBrowse);
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 5);
  EXPECT_EQ(Sql("SELECT name FROM s WHERE id = 5"), "lime");
  EXPECT_EQ(Ids(q), "2,4,3,5,1");

  // One record: sorted without scrolling.
  TMySQLQuery* one = Open("SELECT id, name, n FROM s WHERE id = 1");
  int scrolls = 0;
  one->BeforeScroll = [&](TDataSet*) { ++scrolls; };
  one->AfterScroll = [&](TDataSet*) { ++scrolls; };
  one->SetSortFieldNames("n DESC");
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(one->FieldByName("id")->AsInteger(), 1);
}

TEST_F(SortServer, EveryOpenAndRefreshSortsAgain) {
  TMySQLQuery* q = NewQuery(Select);
  q->SetSortFieldNames("n DESC");
  q->Open();
  Sql("INSERT INTO s VALUES (6, 'lime', 35)");
  q->Refresh();
  EXPECT_EQ(Ids(q), "4,6,1,5,2,3");
  q->Close();
  Sql("INSERT INTO s VALUES (7, 'plum', 50)");
  q->Open();
  EXPECT_EQ(Ids(q), "7,4,6,1,5,2,3");
}

TEST_F(SortServer, OnCompareDecidesTheOrderAtEverySort) {
  TMySQLQuery* q = Open(Select);
  TObject* sender = nullptr;
  q->OnCompare = [&](TObject* Sender, const Variant& A, const Variant& B, Integer& Swap) {
    sender = Sender;
    ByLengthThenDescending(Sender, A, B, Swap);
  };
  // By the built-in comparison this would be 2,4,3,5,1.
  q->SetSortFieldNames("name, id");
  EXPECT_EQ(sender, q);
  EXPECT_EQ(Ids(q), "3,5,1,4,2");
  Sql("INSERT INTO s VALUES (6, 'plum', 5)");
  q->Refresh();
  EXPECT_EQ(Ids(q), "3,6,5,1,4,2");
  q->Close();
  q->Open();
  EXPECT_EQ(Ids(q), "3,6,5,1,4,2");
  // Taken away, it no longer decides.
  q->OnCompare = nullptr;
  q->SortBy("name, id");
  EXPECT_EQ(Ids(q), "2,4,3,5,1,6");
  q->Refresh();
  EXPECT_EQ(Ids(q), "2,4,3,5,1,6");
}

TEST_F(SortServer, AnUnknownNameRaisesWhenSetAndAtOpen) {
  const std::string message = "Field \"nosuch\" is not found in current dataset";
  TMySQLQuery* q = Open(Select);
  try {
    q->SetSortFieldNames("name, nosuch DESC");
    ADD_FAILURE() << "no exception";
  } catch (const ETarnwellException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  q->Close();
  try {
    q->Open();
    ADD_FAILURE() << "no exception";
  } catch (const ETarnwellException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  EXPECT_FALSE(q->Active());
  q->SetSortFieldNames("n");
  q->Open();
  EXPECT_EQ(Ids(q), "3,2,5,1,4");
}
