// The socket and packet layers against the scripted fake server: the TLS
// switch (cipher, close_notify, failure clean-up, time-outs) and the framing
// as another implementation of the protocol reads and writes it.
#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>

#include "client/uWyreErrors.h"
#include "client/uWyreNet.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/RawClient.h"
#include "tests/fake/support/TestCerts.h"

using namespace tarn_test;
using tarn::TMysqlNet;

namespace {

// Counts the entries of /proc/self/fd, which include the dot entries and the descriptor opendir
// itself holds. The surplus is the same on each call, so only the difference between two counts
// means anything. The result is 0 if the directory cannot be opened.
int OpenDescriptorCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

long long MsSince(std::chrono::steady_clock::time_point T) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - T)
      .count();
}

// The bytes of S with a closing zero, so that the data can be read as a C string.
TBytes FileName(const String& S) {
  TBytes b(S.begin(), S.end());
  b.push_back(0);
  return b;
}

// Client side up to the TLS switch: open, read the greeting, send the SSL request.
void ReachTLS(TMysqlNet& Net, Word Port) {
  ASSERT_EQ(Net.NetOpen(tarn::VIO_TYPE_TCPIP, "127.0.0.1", "", Port, 2, false), 0)
      << Net.GetLastError();
  ASSERT_GT(Net.NetSafeRead(0), 0) << Net.GetLastError();
  // The script takes the request before it starts TLS, so it has to be flushed to the socket
  // before SwitchToSSL begins the handshake.
  const TBytes req = SSLRequestPayload();
  ASSERT_EQ(Net.MyNetWrite(req.data(), static_cast<tarn::Cardinal>(req.size())), 0);
  ASSERT_EQ(Net.NetFlush(), 0);
}

// The server's half of ReachTLS. It uses up sequence numbers 0 and 1, and each test appends what
// its server does from there on.
void ScriptUpToTLS(TFakeServer& Srv) { Srv.Send(BuildGreeting(TGreeting())).ExpectSSLRequest(); }

}  // namespace

TEST(NetTLS, SwitchCarriesPacketsAndReportsTheCipher) {
  TFakeServer srv;
  ScriptUpToTLS(srv);
  srv.StartTLS()
      .Send(BuildOK())
      .ExpectCommand(tarn::COM_QUERY,
                     [](const TBytes& D) { EXPECT_EQ(AsString(D), "SELECT 1"); })
      .Send(BuildErr(1146, "Table 'x' doesn't exist", "42S02"))
      .ExpectClose();
  srv.Start();
  {
    TMysqlNet net;
    ReachTLS(net, srv.Port());
    String cipher = "";
    const TTestPKI& pki = TTestPKI::Get();
    // The cipher argument goes both ways: empty here, it comes back holding the negotiated name,
    // which is compared with the server's below.
    net.SwitchToSSL({}, {}, FileName(pki.CAFile), {}, cipher, tarn::tlsAuto, 2);
    ASSERT_EQ(net.GetVioType(), tarn::VIO_TYPE_SSL) << net.GetLastError();
    EXPECT_FALSE(cipher.empty());
    // The numbering goes on across the switch.
    ASSERT_EQ(net.NetSafeRead(0), 7);
    // An OK packet of 7 bytes: the header 0x00, one byte each for affected rows and insert id, two
    // for the status and two for the warnings.
    EXPECT_EQ(net.FReadPos[0], 0x00);
    net.NetClear();
    ASSERT_EQ(net.NetWriteCommand(tarn::COM_QUERY, Bytes("SELECT 1")), 0);
    // An error packet makes the read return -1 and leaves its number and text in the net object;
    // the text comes without the state 42S02.
    EXPECT_EQ(net.NetSafeRead(tarn::CLIENT_RESERVED), -1);
    EXPECT_EQ(net.GetLastErrorNo(), 1146u);
    EXPECT_EQ(net.GetLastError(), "Table 'x' doesn't exist");
    EXPECT_EQ(net.NetClose(), 0);
    srv.Finish();
    // How the client closed is known only once it has closed, so the server's record is read after
    // NetClose and Finish.
    EXPECT_EQ(cipher, srv.TLSInfo().Cipher);
    EXPECT_TRUE(srv.TLSInfo().CleanClose);  // close_notify went out before the socket closed
  }
}

