// Side-by-side comparison of the library's protocol client with the C
// connector on one server. Every run of a side is a fresh child process, so
// that wait4 gives its own CPU time and peak resident memory; the sides
// alternate from run to run and medians are reported.
//
//   tarn_bench_compare --host H --port P --user U --password W [--db D]
//                      [--ca FILE] [--runs N] [--only 1,2,3a,3b,4c,4t,5,6f,6s,6q,6,6p,6r,6n,7,7u,8f,8r,9p,9t]
//
// Workload 5 compares the engine's cursor (records and field buffers) with
// the connector's stored rows converted to native types; its "tarn" side is
// the engine. Workload 6f filters that cursor by an expression over two
// columns, beside the connector testing the same bounds on converted values.
// Workload 6s sorts that cursor locally by n and dt, beside the connector
// sorting converted values with std::stable_sort; 6q runs 10,000 point
// SELECTs through the engine's statement cursors.
// Workload 6 compares a query component walked with Next, every field's
// value read, with the same connector side: 6 with the database component's
// default settings, which compress (the connector compresses too), 6p with
// compression off on both sides. Workload 7 is the direct query with the
// database component's default options (compression on on both sides); 7u
// turns compression off on both sides.
// Workloads 6r and 6n post 10,000 single-row edits through the
// engine's cursor (with and without the re-run after each edit) beside the
// connector sending the same UPDATE statements. Workloads 8f and 8r post
// the same edits through a live query component (Edit, the field set,
// Post): 8f with the cursor's re-fetch property set, 8r with the default
// re-run of the SELECT after each edit; the database component's default
// settings compress, so the connector compresses too. Workloads 9p and 9t
// close and re-open a query component with one key parameter for 10,000
// keys, every field read, on the database component's defaults (compressed,
// as the connector then is): 9p prepared, beside the connector's prepared
// statement executed per key; 9t not prepared, beside the connector's text
// query per key.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_runner.h"
#include "bench/bench_sides.h"

using namespace tarn_bench;

namespace {

struct TSpec {
  const char* key;
  const char* title;
  TWorkload w;
  bool compress, tls;
};

const TSpec kSpecs[] = {
    {"1", "1  stored 1,000,000 rows x 8", wlStored1M, false, false},
    {"2", "2  10,000 point SELECTs", wlPointSelects, false, false},
    {"3a", "3a prepared point SELECT x10,000", wlPreparedPoint, false, false},
    {"3b", "3b prepared 100,000-row result", wlPreparedRange, false, false},
    {"4c", "4c workload 1, compressed", wlStored1M, true, false},
    {"4t", "4t workload 1, TLS", wlStored1M, false, true},
    {"5", "5  engine cursor scan, native", wlEngineScan, false, false},
    {"6f", "6f engine filtered pass", wlEngineFilter, false, false},
    {"6s", "6s engine local sort n, dt", wlSortedPass, false, false},
    {"6q", "6q engine 10,000 point SELECTs", wlEnginePoints, false, false},
    {"7", "7  direct query 1M, text, default", wlDirect1M, true, false},
    {"7u", "7u direct query 1M, text, plain", wlDirect1M, false, false},
    {"6", "6  query component scan, fields", wlDataSetScan, true, false},
    {"6p", "6p workload 6, not compressed", wlDataSetScanPlain, false, false},
    {"6r", "6r 10,000 posted edits, FReFetch", wlEdits, false, false},
    {"6n", "6n 10,000 posted edits, re-run", wlEditsReRun, false, false},
    {"8f", "8f 10,000 query edits, re-fetch", wlDataSetEdits, true, false},
    {"8r", "8r 10,000 query edits, re-run", wlDataSetEditsReRun, true, false},
    {"9p", "9p query re-opened x10,000, prepared", wlQueryReopenPrepared, true, false},
    {"9t", "9t query re-opened x10,000, text", wlQueryReopenText, true, false},
};

struct TSample {
  bool ok = false;
  std::string error;
  double wall = 0, cpu = 0, rssMB = 0;
  unsigned long long rows = 0, checksum = 0;
};

// Child: one workload on one side; prints "OK wall rows checksum" or "ERR text".
int ChildMain(char** argv) {
  const bool tarnSide = std::strcmp(argv[0], "tarn") == 0;
  const TSpec* spec = nullptr;
  for (const TSpec& s : kSpecs)
    if (std::strcmp(s.key, argv[1]) == 0) spec = &s;
  if (spec == nullptr) return 2;
  TConnectArgs a;
  a.host = argv[2];
  a.port = static_cast<unsigned>(std::atoi(argv[3]));
  a.user = argv[4];
  a.password = argv[5];
  a.db = argv[6];
  a.ca = argv[7];
  a.compress = spec->compress;
  a.tls = spec->tls;
  const auto t0 = std::chrono::steady_clock::now();
  const TRunResult r = tarnSide ? RunTarn(spec->w, a) : RunConnector(spec->w, a);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.Ok)
    std::printf("OK %.6f %llu %llu\n", wall, static_cast<unsigned long long>(r.Rows),
                static_cast<unsigned long long>(r.Checksum));
  else
    std::printf("ERR %s\n", r.Error.c_str());
  return r.Ok ? 0 : 1;
}

