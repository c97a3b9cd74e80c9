/*
 * Filters the engine's trace calls and manages the one hook object that receives them. An entry
 * point runs Open() on the enabled flag, the monitor count and its kind's reader count; if all
 * pass, Pass() packs the arguments and Dispatch() hands them to the virtual Traced(). Monitors
 * open and close that gate from outside by changing the shared atomic counters. The hook is
 * created lazily under MonitorHookLock(), so a factory must be installed before the first
 * successful MonitorHook() call, and once shut-down sets gDone no hook is created.
 */
#include "hook/TarnMonitorHook.h"

#include <utility>

#include "framework/rtl/Unload.h"

namespace tarn {

namespace hook_detail {
// Constant-initialised, so that a trace point reached during another module's
// start-up finds them ready.
constinit std::atomic<TTarnMonitorHook*> gMonitorHook{nullptr};
constinit std::atomic<bool> gDone{false};  // written under the module's lock
}  // namespace hook_detail

namespace {

using hook_detail::gDone;
using hook_detail::gMonitorHook;
constinit TMonitorHookCounters gCounters;

// A function-local static is built on first call, so a factory can be installed during another
// module's start-up. Both users hold MonitorHookLock().
TMonitorHookFactory& HookFactory() {
  static TMonitorHookFactory f;
  return f;
}

}  // namespace

int32_t UniInterlockedInc(std::atomic<int32_t>& v) { return InterlockedIncrement(v); }
int32_t UniInterlockedDec(std::atomic<int32_t>& v) { return InterlockedDecrement(v); }

std::atomic<int32_t>* TMonitorHookCounters::ReaderCount(TMySQLTraceFlag kind) {
  switch (kind) {
    case tfQPrepare: return &FQPrepareReaderCount;
    case tfQExecute: return &FQExecuteReaderCount;
    case tfQFetch: return &FQFetchReaderCount;
    case tfConnect: return &FConnectReaderCount;
    case tfTransact: return &FTransactReaderCount;
    default: return nullptr;
  }
}

TMonitorHookCounters& MonitorHookCounters() { return gCounters; }

namespace {
// Must list only kinds for which ReaderCount() gives a counter: the loops below dereference its
// result without a null test, so tfMisc cannot be added here.
constexpr TMySQLTraceFlag kCountedKinds[] = {tfQPrepare, tfQExecute, tfQFetch, tfConnect,
                                             tfTransact};
}

// Going from {tfQPrepare, tfQFetch} to {tfQFetch, tfConnect} lowers the prepare count, raises the
// connect count and leaves fetch alone, so a kind that stays wanted never has its gate closed for
// a moment.
void ChangeTraceFlags(TMySQLTraceFlags oldFlags, TMySQLTraceFlags newFlags) {
  for (TMySQLTraceFlag k : kCountedKinds) {
    const bool was = oldFlags.Contains(k), is = newFlags.Contains(k);
    if (was == is) continue;
    std::atomic<int32_t>& c = *gCounters.ReaderCount(k);
    if (is)
      UniInterlockedInc(c);
    else
      UniInterlockedDec(c);
  }
}

// Registering is a change from the empty set and unregistering a change back to it, so both calls
// need the same flags for the counts to balance.
void RegisterTraceFlags(TMySQLTraceFlags flags) { ChangeTraceFlags(TMySQLTraceFlags(), flags); }
void UnregisterTraceFlags(TMySQLTraceFlags flags) { ChangeTraceFlags(flags, TMySQLTraceFlags()); }

int32_t IncMonitorCount() { return UniInterlockedInc(gCounters.FMonitorCount); }
int32_t DecMonitorCount() { return UniInterlockedDec(gCounters.FMonitorCount); }

int32_t DecMonitorCountIfPositive() {
  int32_t v = gCounters.FMonitorCount.load();
  // A failed exchange reloads v, so the test for a positive count is repeated on the fresh value
  // before the next try.
  while (v > 0 && !gCounters.FMonitorCount.compare_exchange_weak(v, v - 1)) {
  }
  // After a successful exchange v still holds the old count: 3 returns 2. At 0 the loop body never
  // runs and 0 is returned.
  return v > 0 ? v - 1 : v;
}

void ResetMonitorHookCounters() {
  gCounters.FMonitorCount.store(0);
  for (TMySQLTraceFlag k : kCountedKinds) gCounters.ReaderCount(k)->store(0);
}

// --- the hook ---

int32_t TTarnMonitorHook::GetMonitorCount() const { return gCounters.FMonitorCount.load(); }

bool TTarnMonitorHook::GatePasses(TMySQLTraceFlag kind) const {
  if (!FActive.load(std::memory_order_relaxed)) return false;
  if (gCounters.FMonitorCount.load(std::memory_order_relaxed) < 1) return false;
  std::atomic<int32_t>* c = gCounters.ReaderCount(kind);
  return c && c->load(std::memory_order_relaxed) >= 1;
}

void TTarnMonitorHook::Traced(const TTraceCall&) {}

void TTarnMonitorHook::Dispatch(const TTraceCall& call) noexcept {
  try {
    Traced(call);
  } catch (...) {
    // Tracing never makes an engine operation fail.
  }
}

// Inlined into each entry point, which thus costs the flag test and two
// counter reads while it passes nothing.
inline bool TTarnMonitorHook::Open(const std::atomic<int32_t>& KindCount) const noexcept {
  // Relaxed loads impose no order, so a call racing with SetEnabled(false) may still reach
  // Traced(); an override has to tolerate that.
  return FActive.load(std::memory_order_relaxed) &&
         gCounters.FMonitorCount.load(std::memory_order_relaxed) >= 1 &&
         KindCount.load(std::memory_order_relaxed) >= 1;
}

// Out of line, so that the closed gate needs no stack frame.
[[gnu::noinline]] void TTarnMonitorHook::Pass(TTraceEntryPoint Entry, TMySQLTraceFlag Kind,
                                              TNativeDataSet* DataSet, TNativeConnect* Connect,
                                              const String* SQL, bool Success) noexcept {
  Dispatch(TTraceCall{Entry, Kind, DataSet, Connect,
                      SQL ? std::string_view(*SQL) : std::string_view(), Success});
}

void TTarnMonitorHook::SQLPrepare(TNativeDataSet* DataSet) noexcept {
  if (Open(gCounters.FQPrepareReaderCount))
    Pass(tepSQLPrepare, tfQPrepare, DataSet, nullptr, nullptr, true);
}

void TTarnMonitorHook::SQLExecute(TNativeDataSet* DataSet, bool Success) noexcept {
  if (Open(gCounters.FQExecuteReaderCount))
    Pass(tepSQLExecute, tfQExecute, DataSet, nullptr, nullptr, Success);
}

// Shares the execute counter with the dataset form; Entry tells the two apart. The text is passed
// by address and not copied.
void TTarnMonitorHook::SQLExecute(TNativeConnect* Connect, const String& SQL,
                                  bool Success) noexcept {
  if (Open(gCounters.FQExecuteReaderCount))
    Pass(tepSQLExecuteConnect, tfQExecute, nullptr, Connect, &SQL, Success);
}

void TTarnMonitorHook::SQLFetch(TNativeDataSet* DataSet) noexcept {
  if (Open(gCounters.FQFetchReaderCount))
    Pass(tepSQLFetch, tfQFetch, DataSet, nullptr, nullptr, true);
}

void TTarnMonitorHook::DBConnect(TNativeConnect* Connect, bool Success) noexcept {
  if (Open(gCounters.FConnectReaderCount))
    Pass(tepDBConnect, tfConnect, nullptr, Connect, nullptr, Success);
}

void TTarnMonitorHook::DBDisconnect(TNativeConnect* Connect) noexcept {
  if (Open(gCounters.FConnectReaderCount))
    Pass(tepDBDisconnect, tfConnect, nullptr, Connect, nullptr, true);
}

void TTarnMonitorHook::TRStart(TNativeConnect* Connect, bool Success) noexcept {
  if (Open(gCounters.FTransactReaderCount))
    Pass(tepTRStart, tfTransact, nullptr, Connect, nullptr, Success);
}

void TTarnMonitorHook::TRCommit(TNativeConnect* Connect, bool Success) noexcept {
  if (Open(gCounters.FTransactReaderCount))
    Pass(tepTRCommit, tfTransact, nullptr, Connect, nullptr, Success);
}

void TTarnMonitorHook::TRRollback(TNativeConnect* Connect, bool Success) noexcept {
  if (Open(gCounters.FTransactReaderCount))
    Pass(tepTRRollback, tfTransact, nullptr, Connect, nullptr, Success);
}

// --- the module ---

TCriticalSection& MonitorHookLock() {
  static TCriticalSection cs;
  return cs;
}

TTarnMonitorHook* hook_detail::MonitorHookCreate() {
  TTarnMonitorHook* h;
  TCriticalSectionGuard g(MonitorHookLock());
  // Both checks repeat those in MonitorHook(), because shut-down or another thread's creation may
  // have happened while this one waited for the lock.
  if (gDone.load()) return nullptr;
  h = gMonitorHook.load();
  if (h) return h;
  try {
    // The factory runs before the pointer is stored and must not call MonitorHook(): the recursive
    // lock would let it straight back in here.
    std::unique_ptr<TTarnMonitorHook> made =
        HookFactory() ? HookFactory()() : std::make_unique<TTarnMonitorHook>();
    h = made.release();
    AtLibraryUnload([](void* o) { delete static_cast<TTarnMonitorHook*>(o); }, h);
  } catch (...) {
    // Nothing has been stored, so the next MonitorHook() call tries again.
    return nullptr;  // the engine never fails because of tracing
  }
  // Pairs with the acquire load in MonitorHook(), so a thread that skips the lock sees a fully
  // built hook.
  gMonitorHook.store(h, std::memory_order_release);
  return h;
}

void SetMonitorHookFactory(TMonitorHookFactory factory) {
  TCriticalSectionGuard g(MonitorHookLock());
  HookFactory() = std::move(factory);
}

void MonitorHookShutdown() {
  TTarnMonitorHook* h;
  {
    TCriticalSectionGuard g(MonitorHookLock());
    // Setting the flag under the lock means a creation under way finishes first and its hook is
    // loaded below, while a later one sees the flag and gives nullptr.
    gDone.store(true, std::memory_order_release);
    h = gMonitorHook.load();
  }
  // Outside the lock: a derived hook stops threads that take it. Never freed,
  // since a caller may still hold it.
  if (h) {
    // Disabling first closes the gate to new calls before ShutDown() ends the work. A second
    // shut-down call repeats both steps, so overrides must accept that.
    h->SetEnabled(false);
    h->ShutDown();
  }
}

// Turns true before the hook is disabled, so it does not tell that ShutDown() has finished.
bool MonitorHookShutdownBegun() { return gDone.load(); }

}  // namespace tarn
