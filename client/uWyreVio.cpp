/*
 * Carries a MySQL client connection over a TCP socket, in plain form or inside a TLS session.
 * VioOpen resolves the host, connects and waits for the server to speak; SwitchToSSL may then wrap
 * the same descriptor in a TVioSSL. VioRead serves small reads from a read-ahead cache, which it
 * refills through ReadSocket or ReadSSL, while VioWrite sends directly. Waits for incoming data go
 * through a select-based poll that uses the connection's time-out. System errors land in a
 * per-thread variable, which the retry queries inspect after a failed call.
 */
#include "client/uWyreVio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/uWyreErrors.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SyncObjs.h"

namespace tarn {

namespace {

// One value per thread, shared by all connections used on it. It holds errno values and, after a
// failed lookup, getaddrinfo codes.
thread_local Integer tLastSystemError = 0;

// 16384 bytes is also the most plaintext one TLS record may carry, so one SSL_read can take a
// whole record into the cache.
constexpr Integer kCacheSize = 16384;
constexpr Integer kDrainChunk = 256;
constexpr Integer kSSLErrorWantRead = 2;  // SSL_ERROR_WANT_READ

// File names arrive as NUL-terminated bytes; the TLS binding takes text.
String FileNameOf(const TBytes& B) {
  // Stops at the first NUL, or takes the whole array when there is none; an empty array gives an
  // empty name, meaning not given.
  size_t n = 0;
  while (n < B.size() && B[n] != 0) ++n;
  return String(reinterpret_cast<const char*>(B.data()), n);
}

}  // namespace

Integer VioLastSystemError() { return tLastSystemError; }
void VioSetLastSystemError(Integer Error) { tLastSystemError = Error; }

// Unlike the system call of the same name, it returns -1 on a time-out as well as on an error, so
// callers test for a result above 0. Negative Milliseconds wait without limit and 0 only checks
// the present state.
int poll(int Descriptor, int Events, Int64 Milliseconds) {
  // FD_SET on a descriptor outside 0 to FD_SETSIZE - 1 would write beyond the set.
  if (Descriptor < 0 || Descriptor >= FD_SETSIZE) return -1;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Descriptor, &set);
  fd_set* rd = (Events & POLLIN) ? &set : nullptr;
  fd_set* wr = (Events & POLLOUT) ? &set : nullptr;
  fd_set* ex = (Events & POLLPRI) ? &set : nullptr;
  timeval tv{};
  timeval* ptv = nullptr;
  if (Milliseconds >= 0) {
    // 1500 ms becomes 1 s and 500000 microseconds.
    tv.tv_sec = static_cast<time_t>(Milliseconds / 1000);
    tv.tv_usec = static_cast<suseconds_t>((Milliseconds % 1000) * 1000);
    ptv = &tv;
  }
  int r = ::select(Descriptor + 1, rd, wr, ex, ptv);
  if (r > 0) return r;
  if (r == 0) return -1;
  return r;
}

TMysqlVio::TMysqlVio() = default;

TMysqlVio::~TMysqlVio() {
  // Both conditions matter: SwitchToSSL sets the type to closed during the handshake while the
  // descriptor is still open.
  if (FType != VIO_CLOSED || FSd >= 0) VioClose();
}

// Drops the connection at once, without the close_notify or draining of VioClose. The session goes
// before the descriptor it works on.
void TMysqlVio::ResetClosed() {
  FSSL.reset();
  if (FSd >= 0) ::close(static_cast<int>(FSd));
  FSd = -1;
  FType = VIO_CLOSED;
  FFcntlMode = 0;
  FCacheStart = FCacheEnd = 0;
  // A new socket starts without a receive time-out; a stale value here would make
  // SetReceiveTimeout skip a call it needs.
  FReceiveTimeoutMs = 0;
}

void TMysqlVio::FailOpen(Cardinal ErrNo, const String& Text) {
  ResetClosed();
  FLastErrNo = ErrNo;
  FLastErrorStr = Text;
}

