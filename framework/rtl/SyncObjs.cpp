/*
 * Builds an event from a flag guarded by a mutex and a condition variable, and adds a sleep and a
 * steady-clock tick.
 */
#include "framework/rtl/SyncObjs.h"

#include <chrono>
#include <thread>

namespace tarn {

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> g(FMutex);
    FSignaled = true;
  }
  if (FManualReset)
    FCond.notify_all();
  else
    FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(FMutex);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(Cardinal timeoutMs) {
  std::unique_lock<std::mutex> lk(FMutex);
  auto signaled = [this] { return FSignaled; };
  if (timeoutMs == INFINITE) {
    FCond.wait(lk, signaled);
  } else if (!FCond.wait_for(lk, std::chrono::milliseconds(timeoutMs), signaled)) {
    return wrTimeout;
  }
  // The mutex is still held after the wait, so one waiter consumes an auto-reset signal and the
  // others find the flag cleared and go on waiting.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

void Sleep(Cardinal ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t MonotonicTickMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t TickCount32() { return uint32_t(MonotonicTickMs()); }

}  // namespace tarn
