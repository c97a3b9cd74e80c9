// The client's connection against the real test server: the accounts of
// scripts/test-server.sh (native, TLS-required, X509, pre-4.1), database
// selection, compression, TLS verification, change user, and reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "client/uWyreClient.h"
#include "client/uWyreErrors.h"
#include "tests/support/ServerEnv.h"

using tarn::String;
using tarn::TBytes;
using tarn::TMysqlClient;
using tarn_test::Server;

namespace {

// The client comes back unconnected, so a test can still add TLS settings before Login.
// Compression is switched off here because a new client asks for it by default.
std::unique_ptr<TMysqlClient> NewClient() {
  auto c = std::make_unique<TMysqlClient>();
  c->SetConnectTimeout(5);
  c->setfcompress(false);
  return c;
}

// Returns Connect's result without asserting anything, so the same helper serves logins that must
// succeed and logins that must be refused. An empty Db logs in with no default database.
bool Login(TMysqlClient& C, const std::string& User, const std::string& Pw, const std::string& Db = "") {
  return C.Connect(Server().host, User, Pw, Db, static_cast<tarn::Cardinal>(Server().port), "", false, 0);
}

// Only stores settings, so it has to come before Login. The CA passed here decides whether the
// server's certificate is accepted.
void UseTLS(TMysqlClient& C, const std::string& CA) {
  C.SetUseSSL(true);
  C.Setsslca(CA);
}

// ChangeUser takes bytes rather than strings. The copy runs from begin to end and adds no
// terminator, so "" becomes an empty array.
TBytes B(const std::string& S) { return TBytes(S.begin(), S.end()); }

bool Exec(TMysqlClient& C, const String& SQL) {
  bool ok = false;
  // The caller owns the result Query returns. Deleting null does nothing, so a statement without a
  // result set needs no special case, and ok alone carries the outcome.
  delete C.Query(SQL, true, ok);
  return ok;
}

class ClientServer : public tarn_test::SchemaFixture {};

}  // namespace

TEST_F(ClientServer, NativeLoginAndWrongPassword) {
  const auto& s = Server();
  auto c = NewClient();
  // ASSERT rather than EXPECT, because every check below needs a live connection.
  ASSERT_TRUE(Login(*c, s.user, s.password)) << c->GetLastErrorNo() << " " << c->GetLastError();
  EXPECT_NE(c->GetThreadId(), 0u);
  // MariaDB greets as "5.5.5-10.x": the version kept is the one after the prefix.
  EXPECT_GE(c->GetServerVersion().Maj, 10);
  EXPECT_TRUE(c->Ping()) << c->GetLastError();
  EXPECT_TRUE(Exec(*c, "DO 1")) << c->GetLastError();
  c->Close();

  auto w = NewClient();
  // The right password with one letter added can never equal the right one, whatever the test
  // account uses.
  EXPECT_FALSE(Login(*w, s.user, s.password + "x"));
  EXPECT_EQ(w->GetLastErrorNo(), 1045u);
  // regex_match has to cover the whole message. The host part stays open because it depends on how
  // the server sees the client's address. s.user goes into the pattern as it stands, so it must
  // hold no regex metacharacters.
  EXPECT_TRUE(std::regex_match(w->GetLastError(),
                               std::regex("Access denied for user '" + s.user + "'@'[^']+' \\(using password: YES\\)")))
      << w->GetLastError();
  EXPECT_FALSE(w->GetConnected());
}

TEST_F(ClientServer, DatabaseAtConnect) {
  const auto& s = Server();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, s.user, s.password, Schema())) << c->GetLastError();
  EXPECT_EQ(c->GetDb(), Schema());
  EXPECT_TRUE(Exec(*c, "CREATE TABLE at_connect (a INT)")) << c->GetLastError();  // needs a default database
  c->Close();

  auto u = NewClient();
  // The account and password are good, so error 1049 (unknown database) can only come from the
  // schema name.
  EXPECT_FALSE(Login(*u, s.user, s.password, Schema() + "_none"));
  EXPECT_EQ(u->GetLastErrorNo(), 1049u) << u->GetLastError();
}

TEST_F(ClientServer, CompressedProtocol) {
  const auto& s = Server();
  TMysqlClient c;  // compression is wished by default
  c.SetConnectTimeout(5);
  ASSERT_TRUE(Login(c, s.user, s.password)) << c.GetLastError();
  // Shows that compression is really on; without this check the rest could pass over a plain
  // connection.
  EXPECT_TRUE(c.GetClientFlag() & tarn::CLIENT_COMPRESS);
  EXPECT_TRUE(c.Ping()) << c.GetLastError();
  EXPECT_TRUE(Exec(c, "SELECT REPEAT('x', 100000)")) << c.GetLastError();  // read and dropped
  // The large result above was dropped unused. This statement and the ping succeed only if the
  // replies are still in step with the commands.
  EXPECT_TRUE(Exec(c, "DO 1")) << c.GetLastError();
  EXPECT_TRUE(c.Ping()) << c.GetLastError();
}

