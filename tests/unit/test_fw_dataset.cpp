// The dataset machinery over an in-memory dataset: opening and closing,
// the buffer ring, bookmarks, editing flows and their error actions.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/unit/MemDataSet.h"

namespace tarn {
namespace {

using memtest::TMemDataSet;

// Records the order of the dataset's events into the dataset's own log.
void HookEvents(TMemDataSet& ds) {
  // The handlers write into the same Log that the dataset uses for its own virtual calls, which
  // yields one combined sequence. They hold a reference to ds, so the dataset must not be moved or
  // copied once hooked. Tests that look at a single operation hook late and clear the log just
  // before it.
  auto log = [&ds](const char* name) { return [&ds, name](TDataSet*) { ds.Log.push_back(name); }; };
  ds.BeforeOpen = log("BeforeOpen");
  ds.AfterOpen = log("AfterOpen");
  ds.BeforeClose = log("BeforeClose");
  ds.AfterClose = log("AfterClose");
  ds.BeforeEdit = log("BeforeEdit");
  ds.AfterEdit = log("AfterEdit");
  ds.BeforeInsert = log("BeforeInsert");
  ds.AfterInsert = log("AfterInsert");
  ds.BeforePost = log("BeforePost");
  ds.AfterPost = log("AfterPost");
  ds.BeforeCancel = log("BeforeCancel");
  ds.AfterCancel = log("AfterCancel");
  ds.BeforeDelete = log("BeforeDelete");
  ds.AfterDelete = log("AfterDelete");
  ds.BeforeRefresh = log("BeforeRefresh");
  ds.AfterRefresh = log("AfterRefresh");
  ds.BeforeScroll = log("BeforeScroll");
  ds.AfterScroll = log("AfterScroll");
  ds.OnNewRecord = log("OnNewRecord");
}

// The log without the fetches, which tests check separately.
std::vector<String> Flow(const TMemDataSet& ds) {
  std::vector<String> r;
  // rfind with position 0 can match only at the start of the text, which makes it a prefix test.
  // Entries that carry more text after "GetRecord" are dropped as well.
  for (const String& s : ds.Log)
    if (s.rfind("GetRecord", 0) != 0) r.push_back(s);
  return r;
}

// Rows "1".."n" with names "a", "b", ...
void Fill(TMemDataSet& ds, int n) {
  // With n = 0 the columns are still defined, giving an empty dataset that has fields. The names
  // stay letters up to 26 rows; row 3, for example, is "3", "c".
  ds.Columns = {{"ID", ftInteger}, {"NAME", ftString, 10}};
  for (int i = 1; i <= n; ++i) ds.AddRow({std::to_string(i), String(1, static_cast<char>('a' + i - 1))});
}

// Reads the active record. Fill gives each row its own ID, so the tests use this as a check of
// where the dataset stands.
Integer Id(TDataSet& ds) { return ds.FieldByName("ID")->AsInteger(); }

// Plays the part of a data-aware control: its buffer count sets the size of the dataset's ring,
// and the counters tell how often it was notified. Opening already notifies the link, so tests
// compare against counts taken beforehand.
class TWindowLink : public TDataLink {
 public:
  int Changes = 0, Scrolls = 0, Actives = 0;
  std::vector<TDataEvent> Events;

