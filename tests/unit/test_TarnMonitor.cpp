// The trace monitor without a server: records of the nine entry points made
// from real (unconnected) engine handles, the escaping, the bounded queue,
// handlers that throw, block or free their own monitor, the threads' life,
// and callers racing registrations (this program also runs under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/classes/Streaming.h"
#include "framework/rtl/DateUtils.h"
#include "monitor/TarnMonitor.h"
#include "tests/unit/EngineMemCursor.h"

using namespace tarn;
using namespace std::chrono_literals;

namespace {

// Includes tfMisc, which a new monitor does not trace by default.
const TMySQLTraceFlags kAllFlags{tfQPrepare, tfQExecute, tfQFetch, tfConnect, tfTransact, tfMisc};

// One call of OnSQL. Time is the stamp the monitor passes and Arrived the clock inside the
// handler, so their difference is the delay between queuing and delivery. The order of the fields
// matters, because the handler fills them by position in a braced list.
struct TSeen {
  String App, Db, Msg, SQL, Err;
  TMySQLTraceFlag Kind;
  bool Ok;
  TDateTime Time;
  TDateTime Arrived;
  TObject* Sender;
};

// What one monitor's OnSQL received, in order.
class TCollector {
 public:
  // The lambda keeps a bare pointer to the collector, which therefore has to outlive the monitor's
  // use of the handler.
  TSQLEvent Handler() {
    return [this](TObject* Sender, const String& App, const String& Db, const String& Msg,
                  const String& SQL, const String& Err, TMySQLTraceFlag Kind, bool Ok,
                  TDateTime Time) { Add({App, Db, Msg, SQL, Err, Kind, Ok, Time, Now(), Sender}); };
  }
  // Runs on the monitor's reader thread while the test thread reads the list, hence the lock. It
  // is released before the notification, so that a woken waiter does not run straight into it.
  void Add(TSeen S) {
    {
      std::lock_guard<std::mutex> g(FLock);
      FSeen.push_back(std::move(S));
    }
    FArrived.notify_all();
  }
  // Waits (at most 10 s) until N records are there; all of them.
  std::vector<TSeen> WaitFor(size_t N) {
    // After a timeout the records so far are returned without an error, so a caller has to check
    // the size or compare the contents. The result is a copy and may hold more than N records.
    std::unique_lock<std::mutex> l(FLock);
    FArrived.wait_for(l, 10s, [&] { return FSeen.size() >= N; });
    return FSeen;
  }
  // Waits for a record whose SQL is Mark; everything up to it.
  std::vector<TSeen> WaitForMark(const String& Mark) {
    // If the mark does not come in time, the list is returned without it, and the caller's
    // comparison fails instead of the test hanging.
    std::unique_lock<std::mutex> l(FLock);
    FArrived.wait_for(l, 10s, [&] {
      for (const TSeen& s : FSeen)
        if (s.SQL == Mark) return true;
      return false;
    });
    return FSeen;
  }
  // Does not wait. An absent record proves something only once another sign, such as a later mark,
  // shows that delivery has passed it.
  std::vector<TSeen> All() {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen;
  }

