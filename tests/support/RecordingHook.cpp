/*
 * Keeps a copy of each traced call under a mutex until Take swaps the list for an empty one.
 */
#include "tests/support/RecordingHook.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace tarn_test {

std::vector<TTracedCall> TRecordingHook::Take() {
  std::lock_guard<std::mutex> g(FLock);
  return std::exchange(FCalls, {});
}

void TRecordingHook::SetOnTraced(std::function<void(const tarn::TTraceCall&)> F) {
  std::lock_guard<std::mutex> g(FLock);
  FOnTraced = std::move(F);
}

void TRecordingHook::Traced(const tarn::TTraceCall& Call) {
  // The callback is copied under the lock but run outside it, so it can call Take or SetOnTraced
  // without deadlocking.
  std::function<void(const tarn::TTraceCall&)> on;
  {
    std::lock_guard<std::mutex> g(FLock);
    on = FOnTraced;
  }
  if (on) on(Call);
  std::lock_guard<std::mutex> g(FLock);
  FCalls.push_back({Call.Entry, Call.Connect, tarn::String(Call.SQL), Call.Success});
}

bool InstallRecordingHook() {
  tarn::SetMonitorHookFactory([] { return std::make_unique<TRecordingHook>(); });
  return true;
}

TRecordingHook& RecordingHook() {
  // The cast gives null both for no hook and for one of another type.
  auto* h = dynamic_cast<TRecordingHook*>(tarn::MonitorHook());
  if (h == nullptr) throw std::logic_error("recording hook not installed");
  return *h;
}

}  // namespace tarn_test
