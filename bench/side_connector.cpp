// The C connector's side of the comparison, through its public API only.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_connector.h"

namespace tarn_bench {

namespace {

// A NULL adds 7 and a value adds its length times 31 plus its first byte, so "abc" adds 3 * 31 +
// 97 = 190. An empty string adds 0, which keeps it distinct from NULL.
inline void Touch(uint64_t& Sum, const char* V, unsigned long Len) {
  Sum += V == nullptr ? 7 : Len * 31 + (Len > 0 ? static_cast<unsigned char>(V[0]) : 0);
}

// On success the caller owns the handle and must close it. On failure the result is null with
// Error filled in, and the text is copied before mysql_close because it lives in the handle.
MYSQL* Connect(const TConnectArgs& A, std::string& Error) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) {
    Error = "mysql_init failed";
    return nullptr;
  }
  // Options take effect only when set between mysql_init and mysql_real_connect.
  if (A.compress) mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
  if (A.tls) {
    mysql_options(m, MYSQL_OPT_SSL_CA, A.ca.c_str());
    my_bool verify = 0;
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  if (!mysql_real_connect(m, A.host.c_str(), A.user.c_str(), A.password.c_str(),
                          A.db.empty() ? nullptr : A.db.c_str(), A.port, nullptr, 0)) {
    Error = mysql_error(m);
    mysql_close(m);
    return nullptr;
  }
  // A null cipher means the session is unencrypted. Failing here keeps a plaintext run from being
  // reported as a TLS one.
  if (A.tls && mysql_get_ssl_cipher(m) == nullptr) {
    Error = "TLS did not come up";
    mysql_close(m);
    return nullptr;
  }
  return m;
}

// Checksum and Rows are added to, not reset, so the point workloads can call this once per key and
// still get totals over all the queries.
bool StoredQuery(MYSQL* M, const std::string& SQL, TRunResult& R) {
  MYSQL_RES* res = StoreQuery(M, SQL, R);
  if (res == nullptr) return false;
  const unsigned n = mysql_num_fields(res);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const unsigned long* len = mysql_fetch_lengths(res);
    for (unsigned i = 0; i < n; ++i) Touch(R.Checksum, row[i], len[i]);
    ++R.Rows;
  }
  mysql_free_result(res);
  return true;
}

// The stored result of the whole table, every value converted to the native
// type of its column, text copied out zero-terminated, as a program reading
// the rows into its own variables does.
bool StoredNative(MYSQL* M, TRunResult& R) {
  const std::string sql = std::string("SELECT * FROM ") + kTable;
  // Timed as the library's side times its open.
  const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  MYSQL_RES* res = StoreQuery(M, sql, R);
  if (res == nullptr) return false;
  // Both clocks are read before the row loop, so the conversions below do not count as part of the
  // open.
  R.OpenWall = Seconds(CLOCK_MONOTONIC) - wall0;
  R.OpenCpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  // Room for the largest values plus a terminator: 32 characters of at most 4 bytes make 128 for
  // v, and a TEXT holds at most 65,535 bytes.
  char v[33 * 4 + 1], t[65536];
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const unsigned long* len = mysql_fetch_lengths(res);
    // Set to zero for each row, since from_chars leaves its target untouched when it finds no
    // number.
    int32_t id = 0, n = 0;
    int64_t b = 0;
    double d = 0;
    std::from_chars(row[0], row[0] + len[0], id);
    std::from_chars(row[1], row[1] + len[1], b);
    const unsigned long vl = std::min<unsigned long>(len[2], sizeof v - 1);
    std::memcpy(v, row[2], vl);
    v[vl] = 0;
    std::from_chars(row[3], row[3] + len[3], d);
    MYSQL_TIME dt{};
    unsigned long p = 0;
    // p walks the text "YYYY-MM-DD hh:mm:ss" from part to part, and each ++p steps over the one
    // separator in between.
    dt.year = static_cast<unsigned>(Digits(row[4], len[4], p, 4));
    ++p;
    dt.month = static_cast<unsigned>(Digits(row[4], len[4], p, 2));
    ++p;
    dt.day = static_cast<unsigned>(Digits(row[4], len[4], p, 2));
    ++p;
    dt.hour = static_cast<unsigned>(Digits(row[4], len[4], p, 2));
    ++p;
    dt.minute = static_cast<unsigned>(Digits(row[4], len[4], p, 2));
    ++p;
    dt.second = static_cast<unsigned>(Digits(row[4], len[4], p, 2));
    // DECIMAL(12,2) as a double, the engine's field type for it.
    double amount = 0;
    std::from_chars(row[5], row[5] + len[5], amount);
    const unsigned long tl = std::min<unsigned long>(len[6], sizeof t - 1);
    std::memcpy(t, row[6], tl);
    t[tl] = 0;
    // n is the one column the table allows to be NULL, so it alone is tested before its text is
    // read.
    const bool nNull = row[7] == nullptr;
    if (!nNull) std::from_chars(row[7], row[7] + len[7], n);
    // The doubles go through int64_t because converting a negative double straight to an unsigned
    // type is undefined. The amount of row 1 is -2499.99, which becomes -2499 and then wraps
    // modulo 2^64, as a negative b does.
    R.Checksum += static_cast<uint64_t>(id) + static_cast<uint64_t>(b) + std::strlen(v) +
                  static_cast<uint64_t>(static_cast<int64_t>(d)) + std::strlen(t) +
                  static_cast<uint64_t>(static_cast<int64_t>(amount)) +
                  (nNull ? 7 : static_cast<uint64_t>(n));
    R.Other += dt.year + dt.month + dt.day + dt.hour + dt.minute + dt.second;
    ++R.Rows;
  }
  mysql_free_result(res);
  return true;
}

