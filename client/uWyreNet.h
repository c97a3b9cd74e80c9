#pragma once
// Packet framing of the MySQL client/server protocol over the socket layer:
// buffered output, sequence numbers, splitting and joining of 0xFFFFFF-byte
// packets, the zlib compressed framing, and safe reads that turn error
// packets into the connection's last error.
//
// Packet: 3-byte little-endian payload length, sequence byte, payload.
// Compressed packet: 3-byte compressed length, sequence byte, 3-byte
// uncompressed length (0: stored), then the zlib stream or the raw bytes,
// which carry ordinary packets (inner sequence 0) starting and ending
// anywhere.
#include <limits>
#include <memory>

#include "client/TarnTypes.h"
#include "client/uWyreCT.h"
#include "client/uWyreVio.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TTextCodec;

// Compression of one outgoing payload. Payloads of 49 bytes or less, and
// those zlib cannot make shorter, stay stored (CompLen 0); otherwise Packet
// holds the zlib stream, Len its length and CompLen the original length.
// False only when memory ran out (the payload is then stored).
bool my_compress(Byte* Packet, NativeInt& Len, NativeInt& CompLen);
// A new buffer (std::free) of Len * 120 / 100 + 12 bytes holding Packet's zlib
// stream, or nullptr when compression failed or did not make it shorter.
// On success Len := compressed length and CompLen := the original length.
Byte* my_compress_alloc(const Byte* Packet, NativeInt& Len, NativeInt& CompLen);
// Packet holds Len bytes of zlib stream and room for CompLen bytes; on
// success it holds the CompLen decompressed bytes and Len := CompLen. CompLen
// 0 means stored (nothing to do). False when zlib fails or its output is not
// exactly CompLen bytes.
bool my_uncompress(Byte* Packet, NativeInt& Len, NativeInt& CompLen);

class TMysqlNet {
 public:
  TMysqlNet();
  virtual ~TMysqlNet();
  TMysqlNet(const TMysqlNet&) = delete;
  TMysqlNet& operator=(const TMysqlNet&) = delete;

  // 0 or the negative code of TMysqlVio::VioOpen; an open stream: 0, nothing done.
  Integer NetOpen(TEnumVioType Type, const String& Host, const String& UnixSocket, Integer Port,
                  Cardinal Timeout, bool TrySock);
  // The result of VioClose; frees the buffer. A closed stream: 0.
  Integer NetClose();
  // Sequence number 0 and empty output; called before each command.
  void NetClear();
  // 0, or 1 on failure: ER_NET_PACKET_TOO_LARGE (no text, nothing sent) when
  // Len + 5 is not below FMaxAllowedPacketSize, else the write failed.
  // Writes and flushes one command (split at 0xFFFFFF bytes).
  Integer NetWriteCommand(Byte Command, const Byte* Data, size_t Len);
  Integer NetWriteCommand(Byte Command, const TBytes& Data) {
    return NetWriteCommand(Command, Data.data(), Data.size());
  }
  // Buffers one packet (no flush); Len must be below 0xFFFFFF. 0 or 1.
  Integer MyNetWrite(const Byte* Data, Cardinal Len);
  // Appends bytes to the output, sending full buffers. 0 or 1.
  Integer NetWriteBuff(const Byte* Data, NativeInt Len);
  // Sends what is buffered: 0, or NetRealWrite's code.
  Integer NetFlush();
  // 0 all written, 2 a write failed, -1 stream closed. With compression the
  // bytes go as compressed packets of at most 0xFFFFFF bytes each.
  Integer NetRealWrite(const Byte* Data, NativeInt Len);
  // One physical packet stored at FBuff + FWhereB: its payload length, or
  // 0xFFFFFFFF on a read error, sequence mismatch or oversized packet
  // (FLastErrNo 1153 then). With compression the stored bytes are the
  // decompressed data, the result their length, and CompLen the header's
  // uncompressed length (0: stored).
  Cardinal MyRealRead(Cardinal& CompLen);
  // Payload length of the next logical packet (0xFFFFFF-byte packets joined),
  // or -1; the payload starts at FReadPos and is followed by a NUL byte.
  NativeInt MyNetRead();
  // As MyNetRead, for every server reply: -1 after setting the connection's
  // error. An empty packet or a failed read closes the stream with 2013
  // (2020 for an oversized packet); an error packet sets the server's number
  // and text (SQL state skipped when ClientFlags holds 0x4000) and leaves
  // the stream open.
  NativeInt NetSafeRead(Integer ClientFlags);
  // Milliseconds since the last packet the server sent (a coarse monotonic
  // clock; very large before the first one).
  Int64 IdleMs() const;
  // The buffer grown (content kept) to Length rounded up to 4096; false with
  // FLastErrNo 1153 when Length is not below FMaxAllowedPacketSize.
  bool NetRealloc(NativeInt Length);
  // Shrinks the buffer back to 8192 bytes when idle and nothing is pending.
  bool NetPack();
  // TMysqlVio::SwitchToSSL, then NetClose when TLS did not come up (the TLS
  // error stays the last error).
  void SwitchToSSL(const TBytes& Key, const TBytes& Cert, const TBytes& CA, const TBytes& CAPath,
                   String& Cipher, TTLSVersion TLSVersion, Cardinal Timeout);
  // The sequence number for the next packet: 0 and no advance with compression.
  Byte GetPacketNumberAndIncrement();

