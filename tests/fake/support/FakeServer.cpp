/*
 * Plays the server side of a packet protocol from a script. Calls such as Send, Expect and
 * StartTLS only queue steps; Start launches one thread that runs them, and Finish waits for it,
 * stops it and returns the problems found. On that thread Run accepts the scripted connections in
 * order and passes their steps to RunStep, which does the framing, TLS and compression through a
 * TConn. The script must be complete before Start, because the thread reads it without a lock.
 * While the thread runs, problems, unrun steps and the done flag are guarded by FMutex.
 */
#include "tests/fake/support/FakeServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>

#include "tests/fake/support/TestCerts.h"

namespace tarn_test {

namespace {

using Clock = std::chrono::steady_clock;

// The largest length a three-byte header field can hold, 16777215. A frame of exactly this length
// tells the reader that the packet goes on in the next frame.
constexpr size_t kMaxChunk = 0xFFFFFF;
// Longest single poll, and so about the longest a waiting thread takes to notice that Finish wants
// it to stop.
constexpr int kSliceMs = 20;

String Num(long long V) { return std::to_string(V); }

// Empties OpenSSL's error queue into one line. The queue belongs to the calling thread, so this
// has to run on the thread whose call failed.
String OpenSSLErrors() {
  String s;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!s.empty()) s += "; ";
    s += buf;
  }
  return s.empty() ? String("no OpenSSL error queued") : s;
}

}  // namespace

// One scripted action. All kinds share this struct, and each builder method fills just the fields
// that RunStep reads for its kind; What is the text that names the step in problem reports.
struct TFakeServer::TStep {
  enum TKind {
    kSend,
    kSendSeq,
    kSendRaw,
    kSendCompRaw,
    kExpect,
    kStartTLS,
    kCompress,
    kStall,
    kClose,
    kReset,
    kExpectClose,
    kResetSeq,
    kDo
  };
  TKind Kind = kSend;
  String What;
  TBytes Data;
  // Read for kSendSeq alone, where the builder has set it from a Byte.
  int Seq = -1;
  bool Flag = false;  // kExpect: new command; kCompress: on; kSendCompRaw: deflate
  int Ms = 0;
  // Returns what is wrong with the packet, empty when it is right.
  std::function<String(const TPacket&)> Verify;
  // Runs after Verify has accepted the packet. It returns nothing, so it cannot fail the step
  // itself.
  std::function<void(const TPacket&)> Check;
  std::function<void()> Action;
  TTLSOptions TLS;
};

// One accepted connection and its framing state.
struct TFakeServer::TConn {
  // Source of the stop flag and the step timeout, and the place where StartTLS stores its
  // findings, so the server has to outlive the connection.
  TFakeServer& Owner;
  int Fd = -1;
  SSL_CTX* Ctx = nullptr;
  SSL* Ssl = nullptr;
  // Number of the next packet in either direction: reading and sending both advance it, so a reply
  // to packet 0 goes out as packet 1.
  Byte Seq = 0;
  // The same count for the headers of compressed packets, which are numbered apart from the
  // packets inside them.
  Byte CompSeq = 0;
  bool Compressed = false;
  TBytes InBuf;  // decompressed bytes not yet taken
  bool Closed = false;
  bool Ended = false;  // nothing more can run on it

  TConn(TFakeServer& O, int F) : Owner(O), Fd(F) {}
  ~TConn() { Release(); }

  // Frees everything at once, without a TLS close notice. Each handle is cleared as it goes, so a
  // second call, such as the destructor's, does nothing more.
  void Release() {
    if (Ssl) SSL_free(Ssl);
    Ssl = nullptr;
    if (Ctx) SSL_CTX_free(Ctx);
    Ctx = nullptr;
    if (Fd >= 0) close(Fd);
    Fd = -1;
    Closed = true;
  }