// Whatever makes the switch fail, it must leave the net object closed, with no socket and no
// buffer, an error set and the caller's cipher string unchanged.
TEST(NetTLS, FailedSwitchClosesEverything) {
  const TTestPKI& pki = TTestPKI::Get();
  struct Case {
    const char* What;
    String CA;
    String Cipher;
  } cases[] = {
      {"unrelated authority", pki.OtherCAFile, ""},
      {"CA file missing", pki.MissingFile, ""},
      {"cipher list rejected", pki.CAFile, "NO-SUCH-CIPHER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFakeServer srv;
    ScriptUpToTLS(srv);
    TTLSOptions o;
    o.ExpectFailure = true;
    // Only this case gets as far as a handshake: the client rejects the server's certificate, so
    // the server has to expect its own side to fail too.
    if (String(c.What) == "unrelated authority") {
      srv.StartTLS(o);
    } else {
      srv.ExpectClose();  // the client gives up before its hello
    }
    // Compared again after Finish while net is still alive, so the failed switch itself must have
    // closed the socket; the destructor would come too late to help.
    const int before = OpenDescriptorCount();  // the server's own descriptors are in
    srv.Start();
    TMysqlNet net;
    ReachTLS(net, srv.Port());
    String cipher = c.Cipher;
    net.SwitchToSSL({}, {}, FileName(c.CA), {}, cipher, tarn::tlsAuto, 2);
    EXPECT_EQ(net.GetVioType(), tarn::VIO_CLOSED);
    EXPECT_FALSE(net.GetNetConnected());
    EXPECT_EQ(net.FVio->FSd, -1);
    EXPECT_EQ(net.FBuff, nullptr);
    EXPECT_NE(net.GetLastErrorNo(), 0u);
    // rfind with position 0 tests whether the text starts with the prefix.
    EXPECT_EQ(net.GetLastError().rfind("OpenSSL error: ", 0), 0u) << net.GetLastError();
    EXPECT_EQ(cipher, c.Cipher);
    srv.Finish();
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

TEST(NetTLS, StalledHandshakeEndsAtTheTimeOut) {
  TFakeServer srv;
  ScriptUpToTLS(srv);
  // The server is silent for longer than the 1 second given to the switch, so the client's own
  // limit has to end the wait. The lower bound of 900 ms leaves some slack for the timers.
  srv.Stall(1500);
  const int before = OpenDescriptorCount();
  srv.Start();
  TMysqlNet net;
  ReachTLS(net, srv.Port());
  String cipher;
  const auto t0 = std::chrono::steady_clock::now();
  net.SwitchToSSL({}, {}, {}, {}, cipher, tarn::tlsAuto, 1);
  const auto ms = MsSince(t0);
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  EXPECT_EQ(net.GetVioType(), tarn::VIO_CLOSED);
  EXPECT_NE(net.GetLastErrorNo(), 0u);
  EXPECT_EQ(net.FVio->FSd, -1);
  srv.Finish(3000, false);  // the unanswered client hello is no fault here
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(NetTLS, ReadsOverTLSHonourTheTimeOut) {
  TFakeServer srv;
  ScriptUpToTLS(srv);
  srv.StartTLS().Stall(1500);
  srv.Start();
  TMysqlNet net;
  ReachTLS(net, srv.Port());
  String cipher;
  net.SwitchToSSL({}, {}, {}, {}, cipher, tarn::tlsAuto, 2);
  ASSERT_EQ(net.GetVioType(), tarn::VIO_TYPE_SSL) << net.GetLastError();
  // The limit given to SwitchToSSL was 2 seconds; the read is given its own here, shorter than the
  // server's stall of 1500 ms.
  net.SetNoTimeOut(false);
  net.FVio->FTimeout = 1;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(net.NetSafeRead(0), -1);
  const auto ms = MsSince(t0);
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 3000);
  // A read that times out counts as a lost connection and closes it, so a late reply cannot be
  // taken for the answer to a later command.
  EXPECT_EQ(net.GetLastErrorNo(), 2013u);
  EXPECT_FALSE(net.GetNetConnected());
  srv.Finish();
}

// Decrypted bytes are read ahead: packets that share a TLS record, and one
// larger than the read-ahead that spans records, come out whole and in order,
// with reads that wait without limit and with reads bounded by the time-out.
TEST(NetTLS, PacketsSharingAndSpanningRecordsArriveWhole) {
  // Builds the plain packet header by hand: three length bytes, lowest first, then the sequence
  // number. For the 40000 bytes below with number 4 that is 40 9C 00 04 in hex.
  auto frame = [](const TBytes& Payload, Byte Seq) {
    TBytes b = {static_cast<Byte>(Payload.size()), static_cast<Byte>(Payload.size() >> 8),
                static_cast<Byte>(Payload.size() >> 16), Seq};
    b.insert(b.end(), Payload.begin(), Payload.end());
    return b;
  };
  // A TLS record holds at most 16384 bytes of plain text, so this payload needs at least three.
  // Neighbouring bytes differ by 7, which makes a lost or doubled byte show.
  TBytes big(40000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<Byte>(i * 7 + 3);
  // The second payload has the form of an EOF packet, which NetSafeRead must hand over like any
  // other, with its length of 5.
  const TBytes first = {0x00, 0x01, 0x02}, small = {0xFE, 0x00, 0x00, 0x02, 0x00};
  // Seq 2 follows the greeting (0) and the SSL request (1).
  TBytes wire = frame(first, 2);
  const TBytes mid = frame(small, 3), tail = frame(big, 4), last = frame(first, 5);
  wire.insert(wire.end(), mid.begin(), mid.end());
  wire.insert(wire.end(), tail.begin(), tail.end());
  wire.insert(wire.end(), last.begin(), last.end());
  for (const bool noTimeOut : {true, false}) {
    SCOPED_TRACE(noTimeOut ? "no time-out" : "time-out");
    TFakeServer srv;
    ScriptUpToTLS(srv);
    srv.StartTLS().SendRaw(wire).ExpectClose();
    srv.Start();
    TMysqlNet net;
    ReachTLS(net, srv.Port());
    String cipher;
    net.SwitchToSSL({}, {}, {}, {}, cipher, tarn::tlsAuto, 2);
    ASSERT_EQ(net.GetVioType(), tarn::VIO_TYPE_SSL) << net.GetLastError();
    net.SetNoTimeOut(noTimeOut);
    if (!noTimeOut) net.FVio->FTimeout = 2;
    const TBytes* wants[] = {&first, &small, &big, &first};
    for (const TBytes* want : wants) {
      ASSERT_EQ(net.NetSafeRead(0), static_cast<tarn::NativeInt>(want->size()))
          << net.GetLastError();
      EXPECT_EQ(TBytes(net.FReadPos, net.FReadPos + want->size()), *want);
    }
    EXPECT_EQ(net.NetClose(), 0);
    srv.Finish();
  }
}

TEST(NetFake, SilentServerIsAGreetingTimeOut) {
  TFakeServer srv;
  srv.Stall(1500);
  srv.Start();
  TMysqlNet net;
  const auto t0 = std::chrono::steady_clock::now();
  // The TCP connection itself succeeds. NetOpen also waits for the greeting, and its absence is
  // reported as a failure to connect.
  EXPECT_EQ(net.NetOpen(tarn::VIO_TYPE_TCPIP, "127.0.0.1", "", srv.Port(), 1, false), -7);
  EXPECT_GE(MsSince(t0), 900);
  EXPECT_EQ(net.GetLastErrorNo(), 2003u);
  EXPECT_EQ(net.GetLastError(), "Can't connect to MySQL server on '127.0.0.1' (0)");
  EXPECT_FALSE(net.GetNetConnected());
  srv.Finish();
}

// Both directions compressed, against the fake server's own framing.
TEST(NetFake, CompressedFramingInteroperates) {
  const TBytes query(1000, 'a');
  const TBytes big = [] {
    // Ten bytes over the largest packet, so the payload travels as one of 0xFFFFFF bytes and one
    // of 10. The shifted term changes every 4096 bytes; without it the pattern would repeat every
    // 256, and a misplaced block could go unnoticed.
    TBytes b(0xFFFFFF + 10);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<Byte>(i * 7 + (i >> 12));
    return b;
  }();
  TFakeServer srv;
  srv.Send(BuildGreeting(TGreeting()))
      .Compress()
      .ExpectCommand(tarn::COM_QUERY, [&](const TBytes& D) { EXPECT_TRUE(D == query); })
      .Send(Bytes("tiny"))
      .Send(big)
      .Send(BuildOK(3))
      .ExpectCommand(tarn::COM_PING)
      .Send(BuildOK())
      .ExpectClose();
  srv.Start();
  TMysqlNet net;
  // The reply of 16777225 bytes has to fit within this limit.
  net.FMaxAllowedPacketSize = 64u * 1024 * 1024;
  ASSERT_EQ(net.NetOpen(tarn::VIO_TYPE_TCPIP, "127.0.0.1", "", srv.Port(), 2, false), 0);
  ASSERT_GT(net.NetSafeRead(0), 0);
  // The greeting travels uncompressed, so the switch comes after it is read and before the first
  // command, at the same point as Compress() in the script.
  net.SetCompress(true);
  net.NetClear();
  ASSERT_EQ(net.NetWriteCommand(tarn::COM_QUERY, query), 0);
  ASSERT_EQ(net.NetSafeRead(0), 4);
  EXPECT_EQ(TBytes(net.FReadPos, net.FReadPos + 4), Bytes("tiny"));
  const auto n = net.NetSafeRead(0);
  ASSERT_EQ(n, static_cast<tarn::NativeInt>(big.size()));
  EXPECT_TRUE(TBytes(net.FReadPos, net.FReadPos + n) == big);
  ASSERT_EQ(net.NetSafeRead(0), 7);
  EXPECT_EQ(net.FReadPos[1], 3);  // affected rows
  net.NetClear();
  ASSERT_EQ(net.NetWriteCommand(tarn::COM_PING, TBytes{}), 0);
  ASSERT_EQ(net.NetSafeRead(0), 7);
  // The script expects nothing more than the close, so this call must not send a command.
  EXPECT_TRUE(net.NetPack());
  EXPECT_EQ(net.NetClose(), 0);
  srv.Finish();
}

// A plain server packet of exactly 0xFFFFFF bytes and the 0xFFFFFF-byte
// command, as the fake server splits and joins them.
TEST(NetFake, FullSizedPacketsBothWays) {
  // A length of 0xFFFFFF says that more follows, so a payload of exactly that size needs an empty
  // packet after it to mark its end.
  const TBytes payload(0xFFFFFF, 'p');
  // One byte short, because the command byte in front brings the packet to 0xFFFFFF.
  const TBytes data(0xFFFFFF - 1, 'c');
  TFakeServer srv;
  srv.Send(BuildGreeting(TGreeting()))
      .ExpectCommand(tarn::COM_QUERY, [&](const TBytes& D) { EXPECT_TRUE(D == data); })
      .Send(payload)
      .Send(BuildOK())
      .ExpectClose();
  srv.Start();
  TMysqlNet net;
  net.FMaxAllowedPacketSize = 64u * 1024 * 1024;
  ASSERT_EQ(net.NetOpen(tarn::VIO_TYPE_TCPIP, "127.0.0.1", "", srv.Port(), 2, false), 0);
  ASSERT_GT(net.NetSafeRead(0), 0);
  net.NetClear();
  ASSERT_EQ(net.NetWriteCommand(tarn::COM_QUERY, data), 0);
  ASSERT_EQ(net.NetSafeRead(0), 0xFFFFFF);
  // The buffer holds a zero just past the payload, even at this size. The next read must then
  // return the OK packet, which shows that the empty closing packet was consumed with the payload.
  EXPECT_EQ(net.FReadPos[0xFFFFFF], 0);
  ASSERT_EQ(net.NetSafeRead(0), 7);
  EXPECT_EQ(net.NetClose(), 0);
  srv.Finish();
}
