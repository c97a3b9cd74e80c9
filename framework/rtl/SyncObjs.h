#pragma once
// Locks, events, interlocked counters, Sleep and a monotonic tick.
//
// The tick functions are named MonotonicTickMs() and TickCount32() rather than
// GetTickCount: the shared-types module has GetTickCount/GetTickDiff of its own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "framework/rtl/Types.h"

namespace tarn {

// A wait without time-out.
constexpr Cardinal INFINITE = 0xFFFFFFFFu;

// Recursive: the owning thread may enter again; each Enter needs a Leave.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return FMutex.try_lock(); }

  // For std::lock_guard / std::unique_lock.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FMutex;
};

class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& cs) : FCS(cs) { FCS.Enter(); }
  ~TCriticalSectionGuard() { FCS.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& FCS;
};

enum TWaitResult : int32_t { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an auto-reset event releases one waiter and resets itself.
class TEvent {
 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(Cardinal timeoutMs = INFINITE);
  bool ManualReset() const { return FManualReset; }

 private:
  const bool FManualReset;
  bool FSignaled;
  std::mutex FMutex;
  std::condition_variable FCond;
};

// Both return the new value.
inline int32_t InterlockedIncrement(std::atomic<int32_t>& v) { return v.fetch_add(1) + 1; }
inline int32_t InterlockedDecrement(std::atomic<int32_t>& v) { return v.fetch_sub(1) - 1; }

void Sleep(Cardinal ms);

// Milliseconds from a fixed point, never going back (not the wall clock).
uint64_t MonotonicTickMs();
// The same tick truncated to 32 bits: wraps after about 49.7 days.
uint32_t TickCount32();

}  // namespace tarn
