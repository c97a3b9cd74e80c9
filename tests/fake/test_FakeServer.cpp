// The scripted fake server itself: wire bytes of its builders, its parsers,
// its framing, and that it fails a test whose script the client did not follow.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>

#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/RawClient.h"

using namespace tarn_test;
using tarn::Cardinal;

namespace {

// A substring is enough, so the cases need not repeat the full wording of a problem.
bool Mentions(const std::vector<String>& Problems, const String& Text) {
  for (const auto& p : Problems)
    if (p.find(Text) != String::npos) return true;
  return false;
}

}  // namespace

TEST(FakePackets, GreetingBytesByLayout) {
  // Written out by hand from the protocol's greeting layout.
  const TBytes head = Concat({Bytes({10}), Bytes("8.0.35-fake"), Bytes({0}), Bytes({42, 0, 0, 0}),
                              Bytes("abcdefgh"), Bytes({0})});
  TGreeting full;
  // After the head come the low capability half FF FF, charset 45, status 2, the high half 0x000B
  // and the scramble length 21: 8 bytes in the head, 12 after the ten zeros, and the closing 0.
  EXPECT_EQ(BuildGreeting(full),
            Concat({head, Bytes({0xFF, 0xFF, 45, 0x02, 0x00, 0x0B, 0x00, 21}), TBytes(10, 0),
                    Bytes(">IJKLMNOPQRS"), Bytes({0}), Bytes("mysql_native_password"),
                    Bytes({0})}));

  TGreeting old;  // a 4.0 server: no secure connection, no plugin
  // The flags 1, 4 and 0x2000 add up to 0x2005, sent as 05 20. Without secure connection and
  // plugin flags the scramble length is 0 and the packet ends after the ten zeros.
  old.Capabilities = tarn::CLIENT_LONG_PASSWORD | tarn::CLIENT_LONG_FLAG | tarn::CLIENT_TRANSACTIONS;
  old.Charset = 8;
  EXPECT_EQ(BuildGreeting(old),
            Concat({head, Bytes({0x05, 0x20, 8, 0x02, 0x00, 0x00, 0x00, 0}), TBytes(10, 0)}));

  TGreeting v9;
  v9.Protocol = 9;
  v9.Layout = TGreeting::UpToScramble;
  TBytes want9 = head;
  // This layout stops after the first scramble part and its 0, so only the protocol byte differs
  // from head.
  want9[0] = 9;
  EXPECT_EQ(BuildGreeting(v9), want9);

  TGreeting caching;
  caching.AuthPlugin = "caching_sha2_password";
  // Cut after the low capability half, the packet has no room for the plugin name, which therefore
  // must not show.
  caching.Layout = TGreeting::UpToCapabilities;
  EXPECT_EQ(BuildGreeting(caching), Concat({head, Bytes({0xFF, 0xFF})}));
}

