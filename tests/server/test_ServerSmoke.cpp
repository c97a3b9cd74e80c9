// The test environment itself: the variables of scripts/test-server.sh, the
// server's greeting on its TCP port, the certificates, and the schema fixture.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "tests/support/ServerEnv.h"

namespace tarn_test {
namespace {

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string and no
// error, so a caller sees a missing file as a failed check of its content.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ServerEnv, EveryVariableIsSetAndNamesWhatItShould) {
  TARN_REQUIRE_SERVER();
  const ServerInfo& s = Server();
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_GT(s.port, 0);
  EXPECT_LT(s.port, 65536);
  // The loop holds pointers, so the strings are not copied. The account in empty_user has no
  // password in this list.
  for (const std::string* v : {&s.user, &s.password, &s.ssl_user, &s.ssl_password, &s.x509_user,
                               &s.x509_password, &s.old_user, &s.old_password, &s.empty_user}) {
    EXPECT_FALSE(v->empty());
  }
  // Five distinct accounts.
  std::vector<std::string> users{s.user, s.ssl_user, s.x509_user, s.old_user, s.empty_user};
  // std::unique compares neighbours only, so equal names must first be sorted together. It returns
  // end() when it found nothing to remove.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(std::unique(users.begin(), users.end()), users.end());

  // rfind with position 0 matches at the very start only, so a file with text before the marker
  // fails.
  for (const std::string* pem : {&s.ca, &s.ca2, &s.client_cert}) {
    EXPECT_EQ(ReadFile(*pem).rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << *pem;
  }
  // Searched for anywhere, because the words before it depend on the key format: "BEGIN PRIVATE
  // KEY" and "BEGIN RSA PRIVATE KEY" both match.
  EXPECT_NE(ReadFile(s.client_key).find("PRIVATE KEY-----"), std::string::npos) << s.client_key;

  struct stat st{};
  // Fatal on failure, since st_mode means something only after stat succeeded.
  ASSERT_EQ(stat(s.socket.c_str(), &st), 0) << s.socket;
  EXPECT_TRUE(S_ISSOCK(st.st_mode)) << s.socket;
  // A Unix socket address has room for 108 bytes on Linux, the closing zero included, so a longer
  // path could not be connected to.
  EXPECT_LT(s.socket.size(), 100u);
  EXPECT_EQ(access(s.server_script.c_str(), R_OK), 0) << s.server_script;
}

// The server's first packet on its TCP port: a 4-byte header (3-byte length,
// sequence 0), then protocol version 10, the NUL-terminated server version, the
// connection id, 8 bytes of scramble, a 0 filler and the low capability flags.
TEST(ServerEnv, TcpPortSendsAProtocol10Greeting) {
  TARN_REQUIRE_SERVER();
  const ServerInfo& s = Server();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Ten seconds for each read: a silent server makes read fail instead of blocking the test.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s.port));
  ASSERT_EQ(inet_pton(AF_INET, s.host.c_str(), &addr.sin_addr), 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "connect " << s.port;

  // One read on a stream socket may deliver only part of a packet, so this loops until n bytes are
  // there. End of stream, an error or the timeout ends it early with a shorter vector, which is
  // why callers check the size.
  auto readExactly = [fd](size_t n) {
    std::vector<uint8_t> b(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = read(fd, b.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    b.resize(got);
    return b;
  };
  const std::vector<uint8_t> header = readExactly(4);
  ASSERT_EQ(header.size(), 4u);
  // The length is little-endian and leaves out the 4 header bytes: 5A 00 00 means 90 bytes follow.
  const size_t len = header[0] | (header[1] << 8) | (header[2] << 16);
  EXPECT_EQ(header[3], 0) << "sequence id";
  ASSERT_GT(len, 40u);
  // The upper bound comes before the payload read, so a wrong length never sizes the buffer.
  ASSERT_LT(len, 1024u);
  const std::vector<uint8_t> p = readExactly(len);
  close(fd);
  ASSERT_EQ(p.size(), len);

  EXPECT_EQ(p[0], 10) << "protocol version";
  size_t nul = 1;
  while (nul < p.size() && p[nul] != 0) ++nul;
  // The last byte read below is p[nul + 15], the high capability byte, so this bound covers every
  // access. It also fails when no zero was found, as nul is then p.size().
  ASSERT_LT(nul + 16, p.size()) << "server version not terminated";
  const std::string version(p.begin() + 1, p.begin() + static_cast<long>(nul));
  EXPECT_NE(version.find("MariaDB"), std::string::npos) << version;
  // With a 5-character version the zero is at 6, the connection id at 7 to 10, the scramble at 11
  // to 18, the filler at 19 and the flags at 20 and 21.
  const size_t filler = nul + 1 + 4 + 8;
  EXPECT_EQ(p[filler], 0) << "filler after the first scramble part";
  const unsigned caps = p[filler + 1] | (p[filler + 2] << 8);
  EXPECT_TRUE(caps & 0x0200) << "CLIENT_PROTOCOL_41";
  EXPECT_TRUE(caps & 0x0800) << "CLIENT_SSL: the server offers TLS";
}

// Reads the first certificate of a PEM file. The result is null both when the file cannot be
// opened and when it does not parse; otherwise the caller frees it with X509_free.
X509* LoadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return c;
}

// 1 when `cert` verifies against `caPath` as a TLS client certificate, else 0.
int VerifiesAgainst(X509* cert, const std::string& caPath) {
  X509_STORE* store = X509_STORE_new();
  X509* ca = LoadCert(caPath);
  // Recorded as a failure of its own: the empty store would verify nothing and return 0, which is
  // just what one caller expects.
  if (!ca) ADD_FAILURE() << "cannot read " << caPath;
  // The store takes its own reference, so ca is still freed below.
  if (ca) X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_CLIENT);
  const int ok = X509_verify_cert(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(ca);
  // X509_verify_cert can also return a negative value on an error, which counts as not verified.
  return ok == 1 ? 1 : 0;
}

TEST(ServerEnv, ClientCertificateChainsToTheCaOnly) {
  TARN_REQUIRE_SERVER();
  const ServerInfo& s = Server();
  X509* cert = LoadCert(s.client_cert);
  ASSERT_NE(cert, nullptr) << s.client_cert;
  EXPECT_EQ(VerifiesAgainst(cert, s.ca), 1);
  EXPECT_EQ(VerifiesAgainst(cert, s.ca2), 0) << "the second CA must be unrelated";

  FILE* f = std::fopen(s.client_key.c_str(), "r");
  ASSERT_NE(f, nullptr) << s.client_key;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(key, nullptr);
  // Compares the certificate's public key with that of the private key.
  EXPECT_EQ(X509_check_private_key(cert, key), 1) << "the key belongs to the certificate";
  EVP_PKEY_free(key);
  X509_free(cert);
}

TEST(ServerEnv, MainAccountLogsInThroughTheServersClient) {
  TARN_REQUIRE_SERVER();
  const ProcessResult r = MariadbClient("SELECT CURRENT_USER(), 6 * 7");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The "%" is the host part of the account that matched, not the client's address. The client
  // separates columns with a tab.
  EXPECT_EQ(r.output, Server().user + "@%\t42\n");
}

TEST(SchemaHelpers, UniqueNamesAreValidAndDistinct) {
  // "tarn_" and up to 59 more characters make 64, the server's limit for a schema name.
  const std::regex valid("tarn_[a-z0-9_]{1,59}");
  const std::string a = UniqueSchemaName("Suite.With-Odd Chars");
  const std::string b = UniqueSchemaName("Suite.With-Odd Chars");
  // Far over the limit, so the name has to be shortened to fit.
  const std::string c = UniqueSchemaName(std::string(200, 'x'));
  EXPECT_NE(a, b);
  for (const std::string& n : {a, b, c}) {
    EXPECT_TRUE(std::regex_match(n, valid)) << n;
    EXPECT_LE(n.size(), 64u) << n;
  }
  // Capitals become lower case, and the dot, hyphen and space each become an underscore. The part
  // that makes the name unique follows the last underscore.
  EXPECT_EQ(a.rfind("tarn_suite_with_odd_chars_", 0), 0u) << a;
}

TEST(SchemaHelpers, CreateThenDropThroughTheScript) {
  TARN_REQUIRE_SERVER();
  const std::string name = UniqueSchemaName("helpers");
  const std::string query = "SHOW DATABASES LIKE '" + name + "'";
  std::string error;
  ASSERT_TRUE(CreateSchema(name, &error)) << error;
  ProcessResult r = MariadbClient(query);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, name + "\n");
  EXPECT_FALSE(CreateSchema(name, &error)) << "a second create of the same name must fail";

  ASSERT_TRUE(DropSchema(name, &error)) << error;
  r = MariadbClient(query);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // No match is an empty result and not an error, so only the output shows that the schema is
  // gone.
  EXPECT_EQ(r.output, "");
}

// A class of its own gives the suite its name, which the schema name carries in lower case.
class SchemaFixtureSmoke : public SchemaFixture {};

TEST_F(SchemaFixtureSmoke, SchemaExistsAndIsEmpty) {
  EXPECT_EQ(Schema().rfind("tarn_schemafixturesmoke_", 0), 0u) << Schema();
  ProcessResult r = MariadbClient("SHOW DATABASES LIKE '" + Schema() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, Schema() + "\n");
  r = MariadbClient("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + Schema() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "0\n");
}

TEST_F(SchemaFixtureSmoke, MainAccountWritesAndReadsInIt) {
  // Qualified with the schema, so the statements need no default database.
  const std::string t = "`" + Schema() + "`.t";
  const ProcessResult r = MariadbClient("CREATE TABLE " + t + " (id INT PRIMARY KEY, s VARCHAR(10)); "
                                        "INSERT INTO " + t + " VALUES (1, 'one'), (2, 'two'); "
                                        "SELECT s FROM " + t + " ORDER BY id DESC");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // CREATE and INSERT print nothing, and the descending order puts id 2 first.
  EXPECT_EQ(r.output, "two\none\n");
}

}  // namespace
}  // namespace tarn_test