TEST_F(ClientServer, TLSWithTheTestCAAndTheUnrelatedOne) {
  const auto& s = Server();
  auto c = NewClient();
  UseTLS(*c, s.ca);
  ASSERT_TRUE(Login(*c, s.ssl_user, s.ssl_password)) << c->GetLastError();
  EXPECT_TRUE(c->GetIsSSLUsed());
  EXPECT_FALSE(c->GetNegotiatedCipher().empty());
  EXPECT_TRUE(c->Ping()) << c->GetLastError();
  c->Close();

  auto o = NewClient();
  UseTLS(*o, s.ca2);
  // This account needs no TLS and its password is right, so what fails here is the check of the
  // server's certificate against the unrelated CA.
  EXPECT_FALSE(Login(*o, s.user, s.password));
  EXPECT_NE(o->GetLastErrorNo(), 0u);
  EXPECT_FALSE(o->GetLastError().empty());
  EXPECT_FALSE(o->GetConnected());

  // The TLS-required account without TLS: the server refuses it.
  auto p = NewClient();
  EXPECT_FALSE(Login(*p, s.ssl_user, s.ssl_password));
  EXPECT_EQ(p->GetLastErrorNo(), 1045u) << p->GetLastError();
}

TEST_F(ClientServer, X509AccountWithAndWithoutTheClientCertificate) {
  const auto& s = Server();
  auto c = NewClient();
  UseTLS(*c, s.ca);
  c->Setsslcert(s.client_cert);
  c->Setsslkey(s.client_key);
  EXPECT_TRUE(Login(*c, s.x509_user, s.x509_password)) << c->GetLastError();
  c->Close();

  auto n = NewClient();
  UseTLS(*n, s.ca);
  // Same CA, account and password as above; only the client certificate and key are left out, so
  // the refusal is due to them.
  EXPECT_FALSE(Login(*n, s.x509_user, s.x509_password));
  EXPECT_EQ(n->GetLastErrorNo(), 1045u) << n->GetLastError();
}

TEST_F(ClientServer, PreProtocol41AccountThroughTheSingleFEReply) {
  const auto& s = Server();
  auto c = NewClient();
  EXPECT_TRUE(Login(*c, s.old_user, s.old_password)) << c->GetLastError();
  EXPECT_TRUE(c->Ping()) << c->GetLastError();
  c->Close();
  auto w = NewClient();
  // The wrong password shows that the old-style reply is really verified, and not just accepted.
  EXPECT_FALSE(Login(*w, s.old_user, s.old_password + "x"));
  EXPECT_EQ(w->GetLastErrorNo(), 1045u) << w->GetLastError();
}

TEST_F(ClientServer, ChangeUser) {
  const auto& s = Server();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, s.user, s.password)) << c->GetLastError();
  // Fails ("more than 1 row") unless the session's collation is the default one of utf8mb4.
  const String sameCollation =
      "DO IF(@@collation_connection = 'utf8mb4_general_ci', 1, (SELECT 1 UNION SELECT 2))";
  EXPECT_TRUE(Exec(*c, sameCollation)) << c->GetLastError();
  // To the pre-4.1 account: the server answers with the single 0xFE.
  EXPECT_TRUE(c->ChangeUser(B(s.old_user), B(s.old_password), B(Schema()))) << c->GetLastError();
  EXPECT_EQ(c->GetUser(), s.old_user);
  EXPECT_EQ(c->GetDb(), Schema());
  // The table name has no schema, so this works only if the change of user also selected the
  // database.
  EXPECT_TRUE(Exec(*c, "CREATE TABLE by_old (a INT)")) << c->GetLastError();
  EXPECT_TRUE(c->ChangeUser(B(s.user), B(s.password), B(""))) << c->GetLastError();
  EXPECT_EQ(c->GetUser(), s.user);
  // The change of user announces the login's collation.
  EXPECT_TRUE(Exec(*c, sameCollation)) << c->GetLastError();
  // An empty password sends an empty scramble.
  EXPECT_TRUE(c->ChangeUser(B(s.empty_user), B(""), B(""))) << c->GetLastError();
  EXPECT_EQ(c->GetUser(), s.empty_user);
  EXPECT_TRUE(c->ChangeUser(B(s.user), B(s.password), B(""))) << c->GetLastError();

  // With reconnecting off, the error and the state read below come from the refused change itself,
  // not from a later login.
  c->SetReconnect(false);
  EXPECT_FALSE(c->ChangeUser(B(s.user), B("wrong"), B("")));
  EXPECT_EQ(c->GetLastErrorNo(), 1045u) << c->GetLastError();
  // A refused change leaves the stored user and password as the last successful one set them.
  EXPECT_EQ(c->GetUser(), s.user);
  EXPECT_EQ(c->GetPasswd(), s.password);
}

