#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/rtl/SyncObjs.h"
#include "hook/TarnMonitorHook.h"

using namespace tarn;

namespace {

std::atomic<int> gCreated{0};
std::atomic<int> gDestroyed{0};
std::atomic<int> gShutDowns{0};

class TCountedHook : public TTarnMonitorHook {
 public:
  TCountedHook() {
    ++gCreated;
    Sleep(20);  // widens the window in which a second creation could slip in
  }
  ~TCountedHook() override { ++gDestroyed; }
  void ShutDown() override { ++gShutDowns; }
};

}  // namespace

// One process-wide life cycle: failed creation, racing first use, shut-down
// that disables the hook and keeps it.
TEST(MonitorHookLife, CreatedOnceThenNilAfterShutdown) {
  SetMonitorHookFactory([]() -> std::unique_ptr<TTarnMonitorHook> {
    throw std::runtime_error("cannot create");
  });
  TTarnMonitorHook* failed = reinterpret_cast<TTarnMonitorHook*>(1);
  EXPECT_NO_THROW(failed = MonitorHook());
  EXPECT_EQ(failed, nullptr);

  SetMonitorHookFactory([] { return std::make_unique<TCountedHook>(); });
  constexpr int kThreads = 16;
  std::latch go(kThreads);
  std::vector<TTarnMonitorHook*> got(kThreads, nullptr);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i)
    ts.emplace_back([&, i] {
      go.arrive_and_wait();
      got[i] = MonitorHook();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(gCreated.load(), 1);
  const std::set<TTarnMonitorHook*> distinct(got.begin(), got.end());
  ASSERT_EQ(distinct.size(), 1u);
  TTarnMonitorHook* hook = *distinct.begin();
  ASSERT_NE(hook, nullptr);
  EXPECT_NE(dynamic_cast<TCountedHook*>(hook), nullptr);
  EXPECT_TRUE(hook->Enabled());  // a new hook starts enabled
  EXPECT_EQ(MonitorHook(), hook);

  IncMonitorCount();
  RegisterTraceFlags({tfQExecute});
  MonitorHookShutdown();
  EXPECT_TRUE(MonitorHookShutdownBegun());
  // Kept, disabled: a thread that took the hook before may still call it.
  EXPECT_EQ(gDestroyed.load(), 0);
  EXPECT_FALSE(hook->Enabled());
  EXPECT_FALSE(hook->GatePasses(tfQExecute));
  EXPECT_EQ(gShutDowns.load(), 1);
  EXPECT_EQ(MonitorHook(), nullptr);
  TTarnMonitorHook* fromThread = hook;
  std::thread t([&] { fromThread = MonitorHook(); });
  t.join();
  EXPECT_EQ(fromThread, nullptr);
  EXPECT_EQ(gCreated.load(), 1);  // no new hook after shut-down

  MonitorHookShutdown();  // again: still kept
  EXPECT_EQ(gDestroyed.load(), 0);
  UnregisterTraceFlags({tfQExecute});
  DecMonitorCount();
}
