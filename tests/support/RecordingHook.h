#pragma once
// A trace hook that keeps every call passing its gate, for tests that ask
// what a monitor would have been told.
//
//   [[maybe_unused]] const bool kHookInstalled = tarn_test::InstallRecordingHook();
//   ... RegisterTraceFlags / IncMonitorCount, the calls, then RecordingHook().Take()
//
// The hook is made once per process, on the first trace call: the install
// runs at namespace scope so that it comes before that.
#include <functional>
#include <mutex>
#include <vector>

#include "hook/TarnMonitorHook.h"

namespace tarn_test {

struct TTracedCall {
  tarn::TTraceEntryPoint Entry;
  tarn::TNativeConnect* Connect;
  tarn::String SQL;
  bool Success;
};

class TRecordingHook : public tarn::TTarnMonitorHook {
 public:
  // The calls kept since the last Take, oldest first.
  std::vector<TTracedCall> Take();
  // Runs on the tracing thread for each call, before it is kept, while the
  // traced code waits (a test's fault put between a reply and what follows
  // it); an empty function for none.
  void SetOnTraced(std::function<void(const tarn::TTraceCall&)> F);

 protected:
  void Traced(const tarn::TTraceCall& Call) override;

 private:
  std::mutex FLock;
  std::vector<TTracedCall> FCalls;
  std::function<void(const tarn::TTraceCall&)> FOnTraced;
};

// Makes TRecordingHook the process's hook; true.
bool InstallRecordingHook();
// The process's hook; throws std::logic_error when it is not the recording one.
TRecordingHook& RecordingHook();

}  // namespace tarn_test