// Returns 0 on success. Failures after the first checks go through FailOpen, which also closes a
// socket already stored in FSd, so the object can be opened again.
Integer TMysqlVio::VioOpen(TEnumVioType Type, const String& Host, const String& /*UnixSocket*/,
                           Word Port, Cardinal Timeout, bool /*TrySock*/) {
  if (FType != VIO_CLOSED) return VIO_OPEN_ALREADY_OPEN;
  FTimeout = static_cast<Integer>(Timeout);
  // Zero remains only when time-outs are switched off; otherwise it would make waits expire
  // immediately.
  if (!FNoTimeOut && FTimeout == 0) FTimeout = VIO_DEFAULT_TIMEOUT;
  if (Type == VIO_TYPE_SSL) return VIO_OPEN_SSL_REQUESTED;
  if (Port == 0) Port = MYSQL_PORT;
  const String host = Host.empty() ? String("127.0.0.1") : Host;

  addrinfo hints{};
  // A colon marks an IPv6 address such as ::1; other names and addresses are looked up as IPv4
  // only.
  hints.ai_family = host.find(':') != String::npos ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  const String service = std::to_string(Port);
  tLastSystemError = 0;
  int g = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (g != 0 || res == nullptr) {
    // EAI_SYSTEM means that the real cause is in errno; other codes are kept as they are.
    tLastSystemError = g == EAI_SYSTEM ? errno : g;
    if (res) ::freeaddrinfo(res);
    FailOpen(CR_UNKNOWN_HOST, Format(ClientErrorText(CR_UNKNOWN_HOST), host, tLastSystemError));
    return VIO_OPEN_NO_HOST_OR_GREETING;
  }
  // Close-on-exec: a child process must not inherit the connection.
  int sd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sd < 0) {
    tLastSystemError = errno;
    ::freeaddrinfo(res);
    FailOpen(CR_IPSOCK_ERROR, Format(ClientErrorText(CR_IPSOCK_ERROR), tLastSystemError));
    return VIO_OPEN_NO_SOCKET;
  }
  FFcntlMode = ::fcntl(sd, F_GETFL);
  // From here on the object owns the descriptor, so FailOpen and the destructor will close it.
  FSd = sd;
  FType = VIO_TYPE_TCPIP;
  FCacheStart = FCacheEnd = 0;
  int c;
  do {
    c = ::connect(sd, res->ai_addr, res->ai_addrlen);
  } while (c != 0 && errno == EINTR);
  // Saved before freeaddrinfo, which may change errno.
  if (c != 0) tLastSystemError = errno;
  ::freeaddrinfo(res);
  if (c != 0) {
    FailOpen(CR_CONN_HOST_ERROR, Format(ClientErrorText(CR_CONN_HOST_ERROR), host, tLastSystemError));
    return VIO_OPEN_REFUSED;
  }
  FastSend();
  KeepAlive(true);
  // The server speaks first in this protocol, so a connection counts as open only once its
  // greeting is readable. The wait consumes nothing; the first VioRead gets those bytes.
  if (FTimeout != 0 && !VioPollRead(static_cast<Cardinal>(FTimeout))) {
    FailOpen(CR_CONN_HOST_ERROR, Format(ClientErrorText(CR_CONN_HOST_ERROR), host, tLastSystemError));
    return VIO_OPEN_NO_HOST_OR_GREETING;
  }
  if (FNoTimeOut) VioBlocking(true);
  FHost = host;
  FHPipe = 0;
  FLastErrorStr.clear();
  FLastErrNo = 0;
  return 0;
}

// Returns -1 when shutting down or closing the socket fails, yet the object still ends up closed.
// Closing a closed connection returns 0.
Integer TMysqlVio::VioClose(bool Drain) {
  if (FType == VIO_CLOSED && FSd < 0) return 0;
  Integer r = 0;
  // close_notify goes out while the descriptor is still ours.
  if (FSSL) {
    FSSL->Shutdown();
    FSSL.reset();
  }
  if (FSd >= 0) {
    const int sd = static_cast<int>(FSd);
    // Ends only the sending side, so the peer sees the end of the stream while its remaining data
    // can still be received.
    if (::shutdown(sd, SHUT_WR) != 0) r = -1;
    VioBlocking(false);
    // Drain what the server still sends, but never wait past the time-out.
    const Int64 limitMs = static_cast<Int64>(FTimeout > 0 ? FTimeout : VIO_DEFAULT_TIMEOUT) * 1000;
    const uint64_t deadline = MonotonicTickMs() + static_cast<uint64_t>(limitMs);
    Byte scratch[kDrainChunk];
    // Drain does not change inside the loop; it ends at the deadline, when nothing arrives in
    // time, or when recv reports the end or an error.
    while (Drain) {
      Sleep(1);
      const uint64_t now = MonotonicTickMs();
      if (now >= deadline) break;
      if (poll(sd, POLLIN, static_cast<Int64>(deadline - now)) <= 0) break;
      ssize_t n = ::recv(sd, scratch, sizeof scratch, 0);
      if (n <= 0) break;
    }
    if (::close(sd) != 0) r = -1;
  }
  FType = VIO_CLOSED;
  FSd = -1;
  FHPipe = -1;
  FFcntlMode = 0;
  FCacheStart = FCacheEnd = 0;
  FReceiveTimeoutMs = 0;
  return r;
}

