// Large values and results, and what the server sees of the session: a value
// near max_allowed_packet and one just over it, 200,000 rows over a
// compressed connection checked against the server's own aggregate, the TLS
// cipher as the server names it, search and sort of a stored result checked
// against the server's ORDER BY and WHERE, and DESCRIBE of tables whose names
// hold back-quotes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreErrors.h"
#include "client/uWyreHelpers.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::Server;

namespace {

using Cell = std::optional<std::string>;
using TResult = std::unique_ptr<TMysqlResult>;

Cell At(const TMysqlResult& R, Integer I) {
  const uint8_t* v = R.FieldValue(I);
  if (v == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
}

std::vector<Cell> ColumnOf(TMysqlResult& R, Integer I) {
  std::vector<Cell> out;
  for (R.First(); !R.Eof(); R.Next()) out.push_back(At(R, I));
  return out;
}

class ClientLarge : public tarn_test::SchemaFixture {
 protected:
  std::unique_ptr<TMysqlClient> Open(bool Compress = false, Cardinal Flags = 0, Cardinal MaxPacket = 0) {
    auto c = std::make_unique<TMysqlClient>();
    c->SetConnectTimeout(5);
    c->setfcompress(Compress);
    if (MaxPacket != 0) c->SetMaxAllowedPackedSize(MaxPacket);
    EXPECT_TRUE(c->Connect(Server().host, Server().user, Server().password, Schema(),
                           static_cast<Cardinal>(Server().port), "", false, Flags))
        << c->GetLastError();
    return c;
  }

  static bool Exec(TMysqlClient& C, const String& SQL) {
    bool ok = false;
    TResult r(C.Query(SQL, true, ok));
    EXPECT_TRUE(ok) << SQL.substr(0, 200) << ": " << C.GetLastError();
    return ok;
  }

  // The first row of a query, every column as text ("NULL" for NULL).
  static std::vector<std::string> Row(TMysqlClient& C, const String& SQL) {
    bool ok = false;
    TResult r(C.Query(SQL, true, ok));
    EXPECT_TRUE(ok && r) << SQL << ": " << C.GetLastError();
    std::vector<std::string> out;
    if (!ok || !r || r->RecordCount() == 0) return out;
    r->First();
    for (Integer i = 0; i < r->fFieldsCount; ++i) out.push_back(At(*r, i).value_or("NULL"));
    return out;
  }
};

// Letters that shift with the position, so that a misplaced or repeated
// chunk of the value shows.
std::string Pattern(size_t N) {
  std::string s(N, ' ');
  for (size_t i = 0; i < N; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return s;
}

TEST_F(ClientLarge, AValueNearMaxAllowedPacketAndOneJustOver) {
  auto c = Open();
  ASSERT_TRUE(c->GetConnected());
  const auto maxp = Row(*c, "SELECT @@max_allowed_packet");
  ASSERT_EQ(maxp.size(), 1u);
  const size_t limit = std::stoul(maxp[0]);
  // The client's own limit is set above the server's, so that the server decides.
  c = Open(false, 0, static_cast<Cardinal>(limit * 2));
  ASSERT_TRUE(Exec(*c, "CREATE TABLE big (k INT PRIMARY KEY, v LONGBLOB) ENGINE=MyISAM"));

  const std::string prefix = "INSERT INTO big VALUES (1, '";
  // The statement is 1 KiB below the limit, and so is the row coming back.
  const std::string value = Pattern(limit - 1024);
  ASSERT_TRUE(Exec(*c, prefix + value + "')"));
  EXPECT_EQ(c->GetAffectedRows(), 1);
  EXPECT_EQ(Row(*c, "SELECT LENGTH(v) FROM big WHERE k = 1"), std::vector<std::string>{std::to_string(value.size())});
  {
    bool ok = false;
    TResult r(c->Query("SELECT v FROM big WHERE k = 1", true, ok));
    ASSERT_TRUE(ok && r) << c->GetLastError();
    ASSERT_EQ(r->RecordCount(), 1);
    r->First();
    const uint8_t* v = r->FieldValue(0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(ReadInt32(v), value.size());
    const char* got = reinterpret_cast<const char*>(v + 4);
    const auto diff = std::mismatch(value.begin(), value.end(), got);
    EXPECT_EQ(diff.first, value.end()) << "first difference at byte " << (diff.first - value.begin());
  }

  // One byte over: the server refuses the packet. The client reports it (the
  // server's error, or the connection it closed) and connects again.
  const std::string over = Pattern(limit - prefix.size() - 2);
  const std::string sql = "INSERT INTO big VALUES (2, '" + over + "')";
  ASSERT_EQ(sql.size() + 1, limit + 1);  // the command byte and the text: one byte over
  bool ok = true;
  TResult r(c->Query(sql, true, ok));
  EXPECT_FALSE(ok);
  const Cardinal no = c->GetLastErrorNo();
  EXPECT_TRUE(no == ER_NET_PACKET_TOO_LARGE || no == CR_SERVER_LOST || no == CR_SERVER_GONE_ERROR)
      << no << " " << c->GetLastError();
  EXPECT_FALSE(c->GetLastError().empty());
  EXPECT_TRUE(c->Ping()) << c->GetLastError();
  EXPECT_EQ(Row(*c, "SELECT COUNT(*), MAX(k) FROM big"), (std::vector<std::string>{"1", "1"}));
}

TEST_F(ClientLarge, ALargeResultOverACompressedConnection) {
  auto c = Open(true);
  ASSERT_TRUE(c->GetConnected());
  EXPECT_EQ(Row(*c, "SHOW SESSION STATUS LIKE 'Compression'"), (std::vector<std::string>{"Compression", "ON"}));
  const String cols = "seq, MD5(seq), REPEAT(CHAR(65 + seq % 26), seq % 50)";
  const String from = " FROM seq_1_to_200000";
  // The server's own count, sum and CRC-32 of every row's text.
  const auto want = Row(*c, "SELECT COUNT(*), SUM(seq), BIT_XOR(CRC32(CONCAT_WS(':', " + cols + ")))" + from);
  ASSERT_EQ(want.size(), 3u);
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored" : "row by row");
    bool ok = false;
    TResult r(c->Query("SELECT " + cols + from, stored, ok));
    ASSERT_TRUE(ok && r) << c->GetLastError();
    UInt64 count = 0, sum = 0, crcs = 0;
    if (stored) r->First();
    for (; !r->Eof(); r->Next()) {
      std::string line;
      for (Integer i = 0; i < 3; ++i) line += (i ? ":" : "") + At(*r, i).value_or("");
      ++count;
      sum += std::stoull(*At(*r, 0));
      crcs ^= crc32(0, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size()));
    }
    EXPECT_EQ(std::to_string(count), want[0]);
    EXPECT_EQ(std::to_string(sum), want[1]);
    EXPECT_EQ(std::to_string(crcs), want[2]);
    EXPECT_FALSE(r->GetHadErrors());
  }
  EXPECT_TRUE(c->Ping()) << c->GetLastError();
}

// Statements short enough for the client's own compressor, repetitive so
// that they do go compressed: the server must inflate each to the same text.
TEST_F(ClientLarge, ShortCompressedStatementsReachTheServerWhole) {
  auto c = Open(true);
  ASSERT_TRUE(c->GetConnected());
  for (size_t len : {40, 60, 90, 113, 114, 115, 200}) {
    std::string text;
    while (text.size() < len) text += "abc-abc caf\xC3\xA9 " + std::to_string(text.size() % 7) + " ";
    text.resize(len);
    if (static_cast<unsigned char>(text.back()) == 0xC3) text.back() = 'x';
    SCOPED_TRACE(len);
    EXPECT_EQ(Row(*c, "SELECT '" + text + "'"), (std::vector<std::string>{text}));
  }
  EXPECT_TRUE(c->Ping()) << c->GetLastError();
}

TEST_F(ClientLarge, TheServerSeesTheCipherTheClientReports) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    TMysqlClient c;
    c.SetConnectTimeout(5);
    c.setfcompress(compress);
    c.SetUseSSL(true);
    c.Setsslca(Server().ca);
    ASSERT_TRUE(c.Connect(Server().host, Server().ssl_user, Server().ssl_password, "",
                          static_cast<Cardinal>(Server().port), "", false, 0))
        << c.GetLastError();
    ASSERT_TRUE(c.GetIsSSLUsed());
    const auto cipher = Row(c, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    ASSERT_EQ(cipher.size(), 2u);
    EXPECT_FALSE(cipher[1].empty());
    EXPECT_EQ(cipher[1], c.GetNegotiatedCipher());
    EXPECT_EQ(Row(c, "SHOW SESSION STATUS LIKE 'Compression'")[1], compress ? "ON" : "OFF");
  }
}

// ---- search and sort ----------------------------------------------------------------------

class ClientSortSearch : public ClientLarge {
 protected:
  void SetUp() override {
    ClientLarge::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    c = Open();
    ASSERT_TRUE(c->GetConnected());
    ASSERT_TRUE(Exec(*c, "SET NAMES utf8mb4"));
    // The client follows the session into UTF-8 mode, whose sort is
    // locale-aware; these cases compare bytes, as a binary collation does.
    c->SetUtf8Used(false);
    if (!FMade) {
      ASSERT_TRUE(Exec(*c,
          "CREATE TABLE srt (k INT PRIMARY KEY, i INT, b BIGINT, u BIGINT UNSIGNED, d DOUBLE, "
          "s VARCHAR(20), w VARCHAR(20), dt DATE, ts DATETIME(3), tm TIME, g INT) CHARACTER SET utf8mb4"));
      ASSERT_TRUE(Exec(*c,
          "INSERT INTO srt VALUES "
          "(1, -5, 9000000000000000000, 18446744073709551615, 1e300, 'beta', 'Delta', '2024-02-29', '2024-02-29 10:00:00.5', '-10:00:00', 1),"
          "(2, -10, -9000000000000000000, 9223372036854775808, -0.5, 'Beta', 'alpha', '1999-12-31', '1999-12-31 23:59:59.999', '-9:59:59', 2),"
          "(3, 12, 0, 1, 0, 'žluť', 'charlie', '2024-01-01', '2024-01-01 00:00:00.000', '00:00:00', 1),"
          "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
          "(5, 121, -1, 0, -1e-300, 'alpha', 'Echo', '0000-00-00', '2024-02-29 10:00:00.05', '838:59:59', 2),"
          "(6, 7, 2147483648, 4294967296, 2.5, 'alp', 'bravo', '2024-02-28', '1000-01-01 00:00:00.000', '100:00:00', 1),"
          "(7, -2147483648, -9223372036854775808, 9223372036854775807, 3, 'Zeta', 'éclair', '1970-01-01', '2038-01-19 03:14:07.999', '-838:59:59', 2),"
          "(8, 0, 9223372036854775807, 2, -3, '12', 'foxtrot', '2000-02-29', '2000-02-29 00:00:00.001', '-00:00:01', 1)"));
      FMade = true;
    }
  }