 protected:
  void ActiveChanged() override { ++Actives; }
  void DataSetChanged() override { ++Changes; }
  void DataSetScrolled(Integer) override { ++Scrolls; }
};

// ---- opening and closing ---------------------------------------------------------

TEST(DataSetOpen, EventsAndVirtualCallsInOrder) {
  TMemDataSet ds;
  Fill(ds, 2);
  HookEvents(ds);
  ds.Open();
  // The state change is announced once the cursor stands at the first record, and AfterOpen comes
  // before the first AfterScroll, so an AfterOpen handler runs ahead of any scroll handler.
  EXPECT_EQ(Flow(ds), (std::vector<String>{"BeforeOpen", "OpenCursor", "InternalOpen", "InternalInitFieldDefs",
                                           "InternalFirst", "deUpdateState", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(Id(ds), 1);
  EXPECT_EQ(ds.BufferCount(), 1);
  EXPECT_EQ(ds.AllocCount, 2);  // one buffer and the spare
  ds.Log.clear();
  ds.Close();
  // The state leaves browse before the cursor is closed, so whoever reacts to deUpdateState
  // already sees a closed dataset while the cursor still exists.
  EXPECT_EQ(Flow(ds), (std::vector<String>{"BeforeClose", "deUpdateState", "CloseCursor", "InternalClose", "AfterClose"}));
  EXPECT_EQ(ds.FreeCount, ds.AllocCount);
  EXPECT_EQ(ds.Fields()->Count(), 0);  // the dataset's own fields go with the cursor
}

TEST(DataSetOpen, EmptyDatasetIsAtBothEndsAndSendsNoScroll) {
  TMemDataSet ds;
  Fill(ds, 0);
  HookEvents(ds);
  ds.Open();
  // Without rows Bof and Eof hold together. The fields still exist because they come from the
  // columns, so reading one gives null and not an error; moving reports 0 records moved, while
  // deleting raises.
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "AfterScroll"), 0);
  EXPECT_TRUE(ds.FieldByName("ID")->IsNull());
  EXPECT_EQ(ds.MoveBy(1), 0);
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(DataSetOpen, FieldSettingsChangeOnlyWhileClosed) {
  TMemDataSet ds;
  Fill(ds, 1);
  EXPECT_EQ(ds.FieldNoOfs(), 1);
  EXPECT_FALSE(ds.ObjectView());
  EXPECT_FALSE(ds.SparseArrays());
  ds.SetObjectView(true);
  ds.SetSparseArrays(true);
  ds.Open();
  // Assigning a different value while open raises. The setter compares first, so assigning the
  // present value passes even on an open dataset, as the SetObjectView(true) below shows.
  EXPECT_THROW(ds.SetObjectView(false), EDatabaseError);
  EXPECT_THROW(ds.SetSparseArrays(false), EDatabaseError);
  EXPECT_NO_THROW(ds.SetObjectView(true));  // no change, no check
  EXPECT_TRUE(ds.ObjectView());
  EXPECT_TRUE(ds.SparseArrays());
  ds.Close();
}

TEST(DataSetOpen, FieldDefsUpdateOnClosedDatasetUsesInfoQuery) {
  TMemDataSet ds;
  Fill(ds, 1);
  ds.FieldDefs()->Update();
  // A closed dataset reads its definitions through a cursor opened just for information.
  // InternalOpen does not appear, no fields are bound and the dataset stays inactive.
  EXPECT_EQ(ds.Log, (std::vector<String>{"OpenCursor(info)", "InternalInitFieldDefs", "CloseCursor"}));
  EXPECT_EQ(ds.FieldDefs()->Count(), 2);
  EXPECT_FALSE(ds.Active());
}

TEST(DataSetOpen, APropertyChangeMakesTheNextFieldDefsUpdateReadAgain) {
  // DataEvent is not public in the base, so the using declaration makes it callable from the test,
  // which can then announce a property change itself.
  struct TRenamed : TMemDataSet {
    using TMemDataSet::DataEvent;
  } ds;
  Fill(ds, 1);
  ds.FieldDefs()->Update();
  ASSERT_EQ(ds.FieldDefs()->Count(), 2);
  // The new column alone goes unnoticed, since the definitions count as up to date. The count goes
  // 2, 2 and, only after dePropertyChange, 3.
  ds.Columns.push_back({"EXTRA", ftInteger});
  ds.FieldDefs()->Update();  // still up to date: not read again
  EXPECT_EQ(ds.FieldDefs()->Count(), 2);
  // A closed table given another name, a query another text.
  ds.DataEvent(dePropertyChange, 0);
  ds.FieldDefs()->Update();
  ASSERT_EQ(ds.FieldDefs()->Count(), 3);
  EXPECT_EQ(ds.FieldDefs()->Items(2)->Name(), "EXTRA");
}

TEST(DataSetOpen, FailingOpenLeavesDatasetClosedWithBuffersFreed) {
  TMemDataSet ds;
  Fill(ds, 3);
  // OnCalcFields runs while records are fetched, so the open fails late, with the cursor open and
  // buffers allocated. That makes the checks below cover the whole way back, not just an early
  // refusal.
  ds.OnCalcFields = [](TDataSet*) { throw EDatabaseError("calc failed"); };
  auto* calc = new TIntegerField(&ds);
  calc->SetFieldName("C");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(&ds);
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(ds.IsCursorOpenForTest());
  EXPECT_EQ(ds.FreeCount, ds.AllocCount);
}

TEST(DataSetOpen, FieldsMadeByAFailedOpenGoWithIt) {
  TMemDataSet ds;
  // SQ is filled by OnCalcFields and not by the row, which is why AddRow passes one value for two
  // columns. The handler reads fail by reference, so the same handler fails the first open and
  // computes 4 in the second.
  ds.Columns = {{"ID", ftInteger}, {"SQ", ftInteger, 0, false, true}};
  ds.AddRow({"2"});
  bool fail = true;
  ds.OnCalcFields = [&](TDataSet* d) {
    if (fail) throw EDatabaseError("calc failed");
    d->FieldByName("SQ")->SetAsInteger(4);
  };
  EXPECT_THROW(ds.Open(), EDatabaseError);  // inside InternalOpen, after the fields were made
  EXPECT_FALSE(ds.Active());
  // The list must be empty here. Fields left from the failed attempt would still be there at the
  // next open, which has to build its own set and report DefaultFields as true.
  EXPECT_EQ(ds.Fields()->Count(), 0);
  fail = false;
  ds.Open();
  EXPECT_TRUE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldByName("SQ")->AsInteger(), 4);
  ds.Close();
  EXPECT_EQ(ds.Fields()->Count(), 0);
  EXPECT_EQ(ds.FreeCount, ds.AllocCount);
}

TEST(DataSetOpen, OperationsNeedTheRightState) {
  TMemDataSet ds;
  Fill(ds, 1);
  EXPECT_THROW(ds.CheckActive(), EDatabaseError);
  ds.Open();
  EXPECT_THROW(ds.CheckInactive(), EDatabaseError);
  try {
    ds.FieldByName("ID")->SetAsInteger(5);
    // Reached only if the write was accepted outside an edit. FAIL also returns from the test, so
    // a missing exception cannot pass unnoticed.
    FAIL();
  } catch (EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
}

// ---- the ring -----------------------------------------------------------------------

struct TRingCase {
  int Rows;
  int Buffers;
};

class DataSetRing : public ::testing::TestWithParam<TRingCase> {};

TEST_P(DataSetRing, WalksForwardAndBackAcrossTheRing) {
  const TRingCase c = GetParam();
  TMemDataSet ds;
  Fill(ds, c.Rows);
  TDataSource src;
  src.SetDataSet(&ds);
  TWindowLink link;
  link.SetBufferCount(c.Buffers);
  link.SetDataSource(&src);
  ds.Open();
  EXPECT_EQ(ds.BufferCount(), c.Buffers);
  EXPECT_EQ(ds.BufferRecordCount(), std::min(c.Rows, c.Buffers));
  EXPECT_EQ(link.RecordCount(), std::min(c.Rows, c.Buffers));
  std::vector<Integer> seen;
  // Next on the last record moves nowhere and only sets Eof, so with 7 rows the loop runs seven
  // times and sees each row once. With a single row this also needs Open to leave Eof false.
  while (!ds.Eof()) {
    seen.push_back(Id(ds));
    // RecNo counts from 1: the first row is seen when the vector has just grown to size 1.
    EXPECT_EQ(ds.RecNo(), static_cast<Integer>(seen.size()));
    EXPECT_GE(link.ActiveRecord(), 0);
    EXPECT_LT(link.ActiveRecord(), c.Buffers);
    ds.Next();
  }
  std::vector<Integer> expected;
  for (int i = 1; i <= c.Rows; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Id(ds), c.Rows);  // Eof stays on the last record
  seen.clear();
  // Last must leave Bof false even when there is one row, or the backward loop would end before it
  // has seen anything.
  ds.Last();
  while (!ds.Bof()) {
    seen.push_back(Id(ds));
    ds.Prior();
  }
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Id(ds), 1);
  // MoveBy returns the distance really covered, with its sign. With 7 rows a request for 100 from
  // row 1 gives 6, and one for -100 from row 7 gives -6.
  EXPECT_EQ(ds.MoveBy(100), c.Rows - 1);
  EXPECT_EQ(Id(ds), c.Rows);
  EXPECT_EQ(ds.MoveBy(-100), -(c.Rows - 1));
  EXPECT_EQ(Id(ds), 1);
  ds.Close();
  EXPECT_EQ(ds.FreeCount, ds.AllocCount);
}

// The shapes cover a ring larger than the data, one that fits exactly, one that has to scroll, and
// a ring of a single buffer, where each step replaces the whole content.
INSTANTIATE_TEST_SUITE_P(Shapes, DataSetRing,
                         ::testing::Values(TRingCase{1, 1}, TRingCase{1, 3}, TRingCase{2, 3}, TRingCase{7, 3},
                                           TRingCase{7, 1}, TRingCase{3, 3}));

TEST(DataSetRingEvents, MoveBySendsOneScrollEventAndScrollEvents) {
  TMemDataSet ds;
  Fill(ds, 6);
  TDataSource src;
  src.SetDataSet(&ds);
  TWindowLink link;
  link.SetBufferCount(2);
  link.SetDataSource(&src);
  ds.Open();
  HookEvents(ds);
  ds.Log.clear();
  // The sum of both counters is compared because a long move may reach the link as a scroll or as
  // a change. What matters is that it is one notification and not three.
  const int before = link.Scrolls + link.Changes;
  EXPECT_EQ(ds.MoveBy(3), 3);
  EXPECT_EQ(link.Scrolls + link.Changes, before + 1);
  EXPECT_EQ(Flow(ds), (std::vector<String>{"BeforeScroll", "AfterScroll"}));
  EXPECT_EQ(Id(ds), 4);
  // Moving from row 1 to row 4 with two buffers leaves rows 3 and 4 in the ring, so the active
  // record is at index 1.
  EXPECT_EQ(link.ActiveRecord(), 1);
}

TEST(DataSetRingEvents, LinkAskingForMoreBuffersWhileOpenRefillsTheRing) {
  TMemDataSet ds;
  Fill(ds, 5);
  TDataSource src;
  src.SetDataSet(&ds);
  TWindowLink link;
  link.SetDataSource(&src);
  ds.Open();
  ds.MoveBy(2);
  // The link starts with one buffer, so the ring grows from 1 to 4 around row 3 and then shrinks
  // back to 1. The current record must survive both, and the buffers dropped by shrinking must be
  // freed too, as the last check shows.
  link.SetBufferCount(4);
  EXPECT_EQ(ds.BufferCount(), 4);
  EXPECT_EQ(ds.BufferRecordCount(), 4);
  EXPECT_EQ(Id(ds), 3);
  link.SetBufferCount(1);
  EXPECT_EQ(ds.BufferCount(), 1);
  EXPECT_EQ(Id(ds), 3);
  ds.Close();
  EXPECT_EQ(ds.FreeCount, ds.AllocCount);
}

// ---- Resync, bookmarks -----------------------------------------------------------

TEST(DataSetResync, ExactOnAVanishedRecordRaisesRecordNotFound) {
  TMemDataSet ds;
  Fill(ds, 4);
  ds.Open();
  ds.MoveBy(1);
  // Vanish takes a zero-based row index, so 1 is the current record with ID 2. The dataset is not
  // told; it finds out in Resync, where rmExact forbids a neighbour as replacement.
  ds.Vanish(1);
  try {
    ds.Resync(TResyncModes{rmExact});
    FAIL();
  } catch (EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record not found");
  }
}

TEST(DataSetResync, WithoutModesAVanishedRecordMovesToTheNearestOne) {
  TMemDataSet ds;
  Fill(ds, 4);
  ds.Open();
  ds.MoveBy(1);
  ds.Vanish(1);
  ds.Resync(TResyncModes{});
  EXPECT_EQ(Id(ds), 3);
  ds.Last();
  // Index 3 is still the row with ID 4 although row 2 vanished earlier: vanished rows keep their
  // place, so indexes do not shift.
  ds.Vanish(3);
  ds.Resync(TResyncModes{});
  EXPECT_EQ(Id(ds), 3);  // no next one: the prior
  for (size_t i = 0; i < ds.Rows.size(); ++i) ds.Vanish(i);
  ds.Resync(TResyncModes{});
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(DataSetResync, CenterPutsTheRecordInTheMiddleOfTheRing) {
  TMemDataSet ds;
  Fill(ds, 9);
  TDataSource src;
  src.SetDataSet(&ds);
  TWindowLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&src);
  ds.Open();
  ds.SetRecNo(6);
  EXPECT_EQ(Id(ds), 6);
  // With nine rows and five buffers, record 6 sits at index 2 of a ring holding 4 to 8. Record 1
  // has nothing before it and stays at index 0. For record 8 only one row follows, so the ring
  // holds 5 to 9 and the record is at index 3.
  EXPECT_EQ(ds.ActiveRecord(), 2);
  ds.SetRecNo(1);
  EXPECT_EQ(ds.ActiveRecord(), 0);
  // Near the end the ring fills from before the record.
  ds.SetRecNo(8);
  EXPECT_EQ(Id(ds), 8);
  EXPECT_EQ(ds.BufferRecordCount(), 5);
  EXPECT_EQ(ds.ActiveRecord(), 3);
}

TEST(DataSetBookmarks, GotoComparesAndValidity) {
  TMemDataSet ds;
  Fill(ds, 5);
  ds.Open();
  ds.MoveBy(3);
  const TBookmark b4 = ds.GetBookmark();
  ds.First();
  const TBookmark b1 = ds.GetBookmark();
  ASSERT_EQ(b4.size(), 8u);
  ds.GotoBookmark(b4);
  EXPECT_EQ(Id(ds), 4);
  // Bookmarks compare by record position, so the one for row 1 is less than the one for row 4. Two
  // empty bookmarks are equal, and an empty one sorts after a real one: -1 with the empty one on
  // the right, 1 with it on the left.
  EXPECT_LT(ds.CompareBookmarks(b1, b4), 0);
  EXPECT_EQ(ds.CompareBookmarks(b4, b4), 0);
  EXPECT_EQ(ds.CompareBookmarks(TBookmark(), TBookmark()), 0);
  EXPECT_EQ(ds.CompareBookmarks(b1, TBookmark()), -1);
  EXPECT_EQ(ds.CompareBookmarks(TBookmark(), b1), 1);
  EXPECT_TRUE(ds.BookmarkValid(b1));
  ds.Vanish(0);
  EXPECT_FALSE(ds.BookmarkValid(b1));
  EXPECT_THROW(ds.GotoBookmark(b1), EDatabaseError);
  // A record being inserted has no stored row yet, so there is nothing a bookmark could point to
  // and an empty one is returned.
  ds.Insert();
  EXPECT_TRUE(ds.GetBookmark().empty());
  ds.Cancel();
}

// ---- editing flows ------------------------------------------------------------------

TEST(DataSetEditing, EditPostOrderAndStoredValue) {
  TMemDataSet ds;
  Fill(ds, 3);
  ds.Open();
  ds.Next();
  HookEvents(ds);
  ds.Log.clear();
  ds.Edit();
  EXPECT_EQ(Flow(ds), (std::vector<String>{"BeforeEdit", "InternalEdit", "deUpdateState", "deRecordChange", "AfterEdit"}));
  ds.FieldByName("NAME")->SetAsString("B2");
  EXPECT_TRUE(ds.Modified());
  ds.Log.clear();
  ds.Post();
  // deUpdateRecord goes out first, which lets linked controls hand over pending input before
  // BeforePost looks at the record. The state changes only after InternalPost has succeeded.
  EXPECT_EQ(Flow(ds), (std::vector<String>{"deUpdateRecord", "BeforePost", "InternalPost", "deUpdateState", "AfterPost"}));
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RowText(1, 1), "B2");
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "B2");
  // While the dataset is open, the ring's buffers and one spare stay allocated, here two in total.
  // Any further difference would be the copy of the old record made for the edit.
  EXPECT_EQ(ds.FreeCount + ds.BufferCount() + 1, ds.AllocCount);  // the old-record copy was freed
}

// A text with zero bytes goes through the framework's record buffers whole:
// read, edited, found by Locate and posted.
TEST(DataSetEditing, ATextWithZeroBytesIsKeptWhole) {
  TMemDataSet ds;
  ds.Columns = {{"ID", ftInteger}, {"NAME", ftString, 4}};
  // The lengths are passed explicitly because a plain literal would end at its first zero byte.
  // start fills the 4 bytes of NAME completely, so there is no room left for a terminator either.
  const String middle("a\0b", 3), start("\0xyz", 4);
  ds.AddRow({"1", "a"});
  ds.AddRow({"2", middle});
  ds.Open();
  // Row 1 holds "a", which is what middle looks like when cut at its zero byte. A comparison that
  // stopped there would find row 1 and not row 2.
  ASSERT_TRUE(ds.Locate("NAME", Variant(middle), TLocateOptions()));
  EXPECT_EQ(Id(ds), 2);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), middle);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString(start);
  ds.Post();
  EXPECT_EQ(ds.RowText(1, 1), start);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), start);
}

