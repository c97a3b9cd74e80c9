// The dataset's filters against the real server: Filter text over every
// operator of the framework's parser, FilterOptions, OnFilterRecord with
// Filtered, a refused text leaving the old filter in force, a filter stored
// while not Filtered, a fetch-on-demand result read whole once filtered, and
// the parent-scroll check of a dataset bound to a parent.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

class FilterServer : public tarn_test::DatasetServerFixture {
 protected:
  static void SetUpTestSuite() {
    DatasetServerFixture::SetUpTestSuite();
    if (Schema().empty()) return;
    Sql("CREATE TABLE f (id INT PRIMARY KEY, n INT, s VARCHAR(20), x INT NULL) CHARACTER SET utf8mb4; "
        "INSERT INTO f VALUES (1, 1, 'abc', NULL), (2, 2, 'Abd', 5), (3, 3, 'b*', NULL), "
        "(4, 4, 'bcd', 7), (5, 5, 'Grüße', NULL), (6, 6, 'ab', 9)");
  }
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Q = NewQuery("SELECT id, n, s, x FROM f ORDER BY id");
  }
  // The ids of the rows the dataset shows, from the first on.
  std::string Ids() {
    std::string r;
    Q->First();
    while (!Q->Eof()) {
      r += (r.empty() ? "" : ",") + Q->FieldByName("id")->AsString();
      Q->Next();
    }
    return r;
  }
  TMySQLQuery* Q = nullptr;  // owned by the fixture's Queries
};

}  // namespace

TEST_F(FilterServer, FilterTextOverEveryOperator) {
  Q->Open();
  Q->SetFiltered(true);
  struct Case { const char* text; TFilterOptions options; const char* ids; };
  const TFilterOptions none{}, ci{foCaseInsensitive}, nopart{foNoPartialCompare};
  const Case cases[] = {
      {"n = 3", none, "3"},
      {"n <> 3", none, "1,2,4,5,6"},
      {"n < 3", none, "1,2"},
      {"n <= 3", none, "1,2,3"},
      {"n > 4", none, "5,6"},
      {"n >= 4 AND n <= 5", none, "4,5"},
      {"n = 1 OR n = 6", none, "1,6"},
      {"NOT (n > 2)", none, "1,2"},
      {"n + 1 = 3", none, "2"},
      {"n - 1 = 3", none, "4"},
      {"n * 2 = 8", none, "4"},
      {"n / 2 = 3", none, "6"},
      {"-n = -2", none, "2"},
      {"n IN (2, 4, 7)", none, "2,4"},
      {"n NOT IN (2, 4)", none, "1,3,5,6"},
      {"x IS NULL", none, "1,3,5"},
      {"x IS NOT NULL", none, "2,4,6"},
      {"x > 5", none, "4,6"},  // NULL is unknown, not false-then-true
      {"s LIKE 'ab%'", none, "1,6"},
      {"s NOT LIKE '%b%'", none, "5"},
      {"s LIKE '?b?'", none, "1,2"},
      {"s LIKE 'gr%'", ci, "5"},
      {"UPPER(s) = 'ABC'", none, "1"},
      {"LOWER(s) = 'abd'", none, "2"},
      {"s = 'Grüße'", none, "5"},
      {"[s] = 'ab'", none, "6"},
      // Partial compare: a trailing '*' matches the values that begin so.
      {"s = 'ab*'", none, "1,6"},
      {"s <> 'ab*'", none, "2,3,4,5"},
      {"s = 'b*'", nopart, "3"},
      {"s = 'ABC'", none, ""},
      {"s = 'ABC'", ci, "1"},
      {"s = 'ab*'", ci, "1,2,6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Q->SetFilterOptions(c.options);
    Q->SetFilterText(c.text);
    EXPECT_EQ(Ids(), c.ids);
  }
  // Unfiltered again: every row.
  Q->SetFiltered(false);
  EXPECT_EQ(Ids(), "1,2,3,4,5,6");
}

TEST_F(FilterServer, ARefusedTextLeavesTheOldFilterInForce) {
  Q->SetFilterText("n > 4");
  Q->SetFiltered(true);
  Q->Open();  // the filter of a closed dataset applies at open
  EXPECT_EQ(Ids(), "5,6");
  EXPECT_THROW(Q->SetFilterText("n >"), EDatabaseError);
  EXPECT_THROW(Q->SetFilterText("nosuchfield = 1"), EDatabaseError);
  EXPECT_EQ(Q->Filter(), "n > 4");
  EXPECT_EQ(Ids(), "5,6");
}

TEST_F(FilterServer, AFilterStoredWhileNotFilteredWaitsForFiltered) {
  Q->Open();
  Q->SetFilterText("n < 3");
  EXPECT_EQ(Ids(), "1,2,3,4,5,6");
  Q->Last();
  Q->SetFiltered(true);  // and the first record shown
  EXPECT_EQ(Q->FieldByName("id")->AsInteger(), 1);
  EXPECT_EQ(Ids(), "1,2");
  Q->SetFilterText("");
  EXPECT_EQ(Ids(), "1,2,3,4,5,6");
}

TEST_F(FilterServer, FindRecordSearchesWithTheFilterOfAnUnfilteredDataset) {
  Q->SetFilterText("x IS NOT NULL");  // rows 2, 4 and 6
  Q->Open();
  ASSERT_FALSE(Q->Filtered());
  auto id = [&] { return Q->FieldByName("id")->AsInteger(); };
  int scrolls = 0;
  Q->AfterScroll = [&](TDataSet*) { ++scrolls; };
  EXPECT_TRUE(Q->FindFirst());
  EXPECT_EQ(id(), 2);
  EXPECT_TRUE(Q->Found());
  EXPECT_EQ(scrolls, 1);
  // The dataset stays unfiltered around the found row.
  Q->Next();
  EXPECT_EQ(id(), 3);
  Q->Prior();
  EXPECT_TRUE(Q->FindNext());
  EXPECT_EQ(id(), 4);
  EXPECT_TRUE(Q->FindNext());
  EXPECT_EQ(id(), 6);
  EXPECT_FALSE(Q->FindNext());
  EXPECT_FALSE(Q->Found());
  EXPECT_EQ(id(), 6);  // a failed search leaves the record
  EXPECT_TRUE(Q->FindPrior());
  EXPECT_EQ(id(), 4);
  EXPECT_TRUE(Q->FindLast());
  EXPECT_EQ(id(), 6);
  Q->AfterScroll = nullptr;
  EXPECT_FALSE(Q->Filtered());
  EXPECT_EQ(Q->RecordCount(), 6);
  EXPECT_EQ(Ids(), "1,2,3,4,5,6");
  // OnFilterRecord joins the search the same way.
  Q->SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName("n")->AsInteger() > 3; });
  Q->First();
  EXPECT_TRUE(Q->FindNext());
  EXPECT_EQ(id(), 4);
  EXPECT_EQ(Ids(), "1,2,3,4,5,6");
  // A Filtered dataset keeps its filters after a search.
  Q->SetFiltered(true);
  EXPECT_TRUE(Q->FindFirst());
  EXPECT_EQ(id(), 4);
  EXPECT_EQ(Ids(), "4,6");
}

