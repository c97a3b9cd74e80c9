/*
 * Drives a process-wide monitor hook through its nine trace entry points and checks which calls
 * its gate lets through. A recording subclass is installed by factory on first use; its Traced
 * override stores each call that passes and can then throw on request. A call passes when the hook
 * is enabled, the monitor count is above zero and the reader count of the call's kind is above
 * zero. Those counters and the hook outlive a single test, so the fixture resets them before and
 * after each one.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "hook/TarnMonitorHook.h"

using namespace tarn;

namespace {

struct TRecorded {
  TTraceEntryPoint Entry;
  TMySQLTraceFlag Kind;
  TNativeDataSet* DataSet;
  TNativeConnect* Connect;
  // An owned copy of the call's text, so it can be compared after the traced call has returned.
  String SQL;
  bool Success;
};

// What a monitor module would do: it sees only the calls that passed the gate.
class TRecordingHook : public TTarnMonitorHook {
 public:
  enum TThrow { thNone, thException, thStd, thInt };
  // Guards Calls only; Throw is read and written without it, so it has to be set before the calls
  // are made.
  std::mutex M;
  std::vector<TRecorded> Calls;
  TThrow Throw = thNone;

  std::vector<TTraceEntryPoint> Entries() {
    std::lock_guard<std::mutex> g(M);
    std::vector<TTraceEntryPoint> r;
    for (auto& c : Calls) r.push_back(c.Entry);
    return r;
  }

 protected:
  void Traced(const TTraceCall& c) override {
    {
      // The record is stored before the switch throws, so a test can still count calls whose
      // dispatch failed; the inner block ends the lock before that.
      std::lock_guard<std::mutex> g(M);
      Calls.push_back({c.Entry, c.Kind, c.DataSet, c.Connect, String(c.SQL), c.Success});
    }
    switch (Throw) {
      case thException: throw EDatabaseError("monitor failed");
      case thStd: throw std::runtime_error("monitor failed");
      case thInt: throw 42;
      case thNone: break;
    }
  }
};

TRecordingHook& Hook() {
  // The lambda runs once, on the first call, and sets the factory before MonitorHook asks for the
  // hook; in the other order the recording class would not be the one created.
  static TRecordingHook* h = [] {
    SetMonitorHookFactory([] { return std::make_unique<TRecordingHook>(); });
    return dynamic_cast<TRecordingHook*>(MonitorHook());
  }();
  return *h;
}

// Stand-ins for engine handles: the hook only passes them on.
int gDataSetObj, gConnectObj;
TNativeDataSet* const kDS = reinterpret_cast<TNativeDataSet*>(&gDataSetObj);
TNativeConnect* const kConn = reinterpret_cast<TNativeConnect*>(&gConnectObj);

// The order here is the order the tests expect in Calls. By kind it makes 1 prepare, 2 execute, 1
// fetch, 2 connect and 3 transaction calls, 9 in all.
void CallAllNine(TTarnMonitorHook& h) {
  h.SQLPrepare(kDS);
  h.SQLExecute(kDS, true);
  h.SQLExecute(kConn, "SELECT 1", true);
  h.SQLFetch(kDS);
  h.DBConnect(kConn, true);
  h.DBDisconnect(kConn);
  h.TRStart(kConn, true);
  h.TRCommit(kConn, true);
  h.TRRollback(kConn, true);
}

class MonitorHookGate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(&Hook(), nullptr);
    Clear();
  }
  void TearDown() override { Clear(); }
  // Used on both sides of a test, since a count left behind by a test that does not unregister
  // would open the gate for the next one.
  void Clear() {
    ResetMonitorHookCounters();
    Hook().SetEnabled(true);
    Hook().Throw = TRecordingHook::thNone;
    std::lock_guard<std::mutex> g(Hook().M);
    Hook().Calls.clear();
  }
};

}  // namespace

TEST_F(MonitorHookGate, NothingPassesWithoutAMonitorOrWithoutItsKind) {
  const TMySQLTraceFlags all{tfQPrepare, tfQExecute, tfQFetch, tfConnect, tfTransact, tfMisc};

  CallAllNine(Hook());  // no monitor, no flags
  EXPECT_TRUE(Hook().Entries().empty());

  RegisterTraceFlags(all);  // flags counted, but no live reader
  CallAllNine(Hook());
  EXPECT_TRUE(Hook().Entries().empty());
  UnregisterTraceFlags(all);

  IncMonitorCount();  // a live reader that wants nothing
  CallAllNine(Hook());
  EXPECT_TRUE(Hook().Entries().empty());
  EXPECT_EQ(Hook().GetMonitorCount(), 1);
}

TEST_F(MonitorHookGate, EachKindOpensExactlyItsEntryPoints) {
  const struct {
    TMySQLTraceFlag Flag;
    std::vector<TTraceEntryPoint> Expected;
  } cases[] = {
      {tfQPrepare, {tepSQLPrepare}},
      {tfQExecute, {tepSQLExecute, tepSQLExecuteConnect}},
      {tfQFetch, {tepSQLFetch}},
      {tfConnect, {tepDBConnect, tepDBDisconnect}},
      {tfTransact, {tepTRStart, tepTRCommit, tepTRRollback}},
      {tfMisc, {}},  // no entry point is of this kind
  };
  IncMonitorCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Flag);
    {
      std::lock_guard<std::mutex> g(Hook().M);
      Hook().Calls.clear();
    }
    RegisterTraceFlags({c.Flag});
    CallAllNine(Hook());
    // Takes the kind's count back to 0, so the next case sees only its own flag; the monitor count
    // stays at 1 for the whole loop.
    UnregisterTraceFlags({c.Flag});
    EXPECT_EQ(Hook().Entries(), c.Expected);
  }
}

TEST_F(MonitorHookGate, PassedCallCarriesItsArguments) {
  IncMonitorCount();
  RegisterTraceFlags({tfQPrepare, tfQExecute, tfQFetch, tfConnect, tfTransact});
  Hook().SQLPrepare(kDS);
  Hook().SQLExecute(kDS, false);
  Hook().SQLExecute(kConn, "UPDATE t SET a = 'x'", false);
  Hook().SQLFetch(kDS);
  Hook().DBConnect(kConn, false);
  Hook().DBDisconnect(kConn);
  Hook().TRStart(kConn, false);
  Hook().TRCommit(kConn, true);
  Hook().TRRollback(kConn, false);

  // Calls without a success argument, such as the fetch, are expected with true, the absent handle
  // as null and absent SQL as an empty text.
  const struct {
    TTraceEntryPoint Entry;
    TMySQLTraceFlag Kind;
    TNativeDataSet* DataSet;
    TNativeConnect* Connect;
    const char* SQL;
    bool Success;
  } expected[] = {
      {tepSQLPrepare, tfQPrepare, kDS, nullptr, "", true},
      {tepSQLExecute, tfQExecute, kDS, nullptr, "", false},
      {tepSQLExecuteConnect, tfQExecute, nullptr, kConn, "UPDATE t SET a = 'x'", false},
      {tepSQLFetch, tfQFetch, kDS, nullptr, "", true},
      {tepDBConnect, tfConnect, nullptr, kConn, "", false},
      {tepDBDisconnect, tfConnect, nullptr, kConn, "", true},
      {tepTRStart, tfTransact, nullptr, kConn, "", false},
      {tepTRCommit, tfTransact, nullptr, kConn, "", true},
      {tepTRRollback, tfTransact, nullptr, kConn, "", false},
  };
  // Held to the end of the test, so Entries, which locks the same non-recursive mutex, must not be
  // called from here on.
  std::lock_guard<std::mutex> g(Hook().M);
  ASSERT_EQ(Hook().Calls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const TRecorded& r = Hook().Calls[i];
    EXPECT_EQ(r.Entry, expected[i].Entry);
    EXPECT_EQ(r.Kind, expected[i].Kind);
    EXPECT_EQ(r.DataSet, expected[i].DataSet);
    EXPECT_EQ(r.Connect, expected[i].Connect);
    EXPECT_EQ(r.SQL, expected[i].SQL);
    EXPECT_EQ(r.Success, expected[i].Success);
  }
}

TEST_F(MonitorHookGate, DisabledHookPassesNothing) {
  IncMonitorCount();
  RegisterTraceFlags({tfQPrepare, tfQExecute, tfQFetch, tfConnect, tfTransact});
  Hook().SetEnabled(false);
  EXPECT_FALSE(Hook().Enabled());
  CallAllNine(Hook());
  EXPECT_TRUE(Hook().Entries().empty());
  Hook().SetEnabled(true);
  CallAllNine(Hook());
  EXPECT_EQ(Hook().Entries().size(), 9u);
}

TEST_F(MonitorHookGate, ChangingFlagsCountsKindsThatEnterAndLeave) {
  TMonitorHookCounters& c = MonitorHookCounters();
  RegisterTraceFlags({tfQPrepare, tfQExecute});  // monitor A
  RegisterTraceFlags({tfQExecute, tfMisc});      // monitor B
  EXPECT_EQ(c.FQPrepareReaderCount.load(), 1);
  EXPECT_EQ(c.FQExecuteReaderCount.load(), 2);

  // Only the difference counts: prepare leaves and goes from 1 to 0, fetch enters and goes from 0
  // to 1, execute is in both sets and stays at 2.
  ChangeTraceFlags({tfQPrepare, tfQExecute}, {tfQExecute, tfQFetch});  // A changes
  EXPECT_EQ(c.FQPrepareReaderCount.load(), 0);
  EXPECT_EQ(c.FQExecuteReaderCount.load(), 2);
  EXPECT_EQ(c.FQFetchReaderCount.load(), 1);

  IncMonitorCount();
  UnregisterTraceFlags({tfQExecute, tfMisc});  // B goes: A still wants executes
  EXPECT_EQ(c.FQExecuteReaderCount.load(), 1);
  Hook().SQLExecute(kConn, "SELECT 2", true);
  Hook().SQLPrepare(kDS);
  EXPECT_EQ(Hook().Entries(), (std::vector<TTraceEntryPoint>{tepSQLExecuteConnect}));

  EXPECT_EQ(c.ReaderCount(tfMisc), nullptr);
  EXPECT_EQ(c.ReaderCount(tfTransact), &c.FTransactReaderCount);
}

TEST_F(MonitorHookGate, CountersChangeAtomically) {
  // Each of 8 threads registers tfConnect 2000 times without taking it back, so 16000 must remain,
  // while the paired fetch and monitor counts return to 0; one lost update would change a total.
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([] {
      for (int j = 0; j < 2000; ++j) {
        RegisterTraceFlags({tfQFetch, tfConnect});
        IncMonitorCount();
        UnregisterTraceFlags({tfQFetch});
        DecMonitorCount();
      }
    });
  for (auto& t : ts) t.join();
  TMonitorHookCounters& c = MonitorHookCounters();
  EXPECT_EQ(c.FQFetchReaderCount.load(), 0);
  EXPECT_EQ(c.FConnectReaderCount.load(), 8 * 2000);
  EXPECT_EQ(c.FMonitorCount.load(), 0);
}

TEST_F(MonitorHookGate, MonitorCountOperationsReturnTheNewValue) {
  std::atomic<int32_t> v{5};
  EXPECT_EQ(UniInterlockedInc(v), 6);
  EXPECT_EQ(UniInterlockedDec(v), 5);

  EXPECT_EQ(IncMonitorCount(), 1);
  EXPECT_EQ(IncMonitorCount(), 2);
  EXPECT_EQ(DecMonitorCount(), 1);
  EXPECT_EQ(DecMonitorCountIfPositive(), 0);
  EXPECT_EQ(DecMonitorCountIfPositive(), 0);  // never below 0
  EXPECT_EQ(Hook().GetMonitorCount(), 0);
}

TEST_F(MonitorHookGate, ExceptionOfTheDispatchNeverReachesTheCaller) {
  IncMonitorCount();
  RegisterTraceFlags({tfQPrepare, tfQExecute, tfQFetch, tfConnect, tfTransact});
  for (auto mode : {TRecordingHook::thException, TRecordingHook::thStd, TRecordingHook::thInt}) {
    SCOPED_TRACE(mode);
    Hook().Throw = mode;
    {
      std::lock_guard<std::mutex> g(Hook().M);
      Hook().Calls.clear();
    }
    EXPECT_NO_THROW(CallAllNine(Hook()));
    // Nine records per mode show that a throw in one call does not keep the later ones from being
    // dispatched.
    EXPECT_EQ(Hook().Entries().size(), 9u);  // each one reached the dispatch
  }
}

TEST_F(MonitorHookGate, MonitorHookGivesTheInstalledHookEveryTime) {
  EXPECT_EQ(MonitorHook(), &Hook());
  TTarnMonitorHook* fromThread = nullptr;
  std::thread t([&] { fromThread = MonitorHook(); });
  t.join();
  EXPECT_EQ(fromThread, &Hook());
  EXPECT_FALSE(MonitorHookShutdownBegun());
}
