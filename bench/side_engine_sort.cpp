// The engine's side of the local sort (a stored statement cursor sorted by an
// integer and a date column, its first rows read) and of 10,000 point
// SELECTs, each through its own statement cursor with the engine's default
// connection settings.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_sides.h"
#include "engine/TarnAccess.h"
#include "framework/rtl/StringList.h"

namespace tarn_bench {

namespace {

using namespace tarn;

hDBIDb OpenEngine(TMySQLEngine& E, const TConnectArgs& A) {
  TStringList params;
  params.Add("DatabaseName=" + A.db);
  params.Add("UID=" + A.user);
  params.Add("PWD=" + A.password);
  params.Add("Host=" + A.host);
  params.Add("Port=" + std::to_string(A.port));
  hDBIDb db = nullptr;
  return E.OpenDatabase(TConnectOptions(), &params, db) == DBIERR_NONE ? db : nullptr;
}

hDBICur OpenQuery(TMySQLEngine& E, hDBIDb Db, const std::string& SQL) {
  hDBIStmt st = nullptr;
  hDBICur cur = nullptr;
  if (E.QAlloc(Db, qrylangSQL, st, "") != DBIERR_NONE) return nullptr;
  if (E.QPrepare(st, SQL) != DBIERR_NONE || E.QExec(st, &cur) != DBIERR_NONE || cur == nullptr) {
    E.QFree(st);
    return nullptr;
  }
  return cur;
}

Int64 IdOf(TMySQLEngine& E, hDBICur Cur, std::vector<uint8_t>& Rec) {
  int32_t id = 0;
  bool blank = true;
  E.GetField(Cur, 1, Rec.data(), &id, blank);
  return id;
}

}  // namespace

TRunResult RunEngineSorted(const TConnectArgs& A) {
  TRunResult r;
  TMySQLEngine engine(nullptr, nullptr);
  hDBIDb db = OpenEngine(engine, A);
  if (db == nullptr) {
    r.Error = "OpenDatabase: " + engine.MessageStatus();
    return r;
  }
  hDBICur cur = OpenQuery(engine, db, std::string("SELECT * FROM ") + kTable);
  if (cur == nullptr) {
    r.Error = "query: " + engine.MessageStatus();
    return r;
  }
  auto* ds = static_cast<TNativeDataSet*>(cur);
  ds->SortBy("n, dt");
  CURProps props;
  engine.GetCursorProps(cur, props);
  std::vector<uint8_t> record(props.iRecBufSize);
  engine.SetToBegin(cur);
  for (int i = 0; i < kSortedCheckRows; ++i) {
    if (engine.GetNextRecord(cur, dbiNOLOCK, record.data(), nullptr) != DBIERR_NONE) break;
    r.Checksum += static_cast<uint64_t>(i + 1) * static_cast<uint64_t>(IdOf(engine, cur, record));
  }
  r.Rows = static_cast<uint64_t>(ds->GetRecCount());
  engine.CloseCursor(cur);
  engine.CloseDatabase(db);
  r.Ok = true;
  return r;
}

TRunResult RunEnginePoints(const TConnectArgs& A) {
  TRunResult r;
  TMySQLEngine engine(nullptr, nullptr);
  hDBIDb db = OpenEngine(engine, A);
  if (db == nullptr) {
    r.Error = "OpenDatabase: " + engine.MessageStatus();
    return r;
  }
  std::vector<uint8_t> record;
  for (int i = 0; i < kPointQueries; ++i) {
    hDBICur cur = OpenQuery(engine, db, std::string("SELECT * FROM ") + kTable + " WHERE id = " +
                                            std::to_string(PointKey(i)));
    if (cur == nullptr) {
      r.Error = "query: " + engine.MessageStatus();
      return r;
    }
    CURProps props;
    engine.GetCursorProps(cur, props);
    record.assign(props.iRecBufSize, 0);
    while (engine.GetNextRecord(cur, dbiNOLOCK, record.data(), nullptr) == DBIERR_NONE) {
      r.Checksum += static_cast<uint64_t>(IdOf(engine, cur, record));
      ++r.Rows;
    }
    engine.CloseCursor(cur);
  }
  engine.CloseDatabase(db);
  r.Ok = true;
  return r;
}

}  // namespace tarn_bench
