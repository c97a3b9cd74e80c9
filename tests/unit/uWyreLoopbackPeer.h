/*
 * Lets a test play the remote end of a TCP connection and build or take apart the packets that
 * cross it. The constructor binds and listens, the code under test connects to Port(), and
 * Accept() then yields the one descriptor that the send and receive methods share. Failures show
 * up as false, short or empty results rather than exceptions, so a test should check Ok() before
 * using the port. The free functions after the class hold no state: they frame payloads, generate
 * test data, and measure descriptors and time.
 */
#pragma once
// A raw loopback peer for the socket and packet layer tests: a listener on
// 127.0.0.1 (or ::1) at an ephemeral port, and blocking byte I/O on the
// accepted connection, with no protocol knowledge of its own.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "framework/rtl/Types.h"

namespace tarn_test {

using tarn::Byte;
using tarn::TBytes;

// Owns two descriptors, the listener and the current connection, with -1 marking each as closed.
// Copying is deleted because two owners would close the same descriptors twice.
class TLoopbackPeer {
 public:
  explicit TLoopbackPeer(bool IPv6 = false) {
    FListen = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) return;
    int on = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int r;
    if (IPv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      r = ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      r = ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The backlog lets a client's connect complete before Accept() is called, so a single thread
    // can connect first and accept afterwards.
    if (r != 0 || ::listen(FListen, 8) != 0) {
      ::close(FListen);
      FListen = -1;
      return;
    }
    // The bind address left the port at 0, so the kernel chose one; getsockname is how the number
    // is learned, in network byte order.
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&s), &len);
    FPort = ntohs(IPv6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  ~TLoopbackPeer() {
    CloseConn();
    if (FListen >= 0) ::close(FListen);
  }
  TLoopbackPeer(const TLoopbackPeer&) = delete;
  TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

  bool Ok() const { return FListen >= 0; }
  tarn::Word Port() const { return FPort; }
  int Fd() const { return FFd; }

  // Waits up to TimeoutMs for a client. After CloseListener() the descriptor is -1, which poll
  // ignores, so the call waits out the timeout and returns false.
  bool Accept(int TimeoutMs = 5000) {
    pollfd p{FListen, POLLIN, 0};
    if (::poll(&p, 1, TimeoutMs) <= 0) return false;
    FFd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    return FFd >= 0;
  }
  // Resetting to -1 makes a second call, or the destructor after it, harmless.
  void CloseConn() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  // The established connection stays usable; Ok() turns false, while Port() keeps returning the
  // old number.
  void CloseListener() {
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
  }

  bool Send(const TBytes& B) { return Send(B.data(), B.size()); }
  bool Send(const Byte* P, size_t N) {
    while (N > 0) {
      // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return instead of a SIGPIPE that would kill the test
      // process.
      ssize_t n = ::send(FFd, P, N, MSG_NOSIGNAL);
      if (n <= 0) return false;
      P += n;
      N -= static_cast<size_t>(n);
    }
    return true;
  }
  // Exactly N bytes, or fewer when the connection ends or TimeoutMs passes.
  TBytes Recv(size_t N, int TimeoutMs = 5000) {
    TBytes out(N);
    size_t got = 0;
    // One deadline covers the whole call, so data trickling in does not restart the timeout.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (got < N) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      pollfd p{FFd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      ssize_t n = ::recv(FFd, out.data() + got, N - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }
  // What arrives within TimeoutMs, without waiting for more.
  TBytes RecvAvailable(int TimeoutMs = 100) {
    TBytes out;
    Byte b[65536];
    pollfd p{FFd, POLLIN, 0};
    while (::poll(&p, 1, TimeoutMs) > 0) {
      ssize_t n = ::recv(FFd, b, sizeof b, 0);
      if (n <= 0) break;
      out.insert(out.end(), b, b + n);
      // Once something has arrived, a 20 ms quiet gap ends the collection.
      TimeoutMs = 20;
    }
    return out;
  }

 private:
  int FListen = -1;
  int FFd = -1;
  tarn::Word FPort = 0;
};

// An ordinary packet: 3-byte length, sequence number, payload.
inline TBytes Packet(const TBytes& Payload, Byte Seq) {
  // The length goes low byte first and excludes the four header bytes: 300 payload bytes give 2C
  // 01 00. Only 24 bits are kept, so a payload must stay below 16 MiB.
  TBytes b{static_cast<Byte>(Payload.size()), static_cast<Byte>(Payload.size() >> 8),
           static_cast<Byte>(Payload.size() >> 16), Seq};
  b.insert(b.end(), Payload.begin(), Payload.end());
  return b;
}

// A compressed packet carrying Inner, stored or deflated with zlib, with a
// given uncompressed-length field (-1: the true one).
inline TBytes CompressedPacket(const TBytes& Inner, Byte Seq, bool Deflate, long UncompLen = -1) {
  TBytes body = Inner;
  // A stored body keeps 0 here, which sets it apart from a deflated one.
  long ulen = 0;
  if (Deflate) {
    // n enters compress as the buffer's capacity and comes back as the compressed size, hence the
    // second resize.
    uLongf n = compressBound(Inner.size());
    body.resize(n);
    ::compress(body.data(), &n, Inner.data(), Inner.size());
    body.resize(n);
    ulen = static_cast<long>(Inner.size());
  }
  // Any value from 0 up replaces the computed field, so a test can send a header that disagrees
  // with its body.
  if (UncompLen >= 0) ulen = UncompLen;
  TBytes b{static_cast<Byte>(body.size()), static_cast<Byte>(body.size() >> 8),
           static_cast<Byte>(body.size() >> 16), Seq,
           static_cast<Byte>(ulen), static_cast<Byte>(ulen >> 8), static_cast<Byte>(ulen >> 16)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The inflated payload of a compressed packet's body.
inline TBytes Inflate(const TBytes& Body, size_t Length) {
  TBytes out(Length);
  uLongf n = Length;
  // Length is the output capacity: data that inflates to more fails and yields an empty result,
  // while shorter data is trimmed to its real size.
  if (::uncompress(out.data(), &n, Body.data(), Body.size()) != Z_OK) return {};
  out.resize(n);
  return out;
}

// Payload bytes that differ from position to position (catches misplaced joins).
inline TBytes Pattern(size_t N, unsigned Seed = 7) {
  TBytes b(N);
  uint32_t x = Seed;
  for (size_t i = 0; i < N; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a given seed repeats the same bytes everywhere;
    // seed 7 starts with 6C.
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<Byte>(x >> 16);
  }
  return b;
}

inline TBytes Text(const std::string& S) { return TBytes(S.begin(), S.end()); }

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so compare
// two calls rather than reading one as an exact total.
inline int OpenDescriptorCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Since must come from steady_clock, which clock adjustments do not move; fractions of a
// millisecond are dropped.
inline long long ElapsedMs(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               Since)
      .count();
}

}  // namespace tarn_test
