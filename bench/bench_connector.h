#pragma once
// What the C connector's sides share; only their translation units include
// the connector's header.
#include <mysql.h>

#include <string>

#include "bench/bench_sides.h"

namespace tarn_bench {

// SQL run and its whole result stored, as every stored workload reads it;
// nullptr with R.Error set when either step fails.
inline MYSQL_RES* StoreQuery(MYSQL* M, const std::string& SQL, TRunResult& R) {
  if (mysql_real_query(M, SQL.data(), SQL.size()) != 0) {
    R.Error = mysql_error(M);
    return nullptr;
  }
  MYSQL_RES* res = mysql_store_result(M);
  if (res == nullptr) R.Error = mysql_error(M);
  return res;
}

// Digits of Text from Pos on, at most N of them; Pos moves past them.
inline int Digits(const char* Text, unsigned long Len, unsigned long& Pos, int N) {
  int v = 0;
  for (int k = 0; k < N && Pos < Len && Text[Pos] >= '0' && Text[Pos] <= '9'; ++k, ++Pos)
    v = v * 10 + (Text[Pos] - '0');
  return v;
}

}  // namespace tarn_bench
