// The query component's side of the posted edits: a live query over the edit
// table, each record edited (its v field one up) and posted, as an
// application edits through the dataset. With ReFetch the cursor's re-fetch
// property is set, so it keeps its rows after each write; without it, the
// cursor re-runs its SELECT and re-positions after each edit (the default).
#include <exception>
#include <string>

#include "bench/bench_sides.h"
#include "datasets/TarnDbTables.h"

namespace tarn_bench {

TRunResult RunDataSetEdits(const TConnectArgs& A, bool ReFetch) {
  using namespace tarn;
  TRunResult r;
  try {
    TMySQLDatabase db;
    SetUpDatabase(db, A, true);
    TMySQLQuery q;
    q.SetDatabase(&db);
    q.SQL()->SetText(std::string("SELECT id, v FROM ") + kEditTable);
    q.SetRequestLive(true);
    q.Open();
    if (!q.CanModify()) {
      r.Error = "the query opened read-only";
      return r;
    }
    if (ReFetch) tarn::Check(q.Engine(), q.Engine()->SetEngProp(q.Handle(), 0x17, 1));
    TField* v = q.FieldByName("v");
    while (!q.Eof()) {
      const Int64 n = v->AsLargeInt() + 1;
      q.Edit();
      v->SetAsLargeInt(n);
      q.Post();
      r.Checksum += static_cast<uint64_t>(n);
      ++r.Rows;
      q.Next();
    }
    q.Close();
    db.Disconnect();
    r.Ok = r.Rows == static_cast<uint64_t>(kEditRows);
    if (!r.Ok) r.Error = "not every row was edited: " + std::to_string(r.Rows);
  } catch (const std::exception& e) {
    r.Error = e.what();
  }
  return r;
}

}  // namespace tarn_bench