// Returns 0 when the peer has closed. An interrupted call is repeated only without time-outs;
// otherwise the caller gets -1 and can ask VioShouldRetry.
Integer TMysqlVio::ReadSocket(void* Buffer, Integer Size) {
  ssize_t n;
  do {
    n = ::recv(static_cast<int>(FSd), Buffer, static_cast<size_t>(Size), 0);
  } while (n < 0 && errno == EINTR && FNoTimeOut);
  if (n < 0) tLastSystemError = errno;
  return static_cast<Integer>(n);
}

Integer TMysqlVio::ReadSSL(void* Buffer, Integer Size) {
  if (FNoTimeOut) {
    // Lifts a limit that an earlier bounded read may have left on the socket.
    SetReceiveTimeout(0);
    return FSSL->Read(Buffer, Size);
  }
  // SSL_read waits in the OS, and readable bytes may be no application
  // data (session tickets): wait, and bound the socket's own wait, with
  // what is left of the time-out.
  const uint64_t deadline = MonotonicTickMs() + static_cast<uint64_t>(FTimeout) * 1000;
  for (;;) {
    if (FSSL->Pending() == 0) {
      const uint64_t now = MonotonicTickMs();
      if (now >= deadline) return -1;
      const Int64 left = static_cast<Int64>(deadline - now);
      if (poll(static_cast<int>(FSd), POLLIN, left) <= 0) return -1;
      // The value is at least 1 here, which matters because 0 would mean no limit.
      SetReceiveTimeout(left);
    }
    tLastSystemError = 0;
    const Integer r = FSSL->Read(Buffer, Size);
    // Only -2, a record without application data or an expired socket wait, leads to another
    // round; data, a clean close and other errors go to the caller.
    if (r != -kSSLErrorWantRead) return r;
  }
}

// May return fewer bytes than asked for, so callers needing an exact count must loop. Cached bytes
// go out first, even for large reads, to keep the stream in order.
Integer TMysqlVio::VioRead(void* Buffer, Integer Size) {
  if (FType == VIO_CLOSED || Size < 0) return -1;
  tLastSystemError = 0;
  if (FCacheEnd > FCacheStart) {
    const Integer n = std::min(Size, FCacheEnd - FCacheStart);
    std::memcpy(Buffer, FCache.get() + FCacheStart, static_cast<size_t>(n));
    FCacheStart += n;
    return n;
  }
  const bool tls = FType == VIO_TYPE_SSL;
  if (tls && !FSSL) return -1;
  // TLS is left out because ReadSSL does its own waiting.
  if (!tls && !FNoTimeOut && !VioPollRead(static_cast<Cardinal>(FTimeout))) return -1;
  // Large reads go straight to the caller; small ones fill the read-ahead
  // (over TLS a whole record, which holds many packets).
  if (Size >= kCacheSize) return tls ? ReadSSL(Buffer, Size) : ReadSocket(Buffer, Size);
  if (!FCache) FCache.reset(new Byte[kCacheSize]);
  const Integer n = tls ? ReadSSL(FCache.get(), kCacheSize) : ReadSocket(FCache.get(), kCacheSize);
  if (n <= 0) return n;
  const Integer k = std::min(Size, n);
  std::memcpy(Buffer, FCache.get(), static_cast<size_t>(k));
  // If 4 bytes are wanted and 100 arrive, the caller gets 4 and the range 4 to 100 stays for later
  // reads.
  FCacheStart = k;
  FCacheEnd = n;
  return k;
}

// Makes a single attempt and may send less than Size; the caller must send the rest.
Integer TMysqlVio::VioWrite(const void* Buffer, Integer Size) {
  if (FType == VIO_CLOSED || Size < 0) return -1;
  tLastSystemError = 0;
  if (FType == VIO_TYPE_SSL) return FSSL ? FSSL->Write(Buffer, Size) : -1;
  // MSG_NOSIGNAL: a peer that went away is an error, not a signal.
  ssize_t n = ::send(static_cast<int>(FSd), Buffer, static_cast<size_t>(Size), MSG_NOSIGNAL);
  if (n < 0) {
    tLastSystemError = errno;
    return -1;
  }
  return static_cast<Integer>(n);
}

// Bytes in the cache or already decrypted are checked before the socket, since select sees only
// what the kernel holds and could wait for data that has already arrived.
bool TMysqlVio::VioPollRead(Cardinal Seconds) {
  if (FType == VIO_TYPE_NAMEDPIPE) return true;
  if (FType == VIO_CLOSED && FSd < 0) return false;
  if (FSd < 0) return false;
  if (FCacheEnd > FCacheStart) return true;
  if (FSSL && FSSL->Pending() > 0) return true;
  int r;
  do {
    tLastSystemError = 0;
    r = poll(static_cast<int>(FSd), POLLIN, static_cast<Int64>(Seconds) * 1000);
    if (r < -1) tLastSystemError = errno;
  } while (r < -1 && tLastSystemError == EINTR);
  return r > 0;
}

