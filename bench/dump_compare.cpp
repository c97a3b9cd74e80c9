// The dump writer beside the server package's mariadb-dump on the table of
// 1,000,000 rows, and the batch executor beside the server package's mariadb
// client restoring the dump writer's dump of it. Every run of a side is a
// fresh child process (the tool is exec'd as it stands), timed by the parent
// from fork to exit, so that wait4 gives its own CPU time and peak memory; the
// sides alternate from run to run and medians are reported, with the size of
// the file each side wrote (a dump) or read (a restore).
//
//   tarn_bench_dump --host H --port P --user U --password W [--db D] [--runs N]
//                   [--only d,du,dx,r,ru,rx]
//
// Each title says which mode each side runs in ("lib": the library, "tool":
// mariadb-dump or the mariadb client; "compr.": the compressed protocol). The
// tools encrypt by default when the server offers TLS, as the test server
// does, and the library does not: the default workloads keep that, the
// others turn the tools' TLS off. d: the dump writer's defaults (the database
// component compresses), mariadb-dump compressing too; du: both uncompressed;
// dx: both uncompressed with extended INSERTs, as mariadb-dump writes them by
// default. r, ru, rx restore into the database D_restore the dump that the
// dump writer makes (without CREATE DATABASE; one INSERT per row, or extended
// INSERTs for rx), the batch executor's script loaded from the file: r with
// the library's defaults (compressed) beside the mariadb client with its own
// (uncompressed); ru and rx uncompressed on both sides.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_runner.h"
#include "bench/bench_sides.h"
#include "datasets/TarnDbTables.h"
#include "services/TarnBatch.h"
#include "services/TarnDump.h"

using namespace tarn_bench;

