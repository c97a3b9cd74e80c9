// The library's version, and a look at the server that scripts/demo.sh started
// (its address comes from TARN_TEST_HOST and TARN_TEST_PORT): first the
// greeting that the server sends on its TCP port, then a connection over TLS,
// verified with the test CA (TARN_TEST_CA), as the main account
// (TARN_TEST_USER, TARN_TEST_PASSWORD), showing the server version and the
// negotiated cipher.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <memory>

#include "client/uWyreClient.h"
#include "client/uWyreHelpers.h"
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
  return ConnectOverTLS(host, std::atoi(port));
}
