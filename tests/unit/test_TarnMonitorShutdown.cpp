// The monitor module's shut-down, once per process: it waits for the delivery
// under way, ends both threads, and leaves the hook in place so that callers
// that took it before return at once, also while the shut-down runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "engine/TarnAccess_Connect.h"
#include "monitor/TarnMonitor.h"

using namespace tarn;
using namespace std::chrono_literals;

TEST(TarnMonitorShutdown, WaitsForTheDeliveryThenCallersReturnAtOnce) {
  TTarnMonitorHookImpl* hook = TarnMonitorHook();
  ASSERT_NE(hook, nullptr);
  TNativeConnect conn{TConnectOptions()};

  std::latch entered(1);
  std::atomic<bool> handlerReturned{false};
  std::atomic<int> calls{0};
  auto m = std::make_unique<TTarnMonitor>();
  m->SetTraceFlags({tfQExecute});
  m->OnSQL = [&](TObject*, const String&, const String&, const String&, const String& SQL,
                 const String&, TMySQLTraceFlag, bool, TDateTime) {
    ++calls;
    if (SQL != "hold") return;
    entered.count_down();
    std::this_thread::sleep_for(300ms);
    handlerReturned = true;
  };
  hook->SQLExecute(&conn, "hold", true);
  entered.wait();

  // Callers keep using the hook they took while it shuts down.
  std::atomic<bool> stop{false};
  std::atomic<long> traced{0};
  std::thread caller([&] {
    TNativeConnect own{TConnectOptions()};
    TTarnMonitorHook* h = hook;
    while (!stop.load()) {
      h->SQLExecute(&own, "late", true);
      h->TRStart(&own, true);
      ++traced;
    }
  });
  while (traced.load() < 100) std::this_thread::yield();

  MonitorHookShutdown();
  EXPECT_TRUE(handlerReturned.load());  // the running delivery was waited for
  EXPECT_EQ(MonitorHook(), nullptr);
  EXPECT_FALSE(hook->Enabled());
  EXPECT_FALSE(hook->ReaderRunning());
  const long atShutdown = traced.load();
  while (traced.load() < atShutdown + 1000) std::this_thread::yield();
  stop = true;
  caller.join();

  const int delivered = calls.load();
  hook->SQLExecute(&conn, "after", true);
  hook->SendMisc("after");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), delivered);
  EXPECT_EQ(hook->QueuedRecords(), 0u);
  EXPECT_FALSE(hook->WriterRunning());

  // A monitor made now cannot register.
  TTarnMonitor late;
  EXPECT_FALSE(late.Active());
  late.SetActive(true);
  EXPECT_FALSE(late.Active());
  m.reset();
  EXPECT_EQ(MonitorHookCounters().FQExecuteReaderCount.load(), 1);  // only the late one's
}
