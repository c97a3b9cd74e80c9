// The library's version, and a look at the server that scripts/demo.sh started
// (its address comes from TARN_TEST_HOST and TARN_TEST_PORT): first the
// greeting that the server sends on its TCP port, then a connection over TLS,
// verified with the test CA (TARN_TEST_CA), as the main account
// (TARN_TEST_USER, TARN_TEST_PASSWORD), showing the server version and the
// negotiated cipher; then the same query through the engine, as a cursor
// whose rows come into a record buffer and whose values are printed in their
// typed field-buffer forms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <memory>

#include "client/uWyreClient.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess.h"
#include "framework/db/TimeStamp.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StringList.h"
#include "package/TarnwellPackage.h"

namespace {

bool ReadExactly(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int ShowServer(const char* host, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::perror("socket"), 1;
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
    std::fprintf(stderr, "not an IPv4 address: %s\n", host);
    return 1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    close(fd);
    return 1;
  }
  uint8_t h[4];
  std::vector<uint8_t> p;
  bool ok = ReadExactly(fd, h, 4);
  if (ok) {
    p.resize(h[0] | (h[1] << 8) | (h[2] << 16));
    ok = !p.empty() && ReadExactly(fd, p.data(), p.size());
  }
  close(fd);
  size_t nul = 1;
  while (ok && nul < p.size() && p[nul] != 0) ++nul;
  if (!ok || p[0] != 10 || nul + 16 >= p.size()) {
    std::fprintf(stderr, "no protocol-10 greeting from %s:%d\n", host, port);
    return 1;
  }
  const std::string version(p.begin() + 1, p.begin() + static_cast<long>(nul));
  const size_t caps = nul + 1 + 4 + 8 + 1;
  const bool tls = (p[caps + 1] & 0x08) != 0;  // CLIENT_SSL, 0x0800
  std::printf("Server at %s:%d: protocol 10, version %s, TLS %s\n", host, port, version.c_str(),
              tls ? "offered" : "not offered");
  return 0;
}

int ConnectOverTLS(const char* host, int port) {
  const char* user = std::getenv("TARN_TEST_USER");
  const char* password = std::getenv("TARN_TEST_PASSWORD");
  const char* ca = std::getenv("TARN_TEST_CA");
  if (!user || !password || !ca) {
    std::printf("(no TLS connect: TARN_TEST_USER, TARN_TEST_PASSWORD and TARN_TEST_CA are not all set)\n");
    return 0;
  }
  tarn::TMysqlClient client;
  client.SetUseSSL(true);
  client.Setsslca(ca);
  if (!client.Connect(host, user, password, "", static_cast<tarn::Cardinal>(port), "", false, 0)) {
    std::fprintf(stderr, "connect failed: %u %s\n", client.GetLastErrorNo(), client.GetLastError().c_str());
    return 1;
  }
  const auto& v = client.FServerVersion;
  std::printf("Connected over TLS: server version %d.%d.%d, cipher %s\n", v.Maj, v.Minor, v.Patch,
              client.GetNegotiatedCipher().c_str());
  bool ok = false;
  std::unique_ptr<tarn::TMysqlResult> r(
      client.Query("SELECT 1 AS n, 'one' AS name UNION ALL SELECT 2, NULL", true, ok));
  if (!ok || !r) {
    std::fprintf(stderr, "query failed: %u %s\n", client.GetLastErrorNo(), client.GetLastError().c_str());
    return 1;
  }
  // Each value is a 4-byte length and its bytes; null is SQL NULL.
  for (r->First(); !r->Eof(); r->Next()) {
    for (tarn::Integer i = 0; i < r->fFieldsCount; ++i) {
      const uint8_t* v = r->FieldValue(i);
      const tarn::String text = v ? tarn::String(reinterpret_cast<const char*>(v + 4), tarn::ReadInt32(v)) : "NULL";
      std::printf("%s%s=%s", i ? " " : "", r->FieldDef(i)->Name.c_str(), text.c_str());
    }
    std::printf("\n");
  }
  client.Close();
  return 0;
}

// One value of the record buffer in its field-buffer form, as text.
std::string TypedValue(tarn::TMySQLEngine& engine, tarn::hDBICur cur, const tarn::FLDDesc& f,
                       std::vector<uint8_t>& rec) {
  using namespace tarn;
  std::vector<uint8_t> buf(4 * (f.iUnits1 > f.iLen ? f.iUnits1 : f.iLen) + 64);
  bool blank = false;
  if (engine.GetField(cur, static_cast<Word>(f.iFldNum), rec.data(), buf.data(), blank) != 0)
    return "<" + engine.MessageStatus() + ">";
  if (blank) return "NULL";
  const TFieldType type = f.iFldType < MAXLOGFLDTYPES ? DataTypeMap[f.iFldType] : ftUnknown;
  auto as = [&buf](auto v) {
    std::memcpy(&v, buf.data(), sizeof v);
    return v;
  };
  switch (type) {
    case ftSmallint: return "smallint " + std::to_string(as(int16_t{}));
    case ftWord: return "word " + std::to_string(as(uint16_t{}));
    case ftInteger: case ftLargeint: case ftAutoInc: return "integer " + std::to_string(as(int64_t{}));
    case ftBoolean: return as(int16_t{}) ? "true" : "false";
    case ftFloat: case ftCurrency: {
      char text[40];
      std::snprintf(text, sizeof text, "double %g", as(double{}));
      return text;
    }
    case ftBCD: case ftFMTBcd: return "decimal " + BcdToStr(as(TBcd{}));
    case ftDate: {
      const TTimeStamp ts{0, static_cast<Integer>(as(int64_t{}))};
      return "date " + FormatDateTime("yyyy-mm-dd", TimeStampToDateTime(ts));
    }
    case ftTime: {
      const int64_t ms = as(int64_t{});
      const int64_t a = ms < 0 ? -ms : ms;
      char text[40];
      std::snprintf(text, sizeof text, "time %s%lld:%02lld:%02lld", ms < 0 ? "-" : "",
                    static_cast<long long>(a / 3600000), static_cast<long long>(a / 60000 % 60),
                    static_cast<long long>(a / 1000 % 60));
      return text;
    }
    case ftDateTime:
      return "datetime " +
             FormatDateTime("yyyy-mm-dd hh:nn:ss", TimeStampToDateTime(MSecsToTimeStamp(as(double{}))));
    default: return "text '" + std::string(reinterpret_cast<const char*>(buf.data())) + "'";
  }
}

int ReadThroughEngine(const char* host, int port) {
  const char* user = std::getenv("TARN_TEST_USER");
  const char* password = std::getenv("TARN_TEST_PASSWORD");
  const char* ca = std::getenv("TARN_TEST_CA");
  if (!user || !password || !ca) return 0;
  using namespace tarn;
  TMySQLEngine engine(nullptr, nullptr);
  engine.SSLProperties()->SetSSLCACert(ca);
  TStringList params;
  params.Add(std::string("Host=") + host);
  params.Add("Port=" + std::to_string(port));
  params.Add(std::string("UID=") + user);
  params.Add(std::string("PWD=") + password);
  params.Add("TIMEOUT=10");
  hDBIDb db = nullptr;
  if (engine.OpenDatabase({coSSL}, &params, db) != 0) {
    std::fprintf(stderr, "engine connect failed: %d %s\n", engine.Status(), engine.MessageStatus().c_str());
    return 1;
  }
  static_cast<TNativeConnect*>(db)->UpdateDatabaseCharacterset();
  hDBIStmt stmt = nullptr;
  hDBICur cur = nullptr;
  engine.QAlloc(db, qrylangSQL, stmt, "");
  engine.QPrepare(stmt,
                  "SELECT 1 AS n, 'one' AS name, 2.5E0 AS x, 12.34 AS price, DATE '2024-02-29' AS d, "
                  "TIME '13:30:00' AS t, TIMESTAMP '2024-02-29 08:15:00' AS ts "
                  "UNION ALL SELECT 2, NULL, -0.125E0, -7.5, DATE '1999-12-31', TIME '-01:00:00', NULL");
  if (engine.QExec(stmt, &cur) != 0 || cur == nullptr) {
    std::fprintf(stderr, "engine query failed: %d %s\n", engine.Status(), engine.MessageStatus().c_str());
    engine.QFree(stmt);
    engine.CloseDatabase(db);
    return 1;
  }
  CURProps props;
  engine.GetCursorProps(cur, props);
  std::vector<FLDDesc> fields(static_cast<size_t>(props.iFields));
  engine.GetFieldDescs(cur, fields.data());
  std::vector<uint8_t> rec(props.iRecBufSize);
  std::printf("Through the engine (%d fields):\n", props.iFields);
  RECProps rp;
  while (engine.GetNextRecord(cur, dbiNOLOCK, rec.data(), &rp) == 0) {
    std::printf("  row %ld:", static_cast<long>(rp.iSeqNum));
    for (const FLDDesc& f : fields)
      std::printf(" %s=%s", f.szName.c_str(), TypedValue(engine, cur, f, rec).c_str());
    std::printf("\n");
  }
  engine.QFree(stmt);
  return engine.CloseDatabase(db) == 0 ? 0 : 1;
}

}  // namespace

int main() {
  std::printf("Tarnwell %s\n", tarn::TarnwellVersion());
  const char* host = std::getenv("TARN_TEST_HOST");
  const char* port = std::getenv("TARN_TEST_PORT");
  if (!host || !port) {
    std::printf("(no server: TARN_TEST_HOST and TARN_TEST_PORT are not set; bash scripts/demo.sh starts one)\n");
    return 0;
  }
  if (ShowServer(host, std::atoi(port)) != 0) return 1;
  if (ConnectOverTLS(host, std::atoi(port)) != 0) return 1;
  return ReadThroughEngine(host, std::atoi(port));
}
