#pragma once
// The byte stream of one server connection: a TCP/IP socket (IPv4 or IPv6),
// optionally switched to TLS, with readability waits, time-outs and a bounded
// close. It also keeps the connection's last error number and text, which
// the packet and client layers store and read back. Nothing here raises.
#include <memory>

#include "client/TarnTypes.h"
#include "client/uWyreCT.h"
#include "client/uWyreSSL.h"
#include "framework/rtl/Types.h"

namespace tarn {

// Results of VioOpen.
constexpr Integer VIO_OPEN_ALREADY_OPEN = -20;
constexpr Integer VIO_OPEN_SSL_REQUESTED = -2;
constexpr Integer VIO_OPEN_NO_HOST_OR_GREETING = -7;
constexpr Integer VIO_OPEN_REFUSED = -6;
constexpr Integer VIO_OPEN_NO_SOCKET = -8;

// The time-out used when time-outs are on but none was given (seconds).
constexpr Integer VIO_DEFAULT_TIMEOUT = 30;

// The calling thread's last system error of a socket call (0 after a wait
// that timed out); cleared before every read and write.
Integer VioLastSystemError();
void VioSetLastSystemError(Integer Error);

// Waits with select for one descriptor: Events is POLLIN (read set), POLLOUT
// (write set) or POLLPRI (exception set); a negative Milliseconds waits
// without limit. 1 when the descriptor has the event, -1 on time-out, else
// the negative result of select.
int poll(int Descriptor, int Events, Int64 Milliseconds);

class TMysqlVio {
 public:
  TMysqlVio();
  virtual ~TMysqlVio();
  TMysqlVio(const TMysqlVio&) = delete;
  TMysqlVio& operator=(const TMysqlVio&) = delete;

  // 0, or one of the VIO_OPEN_* codes with FLastErrNo/FLastErrorStr set
  // (2003, 2004, 2005). Every kind but VIO_TYPE_SSL opens TCP/IP; port 0 is
  // 3306, an empty host is "127.0.0.1", a host with ':' is IPv6. With a
  // time-out the server's greeting must start to arrive within it. No
  // descriptor stays open after a failure. UnixSocket and TrySock are unused.
  Integer VioOpen(TEnumVioType Type, const String& Host, const String& UnixSocket, Word Port,
                  Cardinal Timeout, bool TrySock);
  // 0, or -1 when shutting down or closing the descriptor failed. Sends the
  // TLS close_notify first, then drains what the server still sends for at
  // most the time-out (VIO_DEFAULT_TIMEOUT when none). A closed stream: 0.
  Integer VioClose() { return VioClose(true); }
  // Drain false closes at once: for a stream that is already broken, where
  // whatever the server still sends means nothing.
  Integer VioClose(bool Drain);
  // Bytes read (> 0), 0 at end of stream, -1 on a closed stream or a wait
  // that timed out or failed; over TLS the negated SSL_get_error code of a
  // failed read. Unless FNoTimeOut, waits at most FTimeout seconds.
  Integer VioRead(void* Buffer, Integer Size);
  // Bytes written, -1 on a closed stream or a failed send; over TLS the
  // result of SSL_write.
  Integer VioWrite(const void* Buffer, Integer Size);
  // The bytes read ahead and not yet taken, Count of them, for a reader
  // that takes a whole packet at once; VioSkipBuffered(N) takes N of them.
  const Byte* VioBuffered(Integer& Count) const {
    Count = FCacheEnd - FCacheStart;
    return FCache.get() + FCacheStart;
  }
  void VioSkipBuffered(Integer N) { FCacheStart += N; }
  // True when data can be read within Seconds.
  bool VioPollRead(Cardinal Seconds);
  // Sockets stay blocking: true clears O_NONBLOCK. 0 when nothing had to
  // change or the change worked, -1 on a closed stream, else fcntl's result.
  Integer VioBlocking(bool Blocking);
  // The stream is open and the last system error is EAGAIN or EINTR.
  bool VioShouldRetry() const;
  // The last system error is EINTR.
  bool VioIntrerupted() const;

  // TLS over the open socket, the SSL request having been sent. Key, Cert,
  // CA and CAPath are file names (UTF-8, a trailing NUL allowed; empty: not
  // given). Cipher is the cipher list on entry and the negotiated cipher's
  // name after success. The handshake waits at most Timeout seconds (0: no
  // limit). Success shows as FType == VIO_TYPE_SSL. On failure the socket is
  // closed (FType VIO_CLOSED, FSd -1) and FLastErrNo/FLastErrorStr hold the
  // TLS error (an OpenSSL code and text, or a client error number).
  void SwitchToSSL(const TBytes& Key, const TBytes& Cert, const TBytes& CA, const TBytes& CAPath,
                   String& Cipher, TTLSVersion TLSVersion, Cardinal Timeout);

  // 0, or -1 when switching off Nagle's algorithm fails.
  Integer FastSend();
  void KeepAlive(bool On);
  // False switches time-outs on (FTimeout 30 when it was 0).
  void SetNoTimeOut(bool Value);
  String GetLastErrorStr() const { return FLastErrorStr; }
  void SetLastErrorStr(const String& Text) { FLastErrorStr = Text; }

  // The TLS session while TLS is in use, else nullptr.
  TVioSSL* SSLSession() const { return FSSL.get(); }

  NativeInt FSd = -1;
  NativeInt FHPipe = -1;
  NativeInt FFcntlMode = 0;
  TEnumVioType FType = VIO_CLOSED;
  String FLastErrorStr;
  Cardinal FLastErrNo = 0;
  // The TLS session, which owns its connector (context and method).
  std::unique_ptr<TVioSSL> FSSL;
  Integer FTimeout = 0;
  bool FNoTimeOut = true;

 private:
  void ResetClosed();
  void FailOpen(Cardinal ErrNo, const String& Text);
  Integer ReadSocket(void* Buffer, Integer Size);
  // One TLS read, bounded by the time-out unless FNoTimeOut.
  Integer ReadSSL(void* Buffer, Integer Size);
  // SO_RCVTIMEO of the socket (0: none); set only for reads over TLS.
  void SetReceiveTimeout(Int64 Milliseconds);

  String FHost;  // the name or address connected to (the TLS host check)
  // Read-ahead of the stream (plain or decrypted): small reads are served
  // from here, so that a packet header and its payload cost one system call
  // or one TLS read.
  std::unique_ptr<Byte[]> FCache;
  Integer FCacheStart = 0;
  Integer FCacheEnd = 0;
  Int64 FReceiveTimeoutMs = 0;
};

}  // namespace tarn
