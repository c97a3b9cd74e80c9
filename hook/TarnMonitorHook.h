#pragma once
// The trace hook the engine reports to. MonitorHook() gives the process-wide
// hook; each of its nine entry points first applies the gate (Enabled, a live
// monitor, a monitor wanting that kind) and, only when it passes, hands the
// call to Traced(), which the monitor module overrides to build and queue a
// record. While nothing listens an entry point costs a flag test and two
// counter reads. Entry points never raise into the engine.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include "framework/rtl/Sets.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TNativeConnect;
class TNativeDataSet;

enum TMySQLTraceFlag : int32_t { tfQPrepare, tfQExecute, tfQFetch, tfConnect, tfTransact, tfMisc };
using TMySQLTraceFlags = TSet<TMySQLTraceFlag>;

// Interlocked; both return the new value.
int32_t UniInterlockedInc(std::atomic<int32_t>& v);
int32_t UniInterlockedDec(std::atomic<int32_t>& v);

// The gate's counters, one set per process. They outlive any hook and change
// only through the interlocked operations.
struct TMonitorHookCounters {
  std::atomic<int32_t> FMonitorCount{0};  // live readers of trace records
  std::atomic<int32_t> FQPrepareReaderCount{0};
  std::atomic<int32_t> FQExecuteReaderCount{0};
  std::atomic<int32_t> FQFetchReaderCount{0};
  std::atomic<int32_t> FConnectReaderCount{0};
  std::atomic<int32_t> FTransactReaderCount{0};

  // The counter of a kind; nullptr for tfMisc, which has none.
  std::atomic<int32_t>* ReaderCount(TMySQLTraceFlag kind);
};
TMonitorHookCounters& MonitorHookCounters();

// A monitor component's trace flags: each counted kind in the set adds (or
// removes) one reader of that kind. ChangeTraceFlags counts the kinds that
// enter and leave when a component's flags change from oldFlags to newFlags.
void RegisterTraceFlags(TMySQLTraceFlags flags);
void UnregisterTraceFlags(TMySQLTraceFlags flags);
void ChangeTraceFlags(TMySQLTraceFlags oldFlags, TMySQLTraceFlags newFlags);

// Live readers; each returns the new count. DecMonitorCountIfPositive never
// goes below 0 and returns the count it leaves.
int32_t IncMonitorCount();
int32_t DecMonitorCount();
int32_t DecMonitorCountIfPositive();
// Sets the monitor count and the five reader counts to 0.
void ResetMonitorHookCounters();

// The nine entry points, in the order of the hook's virtual slots.
enum TTraceEntryPoint : int32_t {
  tepSQLPrepare,
  tepSQLExecute,         // dataset form
  tepSQLExecuteConnect,  // connection and SQL text form
  tepSQLFetch,
  tepDBConnect,
  tepDBDisconnect,
  tepTRStart,
  tepTRCommit,
  tepTRRollback
};

// One entry-point call that passed the gate. Handles and text are the
// caller's, valid only during Traced(). Success is true for the entry points
// without a success flag.
struct TTraceCall {
  TTraceEntryPoint Entry;
  TMySQLTraceFlag Kind;
  TNativeDataSet* DataSet = nullptr;
  TNativeConnect* Connect = nullptr;
  std::string_view SQL;
  bool Success = true;
};

class TTarnMonitorHook {
 public:
  TTarnMonitorHook() = default;
  virtual ~TTarnMonitorHook() = default;
  TTarnMonitorHook(const TTarnMonitorHook&) = delete;
  TTarnMonitorHook& operator=(const TTarnMonitorHook&) = delete;

  virtual void SQLPrepare(TNativeDataSet* DataSet) noexcept;
  virtual void SQLExecute(TNativeDataSet* DataSet, bool Success) noexcept;
  virtual void SQLExecute(TNativeConnect* Connect, const String& SQL, bool Success) noexcept;
  virtual void SQLFetch(TNativeDataSet* DataSet) noexcept;
  virtual void DBConnect(TNativeConnect* Connect, bool Success) noexcept;
  virtual void DBDisconnect(TNativeConnect* Connect) noexcept;
  virtual void TRStart(TNativeConnect* Connect, bool Success) noexcept;
  virtual void TRCommit(TNativeConnect* Connect, bool Success) noexcept;
  virtual void TRRollback(TNativeConnect* Connect, bool Success) noexcept;

  bool GetEnabled() const { return FActive.load(std::memory_order_relaxed); }
  bool Enabled() const { return GetEnabled(); }
  // The monitor module overrides this to stop its writer when disabled.
  virtual void SetEnabled(bool Value) { FActive.store(Value); }
  int32_t GetMonitorCount() const;
  // Called by MonitorHookShutdown once the hook is disabled: the monitor
  // module ends its threads here.
  virtual void ShutDown() {}

  // Enabled, at least one live reader, at least one reader of that kind.
  // tfMisc has no counter and no entry point: false.
  bool GatePasses(TMySQLTraceFlag kind) const;

 protected:
  // Called on the caller's thread for each call that passed the gate. It may
  // raise: the entry point drops the exception.
  virtual void Traced(const TTraceCall& Call);

 private:
  inline bool Open(const std::atomic<int32_t>& KindCount) const noexcept;
  void Pass(TTraceEntryPoint Entry, TMySQLTraceFlag Kind, TNativeDataSet* DataSet,
            TNativeConnect* Connect, const String* SQL, bool Success) noexcept;
  void Dispatch(const TTraceCall& call) noexcept;
  std::atomic<bool> FActive{true};
};

namespace hook_detail {
extern std::atomic<TTarnMonitorHook*> gMonitorHook;
extern std::atomic<bool> gDone;
TTarnMonitorHook* MonitorHookCreate();
}  // namespace hook_detail

// The process-wide hook, created on first use (once, also when many threads
// ask at the same time). nullptr once shut-down has begun, or when the hook
// could not be created; callers test the result. Inline: once the hook
// exists this is two loads.
inline TTarnMonitorHook* MonitorHook() {
  if (hook_detail::gDone.load(std::memory_order_acquire)) return nullptr;
  if (TTarnMonitorHook* h = hook_detail::gMonitorHook.load(std::memory_order_acquire)) return h;
  return hook_detail::MonitorHookCreate();
}

// What MonitorHook() creates; the monitor module (or a test) installs its
// derived hook here. Takes effect for a hook not created yet; an empty
// factory means the plain hook.
using TMonitorHookFactory = std::function<std::unique_ptr<TTarnMonitorHook>()>;
void SetMonitorHookFactory(TMonitorHookFactory factory);

// Module shut-down: marks shut-down as begun (MonitorHook() gives nullptr
// from then on), disables the hook and lets it end its work (ShutDown). The
// hook itself is kept for the process's life: a thread that took it before
// may still call an entry point, which returns at once.
void MonitorHookShutdown();
bool MonitorHookShutdownBegun();

// The module's recursive lock: guards hook creation and the shut-down flag;
// the monitor module uses it for its reader list and write cycles.
TCriticalSection& MonitorHookLock();

}  // namespace tarn
