#pragma once
// A bare TCP client for tests of the fake server itself and of the layers
// below the protocol client: connect, write and read frames by hand.
#include "tests/support/Packets.h"

namespace tarn_test {

class TRawClient {
 public:
  TRawClient() = default;
  ~TRawClient();
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  bool Connect(Word Port);  // 127.0.0.1
  int Fd() const { return FFd; }
  bool WriteAll(const TBytes& B);
  // Exactly N bytes, waiting at most TimeoutMs; false at the end of the stream.
  bool ReadExact(TBytes& B, size_t N, int TimeoutMs = 5000);
  // One frame: its sequence number and payload.
  bool ReadFrame(Byte& Seq, TBytes& Payload, int TimeoutMs = 5000);
  // True when the peer closed (reads 0) within TimeoutMs.
  bool PeerClosed(int TimeoutMs = 5000);
  // Closes as a careful client does: end of writing, read what is left
  // (unread bytes would turn the close into a reset), then close.
  void ShutdownAndDrain(int TimeoutMs = 2000);
  void Close();

 private:
  int FFd = -1;
};

// The 32-byte SSL request of a 4.1 client.
TBytes SSLRequestPayload(tarn::Cardinal Caps = tarn::CLIENT_DEFAULT_FLAGS | tarn::CLIENT_SSL);

}  // namespace tarn_test
