// The library's database component as every benchmark side logs in with it.
#include "bench/bench_sides.h"
#include "datasets/TarnDbTables.h"

namespace tarn_bench {

void SetUpDatabase(tarn::TMySQLDatabase& Db, const TConnectArgs& A, bool Compress) {
  Db.SetHost(A.host);
  Db.SetServerPort(A.port);
  Db.SetUserName(A.user);
  Db.SetUserPassword(A.password);
  Db.SetDatabaseName(A.db);
  // The component compresses by default; a plain run takes that away.
  if (!Compress) {
    tarn::TConnectOptions o = Db.ConnectOptions();
    o.Exclude(tarn::coCompress);
    Db.SetConnectOptions(o);
  }
}

}  // namespace tarn_bench
