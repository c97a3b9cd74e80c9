// The C connector's side of the local sort and of the point SELECTs compared
// with the engine's cursors, through its public API only.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_connector.h"

namespace tarn_bench {

// The stored table with the id, n and dt of every row converted, sorted
// stably by n (NULL first) and then dt, as the engine's local sort orders.
bool ConnectorSorted(MYSQL* M, TRunResult& R) {
  const std::string sql = std::string("SELECT * FROM ") + kTable;
  MYSQL_RES* res = StoreQuery(M, sql, R);
  if (res == nullptr) return false;
  struct TKey {
    int32_t id;
    bool nNull;
    int32_t n;
    int64_t dt;  // yyyymmddhhmmss
  };
  std::vector<TKey> rows;
  rows.reserve(static_cast<size_t>(mysql_num_rows(res)));
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const unsigned long* len = mysql_fetch_lengths(res);
    TKey k{};
    std::from_chars(row[0], row[0] + len[0], k.id);
    k.nNull = row[7] == nullptr;
    if (!k.nNull) std::from_chars(row[7], row[7] + len[7], k.n);
    unsigned long p = 0;
    int64_t v = Digits(row[4], len[4], p, 4);
    for (int part = 0; part < 5; ++part) {
      ++p;
      v = v * 100 + Digits(row[4], len[4], p, 2);
    }
    k.dt = v;
    rows.push_back(k);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const TKey& A, const TKey& B) {
    if (A.nNull != B.nNull) return A.nNull;
    if (!A.nNull && A.n != B.n) return A.n < B.n;
    return A.dt < B.dt;
  });
  for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(kSortedCheckRows); ++i)
    R.Checksum += (i + 1) * static_cast<uint64_t>(rows[i].id);
  R.Rows = rows.size();
  mysql_free_result(res);
  return true;
}

// A point SELECT per key, the id of its one row summed.
bool ConnectorPointIds(MYSQL* M, TRunResult& R) {
  for (int i = 0; i < kPointQueries; ++i) {
    const std::string sql = std::string("SELECT * FROM ") + kTable + " WHERE id = " +
                            std::to_string(PointKey(i));
    MYSQL_RES* res = StoreQuery(M, sql, R);
    if (res == nullptr) return false;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      int32_t id = 0;
      std::from_chars(row[0], row[0] + std::strlen(row[0]), id);
      R.Checksum += static_cast<uint64_t>(id);
      ++R.Rows;
    }
    mysql_free_result(res);
  }
  return true;
}

}  // namespace tarn_bench
