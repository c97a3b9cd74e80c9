// The dump writer beside the server package's mariadb-dump on the table of
// 1,000,000 rows. Every run of a side is a fresh child process (the tool is
// exec'd as it stands), timed by the parent from fork to exit, so that wait4
// gives its own CPU time and peak memory; the sides alternate from run to run
// and medians are reported, with the size of the file each side wrote.
//
//   tarn_bench_dump --host H --port P --user U --password W [--db D] [--runs N]
//                   [--only d,du,dx]
//
// d: the dump writer's defaults (the database component compresses, so
// mariadb-dump compresses too); du: both uncompressed; dx: uncompressed with
// extended INSERTs, as mariadb-dump writes them by default.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_sides.h"
#include "datasets/TarnDbTables.h"
#include "services/TarnDump.h"

using namespace tarn_bench;

namespace {

struct TDumpRun {
  const char* key;
  const char* title;
  bool compress, extInsert;
};

const TDumpRun kDumpRuns[] = {
    {"d", "d  dump 1M rows, defaults", true, false},
    {"du", "du dump 1M rows, plain", false, false},
    {"dx", "dx dump 1M rows, plain, ext. INSERT", false, true},
};

struct TSample {
  bool ok = false;
  std::string error;
  double wall = 0, cpu = 0, rssMB = 0, sizeMB = 0;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The library's side, in the child: the table dumped into File.
int TarnChild(const TDumpRun& Run, const TConnectArgs& A, const std::string& File) {
  try {
    tarn::TMySQLDatabase db;
    db.SetHost(A.host);
    db.SetServerPort(A.port);
    db.SetUserName(A.user);
    db.SetUserPassword(A.password);
    db.SetDatabaseName(A.db);
    if (!Run.compress) db.SetConnectOptions(tarn::TConnectOptions());
    tarn::TTarnDump d;
    d.SetDatabase(&db);
    d.TableList()->Add(kTable);
    d.SetDumpOption(tarn::dAll);
    d.SetExtInsert(Run.extInsert);
    d.SetSQLFile(File);
    return d.Execute() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

TSample RunChild(const std::string& Self, bool Tarn, const TDumpRun& Run, const TConnectArgs& A,
                 const std::string& File) {
  TSample s;
  std::remove(File.c_str());
  const std::string port = std::to_string(A.port);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (Tarn) {
      const char* args[] = {Self.c_str(), "--child", Run.key, A.host.c_str(), port.c_str(), A.user.c_str(),
                            A.password.c_str(), A.db.c_str(), File.c_str(), nullptr};
      execv(Self.c_str(), const_cast<char* const*>(args));
    } else {
      setenv("MYSQL_PWD", A.password.c_str(), 1);
      const std::string h = "--host=" + A.host, p = "--port=" + port, u = "--user=" + A.user,
                        r = "--result-file=" + File;
      std::vector<const char*> args = {"mariadb-dump", "--no-defaults", "--protocol=TCP", h.c_str(),
                                       p.c_str(), u.c_str(), r.c_str()};
      if (Run.compress) args.push_back("--compress");
      if (!Run.extInsert) args.push_back("--skip-extended-insert");
      args.push_back(A.db.c_str());
      args.push_back(kTable);
      args.push_back(nullptr);
      execvp("mariadb-dump", const_cast<char* const*>(args.data()));
    }
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
    s.error = "could not run the child";
    return s;
  }
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  s.rssMB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  struct stat st {};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || stat(File.c_str(), &st) != 0) {
    s.error = "child ended with status " + std::to_string(status);
    return s;
  }
  s.sizeMB = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
  s.ok = true;
  std::remove(File.c_str());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 9 && std::strcmp(argv[1], "--child") == 0) {
    for (const TDumpRun& s : kDumpRuns)
      if (std::strcmp(s.key, argv[2]) == 0) {
        TConnectArgs a;
        a.host = argv[3];
        a.port = static_cast<unsigned>(std::atoi(argv[4]));
        a.user = argv[5];
        a.password = argv[6];
        a.db = argv[7];
        return TarnChild(s, a, argv[8]);
      }
    return 2;
  }
  TConnectArgs a;
  a.host = "127.0.0.1";
  a.db = "tarn_bench";
  int runs = 5;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--host") a.host = v;
    else if (k == "--port") a.port = static_cast<unsigned>(std::stoi(v));
    else if (k == "--user") a.user = v;
    else if (k == "--password") a.password = v;
    else if (k == "--db") a.db = v;
    else if (k == "--runs") runs = std::max(1, std::stoi(v));
    else if (k == "--only") only = "," + v + ",";
    else if (k == "--ca") continue;
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (a.port == 0 || a.user.empty()) {
    std::fprintf(stderr, "usage: %s --host H --port P --user U --password W [--db D] [--runs N] "
                         "[--only d,du,dx]\n", argv[0]);
    return 2;
  }
  char self[4096];
  const ssize_t sl = readlink("/proc/self/exe", self, sizeof self - 1);
  if (sl <= 0) return 2;
  self[sl] = 0;
  std::string err;
  std::fprintf(stderr, "setting up %s.%s ...\n", a.db.c_str(), kTable);
  if (!SetupWithConnector(a, err)) {
    std::fprintf(stderr, "setup failed: %s\n", err.c_str());
    return 1;
  }
  const std::string file = "/tmp/tarn_bench_dump_" + std::to_string(getpid()) + ".sql";
  std::printf("%-36s %-12s %9s %9s %9s %9s\n", "workload (medians of runs)", "side", "wall s", "cpu s",
              "peak MB", "file MB");
  for (const TDumpRun& dr : kDumpRuns) {
    if (!only.empty() && only.find("," + std::string(dr.key) + ",") == std::string::npos) continue;
    std::map<int, std::vector<TSample>> samples;
    for (int run = 0; run < runs; ++run) {
      int order[2] = {0, 1};
      if (run % 2) std::swap(order[0], order[1]);
      for (int side : order) {
        samples[side].push_back(RunChild(self, side == 1, dr, a, file));
        std::fprintf(stderr, ".");
      }
    }
    std::fprintf(stderr, "\n");
    const char* names[2] = {"mariadb-dump", "tarn"};
    double med[2][4] = {};
    bool ok[2] = {true, true};
    for (int k = 0; k < 2; ++k) {
      std::vector<double> w, c, r, f;
      std::string error;
      for (const TSample& s : samples[k]) {
        if (!s.ok) {
          ok[k] = false;
          error = s.error;
          continue;
        }
        w.push_back(s.wall);
        c.push_back(s.cpu);
        r.push_back(s.rssMB);
        f.push_back(s.sizeMB);
      }
      med[k][0] = Median(w);
      med[k][1] = Median(c);
      med[k][2] = Median(r);
      med[k][3] = Median(f);
      if (ok[k])
        std::printf("%-36s %-12s %9.3f %9.3f %9.1f %9.1f\n", k == 0 ? dr.title : "", names[k], med[k][0],
                    med[k][1], med[k][2], med[k][3]);
      else
        std::printf("%-36s %-12s failed: %s\n", k == 0 ? dr.title : "", names[k], error.c_str());
    }
    if (ok[0] && ok[1])
      std::printf("%-36s %-12s %9.2f %9.2f %9.2f %9.2f\n", "", "ratio", med[1][0] / med[0][0],
                  med[1][1] / med[0][1], med[1][2] / med[0][2], med[1][3] / med[0][3]);
    std::fflush(stdout);
  }
  return 0;
}
