// Cost of the trace points: 1,000,008 calls (111,112 rounds of the nine entry
// points) through MonitorHook(), as the engine makes them, once with no
// monitor (the gate closes) and once with one monitor that counts the
// records it receives (each call builds and queues a record). Every run of a
// side is a fresh child process; the sides alternate and medians are
// reported. No server is needed.
//
//   tarn_bench_monitor [--runs N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_runner.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "monitor/TarnMonitor.h"

using namespace tarn;
using tarn_bench::Median;

namespace {

constexpr int kRounds = 111112;
constexpr int kCalls = kRounds * 9;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One side in this process: "OK cpu_ns_per_call loop_wall_s delivered dropped".
// The cost per call is the calling thread's CPU time, which a machine shared
// with other work does not inflate as it does the wall time.
int ChildMain(const char* Side) {
  const bool counting = std::strcmp(Side, "counting") == 0;
  if (TarnMonitorHook() == nullptr) {
    std::printf("ERR no monitor hook\n");
    return 1;
  }
  TNativeConnect conn{TConnectOptions()};
  conn.DBOptions.DatabaseName = "bench";
  TNativeDataSet ds(&conn, nullptr, "bench_rows", "", 0, 0, -1, nullptr, false, 25, true, nullptr);
  ds.SQLQuery = "SELECT id, name FROM bench_rows WHERE id = 17";
  const String sql = "UPDATE bench_rows SET name = 'x' WHERE id = 17";

  std::atomic<uint64_t> received{0};
  std::unique_ptr<TTarnMonitor> monitor;
  if (counting) {
    monitor = std::make_unique<TTarnMonitor>();
    monitor->OnSQL = [&](TObject*, const String&, const String&, const String&, const String&,
                         const String&, TMySQLTraceFlag, bool,
                         TDateTime) { received.fetch_add(1, std::memory_order_relaxed); };
  }
  const Int64 droppedBefore = TarnMonitorHook()->DroppedRecords();

  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = ThreadCpuSeconds();
  for (int r = 0; r < kRounds; ++r) {
    if (TTarnMonitorHook* h = MonitorHook()) h->SQLPrepare(&ds);
    if (TTarnMonitorHook* h = MonitorHook()) h->SQLExecute(&ds, true);
    if (TTarnMonitorHook* h = MonitorHook()) h->SQLExecute(&conn, sql, true);
    if (TTarnMonitorHook* h = MonitorHook()) h->SQLFetch(&ds);
    if (TTarnMonitorHook* h = MonitorHook()) h->DBConnect(&conn, true);
    if (TTarnMonitorHook* h = MonitorHook()) h->DBDisconnect(&conn);
    if (TTarnMonitorHook* h = MonitorHook()) h->TRStart(&conn, true);
    if (TTarnMonitorHook* h = MonitorHook()) h->TRCommit(&conn, true);
    if (TTarnMonitorHook* h = MonitorHook()) h->TRRollback(&conn, true);
  }
  const double cpu = ThreadCpuSeconds() - c0;
  const double loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // What reached the monitor: the queue drains (at most 20 s) before counting.
  for (int i = 0; counting && i < 2000 && TarnMonitorHook()->QueuedRecords() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(counting ? 100 : 0));
  const Int64 dropped = TarnMonitorHook()->DroppedRecords() - droppedBefore;
  monitor.reset();
  std::printf("OK %.4f %.6f %llu %lld\n", cpu * 1e9 / kCalls, loop,
              static_cast<unsigned long long>(received.load()), static_cast<long long>(dropped));
  return 0;
}

struct TSample {
  bool ok = false;
  std::string error;
  double ns = 0, loop = 0, cpu = 0, rssMB = 0;
  unsigned long long received = 0;
  long long dropped = 0;
};

TSample RunChild(const std::string& Self, const char* Side) {
  TSample s;
  const tarn_bench::TChildRun c = tarn_bench::RunChild({Self, "--child", Side});
  if (!c.Ran) {
    s.error = "could not run the child";
    return s;
  }
  s.cpu = c.Cpu;
  s.rssMB = c.RssMB;
  if (std::sscanf(c.Out.c_str(), "OK %lf %lf %llu %lld", &s.ns, &s.loop, &s.received, &s.dropped) == 4)
    s.ok = true;
  else
    s.error = c.Out.empty() ? "child ended with status " + std::to_string(c.Status) : c.Out;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argv[2]);
  tarn_bench::TBenchOptions o;
  std::string err;
  if (!tarn_bench::ParseBenchOptions(argc, argv, false, o, err)) {
    std::fprintf(stderr, "%s\nusage: %s [--runs N]\n", err.c_str(), argv[0]);
    return 2;
  }
  const int runs = o.Runs;
  const std::string& self = o.Self;

  const char* sides[2] = {"none", "counting"};
  std::map<std::string, std::vector<TSample>> samples;
  for (int run = 0; run < runs; ++run) {
    const char* order[2] = {sides[0], sides[1]};
    if (run % 2) std::swap(order[0], order[1]);
    for (const char* side : order) {
      samples[side].push_back(RunChild(self, side));
      std::fprintf(stderr, ".");
    }
  }
  std::fprintf(stderr, "\n");
  std::printf("%d calls of the nine entry points through MonitorHook(), medians of %d runs\n"
              "(ns/call: the calling thread's CPU time; loop s: its wall time)\n",
              kCalls, runs);
  std::printf("%-10s %9s %9s %9s %9s %11s %11s\n", "monitor", "ns/call", "loop s", "proc cpu",
              "peak MB", "delivered", "dropped");
  for (const char* side : sides) {
    std::vector<double> ns, loop, cpu, rss, received, dropped;
    std::string error;
    for (const TSample& s : samples[side]) {
      if (!s.ok) {
        error = s.error;
        continue;
      }
      ns.push_back(s.ns);
      loop.push_back(s.loop);
      cpu.push_back(s.cpu);
      rss.push_back(s.rssMB);
      received.push_back(static_cast<double>(s.received));
      dropped.push_back(static_cast<double>(s.dropped));
    }
    if (!error.empty() || ns.empty()) {
      std::printf("%-10s failed: %s\n", side, error.c_str());
      continue;
    }
    std::printf("%-10s %9.2f %9.4f %9.3f %9.1f %11.0f %11.0f\n", side, Median(ns), Median(loop),
                Median(cpu), Median(rss), Median(received), Median(dropped));
  }
  return 0;
}
