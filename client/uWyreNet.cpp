#include "client/uWyreNet.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "client/TarnCP.h"
#include "client/uWyreClient.h"
#include "client/uWyreErrors.h"

namespace tarn {

namespace {

// A clock read per packet: the coarse clock costs next to nothing and its
// few milliseconds of grain are far below what its callers measure.
Int64 CoarseNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<Int64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr NativeInt kMaxPacket = MAX_PACKET_LENGTH;  // 0xFFFFFF
constexpr NativeInt kStoredMax = MIN_COMPRESS_LENGTH - 1;  // 49: never compressed
constexpr Cardinal kReadError = 0xFFFFFFFFu;
constexpr int kMaxRetries = 3;
constexpr Integer kMaxIo = INT_MAX / 2;
constexpr NativeInt kWriteGrowLimit = 1024 * 1024;

inline NativeInt CompressBufferSize(NativeInt Len) { return Len * 120 / 100 + 12; }

inline void Put3(Byte* P, NativeInt V) {
  P[0] = static_cast<Byte>(V);
  P[1] = static_cast<Byte>(V >> 8);
  P[2] = static_cast<Byte>(V >> 16);
}

inline NativeInt Get3(const Byte* P) {
  return static_cast<NativeInt>(P[0]) | (static_cast<NativeInt>(P[1]) << 8) |
         (static_cast<NativeInt>(P[2]) << 16);
}

// zlib compress of Len bytes into Dest (room DestSize); the compressed length,
// or 0 when it failed or is not shorter than Len.
NativeInt DeflateInto(Byte* Dest, NativeInt DestSize, const Byte* Src, NativeInt Len) {
  uLongf out = static_cast<uLongf>(DestSize);
  if (::compress(Dest, &out, Src, static_cast<uLong>(Len)) != Z_OK) return 0;
  return static_cast<NativeInt>(out) < Len ? static_cast<NativeInt>(out) : 0;
}

// zlib uncompress that must give exactly DestLen bytes.
bool InflateInto(Byte* Dest, NativeInt DestLen, const Byte* Src, NativeInt SrcLen) {
  uLongf out = static_cast<uLongf>(DestLen);
  return ::uncompress(Dest, &out, Src, static_cast<uLong>(SrcLen)) == Z_OK &&
         static_cast<NativeInt>(out) == DestLen;
}

}  // namespace

// ---------------------------------------------------------------- compression

Byte* my_compress_alloc(const Byte* Packet, NativeInt& Len, NativeInt& CompLen) {
  const NativeInt size = CompressBufferSize(Len);
  Byte* buf = static_cast<Byte*>(std::malloc(static_cast<size_t>(size)));
  if (!buf) return nullptr;
  const NativeInt n = DeflateInto(buf, size, Packet, Len);
  if (n == 0) {
    std::free(buf);
    return nullptr;
  }
  CompLen = Len;
  Len = n;
  return buf;
}

bool my_compress(Byte* Packet, NativeInt& Len, NativeInt& CompLen) {
  CompLen = 0;
  if (Len <= kStoredMax) return true;
  NativeInt len = Len, comp = 0;
  Byte* buf = my_compress_alloc(Packet, len, comp);
  if (!buf) return true;  // stored
  std::memcpy(Packet, buf, static_cast<size_t>(len));
  std::free(buf);
  Len = len;
  CompLen = comp;
  return true;
}

bool my_uncompress(Byte* Packet, NativeInt& Len, NativeInt& CompLen) {
  if (CompLen == 0) return true;
  Byte* tmp = static_cast<Byte*>(std::malloc(static_cast<size_t>(CompLen)));
  if (!tmp) return false;
  const bool ok = InflateInto(tmp, CompLen, Packet, Len);
  if (ok) {
    std::memcpy(Packet, tmp, static_cast<size_t>(CompLen));
    Len = CompLen;
  }
  std::free(tmp);
  return ok;
}

// ---------------------------------------------------------------- TMysqlNet

// Short packets (most commands) use a stream with a small hash table:
// resetting the full-size one clears 64 KB, more than compressing takes.
constexpr NativeInt kShortPacket = 4096;
constexpr int kShortMemLevel = 1;

namespace {

// ------------------------------------------- one fixed-code block of its own
//
// zlib builds its dynamic Huffman trees for every block, and for a statement
// of a few dozen bytes that costs tens of times more than finding its
// matches, for trees whose own header the packet cannot pay for. Packets up to
// kFixedMax bytes are coded here instead: greedy LZ77 matches, one final block
// with the fixed codes, wrapped as a zlib stream that any inflater takes.
constexpr NativeInt kFixedMax = 128;
constexpr int kFixedHashBits = 8;
constexpr int kFixedChain = 16;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;

constexpr unsigned Reverse(unsigned Code, int Bits) {
  unsigned r = 0;
  for (int i = 0; i < Bits; ++i, Code >>= 1) r = (r << 1) | (Code & 1);
  return r;
}

// The fixed literal/length code of each symbol, bit-reversed for the
// LSB-first stream, and its length.
struct TFixedCodes {
  uint16_t Code[288]{};
  uint8_t Bits[288]{};
  constexpr TFixedCodes() {
    for (unsigned s = 0; s < 288; ++s) {
      unsigned code = 0;
      int bits = 0;
      if (s < 144) {
        code = 0x30 + s;
        bits = 8;
      } else if (s < 256) {
        code = 0x190 + (s - 144);
        bits = 9;
      } else if (s < 280) {
        code = s - 256;
        bits = 7;
      } else {
        code = 0xC0 + (s - 280);
        bits = 8;
      }
      Code[s] = static_cast<uint16_t>(Reverse(code, bits));
      Bits[s] = static_cast<uint8_t>(bits);
    }
  }
};
constexpr TFixedCodes kFixed;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The length code (0-28) of each match length 3-258, and the distance code of
// each distance a short packet can hold, with the distance codes' 5 bits
// reversed.
struct TMatchCodes {
  uint8_t Length[kMaxMatch + 1]{};
  uint8_t Dist[kFixedMax + 1]{};
  uint8_t DistCode[30]{};
  constexpr TMatchCodes() {
    for (int len = kMinMatch, l = 0; len <= kMaxMatch; ++len) {
      while (l < 28 && kLengthBase[l + 1] <= len) ++l;
      Length[len] = static_cast<uint8_t>(len == kMaxMatch ? 28 : l);
    }
    for (int d = 1, c = 0; d <= kFixedMax; ++d) {
      while (kDistBase[c + 1] <= d) ++c;
      Dist[d] = static_cast<uint8_t>(c);
    }
    for (unsigned c = 0; c < 30; ++c) DistCode[c] = static_cast<uint8_t>(Reverse(c, 5));
  }
};
constexpr TMatchCodes kMatch;

// LSB-first bit output that gives up at Limit; whole bytes go out four at a
// time.
struct TBitOut {
  Byte* Out;
  Byte* Limit;
  uint64_t Acc = 0;
  int Count = 0;
  bool Put(unsigned Value, int Bits) {
    Acc |= static_cast<uint64_t>(Value) << Count;
    Count += Bits;
    if (Count < 32) return true;
    if (Limit - Out < 4) return false;
    for (int k = 0; k < 4; ++k) Out[k] = static_cast<Byte>(Acc >> (8 * k));
    Out += 4;
    Acc >>= 32;
    Count -= 32;
    return true;
  }
  // The bits left, the last byte padded with zeros.
  bool Flush() {
    for (; Count > 0; Count -= 8) {
      if (Out == Limit) return false;
      *Out++ = static_cast<Byte>(Acc);
      Acc >>= 8;
    }
    Count = 0;
    return true;
  }
};

bool PutMatch(TBitOut& B, int Len, int Dist) {
  const int l = kMatch.Length[Len];
  const int sym = 257 + l;
  const int d = kMatch.Dist[Dist];
  return B.Put(kFixed.Code[sym], kFixed.Bits[sym]) && B.Put(Len - kLengthBase[l], kLengthExtra[l]) &&
         B.Put(kMatch.DistCode[d], 5) && B.Put(Dist - kDistBase[d], kDistExtra[d]);
}

// Len (at most kFixedMax) bytes as a zlib stream into Dest (room DestSize);
// its length, or 0 when it would not be shorter than Len.
NativeInt DeflateFixed(Byte* Dest, NativeInt DestSize, const Byte* Src, NativeInt Len) {
  // Two header bytes and four of checksum around the block.
  if (Len <= 7 || DestSize < Len) return 0;
  TBitOut b{Dest + 2, Dest + Len - 5};
  Dest[0] = 0x78;  // deflate, 32 KB window
  Dest[1] = 0x01;  // no dictionary; the check bits make 0x7801 a multiple of 31
  int16_t head[1 << kFixedHashBits];
  int16_t prev[kFixedMax];
  std::fill(std::begin(head), std::end(head), int16_t{-1});
  if (!b.Put(1 | (1 << 1), 3)) return 0;  // final block, fixed codes
  const int n = static_cast<int>(Len);
  auto insert = [&](int At, unsigned Hash) {
    prev[At] = head[Hash];
    head[Hash] = static_cast<int16_t>(At);
  };
  // The three bytes at a position roll on from those of the one before:
  // every position from 0 to n - 3 is hashed once, in order.
  unsigned three = static_cast<unsigned>(Src[0]) << 8 | Src[1];
  auto hashNext = [&](int At) {
    three = (three << 8 | Src[At + 2]) & 0xFFFFFFu;
    return (three * 2654435761u) >> (32 - kFixedHashBits);
  };
  for (int i = 0; i < n;) {
    int best = 0, dist = 0;
    if (i + kMinMatch <= n) {
      // The longest earlier match within a short chain of candidates.
      const unsigned h = hashNext(i);
      const int most = std::min(kMaxMatch, n - i);
      for (int c = head[h], chain = kFixedChain; c >= 0 && chain > 0; c = prev[c], --chain) {
        if (Src[c + best] != Src[i + best]) continue;
        int m = 0;
        while (m < most && Src[c + m] == Src[i + m]) ++m;
        if (m > best) {
          best = m;
          dist = i - c;
          if (m == most) break;
        }
      }
      insert(i, h);
    }
    if (best >= kMinMatch) {
      if (!PutMatch(b, best, dist)) return 0;
      const int end = i + best;
      for (++i; i < end; ++i)
        if (i + kMinMatch <= n) insert(i, hashNext(i));
    } else {
      if (!b.Put(kFixed.Code[Src[i]], kFixed.Bits[Src[i]])) return 0;
      ++i;
    }
  }
  if (!b.Put(kFixed.Code[256], kFixed.Bits[256]) || !b.Flush()) return 0;
  const uLong sum = adler32(adler32(0, nullptr, 0), Src, static_cast<uInt>(Len));
  Byte* p = b.Out;
  p[0] = static_cast<Byte>(sum >> 24);
  p[1] = static_cast<Byte>(sum >> 16);
  p[2] = static_cast<Byte>(sum >> 8);
  p[3] = static_cast<Byte>(sum);
  return (p + 4) - Dest;
}

}  // namespace

struct TMysqlNet::TZStreams {
  z_stream def[2]{};  // [0] short packets, [1] the others
  z_stream inf{};
  bool defReady[2] = {false, false};
  bool infReady = false;
  ~TZStreams() {
    for (int i = 0; i < 2; ++i)
      if (defReady[i]) deflateEnd(&def[i]);
    if (infReady) inflateEnd(&inf);
  }
};

// Each packet is a whole zlib stream of its own, as compress() makes it.
NativeInt TMysqlNet::Deflate(Byte* Dest, NativeInt DestSize, const Byte* Src, NativeInt Len) {
  if (Len <= kFixedMax) return DeflateFixed(Dest, DestSize, Src, Len);
  if (!FZ) FZ = std::make_unique<TZStreams>();
  const int k = Len <= kShortPacket ? 0 : 1;
  z_stream& z = FZ->def[k];
  if (!FZ->defReady[k]) {
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS,
                     k == 0 ? kShortMemLevel : 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      return 0;
    FZ->defReady[k] = true;
  } else if (deflateReset(&z) != Z_OK) {
    return 0;
  }
  z.next_in = const_cast<Byte*>(Src);
  z.avail_in = static_cast<uInt>(Len);
  z.next_out = Dest;
  z.avail_out = static_cast<uInt>(DestSize);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 0;
  const NativeInt out = static_cast<NativeInt>(z.total_out);
  return out < Len ? out : 0;
}

bool TMysqlNet::Inflate(Byte* Dest, NativeInt DestLen, const Byte* Src, NativeInt SrcLen) {
  if (!FZ) FZ = std::make_unique<TZStreams>();
  z_stream& z = FZ->inf;
  if (!FZ->infReady) {
    if (inflateInit(&z) != Z_OK) return false;
    FZ->infReady = true;
  } else if (inflateReset(&z) != Z_OK) {
    return false;
  }
  z.next_in = const_cast<Byte*>(Src);
  z.avail_in = static_cast<uInt>(SrcLen);
  z.next_out = Dest;
  z.avail_out = static_cast<uInt>(DestLen);
  // The packet must end its stream and give exactly the length announced.
  return inflate(&z, Z_FINISH) == Z_STREAM_END && static_cast<NativeInt>(z.total_out) == DestLen;
}

TMysqlNet::TMysqlNet() : FVio(new TMysqlVio()), FCodec(&TTextCodec::Utf8()) {}

TMysqlNet::~TMysqlNet() {
  NetClose();
  FreeBuffer();
  std::free(FScratch);
}

void TMysqlNet::SetCodec(const TTextCodec* Codec) { FCodec = Codec ? Codec : &TTextCodec::Utf8(); }

void TMysqlNet::FreeBuffer() {
  std::free(FBuff);
  FBuff = nullptr;
  FWritePos = FReadPos = nullptr;
  FMaxPacket = 0;
}

bool TMysqlNet::EnsureScratch(NativeInt Size) {
  if (Size <= FScratchSize) return true;
  Byte* p = static_cast<Byte*>(std::realloc(FScratch, static_cast<size_t>(Size)));
  if (!p) return false;
  FScratch = p;
  FScratchSize = Size;
  return true;
}

Integer TMysqlNet::NetOpen(TEnumVioType Type, const String& Host, const String& UnixSocket,
                           Integer Port, Cardinal Timeout, bool TrySock) {
  if (FVio->FType != VIO_CLOSED) return 0;
  const Integer r =
      FVio->VioOpen(Type, Host, UnixSocket, static_cast<Word>(Port), Timeout, TrySock);
  if (r != 0) return r;
  FreeBuffer();
  FBuff = static_cast<Byte*>(std::malloc(NET_BUFFER_LENGTH));
  if (!FBuff) {
    FVio->VioClose();
    FVio->FLastErrNo = CR_OUT_OF_MEMORY;
    FVio->FLastErrorStr = ClientErrorText(CR_OUT_OF_MEMORY);
    return VIO_OPEN_REFUSED;
  }
  FMaxPacket = NET_BUFFER_LENGTH;
  FBufLength = NET_BUFFER_LENGTH;
  FWritePos = FReadPos = FBuff;
  FPacketNumber = 0;
  FCompress = false;
  FReadingOrWriting = 0;
  FWhereB = 0;
  FRemainInBuf = 0;
  FSaveChar = 0;
  FProtocolVersion = PROTOCOL_VERSION;
  return 0;
}

Integer TMysqlNet::NetClose() {
  const Integer r = FVio->VioClose();
  FreeBuffer();
  FRemainInBuf = 0;
  FWhereB = 0;
  FReadingOrWriting = 0;
  return r;
}

void TMysqlNet::NetClear() {
  FPacketNumber = 0;
  FWritePos = FBuff;
}

Byte TMysqlNet::GetPacketNumberAndIncrement() {
  if (FCompress) return 0;
  return FPacketNumber++;
}

// One logical payload (an optional leading byte, then Data) as packets of
// 0xFFFFFF bytes and a shorter last one, possibly empty.
static Integer WritePayload(TMysqlNet& Net, const Byte* Lead, const Byte* Data, size_t Len) {
  const NativeInt total = static_cast<NativeInt>(Len) + (Lead ? 1 : 0);
  NativeInt off = 0;
  for (;;) {
    const NativeInt chunk = std::min(total - off, kMaxPacket);
    Byte h[NET_HEADER_SIZE];
    Put3(h, chunk);
    h[3] = Net.GetPacketNumberAndIncrement();
    if (Net.NetWriteBuff(h, NET_HEADER_SIZE) != 0) return 1;
    const NativeInt lead = Lead ? 1 : 0;
    NativeInt from = off - lead;  // offset in Data of the chunk's first byte
    NativeInt rest = chunk;
    if (lead && off == 0 && rest > 0) {
      if (Net.NetWriteBuff(Lead, 1) != 0) return 1;
      from = 0;
      --rest;
    }
    if (rest > 0 && Net.NetWriteBuff(Data + from, rest) != 0) return 1;
    off += chunk;
    if (chunk < kMaxPacket) return 0;
  }
}

Integer TMysqlNet::NetWriteCommand(Byte Command, const Byte* Data, size_t Len) {
  if (static_cast<UInt64>(Len) + 5 >= FMaxAllowedPacketSize) {
    FVio->FLastErrNo = ER_NET_PACKET_TOO_LARGE;
    FVio->FLastErrorStr.clear();
    return 1;
  }
  if (!FBuff || FVio->FType == VIO_CLOSED) return 1;
  if (WritePayload(*this, &Command, Data, Len) != 0) return 1;
  return NetFlush() != 0 ? 1 : 0;
}

Integer TMysqlNet::MyNetWrite(const Byte* Data, Cardinal Len) {
  if (!FBuff) return 1;
  return WritePayload(*this, nullptr, Data, Len);
}

Integer TMysqlNet::NetWriteBuff(const Byte* Data, NativeInt Len) {
  if (!FBuff) return 1;
  while (Len > 0) {
    const NativeInt used = FWritePos - FBuff;
    // On a plain connection a command that does not fit goes out in one
    // write: the buffer grows to hold it, up to kWriteGrowLimit (the server
    // would wake for each part). Compressed, the buffer keeps its size: each
    // of its fillings is one compressed packet.
    if (!FCompress && used + Len > FMaxPacket && used + Len <= kWriteGrowLimit) {
      if (!NetRealloc(used + Len)) return 1;
      continue;
    }
    if (used == FMaxPacket) {
      if (NetRealWrite(FBuff, FMaxPacket) != 0) return 1;
      FWritePos = FBuff;
      continue;
    }
    // A large block on a plain connection goes out as it stands.
    if (!FCompress && used == 0 && Len >= FMaxPacket) return NetRealWrite(Data, Len) != 0 ? 1 : 0;
    const NativeInt n = std::min(FMaxPacket - used, Len);
    std::memcpy(FWritePos, Data, static_cast<size_t>(n));
    FWritePos += n;
    Data += n;
    Len -= n;
  }
  return 0;
}

Integer TMysqlNet::NetFlush() {
  if (!FBuff || FWritePos == FBuff) return 0;
  const Integer r = NetRealWrite(FBuff, FWritePos - FBuff);
  FWritePos = FBuff;
  return r;
}

bool TMysqlNet::WriteFully(const Byte* Data, NativeInt Len) {
  int failures = 0;
  while (Len > 0) {
    const Integer n = FVio->VioWrite(Data, static_cast<Integer>(std::min<NativeInt>(Len, kMaxIo)));
    if (n <= 0) {
      if (FVio->VioIntrerupted()) continue;
      if (FVio->VioShouldRetry() && ++failures < kMaxRetries) continue;
      return false;
    }
    Data += n;
    Len -= n;
  }
  return true;
}

Integer TMysqlNet::NetRealWrite(const Byte* Data, NativeInt Len) {
  if (FVio->FType == VIO_CLOSED) return -1;
  FReadingOrWriting = 2;
  bool ok = true;
  if (!FCompress) {
    ok = WriteFully(Data, Len);
  } else {
    // One compressed packet per chunk; its lengths have three bytes.
    do {
      const NativeInt piece = std::min(Len, kMaxPacket);
      const NativeInt room = CompressBufferSize(piece);
      if (!EnsureScratch(7 + std::max(room, piece))) {
        ok = false;
        break;
      }
      NativeInt len = piece <= kStoredMax ? 0 : Deflate(FScratch + 7, room, Data, piece);
      NativeInt comp = piece;
      if (len == 0) {
        std::memcpy(FScratch + 7, Data, static_cast<size_t>(piece));
        len = piece;
        comp = 0;
      }
      Put3(FScratch, len);
      FScratch[3] = FPacketNumber++;
      Put3(FScratch + 4, comp);
      ok = WriteFully(FScratch, 7 + len);
      Data += piece;
      Len -= piece;
    } while (ok && Len > 0);
  }
  FReadingOrWriting = 0;
  return ok ? 0 : 2;
}

bool TMysqlNet::NetRealloc(NativeInt Length) {
  if (Length < 0 || static_cast<UInt64>(Length) >= FMaxAllowedPacketSize) {
    FVio->FLastErrNo = ER_NET_PACKET_TOO_LARGE;
    FReadTooLarge = true;
    return false;
  }
  const NativeInt size = (Length + 4095) & ~static_cast<NativeInt>(4095);
  const NativeInt writeOff = FBuff ? FWritePos - FBuff : 0;
  const NativeInt readOff = FBuff ? FReadPos - FBuff : 0;
  Byte* p = static_cast<Byte*>(std::realloc(FBuff, static_cast<size_t>(size)));
  if (!p) return false;
  FBuff = p;
  FWritePos = FBuff + std::min(writeOff, size);
  FReadPos = FBuff + std::min(readOff, size);
  FMaxPacket = size;
  return true;
}

bool TMysqlNet::NetPack() {
  if (FReadingOrWriting != 0 || FRemainInBuf != 0 || !FBuff) return true;
  if (FWritePos != FBuff) return true;  // output still pending
  if (FScratchSize > static_cast<NativeInt>(4 * NET_BUFFER_LENGTH)) {
    std::free(FScratch);
    FScratch = nullptr;
    FScratchSize = 0;
  }
  if (FMaxPacket <= static_cast<NativeInt>(NET_BUFFER_LENGTH)) return true;
  Byte* p = static_cast<Byte*>(std::realloc(FBuff, NET_BUFFER_LENGTH));
  if (!p) return false;
  FBuff = p;
  FWritePos = FReadPos = FBuff;
  FMaxPacket = NET_BUFFER_LENGTH;
  return true;
}

bool TMysqlNet::ReadFully(Byte* Dest, NativeInt Len, int& Failures) {
  while (Len > 0) {
    const Integer n = FVio->VioRead(Dest, static_cast<Integer>(std::min<NativeInt>(Len, kMaxIo)));
    if (n <= 0) {
      if (n < 0 && FVio->VioIntrerupted()) continue;
      if (n < 0 && FVio->VioShouldRetry() && ++Failures < kMaxRetries) continue;
      return false;
    }
    Dest += n;
    Len -= n;
  }
  return true;
}

Cardinal TMysqlNet::MyRealRead(Cardinal& CompLen) {
  CompLen = 0;
  if (FVio->FType == VIO_CLOSED || !FBuff) return kReadError;
  if (!FCompress) {
    // A whole packet already read ahead, in sequence and fitting the
    // buffer, is taken at once; anything else takes the general path.
    Integer avail = 0;
    const Byte* c = FVio->VioBuffered(avail);
    if (avail >= static_cast<Integer>(NET_HEADER_SIZE) && c[3] == FPacketNumber) {
      const NativeInt len = Get3(c);
      if (len <= avail - static_cast<NativeInt>(NET_HEADER_SIZE) && FWhereB + len < FMaxPacket) {
        std::memcpy(FBuff + FWhereB, c + NET_HEADER_SIZE, static_cast<size_t>(len));
        FVio->VioSkipBuffered(static_cast<Integer>(NET_HEADER_SIZE + len));
        ++FPacketNumber;
        return static_cast<Cardinal>(len);
      }
    }
  }
  FReadingOrWriting = 1;
  int failures = 0;
  const NativeInt hsize = FCompress ? NET_HEADER_SIZE + COMP_HEADER_SIZE : NET_HEADER_SIZE;
  Byte h[NET_HEADER_SIZE + COMP_HEADER_SIZE];
  auto fail = [this] {
    FReadingOrWriting = 0;
    return kReadError;
  };
  if (!ReadFully(h, hsize, failures)) return fail();
  if (h[3] != FPacketNumber) return fail();
  ++FPacketNumber;
  const NativeInt len = Get3(h);
  const NativeInt comp = FCompress ? Get3(h + 4) : 0;
  const NativeInt need = std::max(len, comp);
  if (FWhereB + need >= FMaxPacket && !NetRealloc(FWhereB + need + 1)) return fail();
  Byte* dest = FBuff + FWhereB;
  NativeInt result = len;
  if (comp == 0) {
    if (!ReadFully(dest, len, failures)) return fail();
  } else {
    if (!EnsureScratch(len) || !ReadFully(FScratch, len, failures)) return fail();
    if (!Inflate(dest, comp, FScratch, len)) return fail();
    result = comp;
  }
  CompLen = static_cast<Cardinal>(comp);
  FReadingOrWriting = 0;
  return static_cast<Cardinal>(result);
}

NativeInt TMysqlNet::ReadPlain() {
  const NativeInt start = FWhereB;
  NativeInt total = 0;
  for (;;) {
    Cardinal comp;
    const Cardinal n = MyRealRead(comp);
    if (n == kReadError) {
      FWhereB = start;
      return -1;
    }
    total += n;
    FWhereB += n;
    if (n != MAX_PACKET_LENGTH) break;
  }
  FWhereB = start;
  FReadPos = FBuff + start;
  FReadPos[total] = 0;
  return total;
}

NativeInt TMysqlNet::ReadCompressed() {
  if (FRemainInBuf > 0)
    FBuff[FBufLength - FRemainInBuf] = FSaveChar;
  else
    FBufLength = 0;
  NativeInt pos = FBufLength - FRemainInBuf;  // header of the logical packet
  NativeInt total = 0;                        // payload bytes joined so far
  bool first = true;
  for (;;) {
    const NativeInt hdr = first ? pos : pos + NET_HEADER_SIZE + total;
    const NativeInt avail = FBufLength - hdr;
    if (avail >= static_cast<NativeInt>(NET_HEADER_SIZE)) {
      const NativeInt n = Get3(FBuff + hdr);
      if (n <= avail - static_cast<NativeInt>(NET_HEADER_SIZE)) {
        // A continuation's header goes, so that the parts join up.
        if (!first) {
          std::memmove(FBuff + hdr, FBuff + hdr + NET_HEADER_SIZE,
                       static_cast<size_t>(FBufLength - hdr - NET_HEADER_SIZE));
          FBufLength -= NET_HEADER_SIZE;
        }
        total += n;
        first = false;
        if (n < kMaxPacket) break;
        continue;
      }
    }
    if (pos > 0) {
      std::memmove(FBuff, FBuff + pos, static_cast<size_t>(FBufLength - pos));
      FBufLength -= pos;
      pos = 0;
    }
    FWhereB = FBufLength;
    Cardinal comp;
    const Cardinal got = MyRealRead(comp);
    if (got == kReadError) {
      FBufLength = 0;
      FRemainInBuf = 0;
      FWhereB = 0;
      return -1;
    }
    FBufLength += got;
  }
  FWhereB = 0;
  const NativeInt end = pos + NET_HEADER_SIZE + total;
  FRemainInBuf = FBufLength - end;
  FReadPos = FBuff + pos + NET_HEADER_SIZE;
  FSaveChar = FBuff[end];
  FBuff[end] = 0;
  return total;
}

NativeInt TMysqlNet::MyNetRead() {
  if (!FBuff) return -1;
  return FCompress ? ReadCompressed() : ReadPlain();
}

Int64 TMysqlNet::IdleMs() const { return CoarseNowMs() - FLastReplyMs; }

NativeInt TMysqlNet::NetSafeRead(Integer ClientFlags) {
  FReadTooLarge = false;
  const NativeInt len = FVio->FType == VIO_CLOSED ? -1 : MyNetRead();
  if (len <= 0) {
    const Cardinal no = FReadTooLarge ? CR_NET_PACKET_TOO_LARGE : CR_SERVER_LOST;
    FVio->VioClose(false);
    FVio->FLastErrNo = no;
    FVio->FLastErrorStr = ClientErrorText(no);
    return -1;
  }
  FLastReplyMs = CoarseNowMs();
  const Byte* p = FReadPos;
  if (p[0] != PACKET_ERROR) return len;
  TErrPacket err;
  if (!ParseErrPacket(p, static_cast<size_t>(len), (static_cast<Cardinal>(ClientFlags) & CLIENT_RESERVED) != 0,
                      FProtocolVersion < PROTOCOL_VERSION, err)) {
    FVio->FLastErrNo = CR_UNKNOWN_ERROR;
    FVio->FLastErrorStr = ClientErrorText(CR_UNKNOWN_ERROR);
    return -1;
  }
  // A failure must carry a number.
  FVio->FLastErrNo = err.ErrorNo != 0 ? err.ErrorNo : CR_UNKNOWN_ERROR;
  FVio->FLastErrorStr = err.Message.empty() ? String() : FCodec->Decode(err.Message.data(), err.Message.size());
  FSQLState = err.SQLState;
  FSQLStateErrNo = FVio->FLastErrNo;
  FSQLStateText = FVio->FLastErrorStr;
  return -1;
}

void TMysqlNet::SwitchToSSL(const TBytes& Key, const TBytes& Cert, const TBytes& CA,
                            const TBytes& CAPath, String& Cipher, TTLSVersion TLSVersion,
                            Cardinal Timeout) {
  FVio->SwitchToSSL(Key, Cert, CA, CAPath, Cipher, TLSVersion, Timeout);
  if (FVio->FType != VIO_TYPE_SSL) NetClose();
}

}  // namespace tarn
