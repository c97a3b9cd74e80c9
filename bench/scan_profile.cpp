// One run of the query component's scan (workload 6p, or 6 with
// --compress) in this process, for a profiler: no child processes, and
// --rows N reads only the first N rows of the table. --connector runs the
// connector's side of it instead (the whole table), so that the two opens
// and the two walks after them can be set side by side.
//
//   tarn_bench_scan --host H --port P --user U --password W [--db D] [--rows N] [--compress] [--connector]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_runner.h"
#include "bench/bench_sides.h"

using namespace tarn_bench;

int main(int argc, char** argv) {
  int64_t rows = 0;
  bool compress = false, connector = false;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = std::stoll(argv[++i]);
    } else if (std::strcmp(argv[i], "--compress") == 0) {
      compress = true;
    } else if (std::strcmp(argv[i], "--connector") == 0) {
      connector = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  TBenchOptions o;
  std::string err;
  if (!ParseBenchOptions(static_cast<int>(rest.size()), rest.data(), true, o, err)) {
    std::fprintf(stderr, "%s\nusage: %s --host H --port P --user U --password W [--db D] [--rows N] [--compress] [--connector]\n",
                 err.c_str(), argv[0]);
    return 2;
  }
  TConnectArgs args = o.Connect;
  args.compress = compress;
  const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  const TRunResult r = connector ? RunConnector(wlDataSetScanPlain, args) : RunDataSetScan(o.Connect, !compress, rows);
  const double wall = Seconds(CLOCK_MONOTONIC) - wall0, cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  if (!r.Ok) {
    std::fprintf(stderr, "%s\n", r.Error.c_str());
    return 1;
  }
  std::printf("rows %llu checksum %llu other %llu; open: wall %.3f s, cpu %.3f s; "
              "the rest: wall %.3f s, cpu %.3f s\n",
              static_cast<unsigned long long>(r.Rows), static_cast<unsigned long long>(r.Checksum),
              static_cast<unsigned long long>(r.Other), r.OpenWall, r.OpenCpu, wall - r.OpenWall,
              cpu - r.OpenCpu);
  return 0;
}