TSample RunChild(const std::string& Self, const char* Side, const TSpec& Spec, const TConnectArgs& A) {
  TSample s;
  const TChildRun c = tarn_bench::RunChild({Self, "--child", Side, Spec.key, A.host, std::to_string(A.port), A.user,
                                            A.password, A.db, A.ca});
  if (!c.Ran) {
    s.error = "could not run the child";
    return s;
  }
  const std::string& out = c.Out;
  const int status = c.Status;
  s.cpu = c.Cpu;
  s.rssMB = c.RssMB;
  double wall = 0;
  unsigned long long rows = 0, sum = 0;
  if (std::sscanf(out.c_str(), "OK %lf %llu %llu", &wall, &rows, &sum) == 3) {
    s.ok = true;
    s.wall = wall;
    s.rows = rows;
    s.checksum = sum;
  } else {
    s.error = out.rfind("ERR ", 0) == 0 ? out.substr(4) : "child ended with status " + std::to_string(status);
    while (!s.error.empty() && s.error.back() == '\n') s.error.pop_back();
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 10 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argv + 2);
  TBenchOptions o;
  std::string err;
  if (!ParseBenchOptions(argc, argv, true, o, err)) {
    std::fprintf(stderr, "%s\nusage: %s --host H --port P --user U --password W [--db D] [--ca FILE] "
                         "[--runs N] [--only 1,2,3a,3b,4c,4t,5,6f,6s,6q,6,6p,6r,6n,7,7u,8f,8r,9p,9t]\n",
                 err.c_str(), argv[0]);
    return 2;
  }
  const TConnectArgs& a = o.Connect;
  const int runs = o.Runs;
  const std::string& only = o.Only;
  const std::string& self = o.Self;

  std::fprintf(stderr, "setting up %s.%s ...\n", a.db.c_str(), kTable);
  if (!SetupWithConnector(a, err)) {
    std::fprintf(stderr, "setup failed: %s\n", err.c_str());
    return 1;
  }

  std::printf("%-34s %-9s %9s %9s %9s %9s  %s\n", "workload (medians of runs)", "side", "wall s",
              "cpu s", "peak MB", "rows", "note");
  for (const TSpec& spec : kSpecs) {
    if (!only.empty() && only.find("," + std::string(spec.key) + ",") == std::string::npos) continue;
    if (spec.tls && a.ca.empty()) {
      std::printf("%-34s (skipped: no --ca)\n", spec.title);
      continue;
    }
    std::map<std::string, std::vector<TSample>> samples;
    const bool editing = spec.w == wlEdits || spec.w == wlEditsReRun || spec.w == wlDataSetEdits ||
                         spec.w == wlDataSetEditsReRun;
    for (int run = 0; run < runs; ++run) {
      const char* order[2] = {"connector", "tarn"};
      if (run % 2) std::swap(order[0], order[1]);
      for (const char* side : order) {
        // Outside the timed child: every edit run starts from the same values.
        if (editing && !ResetEditTable(a, err)) {
          std::fprintf(stderr, "resetting %s failed: %s\n", kEditTable, err.c_str());
          return 1;
        }
        samples[side].push_back(RunChild(self, side, spec, a));
        std::fprintf(stderr, ".");
      }
    }
    std::fprintf(stderr, "\n");
    struct TMed {
      bool ok = false;
      double wall = 0, cpu = 0, rss = 0;
      unsigned long long rows = 0, checksum = 0;
      std::string error;
    } med[2];
    const char* sides[2] = {"connector", "tarn"};
    for (int k = 0; k < 2; ++k) {
      std::vector<double> w, c, r;
      for (const TSample& s : samples[sides[k]]) {
        if (!s.ok) {
          med[k].error = s.error;
          continue;
        }
        w.push_back(s.wall);
        c.push_back(s.cpu);
        r.push_back(s.rssMB);
        med[k].rows = s.rows;
        med[k].checksum = s.checksum;
      }
      med[k].ok = !w.empty() && med[k].error.empty();
      med[k].wall = Median(w);
      med[k].cpu = Median(c);
      med[k].rss = Median(r);
    }
    for (int k = 0; k < 2; ++k) {
      if (med[k].ok)
        std::printf("%-34s %-9s %9.3f %9.3f %9.1f %9llu\n", k == 0 ? spec.title : "", sides[k], med[k].wall,
                    med[k].cpu, med[k].rss, med[k].rows);
      else
        std::printf("%-34s %-9s %9s %9s %9s %9s  failed: %s\n", k == 0 ? spec.title : "", sides[k], "-", "-",
                    "-", "-", med[k].error.c_str());
    }
    if (med[0].ok && med[1].ok) {
      // Text results: both sides touched the same bytes.
      const bool sameText = spec.w != wlPreparedPoint && spec.w != wlPreparedRange &&
                            spec.w != wlQueryReopenPrepared && spec.w != wlQueryReopenText;
      std::string note;
      if (med[0].rows != med[1].rows) note = "row counts differ";
      else if (sameText && med[0].checksum != med[1].checksum) note = "values differ";
      std::printf("%-34s %-9s %9.2f %9.2f %9.2f %9s  %s\n", "", "ratio", med[1].wall / med[0].wall,
                  med[1].cpu / med[0].cpu, med[1].rss / med[0].rss, "", note.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