TEST_F(ClientServer, ReconnectAfterTheServerKilledTheConnection) {
  const auto& s = Server();
  auto a = NewClient();
  auto killer = NewClient();
  ASSERT_TRUE(Login(*a, s.user, s.password)) << a->GetLastError();
  ASSERT_TRUE(Login(*killer, s.user, s.password)) << killer->GetLastError();
  // Taken before the kill, since the reconnect replaces the thread id.
  const auto before = a->GetThreadId();
  int reconnects = 0;
  // Set after the first login, so the count covers later connections only.
  a->SetOnReconnect([&] { ++reconnects; });
  ASSERT_TRUE(Exec(*killer, "KILL CONNECTION " + std::to_string(before))) << killer->GetLastError();
  // The ping finds the connection gone, reconnects and is sent once more.
  EXPECT_TRUE(a->Ping()) << a->GetLastErrorNo() << " " << a->GetLastError();
  EXPECT_EQ(reconnects, 1);
  EXPECT_NE(a->GetThreadId(), before);
  EXPECT_TRUE(Exec(*a, "DO 1")) << a->GetLastError();
}

TEST_F(ClientServer, AStatementAfterAnIdleSecondFindsAKilledConnectionAndReconnects) {
  const auto& s = Server();
  auto a = NewClient();
  auto killer = NewClient();
  ASSERT_TRUE(Login(*a, s.user, s.password)) << a->GetLastError();
  ASSERT_TRUE(Login(*killer, s.user, s.password)) << killer->GetLastError();
  const auto before = a->GetThreadId();
  int reconnects = 0;
  a->SetOnReconnect([&] { ++reconnects; });
  ASSERT_TRUE(Exec(*killer, "KILL CONNECTION " + std::to_string(before))) << killer->GetLastError();
  // The client pings before a statement only once the connection has been idle for about a second;
  // 1100 ms leaves a margin of 100 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The ping before the statement finds the connection gone; the statement
  // runs once, on the new connection.
  EXPECT_TRUE(Exec(*a, "DO 1")) << a->GetLastError();
  EXPECT_EQ(reconnects, 1);
  EXPECT_NE(a->GetThreadId(), before);
}

TEST_F(ClientServer, NoReconnectInsideATransaction) {
  const auto& s = Server();
  auto a = NewClient();
  auto killer = NewClient();
  ASSERT_TRUE(Login(*a, s.user, s.password)) << a->GetLastError();
  ASSERT_TRUE(Login(*killer, s.user, s.password)) << killer->GetLastError();
  ASSERT_TRUE(Exec(*a, "START TRANSACTION")) << a->GetLastError();
  // The server's status flag shows that the transaction is open before the connection is killed.
  EXPECT_TRUE(a->GetServerStatus() & tarn::SERVER_STATUS_IN_TRANS);
  int reconnects = 0;
  a->SetOnReconnect([&] { ++reconnects; });
  ASSERT_TRUE(Exec(*killer, "KILL CONNECTION " + std::to_string(a->GetThreadId()))) << killer->GetLastError();
  EXPECT_FALSE(a->Ping());
  EXPECT_NE(a->GetLastErrorNo(), 0u);
  // A silent reconnect would hide that the transaction's work is gone and let later statements run
  // outside it.
  EXPECT_EQ(reconnects, 0);
  EXPECT_FALSE(a->GetConnected());
  // The transaction is lost until the program rolls back, which connects again.
  EXPECT_TRUE(a->GetTransactionLost());
  // The refusal lasts: a second ping and an ordinary statement fail too, and neither connects.
  EXPECT_FALSE(a->Ping());
  EXPECT_FALSE(Exec(*a, "DO 1"));
  EXPECT_EQ(reconnects, 0);
  // Nothing is left to undo, since the server rolls back when a connection ends. The statement is
  // the program's acknowledgement, and it takes the count from 0 to 1.
  EXPECT_TRUE(Exec(*a, "ROLLBACK")) << a->GetLastError();
  EXPECT_EQ(reconnects, 1);
  EXPECT_TRUE(a->Ping()) << a->GetLastError();
}
