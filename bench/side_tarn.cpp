// The library's side of the comparison.
#include <memory>
#include <string>

#include "bench/bench_sides.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Prepared.h"
#include "client/uWyreClient_Result.h"
#include "framework/db/Params.h"

namespace tarn_bench {

namespace {

using tarn::TMysqlClient;
using tarn::TMysqlResult;

// The text is the error number, a space and the message. It has to be taken while the client
// exists; Connect does so before its unique_ptr is destroyed on return.
std::string ErrorOf(const TMysqlClient& C) {
  return std::to_string(C.GetLastErrorNo()) + " " + C.GetLastError();
}

// Compression, TLS and reconnect are set before the Connect call that uses them. On failure the
// result is nullptr and Error holds the reason.
std::unique_ptr<TMysqlClient> Connect(const TConnectArgs& A, std::string& Error) {
  auto c = std::make_unique<TMysqlClient>();
  c->setfcompress(A.compress);
  if (A.tls) {
    c->SetUseSSL(true);
    c->Setsslca(A.ca);
  }
  // One statement per round trip, as on the connector's side.
  c->SetReconnect(false);
  if (!c->Connect(A.host, A.user, A.password, A.db, A.port, "", false, 0)) {
    Error = ErrorOf(*c);
    return nullptr;
  }
  // A session that came up without TLS counts as a failure, since its timings would otherwise be
  // reported for an encrypted run.
  if (A.tls && !c->GetIsSSLUsed()) {
    Error = "TLS did not come up";
    return nullptr;
  }
  return c;
}

// Every value of every row, as stored (length-prefixed text, null for NULL).
void TouchAll(TMysqlResult& R, TRunResult& Out) {
  // Serves both stored and prepared results. It starts with First, so it reads a result from its
  // beginning wherever the cursor stood.
  const int n = R.fFieldsCount;
  R.First();
  while (!R.Eof()) {
    uint8_t* const* row = R.CurrentRow();
    if (row == nullptr) break;
    for (int i = 0; i < n; ++i) {
      const uint8_t* v = R.FieldValue(row, i);
      if (v == nullptr) {
        Out.Checksum += 7;
      } else {
        // The value starts with a 4-byte length and its data begins at v[4]. The text "AB" adds 2
        // * 31 + 65 = 127. An empty value adds 0, and the length test keeps v[4] from being read
        // for it.
        const uint32_t len = tarn::ReadInt32(v);
        Out.Checksum += len * 31ull + (len > 0 ? v[4] : 0);
      }
    }
    ++Out.Rows;
    R.Next();
  }
}

bool StoredQuery(TMysqlClient& C, const std::string& SQL, TRunResult& R) {
  bool ok = false;
  // The unique_ptr owns the result and frees it on return, so the rows must be read inside this
  // function.
  std::unique_ptr<TMysqlResult> res(C.Query(SQL, true, ok));
  if (!ok) {
    R.Error = ErrorOf(C);
    return false;
  }
  // Success and a result are tested separately, because ok alone does not prove that there is a
  // result to dereference.
  if (res == nullptr) {
    R.Error = "the client returned no stored result";
    return false;
  }
  TouchAll(*res, R);
  return true;
}

// The point workload prepares one statement with a placeholder and runs it kPointQueries times
// with new keys. Another workload prepares the range query, with its limit as a literal, and runs
// it once.
bool Prepared(TMysqlClient& C, TWorkload W, TRunResult& R) {
  const std::string sql = W == wlPreparedPoint
                              ? std::string("SELECT * FROM ") + kTable + " WHERE id = ?"
                              : std::string("SELECT * FROM ") + kTable + " WHERE id <= " +
                                    std::to_string(kRangeRows);
  bool ok = false;
  std::unique_ptr<TMysqlResult> stmt(tarn::PrepareQuery(C, sql, ok));
  if (!ok || stmt == nullptr) {
    R.Error = ErrorOf(C);
    return false;
  }
  tarn::TParams params;
  // The single parameter matches the single placeholder and is made once; the loop only changes
  // its value. For the range query the list stays empty.
  if (W == wlPreparedPoint) params.CreateParam(tarn::ftInteger, "id", tarn::ptInput);
  const int times = W == wlPreparedPoint ? kPointQueries : 1;
  for (int i = 0; i < times; ++i) {
    if (W == wlPreparedPoint) params.Items(0)->SetAsInteger(PointKey(i));
    // Each execution uses the same statement object, so TouchAll has to finish with its rows
    // before the next one.
    tarn::GetPrepareQuery(C, *stmt, true, &params, ok);
    if (!ok) {
      R.Error = ErrorOf(C);
      return false;
    }
    TouchAll(*stmt, R);
  }
  // Closes the statement on the server by its id, while both the statement object and the
  // connection still exist.
  tarn::stmt_close_command(C, static_cast<tarn::Integer>(stmt->FStatementId));
  return true;
}

}  // namespace

// Workloads with their own runner open their own connection and return early; the remaining ones
// share the client made here. Where two workloads use one runner, the comparison passed as a flag
// picks the variant: wlEdits gives ReFetch true, wlEditsReRun false.
TRunResult RunTarn(TWorkload W, const TConnectArgs& A) {
  if (W == wlEngineScan) return RunEngineScan(A);
  if (W == wlEngineFilter) return RunEngineFilter(A);
  if (W == wlDirect1M) return RunDirectQuery(A);
  if (W == wlDataSetScan || W == wlDataSetScanPlain) return RunDataSetScan(A, W == wlDataSetScanPlain);
  if (W == wlEdits || W == wlEditsReRun) return RunEngineEdits(A, W == wlEdits);
  if (W == wlSortedPass) return RunEngineSorted(A);
  if (W == wlEnginePoints) return RunEnginePoints(A);
  if (W == wlDataSetEdits || W == wlDataSetEditsReRun) return RunDataSetEdits(A, W == wlDataSetEdits);
  if (W == wlQueryReopenPrepared || W == wlQueryReopenText) return RunQueryReopen(A, W == wlQueryReopenPrepared);
  TRunResult r;
  auto c = Connect(A, r.Error);
  if (!c) return r;
  switch (W) {
    case wlStored1M:
      r.Ok = StoredQuery(*c, std::string("SELECT * FROM ") + kTable, r);
      break;
    case wlPointSelects:
      r.Ok = true;
      // Ok starts as true so that the loop can begin, and the first failed query stops it with
      // that query's error kept in r.
      for (int i = 0; r.Ok && i < kPointQueries; ++i)
        r.Ok = StoredQuery(*c, std::string("SELECT * FROM ") + kTable + " WHERE id = " +
                                   std::to_string(PointKey(i)), r);
      break;
    case wlPreparedPoint:
    case wlPreparedRange:
      r.Ok = Prepared(*c, W, r);
      break;
    // These workloads have already returned above. With no default label, a compiler can warn
    // about an enumerator missing from the switch.
    case wlEngineScan:
    case wlEngineFilter:
    case wlDirect1M:
    case wlDataSetScan:
    case wlDataSetScanPlain:
    case wlEdits:
    case wlEditsReRun:
    case wlSortedPass:
    case wlEnginePoints:
    case wlDataSetEdits:
    case wlDataSetEditsReRun:
    case wlQueryReopenPrepared:
    case wlQueryReopenText:
      break;
  }
  // The results were freed when StoredQuery or Prepared returned, so none is left when the
  // connection closes.
  c->Close();
  return r;
}

}  // namespace tarn_bench
