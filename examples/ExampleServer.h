#pragma once
// What every example shares: the server's address and account from the
// environment (TARN_TEST_HOST, TARN_TEST_PORT, TARN_TEST_USER,
// TARN_TEST_PASSWORD, as `bash scripts/test-server.sh env` prints them), a
// schema of the example's own that is made fresh and dropped again so that
// the examples can run side by side, and a main that turns any failure into
// a message and a non-zero exit status.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "package/TarnwellPackage.h"

namespace example {

// The examples check what they show: a result other than the one the
// example explains is a failure, not just odd output.
inline void Expect(bool Condition, const std::string& What) {
  if (!Condition) throw std::runtime_error("unexpected: " + What);
}

// A schema that exists for the life of this object, as the connection's
// default database. Dropped also when the example fails half-way.
class TScratchSchema {
 public:
  TScratchSchema(tarn::TMySQLDatabase& Db, const std::string& Name) : FDb(Db), FName(Name) {
    const std::string quoted = tarn::TMySQLDatabase::GetIdentifier(Name);
    FDb.Execute("DROP DATABASE IF EXISTS " + quoted);
    FDb.Execute("CREATE DATABASE " + quoted + " CHARACTER SET utf8mb4");
    FDb.SelectDB(Name);
  }
  ~TScratchSchema() {
    try {
      if (FDb.Connected()) FDb.Execute("DROP DATABASE IF EXISTS " + tarn::TMySQLDatabase::GetIdentifier(FName));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "could not drop schema %s: %s\n", FName.c_str(), e.what());
    }
  }
  TScratchSchema(const TScratchSchema&) = delete;
  TScratchSchema& operator=(const TScratchSchema&) = delete;
  const std::string& Name() const { return FName; }

 private:
  tarn::TMySQLDatabase& FDb;
  std::string FName;
};

// Settings a database component needs to reach the test server; false when
// the environment does not name one.
inline bool ConfigureFromEnvironment(tarn::TMySQLDatabase& Db) {
  const char* host = std::getenv("TARN_TEST_HOST");
  const char* port = std::getenv("TARN_TEST_PORT");
  const char* user = std::getenv("TARN_TEST_USER");
  const char* password = std::getenv("TARN_TEST_PASSWORD");
  if (!host || !port || !user) return false;
  Db.SetHost(host);
  Db.SetServerPort(static_cast<tarn::Cardinal>(std::atoi(port)));
  Db.SetUserName(user);
  Db.SetUserPassword(password ? password : "");
  Db.SetConnectionTimeout(10);  // seconds
  // Full Unicode in both directions (the default is utf8mb3).
  Db.SetConnectionCharacterSet("utf8mb4");
  return true;
}

// The body of an example's main: a configured, not yet connected database.
// Returns the process's exit status.
inline int Run(const char* Title, const std::function<void(tarn::TMySQLDatabase&)>& Body) {
  std::printf("%s (Tarnwell %s)\n", Title, tarn::TarnwellVersion());
  try {
    tarn::TMySQLDatabase db;
    if (!ConfigureFromEnvironment(db)) {
      std::printf("(no server: set TARN_TEST_HOST, TARN_TEST_PORT, TARN_TEST_USER and TARN_TEST_PASSWORD, "
                  "for example with eval \"$(bash scripts/test-server.sh env)\")\n");
      return 2;
    }
    Body(db);
    db.Disconnect();
  } catch (const tarn::EMySQLDatabaseError& e) {
    // The server's error number, when there is one, says what went wrong.
    std::fprintf(stderr, "database error %d: %s\n", e.MySQLErrorCode(), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  std::printf("done\n");
  return 0;
}

}  // namespace example