 private:
  std::mutex FLock;
  std::condition_variable FArrived;
  std::vector<TSeen> FSeen;
};

// Keeps order and duplicates, so one comparison of vectors finds a lost, a repeated and a
// misplaced record alike.
std::vector<String> SQLs(const std::vector<TSeen>& V) {
  std::vector<String> r;
  for (const TSeen& s : V) r.push_back(s.SQL);
  return r;
}

// Does not call SetActive: a monitor is active from its construction, so the one returned is
// already listening. C has to outlive it.
std::unique_ptr<TTarnMonitor> NewMonitor(TCollector& C, TMySQLTraceFlags Flags = kAllFlags) {
  auto m = std::make_unique<TTarnMonitor>();
  m->OnSQL = C.Handler();
  m->SetTraceFlags(Flags);
  return m;
}

// A monitor of tfQExecute feeding C whose handler, given the statement
// "hold", blocks until Release; WaitHeld returns once it does.
class THoldingMonitor {
 public:
  explicit THoldingMonitor(TCollector& C) : Monitor(std::make_unique<TTarnMonitor>()) {
    Monitor->SetTraceFlags({tfQExecute});
    Monitor->OnSQL = [this, h = C.Handler()](TObject* S, const String& A, const String& D, const String& M,
                                             const String& Q, const String& E, TMySQLTraceFlag K, bool O,
                                             TDateTime T) {
      // Recorded before the blocking, so the collector already holds "hold" when WaitHeld returns.
      h(S, A, D, M, Q, E, K, O, T);
      if (Q == "hold") {
        // The latch starts at 1 and cannot be counted below zero, so "hold" may be executed once
        // for each object of this class.
        FEntered.count_down();
        while (!FRelease.load()) std::this_thread::sleep_for(1ms);
      }
    };
  }
  // From here on the reader thread is stuck in the handler, and whatever is executed next stays
  // undelivered until Release.
  void WaitHeld() { FEntered.wait(); }
  // Has to come before the monitor is deactivated or freed from the test thread. Removal waits for
  // the running delivery, and that delivery waits for this flag.
  void Release() { FRelease.store(true); }
  TTarnMonitor* operator->() const { return Monitor.get(); }

 private:
  std::latch FEntered{1};
  std::atomic<bool> FRelease{false};

 public:
  std::unique_ptr<TTarnMonitor> Monitor;  // declared last: it and its reader go first
};

// Handles as the engine would pass them; they never connect.
class TarnMonitor : public ::testing::Test {
 protected:
  // The hook and its counters are shared by the whole process, so a monitor left over from another
  // test would distort the counts and thread checks of this one.
  void SetUp() override {
    Hook = TarnMonitorHook();
    ASSERT_NE(Hook, nullptr) << "the monitor module's hook is not the process's hook";
    ASSERT_FALSE(Hook->ReaderRunning()) << "a monitor of an earlier test is still there";
    Conn.DBOptions.DatabaseName = "shop";
  }
  // Runs after the test body's locals are destroyed, so monitors held there must be gone by now. A
  // leaked one is reported by the test that leaked it.
  void TearDown() override {
    EXPECT_FALSE(Hook->ReaderRunning());
    EXPECT_EQ(MonitorHookCounters().FMonitorCount.load(), 0);
  }
  // A statement the monitors see; used as a mark, since records arrive in order.
  void Execute(const String& SQL, bool Ok = true) { MonitorHook()->SQLExecute(&Conn, SQL, Ok); }

  // The concrete hook, for what the engine's interface does not offer the tests: queue length,
  // thread states, SendMisc and SetEnabled.
  TTarnMonitorHookImpl* Hook = nullptr;
  TNativeConnect Conn{TConnectOptions()};
};

}  // namespace

TEST_F(TarnMonitor, NothingIsQueuedAndNoThreadRunsWithoutAListeningMonitor) {
  // Goes through each entry point, with both forms of SQLExecute, so one call shows that none of
  // them slips past the check for listeners.
  auto callAll = [&] {
    TNativeDataSet ds(&Conn, nullptr, "items", "", 0, 0, -1, nullptr, false, 25, true, nullptr);
    TTarnMonitorHook* h = MonitorHook();
    ASSERT_NE(h, nullptr);
    h->SQLPrepare(&ds);
    h->SQLExecute(&ds, true);
    h->SQLExecute(&Conn, "SELECT 1", true);
    h->SQLFetch(&ds);
    h->DBConnect(&Conn, true);
    h->DBDisconnect(&Conn);
    h->TRStart(&Conn, true);
    h->TRCommit(&Conn, true);
    h->TRRollback(&Conn, true);
    Hook->SendMisc("hello");
  };
  callAll();
  // Checked without waiting: a record let through would have been queued, or would have started
  // the writer, by the time the calls return.
  EXPECT_EQ(Hook->QueuedRecords(), 0u);
  EXPECT_FALSE(Hook->WriterRunning());
  EXPECT_FALSE(Hook->ReaderRunning());

  // An inactive monitor counts its flags but does not listen.
  TCollector c;
  auto m = NewMonitor(c);
  m->SetActive(false);
  // The count of 1 shows that flags alone do not open the queue. The calls below still leave
  // nothing behind, because no active monitor is there.
  EXPECT_EQ(MonitorHookCounters().FQExecuteReaderCount.load(), 1);
  callAll();
  EXPECT_EQ(Hook->QueuedRecords(), 0u);
  EXPECT_FALSE(Hook->WriterRunning());
  EXPECT_FALSE(Hook->ReaderRunning());
  m.reset();
  EXPECT_EQ(MonitorHookCounters().FQExecuteReaderCount.load(), 0);
  EXPECT_TRUE(c.All().empty());
}