  // The stored table, in key order.
  TResult All() {
    bool ok = false;
    TResult r(c->Query("SELECT k, i, b, u, d, s, w, dt, ts, tm, g FROM srt ORDER BY k", true, ok));
    EXPECT_TRUE(ok && r) << c->GetLastError();
    return r;
  }

  // A column as the server returns it for a query.
  std::vector<Cell> ServerColumn(const String& SQL) {
    bool ok = false;
    TResult r(c->Query(SQL, true, ok));
    EXPECT_TRUE(ok && r) << SQL << ": " << c->GetLastError();
    return r ? ColumnOf(*r, 0) : std::vector<Cell>{};
  }

  std::unique_ptr<TMysqlClient> c;
  static inline bool FMade = false;
};

const char* const kColumnNames[] = {"k", "i", "b", "u", "d", "s", "w", "dt", "ts", "tm", "g"};

TEST_F(ClientSortSearch, SortOrdersAsTheServersOrderBy) {
  // Text outside UTF-8 mode orders by bytes, as the binary collation does.
  struct Case {
    std::vector<Integer> Cols;
    std::vector<bool> Desc;
    const char* OrderBy;
  } cases[] = {
      {{1}, {false}, "i"},
      {{1}, {true}, "i DESC"},
      {{2}, {false}, "b"},
      {{2}, {true}, "b DESC"},
      {{3}, {false}, "u"},
      {{4}, {false}, "d"},
      {{4}, {true}, "d DESC"},
      {{5}, {false}, "s COLLATE utf8mb4_bin"},
      {{5}, {true}, "s COLLATE utf8mb4_bin DESC"},
      {{7}, {false}, "dt"},
      {{7}, {true}, "dt DESC"},
      {{8}, {false}, "ts"},
      {{9}, {false}, "tm"},
      {{9}, {true}, "tm DESC"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.OrderBy);
    TResult r = All();
    ASSERT_TRUE(r);
    r->SortBy(k.Cols, k.Desc, false);
    // The keys, then the row's key column: ties are broken by k on the server
    // only, so compare the sorted column alone.
    EXPECT_EQ(ColumnOf(*r, k.Cols[0]),
              ServerColumn(String("SELECT ") + kColumnNames[k.Cols[0]] + " FROM srt ORDER BY " + k.OrderBy));
  }
  // Two keys: the time stamp descending within equal groups.
  TResult r = All();
  ASSERT_TRUE(r);
  r->SortBy({10, 8}, {false, true}, false);
  EXPECT_EQ(ColumnOf(*r, 0), ServerColumn("SELECT k FROM srt ORDER BY g, ts DESC"));
}

TEST_F(ClientSortSearch, SortOfManyRowsOrdersAsTheServersOrderBy) {
  // Thousands of rows as the server writes them: repeated keys, NULLs,
  // values over the whole range, fractions of seconds, negative times. The
  // unique id as the last key makes both orders total.
  ASSERT_TRUE(Exec(*c, "DROP TABLE IF EXISTS srt_many"));
  ASSERT_TRUE(Exec(*c,
      "CREATE TABLE srt_many (id INT PRIMARY KEY, n INT, x BIGINT, ub BIGINT UNSIGNED, "
      "dt DATETIME(6), tm TIME(2), dbl DOUBLE, `dec` DECIMAL(20,6), d DATE)"));
  ASSERT_TRUE(Exec(*c,
      "INSERT INTO srt_many SELECT seq, IF(i % 5 = 0, NULL, i % 7 - 3), "
      "IF(i % 3 = 0, -9223372036854775807 + i, IF(i % 3 = 1, 9223372036854775807 - i, "
      "(i * 7919) % 10007 - 5000)), "
      "IF(i % 4 = 0, 18446744073709551615 - seq, seq % 13), "
      "IF(i % 11 = 0, NULL, '2024-01-01' + INTERVAL (i * 7777) % 100000 SECOND "
      "+ INTERVAL i % 9 * 111111 MICROSECOND), "
      "SEC_TO_TIME(((i * 31) % 7200 - 3600) * 1.25), "
      "(i % 17 - 8) * 1.5e10 / (i % 5 + 1), (i % 23 - 11) * 1234.5678, "
      "'2020-01-01' + INTERVAL i % 50 DAY "
      "FROM (SELECT seq, CAST(seq AS SIGNED) AS i FROM seq_1_to_3000) s"));
  struct Case {
    std::vector<Integer> Cols;
    std::vector<bool> Desc;
    const char* OrderBy;
  } cases[] = {
      {{1, 0}, {false, false}, "n, id"},
      {{1, 2, 0}, {true, false, false}, "n DESC, x, id"},
      {{2, 0}, {false, false}, "x, id"},
      {{3, 0}, {true, false}, "ub DESC, id"},
      {{4, 0}, {false, false}, "dt, id"},
      {{4, 0}, {true, true}, "dt DESC, id DESC"},
      {{5, 0}, {false, false}, "tm, id"},
      {{6, 0}, {false, false}, "dbl, id"},
      {{7, 0}, {true, false}, "`dec` DESC, id"},
      {{8, 1, 5, 0}, {false, true, false, false}, "d, n DESC, tm, id"},
      {{1, 4, 0}, {false, true, false}, "n, dt DESC, id"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.OrderBy);
    bool ok = false;
    TResult r(c->Query("SELECT id, n, x, ub, dt, tm, dbl, `dec`, d FROM srt_many", true, ok));
    ASSERT_TRUE(ok && r) << c->GetLastError();
    r->SortBy(k.Cols, k.Desc, false);
    EXPECT_EQ(ColumnOf(*r, 0), ServerColumn(String("SELECT id FROM srt_many ORDER BY ") + k.OrderBy));
  }
  ASSERT_TRUE(Exec(*c, "DROP TABLE srt_many"));
}

TEST_F(ClientSortSearch, CaseInsensitiveSortInUtf8ModeAsTheServersCollation) {
  c->SetUtf8Used(true);
  TResult r = All();
  ASSERT_TRUE(r);
  r->SortBy({6}, {false}, true);
  EXPECT_EQ(ColumnOf(*r, 6), ServerColumn("SELECT w FROM srt ORDER BY w COLLATE utf8mb4_general_ci"));
  r->SortBy({6}, {true}, true);
  EXPECT_EQ(ColumnOf(*r, 6), ServerColumn("SELECT w FROM srt ORDER BY w COLLATE utf8mb4_general_ci DESC"));
}

TEST_F(ClientSortSearch, SearchFindsTheRowTheServersWhereFinds) {
  struct Case {
    Integer Col;
    const char* Value;
    bool CaseSensitive;
    bool Strict;
    const char* Where;  // the same search on the server
  } cases[] = {
      {1, "-10", true, true, "i = -10"},
      {1, "12", true, true, "i = 12"},  // not 121
      {2, "-9223372036854775808", true, true, "b = -9223372036854775808"},
      {3, "18446744073709551615", true, true, "u = 18446744073709551615"},
      {5, "beta", true, true, "s = 'beta' COLLATE utf8mb4_bin"},
      {5, "BETA", false, true, "s = 'BETA' COLLATE utf8mb4_general_ci"},
      {5, "alp", true, false, "s LIKE 'alp%' COLLATE utf8mb4_bin"},
      {5, "ž", true, false, "s LIKE 'ž%' COLLATE utf8mb4_bin"},
      {7, "2024-02-29", true, true, "dt = '2024-02-29'"},
      {7, "2024-02", true, false, "dt LIKE '2024-02%'"},
      {8, "2024-02-29 10:00:00.050", true, true, "ts = '2024-02-29 10:00:00.05'"},
      {9, "-838:59:59", true, true, "tm = '-838:59:59'"},
      {1, "999", true, true, "i = 999"},  // none
  };
  TResult r = All();
  ASSERT_TRUE(r);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Where);
    const Integer row = r->findrows({k.Col}, {k.Value}, k.CaseSensitive, 0, k.Strict, true, false);
    const auto want = ServerColumn(String("SELECT k FROM srt WHERE ") + k.Where + " ORDER BY k LIMIT 1");
    if (want.empty()) {
      EXPECT_EQ(row, -1);
      continue;
    }
    ASSERT_GE(row, 0);
    r->SetRecNo(row);
    EXPECT_EQ(At(*r, 0), want[0]);
  }
}

