// The schema fixture of ServerEnv.h. Each test of a discovered program runs
// in its own process, so a suite's set-up and tear-down run once per test:
// they make and drop the schema over a plain connection of their own (the
// protocol client, no TLS) rather than through the test-server script and
// the server's command-line client, which cost two processes each time.
// The statements are the script's own.
#include <memory>

#include "client/uWyreClient.h"
#include "tests/support/ServerEnv.h"

namespace tarn_test {

namespace {

std::string gSchema;       // the running suite's schema
std::string gSchemaError;  // why it could not be made

// One statement as the main account, on a connection made and closed here.
bool MainAccountStatement(const std::string& sql, std::string* error) {
  const ServerInfo& s = Server();
  tarn::TMysqlClient c;
  c.SetConnectTimeout(10);
  if (!c.Connect(s.host, s.user, s.password, "", static_cast<tarn::Cardinal>(s.port), "", false, 0)) {
    if (error) *error = "connect as " + s.user + ": " + c.GetLastError();
    return false;
  }
  bool ok = false;
  std::unique_ptr<tarn::TMysqlResult> r(c.Query(sql, true, ok));
  if (!ok && error) *error = sql + ": " + c.GetLastError();
  c.Close();
  return ok;
}

}  // namespace

void SchemaFixture::SetUpTestSuite() {
  gSchema.clear();
  gSchemaError.clear();
  if (!Server().available) return;  // SetUp skips or fails each test
  const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  const std::string name = UniqueSchemaName(suite ? suite->name() : "suite");
  if (MainAccountStatement("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci",
                           &gSchemaError)) {
    gSchema = name;
  }
}

void SchemaFixture::TearDownTestSuite() {
  if (!gSchema.empty()) {
    std::string error;
    if (!MainAccountStatement("DROP DATABASE IF EXISTS `" + gSchema + "`", &error)) ADD_FAILURE() << error;
  }
  gSchema.clear();
}

void SchemaFixture::SetUp() {
  TARN_REQUIRE_SERVER();
  ASSERT_FALSE(gSchema.empty()) << "the suite's schema could not be made: " << gSchemaError;
}

const std::string& SchemaFixture::Schema() { return gSchema; }

}  // namespace tarn_test
