/*
 * A loopback socket client that sends buffers whole and reads them back by exact count, with poll
 * limiting each wait for data. ReadFrame is built on two ReadExact calls, and the methods share
 * one descriptor, -1 when closed.
 */
#include "tests/fake/support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarn_test {

TRawClient::~TRawClient() { Close(); }

bool TRawClient::Connect(Word Port) {
  Close();
  FFd = socket(AF_INET, SOCK_STREAM, 0);
  if (FFd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Close();
    return false;
  }
  return true;
}

bool TRawClient::WriteAll(const TBytes& B) {
  size_t done = 0;
  while (done < B.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the test process.
    ssize_t n = send(FFd, B.data() + done, B.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TRawClient::ReadExact(TBytes& B, size_t N, int TimeoutMs) {
  B.resize(N);
  size_t got = 0;
  while (got < N) {
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, TimeoutMs) <= 0) return false;
    ssize_t n = recv(FFd, B.data() + got, N - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool TRawClient::ReadFrame(Byte& Seq, TBytes& Payload, int TimeoutMs) {
  TBytes h;
  if (!ReadExact(h, 4, TimeoutMs)) return false;
  // The length is little-endian and the number follows it: 05 00 00 01 announces 5 bytes with
  // sequence 1.
  size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
  Seq = h[3];
  return ReadExact(Payload, len, TimeoutMs);
}

bool TRawClient::PeerClosed(int TimeoutMs) {
  pollfd p{FFd, POLLIN, 0};
  if (poll(&p, 1, TimeoutMs) <= 0) return false;
  Byte b;
  // Pending data gives false and loses one byte to this read; a reset gives false too, as recv
  // then returns -1.
  return recv(FFd, &b, 1, 0) == 0;
}

void TRawClient::ShutdownAndDrain(int TimeoutMs) {
  if (FFd < 0) return;
  shutdown(FFd, SHUT_WR);
  Byte b[4096];
  for (;;) {
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, TimeoutMs) <= 0) break;
    if (recv(FFd, b, sizeof b, 0) <= 0) break;
  }
  Close();
}

void TRawClient::Close() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
}

TBytes SSLRequestPayload(tarn::Cardinal Caps) {
  TBytes p;
  PutInt(p, Caps, 4);
  PutInt(p, 16777216, 4);
  p.push_back(45);  // utf8mb4_general_ci
  // The filler brings 4 + 4 + 1 bytes up to 32.
  p.insert(p.end(), 23, 0);
  return p;
}

}  // namespace tarn_test
