/*
 * Sets up a database component from the test server's settings and hands out queries tied to it,
 * while Sql runs its text in a separate client process. Open and Live both build on NewQuery,
 * which needs the Db made by SetUp. The fixture owns the queries, so callers must not delete the
 * pointers they get.
 */
#include "tests/support/DatasetServer.h"

namespace tarn_test {

using namespace tarn;

void DatasetServerFixture::SetUp() {
  SchemaFixture::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  Db = std::make_unique<TMySQLDatabase>();
  const ServerInfo& s = Server();
  Db->SetHost(s.host);
  Db->SetServerPort(static_cast<Cardinal>(s.port));
  Db->SetUserName(s.user);
  Db->SetUserPassword(s.password);
  Db->SetConnectionTimeout(5);
  Db->SetDatabaseName(Schema());
}

// Popping from the back fixes the order of destruction, and the queries go before the Db they
// point to.
void DatasetServerFixture::TearDown() {
  while (!Queries.empty()) Queries.pop_back();
  Db.reset();
}

std::string DatasetServerFixture::Sql(const std::string& Text) {
  const ProcessResult r =
      MariadbClient("SET NAMES utf8mb4; USE `" + Schema() + "`; SET SESSION lock_wait_timeout = 2; " + Text);
  EXPECT_EQ(r.exit_code, 0) << Text << "\n" << r.output;
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TMySQLQuery* DatasetServerFixture::NewQuery(const String& Text) {
  Queries.push_back(std::make_unique<TMySQLQuery>());
  // The pointer stays valid when the vector grows, because only the owning pointers move.
  TMySQLQuery* q = Queries.back().get();
  q->SetDatabase(Db.get());
  q->SQL()->SetText(Text);
  return q;
}

TMySQLQuery* DatasetServerFixture::Open(const String& Text) {
  TMySQLQuery* q = NewQuery(Text);
  q->Open();
  return q;
}

TMySQLQuery* DatasetServerFixture::Live(const String& Text) {
  TMySQLQuery* q = NewQuery(Text);
  q->SetRequestLive(true);
  q->Open();
  return q;
}

std::string DatasetServerFixture::Hex(const std::string& Bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(2 * Bytes.size());
  for (unsigned char c : Bytes) {
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

}  // namespace tarn_test
