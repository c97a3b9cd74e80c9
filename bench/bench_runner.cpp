// The child-process runner, medians and options of the comparison programs.
#include "bench/bench_runner.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tarn_bench {

double Seconds(clockid_t Clock) {
  timespec ts{};
  clock_gettime(Clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Status means something only once Ran is set, so a child that was never waited for doesn't count
// as a success despite its Status of 0.
bool TChildRun::ExitedOk() const { return Ran && WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }

TChildRun RunChild(const std::vector<std::string>& Argv, const std::function<void()>& Setup) {
  TChildRun r;
  int fds[2];
  if (Argv.empty() || pipe(fds) != 0) return r;
  std::vector<const char*> args;
  for (const std::string& a : Argv) args.push_back(a.c_str());
  // execvp finds the end of the arguments by this null. The pointers refer to Argv's own strings,
  // which outlive the call.
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (Setup) Setup();
    execvp(args[0], const_cast<char* const*>(args.data()));
    // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent, and 127 makes ExitedOk false.
    _exit(127);
  }
  // While the parent holds a write end, the read loop below would never see end of file.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return r;
  }
  // The pipe is drained before the wait, since a child blocked on a full pipe would never exit.
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.Out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  struct rusage ru {};
  if (wait4(pid, &r.Status, 0, &ru) != pid) return r;
  r.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.Cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // Linux gives ru_maxrss in kilobytes, so 51200 becomes 50 MB.
  r.RssMB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  r.Ran = true;
  return r;
}

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  const size_t n = V.size();
  // An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

std::string SelfPath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // readlink adds no terminating null, so the length comes from n.
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

bool TBenchOptions::Selected(const std::string& Key) const {
  // The commas on both sides keep keys whole: with Only ",6p,7,", the key "6" looks for ",6," and
  // isn't selected.
  return Only.empty() || Only.find("," + Key + ",") != std::string::npos;
}

bool ParseBenchOptions(int Argc, char** Argv, bool NeedServer, TBenchOptions& Options, std::string& Error) {
  TConnectArgs& a = Options.Connect;
  // Only empty fields get a default, so values the caller set beforehand stay until an option
  // replaces them.
  if (a.host.empty()) a.host = "127.0.0.1";
  if (a.db.empty()) a.db = "tarn_bench";
  for (int i = 1; i < Argc; i += 2) {
    const std::string k = Argv[i];
    if (i + 1 >= Argc) {
      Error = "option " + k + " needs a value";
      return false;
    }
    const std::string v = Argv[i + 1];
    try {
      if (k == "--host") a.host = v;
      else if (k == "--port") a.port = static_cast<unsigned>(std::stoi(v));
      else if (k == "--user") a.user = v;
      else if (k == "--password") a.password = v;
      else if (k == "--db") a.db = v;
      else if (k == "--ca") a.ca = v;
      else if (k == "--runs") Options.Runs = std::max(1, std::stoi(v));
      else if (k == "--only") Options.Only = "," + v + ",";
      else {
        Error = "unknown option " + k;
        return false;
      }
    } catch (const std::exception&) {
      // std::stoi throws for text without a leading number and for one out of int's range.
      Error = "option " + k + ": not a number: " + v;
      return false;
    }
  }
  if (NeedServer && (a.port == 0 || a.user.empty())) {
    Error = "the server's --port and --user are needed";
    return false;
  }
  Options.Self = SelfPath();
  if (Options.Self.empty()) {
    Error = "the program's own path is unknown";
    return false;
  }
  return true;
}

}  // namespace tarn_bench