// The columns bound in their own binary types, as a program using the
// connector's prepared statements would.
struct TBoundRow {
  // The bind array points into this same object, so a copy would still have its rows written to
  // the original. The object has to stay in place until the last fetch.
  int32_t id = 0, n = 0;
  int64_t b = 0;
  double d = 0;
  MYSQL_TIME dt{};
  // The amount stays text here. The longest t the setup writes is 11 repeats of 5 bytes, 55 in
  // all, well within 256.
  char v[33 * 4], amount[32], t[256];
  unsigned long len[8]{};
  my_bool isNull[8]{};
  MYSQL_BIND bind[8];

  TBoundRow() {
    // Clears the members that Set leaves alone, which the library would otherwise read as garbage.
    std::memset(bind, 0, sizeof bind);
    Set(0, MYSQL_TYPE_LONG, &id, sizeof id);
    Set(1, MYSQL_TYPE_LONGLONG, &b, sizeof b);
    Set(2, MYSQL_TYPE_STRING, v, sizeof v);
    Set(3, MYSQL_TYPE_DOUBLE, &d, sizeof d);
    Set(4, MYSQL_TYPE_DATETIME, &dt, sizeof dt);
    Set(5, MYSQL_TYPE_STRING, amount, sizeof amount);
    Set(6, MYSQL_TYPE_STRING, t, sizeof t);
    Set(7, MYSQL_TYPE_LONG, &n, sizeof n);
  }
  void Set(int I, enum_field_types T, void* Buf, unsigned long Size) {
    bind[I].buffer_type = T;
    bind[I].buffer = Buf;
    bind[I].buffer_length = Size;
    // The library writes the length and the NULL flag through these two pointers on each fetch,
    // and Touch reads them from there.
    bind[I].length = &len[I];
    bind[I].is_null = &isNull[I];
  }
  // Texts count by their fetched length, as the buffers need not be terminated. The flag decides
  // for n, whose buffer may still hold an earlier row's value when the column is NULL.
  void Touch(uint64_t& Sum) const {
    Sum += static_cast<uint64_t>(id) + static_cast<uint64_t>(b) + len[2] + static_cast<uint64_t>(d) +
           dt.second + len[5] + len[6] + (isNull[7] ? 7 : static_cast<uint64_t>(n));
  }
};

bool FetchAll(MYSQL_STMT* S, TBoundRow& Row, TRunResult& R) {
  if (mysql_stmt_store_result(S) != 0) {
    R.Error = mysql_stmt_error(S);
    return false;
  }
  for (;;) {
    const int r = mysql_stmt_fetch(S);
    if (r == MYSQL_NO_DATA) break;
    // A truncated column still delivers a row, so it is counted like a complete one. Other nonzero
    // results end the run.
    if (r != 0 && r != MYSQL_DATA_TRUNCATED) {
      R.Error = mysql_stmt_error(S);
      return false;
    }
    Row.Touch(R.Checksum);
    ++R.Rows;
  }
  // Releases the buffered rows so that Prepared can execute the same statement again for the next
  // key.
  mysql_stmt_free_result(S);
  return true;
}

