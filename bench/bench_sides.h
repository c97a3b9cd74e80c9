#pragma once
// The two sides of the comparison behind one plain interface, so that the C
// connector's headers (which define macros the library also names) stay in
// their own translation unit.
#include <cstdint>
#include <ctime>
#include <string>

struct st_mysql;  // the C connector's connection
namespace tarn { class TMySQLDatabase; }

namespace tarn_bench {

struct TConnectArgs {
  std::string host, user, password, db, ca;
  unsigned port = 0;
  bool compress = false;
  bool tls = false;
};

// Logs Db in with A; Compress false takes away the compression it has by default.
void SetUpDatabase(tarn::TMySQLDatabase& Db, const TConnectArgs& A, bool Compress);

// What a workload did: Ok false with Error set when it could not run.
struct TRunResult {
  bool Ok = false;
  std::string Error;
  uint64_t Rows = 0;      // rows read
  uint64_t Checksum = 0;  // of every value touched
  uint64_t Other = 0;     // of converted values whose native forms differ between sides
  double OpenWall = 0, OpenCpu = 0;  // seconds the open took, where a side tells
};

// The clock's reading in seconds (CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID).
double Seconds(clockid_t Clock);

enum TWorkload {
  wlStored1M,        // SELECT of the whole table, stored, every value touched
  wlPointSelects,    // 10,000 single-row primary-key SELECTs
  wlPreparedPoint,   // one prepared single-row SELECT executed 10,000 times
  wlPreparedRange,   // a prepared SELECT of 100,000 rows, stored
  wlEngineScan,      // the whole table through a cursor, every value in its native type
  wlEngineFilter,    // the whole table through a cursor with an expression filter over two columns
  wlDirect1M,        // the direct query's stored result, every value read as text
  wlDataSetScan,     // the whole table through a query component, every field's value
  wlDataSetScanPlain,  // the same with the database's compression switched off
  wlEdits,           // 10,000 single-row UPDATEs (the engine: posted edits, no re-run)
  wlEditsReRun,      // the same, the engine re-running its SELECT after each edit
  wlSortedPass,      // the stored table sorted locally by an integer and a date column
  wlEnginePoints,    // 10,000 point SELECTs through the engine's statement cursors
  wlDataSetEdits,    // 10,000 edits posted through a query component, the cursor's re-fetch set
  wlDataSetEditsReRun,  // the same with the default re-run of the SELECT after each edit
  wlQueryReopenPrepared,  // a prepared query with a key parameter re-opened for 10,000 keys
  wlQueryReopenText,      // the same query not prepared: its text with the key sent each time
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
// The engine's cursor with kFilterText as its filter (wlEngineFilter).
TRunResult RunEngineFilter(const TConnectArgs& A);

// The filter of wlEngineFilter, and the bounds both sides test: the rows
// 499,999 .. 699,999 pass.
inline constexpr const char* kFilterText = "b > 0 AND d < 100000";
inline constexpr int64_t kFilterMinB = 0;
inline constexpr double kFilterMaxD = 100000;
// The direct query over the whole table (wlDirect1M on the library's side).
TRunResult RunDirectQuery(const TConnectArgs& A);
// A query component over the whole table (wlDataSetScan on the library's side).
// Plain: the database's ConnectOptions without coCompress (its default has it);
// Limit > 0 reads only the first Limit rows.
TRunResult RunDataSetScan(const TConnectArgs& A, bool Plain, int64_t Limit = 0);
// Every row of the edit table posted once through the engine's cursor
// (wlEdits and wlEditsReRun on the library's side).
TRunResult RunEngineEdits(const TConnectArgs& A, bool ReFetch);
// The engine's local sort and its point SELECTs (wlSortedPass, wlEnginePoints),
// and the connector's sides of them; the first kSortedCheckRows ids of the
// sorted rows, weighted by position, make the sorted pass's checksum.
inline constexpr int kSortedCheckRows = 1000;
TRunResult RunEngineSorted(const TConnectArgs& A);
TRunResult RunEnginePoints(const TConnectArgs& A);
bool ConnectorSorted(st_mysql* M, TRunResult& R);
bool ConnectorPointIds(st_mysql* M, TRunResult& R);
// Every row of the edit table edited and posted through a live query
// component (wlDataSetEdits and wlDataSetEditsReRun on the library's side).
TRunResult RunDataSetEdits(const TConnectArgs& A, bool ReFetch);
// A query component with one key parameter, closed and opened again for each
// of kPointQueries keys (wlQueryReopenPrepared and wlQueryReopenText).
TRunResult RunQueryReopen(const TConnectArgs& A, bool Prepared);

// Creates the database and the table of 1,000,000 rows through the connector
// unless they are there already; false with Error set.
bool SetupWithConnector(const TConnectArgs& A, std::string& Error);
// Puts every v of the edit table back to its id, so that each run of an edit
// workload starts from the same values and both sides' sums compare.
bool ResetEditTable(const TConnectArgs& A, std::string& Error);

// The primary key of the I-th point query (spread over the table).
inline int PointKey(int I) { return 1 + static_cast<int>((static_cast<int64_t>(I) * 7919) % 1000000); }

}  // namespace tarn_bench