TEST_F(TarnMonitor, EachEntryPointGivesItsRecord) {
  TCollector c;
  auto m = NewMonitor(c);
  // Two rows, so that FirstRecord and NextRecord give two fetch records, numbered 0 and 1.
  enginetest::TMemCursor q({enginetest::Column("id", MYSQL_TYPE_LONG, 11)}, {{"1"}, {"2"}});
  q->SQLQuery = "SELECT id FROM t";
  enginetest::TMemCursor table;  // no result: row -1, named by its table
  Conn.DBOptions.DatabaseName = "shop";
  q.Connect.DBOptions.DatabaseName = "shop";
  // Each cursor has a connection of its own. The different name shows that a record takes its
  // database from the cursor's connection and not from a shared one.
  table.Connect.DBOptions.DatabaseName = "stock";

  TTarnMonitorHook* h = MonitorHook();
  h->SQLPrepare(&*q);
  h->SQLExecute(&*q, true);
  h->SQLExecute(&Conn, "UPDATE t SET a = 1", false);
  q->FirstRecord();  // the engine's own fetch trace
  q->NextRecord();
  // Called directly, since this cursor has no rows and never moves. Its record is therefore the
  // one with row -1.
  h->SQLFetch(&*table);
  h->DBConnect(&Conn, false);
  h->DBDisconnect(&Conn);
  h->TRStart(&Conn, true);
  h->TRCommit(&Conn, false);
  h->TRRollback(&Conn, true);

  // One row for each call above, in the same order. Prepare, Fetch and Disconnect take no success
  // argument and arrive as true. The row text of a fetch comes in the SQL field, while Msg names
  // the kind of event.
  const struct {
    const char* Db;
    const char* Msg;
    const char* SQL;
    TMySQLTraceFlag Kind;
    bool Ok;
  } expected[] = {
      {"shop", "Prepare", "SELECT id FROM t", tfQPrepare, true},
      {"shop", "Execute", "SELECT id FROM t", tfQExecute, true},
      {"shop", "Execute", "UPDATE t SET a = 1", tfQExecute, false},
      {"shop", "Fetch", "Query: Row # 0\r\n", tfQFetch, true},
      {"shop", "Fetch", "Query: Row # 1\r\n", tfQFetch, true},
      {"stock", "Fetch", "t: Row # -1\r\n", tfQFetch, true},
      {"shop", "Connect", "", tfConnect, false},
      {"shop", "Disconnect", "", tfConnect, true},
      {"shop", "Start transaction", "", tfTransact, true},
      {"shop", "Commit (Hard commit)", "", tfTransact, false},
      {"shop", "Rollback", "", tfTransact, true},
  };
  const std::vector<TSeen> seen = c.WaitFor(std::size(expected));
  // An exact count: a missing record ends the wait at its timeout, and a surplus one that has
  // already arrived fails here too.
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].App, "");
    EXPECT_EQ(seen[i].Db, expected[i].Db);
    EXPECT_EQ(seen[i].Msg, expected[i].Msg);
    EXPECT_EQ(seen[i].SQL, expected[i].SQL);
    EXPECT_EQ(seen[i].Kind, expected[i].Kind);
    EXPECT_EQ(seen[i].Ok, expected[i].Ok);
    EXPECT_EQ(seen[i].Err, "");  // no client, no error text
    EXPECT_EQ(seen[i].Sender, m.get());
  }
}

