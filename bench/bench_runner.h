#pragma once
// What every comparison program shares: each run of a side is a fresh child
// process, timed from fork to exit, whose CPU time and peak resident memory
// wait4 reports; medians over the runs; the common options.
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_sides.h"

namespace tarn_bench {

struct TChildRun {
  bool Ran = false;     // forked and waited for
  int Status = 0;       // as wait4 gave it
  double Wall = 0;      // seconds from fork to exit
  double Cpu = 0;       // user + system seconds
  double RssMB = 0;     // peak resident memory
  std::string Out;      // what the child wrote to its standard output

  bool ExitedOk() const;
};

// Runs Argv[0] (looked up in PATH unless it holds a '/') with Argv; Setup runs
// in the child before the exec (environment, redirections).
TChildRun RunChild(const std::vector<std::string>& Argv, const std::function<void()>& Setup = {});

double Median(std::vector<double> V);

// The running program's path, to run one side of it as a child; empty when
// it cannot be told.
std::string SelfPath();

// The options of the comparison programs: --host, --port, --user,
// --password, --db, --ca, --runs N and --only a,b,c (each followed by its
// value), and the program's own path. False with Error set for an unknown
// option, a bad number, no path, or (NeedServer) no port or user.
struct TBenchOptions {
  TConnectArgs Connect;
  int Runs = 5;
  std::string Only;  // ",a,b," or empty for every workload
  std::string Self;

  bool Selected(const std::string& Key) const;
};
bool ParseBenchOptions(int Argc, char** Argv, bool NeedServer, TBenchOptions& Options, std::string& Error);

}  // namespace tarn_bench