TEST_F(ClientSortSearch, SearchOnASortedResultStopsAtTheFirstHigherValue) {
  TResult r = All();
  ASSERT_TRUE(r);
  r->SortBy({1}, {false}, false);
  for (const char* v : {"-7", "-2147483648", "0", "13", "-11", "121"}) {
    SCOPED_TRACE(v);
    const Integer row = r->findrows({1}, {v}, true, 0, true, true, true);
    const auto want = ServerColumn(String("SELECT i FROM srt WHERE i >= ") + v + " ORDER BY i LIMIT 1");
    ASSERT_EQ(want.size(), 1u);
    ASSERT_GE(row, 0);
    r->SetRecNo(row);
    EXPECT_EQ(At(*r, 1), want[0]);
  }
}

// ---- DESCRIBE of stored table names ---------------------------------------------------------

TEST_F(ClientLarge, DescribeQuotesTableNamesWithBackQuotes) {
  auto c = Open(false, CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS);
  ASSERT_TRUE(c->GetConnected());
  ASSERT_TRUE(Exec(*c, "CREATE TABLE victim (a INT)"));
  // Names that would end the DESCRIBE and run a second statement if pasted raw.
  for (const std::string name : {"we`ird", "`x`; DROP TABLE victim; #`", "a.b`; DROP TABLE victim; --  x"}) {
    SCOPED_TRACE(name);
    std::string quoted = "`";
    for (char ch : name) quoted += ch == '`' ? std::string("``") : std::string(1, ch);
    quoted += "`";
    ASSERT_TRUE(Exec(*c, "CREATE TABLE " + quoted + " (yn ENUM('Y','N'), st SET('x','y','z'), n INT)"));
    ASSERT_TRUE(Exec(*c, "INSERT INTO " + quoted + " VALUES ('Y', 'x,z', 1)"));
    bool ok = false;
    TResult r(c->Query("SELECT yn, st, n FROM " + quoted, true, ok));
    ASSERT_TRUE(ok && r) << c->GetLastError();
    ASSERT_NE(r->FFieldDescs, nullptr);
    ASSERT_EQ(r->FFieldDescs->Count(), 3);
    // The member lists came from the DESCRIBE of that very table.
    EXPECT_EQ(static_cast<TMySQLField*>(r->FFieldDescs->Items(0))->FEnumVal, "Y,N");
    EXPECT_EQ(static_cast<TMySQLField*>(r->FFieldDescs->Items(1))->FEnumVal, "x,y,z");
    ASSERT_FALSE(r->FDescribeCache.empty());
    EXPECT_EQ(r->FDescribeCache[0]->TableName, "`" + Schema() + "`." + quoted);
    EXPECT_FALSE(c->moreResults());
    EXPECT_EQ(Row(*c, "SELECT COUNT(*) FROM victim"), std::vector<std::string>{"0"});
  }
}

}  // namespace
