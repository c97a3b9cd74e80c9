#pragma once
// A scripted MySQL-protocol server for tests: listens on 127.0.0.1 at an
// ephemeral port and serves each accepted connection with its part of a
// script of steps, on a thread of its own. Build the script, Start(), run the
// client, then Finish(): every problem (a step that failed, steps never run,
// bytes the client sent beyond the script, an unexpected connection) becomes
// a test failure.
//
// Sequence numbers follow the protocol: every packet read or sent advances
// the connection's number; ExpectCommand (and ResetSeq) starts a new command
// at 0. With compressed framing the compressed header's number is the one
// checked and advanced; inner packets are sent with their own count and not
// checked on reading.
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Packets.h"

namespace tarn_test {

struct TPacket {
  Byte Seq = 0;
  TBytes Payload;
};

struct TTLSOptions {
  X509* Cert = nullptr;       // default: the test PKI's localhost certificate
  EVP_PKEY* Key = nullptr;    // default: its key
  X509* ClientCA = nullptr;   // when set, a client certificate it signed is required
  int MinVersion = 0;         // TLS1_2_VERSION, ...; 0 = OpenSSL's default
  int MaxVersion = 0;
  String CipherList;          // TLS 1.2 and below; empty = default
  bool ExpectFailure = false; // the client is meant to abandon the handshake
};

// What the last TLS step of the script saw.
struct TTLSInfo {
  bool Handshaken = false;
  String Cipher;
  String Version;
  String ClientSubject;  // one-line subject of the client's certificate
  bool CleanClose = false;  // ExpectClose saw the client's close_notify
};

class TFakeServer {
 public:
  TFakeServer();
  ~TFakeServer();
  TFakeServer(const TFakeServer&) = delete;
  TFakeServer& operator=(const TFakeServer&) = delete;

  Word Port() const { return FPort; }

  // ---- script steps (add them before Start)
  // A packet with the next sequence number (payloads of 0xFFFFFF bytes and
  // more are split as the protocol does).
  TFakeServer& Send(const TBytes& Payload);
  // A packet with a given sequence number; later packets continue from it.
  TFakeServer& SendSeq(const TBytes& Payload, Byte Seq);
  // Bytes as they stand: no framing, no compression.
  TFakeServer& SendRaw(const TBytes& Bytes);
  // One compressed packet carrying Inner (ordinary packets, whole or in
  // part) as it stands; Deflate chooses zlib over stored.
  TFakeServer& SendCompressedRaw(const TBytes& Inner, bool Deflate);
  // The next packet from the client; Check may use EXPECT_* on it.
  TFakeServer& Expect(std::function<void(const TPacket&)> Check, const String& What = "packet");
  TFakeServer& ExpectPayload(const TBytes& Payload);
  // A new command (sequence 0) with the given command byte.
  TFakeServer& ExpectCommand(Byte Command, std::function<void(const TBytes& Data)> Check = {});
  TFakeServer& ExpectHandshakeResponse(std::function<void(const THandshakeResponse&)> Check = {});
  TFakeServer& ExpectSSLRequest(std::function<void(const THandshakeResponse&)> Check = {});
  // The server's side of the TLS handshake.
  TFakeServer& StartTLS(const TTLSOptions& Options = {});
  // Compressed framing both ways from here on.
  TFakeServer& Compress(bool On = true);
  // Waits (cut short by Finish).
  TFakeServer& Stall(int Ms);
  // Closes the connection (sending close_notify first under TLS).
  TFakeServer& Close();
  // Drops the connection with a reset: the client's next write fails.
  TFakeServer& Reset();
  // The client closes the connection; nothing else may arrive first.
  TFakeServer& ExpectClose();
  TFakeServer& ResetSeq();
  // Runs an action on the server thread at this point of the script.
  TFakeServer& Do(std::function<void()> Action, const String& What = "action");
  // The steps that follow serve the next accepted connection.
  TFakeServer& NextConnection();

  // Time a step may wait for the client (default 10 s).
  void SetStepTimeout(int Ms) { FStepTimeoutMs = Ms; }

  void Start();
  // Waits at most TimeoutMs for the script to run, stops the server and
  // returns its problems, each reported as a test failure when Report is set.
  std::vector<String> Finish(int TimeoutMs = 10000, bool Report = true);

  // Valid after Finish.
  const TTLSInfo& TLSInfo() const { return FTLSInfo; }
  int ConnectionsAccepted() const { return FAccepted; }

 private:
  struct TStep;
  struct TConn;
  using TSteps = std::vector<TStep>;

  TFakeServer& Add(TStep Step);
  void Run();
  void Problem(const String& P);
  bool Stopping() const { return FStop.load(); }
  bool WaitStop(int Ms);
  int AcceptOne();
  bool RunStep(TConn& C, TStep& S, String& Why);
  void Drain(TConn& C, int Index);

  int FListen = -1;
  Word FPort = 0;
  int FStepTimeoutMs = 10000;
  std::vector<TSteps> FScript;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FScriptDone = false;
  bool FFinished = false;
  std::vector<String> FProblems;
  std::vector<String> FUnrun;
  TTLSInfo FTLSInfo;
  int FAccepted = 0;
};

}  // namespace tarn_test
