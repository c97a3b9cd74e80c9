// The cursor handle without a server: the generated SELECT, the empty query,
// the record-state machine, bookmarks, block reads, filtered counts, engine
// properties and cursor properties, over in-memory rows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "client/TarnExceptions.h"
#include "engine/TarnAccess.h"
#include "tests/unit/EngineMemCursor.h"

using namespace tarn;
using namespace tarn::enginetest;

namespace {

// The status the engine reports for what the call raised: its code, or 1001
// for a native error.
Word StatusOf(const std::function<void()>& Call) {
  // Only EMySQLException is turned into a status. An exception of another type passes through and
  // fails the test, so a status never hides an unexpected kind of error.
  try {
    Call();
  } catch (const EMySQLException& e) {
    return e.BDE() ? e.BDEErrorCode() : DBIERR_NATIVE;
  }
  // A call that returns normally counts as DBIERR_NONE.
  return 0;
}

// Three INT rows: 10, 20, 30. The INT slot is the first: flag byte, then 8 bytes.
TMemCursor ThreeRows() {
  // Values are given as text, as in a text result, and decoded when a row is read. Row numbers
  // count from 0, so the value of row r is 10 * (r + 1); several tests work back from value to row
  // this way.
  return TMemCursor({Column("n", MYSQL_TYPE_LONG, 11)}, {{"10"}, {"20"}, {"30"}});
}

// The value the row read left in the INT slot, nullopt when none was written.
std::optional<Int64> IntSlot(const TBytes& Buf) {
  // The flag byte is tested first because a buffer that no row was read into holds zeros, and
  // those would pass for the value 0. The copy is needed because the eight bytes start at offset
  // 1, which is not aligned for an Int64.
  if (Buf[0] != 1) return std::nullopt;
  Int64 v;
  std::memcpy(&v, Buf.data() + 1, sizeof v);
  return v;
}

// ---- the generated SELECT -------------------------------------------------------------

TEST(CursorSQLClause, ListsJoinedWithLimitAndOffset) {
  // A limit of -1 means no limit, while 0 is a real limit and is sent as LIMIT 0. The offset
  // appears only together with a limit and only when it is above zero.
  struct Case {
    const char* Range;
    const char* Order;
    Integer Limit, Offset;
    const char* Expected;
  } cases[] = {
      {"", "", -1, 0, "SELECT * FROM `t`"},
      {"", "", -1, 20, "SELECT * FROM `t`"},  // an offset alone is not sent
      {"", "", 10, 20, "SELECT * FROM `t` LIMIT 10 OFFSET 20"},
      {"", "", 0, 0, "SELECT * FROM `t` LIMIT 0"},
      {"", "", 5, 0, "SELECT * FROM `t` LIMIT 5"},
      {"WHERE a > 1", "ORDER BY a", 5, 0, "SELECT * FROM `t` WHERE a > 1 ORDER BY a LIMIT 5"},
      {"", "ORDER BY a DESC", -1, 0, "SELECT * FROM `t` ORDER BY a DESC"},
  };
  for (const Case& c : cases) {
    TMemCursor m;
    m->StandartClause->Add("SELECT * FROM `t`");
    // An empty clause is not added, so its list stays empty and the expected text has no extra
    // blank.
    if (*c.Range) m->RangeClause->Add(c.Range);
    if (*c.Order) m->OrderClause->Add(c.Order);
    m->SetLimit(c.Limit);
    m->SetOffset(c.Offset);
    EXPECT_EQ(m->GetSQLClause(), c.Expected) << c.Limit << "/" << c.Offset;
  }
}

TEST(CursorSQLClause, LimitClauseIsRebuiltEachTime) {
  TMemCursor m;
  m->StandartClause->Add("SELECT 1");
  m->SetLimit(3);
  EXPECT_EQ(m->GetSQLClause(), "SELECT 1 LIMIT 3");
  m->SetLimit(-1);
  // Taking the limit away must also empty LimitClause. A clause kept from the call before would
  // leave LIMIT 3 in the text, and one added without clearing would appear twice.
  EXPECT_EQ(m->GetSQLClause(), "SELECT 1");
  EXPECT_EQ(m->LimitClause->Count(), 0);
}

TEST(CursorOpen, EmptyQueryIsRefusedBeforeAnythingRuns) {
  TMemCursor m;
  // Without its in-memory result and open flag the cursor is like one never opened, so the check
  // of FOpen at the end shows that neither call opened it.
  m->FStatement.reset();
  m->FOpen = false;
  EXPECT_EQ(StatusOf([&] { m->InternalOpen(""); }), DBIERR_QRYEMPTY);
  // Reopening meets the same check for an empty query as opening does.
  EXPECT_EQ(StatusOf([&] { m->ReOpenTable(); }), DBIERR_QRYEMPTY);
  EXPECT_FALSE(m->FOpen);
}

TEST(CursorOpen, ExecuteOnAHandleThatIsNotLoggedInDoesNothing) {
  TMemCursor m = ThreeRows();
  m->SQLQuery = "DELETE FROM t";
  // A leftover count, which Execute must set to zero even though no statement runs.
  m->FAffectedRows = 9;
  EXPECT_EQ(StatusOf([&] { m->Execute(); }), 0);
  EXPECT_FALSE(m->FOpen);  // the open cursor was closed first
  EXPECT_EQ(m->FAffectedRows, 0);
  EXPECT_EQ(m->SQLQuery, "DELETE FROM t");
}

TEST(CursorOpen, StatementWithoutConnectionGivesInvalidHandle) {
  // The handle never connected: there is no client to run the text on.
  TMemCursor m;
  // With a text set, the check for an empty query passes and the missing client is what stops the
  // call. The empty argument of InternalOpen does not replace SQLQuery.
  m->SQLQuery = "SELECT 1";
  EXPECT_EQ(StatusOf([&] { m->InternalOpen(""); }), DBIERR_INVALIDHNDL);
}

// ---- the record-state machine -------------------------------------------------------------

enum TCall { cNext, cPrior, cRecord };

TEST(CursorStates, StartStateAndCallGiveStatusRowAndState) {
  // The table fixes what each state means. From tsNoPos a step forward reads the first row and a
  // step back the last; tsFirst and tsLast stand outside the rows, so one direction fails; tsPos
  // moves from the row in At. A failed call leaves both the state and the buffer as they were. In
  // tsEmpty a plain read takes a neighbour: at row 1 it gives 30, at row 2 there is no next row
  // and it gives 20.
  struct Case {
    TRecordState Start;
    Int64 At;  // the result's row before the call (-1: as opened)
    TCall Call;
    Word Status;
    std::optional<Int64> Value;  // the row read into the buffer
    TRecordState After;
  } cases[] = {
      {tsNoPos, -1, cNext, 0, 10, tsPos},
      {tsNoPos, -1, cPrior, 0, 30, tsPos},
      {tsNoPos, -1, cRecord, DBIERR_NOCURRREC, std::nullopt, tsNoPos},
      {tsFirst, -1, cNext, 0, 10, tsPos},
      {tsFirst, -1, cPrior, DBIERR_BOF, std::nullopt, tsFirst},
      {tsFirst, -1, cRecord, DBIERR_EOF, std::nullopt, tsFirst},
      {tsLast, -1, cNext, DBIERR_EOF, std::nullopt, tsLast},
      {tsLast, -1, cPrior, 0, 30, tsPos},
      {tsLast, -1, cRecord, DBIERR_BOF, std::nullopt, tsLast},
      {tsPos, 1, cNext, 0, 30, tsPos},
      {tsPos, 1, cPrior, 0, 10, tsPos},
      {tsPos, 1, cRecord, 0, 20, tsPos},
      {tsPos, 2, cNext, DBIERR_EOF, std::nullopt, tsPos},
      {tsPos, 0, cPrior, DBIERR_BOF, std::nullopt, tsPos},
      {tsEmpty, 1, cNext, 0, 30, tsPos},
      {tsEmpty, 1, cPrior, 0, 10, tsPos},
      {tsEmpty, 1, cRecord, 0, 30, tsPos},  // the next row
      {tsEmpty, 2, cRecord, 0, 20, tsPos},  // no next row: the prior one
      {tsClosed, 1, cNext, DBIERR_EOF, std::nullopt, tsClosed},
      {tsClosed, 1, cPrior, DBIERR_BOF, std::nullopt, tsClosed},
      {tsClosed, 1, cRecord, DBIERR_NOCURRREC, std::nullopt, tsClosed},
  };
  for (const Case& c : cases) {
    TMemCursor m = ThreeRows();
    TBytes buf = m.NewBuffer();
    // The result is positioned before the state is forced, so the state under test is the one the
    // call sees.
    if (c.At >= 0) m->FStatement->SetRecNo(c.At);
    m->FRecordState = c.Start;
    RECProps props;
    const Word st = StatusOf([&] {
      switch (c.Call) {
        case cNext: m->GetNextRecord(dbiNOLOCK, buf.data(), &props); break;
        case cPrior: m->GetPriorRecord(dbiNOLOCK, buf.data(), &props); break;
        case cRecord: m->GetRecord(dbiNOLOCK, buf.data(), &props); break;
      }
    });
    const auto label = ::testing::Message() << "start " << c.Start << " at " << c.At << " call "
                                            << c.Call;
    EXPECT_EQ(st, c.Status) << label;
    EXPECT_EQ(IntSlot(buf), c.Value) << label;
    EXPECT_EQ(m->FRecordState, c.After) << label;
    // The numbers are checked only when a row was read, since a failed call leaves nothing to
    // compare.
    if (c.Value) {
      // Turns the value back into its row: 30 / 10 - 1 is row 2. The sequence number then is 3,
      // because it counts from 1, and the bookmark is 2, because it counts from 0.
      const Int64 row = (*c.Value / 10) - 1;
      EXPECT_EQ(props.iSeqNum, row + 1) << label;
      EXPECT_EQ(m.BookmarkOf(buf), row) << label;
    }
  }
}

TEST(CursorStates, EmptyResult) {
  // The two statuses look swapped but follow from the route: without a position, a step forward
  // becomes a move to the first row, whose failure is BOF, and a step back becomes a move to the
  // last row, whose failure is EOF.
  struct Case {
    TRecordState Start;
    TCall Call;
    Word Status;
  } cases[] = {
      {tsNoPos, cNext, DBIERR_BOF},  // FirstRecord finds no row
      {tsNoPos, cPrior, DBIERR_EOF},  // LastRecord finds no row
      {tsEmpty, cRecord, DBIERR_BOF},  // next, prior and first all fail
  };
  for (const Case& c : cases) {
    TMemCursor m({Column("n", MYSQL_TYPE_LONG, 11)}, {});
    TBytes buf = m.NewBuffer();
    m->FRecordState = c.Start;
    const Word st = StatusOf([&] {
      // The record properties are optional: a null pointer is accepted by all three calls.
      if (c.Call == cNext) m->GetNextRecord(dbiNOLOCK, buf.data(), nullptr);
      else if (c.Call == cPrior) m->GetPriorRecord(dbiNOLOCK, buf.data(), nullptr);
      else m->GetRecord(dbiNOLOCK, buf.data(), nullptr);
    });
    EXPECT_EQ(st, c.Status) << c.Start << " " << c.Call;
    EXPECT_EQ(IntSlot(buf), std::nullopt);
  }
}

TEST(CursorStates, WalkForwardAndBackThroughTheRows) {
  TMemCursor m = ThreeRows();
  TBytes buf = m.NewBuffer();
  m->SetToBegin();
  std::vector<Int64> seen;
  // The loop ends at the first status other than 0, here the end of the rows. Dereferencing the
  // slot relies on a successful read having written it.
  while (StatusOf([&] { m->GetNextRecord(dbiNOLOCK, buf.data(), nullptr); }) == 0)
    seen.push_back(*IntSlot(buf));
  // Goes behind the last row, so the walk back starts with 30 again and that value appears twice
  // in the list.
  m->SetToEnd();
  while (StatusOf([&] { m->GetPriorRecord(dbiNOLOCK, buf.data(), nullptr); }) == 0)
    seen.push_back(*IntSlot(buf));
  EXPECT_EQ(seen, (std::vector<Int64>{10, 20, 30, 30, 20, 10}));
}

TEST(CursorStates, SeqNoPositionsOnTheRowNumberedFromOne) {
  TMemCursor m = ThreeRows();
  TBytes buf = m.NewBuffer();
  // SettoSeqNo takes no buffer: it reads the row into the one named here.
  m->SetCurrentBuffer(buf.data());
  m->SettoSeqNo(3);
  EXPECT_EQ(IntSlot(buf), 30);
  // The sequence number counts from 1 and FRecNo from 0, so number 3 is row 2.
  EXPECT_EQ(m->FRecNo, 2);
  // Clearing the flag byte makes sure that the 10 below comes from the second move and is no
  // leftover of the first.
  std::fill(buf.begin(), buf.end(), 0);
  m->SetCurrentBuffer(buf.data());
  m->SettoSeqNo(0);  // below 1: the first row
  EXPECT_EQ(IntSlot(buf), 10);
}

TEST(CursorStates, RereadFallbackToTheFirstRowHappensOnce) {
  // A row that cannot be re-read (its number is past the rows) lands on the
  // first row while FReRead is set, and fails afterwards.
  TMemCursor m = ThreeRows();
  TBytes buf = m.NewBuffer();
  m->FRecordState = tsPos;
  // This flag allows one fall back to the first row; the successful fallback clears it.
  m->FReRead = true;
  m->FIsLocked = false;
  // A failing work-record read: the row number the result holds is gone.
  m->FStatement->fRecNo = 7;
  m->FStatement->fBOF = true;
  EXPECT_EQ(StatusOf([&] { m->GetRecord(dbiNOLOCK, buf.data(), nullptr); }), 0);
  EXPECT_EQ(IntSlot(buf), 10);
  EXPECT_FALSE(m->FReRead);
  // The fallback moved the result to a real row, so the bad position has to be set again. The same
  // failure is now reported, because FReRead is already false.
  m->FStatement->fRecNo = 7;
  m->FStatement->fBOF = true;
  EXPECT_EQ(StatusOf([&] { m->GetRecord(dbiNOLOCK, buf.data(), nullptr); }), DBIERR_BOF);
}

// ---- bookmarks ------------------------------------------------------------------------------

TEST(CursorBookmarks, NilBookmarksAreRefused) {
  TMemCursor m = ThreeRows();
  TMySQLBookMark b{0};
  Integer r = 0;
  EXPECT_EQ(StatusOf([&] { m->GetBookMark(nullptr); }), DBIERR_INVALIDPARAM);
  EXPECT_EQ(StatusOf([&] { m->SetToBookmark(nullptr); }), DBIERR_INVALIDPARAM);
  // Either bookmark may be the missing one, so both argument positions are tried.
  EXPECT_EQ(StatusOf([&] { m->CompareBookMarks(nullptr, &b, r); }), DBIERR_INVALIDPARAM);
  EXPECT_EQ(StatusOf([&] { m->CompareBookMarks(&b, nullptr, r); }), DBIERR_INVALIDPARAM);
}

// A negative first bookmark gives 1 whatever the second is, even against an equal one, so the
// result is no true ordering for such values. The last case needs all 64 bits: cut to 32 bits, 1
// << 40 would be 0 and compare as less than 1.
TEST(CursorBookmarks, Compare) {
  struct Case {
    Int64 A, B;
    Integer Result;
  } cases[] = {
      {1, 2, -1}, {2, 2, 0}, {3, 2, 1}, {-1, -1, 1}, {-1, 0, 1}, {-1, 5, 1}, {0, -1, 1},
      {Int64(1) << 40, 1, 1},
  };
  TMemCursor m = ThreeRows();
  for (const Case& c : cases) {
    TMySQLBookMark a{c.A}, b{c.B};
    // 99 is none of the possible results, so a call that leaves it alone is noticed.
    Integer r = 99;
    m->CompareBookMarks(&a, &b, r);
    EXPECT_EQ(r, c.Result) << c.A << " " << c.B;
  }
}

TEST(CursorBookmarks, GetAndSetRoundTrip) {
  TMemCursor m = ThreeRows();
  TBytes buf = m.NewBuffer();
  // Sequence number 2 is stored as position 1, since the bookmark holds the row number counted
  // from 0.
  m->SettoSeqNo(2);
  TMySQLBookMark b{};
  m->GetBookMark(&b);
  EXPECT_EQ(b.Position, 1);
  m->SettoSeqNo(3);
  // The buffer is named only after the move to row 3, so the 20 found in it can come from nothing
  // but the return to the bookmark.
  m->SetCurrentBuffer(buf.data());
  m->SetToBookmark(&b);
  EXPECT_EQ(IntSlot(buf), 20);
  EXPECT_EQ(m->FRecordState, tsPos);
  EXPECT_EQ(m->GetRecNo(), 1);
}

TEST(CursorBookmarks, NegativePositionMovesToTheFirstRow) {
  TMemCursor m = ThreeRows();
  TBytes buf = m.NewBuffer();
  // Starting on the last row makes the move to the first one visible.
  m->SettoSeqNo(3);
  m->SetCurrentBuffer(buf.data());
  TMySQLBookMark b{-1};
  m->SetToBookmark(&b);
  EXPECT_EQ(IntSlot(buf), 10);
  EXPECT_EQ(m->FRecordState, tsPos);
}

TEST(CursorBookmarks, PositionIsReadWithAllSixtyFourBits) {
  // Cut to 32 bits the position would be row 1.
  TMemCursor m = ThreeRows();
  TBytes buf = m.NewBuffer();
  m->SetCurrentBuffer(buf.data());
  TMySQLBookMark b{(Int64(1) << 32) + 1};
  // The position is 4294967297, far past the three rows. The move fails with BOF and must not have
  // written to the buffer.
  EXPECT_EQ(StatusOf([&] { m->SetToBookmark(&b); }), DBIERR_BOF);
  EXPECT_EQ(IntSlot(buf), std::nullopt);
  EXPECT_NE(m->GetRecNo(), 1);
}

// ---- block reads ----------------------------------------------------------------------------

TEST(CursorReadBlock, CountIsRowsReadAlsoAtTheEnd) {
  // The count goes in as the rows wanted and comes out as the rows read. Asking for 5 of 3 rows
  // gives EOF and a count of 3, and those three records are valid; a caller that looks only at the
  // status would lose them.
  struct Case {
    Integer Wanted;
    Word Status;
    Integer Count;
  } cases[] = {{2, 0, 2}, {3, 0, 3}, {5, DBIERR_EOF, 3}, {0, 0, 0}};
  for (const Case& c : cases) {
    TMemCursor m = ThreeRows();
    // Records lie in the block one work buffer apart, so this size, not the smaller record size,
    // is the step from one to the next. The block has room for 5 records, the largest number asked
    // for.
    const Integer size = m->GetWorkBufferSize();
    TBytes block(static_cast<size_t>(size) * 5, 0);
    m->SetToBegin();
    Integer count = c.Wanted;
    EXPECT_EQ(StatusOf([&] { m->ReadBlock(count, block.data()); }), c.Status) << c.Wanted;
    EXPECT_EQ(count, c.Count) << c.Wanted;
    for (Integer i = 0; i < c.Count; ++i) {
      // Cuts record i out of the block, so that the slot and the bookmark are checked at the same
      // offsets as in a single buffer.
      const TBytes one(block.begin() + i * size, block.begin() + (i + 1) * size);
      EXPECT_EQ(IntSlot(one), 10 * (i + 1));
      EXPECT_EQ(m.BookmarkOf(one), i);
    }
  }
}

TEST(CursorReadBlock, NilBufferIsRefused) {
  TMemCursor m = ThreeRows();
  Integer count = 2;
  EXPECT_EQ(StatusOf([&] { m->ReadBlock(count, nullptr); }), DBIERR_INVALIDPARAM);
  // The count is set to 0 even when the call is refused, so the caller does not take the 2 it
  // asked for as rows read.
  EXPECT_EQ(count, 0);
}

// ---- filters ------------------------------------------------------------------------------

// A callback filter that rejects the rows whose INT slot holds Rejected.
void AddIntFilter(TMemCursor& M, Int64 Rejected) {
  // The callback gets the raw record and reads the first slot as IntSlot does. It returns 0 to
  // reject a row and 1 to keep it.
  auto f = std::make_unique<TMySQLFilter>(
      M.Cursor.get(), 0, [Rejected](Int64, Pointer Rec, Integer) -> Word {
        const auto* p = static_cast<const uint8_t*>(Rec);
        Int64 v;
        std::memcpy(&v, p + 1, sizeof v);
        // The flag byte has to be 1 for a rejection, so a slot with no value written is kept even
        // when Rejected is 0.
        return p[0] == 1 && v == Rejected ? 0 : 1;
      });
  // Set before the move below, which leaves f empty.
  f->FActive = true;
  M->FFilters.push_back(std::move(f));
  // The cursor keeps a summary, FFilterActive, which must be worked out again after a change to
  // the list or to a filter's FActive.
  M->UpdateFilterStatus();
}

TEST(CursorFilters, RejectedRowsAreSkippedBothWays) {
  TMemCursor m = ThreeRows();
  // With row 20 rejected, a step from 10 has to go on to 30 within the same call, and likewise on
  // the way back.
  AddIntFilter(m, 20);
  TBytes buf = m.NewBuffer();
  std::vector<Int64> seen;
  m->SetToBegin();
  while (StatusOf([&] { m->GetNextRecord(dbiNOLOCK, buf.data(), nullptr); }) == 0)
    seen.push_back(*IntSlot(buf));
  m->SetToEnd();
  while (StatusOf([&] { m->GetPriorRecord(dbiNOLOCK, buf.data(), nullptr); }) == 0)
    seen.push_back(*IntSlot(buf));
  EXPECT_EQ(seen, (std::vector<Int64>{10, 30, 30, 10}));
}

// The engine's entry points walk as the cursor's own moves do: the rows, then
// the end of them as a status with no native message left from before, both
// ways, with and without a filter, and from every state that has no row next.
TEST(CursorFilters, TheEnginesMovesEndWithTheStatusOfTheEnd) {
  // Rows is what the walk must deliver before it stops and End the status it stops with. The last
  // two cases start where the direction has no row, so the first step already gives the end.
  struct Case {
    const char* Name;
    bool Filtered;
    TRecordState Start;
    bool Forward;
    std::vector<Int64> Rows;
    Word End;
  } cases[] = {
      {"forward", false, tsFirst, true, {10, 20, 30}, DBIERR_EOF},
      {"back", false, tsLast, false, {30, 20, 10}, DBIERR_BOF},
      {"forward, filtered", true, tsFirst, true, {10, 30}, DBIERR_EOF},
      {"back, filtered", true, tsLast, false, {30, 10}, DBIERR_BOF},
      {"forward from the end", false, tsLast, true, {}, DBIERR_EOF},
      {"back from the start", true, tsFirst, false, {}, DBIERR_BOF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemCursor m = ThreeRows();
    if (c.Filtered) AddIntFilter(m, 20);
    TMySQLEngine engine(nullptr, nullptr);
    // A native error before: its message does not stay with the end.
    ASSERT_EQ(engine.Guarded([] { throw EMySQLException::Native(1146, "no such table"); }), DBIERR_NATIVE);
    // Makes sure the old message is really there; without this the check for an empty message
    // after the walk would prove nothing.
    ASSERT_EQ(engine.MessageStatus(), "no such table");
    TBytes buf = m.NewBuffer();
    m->FRecordState = c.Start;
    RECProps props;
    std::vector<Int64> seen;
    Word st = 0;
    // Five steps are more than the three rows plus the end need, so a walk that never reports its
    // end stops here and fails the checks instead of running on.
    for (int i = 0; i < 5; ++i) {
      st = c.Forward ? engine.GetNextRecord(m.Cursor.get(), dbiNOLOCK, buf.data(), &props)
                     : engine.GetPriorRecord(m.Cursor.get(), dbiNOLOCK, buf.data(), &props);
      if (st != DBIERR_NONE) break;
      seen.push_back(*IntSlot(buf));
      // The sequence number is the row's place in the whole result, not among the rows the filter
      // keeps: with 20 rejected, 30 still has number 3.
      EXPECT_EQ(props.iSeqNum, seen.back() / 10);
    }
    EXPECT_EQ(seen, c.Rows);
    EXPECT_EQ(st, c.End);
    // Reaching the end is a status without a native message, so the text of the earlier error must
    // be gone.
    EXPECT_EQ(engine.MessageStatus(), "");
    // Another step past the end gives the end again.
    EXPECT_EQ(c.Forward ? engine.GetNextRecord(m.Cursor.get(), dbiNOLOCK, buf.data(), nullptr)
                        : engine.GetPriorRecord(m.Cursor.get(), dbiNOLOCK, buf.data(), nullptr),
              c.End);
  }
}

TEST(CursorFilters, InactiveFilterTakesNoPart) {
  TMemCursor m = ThreeRows();
  AddIntFilter(m, 20);
  // FActive is changed directly, so the summary has to be refreshed by hand. The filter stays in
  // the list but no longer counts, and all three rows are counted.
  m->FFilters[0]->FActive = false;
  m->UpdateFilterStatus();
  EXPECT_FALSE(m->FFilterActive);
  Integer n = -1;
  m->GetRecordCount(n);
  EXPECT_EQ(n, 3);
}

TEST(CursorFilters, FilteredCountKeepsThePosition) {
  TMemCursor m = ThreeRows();
  AddIntFilter(m, 20);
  TBytes buf = m.NewBuffer();
  // Stands on the last row before counting, so a count that walks the rows without restoring the
  // position would show.
  m->SetToEnd();
  ASSERT_EQ(StatusOf([&] { m->GetPriorRecord(dbiNOLOCK, buf.data(), nullptr); }), 0);
  ASSERT_EQ(IntSlot(buf), 30);
  Integer n = -1;
  EXPECT_EQ(StatusOf([&] { m->GetRecordCount(n); }), 0);
  // Only 10 and 30 pass the filter, while the position afterwards is still row 2, the row of 30.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m->GetRecNo(), 2);
  EXPECT_EQ(m->GetCurrentBuffer(), nullptr);
  // A fresh buffer: the 30 must be read again from the restored position and cannot be left over
  // from before the count.
  TBytes again = m.NewBuffer();
  ASSERT_EQ(StatusOf([&] { m->GetRecord(dbiNOLOCK, again.data(), nullptr); }), 0);
  EXPECT_EQ(IntSlot(again), 30);
}

TEST(CursorFilters, FilteredCountOfNoRowsIsZeroAndLeavesNoScratchBuffer) {
  struct Case {
    std::vector<Row> Rows;
    Int64 Rejected;
  } cases[] = {{{}, 20}, {{{"20"}}, 20}, {{{"20"}, {"20"}}, 20}};
  // No rows at all, one rejected row and two rejected rows: each way for a filtered count to find
  // nothing.
  for (const Case& c : cases) {
    TMemCursor m({Column("n", MYSQL_TYPE_LONG, 11)}, c.Rows);
    AddIntFilter(m, c.Rejected);
    TBytes mine = m.NewBuffer();
    m->SetCurrentBuffer(mine.data());
    Integer n = -1;
    // Finding no row is a valid answer, so the end met while counting must not come out as an
    // error status.
    EXPECT_EQ(StatusOf([&] { m->GetRecordCount(n); }), 0) << c.Rows.size();
    EXPECT_EQ(n, 0);
    // The cursor points where it pointed before, never at the freed scratch.
    EXPECT_EQ(m->GetCurrentBuffer(), mine.data());
  }
}

// ---- local sort ---------------------------------------------------------------------------

TEST(CursorSort, LocalSortOnlyWithMatchingColumnsAndDirections) {
  // Fields holds column positions counted from 0, and Reverse has one direction for each of them,
  // true for descending.
  struct Case {
    std::vector<Integer> Fields;
    std::vector<bool> Reverse;
    std::vector<Int64> Expected;
  } cases[] = {
      {{0}, {true}, {30, 20, 10}},
      {{0}, {false}, {10, 20, 30}},
      {{}, {}, {20, 30, 10}},          // nothing to sort by: the order as read
      {{0}, {true, false}, {20, 30, 10}},  // the lists disagree: no sort
  };
  for (const Case& c : cases) {
    // The rows are loaded neither ascending nor descending, so an order left as read can be told
    // from both sorted ones.
    TMemCursor m({Column("n", MYSQL_TYPE_LONG, 11)}, {{"20"}, {"30"}, {"10"}});
    m->FSortFields = c.Fields;
    m->FSortIsReverseOrder = c.Reverse;
    m->InternalSortBy();
    TBytes buf = m.NewBuffer();
    std::vector<Int64> seen;
    m->SetToBegin();
    while (StatusOf([&] { m->GetNextRecord(dbiNOLOCK, buf.data(), nullptr); }) == 0)
      seen.push_back(*IntSlot(buf));
    EXPECT_EQ(seen, c.Expected) << c.Fields.size() << "/" << c.Reverse.size();
  }
}

// ---- engine and cursor properties ----------------------------------------------------------

TEST(CursorProps, GetPropWritesOnlyWhatFits) {
  // A MaxLen too small for the value gives Len 0 and writes nothing, as does an unknown id. With
  // more room than needed Len equals MaxLen: for id 0x0F and 8 bytes, Len is 8 although only the
  // first 4 bytes are written and the rest keep their filler.
  struct Case {
    Integer Id;
    Word MaxLen;
    Word Len;
    std::vector<uint8_t> Bytes;  // the first Len bytes written
  } cases[] = {
      {0x00, 2, 2, {23, 0}},
      {0x00, 1, 0, {}},
      {0x05, 4, 4, {0, 0, 0, 0}},
      {0x0F, 4, 4, {2, 0, 0, 0}},
      {0x0F, 8, 8, {2, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}},
      {0x0F, 3, 0, {}},
      {0x14, 4, 4, {5, 0, 0, 0}},
      {0x30014, 4, 4, {5, 0, 0, 0}},  // only the low 16 bits of the id count
      {0x17, 1, 1, {1}},
      {0x17, 0, 0, {}},
      {0x99, 8, 0, {}},
  };
  for (const Case& c : cases) {
    TMemCursor m({Column("a", MYSQL_TYPE_LONG, 11), Column("b", MYSQL_TYPE_VAR_STRING, 30)}, {{"1", "x"}});
    // The count does not fit in 32 bits. Id 0x14 returns its low four bytes, which is why 5 is
    // expected.
    m->FAffectedRows = (Int64(1) << 32) + 5;
    m->FReFetch = true;
    // The filler 0xAA shows which bytes were written, and 77 in len shows that the length is set
    // even when nothing is.
    std::vector<uint8_t> value(8, 0xAA);
    Word len = 77;
    m->GetProp(c.Id, value.data(), c.MaxLen, len);
    EXPECT_EQ(len, c.Len) << std::hex << c.Id << " " << c.MaxLen;
    std::vector<uint8_t> expect = c.Bytes;
    // Pads the expected bytes with the same filler, so a write past the value fails the
    // comparison.
    expect.resize(8, 0xAA);
    EXPECT_EQ(value, expect) << std::hex << c.Id << " " << c.MaxLen;
  }
}

TEST(CursorProps, SetProp) {
  TMemCursor m = ThreeRows();
  m->FRecordState = tsPos;
  // Setting this id forces the state: the cursor stood on a row and is now tsEmpty, so the next
  // plain read takes a neighbouring row.
  m->SetProp(0x14, 0);
  EXPECT_EQ(m->FRecordState, tsEmpty);
  m->SetProp(0x17, 1);
  EXPECT_TRUE(m->FReFetch);
  // 0x10017 is treated as 0x17. The value 2 switches the flag off, since only 1 means on.
  m->SetProp(0x10017, 2);  // high bits ignored; only 1 switches it on
  EXPECT_FALSE(m->FReFetch);
  m->SetProp(0x21, 0);
  EXPECT_EQ(m->FOMode, dbiREADONLY);
  m->SetProp(0x21, 1);
  EXPECT_EQ(m->FOMode, dbiREADWRITE);
  // The three checks below repeat the values from before this call, to show that nothing moved.
  m->SetProp(0x55, 1);  // unknown ids change nothing
  EXPECT_EQ(m->FOMode, dbiREADWRITE);
  EXPECT_FALSE(m->FReFetch);
  EXPECT_EQ(m->FRecordState, tsEmpty);
}

TEST(CursorProps, CursorPropsDescribeTheWorkBuffer) {
  // INT slot 8, VARCHAR of 30 bytes slot 32, two flag bytes: record 42; then
  // two 4-byte field states, one byte, the 8-byte bookmark: 59.
  TMemCursor m({Column("a", MYSQL_TYPE_LONG, 11), Column("b", MYSQL_TYPE_VAR_STRING, 30)}, {{"1", "x"}});
  // Added only to be counted in iFilters; no row is read in this test, so it has nothing to
  // reject.
  AddIntFilter(m, 0);
  m->SetProp(0x21, 0);
  CURProps p;
  // Preset to a value other than 0, so that the check of iKeySize shows the field is really
  // written.
  p.iKeySize = 9;
  m->GetCursorProps(p);
  EXPECT_EQ(p.iFields, 2);
  EXPECT_EQ(m->GetBufferSize(), 42);
  EXPECT_EQ(p.iRecBufSize, 59u);
  // The bookmark starts at 42 + 2 * 4 + 1 = 51 and takes the last 8 of the 59 bytes. Code that
  // finds the bookmark in a record relies on this offset, so a change of the layout must move
  // both.
  EXPECT_EQ(m->FBookOfs, 51);
  EXPECT_EQ(p.iBookMarkSize, 8u);
  EXPECT_EQ(p.bBookMarkStable, 0);
  EXPECT_EQ(p.eOpenMode, dbiREADONLY);
  EXPECT_EQ(p.iSeqNums, 1);
  EXPECT_EQ(p.exltMode, xltNONE);
  EXPECT_NE(p.bUniDirectional, 0);
  EXPECT_EQ(p.eprvRights, 255);
  EXPECT_EQ(p.iFilters, 1);
  EXPECT_EQ(p.iKeySize, 0u);
  EXPECT_EQ(p.iIndexes, 0);
  EXPECT_EQ(p.bSoftDeletes, 0);
}

TEST(CursorProps, NoResult) {
  TMemCursor m;
  CURProps p;
  m->GetCursorProps(p);
  EXPECT_EQ(p.iFields, 0);
  EXPECT_EQ(p.iRecBufSize, 9u);  // the byte behind the states and the bookmark
  // Without a result the getters answer with neutral values and do not raise: no rows, and -1 for
  // no current row.
  EXPECT_EQ(m->GetRecCount(), 0);
  EXPECT_EQ(m->GetRecNo(), -1);
  EXPECT_EQ(m->GetStatementId(), 0);
  EXPECT_TRUE(m->GetStatementChanged());
}

TEST(CursorProps, StatementChangedOncePerOpen) {
  TMemCursor m = ThreeRows();
  EXPECT_TRUE(m->GetStatementChanged());
  // Asking clears the mark, so a second question without a new result in between gets false.
  EXPECT_FALSE(m->GetStatementChanged());
  // Loading another result sets the mark again.
  m.Load({Column("n", MYSQL_TYPE_LONG, 11)}, {{"1"}});
  EXPECT_TRUE(m->GetStatementChanged());
}

TEST(CursorClone, NeedsConnectionAndDestination) {
  TMemCursor m = ThreeRows();
  EXPECT_EQ(StatusOf([&] { m->SetToCursor(nullptr); }), DBIERR_INVALIDHNDL);
  // A cursor with neither connection nor container: Clone has nothing to create the copy on.
  TNativeDataSet lone(nullptr, nullptr, "t", "", 0, 0, -1, nullptr, false, 0, true, nullptr);
  TNativeDataSet* clone = nullptr;
  EXPECT_EQ(StatusOf([&] { lone.Clone(false, false, clone); }), DBIERR_INVALIDHNDL);
  // The output pointer is left null when the call fails.
  EXPECT_EQ(clone, nullptr);
}

TEST(CursorDetach, DetachedCursorLeavesItsConnection) {
  TMemCursor m = ThreeRows();
  ASSERT_EQ(m.Connect.Cursors().size(), 1u);
  m->DetachConnection();
  // Detaching works from both sides: the connection forgets the cursor, and the cursor drops its
  // connection, its result and its open flag.
  EXPECT_TRUE(m.Connect.Cursors().empty());
  EXPECT_EQ(m->FConnect, nullptr);
  EXPECT_EQ(m->FStatement, nullptr);
  EXPECT_FALSE(m->FOpen);
}

TEST(CursorClose, CloseFreesTheResultUnlessPrepared) {
  TMemCursor m = ThreeRows();
  m->CloseTable();
  EXPECT_FALSE(m->FOpen);
  EXPECT_EQ(m->FStatement, nullptr);

  TMemCursor p = ThreeRows();
  // Remembered only to compare addresses; the cursor goes on owning the result.
  TMysqlResult* kept = p->FStatement.get();
  // A prepared cursor keeps its result object across a close and loses only the rows, so the
  // pointer stays the same while the record count falls to 0.
  p->FIsPrepare = true;
  p->CloseTable();
  EXPECT_EQ(p->FStatement.get(), kept);
  EXPECT_EQ(p->GetRecCount(), 0);

  TMemCursor q = ThreeRows();
  kept = q->FStatement.get();
  // Does the same without FIsPrepare being set: the result object survives, emptied of its rows,
  // and the cursor is closed.
  q->ClosePreparedDataSet();
  EXPECT_FALSE(q->FOpen);
  EXPECT_EQ(q->FStatement.get(), kept);
  EXPECT_EQ(q->GetRecCount(), 0);
}

}  // namespace