TEST_F(TarnMonitor, ControlCharactersArriveEscaped) {
  TCollector c;
  auto m = NewMonitor(c);
  // The literal is split after \x07 and \x1f because a hex escape takes every hex digit that
  // follows: "\x07c" would be read as the single escape 0x7C.
  Execute(String("a\tb\x07" "c\r\nd\x1f" "e\x0b\x0c\x01 \xc3\xa9"));
  Hook->SendMisc(String("note\x02"));
  const auto seen = c.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  // A control character becomes "#$" and two uppercase hex digits: tab is 9 and gives "#$09", 0x1F
  // gives "#$1F". CR and LF stay as they are, and so do the two bytes of the UTF-8 letter at the
  // end.
  EXPECT_EQ(seen[0].SQL, "a#$09b#$07c\r\nd#$1Fe#$0B#$0C#$01 \xc3\xa9");
  EXPECT_EQ(seen[1].Msg, "note#$02");
  EXPECT_EQ(seen[1].Kind, tfMisc);
  // A misc record carries its text in Msg, not in SQL, and its success flag is false.
  EXPECT_FALSE(seen[1].Ok);
}

TEST_F(TarnMonitor, TraceFlagsChooseWhatIsBuiltAndWhatEachMonitorSees) {
  TCollector execs, fetches, misc;
  auto a = NewMonitor(execs, {tfQExecute});
  auto b = NewMonitor(fetches, {tfQFetch});
  auto d = std::make_unique<TTarnMonitor>();  // default flags: every kind but tfMisc
  TCollector defaults;
  d->OnSQL = defaults.Handler();
  EXPECT_EQ(d->TraceFlags(), (TMySQLTraceFlags{tfQPrepare, tfQExecute, tfQFetch, tfConnect,
                                               tfTransact}));
  d->SetActive(false);  // its flags still count
  auto e = NewMonitor(misc, {tfMisc});

  const TMonitorHookCounters& k = MonitorHookCounters();
  // Execute is counted for a and the inactive d, fetch for b and d, prepare for d alone. Freeing d
  // therefore takes the prepare count from 1 to 0 and closes that gate.
  EXPECT_EQ(k.FQExecuteReaderCount.load(), 2);
  EXPECT_EQ(k.FQFetchReaderCount.load(), 2);
  EXPECT_EQ(k.FQPrepareReaderCount.load(), 1);
  d.reset();
  EXPECT_EQ(k.FQPrepareReaderCount.load(), 0);
  EXPECT_FALSE(MonitorHook()->GatePasses(tfQPrepare));  // no prepare record is built

  enginetest::TMemCursor q({enginetest::Column("id", MYSQL_TYPE_LONG, 11)}, {{"1"}});
  q->SQLQuery = "SELECT 1";
  MonitorHook()->SQLPrepare(&*q);
  q->FirstRecord();
  // No monitor left here traces transactions, so this must not show up in any collector.
  MonitorHook()->TRStart(&Conn, true);
  Hook->SendMisc("");       // blank texts reach nobody
  Hook->SendMisc(" \t\r\n");
  Hook->SendMisc("misc");
  Execute("mark");

  // This is the only wait. The records for the other collectors were queued before the mark and
  // are delivered in order, so All() is enough for them afterwards.
  EXPECT_EQ(SQLs(execs.WaitForMark("mark")), (std::vector<String>{"mark"}));
  EXPECT_EQ(SQLs(fetches.All()), (std::vector<String>{"Query: Row # 0\r\n"}));
  const auto m = misc.All();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].Msg, "misc");
  EXPECT_TRUE(defaults.All().empty());
}

