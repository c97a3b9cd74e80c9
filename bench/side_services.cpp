// The service components' side: the direct query storing the whole table and
// reading every value as text through its per-value call.
#include <memory>
#include <string>

#include "bench/bench_sides.h"
#include "datasets/TarnDbTables.h"
#include "services/TarnDirectQuery.h"

namespace tarn_bench {

TRunResult RunDirectQuery(const TConnectArgs& A) {
  TRunResult r;
  try {
    tarn::TMySQLDatabase db;
    SetUpDatabase(db, A, A.compress);
    tarn::TTarnDirectQuery q;
    q.SetDatabase(&db);
    q.SQL()->SetText(std::string("SELECT * FROM ") + kTable);
    q.Open();
    const int n = q.FieldsCount();
    q.First();
    while (!q.Eof()) {
      for (int i = 0; i < n; ++i) {
        const std::string v = q.GetFieldValue(i);
        if (v.empty() && q.FieldIsNull(i))
          r.Checksum += 7;
        else
          r.Checksum += v.size() * 31ull + (v.empty() ? 0 : static_cast<unsigned char>(v[0]));
      }
      ++r.Rows;
      q.Next();
    }
    r.Ok = true;
  } catch (const std::exception& e) {
    r.Error = e.what();
  }
  return r;
}

}  // namespace tarn_bench
