// The engine's side of the posted edits: a table cursor over the edit table,
// each record read, its v field changed and the edit posted with
// ModifyRecord, as the dataset layer posts an edit. With ReFetch the cursor
// keeps its rows after each write; without it, it re-runs its SELECT and
// re-positions on the edited row.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_engine.h"

namespace tarn_bench {

using namespace tarn;

TRunResult RunEngineEdits(const TConnectArgs& A, bool ReFetch) {
  TEngineSide side;
  if (!side.Open(A)) return side.R;
  TMySQLEngine& engine = side.Engine;
  TRunResult& r = side.R;
  hDBICur cur = nullptr;
  if (engine.OpenTable(side.Db, kEditTable, "", 0, dbiREADWRITE, dbiOPENSHARED, xltNONE, false, nullptr,
                       cur, 0, -1, nullptr, false, 25, true, nullptr) != DBIERR_NONE)
    return side.Fail("OpenTable");
  if (ReFetch && engine.SetEngProp(cur, 0x17, 1) != DBIERR_NONE) return side.Fail("SetEngProp");
  CURProps props;
  if (engine.GetCursorProps(cur, props) != DBIERR_NONE) return side.Fail("GetCursorProps");
  std::vector<uint8_t> rec(props.iRecBufSize), old(props.iRecBufSize);
  engine.SetToBegin(cur);
  for (int i = 0; i < kEditRows; ++i) {
    if (engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr) != DBIERR_NONE)
      return side.Fail("GetNextRecord");
    old = rec;
    Int64 v = 0;
    bool blank = true;
    if (engine.GetField(cur, 2, rec.data(), &v, blank) != DBIERR_NONE || blank) return side.Fail("GetField");
    ++v;
    if (engine.PutField(cur, 2, rec.data(), &v) != DBIERR_NONE) return side.Fail("PutField");
    if (engine.ModifyRecord(cur, old.data(), rec.data(), false, [] {}) != DBIERR_NONE)
      return side.Fail("ModifyRecord");
    Integer affected = 0;
    Word len = 0;
    if (ReFetch && (engine.GetEngProp(cur, 0x14, &affected, sizeof affected, len) != DBIERR_NONE ||
                    affected != 1))
      return side.Fail("an edit changed no row");
    r.Checksum += static_cast<uint64_t>(v);
    ++r.Rows;
  }
  return side.Done(cur);
}

}  // namespace tarn_bench