TEST_F(TarnMonitor, TwoMonitorsEachSeeEveryRecordOnceAndALateOneOnlyLaterRecords) {
  TCollector first, second, late;
  auto a = NewMonitor(first);
  auto b = NewMonitor(second);
  constexpr int kBefore = 500;
  for (int i = 0; i < kBefore; ++i) Execute(std::to_string(i));
  // Most of these still wait in the queue when the late monitor registers.
  auto c = NewMonitor(late);
  Execute("after");

  std::vector<String> want;
  for (int i = 0; i < kBefore; ++i) want.push_back(std::to_string(i));
  want.push_back("after");
  EXPECT_EQ(SQLs(first.WaitFor(want.size())), want);
  EXPECT_EQ(SQLs(second.WaitFor(want.size())), want);
  // What counts is the moment of registration, not of delivery: the 500 earlier records are
  // withheld from the late monitor even if they were still queued when it came.
  EXPECT_EQ(SQLs(late.WaitForMark("after")), (std::vector<String>{"after"}));
  EXPECT_EQ(first.All().size(), want.size());  // nothing twice
}

TEST_F(TarnMonitor, TimeStampIsTheQueueTime) {
  TCollector c;
  THoldingMonitor m(c);
  // Blocks the reader, so the next record has to lie in the queue until Release, and its time of
  // queuing and time of delivery move apart.
  Execute("hold");
  m.WaitHeld();
  const TDateTime before = Now();
  Execute("queued");
  const TDateTime after = Now();
  std::this_thread::sleep_for(300ms);
  m.Release();
  const auto seen = c.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  // A TDateTime counts in days, so 1 / kMsPerDay is one millisecond, and a difference times
  // kMsPerDay is in milliseconds.
  constexpr double kMsPerDay = 86400000.0;
  // Stamped when queued, within the clock's millisecond; delivered 300 ms later.
  EXPECT_GE(seen[1].Time, before - 1 / kMsPerDay);
  EXPECT_LE(seen[1].Time, after + 1 / kMsPerDay);
  // The sleep lasts at least 300 ms. The bound of 250 leaves room for the resolution of the clock
  // and for rounding.
  EXPECT_GE((seen[1].Arrived - seen[1].Time) * kMsPerDay, 250.0);
  m.Monitor.reset();
}

TEST_F(TarnMonitor, HandlerExceptionsEndNeitherTheReaderNorTheProcess) {
  TCollector c;
  auto m = std::make_unique<TTarnMonitor>();
  m->SetTraceFlags({tfQExecute});
  m->OnSQL = [h = c.Handler()](TObject* S, const String& A, const String& D, const String& M,
                               const String& Q, const String& E, TMySQLTraceFlag K, bool O,
                               TDateTime T) {
    // Recorded before the throw, so the collector shows each statement whose handler call then
    // failed.
    h(S, A, D, M, Q, E, K, O, T);
    if (Q == "std") throw std::runtime_error("handler failed");
    if (Q == "lib") throw EDatabaseError("handler failed");
    // An int is not derived from std::exception, so a handler for that base class alone would let
    // it through.
    if (Q == "int") throw 7;
  };
  TCollector other;
  // Gets the same records from the same reader thread, so it shows that an exception in the first
  // handler does not cost the next monitor its delivery.
  auto n = NewMonitor(other, {tfQExecute});  // behind it on the reader thread
  for (const char* s : {"std", "lib", "int", "after"}) Execute(s);
  const std::vector<String> want{"std", "lib", "int", "after"};
  EXPECT_EQ(SQLs(c.WaitFor(4)), want);
  EXPECT_EQ(SQLs(other.WaitFor(4)), want);
}

