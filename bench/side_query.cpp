// The query component's side of the re-opened lookup: one query with a
// primary-key parameter, closed and opened again for each key as a form
// looks records up, every field's value read. Prepared, the query is
// prepared once and each Open runs the server's statement again; otherwise
// each Open sends the text with the key as a literal.
#include <exception>
#include <string>

#include "bench/bench_sides.h"
#include "datasets/TarnDbTables.h"

namespace tarn_bench {

TRunResult RunQueryReopen(const TConnectArgs& A, bool Prepared) {
  using namespace tarn;
  TRunResult r;
  try {
    TMySQLDatabase db;
    SetUpDatabase(db, A, A.compress);
    TMySQLQuery q;
    q.SetDatabase(&db);
    q.SQL()->SetText(std::string("SELECT * FROM ") + kTable + " WHERE id = :id");
    TParam* key = q.ParamByName("id");
    key->SetAsInteger(PointKey(0));
    if (Prepared) q.Prepare();
    for (int i = 0; i < kPointQueries; ++i) {
      key->SetAsInteger(PointKey(i));
      q.Open();
      while (!q.Eof()) {
        const Integer n = q.Fields()->Count();
        for (Integer c = 0; c < n; ++c) {
          TField* f = q.Fields()->Fields(c);
          r.Other += f->IsNull() ? 7 : f->AsString().size();
        }
        r.Checksum += static_cast<uint64_t>(q.Fields()->Fields(0)->AsInteger());
        ++r.Rows;
        q.Next();
      }
      q.Close();
    }
    if (Prepared) q.UnPrepare();
    db.Disconnect();
    r.Ok = r.Rows == static_cast<uint64_t>(kPointQueries);
    if (!r.Ok) r.Error = "not every key found its row: " + std::to_string(r.Rows);
  } catch (const std::exception& e) {
    r.Error = e.what();
  }
  return r;
}

}  // namespace tarn_bench
