#pragma once
// The test server's address, accounts and certificates, as the environment
// variables that `scripts/test-server.sh env` prints give them, and the helpers
// that server tests use:
//
//   TEST(Suite, Name) {
//     TARN_REQUIRE_SERVER();   // skips without a server; under CI=true, fails
//     const auto& s = tarn_test::Server();
//     ...
//   }
//
//   class MyTest : public tarn_test::SchemaFixture {};   // a fresh schema per suite
//   TEST_F(MyTest, X) { use Schema(); }
//
// A fixture that overrides SetUp calls SchemaFixture::SetUp() first and returns
// when it skipped or failed (`if (IsSkipped() || HasFatalFailure()) return;`);
// one that has its own SetUpTestSuite/TearDownTestSuite calls the base ones.
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

namespace tarn_test {

struct ServerInfo {
  bool available = false;      // host, port and main user are known
  std::string host;            // TARN_TEST_HOST (127.0.0.1)
  int port = 0;                // TARN_TEST_PORT
  std::string user, password;  // TARN_TEST_USER / TARN_TEST_PASSWORD: plain account, may
                               // create and drop databases; RELOAD, PROCESS, CONNECTION ADMIN
  std::string ssl_user, ssl_password;    // TARN_TEST_SSL_*: REQUIRE SSL
  std::string x509_user, x509_password;  // TARN_TEST_X509_*: REQUIRE X509
  std::string old_user, old_password;    // TARN_TEST_OLD_*: pre-4.1 (mysql_old_password)
  std::string empty_user;                // TARN_TEST_EMPTY_USER: empty password
  std::string users_user, users_password;  // TARN_TEST_USERS_*: throwaway; CREATE USER, CREATE SERVER,
                                           // CHANGE MASTER, SELECT and UPDATE on mysql.*
  std::string ca;           // TARN_TEST_CA: the CA of the server and client certificates
  std::string ca2;          // TARN_TEST_CA2: an unrelated CA
  std::string client_cert;  // TARN_TEST_CLIENT_CERT
  std::string client_key;   // TARN_TEST_CLIENT_KEY
  std::string socket;       // TARN_TEST_SOCKET: the server's Unix socket
  std::string server_script;  // TARN_TEST_SERVER_SCRIPT: scripts/test-server.sh
};

// Read once from the environment.
const ServerInfo& Server();

// True under CI (CI=true), where a server test that finds no server fails.
bool InCI();

// Why no server was found, and how to get one.
std::string NoServerMessage();

// The global environment of tests/server programs (installed by their main).
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

// --- processes ---------------------------------------------------------------

struct ProcessResult {
  int exit_code = -1;  // the exit status; -1 when it could not run or died by a signal
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (searched in PATH) with argv, its environment this process's
// plus `env` (NAME, VALUE), standard input empty; waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// The server's own command-line client (`mariadb`) as the main account over TCP,
// in batch mode without column names: one line per row, tab-separated.
ProcessResult MariadbClient(const std::string& sql);

// The Python 3 that has the `cryptography` package (Debian's /usr/bin/python3,
// not a python3 earlier in PATH), for test helpers that need RSA.
std::string Python3();

// --- schemas -----------------------------------------------------------------

// A new name "tarn_<hint>_<pid>_<n><random>", at most 64 of [a-z0-9_]; the other
// test accounts have all privileges on schemas named tarn_%.
std::string UniqueSchemaName(const std::string& hint);

// Create or drop a schema through `$TARN_TEST_SERVER_SCRIPT schema create|drop`.
// On failure, *error (if given) holds the script's output.
bool CreateSchema(const std::string& name, std::string* error = nullptr);
bool DropSchema(const std::string& name, std::string* error = nullptr);

// A fresh, uniquely named schema per test suite: made in SetUpTestSuite (when a
// server is there), dropped in TearDownTestSuite, both over a connection of the
// fixture's own (SchemaFixture.cpp). SetUp requires the server and the schema.
class SchemaFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  // The schema of the running suite ("" when none could be made).
  static const std::string& Schema();
};

}  // namespace tarn_test

// At the top of each server test (or a fixture's SetUp): without a server the
// test skips, or under CI=true fails.
#define TARN_REQUIRE_SERVER()                                   \
  do {                                                          \
    if (!::tarn_test::Server().available) {                     \
      if (::tarn_test::InCI()) {                                \
        FAIL() << ::tarn_test::NoServerMessage();               \
      } else {                                                  \
        GTEST_SKIP() << ::tarn_test::NoServerMessage();         \
      }                                                         \
    }                                                           \
  } while (0)