  // Waits for readability (or writability) in slices, so Finish can stop it.
  bool WaitFd(short Events, int TimeoutMs, String& Why) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      if (Owner.Stopping()) {
        Why = "stopped while waiting for the client";
        return false;
      }
      pollfd p{Fd, Events, 0};
      int r = poll(&p, 1, kSliceMs);
      // A hang-up or socket error also counts as ready; the read or write that follows then finds
      // out what happened.
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) {
        Why = String("poll failed: ") + std::strerror(errno);
        return false;
      }
      if (Clock::now() >= deadline) {
        Why = "timed out waiting for the client";
        return false;
      }
    }
  }

  // > 0 bytes, 0 at the end of the stream (Why says how), -1 on failure.
  int RecvSome(Byte* Buf, size_t N, String& Why, bool* Clean = nullptr) {
    if (Clean) *Clean = false;
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling for them
    // could time out with data at hand.
    if (!(Ssl && SSL_pending(Ssl) > 0) && !WaitFd(POLLIN, Owner.FStepTimeoutMs, Why)) return -1;
    if (Ssl) {
      int r = SSL_read(Ssl, Buf, static_cast<int>(N));
      if (r > 0) return r;
      int e = SSL_get_error(Ssl, r);
      // The peer sent a TLS close notice. A connection that just ends is reported below as end of
      // stream too, but leaves Clean false.
      if (e == SSL_ERROR_ZERO_RETURN) {
        if (Clean) *Clean = true;
        Why = "the client closed the TLS session";
        return 0;
      }
      if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        Why = "the client closed the connection";
        return 0;
      }
      Why = "TLS read failed: " + OpenSSLErrors();
      return -1;
    }
    ssize_t r = recv(Fd, Buf, N, 0);
    if (r > 0) return static_cast<int>(r);
    if (r == 0) {
      Why = "the client closed the connection";
      return 0;
    }
    Why = String("recv failed: ") + std::strerror(errno);
    return -1;
  }

  // Loops because a stream read may return fewer bytes than asked for. An end of stream before N
  // bytes is a failure here, and Why then says how far it got.
  bool ReadExact(Byte* Buf, size_t N, String& Why) {
    size_t got = 0;
    while (got < N) {
      int r = RecvSome(Buf + got, N - got, Why);
      if (r <= 0) {
        if (r == 0 || got > 0) Why += " (after " + Num(got) + " of " + Num(N) + " bytes)";
        return false;
      }
      got += static_cast<size_t>(r);
    }
    return true;
  }

  bool WriteAll(const Byte* Buf, size_t N, String& Why) {
    size_t done = 0;
    while (done < N) {
      if (Ssl) {
        // SSL_write takes an int length, so one call is given at most 1 GiB and the loop sends the
        // rest.
        int r = SSL_write(Ssl, Buf + done, static_cast<int>(std::min<size_t>(N - done, 1 << 30)));
        if (r <= 0) {
          Why = "TLS write failed: " + OpenSSLErrors();
          return false;
        }
        done += static_cast<size_t>(r);
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return. SSL_write offers no
        // such flag, which is why Run also blocks SIGPIPE.
        ssize_t r = send(Fd, Buf + done, N - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          Why = String("send failed: ") + std::strerror(errno);
          return false;
        }
        done += static_cast<size_t>(r);
      }
    }
    return true;
  }

  // One compressed packet carrying Inner.
  bool WriteCompressed(const TBytes& Inner, bool Deflate, String& Why) {
    TBytes body = Inner;
    // A stated length of 0 marks a body that was stored as it is; a deflated body states its size
    // before compression.
    size_t ulen = 0;
    if (Deflate) {
      // compressBound gives the worst-case size; compress then sets n to the size really used, and
      // the buffer is cut to it.
      uLongf n = compressBound(Inner.size());
      TBytes z(n);
      if (compress(z.data(), &n, Inner.data(), Inner.size()) != Z_OK) {
        Why = "zlib compress failed";
        return false;
      }
      z.resize(n);
      body = std::move(z);
      ulen = Inner.size();
    }
    if (body.size() > kMaxChunk || ulen > kMaxChunk) {
      Why = "compressed packet too large";
      return false;
    }
    TBytes out;
    PutInt(out, body.size(), 3);
    out.push_back(CompSeq++);
    PutInt(out, ulen, 3);
    out.insert(out.end(), body.begin(), body.end());
    return WriteAll(out.data(), out.size(), Why);
  }

  // Cuts Payload into numbered frames and sends them, wrapped in compressed packets when
  // compression is on. An empty payload still makes one frame, of length 0.
  bool SendPacket(const TBytes& Payload, String& Why) {
    TBytes frames;
    size_t pos = 0, chunk;
    do {
      chunk = std::min(kMaxChunk, Payload.size() - pos);
      PutInt(frames, chunk, 3);
      frames.push_back(Seq++);
      frames.insert(frames.end(), Payload.begin() + pos, Payload.begin() + pos + chunk);
      pos += chunk;
    } while (chunk == kMaxChunk);
    // The loop above ends only on a frame shorter than the maximum, so a payload of exactly
    // 16777215 bytes is followed by an empty frame that marks its end.
    if (!Compressed) return WriteAll(frames.data(), frames.size(), Why);
    // Compressed packets ignore frame borders. The payload of 16777215 bytes gives 16777223 framed
    // bytes with its two headers, sent as a piece of 16777215 and one of 8; pieces under 50 bytes
    // are stored, not deflated.
    for (size_t p = 0; p < frames.size(); p += kMaxChunk) {
      TBytes piece(frames.begin() + p, frames.begin() + std::min(frames.size(), p + kMaxChunk));
      if (!WriteCompressed(piece, piece.size() >= 50, Why)) return false;
    }
    return true;
  }

  // Reads one compressed packet into InBuf.
  bool ReadCompressed(String& Why) {
    Byte h[7];
    if (!ReadExact(h, 7, Why)) return false;
    // Lengths are little-endian: the bytes 05 01 00 give 5 + 256 = 261.
    size_t clen = h[0] | (h[1] << 8) | (h[2] << 16);
    size_t ulen = h[4] | (h[5] << 8) | (h[6] << 16);
    if (h[3] != CompSeq) {
      Why = "compressed packet with sequence number " + Num(h[3]) + ", expected " + Num(CompSeq);
      return false;
    }
    ++CompSeq;
    TBytes body(clen);
    if (clen && !ReadExact(body.data(), clen, Why)) return false;
    if (ulen == 0) {
      InBuf.insert(InBuf.end(), body.begin(), body.end());
      return true;
    }
    TBytes out(ulen);
    uLongf n = ulen;
    // uncompress fails when the data needs more room than ulen; the check of n catches data that
    // inflates to less.
    if (uncompress(out.data(), &n, body.data(), body.size()) != Z_OK || n != ulen) {
      Why = "compressed packet does not inflate to its stated " + Num(ulen) + " bytes";
      return false;
    }
    InBuf.insert(InBuf.end(), out.begin(), out.end());
    return true;
  }

  // Reads one frame and appends its body to Payload, so that the frames of a long packet join up.
  // Len and S return its header, which ReadPacket uses to find the end and check the order.
  bool ReadFrame(size_t& Len, Byte& S, TBytes& Payload, String& Why) {
    if (!Compressed) {
      Byte h[4];
      if (!ReadExact(h, 4, Why)) return false;
      Len = h[0] | (h[1] << 8) | (h[2] << 16);
      S = h[3];
      size_t old = Payload.size();
      Payload.resize(old + Len);
      return Len == 0 || ReadExact(Payload.data() + old, Len, Why);
    }
    // A frame may span several compressed packets, and one compressed packet may hold several
    // frames. InBuf is filled until the header, then the whole frame, is there; what is left over
    // stays for the next call.
    while (InBuf.size() < 4) {
      if (!ReadCompressed(Why)) return false;
    }
    Len = InBuf[0] | (InBuf[1] << 8) | (InBuf[2] << 16);
    while (InBuf.size() < 4 + Len) {
      if (!ReadCompressed(Why)) return false;
    }
    S = InBuf[3];
    Payload.insert(Payload.end(), InBuf.begin() + 4, InBuf.begin() + 4 + Len);
    InBuf.erase(InBuf.begin(), InBuf.begin() + 4 + Len);
    return true;
  }

  // Joins frames until one is shorter than the maximum. P.Seq keeps the number of the first frame.
  bool ReadPacket(TPacket& P, String& Why) {
    P = TPacket();
    bool first = true;
    size_t len;
    do {
      Byte s = 0;
      if (!ReadFrame(len, s, P.Payload, Why)) return false;
      if (first) P.Seq = s;
      first = false;
      // With compression on, the order is checked by ReadCompressed on the outer header, and the
      // inner numbers are not compared.
      if (!Compressed) {
        if (s != Seq) {
          Why = "packet with sequence number " + Num(s) + ", expected " + Num(Seq);
          return false;
        }
        ++Seq;
      }
    } while (len == kMaxChunk);
    return true;
  }

  // Runs the server side of the handshake on the open socket, with the test certificate and key
  // unless O brings its own. After a failure, Ctx and Ssl stay set until Release frees them.
  bool StartTLS(const TTLSOptions& O, String& Why) {
    const TTestPKI& pki = TTestPKI::Get();
    Ctx = SSL_CTX_new(TLS_server_method());
    if (!Ctx) {
      Why = "SSL_CTX_new: " + OpenSSLErrors();
      return false;
    }
    X509* cert = O.Cert ? O.Cert : pki.ServerCert;
    EVP_PKEY* key = O.Key ? O.Key : pki.ServerKey;
    if (SSL_CTX_use_certificate(Ctx, cert) != 1 || SSL_CTX_use_PrivateKey(Ctx, key) != 1) {
      Why = "server certificate: " + OpenSSLErrors();
      return false;
    }
    // Makes a client certificate compulsory: the handshake fails if the client sends none or one
    // that does not verify against this CA.
    if (O.ClientCA) {
      X509_STORE_add_cert(SSL_CTX_get_cert_store(Ctx), O.ClientCA);
      SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // A version of 0 leaves OpenSSL's own limit in place.
    if (O.MinVersion) SSL_CTX_set_min_proto_version(Ctx, O.MinVersion);
    if (O.MaxVersion) SSL_CTX_set_max_proto_version(Ctx, O.MaxVersion);
    if (!O.CipherList.empty() && SSL_CTX_set_cipher_list(Ctx, O.CipherList.c_str()) != 1) {
      Why = "server cipher list: " + OpenSSLErrors();
      return false;
    }
    Ssl = SSL_new(Ctx);
    SSL_set_fd(Ssl, Fd);
    // The handshake runs non-blocking so that its waits go through WaitFd, which honours the stop
    // flag and the step timeout. The old flags come back afterwards, since later reads and writes
    // expect a blocking socket.
    const int flags = fcntl(Fd, F_GETFL);
    fcntl(Fd, F_SETFL, flags | O_NONBLOCK);
    bool ok = false;
    for (;;) {
      // SSL_get_error also looks at the thread's error queue, so an old entry could make a plain
      // want-read look like a failure.
      ERR_clear_error();
      int r = SSL_accept(Ssl);
      if (r == 1) {
        ok = true;
        break;
      }
      int e = SSL_get_error(Ssl, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        Why = "TLS handshake failed: " + OpenSSLErrors();
        break;
      }
      if (!WaitFd(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, Owner.FStepTimeoutMs, Why)) break;
    }
    fcntl(Fd, F_SETFL, flags);
    if (!ok) return false;
    TTLSInfo& info = Owner.FTLSInfo;
    info.Handshaken = true;
    info.Cipher = SSL_get_cipher_name(Ssl);
    info.Version = SSL_get_version(Ssl);
    info.ClientSubject.clear();
    // This call returns a reference of our own, hence the X509_free below.
    if (X509* peer = SSL_get1_peer_certificate(Ssl)) {
      char buf[256];
      X509_NAME_oneline(X509_get_subject_name(peer), buf, sizeof buf);
      info.ClientSubject = buf;
      X509_free(peer);
    }
    return true;
  }

  // Closes without leaving unread bytes behind (which would turn the FIN
  // into a reset).
  void CloseGracefully() {
    if (Closed) return;
    if (Ssl) {
      // Non-blocking for the moment, so that sending the close notice cannot hang on a client that
      // does not read.
      const int flags = fcntl(Fd, F_GETFL);
      fcntl(Fd, F_SETFL, flags | O_NONBLOCK);
      SSL_shutdown(Ssl);
      fcntl(Fd, F_SETFL, flags);
    }
    // Sends the FIN first, then discards what has already arrived; MSG_DONTWAIT ends the loop as
    // soon as nothing is waiting.
    shutdown(Fd, SHUT_WR);
    Byte buf[4096];
    while (recv(Fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    Release();
  }
};

// Opens the listening socket at once, so Port is known before Start and a client's settings can be
// built from it.
TFakeServer::TFakeServer() {
  // The first connection's step list. Add appends to the last list and needs one to exist.
  FScript.emplace_back();
  FListen = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  a.sin_port = 0;
  if (bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListen, 8) != 0) {
    ADD_FAILURE() << "fake server cannot listen: " << std::strerror(errno);
    return;
  }
  socklen_t len = sizeof a;
  getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
  FPort = ntohs(a.sin_port);
}

// Catches a test that started the server but did not call Finish: the thread is stopped, its
// problems are reported, and it is joined, without which destroying a running std::thread would
// end the program. The listening socket is closed after that because the thread polls it.
TFakeServer::~TFakeServer() {
  if (FThread.joinable() && !FFinished) Finish(0, true);
  if (FListen >= 0) close(FListen);
}

TFakeServer& TFakeServer::Add(TStep Step) {
  FScript.back().push_back(std::move(Step));
  return *this;
}

TFakeServer& TFakeServer::Send(const TBytes& Payload) {
  TStep s;
  s.Kind = TStep::kSend;
  s.What = "send " + Num(Payload.size()) + " bytes";
  s.Data = Payload;
  return Add(std::move(s));
}

// Sets the connection's counter rather than just this packet's number, so later packets count on
// from it: after SendSeq with 5, a one-frame packet, the next Send goes out as 6.
TFakeServer& TFakeServer::SendSeq(const TBytes& Payload, Byte Seq) {
  TStep s;
  s.Kind = TStep::kSendSeq;
  s.What = "send " + Num(Payload.size()) + " bytes as packet " + Num(Seq);
  s.Data = Payload;
  s.Seq = Seq;
  return Add(std::move(s));
}

// The bytes go out without header or compression and leave the counters alone, but they still pass
// through TLS once it is on.
TFakeServer& TFakeServer::SendRaw(const TBytes& Bytes) {
  TStep s;
  s.Kind = TStep::kSendRaw;
  s.What = "send " + Num(Bytes.size()) + " raw bytes";
  s.Data = Bytes;
  return Add(std::move(s));
}

// Adds only the compressed packet's header. Inner must already hold any packet headers the client
// is to find in it.
TFakeServer& TFakeServer::SendCompressedRaw(const TBytes& Inner, bool Deflate) {
  TStep s;
  s.Kind = TStep::kSendCompRaw;
  s.What = String(Deflate ? "send deflated" : "send stored") + " compressed packet";
  s.Data = Inner;
  s.Flag = Deflate;
  return Add(std::move(s));
}

// Check runs on the server's thread while the client may be waiting for the next step.
TFakeServer& TFakeServer::Expect(std::function<void(const TPacket&)> Check, const String& What) {
  TStep s;
  s.Kind = TStep::kExpect;
  s.What = "expect " + What;
  s.Check = std::move(Check);
  return Add(std::move(s));
}

TFakeServer& TFakeServer::ExpectPayload(const TBytes& Payload) {
  TStep s;
  s.Kind = TStep::kExpect;
  s.What = "expect " + Num(Payload.size()) + " given bytes";
  // The lambda holds its own copy of Payload, as it runs long after this call has returned.
  s.Verify = [Payload](const TPacket& p) -> String {
    if (p.Payload == Payload) return {};
    return "got " + Hex(p.Payload) + ", expected " + Hex(Payload);
  };
  return Add(std::move(s));
}

// Expects the start of a new command: Flag makes RunStep set both sequence counters to 0 before
// reading. Check gets the bytes after the command byte.
TFakeServer& TFakeServer::ExpectCommand(Byte Command, std::function<void(const TBytes&)> Check) {
  TStep s;
  s.Kind = TStep::kExpect;
  s.Flag = true;
  s.What = "expect command " + Num(Command);
  s.Verify = [Command](const TPacket& p) -> String {
    if (p.Payload.empty()) return "empty packet instead of command " + Num(Command);
    if (p.Payload[0] != Command)
      return "command " + Num(p.Payload[0]) + " instead of " + Num(Command) + ": " +
             Hex(p.Payload);
    return {};
  };
  // Verify runs first and rejects an empty payload, so skipping one byte stays within the packet.
  if (Check)
    s.Check = [Check](const TPacket& p) { Check(TBytes(p.Payload.begin() + 1, p.Payload.end())); };
  return Add(std::move(s));
}

// Parsing happens inside Verify, so a malformed response fails the step and Check sees only a
// parsed one.
TFakeServer& TFakeServer::ExpectHandshakeResponse(
    std::function<void(const THandshakeResponse&)> Check) {
  TStep s;
  s.Kind = TStep::kExpect;
  s.What = "expect the handshake response";
  s.Verify = [Check](const TPacket& p) -> String {
    THandshakeResponse r;
    String err;
    if (!ParseHandshakeResponse(p.Payload, r, &err))
      return "malformed handshake response (" + err + "): " + Hex(p.Payload);
    if (Check) Check(r);
    return {};
  };
  return Add(std::move(s));
}

// Works as ExpectHandshakeResponse does, with the parser for the SSL request. It only reads the
// packet; the handshake itself needs a StartTLS step after it.
TFakeServer& TFakeServer::ExpectSSLRequest(std::function<void(const THandshakeResponse&)> Check) {
  TStep s;
  s.Kind = TStep::kExpect;
  s.What = "expect the SSL request";
  s.Verify = [Check](const TPacket& p) -> String {
    THandshakeResponse r;
    String err;
    if (!ParseSSLRequest(p.Payload, r, &err)) return "not an SSL request (" + err + "): " + Hex(p.Payload);
    if (Check) Check(r);
    return {};
  };
  return Add(std::move(s));
}

TFakeServer& TFakeServer::StartTLS(const TTLSOptions& Options) {
  TStep s;
  s.Kind = TStep::kStartTLS;
  s.What = Options.ExpectFailure ? "TLS handshake (meant to fail)" : "TLS handshake";
  s.TLS = Options;
  return Add(std::move(s));
}

// Takes effect for the steps after this one, so it belongs behind the last packet that is sent in
// the old form.
TFakeServer& TFakeServer::Compress(bool On) {
  TStep s;
  s.Kind = TStep::kCompress;
  s.What = On ? "compression on" : "compression off";
  s.Flag = On;
  return Add(std::move(s));
}

TFakeServer& TFakeServer::Stall(int Ms) {
  TStep s;
  s.Kind = TStep::kStall;
  s.What = "stall " + Num(Ms) + " ms";
  s.Ms = Ms;
  return Add(std::move(s));
}

TFakeServer& TFakeServer::Close() {
  TStep s;
  s.Kind = TStep::kClose;
  s.What = "close";
  return Add(std::move(s));
}

TFakeServer& TFakeServer::Reset() {
  TStep s;
  s.Kind = TStep::kReset;
  s.What = "reset";
  return Add(std::move(s));
}

TFakeServer& TFakeServer::ExpectClose() {
  TStep s;
  s.Kind = TStep::kExpectClose;
  s.What = "expect the client to close";
  return Add(std::move(s));
}

// Sets both counters to 0 without reading anything, whereas ExpectCommand does so as part of its
// read.
TFakeServer& TFakeServer::ResetSeq() {
  TStep s;
  s.Kind = TStep::kResetSeq;
  s.What = "reset sequence";
  return Add(std::move(s));
}

// Action runs on the server's thread, between the steps before and after it.
TFakeServer& TFakeServer::Do(std::function<void()> Action, const String& What) {
  TStep s;
  s.Kind = TStep::kDo;
  s.What = What;
  s.Action = std::move(Action);
  return Add(std::move(s));
}

// Steps added from here on belong to a new connection. Even with no steps added, Run waits for
// that connection and accepts it.
TFakeServer& TFakeServer::NextConnection() {
  FScript.emplace_back();
  return *this;
}

// Does nothing when the thread is already there or no socket could be made.
void TFakeServer::Start() {
  if (FThread.joinable() || FListen < 0) return;
  // Key generation takes a while: done here, it never eats into a client's
  // handshake time-out.
  for (const auto& c : FScript)
    for (const auto& s : c)
      if (s.Kind == TStep::kStartTLS) TTestPKI::Get();
  FThread = std::thread([this] { Run(); });
}

void TFakeServer::Problem(const String& P) {
  std::lock_guard<std::mutex> g(FMutex);
  FProblems.push_back(P);
}

// Sleeps up to Ms, and returns true at once when Finish sets FStop. The predicate keeps a spurious
// wake-up from ending the wait early.
bool TFakeServer::WaitStop(int Ms) {
  std::unique_lock<std::mutex> g(FMutex);
  return FCond.wait_for(g, std::chrono::milliseconds(Ms), [this] { return FStop.load(); });
}

// Waits without a time limit of its own; -1 means that the server is stopping.
int TFakeServer::AcceptOne() {
  while (!Stopping()) {
    pollfd p{FListen, POLLIN, 0};
    if (poll(&p, 1, kSliceMs) > 0) {
      int fd = accept(FListen, nullptr, nullptr);
      if (fd >= 0) {
        // These limits cover reads and writes that block after poll has reported the socket ready,
        // such as SSL_read on half a record. A timeout of 2500 ms becomes 2 s and 500000
        // microseconds.
        timeval tv{FStepTimeoutMs / 1000, (FStepTimeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ++FAccepted;
        return fd;
      }
    }
  }
  return -1;
}

// Runs one step. False means failure, with the reason in Why; a step that finishes the connection
// on purpose returns true and sets C.Ended.
bool TFakeServer::RunStep(TConn& C, TStep& S, String& Why) {
  switch (S.Kind) {
    case TStep::kSend:
      return C.SendPacket(S.Data, Why);
    case TStep::kSendSeq:
      C.Seq = static_cast<Byte>(S.Seq);
      // Under compression the outer header must carry the chosen number as well, since that packet
      // has a count of its own.
      if (C.Compressed) C.CompSeq = static_cast<Byte>(S.Seq);
      return C.SendPacket(S.Data, Why);
    case TStep::kSendRaw:
      return C.WriteAll(S.Data.data(), S.Data.size(), Why);
    case TStep::kSendCompRaw:
      return C.WriteCompressed(S.Data, S.Flag, Why);
    case TStep::kExpect: {
      if (S.Flag) {
        C.Seq = 0;
        C.CompSeq = 0;
      }
      TPacket p;
      if (!C.ReadPacket(p, Why)) return false;
      // Verify's text decides the step; Check is skipped when it is not empty.
      if (S.Verify) {
        Why = S.Verify(p);
        if (!Why.empty()) return false;
      }
      if (S.Check) S.Check(p);
      return true;
    }
    case TStep::kStartTLS: {
      const bool ok = C.StartTLS(S.TLS, Why);
      // Here the handshake's failure is the wanted result: its reason is cleared, and the
      // connection ends because no session exists to go on with.
      if (S.TLS.ExpectFailure) {
        if (ok) {
          Why = "the TLS handshake succeeded, but the client was meant to refuse it";
          return false;
        }
        Why.clear();
        C.Release();
        C.Ended = true;
        return true;
      }
      return ok;
    }
    case TStep::kCompress:
      C.Compressed = S.Flag;
      // Drops decompressed bytes left from before the switch, so they cannot be read as the start
      // of a later frame.
      C.InBuf.clear();
      return true;
    case TStep::kStall:
      // A stop only cuts the stall short; the next step that waits for the client reports it.
      WaitStop(S.Ms);
      return true;
    case TStep::kClose:
      C.CloseGracefully();
      C.Ended = true;
      return true;
    case TStep::kReset: {
      // A zero linger time makes close send RST in place of FIN.
      const linger l{1, 0};
      setsockopt(C.Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      C.Release();
      C.Ended = true;
      return true;
    }
    // Passes on an end of stream, with or without a TLS close notice, and CleanClose records which
    // it was; without TLS it is false. Data from the client, a reset or a timeout fails the step.
    case TStep::kExpectClose: {
      Byte b[256];
      bool clean = false;
      int r = C.RecvSome(b, sizeof b, Why, &clean);
      if (r > 0) {
        Why = "the client sent " + Hex(TBytes(b, b + r)) + " instead of closing";
        return false;
      }
      if (r < 0) return false;
      Why.clear();
      FTLSInfo.CleanClose = clean;
      C.Release();
      C.Ended = true;
      return true;
    }
    case TStep::kResetSeq:
      C.Seq = 0;
      C.CompSeq = 0;
      return true;
    case TStep::kDo:
      if (S.Action) S.Action();
      return true;
  }
  return false;
}

// After a connection's last step: anything the client sends is unexpected.
// Ends at the client's close, at Finish, or (when more connections are
// scripted) as soon as the next connection is waiting.
void TFakeServer::Drain(TConn& C, int Index) {
  // The listening socket is polled only if the script has another connection; otherwise a newcomer
  // is left for the end of Run.
  const bool more = Index + 1 < static_cast<int>(FScript.size());
  while (!C.Closed && !Stopping()) {
    pollfd p[2] = {{C.Fd, POLLIN, 0}, {FListen, POLLIN, 0}};
    int r = poll(p, more ? 2 : 1, kSliceMs);
    if (r <= 0) continue;
    // A close shows up here too: RecvSome then returns no bytes and the connection is released
    // without a problem.
    if (p[0].revents) {
      Byte b[4096];
      String why;
      int n = C.RecvSome(b, sizeof b, why);
      if (n > 0)
        Problem("connection " + Num(Index + 1) + ": the client sent " + Num(n) +
                " bytes after the script: " + Hex(TBytes(b, b + n)));
      C.Release();
      return;
    }
    // C stays open, since the client may keep using two connections at once; Run moves it to its
    // lingering list.
    if (more && p[1].revents) return;
  }
  // Reached with C open when Finish has stopped the loop. One last look, without waiting, catches
  // bytes that arrived in the meantime; a TLS connection is left out.
  if (!C.Closed) {
    Byte b[4096];
    ssize_t n = C.Ssl ? 0 : recv(C.Fd, b, sizeof b, MSG_DONTWAIT);
    if (n > 0)
      Problem("connection " + Num(Index + 1) + ": the client sent " + Num(n) +
              " bytes after the script: " + Hex(TBytes(b, b + n)));
  }
}

// The thread's body: for each scripted connection it accepts a client, runs the steps up to a
// failure or an ending step, and drains what follows. It then watches for extra connections until
// Finish stops it.
void TFakeServer::Run() {
  // A client that went away must not end the test program with SIGPIPE.
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  // The mask applies to this thread alone, so the client's side of the test keeps its own signal
  // handling.
  pthread_sigmask(SIG_BLOCK, &s, nullptr);

  // Connections still open when the next one came in. Holding them here keeps the client from
  // seeing a close that the script did not ask for.
  std::vector<std::unique_ptr<TConn>> lingering;
  bool failed = false;
  size_t k = 0;
  for (; k < FScript.size() && !failed; ++k) {
    TSteps& steps = FScript[k];
    int fd = AcceptOne();
    if (fd < 0) break;
    auto c = std::make_unique<TConn>(*this, fd);
    size_t i = 0;
    for (; i < steps.size(); ++i) {
      String why;
      if (!RunStep(*c, steps[i], why)) {
        Problem("connection " + Num(k + 1) + ", step " + Num(i + 1) + " (" + steps[i].What +
                "): " + why);
        failed = true;
        ++i;
        break;
      }
      if (c->Ended) {
        // Moves i to the first step that was not run. If step 3 of 5 is a close, i goes from 2 to
        // 3, and steps 4 and 5 are listed as not run.
        ++i;
        break;
      }
    }
    if (i < steps.size() && !failed) {
      std::lock_guard<std::mutex> g(FMutex);
      for (size_t j = i; j < steps.size(); ++j)
        FUnrun.push_back("connection " + Num(k + 1) + ", step " + Num(j + 1) + " (" +
                         steps[j].What + ")");
    }
    if (failed) {
      c->CloseGracefully();
      break;
    }
    // Reported before Drain, which may last until Finish stops it; set afterwards, Finish would
    // wait out its whole timeout for a client that stays connected.
    if (k + 1 == FScript.size()) {
      std::lock_guard<std::mutex> g(FMutex);
      FScriptDone = true;
      FCond.notify_all();
    }
    Drain(*c, static_cast<int>(k));
    if (!c->Closed) lingering.push_back(std::move(c));
  }
  {
    std::lock_guard<std::mutex> g(FMutex);
    if (failed) FScriptDone = true;  // a failure ends the script early
    // A break leaves k at the current connection. After a failure that one already has its
    // problem, so the list starts with the next; after a stop it was not accepted, so its own
    // steps count too.
    for (size_t j = failed ? k + 1 : k; j < FScript.size(); ++j)
      for (size_t i = 0; i < FScript[j].size(); ++i)
        FUnrun.push_back("connection " + Num(j + 1) + ", step " + Num(i + 1) + " (" +
                         FScript[j][i].What + ")");
    FCond.notify_all();
  }
  // Any further connection is one the script did not ask for.
  while (!Stopping()) {
    int fd = AcceptOne();
    if (fd < 0) break;
    Problem("unexpected connection number " + Num(FAccepted));
    close(fd);
  }
  // Looks for late bytes on the older connections now that the client's work is over, as Drain
  // does for the last one.
  for (auto& c : lingering) {
    if (c->Closed) continue;
    Byte b[4096];
    ssize_t n = c->Ssl ? 0 : recv(c->Fd, b, sizeof b, MSG_DONTWAIT);
    if (n > 0) Problem("the client sent " + Num(n) + " bytes after the script: " + Hex(TBytes(b, b + n)));
  }
}

// Waits up to TimeoutMs for the script, stops and joins the thread, then sums up. A further call
// returns the same list and reports nothing again. With Report, each problem becomes a test
// failure.
std::vector<String> TFakeServer::Finish(int TimeoutMs, bool Report) {
  if (FFinished) return FProblems;
  FFinished = true;
  if (FThread.joinable()) {
    {
      std::unique_lock<std::mutex> g(FMutex);
      // Adds to FProblems directly because the lock is already held; Problem would lock the same
      // mutex again and hang.
      if (!FCond.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return FScriptDone; }))
        FProblems.push_back("the script did not finish within " + Num(TimeoutMs) + " ms");
      // Set under the mutex so that WaitStop cannot miss the wake-up between its check and its
      // sleep.
      FStop = true;
      FCond.notify_all();
    }
    // Joined with the lock released, as the thread still needs FMutex to record its last problems.
    // From here on the lists have one reader and need no lock.
    FThread.join();
  } else {
    size_t n = 0;
    for (const auto& c : FScript) n += c.size();
    // An unstarted server counts as a problem only if steps were scripted.
    if (n) FProblems.push_back("the fake server was never started");
  }
  if (!FUnrun.empty()) {
    String s = "script not fully consumed: " + Num(FUnrun.size()) + " steps not run, from " +
               FUnrun.front();
    FProblems.push_back(s);
  }
  if (Report)
    for (const auto& p : FProblems) ADD_FAILURE() << "fake server: " << p;
  return FProblems;
}

}  // namespace tarn_test