TEST(FakePackets, ReplyBytes) {
  // 300 is above 250, so it takes the prefix FC and two bytes, 2C 01. Status 0x0202 and warning
  // count 3 follow, then the info text counted as 15.
  EXPECT_EQ(BuildOK(1, 300, 0x0202, 3, "Rows matched: 1"),
            Concat({Bytes({0x00, 0x01, 0xFC, 0x2C, 0x01, 0x02, 0x02, 0x03, 0x00, 15}),
                    Bytes("Rows matched: 1")}));
  // With the last argument false, status and warnings are left out although status 2 is passed:
  // only the 0 marker, affected rows and insert id remain.
  EXPECT_EQ(BuildOK(0, 0, 2, 0, "", false), Bytes({0, 0, 0}));
  // 1096 is 0x0448, low byte first; the SQL state comes between "#" and the message. The next
  // case, with the last argument false, has neither "#" nor state.
  EXPECT_EQ(BuildErr(1096, "No tables used", "HY000"),
            Concat({Bytes({0xFF, 0x48, 0x04}), Bytes("#HY000No tables used")}));
  EXPECT_EQ(BuildErr(1045, "denied", "", false), Concat({Bytes({0xFF, 0x15, 0x04}), Bytes("denied")}));
  EXPECT_EQ(BuildEOF(1, 0x0022), Bytes({0xFE, 0x01, 0x00, 0x22, 0x00}));
  EXPECT_EQ(BuildAuthSwitch("mysql_native_password", Bytes("0123")),
            Concat({Bytes({0xFE}), Bytes("mysql_native_password"), Bytes({0}), Bytes("0123"),
                    Bytes({0})}));
  EXPECT_EQ(CachingFastAuthOK(), Bytes({1, 3}));
  EXPECT_EQ(CachingPerformFullAuth(), Bytes({1, 4}));
  EXPECT_EQ(BuildPublicKeyReply("PEM"), Bytes({1, 'P', 'E', 'M'}));
  EXPECT_EQ(BuildLocalInfileRequest("/etc/x"), Concat({Bytes({0xFB}), Bytes("/etc/x")}));

  TBytes big;
  // These are the smallest values that need the 3-byte form (FD) and the 8-byte form (FE).
  PutLenEnc(big, 0x10000);
  PutLenEnc(big, 0x1000000);
  EXPECT_EQ(big, Bytes({0xFD, 0x00, 0x00, 0x01, 0xFE, 0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(FakePackets, HandshakeResponseParsing) {
  // 4.1 form: flags 0x000AA20D (LONG_PASSWORD, LONG_FLAG, CONNECT_WITH_DB,
  // PROTOCOL_41, TRANSACTIONS, SECURE_CONNECTION, MULTI_RESULTS, PLUGIN_AUTH).
  const TBytes r41 = Concat({Bytes({0x0D, 0xA2, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 83}),
                             TBytes(23, 0), Bytes("bob"), Bytes({0}), Bytes({3, 'x', 'y', 'z'}),
                             Bytes("shop"), Bytes({0}), Bytes("caching_sha2_password"),
                             Bytes({0})});
  THandshakeResponse r;
  String err;
  ASSERT_TRUE(ParseHandshakeResponse(r41, r, &err)) << err;
  EXPECT_TRUE(r.Protocol41);
  EXPECT_EQ(r.Capabilities, 0x000AA20Du);
  EXPECT_EQ(r.MaxPacket, 16777216u);
  EXPECT_EQ(r.Charset, 83);
  EXPECT_EQ(r.User, "bob");
  EXPECT_EQ(r.AuthResponse, Bytes("xyz"));
  EXPECT_TRUE(r.HasDatabase);
  EXPECT_EQ(r.Database, "shop");
  EXPECT_TRUE(r.HasPlugin);
  EXPECT_EQ(r.AuthPlugin, "caching_sha2_password");
  EXPECT_TRUE(r.Trailing.empty());

  // Older form: 2-byte flags (LONG_PASSWORD, LONG_FLAG), 3-byte size, a
  // 0-terminated pre-4.1 scramble.
  const TBytes r40 = Concat({Bytes({0x05, 0x00, 0xFF, 0xFF, 0xFF}), Bytes("al"), Bytes({0}),
                             Bytes("ABCDEFGH"), Bytes({0})});
  // r still holds the first result, so the checks below, HasDatabase above all, also show that
  // parsing clears old fields.
  ASSERT_TRUE(ParseHandshakeResponse(r40, r, &err)) << err;
  EXPECT_FALSE(r.Protocol41);
  EXPECT_EQ(r.Capabilities, 5u);
  EXPECT_EQ(r.MaxPacket, 0xFFFFFFu);
  EXPECT_EQ(r.User, "al");
  EXPECT_EQ(r.AuthResponse, Bytes("ABCDEFGH"));
  EXPECT_FALSE(r.HasDatabase);

  // Cut at every length short of the end of the authentication data.
  for (size_t n = 0; n < 9 + 23 + 4 + 4; ++n) {
    // The bound is 9 bytes of flags, size and charset, 23 of filler, 4 for "bob" with its 0, and 4
    // for the counted "xyz": 40 in all. Lengths 0 to 39 must fail; 40 itself is not tested.
    TBytes cut(r41.begin(), r41.begin() + n);
    EXPECT_FALSE(ParseHandshakeResponse(cut, r, &err)) << n;
  }

  THandshakeResponse ssl;
  EXPECT_TRUE(ParseSSLRequest(SSLRequestPayload(), ssl, &err)) << err;
  EXPECT_TRUE(ssl.Capabilities & tarn::CLIENT_SSL);
  TBytes longer = SSLRequestPayload();
  // The size must be exactly 32: one byte more is refused, and so, below, is the right size
  // without CLIENT_SSL.
  longer.push_back(0);
  EXPECT_FALSE(ParseSSLRequest(longer, ssl, &err));
  EXPECT_FALSE(ParseSSLRequest(SSLRequestPayload(tarn::CLIENT_DEFAULT_FLAGS), ssl, &err));
}

TEST(FakeServer, ServesAScriptedConversation) {
  TFakeServer srv;
  const TBytes greeting = BuildGreeting(TGreeting());
  THandshakeResponse seen;
  // It starts non-empty, so finding it empty at the end proves that the ping check ran and
  // received no data after the command byte.
  TBytes pingData{1};
  srv.Send(greeting)
      .ExpectHandshakeResponse([&](const THandshakeResponse& r) { seen = r; })
      .Send(BuildOK())
      .ExpectCommand(tarn::COM_PING, [&](const TBytes& d) { pingData = d; })
      .Send(BuildOK())
      .ExpectCommand(tarn::COM_QUIT)
      .ExpectClose();
  srv.Start();

  TRawClient c;
  ASSERT_TRUE(c.Connect(srv.Port()));
  Byte seq = 99;
  TBytes p;
  ASSERT_TRUE(c.ReadFrame(seq, p));
  EXPECT_EQ(seq, 0);
  EXPECT_EQ(p, greeting);
  // Flags 0x0000A205 include PROTOCOL_41 and SECURE_CONNECTION but neither a database nor a
  // plugin, so after "ann" and its 0 a single length byte of 0 ends the packet.
  const TBytes resp = Concat({Bytes({0x05, 0xA2, 0x00, 0x00, 0, 0, 0, 1, 83}), TBytes(23, 0),
                              Bytes("ann"), Bytes({0, 0})});
  // The greeting had number 0, so the response is 1 and the server's OK 2; each command below
  // starts again at 0 and its reply is 1.
  ASSERT_TRUE(c.WriteAll(Frame(resp, 1)));
  ASSERT_TRUE(c.ReadFrame(seq, p));
  EXPECT_EQ(seq, 2);
  EXPECT_EQ(p, BuildOK());
  ASSERT_TRUE(c.WriteAll(Frame(Bytes({tarn::COM_PING}), 0)));
  ASSERT_TRUE(c.ReadFrame(seq, p));
  EXPECT_EQ(seq, 1);
  ASSERT_TRUE(c.WriteAll(Frame(Bytes({tarn::COM_QUIT}), 0)));
  c.Close();
  // Finish comes before the captured variables are read, because the checks fill them on the
  // server's thread.
  EXPECT_TRUE(srv.Finish().empty());
  EXPECT_EQ(seen.User, "ann");
  EXPECT_TRUE(seen.AuthResponse.empty());
  EXPECT_TRUE(pingData.empty());
}

TEST(FakeServer, FailsWhenTheClientStrays) {
  struct Case {
    const char* Name;
    std::function<void(TRawClient&)> Client;
    const char* Problem;
  };
  const Case cases[] = {
      {"closes early", [](TRawClient& c) { c.Close(); }, "step 2 (expect reply): the client closed"},
      {"wrong sequence number",
       [](TRawClient& c) { c.WriteAll(Frame(Bytes({tarn::COM_PING}), 0)); },
       "sequence number 0, expected 1"},
      {"wrong command",
       [](TRawClient& c) {
         // A one-byte reply numbered 1 satisfies the second step, so the failure arises at the
         // command step: COM_QUERY is 3 where COM_PING, 14, is due.
         c.WriteAll(Frame(Bytes({1}), 1));
         c.WriteAll(Frame(Bytes({tarn::COM_QUERY, 'x'}), 0));
       },
       "command 3 instead of 14"},
      {"extra bytes",
       [](TRawClient& c) {
         c.WriteAll(Frame(Bytes({1}), 1));
         c.WriteAll(Frame(Bytes({tarn::COM_PING}), 0));
         // The ping before it ended the script, so this frame is what the server finds left over.
         c.WriteAll(Frame(Bytes({tarn::COM_QUIT}), 0));
       },
       "after the script"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TFakeServer srv;
    srv.SetStepTimeout(2000);
    // Steps are counted from 1: the greeting is step 1 and the reply step 2, as the first case's
    // text says. The reply must carry number 1, which the second case breaks by sending 0.
    srv.Send(BuildGreeting(TGreeting())).Expect({}, "reply").ExpectCommand(tarn::COM_PING);
    srv.Start();
    TRawClient c;
    ASSERT_TRUE(c.Connect(srv.Port()));
    Byte seq;
    TBytes p;
    ASSERT_TRUE(c.ReadFrame(seq, p));
    k.Client(c);
    // Let the server read what was sent before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Report is false, so the expected problems come back as a list without failing this test.
    auto problems = srv.Finish(3000, false);
    EXPECT_TRUE(Mentions(problems, k.Problem)) << (problems.empty() ? "" : problems[0]);
  }
}

TEST(FakeServer, FailsWhenNobodyConnects) {
  TFakeServer srv;
  srv.Send(BuildGreeting(TGreeting()));
  srv.Start();
  // Nobody connects, so the 100 ms run out with the single Send step still waiting; both the
  // timeout and the unrun step must be named.
  auto problems = srv.Finish(100, false);
  EXPECT_TRUE(Mentions(problems, "did not finish"));
  EXPECT_TRUE(Mentions(problems, "not fully consumed: 1 steps not run"));
}

TEST(FakeServer, CompressedFramingBothWays) {
  TFakeServer srv;
  const TBytes small(10, 'a');
  const TBytes large(300, 'b');
  TBytes got1, got2;
  srv.Compress()
      .Send(small)
      .Send(large)
      .Expect([&](const TPacket& p) { got1 = p.Payload; })
      .Expect([&](const TPacket& p) { got2 = p.Payload; })
      .Close();
  srv.Start();
  TRawClient c;
  ASSERT_TRUE(c.Connect(srv.Port()));
  // Stored: compressed length 14, sequence 0, uncompressed length 0.
  TBytes h, body;
  ASSERT_TRUE(c.ReadExact(h, 7));
  // A compressed header is three bytes of length, the sequence number and three bytes of
  // uncompressed length, 0 meaning stored. The 14 bytes are the 10-byte payload with its own
  // 4-byte header.
  EXPECT_EQ(h, Bytes({14, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(c.ReadExact(body, 14));
  EXPECT_EQ(body, Frame(small, 0));
  // Deflated: sequence 1, uncompressed length 304, zlib stream.
  ASSERT_TRUE(c.ReadExact(h, 7));
  EXPECT_EQ(h[3], 1);
  EXPECT_EQ(h[4] | (h[5] << 8) | (h[6] << 16), 304);
  size_t clen = h[0] | (h[1] << 8) | (h[2] << 16);
  EXPECT_LT(clen, 304u);
  ASSERT_TRUE(c.ReadExact(body, clen));
  TBytes out(304);
  uLongf n = out.size();
  ASSERT_EQ(uncompress(out.data(), &n, body.data(), body.size()), Z_OK);
  // The inner packet bears number 1 from a count of its own, which only happens to match the
  // compressed header's number here.
  EXPECT_EQ(out, Frame(large, 1));

  // Two logical packets in one stored compressed packet (sequence 2 follows
  // the server's), the inner ones carrying 0 as this client writes them.
  const TBytes inner = Concat({Frame(Bytes("one"), 0), Frame(Bytes("two!"), 0)});
  TBytes cp;
  // The two inner packets take 7 and 8 bytes, so the length is 15. Both Expect steps are served
  // from this one compressed packet, so the server has to keep the rest after the first.
  PutInt(cp, inner.size(), 3);
  cp.push_back(2);
  PutInt(cp, 0, 3);
  cp.insert(cp.end(), inner.begin(), inner.end());
  ASSERT_TRUE(c.WriteAll(cp));
  EXPECT_TRUE(c.PeerClosed());
  EXPECT_TRUE(srv.Finish().empty());
  EXPECT_EQ(got1, Bytes("one"));
  EXPECT_EQ(got2, Bytes("two!"));
}

TEST(FakeServer, SplitsAndJoinsLargePayloads) {
  TFakeServer srv;
  const TBytes full(0xFFFFFF, 'x');
  TBytes tail(3, 'y');
  TBytes joined = full;
  joined.insert(joined.end(), tail.begin(), tail.end());
  size_t gotSize = 0;
  bool same = false;
  srv.Send(full)
      .Expect([&](const TPacket& p) {
        gotSize = p.Payload.size();
        // Comparing into a bool keeps 16 MB of payload out of the message if the check fails.
        same = p.Payload == joined;
      })
      .Close();
  srv.Start();
  TRawClient c;
  ASSERT_TRUE(c.Connect(srv.Port()));
  Byte seq;
  TBytes p;
  // A payload of exactly 0xFFFFFF bytes fills one packet, and a full packet promises another;
  // without the empty one a reader would go on waiting.
  ASSERT_TRUE(c.ReadFrame(seq, p));
  EXPECT_EQ(seq, 0);
  EXPECT_EQ(p.size(), 0xFFFFFFu);
  ASSERT_TRUE(c.ReadFrame(seq, p));  // the empty packet that ends it
  EXPECT_EQ(seq, 1);
  EXPECT_TRUE(p.empty());
  // The numbers go on from the server's 0 and 1. The full frame makes the server read on, and the
  // 3-byte tail ends the payload at 16777218 bytes.
  ASSERT_TRUE(c.WriteAll(Frame(full, 2)));
  ASSERT_TRUE(c.WriteAll(Frame(tail, 3)));
  EXPECT_TRUE(c.PeerClosed());
  EXPECT_TRUE(srv.Finish(20000).empty());
  EXPECT_EQ(gotSize, 0xFFFFFFu + 3);
  EXPECT_TRUE(same);
}

TEST(FakeServer, StallsAndServesSeveralConnections) {
  TFakeServer srv;
  srv.Stall(300).Send(Bytes("late")).Close().NextConnection().Send(Bytes("second")).Stall(60000);
  srv.Start();
  TRawClient c;
  ASSERT_TRUE(c.Connect(srv.Port()));
  Byte seq;
  TBytes p;
  auto t0 = std::chrono::steady_clock::now();
  // This wait ends inside the 300 ms stall before a byte has arrived, so the next ReadFrame still
  // starts at a frame boundary.
  EXPECT_FALSE(c.ReadFrame(seq, p, 100));  // nothing yet
  ASSERT_TRUE(c.ReadFrame(seq, p, 5000));
  // The clock started after Connect returned, when part of the stall may already have passed; 250
  // ms leaves room for that.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));  // the stall began at accept
  EXPECT_EQ(p, Bytes("late"));
  EXPECT_TRUE(c.PeerClosed());
  // Connect closes the old descriptor first, so the same client object can serve the second
  // connection.
  ASSERT_TRUE(c.Connect(srv.Port()));
  ASSERT_TRUE(c.ReadFrame(seq, p, 5000));
  EXPECT_EQ(p, Bytes("second"));
  // The last stall is still running: Finish stops it at once and says so.
  auto t1 = std::chrono::steady_clock::now();
  auto problems = srv.Finish(200, false);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(2));
  // Exactly one problem: the interrupted stall counts as an unfinished script, not also as a
  // failed or unrun step.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(Mentions(problems, "did not finish"));
  EXPECT_EQ(srv.ConnectionsAccepted(), 2);
}