TEST_F(TarnMonitor, BlockedHandlerNeverHoldsUpCallersAndAFullQueueDropsItsOldest) {
  TCollector c;
  THoldingMonitor m(c);
  TCollector watcher;  // a second monitor, for the drop count
  auto w = NewMonitor(watcher, {tfMisc});
  // The count goes on over the life of the hook and is not reset for a test, so only the
  // difference is usable.
  const Int64 droppedBefore = m->DroppedRecords();
  Execute("hold");
  m.WaitHeld();
  // With a limit of 10,000 this makes 10,500 statements, numbered from 1.
  constexpr int kMore = static_cast<int>(TTarnMonitorHookImpl::kQueueLimit) + 500;
  for (int i = 1; i <= kMore; ++i) Execute(std::to_string(i));
  // Every call returned while the handler is still blocked.
  const Int64 dropped = m->DroppedRecords() - droppedBefore;
  // The count belongs to the hook: the watcher traces only tfMisc and still reports the drops of
  // execute records.
  EXPECT_EQ(w->DroppedRecords(), m->DroppedRecords());
  EXPECT_EQ(Hook->DroppedRecords(), m->DroppedRecords());
  // The queue holds 10,000; the writer may hold one more, taken before the flood.
  EXPECT_GE(dropped, 499);
  // If the writer took record 1 out before the flood, 10,499 records compete for 10,000 places and
  // 499 are dropped. If it holds none, all 500 surplus records are.
  EXPECT_LE(dropped, 500);
  m.Release();

  // The oldest went: after "hold" and the one the writer may have held come
  // the last ones queued, from 501 on.
  const auto seen = c.WaitFor(4);
  // Four are enough for "hold", the record the writer may have held, and the first two survivors,
  // so i + 1 below is at most 3.
  ASSERT_GE(seen.size(), 4u);
  // 10,500 - 10,000 + 1 = 501, the oldest number that still fits when the last 10,000 are kept.
  const String first = std::to_string(kMore - TTarnMonitorHookImpl::kQueueLimit + 1);
  // With nothing held by the writer, 501 follows "hold" directly at index 1. Otherwise index 1 is
  // the held record and 501 comes at index 2, which must agree with a drop count of 499.
  const size_t i = seen[1].SQL == first ? 1 : 2;
  EXPECT_EQ(dropped, i == 2 ? 499 : 500);
  EXPECT_EQ(seen[i].SQL, first);
  EXPECT_EQ(seen[i + 1].SQL, std::to_string(kMore - TTarnMonitorHookImpl::kQueueLimit + 2));
  m->SetActive(false);  // the rest is dropped with the queue
}

TEST_F(TarnMonitor, MonitorMayFreeOrDeactivateItselfInsideItsHandler) {
  // The only monitor frees itself: the reader it ends is its own thread.
  {
    // Atomic because the handler changes it on the reader thread while this thread reads it.
    std::atomic<TTarnMonitor*> self{nullptr};
    std::latch done(1);
    auto* m = new TTarnMonitor();
    self = m;
    m->SetTraceFlags({tfQExecute});
    m->OnSQL = [&](TObject* Sender, const String&, const String&, const String&, const String&,
                   const String&, TMySQLTraceFlag, bool, TDateTime) {
      EXPECT_EQ(Sender, self.load());
      // The exchange stores null before the delete begins, so the check after the latch sees null.
      delete self.exchange(nullptr);
      done.count_down();
    };
    Execute("free yourself");
    // Keeps the block, and with it the variables the handler refers to, alive until the handler
    // has counted down.
    done.wait();
    EXPECT_EQ(self.load(), nullptr);
  }
  // One of two deactivates itself; the other still gets everything.
  TCollector stays, leaves;
  auto keep = NewMonitor(stays, {tfQExecute});
  auto m = std::make_unique<TTarnMonitor>();
  m->SetTraceFlags({tfQExecute});
  TTarnMonitor* raw = m.get();
  m->OnSQL = [raw, h = leaves.Handler()](TObject* S, const String& A, const String& D,
                                         const String& M, const String& Q, const String& E,
                                         TMySQLTraceFlag K, bool O, TDateTime T) {
    // Recorded first, then deactivated: "one" reaches the collector, and "two" must not.
    h(S, A, D, M, Q, E, K, O, T);
    raw->SetActive(false);
  };
  Execute("one");
  Execute("two");
  // Waiting for "two" at the other monitor shows that the reader has got that far, which makes the
  // missing "two" in the next check meaningful.
  EXPECT_EQ(SQLs(stays.WaitFor(2)), (std::vector<String>{"one", "two"}));
  EXPECT_EQ(SQLs(leaves.All()), (std::vector<String>{"one"}));
  EXPECT_FALSE(m->Active());
  // The last monitor ends the reader from its own handler; a new monitor
  // afterwards starts a new one.
  keep->OnSQL = [k = keep.get()](TObject*, const String&, const String&, const String&,
                                 const String&, const String&, TMySQLTraceFlag, bool,
                                 TDateTime) { k->SetActive(false); };
  Execute("three");
  // Polled for up to 500 times 10 ms, 5 seconds. The monitor is deactivated on the reader thread
  // itself, which cannot wait for its own end, so the thread stops some time after the handler.
  for (int i = 0; i < 500 && Hook->ReaderRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Hook->ReaderRunning());
  TCollector again;
  auto next = NewMonitor(again, {tfQExecute});
  Execute("four");
  EXPECT_EQ(SQLs(again.WaitFor(1)), (std::vector<String>{"four"}));
}