bool Prepared(MYSQL* M, TWorkload W, TRunResult& R) {
  MYSQL_STMT* s = mysql_stmt_init(M);
  const std::string sql = W == wlPreparedPoint
                              ? std::string("SELECT * FROM ") + kTable + " WHERE id = ?"
                              : std::string("SELECT * FROM ") + kTable + " WHERE id <= " +
                                    std::to_string(kRangeRows);
  bool ok = mysql_stmt_prepare(s, sql.data(), sql.size()) == 0;
  TBoundRow row;
  int32_t key = 0;
  MYSQL_BIND param;
  std::memset(&param, 0, sizeof param);
  param.buffer_type = MYSQL_TYPE_LONG;
  // The binding refers to key by address, so assigning key before each execute is enough and no
  // new bind is needed.
  param.buffer = &key;
  // The range text has its bound written in and no placeholder, so there is nothing to bind for
  // it.
  if (ok && W == wlPreparedPoint) ok = mysql_stmt_bind_param(s, &param) == 0;
  if (ok) ok = mysql_stmt_bind_result(s, row.bind) == 0;
  const int times = W == wlPreparedPoint ? kPointQueries : 1;
  for (int i = 0; ok && i < times; ++i) {
    key = PointKey(i);
    ok = mysql_stmt_execute(s) == 0 && FetchAll(s, row, R);
  }
  // Keeps a message FetchAll has already stored, and must run before the close because the error
  // text belongs to the statement.
  if (!ok && R.Error.empty()) R.Error = mysql_stmt_error(s);
  mysql_stmt_close(s);
  return ok;
}

// The stored rows with the filter's two columns converted and tested in
// plain C++; the ids of the rows that pass are summed.
bool StoredFiltered(MYSQL* M, TRunResult& R) {
  const std::string sql = std::string("SELECT * FROM ") + kTable;
  MYSQL_RES* res = StoreQuery(M, sql, R);
  if (res == nullptr) return false;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const unsigned long* len = mysql_fetch_lengths(res);
    int64_t b = 0;
    double d = 0;
    std::from_chars(row[1], row[1] + len[1], b);
    std::from_chars(row[3], row[3] + len[3], d);
    // Tested before the id is converted, so a rejected row costs two conversions instead of three.
    if (!(b > kFilterMinB && d < kFilterMaxD)) continue;
    int32_t id = 0;
    std::from_chars(row[0], row[0] + len[0], id);
    R.Checksum += static_cast<uint64_t>(id);
    ++R.Rows;
  }
  mysql_free_result(res);
  return true;
}

// Every row of the edit table read once, then each one's UPDATE as the
// engine writes it for a posted edit of v.
bool Edits(MYSQL* M, TRunResult& R) {
  const std::string sel = std::string("SELECT id, v FROM ") + kEditTable;
  MYSQL_RES* res = StoreQuery(M, sel, R);
  if (res == nullptr) return false;
  // The pairs are copied out so that the result can be freed before the first UPDATE is sent.
  std::vector<std::pair<long long, long long>> rows;
  while (MYSQL_ROW row = mysql_fetch_row(res)) rows.emplace_back(std::atoll(row[0]), std::atoll(row[1]));
  mysql_free_result(res);
  for (const auto& [id, v] : rows) {
    const std::string sql = std::string("UPDATE `") + kEditTable + "` SET `v`=" + std::to_string(v + 1) +
                            " WHERE `id`=" + std::to_string(id);
    if (mysql_real_query(M, sql.data(), sql.size()) != 0) {
      R.Error = mysql_error(M);
      return false;
    }
    // The server counts changed rows, not matched ones. Since v + 1 always differs from the stored
    // v, anything but 1 means the row was missing or had changed since it was read.
    if (mysql_affected_rows(M) != 1) {
      R.Error = "an UPDATE changed no row";
      return false;
    }
    R.Checksum += static_cast<uint64_t>(v + 1);
    ++R.Rows;
  }
  return true;
}

}  // namespace

TRunResult RunConnector(TWorkload W, const TConnectArgs& A) {
  TRunResult r;
  MYSQL* m = Connect(A, r.Error);
  if (m == nullptr) return r;
  switch (W) {
    case wlStored1M:
    case wlDirect1M:
      r.Ok = StoredQuery(m, std::string("SELECT * FROM ") + kTable, r);
      break;
    case wlPointSelects:
    case wlQueryReopenText:
      r.Ok = true;
      for (int i = 0; r.Ok && i < kPointQueries; ++i)
        r.Ok = StoredQuery(m, std::string("SELECT * FROM ") + kTable + " WHERE id = " +
                                  std::to_string(PointKey(i)), r);
      break;
    case wlPreparedPoint:
    case wlPreparedRange:
      r.Ok = Prepared(m, W, r);
      break;
    case wlQueryReopenPrepared:
      // Passes wlPreparedPoint instead of W, because Prepared picks its SQL by that exact value
      // and would run the range query for any other.
      r.Ok = Prepared(m, wlPreparedPoint, r);
      break;
    case wlEngineScan:
    case wlDataSetScan:
    case wlDataSetScanPlain:
      r.Ok = StoredNative(m, r);
      break;
    case wlEngineFilter:
      r.Ok = StoredFiltered(m, r);
      break;
    case wlEdits:
    case wlEditsReRun:
    case wlDataSetEdits:
    case wlDataSetEditsReRun:
      // Each run leaves v one higher, so the checksum repeats only if ResetEditTable is called
      // between runs.
      r.Ok = Edits(m, r);
      break;
    case wlSortedPass:
      r.Ok = ConnectorSorted(m, r);
      break;
    case wlEnginePoints:
      r.Ok = ConnectorPointIds(m, r);
      break;
  }
  mysql_close(m);
  return r;
}

