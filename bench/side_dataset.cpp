// The query component's side of the scan: a database component connects, a
// query over the table opens with the library's default settings, and Next
// walks it while every field's value is read in its own type (the memo
// through its blob stream, as AsString reads it).
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "bench/bench_sides.h"
#include "datasets/TarnDbTables.h"
#include "framework/rtl/DateUtils.h"

namespace tarn_bench {

TRunResult RunDataSetScan(const TConnectArgs& A, bool Plain, int64_t Limit) {
  using namespace tarn;
  TRunResult r;
  try {
    TMySQLDatabase db;
    SetUpDatabase(db, A, !Plain);
    TMySQLQuery q;
    q.SetDatabase(&db);
    std::string sql = std::string("SELECT * FROM ") + kTable;
    if (Limit > 0) sql += " LIMIT " + std::to_string(Limit);
    q.SQL()->SetText(sql);
    const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    q.Open();
    r.OpenWall = Seconds(CLOCK_MONOTONIC) - wall0;
    r.OpenCpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    TField* f[8];
    for (int i = 0; i < 8; ++i) f[i] = q.Fields()->Fields(i);
    while (!q.Eof()) {
      Word y, mo, d, h, mi, s, ms;
      DecodeDateTime(f[4]->AsDateTime(), y, mo, d, h, mi, s, ms);
      const bool nNull = f[7]->IsNull();
      r.Checksum += static_cast<uint64_t>(f[0]->AsInteger()) + static_cast<uint64_t>(f[1]->AsLargeInt()) +
                    f[2]->AsString().size() + static_cast<uint64_t>(static_cast<int64_t>(f[3]->AsFloat())) +
                    f[6]->AsString().size() + static_cast<uint64_t>(static_cast<int64_t>(f[5]->AsFloat())) +
                    (nNull ? 7 : static_cast<uint64_t>(f[7]->AsInteger()));
      r.Other += static_cast<uint64_t>(y) + mo + d + h + mi + s;
      ++r.Rows;
      q.Next();
    }
    q.Close();
    db.Disconnect();
    r.Ok = true;
  } catch (const std::exception& e) {
    r.Error = e.what();
  }
  return r;
}

}  // namespace tarn_bench