Integer TMysqlVio::VioBlocking(bool Blocking) {
  if (FType == VIO_CLOSED && FSd < 0) return -1;
  if (FSd < 0) return 0;
  if (!Blocking) return 0;  // sockets stay blocking; waits are done with select
  const NativeInt old = FFcntlMode;
  FFcntlMode &= ~static_cast<NativeInt>(O_NONBLOCK);
  // The system call is needed only if O_NONBLOCK was actually set.
  if (old == FFcntlMode) return 0;
  return ::fcntl(static_cast<int>(FSd), F_SETFL, static_cast<int>(FFcntlMode));
}

// Zero removes the limit. The value is remembered only after success, so a failed call is tried
// again next time.
void TMysqlVio::SetReceiveTimeout(Int64 Milliseconds) {
  if (Milliseconds == FReceiveTimeoutMs || FSd < 0) return;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(Milliseconds / 1000);
  tv.tv_usec = static_cast<suseconds_t>((Milliseconds % 1000) * 1000);
  if (::setsockopt(static_cast<int>(FSd), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0)
    FReceiveTimeoutMs = Milliseconds;
}

// Must be asked on the thread that made the failed call, before another operation there overwrites
// the error.
bool TMysqlVio::VioShouldRetry() const {
  return FType != VIO_CLOSED && (tLastSystemError == EAGAIN || tLastSystemError == EINTR);
}

bool TMysqlVio::VioIntrerupted() const { return tLastSystemError == EINTR; }

// Needs a successful VioOpen first, which supplies the socket and FHost. Cipher carries the wanted
// list in and the negotiated name out, and keeps its value on failure. A failed handshake closes
// the connection; there is no return to plain traffic.
void TMysqlVio::SwitchToSSL(const TBytes& Key, const TBytes& Cert, const TBytes& CA,
                            const TBytes& CAPath, String& Cipher, TTLSVersion TLSVersion,
                            Cardinal Timeout) {
  if (FType == VIO_CLOSED || FType == VIO_TYPE_NAMEDPIPE || FSd < 0) return;
  auto fail = [this](Cardinal No, const String& Text) {
    ResetClosed();
    FLastErrNo = No;
    FLastErrorStr = Text;
  };
  // Bytes read ahead before the handshake would belong to no one.
  if (FCacheEnd > FCacheStart) {
    fail(CR_SERVER_HANDSHAKE_ERR, ClientErrorText(CR_SERVER_HANDSHAKE_ERR));
    return;
  }
  TSSLParams p;
  p.Key = FileNameOf(Key);
  p.Cert = FileNameOf(Cert);
  p.CA = FileNameOf(CA);
  p.CAPath = FileNameOf(CAPath);
  p.Cipher = Cipher;
  p.TLSVersion = TLSVersion;
  p.Host = FHost;
  // Makes VioRead and VioWrite refuse work until the session is in place; FSd stays set, so the
  // descriptor is not lost.
  FType = VIO_CLOSED;  // for the duration of the handshake
  TSSLError err;
  std::unique_ptr<TVioSSL> s;
  try {
    s = TVioSSL::Open(static_cast<int>(FSd), p, Timeout, err);
  } catch (const std::exception& e) {
    // The libraries could not be loaded.
    err.Code = CR_SERVER_HANDSHAKE_ERR;
    err.Text = e.what();
  }
  if (!s) {
    if (err.Code == 0) {
      err.Code = CR_SERVER_HANDSHAKE_ERR;
      err.Text = ClientErrorText(CR_SERVER_HANDSHAKE_ERR);
    }
    // TVioSSL does not own the descriptor, so it is closed here.
    fail(err.Code, err.Text);
    return;
  }
  FSSL = std::move(s);
  FType = VIO_TYPE_SSL;
  FastSend();
  KeepAlive(true);
  Cipher = FSSL->CipherName();
}

// TCP_NODELAY sends small packets at once instead of holding them back for earlier
// acknowledgements.
Integer TMysqlVio::FastSend() {
  if (FSd < 0) return -1;
  int on = 1;
  return ::setsockopt(static_cast<int>(FSd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0
                                                                                              : -1;
}

void TMysqlVio::KeepAlive(bool On) {
  if (FSd < 0) return;
  int v = On ? 1 : 0;
  ::setsockopt(static_cast<int>(FSd), SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
}

void TMysqlVio::SetNoTimeOut(bool Value) {
  // With time-outs back on, a zero would make ReadSSL's deadline pass at once.
  if (!Value && FTimeout == 0) FTimeout = VIO_DEFAULT_TIMEOUT;
  FNoTimeOut = Value;
  if (Value && FType == VIO_TYPE_TCPIP) VioBlocking(true);
}

}  // namespace tarn