  String GetLastError() const { return FVio->FLastErrorStr; }
  void SetLastError(const String& Text) { FVio->FLastErrorStr = Text; }
  Cardinal GetLastErrorNo() const { return FVio->FLastErrNo; }
  void SetLastErrorno(Cardinal Number) { FVio->FLastErrNo = Number; }
  // The SQLSTATE of the server's error while it is the last error (empty
  // otherwise, or when the server sent none).
  String GetLastSQLState() const {
    return FVio->FLastErrNo == FSQLStateErrNo && FVio->FLastErrorStr == FSQLStateText ? FSQLState
                                                                                        : String();
  }
  void SetCompress(bool Value) { FCompress = Value; }
  bool GetNetConnected() const { return FVio->FType != VIO_CLOSED; }
  TEnumVioType GetVioType() const { return FVio->FType; }
  bool GetNoTimeOut() const { return FVio->FNoTimeOut; }
  void SetNoTimeOut(bool Value) { FVio->SetNoTimeOut(Value); }
  // The codec of server error texts (UTF-8 until the client sets another;
  // the codec must outlive the net).
  void SetCodec(const TTextCodec* Codec);

  std::unique_ptr<TMysqlVio> FVio;
  bool FCompress = false;
  Byte FReadingOrWriting = 0;  // 0 idle, 1 reading, 2 writing
  Byte* FBuff = nullptr;       // owned (std::malloc)
  Byte FPacketNumber = 0;
  NativeInt FMaxPacket = 0;
  Byte* FWritePos = nullptr;
  Byte* FReadPos = nullptr;
  NativeInt FBufLength = 0;
  NativeInt FWhereB = 0;
  NativeInt FRemainInBuf = 0;
  Byte FSaveChar = 0;
  Cardinal FProtocolVersion = PROTOCOL_VERSION;
  Cardinal FMaxAllowedPacketSize = MAX_ALLOWED_PACKET_DEFAULT;
  // When NetSafeRead last received a packet (coarse monotonic milliseconds).
  Int64 FLastReplyMs = std::numeric_limits<Int64>::min() / 2;
  // The SQLSTATE of the last error packet and the error it came with.
  String FSQLState;
  Cardinal FSQLStateErrNo = 0;
  String FSQLStateText;

 private:
  bool ReadFully(Byte* Dest, NativeInt Len, int& Failures);
  bool WriteFully(const Byte* Data, NativeInt Len);
  NativeInt ReadCompressed();
  NativeInt ReadPlain();
  bool EnsureScratch(NativeInt Size);
  void FreeBuffer();
  NativeInt Deflate(Byte* Dest, NativeInt DestSize, const Byte* Src, NativeInt Len);
  bool Inflate(Byte* Dest, NativeInt DestLen, const Byte* Src, NativeInt SrcLen);

  const TTextCodec* FCodec = nullptr;
  bool FReadTooLarge = false;  // this read met a packet over the allowed size
  // Grow-only scratch for compressed packets in both directions.
  Byte* FScratch = nullptr;
  NativeInt FScratchSize = 0;
  // The zlib streams live as long as the net and are reset for each packet:
  // setting one up costs far more than compressing a short command.
  struct TZStreams;
  std::unique_ptr<TZStreams> FZ;
};

}  // namespace tarn