bool SetupWithConnector(const TConnectArgs& A, std::string& Error) {
  TConnectArgs noDb = A;
  // The database may not exist yet, and naming it would make the connection fail. It is created
  // and selected below.
  noDb.db.clear();
  noDb.compress = noDb.tls = false;
  MYSQL* m = Connect(noDb, Error);
  if (m == nullptr) return false;
  auto exec = [&](const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) == 0) {
      // A result left unread would make the next command on this connection fail.
      if (MYSQL_RES* res = mysql_store_result(m)) mysql_free_result(res);
      return true;
    }
    Error = mysql_error(m) + std::string(" in: ") + sql;
    return false;
  };
  bool ok = exec("CREATE DATABASE IF NOT EXISTS `" + A.db + "`") && exec("USE `" + A.db + "`");
  // Stays 0 when the count fails because the table does not exist, which leads to the same rebuild
  // as a wrong count.
  uint64_t have = 0;
  if (ok && mysql_query(m, (std::string("SELECT COUNT(*) FROM ") + kTable).c_str()) == 0) {
    if (MYSQL_RES* res = mysql_store_result(m)) {
      if (MYSQL_ROW row = mysql_fetch_row(res)) have = std::stoull(row[0]);
      mysql_free_result(res);
    }
  }
  uint64_t edits = 0;
  if (ok && mysql_query(m, (std::string("SELECT COUNT(*) FROM ") + kEditTable).c_str()) == 0) {
    if (MYSQL_RES* res = mysql_store_result(m)) {
      if (MYSQL_ROW row = mysql_fetch_row(res)) edits = std::stoull(row[0]);
      mysql_free_result(res);
    }
  }
  // Only the number of rows is compared, so edited values of v survive this step. The rows come
  // from MariaDB's sequence tables, which the server must offer.
  if (ok && edits != static_cast<uint64_t>(kEditRows))
    ok = exec(std::string("DROP TABLE IF EXISTS ") + kEditTable) &&
         exec(std::string("CREATE TABLE ") + kEditTable +
              " (id INT PRIMARY KEY, v INT NOT NULL, s VARCHAR(32) NOT NULL) ENGINE=InnoDB CHARACTER SET utf8mb4") &&
         exec(std::string("INSERT INTO ") + kEditTable + " SELECT seq, seq, CONCAT('row-', seq) FROM seq_1_to_" +
              std::to_string(kEditRows));
  // Row 1 gets b = 1000003 - 500000000000 = -499998999997 and n = 1, while row 10 gets a NULL n.
  // The casts are needed because seq is unsigned and the subtractions go below zero.
  if (ok && have != 1000000) {
    ok = exec(std::string("DROP TABLE IF EXISTS ") + kTable) &&
         exec(std::string("CREATE TABLE ") + kTable +
              " (id INT PRIMARY KEY, b BIGINT NOT NULL, v VARCHAR(32) NOT NULL, d DOUBLE NOT NULL,"
              " dt DATETIME NOT NULL, amount DECIMAL(12,2) NOT NULL, t TEXT NOT NULL, n INT NULL)"
              " ENGINE=InnoDB CHARACTER SET utf8mb4") &&
         exec(std::string("INSERT INTO ") + kTable +
              " SELECT seq, CAST(seq AS SIGNED) * 1000003 - 500000000000, CONCAT('name-', seq, '-\xC3\xA9'),"
              " seq / 7, '2020-01-01' + INTERVAL seq * 37 SECOND, CAST(seq AS SIGNED) / 100 - 2500,"
              " REPEAT('text ', seq % 12), IF(seq % 10 = 0, NULL, seq % 1000)"
              " FROM seq_1_to_1000000");
  }
  mysql_close(m);
  return ok;
}

// Restores v = id, the state the setup creates. An edit table already in that state is fine, as
// the number of changed rows is not checked.
bool ResetEditTable(const TConnectArgs& A, std::string& Error) {
  TConnectArgs plain = A;
  plain.compress = plain.tls = false;
  MYSQL* m = Connect(plain, Error);
  if (m == nullptr) return false;
  const std::string sql = std::string("UPDATE ") + kEditTable + " SET v = id";
  const bool ok = mysql_real_query(m, sql.data(), sql.size()) == 0;
  if (!ok) Error = mysql_error(m);
  mysql_close(m);
  return ok;
}

}  // namespace tarn_bench