TEST_F(FilterServer, OnFilterRecordWithTheTextAndAfterAnException) {
  int calls = 0;
  Q->SetOnFilterRecord([&](TDataSet* D, bool& Accept) {
    ++calls;
    Accept = D->FieldByName("n")->AsInteger() % 2 == 0;
  });
  Q->Open();
  EXPECT_EQ(Ids(), "1,2,3,4,5,6");  // not Filtered: the event is not asked
  EXPECT_EQ(calls, 0);
  Q->SetFiltered(true);
  EXPECT_EQ(Ids(), "2,4,6");
  EXPECT_GT(calls, 0);
  // Both filters: a record passes both.
  Q->SetFilterText("n > 2");
  EXPECT_EQ(Ids(), "4,6");
  // An exception in the handler does not escape; Accept as the handler left it decides.
  Q->SetOnFilterRecord([](TDataSet* D, bool& Accept) {
    if (D->FieldByName("n")->AsInteger() == 4) throw Exception("boom");
    Accept = false;
  });
  EXPECT_EQ(Ids(), "4");
  Q->SetOnFilterRecord(nullptr);
  EXPECT_EQ(Ids(), "3,4,5,6");
}

TEST_F(FilterServer, FilteredReadsAFetchOnDemandResultWhole) {
  Q->Options()->SetFetchOnDemand(true);
  Q->Options()->SetFetchRows(2);
  Q->Open();
  Q->SetFilterText("n >= 5");
  Q->SetFiltered(true);
  EXPECT_FALSE(Q->Options()->FetchOnDemand());
  EXPECT_EQ(Ids(), "5,6");
}

// A test-only descendant bound to a parent, as a nested dataset would be.
class TChildQuery : public TMySQLQuery {
 public:
  using TMySQLQuery::TMySQLQuery;
  void SetParent(TMySQLDataSet* Parent) { FParentDataSet = Parent; }
};

TEST_F(FilterServer, ParentScrollComparesTheParentsBookmarkItself) {
  TMySQLQuery parent;
  parent.SetDatabase(Db.get());
  parent.SQL()->SetText("SELECT seq FROM seq_1_to_300");
  parent.Open();
  TChildQuery child;
  child.SetDatabase(Db.get());
  child.SQL()->SetText("SELECT id FROM f ORDER BY id");
  child.Open();
  child.SetParent(&parent);
  // Two parent rows whose bookmarks hold the same sum of bytes.
  auto sum = [](const TBookmark& B) {
    unsigned s = 0;
    for (uint8_t b : B) s += b;
    return s;
  };
  parent.SetRecNo(2);
  const TBookmark first = parent.GetBookmark();
  TBookmark second;
  for (parent.Next(); !parent.Eof() && second.empty(); parent.Next())
    if (sum(parent.GetBookmark()) == sum(first) && parent.GetBookmark() != first) second = parent.GetBookmark();
  ASSERT_FALSE(second.empty());
  parent.GotoBookmark(first);
  child.DataEvent(deParentScroll, 0);
  EXPECT_EQ(child.FieldByName("id")->AsInteger(), 1);
  // The parent did not move: the child stays where it is.
  child.Last();
  child.DataEvent(deParentScroll, 0);
  EXPECT_EQ(child.FieldByName("id")->AsInteger(), 6);
  // It moved to a row with the same byte sum: the child starts again.
  parent.GotoBookmark(second);
  child.DataEvent(deParentScroll, 0);
  EXPECT_EQ(child.FieldByName("id")->AsInteger(), 1);
}