namespace {

struct TDumpRun {
  const char* key;
  const char* title;
  bool compress;        // the library's side
  bool clientCompress;  // the tool's side
  bool clientTls;       // the tool's default, when the server offers TLS
  bool extInsert;
  bool restore;  // the dump's file run by a client, not written
};

const TDumpRun kDumpRuns[] = {
    {"d", "d  dump, defaults: both compr., tool TLS", true, true, true, false, false},
    {"du", "du dump, both uncompr., no TLS", false, false, false, false, false},
    {"dx", "dx dump, ext. INSERT, both uncompr., no TLS", false, false, false, true, false},
    {"r", "r  restore, defaults: lib compr., tool TLS", true, false, true, false, true},
    {"ru", "ru restore, both uncompr., no TLS", false, false, false, false, true},
    {"rx", "rx restore, ext. INSERT, both uncompr., no TLS", false, false, false, true, true},
};

struct TSample {
  bool ok = false;
  std::string error;
  double wall = 0, cpu = 0, rssMB = 0, sizeMB = 0;
};

// The dump writer's dump of the table into File; UseCreateDb off for a
// restore into another database.
bool WriteDump(const TDumpRun& Run, const TConnectArgs& A, const std::string& File, bool UseCreateDb) {
  tarn::TMySQLDatabase db;
  SetUpDatabase(db, A, Run.compress);
  tarn::TTarnDump d;
  d.SetDatabase(&db);
  d.TableList()->Add(kTable);
  d.SetDumpOption(tarn::dAll);
  d.SetExtInsert(Run.extInsert);
  d.SetUseCreateDb(UseCreateDb);
  d.SetSQLFile(File);
  return d.Execute();
}

// The library's side, in the child: the table dumped into File, or File run
// by the batch executor in the database of A.
int TarnChild(const TDumpRun& Run, const TConnectArgs& A, const std::string& File) {
  try {
    if (!Run.restore) return WriteDump(Run, A, File, true) ? 0 : 1;
    tarn::TMySQLDatabase db;
    SetUpDatabase(db, A, Run.compress);
    tarn::TTarnBatchExecute b;
    b.SetDatabase(&db);
    b.SQL()->LoadFromFile(File);
    b.ExecSQL();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// The rows of the restored table, read by the library; -1 when that fails.
long long RestoredRows(const TConnectArgs& A) {
  try {
    tarn::TMySQLDatabase db;
    SetUpDatabase(db, A, false);
    return db.SelectInt64Def(std::string("SELECT COUNT(*) FROM ") + kTable, -1, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return -1;
  }
}

TSample RunChild(const std::string& Self, bool Tarn, const TDumpRun& Run, const TConnectArgs& A,
                 const std::string& File) {
  TSample s;
  if (!Run.restore) std::remove(File.c_str());
  const std::string port = std::to_string(A.port);
  std::vector<std::string> args;
  std::function<void()> setup;
  if (Tarn) {
    args = {Self, "--child", Run.key, A.host, port, A.user, A.password, A.db, File};
  } else {
    const std::string password = A.password;
    const std::string input = Run.restore ? File : std::string();
    setup = [password, input]() {
      setenv("MYSQL_PWD", password.c_str(), 1);
      if (input.empty()) return;
      const int in = open(input.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(127);
    };
    args = {Run.restore ? "mariadb" : "mariadb-dump", "--no-defaults", "--protocol=TCP", "--host=" + A.host,
            "--port=" + port, "--user=" + A.user};
    if (!Run.restore) args.push_back("--result-file=" + File);
    if (Run.clientCompress) args.push_back("--compress");
    if (!Run.clientTls) args.push_back("--skip-ssl");
    if (!Run.restore && !Run.extInsert) args.push_back("--skip-extended-insert");
    args.push_back(A.db);
    if (!Run.restore) args.push_back(kTable);
  }
  const TChildRun c = tarn_bench::RunChild(args, setup);
  if (!c.Ran) {
    s.error = "could not run the child";
    return s;
  }
  s.wall = c.Wall;
  s.cpu = c.Cpu;
  s.rssMB = c.RssMB;
  const int status = c.Status;
  struct stat st {};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || stat(File.c_str(), &st) != 0) {
    s.error = "child ended with status " + std::to_string(status);
    return s;
  }
  s.sizeMB = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
  if (Run.restore) {
    const long long rows = RestoredRows(A);
    if (rows != 1000000) {
      s.error = "the restore left " + std::to_string(rows) + " rows";
      return s;
    }
  } else {
    std::remove(File.c_str());
  }
  s.ok = true;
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
  TBenchOptions o;
  std::string err;
  if (!ParseBenchOptions(argc, argv, true, o, err)) {
    std::fprintf(stderr, "%s\nusage: %s --host H --port P --user U --password W [--db D] [--runs N] "
                         "[--only d,du,dx,r,ru,rx]\n", err.c_str(), argv[0]);
    return 2;
  }
  const TConnectArgs& a = o.Connect;
  const std::string& self = o.Self;
  std::fprintf(stderr, "setting up %s.%s ...\n", a.db.c_str(), kTable);
  if (!SetupWithConnector(a, err)) {
    std::fprintf(stderr, "setup failed: %s\n", err.c_str());
    return 1;
  }
  const std::string file = "/tmp/tarn_bench_dump_" + std::to_string(getpid()) + ".sql";
  // The restores' database, and the dumps they run, made once each.
  TConnectArgs restoreArgs = a;
  restoreArgs.db = a.db + "_restore";
  std::map<bool, std::string> restoreFiles;
  auto restoreFile = [&](const TDumpRun& Run) -> std::string {
    auto it = restoreFiles.find(Run.extInsert);
    if (it != restoreFiles.end()) return it->second;
    const std::string f = "/tmp/tarn_bench_restore_" + std::to_string(getpid()) + (Run.extInsert ? "_x" : "") + ".sql";
    try {
      tarn::TMySQLDatabase db;
      SetUpDatabase(db, a, false);
      db.Execute("CREATE DATABASE IF NOT EXISTS `" + restoreArgs.db + "`");
      std::fprintf(stderr, "writing the dump to restore ...\n");
      if (!WriteDump(Run, a, f, false)) return std::string();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return std::string();
    }
    return restoreFiles[Run.extInsert] = f;
  };
  std::printf("%-46s %-12s %9s %9s %9s %9s\n", "workload (medians of runs)", "side", "wall s", "cpu s",
              "peak MB", "file MB");
  for (const TDumpRun& dr : kDumpRuns) {
    if (!o.Selected(dr.key)) continue;
    std::map<int, std::vector<TSample>> samples;
    const std::string runFile = dr.restore ? restoreFile(dr) : file;
    if (runFile.empty()) {
      std::printf("%-46s could not write the dump to restore\n", dr.title);
      continue;
    }
    for (int run = 0; run < o.Runs; ++run) {
      int order[2] = {0, 1};
      if (run % 2) std::swap(order[0], order[1]);
      for (int side : order) {
        samples[side].push_back(RunChild(self, side == 1, dr, dr.restore ? restoreArgs : a, runFile));
        std::fprintf(stderr, ".");
      }
    }
    std::fprintf(stderr, "\n");
    const char* names[2] = {dr.restore ? "mariadb" : "mariadb-dump", dr.restore ? "tarn batch" : "tarn"};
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
        std::printf("%-46s %-12s %9.3f %9.3f %9.1f %9.1f\n", k == 0 ? dr.title : "", names[k], med[k][0],
                    med[k][1], med[k][2], med[k][3]);
      else
        std::printf("%-46s %-12s failed: %s\n", k == 0 ? dr.title : "", names[k], error.c_str());
    }
    if (ok[0] && ok[1])
      std::printf("%-46s %-12s %9.2f %9.2f %9.2f %9.2f\n", "", "ratio", med[1][0] / med[0][0],
                  med[1][1] / med[0][1], med[1][2] / med[0][2], med[1][3] / med[0][3]);
    std::fflush(stdout);
  }
  for (const auto& f : restoreFiles) std::remove(f.second.c_str());
  return 0;
}