TEST(DataSetEditing, InsertPlacesTheRecordBeforeTheActiveOne) {
  TMemDataSet ds;
  Fill(ds, 3);
  ds.Open();
  ds.Next();
  HookEvents(ds);
  ds.Log.clear();
  ds.Insert();
  EXPECT_EQ(Flow(ds), (std::vector<String>{"BeforeInsert", "BeforeScroll", "InternalInsert", "deUpdateState",
                                           "DoOnNewRecord", "OnNewRecord", "AfterInsert", "AfterScroll"}));
  EXPECT_EQ(ds.State(), dsInsert);
  // The new record has no position among the stored rows until it is posted, so RecNo is -1. Row 2
  // was active, and the posted row ends up between 1 and 2.
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_EQ(ds.UpdateStatus(), usInserted);
  ds.FieldByName("ID")->SetAsInteger(10);
  ds.Post();
  EXPECT_EQ(Id(ds), 10);
  std::vector<String> ids;
  for (size_t i = 0; i < ds.Rows.size(); ++i) ids.push_back(ds.RowText(i, 0));
  EXPECT_EQ(ids, (std::vector<String>{"1", "10", "2", "3"}));
}

TEST(DataSetEditing, AppendAddsAtTheEndAndCancelRestoresTheView) {
  TMemDataSet ds;
  Fill(ds, 3);
  ds.Open();
  ds.Append();
  EXPECT_TRUE(ds.FieldByName("ID")->IsNull());
  ds.FieldByName("ID")->SetAsInteger(4);
  ds.Post();
  EXPECT_EQ(ds.RowText(3, 0), "4");
  EXPECT_EQ(Id(ds), 4);
  ds.First();
  ds.Next();
  HookEvents(ds);
  ds.Log.clear();
  ds.Insert();
  // Discards what Insert logged, so that the next comparison starts at Cancel.
  ds.Log.clear();
  ds.Cancel();
  // Cancelling an insert goes back to the record that was active before, hence
  // InternalGotoBookmark. Cancelling an edit has no such step, because the dataset never left its
  // record.
  EXPECT_EQ(Flow(ds), (std::vector<String>{"BeforeCancel", "InternalGotoBookmark", "InternalCancel", "deUpdateState", "AfterCancel"}));
  EXPECT_EQ(Id(ds), 2);
  EXPECT_EQ(ds.Rows.size(), 4u);
}