TEST_F(TarnMonitor, RemovalWaitsForTheRunningDeliveryAndNothingComesAfterIt) {
  std::latch entered(1);
  std::atomic<bool> inHandler{false};
  std::atomic<int> calls{0};
  auto m = std::make_unique<TTarnMonitor>();
  m->SetTraceFlags({tfQExecute});
  m->OnSQL = [&](TObject*, const String&, const String&, const String&, const String&,
                 const String&, TMySQLTraceFlag, bool, TDateTime) {
    // Set on entry and cleared after the sleep. If removal returned in the middle of a delivery,
    // the flag would still be true in the check after SetActive.
    inHandler = true;
    ++calls;
    entered.count_down();
    std::this_thread::sleep_for(200ms);
    inHandler = false;
  };
  // At 200 ms each, 50 deliveries would take 10 seconds, so plenty of records are still waiting
  // when the monitor is removed, and none of them may be delivered.
  for (int i = 0; i < 50; ++i) Execute("busy");
  entered.wait();
  m->SetActive(false);  // from this thread, while the reader is inside the handler
  EXPECT_FALSE(inHandler.load());
  const int atRemoval = calls.load();
  EXPECT_GE(atRemoval, 1);
  // Gives a stray delivery time to show itself before the calls are counted again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), atRemoval);
  m.reset();
}

TEST_F(TarnMonitor, LastMonitorEndsBothThreadsAndANewOneStartsThemAgain) {
  TCollector c1;
  auto m = NewMonitor(c1, {tfQExecute});
  EXPECT_TRUE(Hook->ReaderRunning());
  EXPECT_FALSE(Hook->WriterRunning());  // the first record starts it
  Execute("x");
  // Once the record has arrived, the writer must have been started, so the next check needs no
  // polling.
  c1.WaitFor(1);
  EXPECT_TRUE(Hook->WriterRunning());
  m->SetActive(false);
  // Checked at once: deactivating from a thread other than the reader returns only when both
  // threads have ended.
  EXPECT_FALSE(Hook->ReaderRunning());
  EXPECT_FALSE(Hook->WriterRunning());
  m->SetActive(true);
  Execute("y");
  EXPECT_EQ(SQLs(c1.WaitFor(2)), (std::vector<String>{"x", "y"}));

  // Disabling the hook stops the writer; enabling lets records flow again.
  Hook->SetEnabled(false);
  EXPECT_FALSE(Hook->WriterRunning());
  // Dropped, not postponed: it is absent from the list at the end, although the hook is enabled
  // again before "z".
  Execute("while disabled");
  Hook->SetEnabled(true);
  Execute("z");
  EXPECT_EQ(SQLs(c1.WaitFor(3)), (std::vector<String>{"x", "y", "z"}));
}

