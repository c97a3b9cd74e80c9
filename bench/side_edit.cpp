// The engine's side of the posted edits: a table cursor over the edit table,
// each record read, its v field changed and the edit posted with
// ModifyRecord, as the dataset layer posts an edit. With ReFetch the cursor
// keeps its rows after each write; without it, it re-runs its SELECT and
// re-positions on the edited row.
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_sides.h"
#include "engine/TarnAccess.h"
#include "framework/rtl/StringList.h"

namespace tarn_bench {

using namespace tarn;

TRunResult RunEngineEdits(const TConnectArgs& A, bool ReFetch) {
  TRunResult r;
  TMySQLEngine engine(nullptr, nullptr);
  TStringList params;
  params.Add("DatabaseName=" + A.db);
  params.Add("UID=" + A.user);
  params.Add("PWD=" + A.password);
  params.Add("Host=" + A.host);
  params.Add("Port=" + std::to_string(A.port));
  hDBIDb db = nullptr;
  auto fail = [&](const char* Step) {
    r.Error = std::string(Step) + ": " + engine.MessageStatus();
    return r;
  };
  if (engine.OpenDatabase(TConnectOptions(), &params, db) != DBIERR_NONE) return fail("OpenDatabase");
  hDBICur cur = nullptr;
  if (engine.OpenTable(db, kEditTable, "", 0, dbiREADWRITE, dbiOPENSHARED, xltNONE, false, nullptr,
                       cur, 0, -1, nullptr, false, 25, true, nullptr) != DBIERR_NONE)
    return fail("OpenTable");
  if (ReFetch && engine.SetEngProp(cur, 0x17, 1) != DBIERR_NONE) return fail("SetEngProp");
  CURProps props;
  if (engine.GetCursorProps(cur, props) != DBIERR_NONE) return fail("GetCursorProps");
  std::vector<uint8_t> rec(props.iRecBufSize), old(props.iRecBufSize);
  engine.SetToBegin(cur);
  for (int i = 0; i < kEditRows; ++i) {
    if (engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), nullptr) != DBIERR_NONE)
      return fail("GetNextRecord");
    old = rec;
    Int64 v = 0;
    bool blank = true;
    if (engine.GetField(cur, 2, rec.data(), &v, blank) != DBIERR_NONE || blank) return fail("GetField");
    ++v;
    if (engine.PutField(cur, 2, rec.data(), &v) != DBIERR_NONE) return fail("PutField");
    if (engine.ModifyRecord(cur, old.data(), rec.data(), false, [] {}) != DBIERR_NONE)
      return fail("ModifyRecord");
    Integer affected = 0;
    Word len = 0;
    if (ReFetch && (engine.GetEngProp(cur, 0x14, &affected, sizeof affected, len) != DBIERR_NONE ||
                    affected != 1))
      return fail("an edit changed no row");
    r.Checksum += static_cast<uint64_t>(v);
    ++r.Rows;
  }
  engine.CloseCursor(cur);
  engine.CloseDatabase(db);
  r.Ok = true;
  return r;
}

}  // namespace tarn_bench
