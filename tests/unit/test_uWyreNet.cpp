// Packet framing against a raw loopback peer that builds and checks the wire
// bytes itself (zlib on its side): numbering, splitting and joining at
// 0xFFFFFF, limits, error packets, lost connections, and the compressed
// framing in both directions.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/uWyreErrors.h"
#include "client/uWyreNet.h"
#include "tests/unit/uWyreLoopbackPeer.h"

using namespace tarn;
using namespace tarn_test;

namespace {

// The largest payload the three-byte length field can hold. A packet this full tells the reader
// that another follows, even if that one is empty.
constexpr size_t kFull = 0xFFFFFF;
// 64 MiB. Tests that move a full 0xFFFFFF packet must raise the limit to this first, because the
// default 16 MiB refuses such packets in both directions.
constexpr Cardinal kBigLimit = 64u * 1024 * 1024;

TBytes Cat(std::initializer_list<TBytes> Parts) {
  TBytes out;
  for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// No range check: From + Len must not go past B.size(). A Len of 0 gives an empty vector, which
// the empty-packet cases below rely on.
TBytes Slice(const TBytes& B, size_t From, size_t Len) {
  return TBytes(B.begin() + static_cast<std::ptrdiff_t>(From),
                B.begin() + static_cast<std::ptrdiff_t>(From + Len));
}

// Net connected over TCP to Peer, which has taken the connection.
::testing::AssertionResult OpenTo(TMysqlNet& Net, TLoopbackPeer& Peer) {
  if (!Peer.Ok()) return ::testing::AssertionFailure() << "the peer did not start";
  // Connecting before Accept works on a single thread because the system completes the TCP
  // handshake for a listening socket; Accept then picks up the waiting connection.
  if (Net.NetOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", Peer.Port(), 0, false) != 0)
    return ::testing::AssertionFailure() << "NetOpen failed: " << Net.GetLastError();
  if (!Peer.Accept()) return ::testing::AssertionFailure() << "the peer did not accept";
  return ::testing::AssertionSuccess();
}

class NetTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use Net and Peer
  // without checking the connection again.
  void SetUp() override { ASSERT_TRUE(OpenTo(Net, Peer)); }

  // Copies straight from the read position without checking Len against the packet. Callers pass
  // one more than the returned length when they also want to see the terminating NUL.
  TBytes Payload(NativeInt Len) const { return TBytes(Net.FReadPos, Net.FReadPos + Len); }

  // The inner stream the client sent as compressed packets, checking each
  // compressed header's sequence number from FirstSeq on.
  TBytes ReadCompressedStream(size_t InnerLen, Byte FirstSeq, size_t* Packets = nullptr,
                              size_t* Stored = nullptr) {
    TBytes inner;
    // A Byte, so it wraps from 255 to 0 just as the wire field does. The 0xFFFFFF case below needs
    // this: its 2049 packets pass the wrap eight times.
    Byte seq = FirstSeq;
    size_t n = 0, stored = 0;
    // The loop ends by counting inner bytes, so InnerLen must be the exact size of the inner
    // stream. The break on a short header ends it when the client sends less; the caller's
    // comparison then fails.
    while (inner.size() < InnerLen) {
      TBytes h = Peer.Recv(7);
      if (h.size() != 7) break;
      EXPECT_EQ(h[3], seq++);
      // Seven header bytes: the body length (3, low byte first), the sequence number (1) and the
      // length before compression (3). For example 0x0D, 0, 0 is a body of 13 bytes.
      const size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
      const size_t ulen = h[4] | (h[5] << 8) | (h[6] << 16);
      TBytes body = Peer.Recv(len);
      // A zero length before compression marks a stored body, which is taken as it is. Otherwise
      // the body is a zlib stream that must be shorter than what it inflates to.
      if (ulen == 0) {
        ++stored;
        inner.insert(inner.end(), body.begin(), body.end());
      } else {
        EXPECT_LT(len, ulen);
        TBytes u = Inflate(body, ulen);
        EXPECT_EQ(u.size(), ulen);
        inner.insert(inner.end(), u.begin(), u.end());
      }
      ++n;
    }
    if (Packets) *Packets = n;
    if (Stored) *Stored = stored;
    return inner;
  }

  void ExpectLost(Cardinal Number = CR_SERVER_LOST) {
    // A lost connection shows in three ways at once: the read returns -1, number and text are set,
    // and the connection counts as closed. An error packet from the server also gives -1 but
    // leaves it open.
    EXPECT_EQ(Net.NetSafeRead(0), -1);
    EXPECT_EQ(Net.GetLastErrorNo(), Number);
    EXPECT_EQ(Net.GetLastError(), ClientErrorText(Number));
    EXPECT_FALSE(Net.GetNetConnected());
  }

  TMysqlNet Net;       // closed last: the peer goes first
  TLoopbackPeer Peer;
};

}  // namespace

TEST_F(NetTest, CommandsArePacketsNumberedFromZeroAfterClear) {
  ASSERT_EQ(Net.NetWriteCommand(COM_QUERY, Text("SELECT 1")), 0);
  // The length 9 covers the command byte and the eight characters of text but not the four header
  // bytes, so 13 bytes are on the wire.
  EXPECT_EQ(Peer.Recv(13), Cat({{0x09, 0, 0, 0, 0x03}, Text("SELECT 1")}));
  // Without a clear the numbering goes on.
  ASSERT_EQ(Net.NetWriteCommand(COM_PING, TBytes{}), 0);
  EXPECT_EQ(Peer.Recv(5), (TBytes{0x01, 0, 0, 0x01, 0x0E}));
  Net.NetClear();
  ASSERT_EQ(Net.NetWriteCommand(COM_INIT_DB, Text("db")), 0);
  EXPECT_EQ(Peer.Recv(7), (TBytes{0x03, 0, 0, 0x00, 0x02, 'd', 'b'}));

  // Packets are buffered until the flush.
  Net.NetClear();
  const TBytes a = Text("abc"), b = Text("de");
  ASSERT_EQ(Net.MyNetWrite(a.data(), 3), 0);
  ASSERT_EQ(Net.MyNetWrite(b.data(), 2), 0);
  EXPECT_TRUE(Peer.RecvAvailable(50).empty());
  ASSERT_EQ(Net.NetFlush(), 0);
  EXPECT_EQ(Peer.Recv(13), Cat({{3, 0, 0, 0}, a, {2, 0, 0, 1}, b}));
  EXPECT_EQ(Net.NetFlush(), 0);  // nothing left
}

TEST_F(NetTest, PacketNumberWrapsAfter255) {
  // Set directly to avoid sending 255 packets first. The next packet carries 255 and the one after
  // it 0.
  Net.FPacketNumber = 255;
  ASSERT_EQ(Net.NetWriteCommand(COM_PING, TBytes{}), 0);
  ASSERT_EQ(Net.NetWriteCommand(COM_PING, TBytes{}), 0);
  EXPECT_EQ(Peer.Recv(10), (TBytes{1, 0, 0, 255, 0x0E, 1, 0, 0, 0, 0x0E}));
}

TEST_F(NetTest, LongCommandsAreSplitAt0xFFFFFF) {
  Net.FMaxAllowedPacketSize = kBigLimit;
  struct Case {
    size_t DataLen;
    size_t LastLen;  // payload of the packet after the full one
  } cases[] = {
      {kFull - 1, 0},  // command byte + data is exactly 0xFFFFFF: a full and an empty packet
      {kFull + 9, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DataLen);
    Net.NetClear();
    const TBytes data = Pattern(c.DataLen, static_cast<unsigned>(c.DataLen));
    // Two headers, one full payload and the rest. With kFull + 9 data bytes the command byte makes
    // kFull + 10, so 10 are left for the second packet; with kFull - 1 nothing is left, yet the
    // empty packet's header must still come.
    const size_t wire = 4 + kFull + 4 + c.LastLen;
    TBytes got;
    // The peer has to read while the client writes: 16 MiB can be more than the socket buffers
    // hold, and the write would then block with nobody to drain it. Until the join only EXPECT is
    // used, since an ASSERT would return past a running std::thread and end the process.
    std::thread reader([&] { got = Peer.Recv(wire, 20000); });
    EXPECT_EQ(Net.NetWriteCommand(COM_QUERY, data), 0);
    reader.join();
    ASSERT_EQ(got.size(), wire);
    EXPECT_EQ(Slice(got, 0, 5), (TBytes{0xFF, 0xFF, 0xFF, 0x00, COM_QUERY}));
    // Data starts at offset 5, after the header and the command byte, so the first packet holds
    // kFull - 1 data bytes. The second one continues from there without repeating the command
    // byte.
    EXPECT_TRUE(std::equal(got.begin() + 5, got.begin() + 4 + kFull, data.begin()));
    EXPECT_EQ(Slice(got, 4 + kFull, 4), (TBytes{static_cast<Byte>(c.LastLen), 0, 0, 0x01}));
    EXPECT_EQ(Slice(got, 8 + kFull, c.LastLen), Slice(data, kFull - 1, c.LastLen));
  }
}

TEST_F(NetTest, CommandOverTheAllowedSizeIsRefusedUnsent) {
  // 16,777,211 data bytes + 5 reach the default 16 MiB limit.
  const TBytes big(16777211, 'q');
  // Leaves an old text behind so that the check below can tell a cleared text from one that was
  // never touched. The refusal sets number 1153 with an empty text.
  Net.SetLastError("stale");
  EXPECT_EQ(Net.NetWriteCommand(COM_QUERY, big), 1);
  EXPECT_EQ(Net.GetLastErrorNo(), 1153u);
  EXPECT_EQ(Net.GetLastError(), "");
  EXPECT_TRUE(Peer.RecvAvailable(100).empty());
  // Since no byte was sent, the stream is still in step and the connection stays usable, as the
  // next command shows.
  EXPECT_TRUE(Net.GetNetConnected());

  // One byte less goes out as one packet.
  const TBytes fits(16777210, 'q');
  TBytes got;
  // 16,777,210 data bytes and the command byte are 16,777,211, or 0xFFFFFB. That is under
  // 0xFFFFFF, so no second packet follows.
  std::thread reader([&] { got = Peer.Recv(4 + 16777211, 20000); });
  EXPECT_EQ(Net.NetWriteCommand(COM_QUERY, fits), 0);
  reader.join();
  ASSERT_EQ(got.size(), 4u + 16777211);
  EXPECT_EQ(Slice(got, 0, 5), (TBytes{0xFB, 0xFF, 0xFF, 0x00, COM_QUERY}));
}

TEST_F(NetTest, ReadsPacketsWithATerminatingNulAndShrinksBack) {
  const TBytes big = Pattern(20000);
  ASSERT_TRUE(Peer.Send(Cat({Packet(Text("first"), 0), Packet(Text("second"), 1), Packet(big, 2)})));
  ASSERT_EQ(Net.NetSafeRead(0), 5);
  // One byte more than the returned length, to take in the NUL. The header of "second" came right
  // behind "first" in the same send, so the terminator must not cost the next packet its first
  // byte.
  EXPECT_EQ(Payload(6), Cat({Text("first"), {0}}));
  ASSERT_EQ(Net.NetSafeRead(0), 6);
  EXPECT_EQ(Payload(7), Cat({Text("second"), {0}}));
  ASSERT_EQ(Net.NetSafeRead(0), 20000);
  EXPECT_EQ(Payload(20000), big);
  EXPECT_EQ(Net.FReadPos[20000], 0);
  EXPECT_EQ(Net.FMaxPacket, 20480);  // 20001 rounded up to 4096
  // Comes after the payload checks because a buffer of 8192 bytes cannot hold the 20000 just read.
  // Shrinking leaves the numbering alone: the next packet is accepted as number 3.
  EXPECT_TRUE(Net.NetPack());
  EXPECT_EQ(Net.FMaxPacket, 8192);
  ASSERT_TRUE(Peer.Send(Packet(Text("x"), 3)));
  ASSERT_EQ(Net.NetSafeRead(0), 1);
  EXPECT_EQ(Net.FReadPos[0], 'x');
}

TEST_F(NetTest, Joins0xFFFFFFPacketsOnRead) {
  Net.FMaxAllowedPacketSize = kBigLimit;
  // With 0 extra bytes the second packet is empty and only ends the join; with 5 it carries the
  // rest.
  for (size_t extra : {size_t(0), size_t(5)}) {
    SCOPED_TRACE(extra);
    Net.NetClear();
    const TBytes p = Pattern(kFull + extra, static_cast<unsigned>(extra + 1));
    // Sent from a second thread so that the 16 MiB can drain into NetSafeRead. The joined payload
    // uses up numbers 0 and 1, which is why "ok" has to be number 2.
    std::thread writer([&] {
      Peer.Send(Packet(Slice(p, 0, kFull), 0));
      Peer.Send(Cat({Packet(Slice(p, kFull, extra), 1), Packet(Text("ok"), 2)}));
    });
    const NativeInt n = Net.NetSafeRead(0);
    writer.join();
    ASSERT_EQ(n, static_cast<NativeInt>(kFull + extra));
    EXPECT_EQ(Payload(n), p);
    EXPECT_EQ(Net.FReadPos[n], 0);
    // Reads the packet behind the joined one, which shows that the join stopped at the right byte
    // and left the numbering in step.
    ASSERT_EQ(Net.NetSafeRead(0), 2);
    EXPECT_EQ(Payload(2), Text("ok"));
  }
}

// Packets wherever the socket reads cut them, around the 16 KiB read-ahead:
// whole in one read, split in the payload or in the header, one that fills
// the read-ahead exactly, one whose successor's header straddles its end,
// one larger than it. Each arrives whole, in order, NUL-terminated.
TEST(NetReadAhead, PacketsArriveWholeWhereverTheReadsCutThem) {
  // Sizes and cuts are chosen around 16384. A payload of 16380 with its header fills the
  // read-ahead exactly; one of 16378 takes 16382 bytes, so two bytes of the next header fit and
  // two do not. The 20000-byte packet ahead of them takes 20004 bytes on the wire, where the first
  // cut falls.
  struct Case {
    const char* What;
    std::vector<size_t> Sizes;  // payloads, numbered from 0
    std::vector<size_t> Cuts;   // wire offsets where the peer pauses
  } cases[] = {
      {"many in one read", {1, 7, 250, 3000, 5}, {}},
      {"split in the payload", {100, 2000}, {4 + 100 + 4 + 1000}},
      {"split in the header", {100, 50}, {4 + 100 + 2}},
      {"one byte short of the end", {100, 50}, {4 + 100 + 4 + 49}},
      {"one read-ahead exactly", {20000, 16380, 9}, {20004, 20004 + 16384}},
      {"header across the read-ahead's end", {20000, 16378, 30}, {20004}},
      {"larger than the read-ahead", {40000, 3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TMysqlNet net;
    TLoopbackPeer peer;
    ASSERT_TRUE(OpenTo(net, peer));
    std::vector<TBytes> payloads;
    TBytes wire;
    for (size_t i = 0; i < c.Sizes.size(); ++i) {
      payloads.push_back(Pattern(c.Sizes[i], static_cast<unsigned>(i + 3)));
      const TBytes p = Packet(payloads.back(), static_cast<Byte>(i));
      wire.insert(wire.end(), p.begin(), p.end());
    }
    std::thread writer([&] {
      size_t from = 0;
      for (size_t cut : c.Cuts) {
        peer.Send(wire.data() + from, cut - from);
        from = cut;
        // The pause gives the client time to read what has been sent, so that a read ends at the
        // cut. Without it TCP could deliver both pieces together and the case would test nothing
        // special.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      peer.Send(wire.data() + from, wire.size() - from);
    });
    for (const TBytes& want : payloads) {
      const NativeInt n = net.NetSafeRead(0);
      // EXPECT and a break, not ASSERT: leaving the function here would destroy a thread that has
      // not been joined, which ends the process.
      EXPECT_EQ(n, static_cast<NativeInt>(want.size()));
      if (n != static_cast<NativeInt>(want.size())) break;  // the writer is joined below
      EXPECT_EQ(TBytes(net.FReadPos, net.FReadPos + n), want);
      EXPECT_EQ(net.FReadPos[n], 0);
    }
    writer.join();
    peer.CloseConn();
  }
}

TEST_F(NetTest, PacketOverTheAllowedSizeIs2020AndCloses) {
  Net.FMaxAllowedPacketSize = 65536;
  // A0 86 01 with the low byte first is 0x0186A0, or 100000, above the limit of 65536. Only 1000
  // bytes follow, so the refusal has to come from the header alone.
  ASSERT_TRUE(Peer.Send(Cat({{0xA0, 0x86, 0x01, 0x00}, TBytes(1000, 'z')})));  // 100000 bytes announced
  ExpectLost(CR_NET_PACKET_TOO_LARGE);
}

TEST_F(NetTest, A0xFFFFFFPacketNeedsALimitAbove16MiB) {
  // The announced 16,777,215 bytes are one less than the default 16,777,216, yet the packet is
  // refused. It is refused from its header, as only one payload byte is ever sent.
  ASSERT_TRUE(Peer.Send(TBytes{0xFF, 0xFF, 0xFF, 0x00, 'a'}));
  ExpectLost(CR_NET_PACKET_TOO_LARGE);
}

TEST(NetLost, BrokenRepliesAre2013AndClose) {
  // What is more than a label: a name that starts with "closed" makes the loop below close the
  // peer's end after sending. Renaming a case can change what it tests.
  struct Case {
    const char* What;
    TBytes Wire;
    int GoodFirst;  // packets read fine before the broken one
  } cases[] = {
      {"wrong number", Packet(Text("x"), 5), 0},
      {"number repeated", Cat({Packet(Text("a"), 0), Packet(Text("b"), 0)}), 1},
      {"empty packet", Packet({}, 0), 0},
      {"closed in the header", {0x05, 0x00}, 0},
      {"closed in the payload", {0x05, 0, 0, 0, 'a', 'b'}, 0},
      {"closed at once", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TMysqlNet net;
    TLoopbackPeer peer;
    ASSERT_TRUE(OpenTo(net, peer));
    if (!c.Wire.empty()) {
      ASSERT_TRUE(peer.Send(c.Wire));
    }
    // Only the sequence cases keep the connection open on the peer's side.
    if (String(c.What).rfind("closed", 0) == 0) peer.CloseConn();
    // The good packets hold one byte each. In "number repeated" the first packet 0 is accepted, 1
    // is expected next, and the second 0 then breaks the connection.
    for (int i = 0; i < c.GoodFirst; ++i) EXPECT_EQ(net.NetSafeRead(0), 1);
    EXPECT_EQ(net.NetSafeRead(0), -1);
    EXPECT_EQ(net.GetLastErrorNo(), 2013u);
    EXPECT_EQ(net.GetLastError(), "Lost connection to MySQL server during query");
    EXPECT_FALSE(net.GetNetConnected());
    // The socket itself is given up, not just the connected flag, while the FVio object is still
    // there to be looked at.
    EXPECT_EQ(net.FVio->FSd, -1);
    peer.CloseConn();
  }
}

TEST_F(NetTest, ErrorPacketsBecomeTheLastErrorAndKeepTheStream) {
  // An error payload is 0xFF, the number with its low byte first (0x48, 0x04 is 0x0448, or 1096),
  // then perhaps '#' and a five-character state, then the text. Protocol 9 has no number, so the
  // text starts right after 0xFF and 2000 is reported. A payload under 4 bytes gives 2000 with the
  // generic text.
  struct Case {
    const char* What;
    TBytes Payload;
    Integer Flags;
    Cardinal Protocol;
    Cardinal No;
    String Text;
  } cases[] = {
      {"state skipped", Cat({{0xFF, 0x48, 0x04}, Text("#HY000No tables used")}), 0x4000, 10, 1096,
       "No tables used"},
      {"state kept without 0x4000", Cat({{0xFF, 0x48, 0x04}, Text("#HY000No tables used")}), 0x200,
       10, 1096, "#HY000No tables used"},
      {"no state", Cat({{0xFF, 0x48, 0x04}, Text("No tables used")}), 0x4000, 10, 1096,
       "No tables used"},
      {"state cut short", Cat({{0xFF, 0x48, 0x04}, Text("#HY")}), 0x4000, 10, 1096, ""},
      {"protocol 9", Cat({{0xFF}, Text("Old error")}), 0x4000, 9, 2000, "Old error"},
      {"shorter than 4", {0xFF, 0x01, 0x02}, 0, 10, 2000, "Unknown MySQL error"},
      {"number 0", Cat({{0xFF, 0x00, 0x00}, Text("zero")}), 0, 10, 2000, "zero"},
      {"a zero byte is text", Cat({{0xFF, 0x15, 0x04}, Text("Denied"), {0}, Text("junk")}), 0, 10,
       1045, String("Denied\0junk", 11)},
      {"UTF-8 text", Cat({{0xFF, 0x7A, 0x04}, Text("Tabelle \xC3\xA4")}), 0, 10, 1146,
       "Tabelle \xC3\xA4"},
  };
  // Runs on through all the cases without a clear, because an error packet is a normal reply: it
  // uses one number and the connection goes on.
  Byte seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Net.FProtocolVersion = c.Protocol;
    ASSERT_TRUE(Peer.Send(Packet(c.Payload, seq++)));
    EXPECT_EQ(Net.NetSafeRead(c.Flags), -1);
    EXPECT_EQ(Net.GetLastErrorNo(), c.No);
    EXPECT_EQ(Net.GetLastError(), c.Text);
    // The state is kept beside the text (only the first case sends one whole).
    EXPECT_EQ(Net.GetLastSQLState(), c.What == String("state skipped") ? "HY000" : "");
    EXPECT_TRUE(Net.GetNetConnected());
  }
  // Other first bytes are ordinary replies.
  ASSERT_TRUE(Peer.Send(Packet({0xFE, 0x00}, seq++)));
  // Only 0xFF as the first byte means an error. A packet starting with 0xFE is handed back with
  // its length, for the caller to interpret.
  EXPECT_EQ(Net.NetSafeRead(0), 2);
}

// ---------------------------------------------------------------- compression

TEST_F(NetTest, CompressedCommandsStoredUpTo49BytesElseDeflated) {
  Net.SetCompress(true);
  EXPECT_EQ(Net.GetPacketNumberAndIncrement(), 0);
  EXPECT_EQ(Net.GetPacketNumberAndIncrement(), 0);  // inner packets do not count
  ASSERT_EQ(Net.NetWriteCommand(COM_QUERY, Text("SELECT 1")), 0);
  // The outer length 13 is the inner header (4) plus its payload (9), and the three zeros after
  // the sequence number say "stored". With the seven outer header bytes that makes 20.
  EXPECT_EQ(Peer.Recv(20),
            Cat({{0x0D, 0, 0, 0x00, 0, 0, 0}, {0x09, 0, 0, 0x00, 0x03}, Text("SELECT 1")}));
  // The compressed header's number advances; the inner one stays 0.
  ASSERT_EQ(Net.NetWriteCommand(COM_PING, TBytes{}), 0);
  EXPECT_EQ(Peer.Recv(12), (TBytes{0x05, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0x00, 0x0E}));

  struct Case {
    size_t DataLen;
    bool Deflated;
  } cases[] = {{44, false}, {45, true}, {999, true}};  // inner packets of 49, 50, 1004 bytes
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DataLen);
    // Restarts the compressed numbering, so that ReadCompressedStream can expect 0 as the first
    // number of each case.
    Net.NetClear();
    const TBytes data(c.DataLen, 'a');
    ASSERT_EQ(Net.NetWriteCommand(COM_QUERY, data), 0);
    const TBytes inner = Cat({Packet(Cat({{COM_QUERY}, data}), 0)});
    size_t packets = 0, stored = 0;
    EXPECT_EQ(ReadCompressedStream(inner.size(), 0, &packets, &stored), inner);
    EXPECT_EQ(packets, 1u);
    EXPECT_EQ(stored, c.Deflated ? 0u : 1u);
  }
}

// The zlib streams are kept between packets: each packet must still be a
// whole stream of its own, short and long ones mixed, in either order.
TEST_F(NetTest, EveryCompressedCommandIsAStreamOfItsOwn) {
  Net.FMaxAllowedPacketSize = kBigLimit;
  Net.SetCompress(true);
  // Inner packets are 5 bytes longer than these, from 65 to 70005. The order goes up and down, so
  // that anything left in a reused stream by a long packet would show in the short one after it.
  const size_t lengths[] = {300, 20000, 60, 4095, 4096, 70000, 100};
  for (size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(lengths[i]);
    TBytes data(lengths[i]);
    // Runs of seven equal letters out of 13, shifted by i for each command. This compresses well,
    // so even the last, partly filled piece of a long command must not go stored.
    for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<Byte>('a' + (j / 7 + i) % 13);
    Net.NetClear();
    const TBytes inner = Packet(Cat({{COM_QUERY}, data}), 0);
    TBytes got;
    size_t packets = 0, stored = 0;
    std::thread reader([&] { got = ReadCompressedStream(inner.size(), 0, &packets, &stored); });
    EXPECT_EQ(Net.NetWriteCommand(COM_QUERY, data), 0);
    reader.join();
    EXPECT_TRUE(got == inner);
    EXPECT_EQ(stored, 0u);
    // The inner stream is cut every 8192 bytes, rounded up: 20005 bytes give 3 compressed packets
    // and 70005 give 9.
    EXPECT_EQ(packets, (inner.size() + 8191) / 8192);
  }
}

// Short commands have a compressor of their own: what it sends must inflate
// with zlib (as the server's) and with the library's reader, on both sides of
// the length where the general one takes over.
TEST_F(NetTest, ShortCompressedCommandsInflateWithZlibAndTheLibrary) {
  std::string utf8;
  while (utf8.size() < 90) utf8 += "caf\xC3\xA9 \xE2\x82\xAC";
  TBytes runs(100);
  for (size_t j = 0; j < runs.size(); ++j) runs[j] = static_cast<Byte>(200 + (j / 5) % 50);
  // The two compressors meet between 123 and 124 data bytes, that is between inner packets of 128
  // and 129 bytes. Deflated is false where the result would not be shorter, so the packet must go
  // stored although it is over 49 bytes.
  struct Case {
    const char* Name;
    TBytes Data;
    bool Deflated;
  } cases[] = {
      {"statement zlib cannot shorten either",
       Text("UPDATE `tarn_bench`.`bench_edit` SET `v`=1235 WHERE `id`=1234"), false},
      {"smallest compressed", TBytes(45, 'a'), true},
      {"rows of a statement",
       Text("INSERT INTO t VALUES (1,'abc',2),(3,'abc',4),(5,'abc',6),(7,'abc',8),(9,'abc',10)"), true},
      {"UTF-8 text", Text(utf8), true},
      {"high bytes in runs", runs, true},
      {"longest short packet", Text(std::string(123, 'x')), true},
      {"shortest general packet", Text(std::string(124, 'x')), true},
      {"incompressible", Pattern(100), false},
  };
  Net.SetCompress(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Net.NetClear();
    ASSERT_EQ(Net.NetWriteCommand(COM_QUERY, c.Data), 0);
    const TBytes payload = Cat({{COM_QUERY}, c.Data});
    const TBytes inner = Packet(payload, 0);
    TBytes h = Peer.Recv(7);
    ASSERT_EQ(h.size(), 7u);
    const size_t len = h[0] | (h[1] << 8) | (h[2] << 16);
    const size_t ulen = h[4] | (h[5] << 8) | (h[6] << 16);
    const TBytes body = Peer.Recv(len);
    // Checks the choice itself first; the branches below then check that either form gives back
    // exactly the inner packet.
    EXPECT_EQ(ulen != 0, c.Deflated);
    if (ulen != 0) {
      EXPECT_EQ(ulen, inner.size());
      EXPECT_LT(len, ulen);
      EXPECT_EQ(Inflate(body, ulen), inner);
    } else {
      EXPECT_EQ(body, inner);
    }
    // The same packet back, numbered as the reply.
    h[3] = 1;
    // The command took compressed number 0, so the client expects 1 on the reply. The inner packet
    // still carries 0, which is fine because inner numbers are not checked on reading.
    ASSERT_TRUE(Peer.Send(Cat({h, body})));
    const NativeInt got = Net.NetSafeRead(0);
    ASSERT_EQ(got, static_cast<NativeInt>(payload.size()));
    EXPECT_EQ(Payload(got), payload);
  }
}

// Random short commands of few distinct bytes (long repeats, many matches at
// every distance) and of many (few matches): each compressed one inflates
// with zlib to exactly what was written.
TEST_F(NetTest, RandomShortCommandsInflateExactly) {
  // A fixed seed, and plain remainders instead of a library distribution, give the same bytes on
  // every run and platform, so a failing round can be repeated.
  std::mt19937 rng(20261217);
  Net.SetCompress(true);
  size_t deflated = 0;
  for (int round = 0; round < 600; ++round) {
    // 49 to 138 data bytes are inner packets of 54 to 143: all above the 49 that are always
    // stored, and on both sides of the 128 where the general compressor takes over.
    const size_t len = 49 + rng() % 90;
    const unsigned alphabet = round % 3 == 0 ? 2 : round % 3 == 1 ? 6 : 256;
    TBytes data(len);
    // With 256 kinds of byte the sum goes past 255 and the cast wraps it, so all byte values can
    // occur.
    for (Byte& b : data) b = static_cast<Byte>(200 + rng() % alphabet);
    SCOPED_TRACE(round);
    Net.NetClear();
    ASSERT_EQ(Net.NetWriteCommand(COM_QUERY, data), 0);
    const TBytes inner = Packet(Cat({{COM_QUERY}, data}), 0);
    const TBytes h = Peer.Recv(7);
    ASSERT_EQ(h.size(), 7u);
    const size_t n = h[0] | (h[1] << 8) | (h[2] << 16);
    const size_t ulen = h[4] | (h[5] << 8) | (h[6] << 16);
    const TBytes body = Peer.Recv(n);
    if (ulen == 0) {
      ASSERT_EQ(body, inner);
      continue;
    }
    // One round in three uses two kinds of byte, which makes 200 of the 600 rounds; the final
    // check expects at least that many here.
    ++deflated;
    ASSERT_LT(n, ulen);
    ASSERT_EQ(Inflate(body, ulen), inner);
  }
  // Every packet of two kinds of byte, at least, goes compressed.
  EXPECT_GE(deflated, 200u);
}

TEST_F(NetTest, IncompressiblePayloadGoesStored) {
  Net.SetCompress(true);
  const TBytes data = Pattern(200);
  ASSERT_EQ(Net.NetWriteCommand(COM_QUERY, data), 0);
  size_t packets = 0, stored = 0;
  // 205 is the 200 data bytes, the command byte and the inner header. Over 49 bytes compression is
  // tried, but a result that is no shorter is dropped and the inner packet goes out as it is.
  EXPECT_EQ(ReadCompressedStream(205, 0, &packets, &stored), Packet(Cat({{COM_QUERY}, data}), 0));
  EXPECT_EQ(stored, 1u);
}

TEST_F(NetTest, LargeCompressedCommandsGoAsBufferSizedCompressedPackets) {
  Net.FMaxAllowedPacketSize = kBigLimit;
  Net.SetCompress(true);
  struct Case {
    size_t DataLen;
  } cases[] = {{100000}, {kFull - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DataLen);
    Net.NetClear();
    const TBytes data = Pattern(c.DataLen, 3);
    const TBytes payload = Cat({{COM_QUERY}, data});
    // Inner framing as without compression, each inner packet numbered 0.
    TBytes inner;
    // 100001 payload bytes fit one inner packet. The other case is exactly 0xFFFFFF, so an empty
    // packet follows, numbered 0 and not 1 as it would be without compression.
    if (payload.size() < kFull) {
      inner = Packet(payload, 0);
    } else {
      inner = Cat({{0xFF, 0xFF, 0xFF, 0x00}, Slice(payload, 0, kFull), {0, 0, 0, 0x00}});
    }
    TBytes got;
    size_t packets = 0;
    std::thread reader([&] { got = ReadCompressedStream(inner.size(), 0, &packets); });
    EXPECT_EQ(Net.NetWriteCommand(COM_QUERY, data), 0);
    reader.join();
    EXPECT_EQ(got.size(), inner.size());
    EXPECT_TRUE(got == inner);
    // 100005 inner bytes make 13 packets. The full case has 16,777,223 bytes, seven more than 2048
    // times 8192, so a 2049th packet carries the last seven.
    EXPECT_EQ(packets, (inner.size() + 8191) / 8192);
  }
}

TEST_F(NetTest, CompressedReadsSplitAndJoinInnerPackets) {
  Net.SetCompress(true);
  const TBytes big = Pattern(20000, 11);
  const TBytes three = Pattern(300, 12);
  // Inner numbers are not checked: 7 here.
  const TBytes inner1 = Cat({Packet(Text("one"), 7), Packet(Text("two"), 7), Packet(three, 7)});
  const TBytes innerBig = Packet(big, 7);
  const TBytes tail = Cat({Packet(Text("after"), 7), Packet(Text("last"), 7)});
  // The outer packets are numbered 0 to 4 and cut without regard to the inner ones. The fourth
  // ends six bytes into the tail, after the header of "after" and its "af"; the fifth brings "ter"
  // and all of "last". The reader must carry such leftovers from one NetSafeRead to the next.
  ASSERT_TRUE(Peer.Send(Cat({
      CompressedPacket(inner1, 0, true),
      // the big packet: its header split, then over three compressed packets
      CompressedPacket(Slice(innerBig, 0, 2), 1, false),
      CompressedPacket(Slice(innerBig, 2, 9000), 2, true),
      CompressedPacket(Cat({Slice(innerBig, 9002, innerBig.size() - 9002), Slice(tail, 0, 6)}), 3,
                       false),
      CompressedPacket(Slice(tail, 6, tail.size() - 6), 4, true),
  })));
  ASSERT_EQ(Net.NetSafeRead(0), 3);
  EXPECT_EQ(Payload(4), Cat({Text("one"), {0}}));
  ASSERT_EQ(Net.NetSafeRead(0), 3);
  EXPECT_EQ(Payload(4), Cat({Text("two"), {0}}));
  ASSERT_EQ(Net.NetSafeRead(0), 300);
  EXPECT_EQ(Payload(300), three);
  ASSERT_EQ(Net.NetSafeRead(0), 20000);
  EXPECT_EQ(Payload(20000), big);
  EXPECT_EQ(Net.FReadPos[20000], 0);
  ASSERT_EQ(Net.NetSafeRead(0), 5);
  EXPECT_EQ(Payload(6), Cat({Text("after"), {0}}));
  ASSERT_EQ(Net.NetSafeRead(0), 4);
  EXPECT_EQ(Payload(5), Cat({Text("last"), {0}}));
  // Every unpacked byte has been handed out, so nothing is waiting in the buffer when NetPack
  // shrinks it.
  EXPECT_EQ(Net.FRemainInBuf, 0);
  EXPECT_TRUE(Net.NetPack());
  EXPECT_EQ(Net.FMaxPacket, 8192);
}

TEST_F(NetTest, CompressedReadsJoin0xFFFFFFPackets) {
  Net.FMaxAllowedPacketSize = kBigLimit;
  Net.SetCompress(true);
  const TBytes p = Pattern(kFull + 100, 21);
  const TBytes inner = Cat({Packet(Slice(p, 0, kFull), 0), Packet(Slice(p, kFull, 100), 1),
                            Packet(Text("after"), 2)});
  // Compressed packets of at most 0xFFFFFF bytes, cut anywhere.
  const size_t cut1 = 5000000, cut2 = 12000000;
  // The inner stream is 16,777,332 bytes, too long for one three-byte length field, so it has to
  // be cut. Both cuts fall inside the first inner packet; the last piece brings its end, the
  // 100-byte packet and "after".
  std::thread writer([&] {
    Peer.Send(CompressedPacket(Slice(inner, 0, cut1), 0, false));
    Peer.Send(CompressedPacket(Slice(inner, cut1, cut2 - cut1), 1, false));
    Peer.Send(CompressedPacket(Slice(inner, cut2, inner.size() - cut2), 2, true));
  });
  const NativeInt n = Net.NetSafeRead(0);
  writer.join();
  ASSERT_EQ(n, static_cast<NativeInt>(kFull + 100));
  EXPECT_TRUE(Payload(n) == p);
  ASSERT_EQ(Net.NetSafeRead(0), 5);
  EXPECT_EQ(Payload(5), Text("after"));
}

TEST(NetCompressedLost, BadCompressedPacketsAre2013AndClose) {
  const TBytes inner = Packet(TBytes(80, 'r'), 0);  // 84 bytes, compressible
  TBytes garbage = CompressedPacket(inner, 0, true);
  // Starts at 9 to leave the seven header bytes and the two-byte zlib header intact. The packet is
  // then accepted as far as its framing goes and fails only when it is inflated.
  for (size_t i = 9; i < garbage.size(); ++i) garbage[i] ^= 0x5A;
  // The inner packet has 84 bytes, so announced lengths of 100 and 60 are wrong in either
  // direction. "closed inside" sends 12 bytes: the header and five bytes of the body.
  struct Case {
    const char* What;
    TBytes Wire;
  } cases[] = {
      {"length field too long", CompressedPacket(inner, 0, true, 100)},
      {"length field too short", CompressedPacket(inner, 0, true, 60)},
      {"not a zlib stream", garbage},
      {"wrong number", CompressedPacket(inner, 3, false)},
      {"closed inside", Slice(CompressedPacket(inner, 0, true), 0, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TMysqlNet net;
    TLoopbackPeer peer;
    ASSERT_TRUE(OpenTo(net, peer));
    net.SetCompress(true);
    ASSERT_TRUE(peer.Send(c.Wire));
    // Data already sent still arrives before the end of the stream, so each case is judged on its
    // bytes, and a client that waits for more sees the close instead of hanging.
    peer.CloseConn();
    EXPECT_EQ(net.NetSafeRead(0), -1);
    EXPECT_EQ(net.GetLastErrorNo(), 2013u);
    EXPECT_FALSE(net.GetNetConnected());
  }
}

TEST(NetCompression, ModuleRoutines) {
  // Stored up to 49 bytes, whatever zlib could do.
  TBytes small(49, 'a');
  // comp starts at -1 so that the 0 meaning "stored" is seen to be written by the call. The
  // routine returns true in this case too: not compressing is no failure.
  NativeInt len = 49, comp = -1;
  EXPECT_TRUE(my_compress(small.data(), len, comp));
  EXPECT_EQ(len, 49);
  EXPECT_EQ(comp, 0);

  // A compressible payload is replaced by its zlib stream.
  const TBytes original(1000, 'b');
  TBytes buf = original;
  len = 1000;
  // Works in place: len goes in as the plain length and comes out as the compressed one, while
  // comp receives the plain length for the packet header.
  EXPECT_TRUE(my_compress(buf.data(), len, comp));
  EXPECT_EQ(comp, 1000);
  ASSERT_LT(len, 1000);
  EXPECT_EQ(Inflate(TBytes(buf.begin(), buf.begin() + len), 1000), original);

  // my_uncompress undoes it in place, and insists on the announced length.
  TBytes z(buf.begin(), buf.begin() + len);
  TBytes room = z;
  // The result is written over the input, so the buffer must have room for the announced length
  // before the call, not just for the compressed bytes.
  room.resize(1000);
  NativeInt zlen = len, clen = 1000;
  EXPECT_TRUE(my_uncompress(room.data(), zlen, clen));
  EXPECT_EQ(zlen, 1000);
  EXPECT_EQ(room, original);
  room = z;
  room.resize(2000);
  zlen = len;
  clen = 1500;
  // The stream inflates to 1000 bytes, not the 1500 announced, so the call fails and leaves zlen
  // as it was. The buffer is larger than both, so lack of room is not the cause.
  EXPECT_FALSE(my_uncompress(room.data(), zlen, clen));
  EXPECT_EQ(zlen, len);
  clen = 0;  // stored: nothing to do
  EXPECT_TRUE(my_uncompress(room.data(), zlen, clen));

  // Incompressible data stays stored.
  TBytes noise = Pattern(500);
  len = 500;
  EXPECT_TRUE(my_compress(noise.data(), len, comp));
  EXPECT_EQ(comp, 0);
  EXPECT_EQ(len, 500);
  EXPECT_EQ(noise, Pattern(500));
  len = 500;
  comp = 0;
  // The allocating form reports "no shorter" by returning a null pointer, so there is no buffer
  // for the caller to free here.
  EXPECT_EQ(my_compress_alloc(noise.data(), len, comp), nullptr);
}

TEST(NetState, OpenCloseAndClosedStreams) {
  TMysqlNet net;
  EXPECT_FALSE(net.GetNetConnected());
  // Closing a stream that was never opened succeeds. Each other call on it reports failure in its
  // own way: 1 from a command, -1 from a raw write or a read, 0xFFFFFFFF from MyRealRead.
  EXPECT_EQ(net.NetClose(), 0);
  EXPECT_EQ(net.NetWriteCommand(COM_PING, TBytes{}), 1);
  EXPECT_EQ(net.NetRealWrite(reinterpret_cast<const Byte*>("x"), 1), -1);
  Cardinal comp;
  EXPECT_EQ(net.MyRealRead(comp), 0xFFFFFFFFu);
  EXPECT_EQ(net.NetSafeRead(0), -1);
  EXPECT_EQ(net.GetLastErrorNo(), 2013u);

  TLoopbackPeer peer;
  ASSERT_EQ(net.NetOpen(VIO_TYPE_TCPIP, "", "", peer.Port(), 0, false), 0);
  ASSERT_TRUE(peer.Accept());
  EXPECT_TRUE(net.GetNetConnected());
  EXPECT_EQ(net.GetVioType(), VIO_TYPE_TCPIP);
  EXPECT_EQ(net.FMaxPacket, 8192);
  EXPECT_EQ(net.FPacketNumber, 0);
  EXPECT_EQ(net.FProtocolVersion, 10u);
  EXPECT_FALSE(net.FCompress);
  EXPECT_TRUE(net.GetNoTimeOut());
  // Open again: nothing happens.
  Byte* buff = net.FBuff;
  EXPECT_EQ(net.NetOpen(VIO_TYPE_TCPIP, "127.0.0.1", "", peer.Port(), 0, false), 0);
  // The same buffer address shows that the second open returned 0 without setting the stream up
  // anew.
  EXPECT_EQ(net.FBuff, buff);
  net.SetNoTimeOut(false);
  EXPECT_FALSE(net.GetNoTimeOut());
  EXPECT_EQ(net.FVio->FTimeout, 30);
  peer.CloseConn();
  EXPECT_EQ(net.NetClose(), 0);
  EXPECT_FALSE(net.GetNetConnected());
  // Closing gives the buffer up and resets pointer and size together, so a pointer into it, such
  // as FReadPos, must not be used afterwards.
  EXPECT_EQ(net.FBuff, nullptr);
  EXPECT_EQ(net.FMaxPacket, 0);
}
