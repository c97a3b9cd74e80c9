#pragma once
// The two sides of the comparison behind one plain interface, so that the C
// connector's headers (which define macros the library also names) stay in
// their own translation unit.
#include <cstdint>
#include <string>

namespace tarn_bench {

struct TConnectArgs {
  std::string host, user, password, db, ca;
  unsigned port = 0;
  bool compress = false;
  bool tls = false;
};

// What a workload did: Ok false with Error set when it could not run.
struct TRunResult {
  bool Ok = false;
  std::string Error;
  uint64_t Rows = 0;      // rows read
  uint64_t Checksum = 0;  // of every value touched
  uint64_t Other = 0;     // of converted values whose native forms differ between sides
};

enum TWorkload {
  wlStored1M,        // SELECT of the whole table, stored, every value touched
  wlPointSelects,    // 10,000 single-row primary-key SELECTs
  wlPreparedPoint,   // one prepared single-row SELECT executed 10,000 times
  wlPreparedRange,   // a prepared SELECT of 100,000 rows, stored
  wlEngineScan,      // the whole table through a cursor, every value in its native type
  wlEdits,           // 10,000 single-row UPDATEs (the engine: posted edits, no re-run)
  wlEditsReRun,      // the same, the engine re-running its SELECT after each edit
};

inline constexpr int kPointQueries = 10000;
inline constexpr int kRangeRows = 100000;
inline constexpr const char* kTable = "bench_rows";
inline constexpr int kEditRows = 10000;
inline constexpr const char* kEditTable = "bench_edit";

TRunResult RunConnector(TWorkload W, const TConnectArgs& A);
TRunResult RunTarn(TWorkload W, const TConnectArgs& A);
// The engine's cursor over the whole table (wlEngineScan on the library's side).
TRunResult RunEngineScan(const TConnectArgs& A);
// Every row of the edit table posted once through the engine's cursor
// (wlEdits and wlEditsReRun on the library's side).
TRunResult RunEngineEdits(const TConnectArgs& A, bool ReFetch);

// Creates the database and the table of 1,000,000 rows through the connector
// unless they are there already; false with Error set.
bool SetupWithConnector(const TConnectArgs& A, std::string& Error);

// The primary key of the I-th point query (spread over the table).
inline int PointKey(int I) { return 1 + static_cast<int>((static_cast<int64_t>(I) * 7919) % 1000000); }

}  // namespace tarn_bench