TEST(DataSetEditing, EmptyDatasetInsertAndCancel) {
  TMemDataSet ds;
  Fill(ds, 0);
  ds.Open();
  ds.Edit();  // nothing to edit: inserts
  EXPECT_EQ(ds.State(), dsInsert);
  // The unsaved record counts while it is being inserted, so the dataset is not empty until Cancel
  // takes it away again.
  EXPECT_FALSE(ds.IsEmpty());
  ds.Cancel();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof());
}

TEST(DataSetEditing, DeleteOrderAndNextRecordShown) {
  TMemDataSet ds;
  Fill(ds, 3);
  ds.Open();
  ds.Next();
  HookEvents(ds);
  ds.Log.clear();
  ds.Delete();
  EXPECT_EQ(Flow(ds), (std::vector<String>{"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}));
  // The record after the deleted one moves up: deleting 2 shows 3. Deleting 3, now the last, falls
  // back to 1, and deleting that leaves the dataset empty.
  EXPECT_EQ(Id(ds), 3);
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Delete();
  EXPECT_EQ(Id(ds), 1);
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
}

TEST(DataSetEditing, NavigationPostsAModifiedEditAndCancelsAnUntouchedOne) {
  TMemDataSet ds;
  Fill(ds, 3);
  ds.Open();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("x");
  // Leaving the record settles the edit. Modified decides how: the changed name is posted here,
  // while the untouched edit below is cancelled and never reaches InternalPost.
  ds.Next();
  EXPECT_EQ(ds.RowText(0, 1), "x");
  ds.Edit();
  ds.Log.clear();
  ds.Next();
  EXPECT_NE(std::find(ds.Log.begin(), ds.Log.end(), "InternalCancel"), ds.Log.end());
  EXPECT_EQ(std::find(ds.Log.begin(), ds.Log.end(), "InternalPost"), ds.Log.end());
}

TEST(DataSetEditing, RequiredFieldWithoutValueRefusesThePost) {
  TMemDataSet ds;
  ds.Columns = {{"ID", ftInteger, 0, true}};
  ds.Open();
  ds.Insert();
  try {
    ds.Post();
    FAIL();
  } catch (EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  // The check runs before anything is written, and the dataset stays in insert state so that the
  // value can be supplied and Post tried again.
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_TRUE(ds.Rows.empty());
}

TEST(DataSetEditing, VetoedPostShowsTheStoredRecordAgain) {
  TMemDataSet ds;
  Fill(ds, 2);
  // Refusing through Allow is not an error: Post returns normally and ends the edit, but the typed
  // "zz" is dropped and the buffer shows the stored "a" again.
  ds.OnPosting = [](bool& Allow) { Allow = false; };
  ds.Open();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("zz");
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "a");
  EXPECT_EQ(ds.RowText(0, 1), "a");
}

struct TActionCase {
  const char* Name;
  TDataAction Action;
  // Failures is how many times the operation is made to fail, Attempts how many internal calls
  // must result. Abort says whether the exception, if Throws is set, is EAbort or the database
  // error itself.
  int Failures;
  bool Throws;
  bool Abort;
  int Attempts;
};

class DataSetErrorActions : public ::testing::TestWithParam<TActionCase> {};

TEST_P(DataSetErrorActions, PostDeleteAndEditFollowTheChosenAction) {
  const TActionCase c = GetParam();
  auto count = [](const TMemDataSet& ds, const char* what) {
    return static_cast<int>(std::count(ds.Log.begin(), ds.Log.end(), what));
  };
  // Runs one operation with an empty log, checks the kind of exception against the case, then
  // counts the internal calls. The same helper serves Edit, Post and Delete, so the three have to
  // behave alike.
  auto check = [&](const std::function<void()>& op, TMemDataSet& ds, const char* what) {
    ds.Log.clear();
    if (c.Throws) {
      try {
        op();
        ADD_FAILURE() << c.Name;
      } catch (EAbort&) {
        EXPECT_TRUE(c.Abort) << c.Name;
      } catch (EDatabaseError& e) {
        EXPECT_FALSE(c.Abort) << c.Name;
        EXPECT_NE(String(e.what()).find("failed"), String::npos);
      }
    } else {
      op();
    }
    EXPECT_EQ(count(ds, what), c.Attempts) << c.Name << " " << what;
  };
  TMemDataSet ds;
  Fill(ds, 3);
  int calls = 0;
  auto handler = [&](TDataSet*, EDatabaseError&, TDataAction& a) {
    ++calls;
    a = c.Action;
  };
  ds.OnPostError = ds.OnDeleteError = ds.OnEditError = handler;
  ds.Open();
  ds.FailEdits = c.Failures;
  check([&] { ds.Edit(); }, ds, "InternalEdit");
  EXPECT_EQ(ds.State(), c.Throws ? dsBrowse : dsEdit);
  // After a failed edit the dataset is still browsing, but Post needs edit state. The planned
  // failure has been used up by the first call, so this Edit goes through.
  if (ds.State() != dsEdit) {
    ds.Edit();
  }
  ds.FieldByName("NAME")->SetAsString("n");
  ds.FailPosts = c.Failures;
  check([&] { ds.Post(); }, ds, "InternalPost");
  EXPECT_EQ(ds.State(), c.Throws ? dsEdit : dsBrowse);
  EXPECT_EQ(ds.RowText(0, 1), c.Throws ? "a" : "n");
  // Needed after a failed Post, which leaves the edit open. After a successful one the dataset is
  // already browsing and there is nothing to cancel.
  ds.Cancel();
  ds.FailDeletes = c.Failures;
  check([&] { ds.Delete(); }, ds, "InternalDelete");
  EXPECT_EQ(ds.Rows.size(), c.Throws ? 3u : 2u);
  // The handler is called once for each failure in each of the three operations: 3 calls for fail
  // and abort, 6 for retry.
  EXPECT_EQ(calls, 3 * c.Failures);
}

// Retry fails twice and succeeds on the third attempt, so no exception gets out. The last argument
// makes each case's name part of the test name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Actions, DataSetErrorActions,
                         ::testing::Values(TActionCase{"fail", daFail, 1, true, false, 1},
                                           TActionCase{"abort", daAbort, 1, true, true, 1},
                                           TActionCase{"retry", daRetry, 2, false, false, 3}),
                         [](const auto& info) { return String(info.param.Name); });

TEST(DataSetEditing, ReadOnlyDatasetRefusesEditing) {
  class TReadOnly : public TMemDataSet {
   protected:
    // Both Edit and Append have to ask this before they change the state, so the dataset is still
    // browsing after the two refusals.
    bool GetCanModify() const override { return false; }
  } ds;
  Fill(ds, 1);
  ds.Open();
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  EXPECT_THROW(ds.Append(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST(DataSetEditing, AppendWithSeveralBuffersShowsTheLastRecordsBeforeTheNewOne) {
  TMemDataSet ds;
  Fill(ds, 5);
  TDataSource src;
  src.SetDataSet(&ds);
  TWindowLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&src);
  ds.Open();
  ds.Append();
  EXPECT_EQ(ds.BufferRecordCount(), 3);
  // The ring holds rows 4 and 5 and the new record, which is therefore at index 2. After the post,
  // Prior finds row 5 directly before it.
  EXPECT_EQ(ds.ActiveRecord(), 2);
  EXPECT_TRUE(ds.Eof());
  ds.FieldByName("ID")->SetAsInteger(6);
  ds.Post();
  EXPECT_EQ(ds.RowText(5, 0), "6");
  EXPECT_EQ(Id(ds), 6);
  ds.Prior();
  EXPECT_EQ(Id(ds), 5);
}

TEST(DataSetEditing, AnAbortInABeforeEventVetoesTheOperation) {
  TMemDataSet ds;
  Fill(ds, 2);
  ds.Open();
  ds.BeforeDelete = [](TDataSet*) { Abort(); };
  EXPECT_THROW(ds.Delete(), EAbort);
  EXPECT_EQ(ds.Rows.size(), 2u);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("q");
  // Set only after Edit and the change, so it stops nothing but the Post. The EAbort leaves the
  // edit open with "q" in the buffer and "a" in storage, until Cancel drops the typed text.
  ds.BeforePost = [](TDataSet*) { Abort(); };
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_EQ(ds.RowText(0, 1), "a");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "a");
}

TEST(DataSetResync, RefreshShowsRowsChangedBehindTheDataset) {
  TMemDataSet ds;
  Fill(ds, 3);
  ds.Open();
  ds.Next();
  ds.Rows[1].Rec = ds.Rows[0].Rec;  // row 2 now holds row 1's values
  // The dataset works on its own copy of the record, so the changed storage does not show before
  // Refresh. Refresh then keeps the position and not the values: RecNo is still 2 while the ID
  // reads 1.
  EXPECT_EQ(Id(ds), 2);
  ds.Refresh();
  EXPECT_EQ(Id(ds), 1);
  EXPECT_EQ(ds.RecNo(), 2);
}

TEST(DataSetOpen, StreamedActiveIsAppliedByLoaded) {
  TMemDataSet ds;
  Fill(ds, 1);
  ds.SetStateFlag(csReading, true);
  // While csReading is set the request is only remembered, since the rest of the properties may
  // still be on their way. Loaded carries it out.
  ds.SetActive(true);
  EXPECT_FALSE(ds.Active());
  ds.SetStateFlag(csReading, false);
  ds.Loaded();
  EXPECT_TRUE(ds.Active());
  ds.Close();
  // At design time a failing open is handed to the application's handler.
  int handled = 0;
  ApplicationHandleException = [&](std::exception_ptr) { ++handled; };
  ds.OnCalcFields = [](TDataSet*) { throw EDatabaseError("calc"); };
  auto* c = new TIntegerField(&ds);
  c->SetFieldName("C");
  c->SetFieldKind(fkCalculated);
  c->SetDataSet(&ds);
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  // From here on a failing open must not escape from Loaded. The calculated field above makes
  // OnCalcFields run and throw, so the open is certain to fail.
  ds.SetDesigning(true);
  ds.SetStateFlag(csReading, true);
  ds.SetActive(true);
  ds.SetStateFlag(csReading, false);
  EXPECT_NO_THROW(ds.Loaded());
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(ds.Active());
  // The global handler refers to the local handled, so it must not stay installed after the test.
  ApplicationHandleException = nullptr;
}

TEST(DataSetOpen, FreeComponentClosesAnOpenDataset) {
  // Allocated with new because FreeComponent destroys it. The close has to come while the object
  // is still whole, so that AfterClose fires once and the data source lets go of its pointer. ds
  // must not be used afterwards.
  auto* ds = new TMemDataSet;
  Fill(*ds, 2);
  int closes = 0;
  ds->AfterClose = [&](TDataSet*) { ++closes; };
  TDataSource src;
  src.SetDataSet(ds);
  TWindowLink link;
  link.SetDataSource(&src);
  ds->Open();
  FreeComponent(ds);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

// ---- event order of the remaining flows ---------------------------------------------

TEST(DataSetFlows, EventsAndVirtualCallsInOrder) {
  // Each case runs on a new three-row dataset. Setup brings it into position before the events are
  // hooked and the log is cleared, so Expected lists the events of Run alone. Moves served by
  // plain fetches, such as prior, show no internal call because Flow leaves the fetches out.
  struct TCase {
    const char* Name;
    std::function<void(TMemDataSet&)> Setup, Run;
    std::vector<String> Expected;
  };
  auto none = [](TMemDataSet&) {};
  const TCase cases[] = {
      {"append", none, [](TMemDataSet& ds) { ds.Append(); },
       {"BeforeInsert", "BeforeScroll", "InternalLast", "InternalInsert", "deUpdateState", "DoOnNewRecord",
        "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"cancel an edit", [](TMemDataSet& ds) { ds.Edit(); }, [](TMemDataSet& ds) { ds.Cancel(); },
       {"BeforeCancel", "InternalCancel", "deUpdateState", "AfterCancel"}},
      {"first", [](TMemDataSet& ds) { ds.Last(); }, [](TMemDataSet& ds) { ds.First(); },
       {"BeforeScroll", "InternalFirst", "AfterScroll"}},
      {"last", none, [](TMemDataSet& ds) { ds.Last(); }, {"BeforeScroll", "InternalLast", "AfterScroll"}},
      {"prior", [](TMemDataSet& ds) { ds.Last(); }, [](TMemDataSet& ds) { ds.Prior(); },
       {"BeforeScroll", "AfterScroll"}},
      {"goto bookmark",
       [](TMemDataSet& ds) { ds.Last(); },
       [](TMemDataSet& ds) {
         TBookmark b(8, 0);
         b[0] = 1;  // the first row's id
         ds.GotoBookmark(b);
       },
       {"BeforeScroll", "InternalGotoBookmark", "AfterScroll"}},
      {"refresh", none, [](TMemDataSet& ds) { ds.Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
      {"insert record", none,
       [](TMemDataSet& ds) { ds.InsertRecord({Variant::FromInteger(9)}); },
       {"BeforeInsert", "BeforeScroll", "deUpdateState", "DoOnNewRecord", "OnNewRecord", "AfterInsert", "BeforePost",
        "InternalAddRecord(insert)", "deUpdateState", "AfterPost", "AfterScroll"}},
      {"append record", none,
       [](TMemDataSet& ds) { ds.AppendRecord({Variant::FromInteger(9)}); },
       {"BeforeInsert", "BeforeScroll", "deUpdateState", "DoOnNewRecord", "OnNewRecord", "AfterInsert", "BeforePost",
        "InternalAddRecord(append)", "deUpdateState", "AfterPost", "AfterScroll"}},
  };
  // The two record-adding cases differ from Append in the table: they post within the same call,
  // never reach InternalInsert or InternalPost, and send AfterScroll last, after AfterPost.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemDataSet ds;
    Fill(ds, 3);
    ds.Open();
    c.Setup(ds);
    HookEvents(ds);
    ds.Log.clear();
    c.Run(ds);
    EXPECT_EQ(Flow(ds), c.Expected);
  }
}

// ---- records added in one step ------------------------------------------------------------

struct TAddCase {
  const char* Name;
  int Rows;
  int Moves;  // Next calls before the add
  bool Append;
  // Listed in storage order. Since a full walk over the dataset must give the same sequence, the
  // list is checked against both the rows and the ring.
  std::vector<String> Ids;  // the stored rows afterwards
};

class DataSetAddRecord : public ::testing::TestWithParam<TAddCase> {};

TEST_P(DataSetAddRecord, WritesThroughInternalAddRecordAndShowsTheNewRecord) {
  const TAddCase c = GetParam();
  TMemDataSet ds;
  Fill(ds, c.Rows);
  ds.Columns[1].Required = true;  // not checked: the record goes straight to the cursor
  TDataSource src;
  src.SetDataSet(&ds);
  TWindowLink link;
  link.SetBufferCount(2);
  link.SetDataSource(&src);
  ds.Open();
  for (int i = 0; i < c.Moves; ++i) ds.Next();
  ds.Log.clear();
  // Opening and the Next calls have already notified the link, so only the difference counts: one
  // change and no scroll for the whole add.
  const int changes = link.Changes, scrolls = link.Scrolls;
  std::vector<TDataSetState> states;
  // Handlers see dsInsert in both events, as they would in an ordinary insert, although the
  // cursor's InternalInsert is never called.
  ds.OnNewRecord = [&](TDataSet* d) { states.push_back(d->State()); };
  ds.BeforePost = [&](TDataSet* d) { states.push_back(d->State()); };
  if (c.Append)
    ds.AppendRecord({Variant::FromInteger(9)});
  else
    ds.InsertRecord({Variant::FromInteger(9)});
  std::vector<String> ids;
  for (size_t i = 0; i < ds.Rows.size(); ++i) ids.push_back(ds.RowText(i, 0));
  EXPECT_EQ(ids, c.Ids);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Id(ds), 9);
  // One value was passed for two columns, so the second field keeps null even though the column is
  // marked as required.
  EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsInsert, dsInsert}));
  EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "InternalPost"), 0);
  EXPECT_EQ(std::count(ds.Log.begin(), ds.Log.end(), "InternalInsert"), 0);
  // The links hear one change, when the record is in place.
  EXPECT_EQ(link.Changes, changes + 1);
  EXPECT_EQ(link.Scrolls, scrolls);
  // The ring around the new record is whole: walk it both ways.
  std::vector<String> walked;
  // Runs after the link's counters were compared, because the walk causes notifications of its
  // own.
  for (ds.First(); !ds.Eof(); ds.Next()) walked.push_back(std::to_string(Id(ds)));
  EXPECT_EQ(walked, c.Ids);
  ds.Close();
  EXPECT_EQ(ds.FreeCount, ds.AllocCount);
}

