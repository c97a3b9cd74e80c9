// The engine's side of the local sort (a stored statement cursor sorted by an
// integer and a date column, its first rows read) and of 10,000 point
// SELECTs, each through its own statement cursor with the engine's default
// connection settings.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_engine.h"

namespace tarn_bench {

namespace {

using namespace tarn;

// The id of the record in Rec; the engine gives an INT column as 8 bytes.
Int64 IdOf(TMySQLEngine& E, hDBICur Cur, std::vector<uint8_t>& Rec) {
  Int64 id = 0;
  bool blank = true;
  E.GetField(Cur, 1, Rec.data(), &id, blank);
  return id;
}

}  // namespace

TRunResult RunEngineSorted(const TConnectArgs& A) {
  TEngineSide side;
  if (!side.Open(A)) return side.R;
  TMySQLEngine& engine = side.Engine;
  TRunResult& r = side.R;
  hDBICur cur = side.Query(std::string("SELECT * FROM ") + kTable);
  if (cur == nullptr) return r;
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
  return side.Done(cur);
}

TRunResult RunEnginePoints(const TConnectArgs& A) {
  TEngineSide side;
  if (!side.Open(A)) return side.R;
  TMySQLEngine& engine = side.Engine;
  TRunResult& r = side.R;
  std::vector<uint8_t> record;
  for (int i = 0; i < kPointQueries; ++i) {
    hDBICur cur =
        side.Query(std::string("SELECT * FROM ") + kTable + " WHERE id = " + std::to_string(PointKey(i)));
    if (cur == nullptr) return r;
    CURProps props;
    engine.GetCursorProps(cur, props);
    record.assign(props.iRecBufSize, 0);
    while (engine.GetNextRecord(cur, dbiNOLOCK, record.data(), nullptr) == DBIERR_NONE) {
      r.Checksum += static_cast<uint64_t>(IdOf(engine, cur, record));
      ++r.Rows;
    }
    engine.CloseCursor(cur);
  }
  return side.Done(nullptr);
}

}  // namespace tarn_bench