TEST_F(TarnMonitor, CallersOnManyThreadsWhileMonitorsComeAndGo) {
  // 4 times 400 is 1,600 records, well below the queue limit, so even a slow reader gives no
  // reason to drop one.
  constexpr int kThreads = 4, kCalls = 400;
  TCollector steady;
  auto keep = NewMonitor(steady, {tfQExecute});
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // Each round registers a monitor, removes it, registers it again and frees it, so the callers
    // keep meeting a changing list of monitors. The collector is declared before the monitor and
    // so outlives it.
    while (!stop.load()) {
      TCollector passing;
      auto m = NewMonitor(passing, {tfQExecute, tfQFetch});
      std::this_thread::sleep_for(1ms);
      m->SetActive(false);
      m->SetActive(true);
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      // A connection for each thread, named after it, so that the database name in a record tells
      // which caller it came from.
      TNativeConnect conn{TConnectOptions()};
      conn.DBOptions.DatabaseName = "db" + std::to_string(t);
      for (int i = 0; i < kCalls; ++i) MonitorHook()->SQLExecute(&conn, std::to_string(i), true);
    });
  for (auto& t : callers) t.join();
  // The churn stops only after the callers have finished, so it runs beside their calls. "end" is
  // queued last of all, and its arrival means that everything before it was delivered.
  stop = true;
  churn.join();
  Execute("end");
  const auto seen = steady.WaitForMark("end");
  // Each caller's records arrive in its own order, none twice, none lost.
  std::vector<int> next(kThreads, 0);
  for (const TSeen& s : seen) {
    if (s.SQL == "end") break;
    // The last character is the thread's number, "db3" giving 3. This holds for at most ten
    // threads.
    const int t = s.Db.back() - '0';
    // The next number expected from this caller: a lost or swapped record shows as too high a
    // number, a repeated one as too low.
    ASSERT_EQ(std::stoi(s.SQL), next[t]) << s.Db;
    ++next[t];
  }
  // Catches records missing at a caller's end, which leave no gap for the loop to notice.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kCalls);
}

TEST_F(TarnMonitor, DesignTimeMonitorNeitherCountsNorListens) {
  TComponent form;
  // Has to be set before the monitor is created, which takes the design state over from its owner.
  form.SetDesigning(true);
  auto* m = new TTarnMonitor(&form);
  // The property keeps its default value even though the monitor neither counts nor listens, so
  // Active alone does not tell whether records will come.
  EXPECT_TRUE(m->Active());
  EXPECT_EQ(MonitorHookCounters().FQExecuteReaderCount.load(), 0);
  EXPECT_FALSE(Hook->ReaderRunning());
  m->SetTraceFlags({tfQExecute, tfQFetch});
  // Changing the flags and switching off and on again are the other ways to register, and they
  // must have no effect either.
  m->SetActive(false);
  m->SetActive(true);
  EXPECT_EQ(MonitorHookCounters().FQFetchReaderCount.load(), 0);
  EXPECT_FALSE(Hook->ReaderRunning());
}

TEST_F(TarnMonitor, StreamedFormKeepsTraceFlagsAndActive) {
  // The monitor is itself the root of the text, so no form class has to be registered for this
  // test.
  TTarnMonitor m;
  m.SetName("Monitor1");
  m.SetTraceFlags({tfQExecute, tfMisc});
  const String text = WriteComponentToText(&m);
  EXPECT_NE(text.find("TraceFlags = [tfQExecute, tfMisc]"), String::npos) << text;
  EXPECT_EQ(text.find("Active"), String::npos) << text;  // True is the default

  m.SetActive(false);
  const String off = WriteComponentToText(&m);
  EXPECT_NE(off.find("Active = False"), String::npos) << off;
  // Read from the second text, in which both properties differ from their defaults, so neither
  // check below can pass on a default value.
  std::unique_ptr<TComponent> read(CreateComponentFromText(off, nullptr));
  auto* r = dynamic_cast<TTarnMonitor*>(read.get());
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->Active());
  EXPECT_EQ(r->TraceFlags(), (TMySQLTraceFlags{tfQExecute, tfMisc}));
}