// With four rows, two moves make row 3 current. Inserting puts 9 before it, giving 1, 2, 9, 3, 4,
// while appending ignores the current record and puts 9 last.
INSTANTIATE_TEST_SUITE_P(Cases, DataSetAddRecord,
                         ::testing::Values(TAddCase{"InsertIntoEmpty", 0, 0, false, {"9"}},
                                           TAddCase{"AppendToEmpty", 0, 0, true, {"9"}},
                                           TAddCase{"InsertBeforeTheCurrent", 4, 2, false, {"1", "2", "9", "3", "4"}},
                                           TAddCase{"AppendWithACurrent", 4, 2, true, {"1", "2", "3", "4", "9"}}),
                         [](const auto& info) { return String(info.param.Name); });

TEST(DataSetAddRecord, AFailedAddLeavesTheRingAsItWas) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "insert");
    TMemDataSet ds;
    Fill(ds, 5);
    TDataSource src;
    src.SetDataSet(&ds);
    TWindowLink link;
    link.SetBufferCount(3);
    link.SetDataSource(&src);
    ds.Open();
    ds.MoveBy(3);  // record 4, the ring holding 2, 3, 4
    // Lets the next add fail inside the cursor, after the dataset has already made room in the
    // ring and entered insert state, so both have to be undone.
    ds.FailAdds = 1;
    try {
      if (append)
        ds.AppendRecord({Variant::FromInteger(9)});
      else
        ds.InsertRecord({Variant::FromInteger(9)});
      ADD_FAILURE() << "no exception";
    } catch (EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "add failed");
    }
    EXPECT_EQ(ds.State(), dsBrowse);
    // Checked because a failure that left the controls disabled would keep the links from hearing
    // about later changes.
    EXPECT_FALSE(ds.ControlsDisabled());
    EXPECT_EQ(ds.Rows.size(), 5u);
    EXPECT_EQ(Id(ds), 4);
    EXPECT_EQ(ds.BufferRecordCount(), 3);
    EXPECT_EQ(ds.ActiveRecord(), 2);
    // Walks over what the ring held and then beyond it: 4, 3, 2, then three on to 5. A ring that
    // no longer agreed with the cursor's position would show a wrong or repeated record here.
    ds.Prior();
    EXPECT_EQ(Id(ds), 3);
    ds.Prior();
    EXPECT_EQ(Id(ds), 2);
    ds.MoveBy(3);
    EXPECT_EQ(Id(ds), 5);
    ds.Close();
    EXPECT_EQ(ds.FreeCount, ds.AllocCount);
  }
}

TEST(DataSetEditing, AFailingOnNewRecordLeavesTheDatasetBrowsingWhereItWas) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "insert");
    TMemDataSet ds;
    Fill(ds, 4);
    ds.Open();
    ds.Next();
    int afterInsert = 0;
    ds.AfterInsert = [&](TDataSet*) { ++afterInsert; };
    ds.OnNewRecord = [](TDataSet*) { throw EDatabaseError("no default"); };
    // OnNewRecord runs when the dataset is already in insert state, so its exception has to cancel
    // the insert before it goes on to the caller. AfterInsert is not reached.
    EXPECT_THROW(append ? ds.Append() : ds.Insert(), EDatabaseError);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(afterInsert, 0);
    EXPECT_EQ(ds.Rows.size(), 4u);
    // Cancelling an append shows the last record, as after any append.
    EXPECT_EQ(Id(ds), append ? 4 : 2);
    ds.Close();
    EXPECT_EQ(ds.FreeCount, ds.AllocCount);
  }
}

}  // namespace
}  // namespace tarn
