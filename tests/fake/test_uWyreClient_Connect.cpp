// The client's connect handshake against the scripted fake server: exact
// response bytes, every caching_sha2_password path, authentication switches,
// old servers, hostile and broken greetings, TLS refusals, time-outs, a
// connection dropped at every step, change user, and the reconnect and
// resend rules of commands.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "client/uWyreClient.h"
#include "client/uWyreErrors.h"
#include "client/uWyreSSL.h"
#include "tests/fake/support/FakeServer.h"
#include "tests/fake/support/Login.h"
#include "tests/fake/support/TestCerts.h"

using namespace tarn_test;
using tarn::TMysqlClient;

namespace {

// Scrambles computed with Python's hashlib (and an independent pre-4.1
// implementation) for the password "secret".
const String kNativeDefault = "944d455099a903cb779a9f466112640c76de2522";  // DefaultScramble()
// Expected values are lower-case hex, as H prints them. A caching_sha2_password answer is a
// 32-byte SHA-256 value, so 64 digits, against 20 bytes and 40 digits for the native method.
const String kCachingDefault = "68e3a4acff55603c3509a99999f3e3322ab2930d2a92f6de77c3ee1ea9619cda";
// The last two digits are the 0 byte that ends a pre-4.1 answer. The switch test compares the
// whole payload with it; the 4.0 server test gets the answer without its terminator and adds "00"
// before comparing.
const String kOldDefault = "544c5456514f545d00";  // pre-4.1 with "abcdefgh"
// A switch brings its own 20-byte salt, different from the greeting's, so an answer still computed
// over the greeting's salt cannot match the two values below.
const TBytes kSwitchSalt = Bytes("01234567890123456789");
const String kNativeSwitch = "7abe1a8776b59e931059451f81e596a60dbbf7a8";
const String kCachingSwitch = "1a2da2573c2faa367e2afddb54cdfd11a95ed22eef0167151196a6fc8e3d3813";
const String kNativePw2Default = "9a925a9ccd5fdd8e1841858826eeef41ba8af6b9";  // "pw2"

// Hex text of a byte string, for readable comparisons with the constants above. The width of two
// keeps leading zeros (5 gives "05"), so digits stay aligned with bytes; buf holds two digits and
// the terminator.
String H(const TBytes& B) {
  String s;
  char buf[3];
  for (Byte c : B) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

// The default greeting with only the plugin name changed, so the salt and the capabilities stay
// those the expected scrambles were computed for.
TGreeting Caching() {
  TGreeting g;
  g.AuthPlugin = "caching_sha2_password";
  return g;
}

// A client with short time-outs and no automatic compression.
std::unique_ptr<TMysqlClient> NewClient() {
  // Compression is switched off because the default greeting offers it and a fresh client asks for
  // it, as CompressionStartsAfterTheLogin shows. Scripts without a Compress() step would otherwise
  // lose step right after the login.
  auto c = std::make_unique<TMysqlClient>();
  c->SetConnectTimeout(2);
  c->setfcompress(false);
  return c;
}

// The defaults match the scrambles for "secret". An empty Db means that no database is asked for,
// neither in the handshake response nor by a command after it.
bool Login(TMysqlClient& C, Word Port, const String& User = "tarn", const String& Pw = "secret",
           const String& Db = "") {
  return C.Connect("127.0.0.1", User, Pw, Db, Port, "", false, 0);
}

// The end of every script that logs in: the client's read of the session
// (servers from 4.1.1 on), then its close.
void ScriptQuit(TFakeServer& S, bool SessionRead = true) {
  // Tests that spell out the login step by step leave SessionRead true. Those that begin with
  // ScriptNativeLogin, or place the session read themselves, pass false, so that the script does
  // not wait for a second read.
  if (SessionRead) ScriptSessionRead(S, false);
  S.ExpectCommand(tarn::COM_QUIT).ExpectClose();
}

// The client's close added to S's script, then a new client logs in to S
// and closes; the script must have run whole.
void LogInAndQuit(TFakeServer& S) {
  // The script is completed before Start, so a caller must hand in a server that is not yet
  // running and whose script ends with the login's OK. It has to accept the default user and
  // password, with no database.
  ScriptQuit(S);
  S.Start();
  auto c = NewClient();
  EXPECT_TRUE(Login(*c, S.Port())) << c->GetLastError();
  c->Close();
  S.Finish();
}

// Greeting, native response, OK.
void ScriptNativeLogin(TFakeServer& S, Word Status = tarn::SERVER_STATUS_AUTOCOMMIT) {
  ScriptLogin(S, TGreeting(), Status);
}

// The steady clock does not jump when the system time is set, so the time limits in these tests
// measure real waiting.
double Seconds(std::chrono::steady_clock::time_point Since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

}  // namespace

// Pins down the plain login byte by byte and then the state the client derives from it: thread id,
// version and language come from the greeting, while the backslash mode comes from the session
// read and not from the OK's status.
TEST(ClientConnect, NativeLoginWireBytesAndState) {
  TFakeServer srv;
  srv.Send(BuildGreeting(TGreeting()))
      .ExpectHandshakeResponse([](const THandshakeResponse& r) {
        // An exact match instead of a test of single bits: a flag the client newly announces, or
        // drops, fails here even when the login itself would still work.
        EXPECT_EQ(r.Capabilities, 0xE205u);
        EXPECT_EQ(r.MaxPacket, 16777216u);
        EXPECT_EQ(r.Charset, 45);  // utf8mb4_general_ci
        EXPECT_EQ(r.User, String(32, 'u'));  // 40 bytes cut to 32
        EXPECT_TRUE(r.AuthLengthPrefixed);
        EXPECT_EQ(H(r.AuthResponse), kNativeDefault);
        EXPECT_FALSE(r.HasPlugin);  // PLUGIN_AUTH is not announced ...
        // The 0 byte is appended as a character, because a "\0" written inside the literal would
        // end the string during conversion and the terminator would go unchecked.
        EXPECT_EQ(AsString(r.Trailing), String("mysql_native_password") + '\0');  // ... the name follows
      })
      .Send(BuildOK(0, 0, tarn::SERVER_STATUS_AUTOCOMMIT | tarn::SERVER_STATUS_NO_BACKSLASH_ESCAPES));
  ScriptQuit(srv);
  srv.Start();
  auto c = NewClient();
  ASSERT_TRUE(Login(*c, srv.Port(), String(40, 'u'))) << c->GetLastError();
  EXPECT_EQ(c->GetLastErrorNo(), 0u);
  // The thread id, the version and the language below are values of the default greeting; a change
  // to those defaults has to be followed here.
  EXPECT_EQ(c->GetThreadId(), 42u);
  EXPECT_EQ(c->GetServerVersion().Maj, 8);
  EXPECT_EQ(c->GetServerVersion().Patch, 35);
  EXPECT_EQ(c->GetServerLanguage(), 45u);
  // The login's status flag is not the session's mode, which the read reported.
  EXPECT_FALSE(c->GetNoBackslashEscapes());
  EXPECT_FALSE(c->GetIsSSLUsed());
  EXPECT_EQ(c->GetNegotiatedCipher(), "");
  // Connected already: true, and nothing goes out (the script expects QUIT next).
  EXPECT_TRUE(Login(*c, srv.Port(), "other", "other"));
  c->Close();
  EXPECT_FALSE(c->GetConnected());
  srv.Finish();
}

// The database name travels in one of two ways, chosen by the server's capabilities: inside the
// handshake response when CLIENT_CONNECT_WITH_DB is offered, otherwise in a COM_INIT_DB command
// after the login. GetDb must give the same answer either way.
TEST(ClientConnect, DatabaseAtConnectOrByInitDb) {
  struct Case {
    Cardinal Caps;
    bool InitDb;
  };
  // The second case clears just the one flag, so the two runs differ in nothing but the offer to
  // take a database in the response.
  for (const Case& k : {Case{kDefaultServerCaps, false}, Case{kDefaultServerCaps & ~tarn::CLIENT_CONNECT_WITH_DB, true}}) {
    TFakeServer srv;
    TGreeting g;
    g.Capabilities = k.Caps;
    srv.Send(BuildGreeting(g)).ExpectHandshakeResponse([&](const THandshakeResponse& r) {
      // The flag is announced when the name goes in the response.
      EXPECT_EQ((r.Capabilities & tarn::CLIENT_CONNECT_WITH_DB) != 0, !k.InitDb);
      EXPECT_EQ(r.HasDatabase, !k.InitDb);
      if (!k.InitDb) {
        EXPECT_EQ(r.Database, "shop");
      }
    });
    srv.Send(BuildOK());
    // The command belongs between the login's OK and the session read that ScriptQuit adds. The
    // script is strictly ordered, so a client that read the session first would fail here.
    if (k.InitDb)
      srv.ExpectCommand(tarn::COM_INIT_DB, [](const TBytes& d) { EXPECT_EQ(AsString(d), "shop"); })
          .Send(BuildOK());
    ScriptQuit(srv);
    srv.Start();
    auto c = NewClient();
    EXPECT_TRUE(Login(*c, srv.Port(), "tarn", "secret", "shop")) << c->GetLastError();
    EXPECT_EQ(c->GetDb(), "shop");
    c->Close();
    srv.Finish();
  }
}

// The short path of caching_sha2_password: the server knows the hash already, answers the scramble
// with "fast OK", and the real OK follows without the client sending anything more. Unlike the
// native login, CLIENT_PLUGIN_AUTH is announced here.
TEST(ClientConnect, CachingSha2FastAuthentication) {
  TFakeServer srv;
  srv.Send(BuildGreeting(Caching()))
      .ExpectHandshakeResponse([](const THandshakeResponse& r) {
        EXPECT_TRUE(r.Capabilities & tarn::CLIENT_PLUGIN_AUTH);
        EXPECT_EQ(H(r.AuthResponse), kCachingDefault);
        EXPECT_EQ(r.AuthPlugin, "caching_sha2_password");
      })
      .Send(CachingFastAuthOK())
      .Send(BuildOK());
  LogInAndQuit(srv);
}

// Over TLS the request for full authentication is answered with the password itself and a 0 byte,
// with no RSA key exchange. The order is fixed: the SSL request goes out in the clear, then the
// TLS handshake, and only then the response carrying the user name and scramble.
TEST(ClientConnect, CachingSha2FullAuthenticationOverTLSSendsThePassword) {
  TFakeServer srv;
  srv.Send(BuildGreeting(Caching()))
      .ExpectSSLRequest([](const THandshakeResponse& r) { EXPECT_TRUE(r.Capabilities & tarn::CLIENT_SSL); })
      .StartTLS()
      .ExpectHandshakeResponse([](const THandshakeResponse& r) { EXPECT_EQ(H(r.AuthResponse), kCachingDefault); })
      .Send(CachingPerformFullAuth())
      .ExpectPayload(Concat({Bytes("secret"), Bytes({0})}))
      .Send(BuildOK());
  ScriptQuit(srv);
  srv.Start();
  auto c = NewClient();
  c->SetUseSSL(true);
  EXPECT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
  EXPECT_TRUE(c->GetIsSSLUsed());
  // Taken while the session is open; the server's side of the comparison is read after Finish,
  // when the script has ended.
  const String cipher = c->GetNegotiatedCipher();
  EXPECT_EQ(c->GetSSLCipherList(), "");  // the configured list stays as it was
  c->Close();
  srv.Finish();
  EXPECT_FALSE(cipher.empty());
  EXPECT_EQ(cipher, srv.TLSInfo().Cipher);
}

// Without TLS the client asks for the server's public key with the single byte 0x02 and sends the
// password encrypted with it. OAEP padding is random, so the cipher text differs from run to run
// and cannot be compared with fixed bytes; the test decrypts it instead.
TEST(ClientConnect, CachingSha2FullAuthenticationWithTheServersRSAKey) {
  const TTestPKI& pki = TTestPKI::Get();
  TFakeServer srv;
  // Filled by the script's handler while the server runs, and therefore read only after Finish.
  TBytes cipher;
  srv.Send(BuildGreeting(Caching()))
      .ExpectHandshakeResponse()
      .Send(CachingPerformFullAuth())
      .ExpectPayload(Bytes({0x02}))
      .Send(BuildPublicKeyReply(pki.RSAPublicPem))
      .Expect([&](const TPacket& p) { cipher = p.Payload; }, "RSA cipher text")
      .Send(BuildOK());
  ScriptQuit(srv);
  srv.Start();
  auto c = NewClient();
  EXPECT_TRUE(Login(*c, srv.Port(), "tarn", "a password longer than twenty bytes")) << c->GetLastError();
  c->Close();
  srv.Finish();
  // Decrypt with the server's private key and undo the cyclic XOR.
  TBytes plain = RSADecryptOAEP(pki.RSAKey, cipher);
  const TBytes salt = DefaultScramble();
  // The password with its 0 byte is 36 bytes long and the salt 20, so the salt repeats: byte 20 is
  // combined with salt[0] again and byte 35, the terminator, with salt[15]. A password shorter
  // than the salt would not show whether the client wraps around.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= salt[i % salt.size()];
  EXPECT_EQ(AsString(plain), String("a password longer than twenty bytes") + '\0');
}

// What the server may send wrongly once a caching_sha2_password response has gone out. Each script
// holds just the part after the response; in each case the client has to report an error and close
// the connection by itself.
TEST(ClientConnect, CachingSha2OddRepliesFailWithAnError) {
  struct Case {
    const char* What;
    std::function<void(TFakeServer&)> Script;
    // Zero is used where the failure arises while the key text is parsed: the test then asks for
    // some error without fixing its number.
    Cardinal Want;  // 0: any non-zero
  };
  const Case cases[] = {
      {"unknown status byte", [](TFakeServer& s) { s.Send(BuildAuthMoreData(Bytes({0x05}))); },
       tarn::CR_SERVER_HANDSHAKE_ERR},
      {"more data without a status", [](TFakeServer& s) { s.Send(Bytes({0x01})); }, tarn::CR_SERVER_HANDSHAKE_ERR},
      {"error instead of the key",
       [](TFakeServer& s) {
         // The server's own error takes the place of the key, and its number must reach the caller
         // unchanged instead of being turned into a handshake error.
         s.Send(CachingPerformFullAuth()).ExpectPayload(Bytes({0x02})).Send(BuildErr(1045, "Access denied"));
       },
       1045},
      {"a key reply that is no key reply",
       [](TFakeServer& s) {
         // The packet begins with 0x00, like an OK. In the place of the key it must not count as a
         // finished login.
         s.Send(CachingPerformFullAuth()).ExpectPayload(Bytes({0x02})).Send(Bytes({0x00, 0x00, 0x00}));
       },
       tarn::CR_SERVER_HANDSHAKE_ERR},
      {"a key that is not PEM",
       [](TFakeServer& s) {
         // The packet is well formed and only the key inside is unusable. The close expected next
         // also shows that no cipher text was sent after the failed parse.
         s.Send(CachingPerformFullAuth()).ExpectPayload(Bytes({0x02})).Send(BuildPublicKeyReply("not a key"));
       },
       0},
      {"unexpected reply byte", [](TFakeServer& s) { s.Send(Bytes({0x07, 0x01})); }, tarn::CR_SERVER_HANDSHAKE_ERR},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    TFakeServer srv;
    srv.Send(BuildGreeting(Caching())).ExpectHandshakeResponse();
    k.Script(srv);
    // The client has to hang up, and to do so without another packet: the next thing the script
    // accepts is the end of the connection.
    srv.ExpectClose();
    srv.Start();
    auto c = NewClient();
    EXPECT_FALSE(Login(*c, srv.Port()));
    if (k.Want) {
      EXPECT_EQ(c->GetLastErrorNo(), k.Want) << c->GetLastError();
    } else {
      EXPECT_NE(c->GetLastErrorNo(), 0u);
    }
    EXPECT_FALSE(c->GetLastError().empty());
    EXPECT_FALSE(c->GetConnected());
    srv.Finish();
  }
}

TEST(ClientConnect, AuthenticationSwitchAndTheSingleFEReply) {
  struct Case {
    const char* What;
    TBytes Reply;      // the server's reply to the handshake response
    String WantAnswer; // hex of the client's answer
    bool ThenFast;     // caching: 0x01 0x03 before the OK
  };
  const Case cases[] = {
      {"to native", BuildAuthSwitch("mysql_native_password", kSwitchSalt), kNativeSwitch, false},
      {"to caching", BuildAuthSwitch("caching_sha2_password", kSwitchSalt), kCachingSwitch, true},
      {"to an unknown plugin", BuildAuthSwitch("dialog", kSwitchSalt), "00", false},
      {"pre-4.1 password", Bytes({0xFE}), kOldDefault, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    TFakeServer srv;
    srv.Send(BuildGreeting(TGreeting())).ExpectHandshakeResponse().Send(k.Reply);
    srv.Expect([&](const TPacket& p) { EXPECT_EQ(H(p.Payload), k.WantAnswer); }, "switch answer");
    // After its scramble the caching method still expects a status packet before the OK; the other
    // methods take the OK directly.
    if (k.ThenFast) srv.Send(CachingFastAuthOK());
    srv.Send(BuildOK());
    LogInAndQuit(srv);
  }
  // An empty password answers a switch to the native method with an empty
  // packet (the server refuses one zero byte); a refusal is the server's error.
  TFakeServer srv;
  srv.Send(BuildGreeting(TGreeting()))
      .ExpectHandshakeResponse([](const THandshakeResponse& r) { EXPECT_TRUE(r.AuthResponse.empty()); })
      .Send(BuildAuthSwitch("mysql_native_password", kSwitchSalt))
      .ExpectPayload(TBytes{})
      .Send(BuildErr(1045, "Access denied for user 'tarn'@'localhost' (using password: NO)", "28000"))
      .ExpectClose();
  srv.Start();
  auto c = NewClient();
  EXPECT_FALSE(Login(*c, srv.Port(), "tarn", ""));
  // Number and text are the server's own, passed on without a prefix or a translation.
  EXPECT_EQ(c->GetLastErrorNo(), 1045u);
  EXPECT_EQ(c->GetLastError(), "Access denied for user 'tarn'@'localhost' (using password: NO)");
  srv.Finish();
}

// Runs the same old login under protocol numbers 10 and 9, both of which the client accepts. Such
// a server gets the shorter response without a length byte or plugin name, and its OK lacks the
// fields of the newer protocol.
TEST(ClientConnect, OldServersWithoutTheSecureOrThe41Protocol) {
  // A 4.0 server: no PROTOCOL_41, no SECURE_CONNECTION; the older response
  // form with the 8-character scramble and its 0 byte.
  for (Byte protocol : {Byte(10), Byte(9)}) {
    SCOPED_TRACE(int(protocol));
    TFakeServer srv;
    TGreeting g;
    g.Protocol = protocol;
    g.Version = "4.0.27-log";
    g.Capabilities = tarn::CLIENT_LONG_PASSWORD | tarn::CLIENT_LONG_FLAG | tarn::CLIENT_CONNECT_WITH_DB |
                     tarn::CLIENT_TRANSACTIONS;
    g.Layout = TGreeting::UpToCapabilities;
    srv.Send(BuildGreeting(g))
        .ExpectHandshakeResponse([](const THandshakeResponse& r) {
          EXPECT_FALSE(r.Protocol41);
          // 0xC200 less than the 0xE205 of the current login, since the client leaves out flags
          // that the greeting does not offer. CLIENT_CONNECT_WITH_DB is offered here but not
          // announced, because no database was asked for.
          EXPECT_EQ(r.Capabilities, 0x2005u);
          EXPECT_EQ(r.User, "tarn");
          EXPECT_FALSE(r.AuthLengthPrefixed);
          // The answer ends at its 0 byte instead of carrying a length, and the parsed field comes
          // without that byte, so it is put back for the comparison.
          EXPECT_EQ(H(r.AuthResponse) + "00", kOldDefault);
          EXPECT_TRUE(r.Trailing.empty());
        })
        .Send(BuildOK(0, 0, 0, 0, "", false));
    // Written out instead of calling ScriptQuit, because on a server this old the client does not
    // read the session after the login.
    srv.ExpectCommand(tarn::COM_QUIT).ExpectClose();
    srv.Start();
    auto c = NewClient();
    EXPECT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
    EXPECT_EQ(c->GetProtocol_version(), protocol);
    EXPECT_FALSE(c->GetIsClientProtocol41IsUsed());
    c->Close();
    srv.Finish();
  }
}

// Greetings that cannot be used, and how their errors differ. An empty packet or a wrong sequence
// number counts as a lost connection; a properly framed packet whose content does not parse is a
// handshake error; a server's error packet keeps its number and text if it is complete. The loop
// checks the text only where a case gives one.
TEST(ClientConnect, BrokenGreetingsEndInAClientError) {
  TGreeting wrongProtocol;
  wrongProtocol.Protocol = 11;
  TGreeting badVersion;
  badVersion.Version = "fake";
  TGreeting emptyVersion;
  emptyVersion.Version = "";
  TGreeting hostile;  // asks for 247 more salt bytes than it sends
  hostile.Scramble = TBytes(20, 'z');
  struct Case {
    const char* What;
    std::function<void(TFakeServer&)> Script;
    Cardinal Want;
    String Text;
  };
  const Case cases[] = {
      {"protocol 11", [&](TFakeServer& s) { s.Send(BuildGreeting(wrongProtocol)); }, tarn::CR_VERSION_ERROR,
       "Protocol mismatch. Server Version = 11 Client Version = 10"},
      {"bad version text", [&](TFakeServer& s) { s.Send(BuildGreeting(badVersion)); },
       tarn::CR_SERVER_HANDSHAKE_ERR, "Error in server handshake"},
      {"empty version text", [&](TFakeServer& s) { s.Send(BuildGreeting(emptyVersion)); },
       tarn::CR_SERVER_HANDSHAKE_ERR, "Error in server handshake"},
      {"version without its 0 byte", [](TFakeServer& s) { s.Send(Concat({Bytes({10}), Bytes("8.0.35")})); },
       tarn::CR_SERVER_HANDSHAKE_ERR, ""},
      {"cut inside the scramble",
       [](TFakeServer& s) {
         // A correct beginning with the rest missing: the parser must check how many bytes are
         // left before it reads a field, instead of trusting the layout.
         TBytes g = BuildGreeting(TGreeting());
         g.resize(20);
         s.Send(g);
       },
       tarn::CR_SERVER_HANDSHAKE_ERR, ""},
      {"empty greeting packet", [](TFakeServer& s) { s.Send({}); }, tarn::CR_SERVER_LOST, ""},
      {"greeting with a wrong sequence number", [](TFakeServer& s) { s.SendSeq(BuildGreeting(TGreeting()), 3); },
       tarn::CR_SERVER_LOST, ""},
      {"error packet instead of a greeting", [](TFakeServer& s) { s.Send(BuildErr(1040, "Too many connections", "", false)); },
       1040, "Too many connections"},
      {"error packet of 3 bytes", [](TFakeServer& s) { s.Send(Bytes({0xFF, 0x10, 0x04})); }, tarn::CR_UNKNOWN_ERROR, ""},
  };
  // An error packet needs more than its number. The three bytes 0xFF 0x10 0x04 do hold one (0x10 +
  // 4 * 256 = 1040), yet with nothing behind it the client reports CR_UNKNOWN_ERROR, not 1040.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    TFakeServer srv;
    k.Script(srv);
    srv.ExpectClose();
    srv.Start();
    auto c = NewClient();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Login(*c, srv.Port()));
    // The failure has to come from reading the packet; the limit leaves room for the two-second
    // time-out but not for a client that hangs.
    EXPECT_LT(Seconds(t0), 5.0);
    EXPECT_EQ(c->GetLastErrorNo(), k.Want) << c->GetLastError();
    if (!k.Text.empty()) {
      EXPECT_EQ(c->GetLastError(), k.Text);
    }
    EXPECT_FALSE(c->GetConnected());
    srv.Finish();
  }
  // A greeting whose authentication length overstates the salt is still read
  // within its bytes.
  hostile.AuthPlugin = "mysql_native_password";
  TBytes g = BuildGreeting(hostile);
  // Offset of the authentication length: protocol byte, version and its 0 byte, thread id, first 8
  // salt bytes, filler, low capabilities, character set, status, high capabilities. That is 22
  // plus the length of the version text. The sum must follow the layout that BuildGreeting writes,
  // or the next line changes some other field.
  const size_t authLenAt = 1 + hostile.Version.size() + 1 + 4 + 8 + 1 + 2 + 1 + 2 + 2;
  // The first 8 salt bytes count towards the length, so 255 claims 255 - 8 = 247 more than were
  // already read. The login must still succeed, with the salt limited to what the packet really
  // holds.
  g[authLenAt] = 255;
  TFakeServer srv;
  srv.Send(g).ExpectHandshakeResponse().Send(BuildOK());
  LogInAndQuit(srv);
}

// The same division of errors as for greetings, one step later: framing faults are a lost
// connection, a complete error packet keeps its number, and a truncated one becomes
// CR_UNKNOWN_ERROR. A reply that is neither OK, error nor authentication packet, such as 0x03, is
// a handshake error.
TEST(ClientConnect, BrokenRepliesAfterTheResponse) {
  struct Case {
    const char* What;
    std::function<void(TFakeServer&)> Script;
    Cardinal Want;
  };
  const Case cases[] = {
      {"empty reply", [](TFakeServer& s) { s.Send({}); }, tarn::CR_SERVER_LOST},
      {"OK with a wrong sequence number", [](TFakeServer& s) { s.SendSeq(BuildOK(), 7); }, tarn::CR_SERVER_LOST},
      {"error packet", [](TFakeServer& s) { s.Send(BuildErr(1045, "Access denied", "28000")); }, 1045},
      {"error packet of 2 bytes", [](TFakeServer& s) { s.Send(Bytes({0xFF, 0x15})); }, tarn::CR_UNKNOWN_ERROR},
      {"a result-set header", [](TFakeServer& s) { s.Send(Bytes({0x03})); }, tarn::CR_SERVER_HANDSHAKE_ERR},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    TFakeServer srv;
    srv.Send(BuildGreeting(TGreeting())).ExpectHandshakeResponse();
    k.Script(srv);
    srv.ExpectClose();
    srv.Start();
    auto c = NewClient();
    EXPECT_FALSE(Login(*c, srv.Port()));
    EXPECT_EQ(c->GetLastErrorNo(), k.Want) << c->GetLastError();
    srv.Finish();
  }
}

// The connect time-out must cover more than opening the socket: it also has to end the wait for a
// greeting, and the TLS handshake after the SSL request.
TEST(ClientConnect, SilentServersTimeOut) {
  struct Case {
    const char* What;
    bool TLS;
  };
  for (const Case& k : {Case{"never greets", false}, Case{"stalls the TLS handshake", true}}) {
    SCOPED_TRACE(k.What);
    TFakeServer srv;
    if (k.TLS) srv.Send(BuildGreeting(TGreeting())).ExpectSSLRequest();
    // The stall of 3000 ms is longer than the client's one second, so a client that returns before
    // it ends did so through its own time-out.
    srv.Stall(3000);
    srv.Start();
    auto c = NewClient();
    c->SetConnectTimeout(1);
    c->SetUseSSL(k.TLS);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Login(*c, srv.Port()));
    const double took = Seconds(t0);
    // The lower limit shows that the client really waited, with some tolerance below one second;
    // the upper one that it did not simply wait until the server's stall was over.
    EXPECT_GE(took, 0.8);
    EXPECT_LT(took, 3.0);
    EXPECT_NE(c->GetLastErrorNo(), 0u);
    EXPECT_FALSE(c->GetConnected());
    // The TLS client hello arrives while the server stalls: no problem here.
    const auto problems = srv.Finish(6000, false);
    if (!k.TLS) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    }
  }
}

// With a CA set, the certificate must come from that authority and carry the right name. With none
// set, the wrong name is accepted and the login goes through. A server that offers no TLS is
// refused in both settings.
TEST(ClientConnect, TLSVerificationAndServersWithoutTLS) {
  const TTestPKI& pki = TTestPKI::Get();
  struct Case {
    const char* What;
    bool ServerTLS;
    X509* Cert;
    // An empty string leaves the client without a CA, which turns the certificate checks off in
    // these cases.
    String CA;
    bool WantOK;
  };
  const Case cases[] = {
      {"matching name, with CA", true, nullptr, pki.CAFile, true},
      {"wrong name, with CA", true, pki.WrongNameCert, pki.CAFile, false},
      {"wrong name, no CA", true, pki.WrongNameCert, "", true},
      {"other authority, with CA", true, pki.OtherServerCert, pki.CAFile, false},
      {"no TLS offered, no CA", false, nullptr, "", false},
      {"no TLS offered, with CA", false, nullptr, pki.CAFile, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.What);
    TFakeServer srv;
    TGreeting g;
    if (!k.ServerTLS) g.Capabilities &= ~tarn::CLIENT_SSL;
    srv.Send(BuildGreeting(g));
    if (k.ServerTLS) {
      TTLSOptions o;
      o.Cert = k.Cert;
      // Tells the fake server that the handshake is meant to break off, so that the refusal by the
      // client is the expected outcome of this step.
      o.ExpectFailure = !k.WantOK;
      srv.ExpectSSLRequest().StartTLS(o);
    }
    if (k.WantOK) {
      srv.ExpectHandshakeResponse([&](const THandshakeResponse& r) {
        EXPECT_EQ((r.Capabilities & tarn::CLIENT_SSL) != 0, k.ServerTLS);
      });
      srv.Send(BuildOK());
      ScriptQuit(srv);
    } else if (!k.ServerTLS) {
      // The client hangs up after the greeting. Sending the handshake response first would put
      // user name and scramble on the wire unencrypted, and the script would report it.
      srv.ExpectClose();  // after a refused handshake the connection has ended
    }
    srv.Start();
    auto c = NewClient();
    c->SetUseSSL(true);
    c->Setsslca(k.CA);
    const bool ok = Login(*c, srv.Port(), "tarn", "secret");
    EXPECT_EQ(ok, k.WantOK) << c->GetLastError();
    if (ok) {
      EXPECT_EQ(c->GetIsSSLUsed(), k.ServerTLS);
      EXPECT_EQ(c->GetNegotiatedCipher().empty(), !k.ServerTLS);
    } else {
      EXPECT_NE(c->GetLastErrorNo(), 0u);
      EXPECT_FALSE(c->GetLastError().empty());
    }
    if (!ok) {
      // TLS asked for is TLS or nothing: every later connect asks for it too.
      EXPECT_TRUE(c->GetUseSSL());
      EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_SSL_CONNECTION_ERROR);
      // rfind with start position 0 can match only at the beginning, so this tests the prefix and
      // leaves the rest of the message, which depends on the cause, open.
      EXPECT_EQ(c->GetLastError().rfind("SSL connection error: ", 0), 0u) << c->GetLastError();
    }
    if (!k.ServerTLS && !ok) {
      EXPECT_EQ(c->GetLastError(), "SSL connection error: the server does not offer TLS");
    }
    c->Close();
    srv.Finish();
  }
}

// A failed TLS attempt must not change the client's wish for TLS. The same client object therefore
// connects twice, since a setting cleared by the first failure would show only in the second
// connect.
TEST(ClientConnect, TLSAskedForIsNeverGivenUpOnLaterConnects) {
  const TTestPKI& pki = TTestPKI::Get();
  for (const String& ca : {String(), pki.CAFile}) {
    SCOPED_TRACE(ca.empty() ? "no CA" : "with CA");
    // A server without TLS, twice: neither connect sends a login in the clear.
    TFakeServer srv;
    TGreeting g;
    g.Capabilities &= ~tarn::CLIENT_SSL;
    // One script for two connections: each gets a greeting without TLS and must be closed by the
    // client with nothing sent in between.
    srv.Send(BuildGreeting(g)).ExpectClose().NextConnection().Send(BuildGreeting(g)).ExpectClose();
    srv.Start();
    auto c = NewClient();
    c->SetUseSSL(true);
    c->Setsslca(ca);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(Login(*c, srv.Port(), "tarn", "secret")) << i;
      EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_SSL_CONNECTION_ERROR) << i;
      EXPECT_FALSE(c->GetConnected());
    }
    srv.Finish();
    EXPECT_EQ(srv.ConnectionsAccepted(), 2);
  }
  // A TLS switch that fails without a CA (the server hangs up on the SSL
  // request), then a server without TLS: the second connect still asks for it.
  TFakeServer srv;
  TGreeting plain;
  plain.Capabilities &= ~tarn::CLIENT_SSL;
  // The server hangs up in the middle of the switch. The client has to report this as an SSL error
  // too, not as an ordinary lost connection.
  srv.Send(BuildGreeting(TGreeting())).ExpectSSLRequest().Close();
  srv.NextConnection().Send(BuildGreeting(plain)).ExpectClose();
  srv.Start();
  auto c = NewClient();
  c->SetUseSSL(true);
  EXPECT_FALSE(Login(*c, srv.Port(), "tarn", "secret"));
  EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_SSL_CONNECTION_ERROR) << c->GetLastError();
  EXPECT_FALSE(Login(*c, srv.Port(), "tarn", "secret"));
  EXPECT_EQ(c->GetLastError(), "SSL connection error: the server does not offer TLS");
  srv.Finish();
}

// Cuts the login after each possible step. The last step of both lists comes just before the final
// OK, so even a completed exchange counts as failed until that OK arrives.
TEST(ClientConnect, ADropAtEveryStepEndsInAClientError) {
  const TTestPKI& pki = TTestPKI::Get();
  // Two full exchanges as lists of steps; the server closes after the first k.
  using TStepFn = std::function<void(TFakeServer&)>;
  // Without TLS the login starts with the native method, is switched to caching_sha2_password and
  // ends with the RSA key exchange, so that one list passes through the switch and the key request
  // together.
  const std::vector<TStepFn> plain = {
      [](TFakeServer& s) { s.Send(BuildGreeting(TGreeting())); },
      [](TFakeServer& s) { s.ExpectHandshakeResponse(); },
      [](TFakeServer& s) { s.Send(BuildAuthSwitch("caching_sha2_password", kSwitchSalt)); },
      [](TFakeServer& s) { s.Expect([](const TPacket&) {}, "switch answer"); },
      [](TFakeServer& s) { s.Send(CachingPerformFullAuth()); },
      [](TFakeServer& s) { s.ExpectPayload(Bytes({0x02})); },
      [&](TFakeServer& s) { s.Send(BuildPublicKeyReply(pki.RSAPublicPem)); },
      [](TFakeServer& s) { s.Expect([](const TPacket&) {}, "cipher text"); },
  };
  const std::vector<TStepFn> tls = {
      [](TFakeServer& s) { s.Send(BuildGreeting(Caching())); },
      [](TFakeServer& s) { s.ExpectSSLRequest(); },
      [](TFakeServer& s) { s.StartTLS(); },
      [](TFakeServer& s) { s.ExpectHandshakeResponse(); },
      [](TFakeServer& s) { s.Send(CachingPerformFullAuth()); },
      [](TFakeServer& s) { s.Expect([](const TPacket&) {}, "password"); },
  };
  for (bool useTLS : {false, true}) {
    const auto& steps = useTLS ? tls : plain;
    // The limit is inclusive: k = 0 closes at once after accepting, and k = steps.size() after the
    // whole list. With 8 plain and 6 TLS steps that makes 9 + 7 = 16 connections.
    for (size_t k = 0; k <= steps.size(); ++k) {
      SCOPED_TRACE(String(useTLS ? "TLS" : "plain") + ", close after step " + std::to_string(k));
      TFakeServer srv;
      for (size_t i = 0; i < k; ++i) steps[i](srv);
      srv.Close();
      srv.Start();
      auto c = NewClient();
      c->SetUseSSL(useTLS);
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_FALSE(Login(*c, srv.Port()));
      EXPECT_LT(Seconds(t0), 5.0);
      // No fixed number is asked for, because the error depends on the step that was cut off.
      EXPECT_NE(c->GetLastErrorNo(), 0u);
      EXPECT_FALSE(c->GetLastError().empty());
      EXPECT_FALSE(c->GetConnected());
      // The script's list of problems is ignored on purpose here; the test judges the client's
      // error and state after the drop.
      srv.Finish(5000, false);
    }
  }
}

// Compression is agreed in the handshake but takes effect only after the OK, which still travels
// uncompressed. From the session read onwards, ping and quit included, both sides use the
// compressed form; a client that switched a packet too early or too late would lose step.
TEST(ClientConnect, CompressionStartsAfterTheLogin) {
  TFakeServer srv;
  srv.Send(BuildGreeting(TGreeting()))
      .ExpectHandshakeResponse([](const THandshakeResponse& r) { EXPECT_TRUE(r.Capabilities & tarn::CLIENT_COMPRESS); })
      .Send(BuildOK())
      .Compress();
  ScriptSessionRead(srv, false);
  srv.ExpectCommand(tarn::COM_PING).Send(BuildOK());
  ScriptQuit(srv, false);
  srv.Start();
  // Built directly, since NewClient would turn compression off.
  TMysqlClient c;  // compression is wished by default
  c.SetConnectTimeout(2);
  ASSERT_TRUE(Login(c, srv.Port())) << c.GetLastError();
  EXPECT_TRUE(c.Ping()) << c.GetLastError();
  c.Close();
  srv.Finish();
}

// A change of user runs on the open connection. The first change succeeds and replaces user,
// password and database together; the second is refused and must leave the three as the first one
// set them.
TEST(ClientSession, ChangeUserPacketAndFailureKeepsTheOldUser) {
  TFakeServer srv;
  ScriptNativeLogin(srv);
  srv.ExpectCommand(tarn::COM_CHANGE_USER, [](const TBytes& d) {
       // user, 0x14 + scramble, database, character set 83 as 2 bytes, plugin
       const String hex = H(d);
       // The 0 ends the user name and the 20 is the length of the scramble after it, which is
       // computed for the new password "pw2" over the salt of this connection's greeting. The
       // bytes 45, 0 are the character set with the low byte first, the same 45 as in the login
       // response.
       EXPECT_EQ(hex, H(Concat({Bytes("other"), Bytes({0, 20})})) + kNativePw2Default +
                          H(Concat({Bytes("db2"), Bytes({0, 45, 0}), Bytes("mysql_native_password"), Bytes({0})})));
     })
      .Send(BuildOK());
  // The new user's session is read again.
  ScriptSessionRead(srv, false);
  srv.ExpectCommand(tarn::COM_CHANGE_USER)
      .Send(BuildErr(1045, "Access denied for user 'nobody'@'localhost'", "28000"));
  ScriptQuit(srv, false);
  srv.Start();
  auto c = NewClient();
  c->SetReconnect(false);
  ASSERT_TRUE(Login(*c, srv.Port())) << c->GetLastError();
  EXPECT_TRUE(c->ChangeUser(Bytes("other"), Bytes("pw2"), Bytes("db2"))) << c->GetLastError();
  EXPECT_EQ(c->GetUser(), "other");
  EXPECT_EQ(c->GetPasswd(), "pw2");
  EXPECT_EQ(c->GetDb(), "db2");
  EXPECT_FALSE(c->ChangeUser(Bytes("nobody"), Bytes("x"), Bytes("")));
  EXPECT_EQ(c->GetLastErrorNo(), 1045u);
  // The getters report the last user the server accepted, not the last one tried.
  EXPECT_EQ(c->GetUser(), "other");
  EXPECT_EQ(c->GetPasswd(), "pw2");
  EXPECT_EQ(c->GetDb(), "db2");
  c->Close();
  srv.Finish();
}

// An error packet carries no status flags, so after a lock error inside a transaction the client
// cannot tell whether the server undid the statement or the whole transaction. It pings and looks
// at the status in the reply: if the in-transaction flag was set before and is now gone, the
// transaction is lost. Outside a transaction there is nothing to find out and no ping is sent.
TEST(ClientTransaction, AnErrorInsideATransactionIsFollowedByAPingThatShowsARollback) {
  constexpr Word inTrans = tarn::SERVER_STATUS_AUTOCOMMIT | tarn::SERVER_STATUS_IN_TRANS;
  struct Case {
    const char* What;
    Word Before;        // status of the OK before the error
    Word Error;
    bool Pinged;        // the client asks for the status
    Word AfterPing;
    // When true, the client must refuse further commands by itself, so that later statements do
    // not run outside the transaction they were meant for.
    bool WantLost;
  };
  const Case cases[] = {
      // innodb_rollback_on_timeout: the server rolled the whole transaction back.
      {"lock wait time-out, rolled back", inTrans, 1205, true, tarn::SERVER_STATUS_AUTOCOMMIT, true},
      // Without it only the statement was rolled back.
      {"lock wait time-out, statement only", inTrans, 1205, true, inTrans, false},
      {"deadlock", inTrans, 1213, true, tarn::SERVER_STATUS_AUTOCOMMIT, true},
      {"autocommit off, rolled back", tarn::SERVER_STATUS_IN_TRANS, 1213, true, 0, true},
      {"outside a transaction", tarn::SERVER_STATUS_AUTOCOMMIT, 1205, false, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    TFakeServer srv;
    ScriptNativeLogin(srv);
    srv.ExpectCommand(tarn::COM_QUERY).Send(BuildOK(0, 0, k.Before));
    srv.ExpectCommand(tarn::COM_QUERY).Send(BuildErr(k.Error, "Lock trouble", "40001"));
    if (k.Pinged) srv.ExpectCommand(tarn::COM_PING).Send(BuildOK(0, 0, k.AfterPing));
    // A third statement is scripted only where the transaction survived or none was open. In the
    // lost cases the server must see the quit next, which proves that the refused statement never
    // left the client.
    if (!k.WantLost) srv.ExpectCommand(tarn::COM_QUERY).Send(BuildOK(0, 0, k.AfterPing));
    // No statement of the library's follows: nothing reads the session.
    ScriptQuit(srv, false);
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port()));
    bool ok = false;
    // The result belongs to the caller. It may be null for a statement without a result set, which
    // delete accepts.
    delete c->Query("INSERT INTO t VALUES (1)", true, ok);
    ASSERT_TRUE(ok) << c->GetLastError();
    delete c->Query("INSERT INTO t VALUES (2)", true, ok);
    EXPECT_FALSE(ok);
    // The statement reports its own error.
    EXPECT_EQ(c->GetLastErrorNo(), k.Error);
    EXPECT_EQ(c->GetLastError(), "Lock trouble");
    EXPECT_EQ(c->GetTransactionLost(), k.WantLost);
    delete c->Query("INSERT INTO t VALUES (3)", true, ok);
    EXPECT_EQ(ok, !k.WantLost) << c->GetLastError();
    if (k.WantLost) {
      // The refusal keeps the number of the error that ended the transaction, while the text now
      // explains the loss instead of repeating the server's message.
      EXPECT_EQ(c->GetLastErrorNo(), k.Error);
      EXPECT_EQ(c->GetLastError().rfind("The transaction was lost (the server ended it after error ", 0), 0u)
          << c->GetLastError();
      // A ping is refused as well; its OK would otherwise suggest that the session can simply be
      // used on.
      EXPECT_FALSE(c->Ping());
    }
    c->Close();
    srv.Finish();
  }
}

// When a reply is lost, the client cannot know whether the server carried out the command. A ping
// may be repeated without harm; a statement may not, and inside a transaction not even the ping
// is, because a new connection would not have the transaction.
TEST(ClientCommands, LostRepliesAreResentOnlyForReadOnlyCommands) {
  // A ping whose reply is lost runs again on a new connection.
  {
    TFakeServer srv;
    ScriptNativeLogin(srv);
    // The server takes the ping and closes without a reply. The second connection then needs a
    // complete login before the ping arrives again.
    srv.ExpectCommand(tarn::COM_PING).Close().NextConnection();
    ScriptNativeLogin(srv);
    srv.ExpectCommand(tarn::COM_PING).Send(BuildOK());
    ScriptQuit(srv, false);
    srv.Start();
    auto c = NewClient();
    int reconnects = 0;
    c->SetOnReconnect([&] { ++reconnects; });
    ASSERT_TRUE(Login(*c, srv.Port()));
    EXPECT_TRUE(c->Ping()) << c->GetLastError();
    EXPECT_EQ(reconnects, 1);
    c->Close();
    srv.Finish();
    EXPECT_EQ(srv.ConnectionsAccepted(), 2);
  }
  // A statement whose reply is lost is reported and never sent again.
  {
    TFakeServer srv;
    ScriptNativeLogin(srv);
    // The update adds one to its old value, so sending it twice could count twice.
    srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "UPDATE t SET a = a + 1"); })
        .Close();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port()));
    // Starts as true, so that the false checked below must have been set by the call itself.
    bool ok = true;
    // A failed statement still gives its (empty) result.
    std::unique_ptr<tarn::TMysqlResult> r(c->Query("UPDATE t SET a = a + 1", true, ok));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fFieldsCount, 0);
    EXPECT_EQ(r->RecordCount(), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_SERVER_LOST);
    EXPECT_FALSE(c->GetConnected());
    srv.Finish();
    EXPECT_EQ(srv.ConnectionsAccepted(), 1);
  }
  // Inside a transaction a lost reply is never followed by a reconnect.
  {
    TFakeServer srv;
    ScriptNativeLogin(srv);
    // The status in this OK is what tells the client that a transaction is open; the statement's
    // text plays no part on the server's side of the script.
    srv.ExpectCommand(tarn::COM_QUERY)
        .Send(BuildOK(0, 0, tarn::SERVER_STATUS_AUTOCOMMIT | tarn::SERVER_STATUS_IN_TRANS));
    srv.ExpectCommand(tarn::COM_PING).Close();
    srv.Start();
    auto c = NewClient();
    ASSERT_TRUE(Login(*c, srv.Port()));
    bool ok = false;
    delete c->Query("BEGIN", true, ok);
    EXPECT_TRUE(ok) << c->GetLastError();
    EXPECT_TRUE(c->GetServerStatus() & tarn::SERVER_STATUS_IN_TRANS);
    EXPECT_FALSE(c->Ping());
    EXPECT_EQ(c->GetLastErrorNo(), tarn::CR_SERVER_LOST);
    EXPECT_FALSE(c->GetConnected());
    srv.Finish();
    // One connection in total: the same lost ping that led to a second login in the first block is
    // reported here instead.
    EXPECT_EQ(srv.ConnectionsAccepted(), 1);
  }
}

// Sends the four kinds of reply to a query over one connection. A reply that was not read to its
// end would leave bytes behind and spoil the next command, so the order of the steps is itself
// part of the test.
TEST(ClientCommands, QueryRepliesOKErrorResultSetAndLocalInfile) {
  TFakeServer srv;
  ScriptNativeLogin(srv);
  // OK with counts and info.
  srv.ExpectCommand(tarn::COM_QUERY).Send(BuildOK(3, 17, tarn::SERVER_STATUS_AUTOCOMMIT, 2, "Rows matched: 3"));
  // A server error: kept, the connection stays, nothing is sent again.
  srv.ExpectCommand(tarn::COM_QUERY).Send(BuildErr(1064, "You have an error in your SQL syntax", "42000"));
  // A result set: read to its end, the last EOF's status kept.
  TBytes col;
  // The column definition starts with six length-prefixed strings, of which the fifth is the
  // column's name, and goes on with a fixed part.
  for (const char* v : {"def", "", "", "", "1", ""}) PutLenEncString(col, Bytes(v));
  // 0x0C is the length of the fixed part: exactly 12 bytes follow it. A change to them has to keep
  // the count.
  col.insert(col.end(), {0x0C, 0x3F, 0, 1, 0, 0, 0, 8, 0x81, 0, 0, 0, 0});
  TBytes row;
  PutLenEncString(row, Bytes("1"));
  srv.ExpectCommand(tarn::COM_QUERY)
      .Send(Bytes({1}))
      .Send(col)
      .Send(BuildEOF())
      .Send(row)
      .Send(BuildEOF(1, tarn::SERVER_STATUS_AUTOCOMMIT | tarn::SERVER_STATUS_NO_BACKSLASH_ESCAPES));
  // A LOCAL INFILE request: one empty packet, and the statement fails.
  srv.ExpectCommand(tarn::COM_QUERY)
      .Send(BuildLocalInfileRequest("/etc/passwd"))
      .ExpectPayload({})
      .Send(BuildOK());
  // The ping follows the refused file request. It can succeed only if the client sent its one
  // empty packet and then also read the server's closing OK.
  srv.ExpectCommand(tarn::COM_PING).Send(BuildOK());
  ScriptQuit(srv, false);
  srv.Start();
  auto c = NewClient();
  c->SetReconnect(false);  // no ping before each query
  ASSERT_TRUE(Login(*c, srv.Port()));
  bool ok = false;
  // A success without a result set gives a null result, so ok is what tells it from a failure; a
  // failed statement gives an empty result object instead.
  EXPECT_EQ(c->Query("UPDATE t SET a = 1", true, ok), nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(c->GetAffectedRows(), 3);
  EXPECT_EQ(c->GetLastInsertId(), 17);
  EXPECT_EQ(c->GetWarningCount(), 2);
  EXPECT_EQ(c->GetInfo(), "Rows matched: 3");

  delete c->Query("SELEC 1", true, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(c->GetLastErrorNo(), 1064u);
  EXPECT_EQ(c->GetLastError(), "You have an error in your SQL syntax");
  // An error reported by the server concerns the statement alone and leaves the connection usable,
  // unlike a lost reply.
  EXPECT_TRUE(c->GetConnected());

  delete c->Query("SELECT 1", true, ok);
  EXPECT_TRUE(ok) << c->GetLastError();
  // The status flag is not the session's mode.
  EXPECT_FALSE(c->GetNoBackslashEscapes());
  // Comes from the EOF after the rows, the last one read, and has replaced the 2 left by the first
  // statement.
  EXPECT_EQ(c->GetWarningCount(), 1);

  delete c->Query("LOAD DATA LOCAL INFILE '/tmp/x' INTO TABLE t", true, ok);
  EXPECT_FALSE(ok);
  // The error is the client's own, as the server's last word on this statement was an OK.
  EXPECT_NE(c->GetLastErrorNo(), 0u);

  EXPECT_TRUE(c->Ping()) << c->GetLastError();  // still in step with the server
  c->Close();
  srv.Finish();
}

// Checks the exact bytes of two commands. The script holds just two SET NAMES statements for four
// calls of DoSetNames; the other two calls must send nothing.
TEST(ClientCommands, KillSendsTheIdAndSetNamesTheEscapedStatement) {
  TFakeServer srv;
  ScriptNativeLogin(srv);
  // The id 5 goes out as four bytes with the lowest first.
  srv.ExpectCommand(tarn::COM_PROCESS_KILL, [](const TBytes& d) { EXPECT_EQ(d, Bytes({5, 0, 0, 0})); })
      .Send(BuildOK());
  srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "SET NAMES 'utf8mb4' COLLATE 'utf8mb4_bin'"); })
      .Send(BuildOK());
  srv.ExpectCommand(tarn::COM_QUERY, [](const TBytes& d) { EXPECT_EQ(AsString(d), "SET NAMES 'latin1'"); })
      .Send(BuildOK());
  ScriptQuit(srv, false);
  srv.Start();
  auto c = NewClient();
  c->SetReconnect(false);
  ASSERT_TRUE(Login(*c, srv.Port()));
  EXPECT_TRUE(c->Kill(5)) << c->GetLastError();
  // The setters only store the names. The single statement in the script shows that nothing is
  // sent until DoSetNames, which then combines character set and collation.
  c->SetConnectionCharacterSet("utf8mb4");
  c->SetConnectionCollation("utf8mb4_bin");
  c->DoSetNames();
  // Only names go into the statement: a quote is refused before anything is sent.
  c->SetConnectionCharacterSet("");
  c->SetConnectionCollation("a'b");
  c->DoSetNames();
  // The refusal is visible through the error number, as the call's result is not used. The next
  // statement the script accepts is the one for latin1, so a statement with the quote in it would
  // fail there.
  EXPECT_NE(c->GetLastErrorNo(), 0u);
  c->SetConnectionCharacterSet("latin1");
  // An empty collation drops the COLLATE part, which gives the short form "SET NAMES 'latin1'".
  c->SetConnectionCollation("");
  c->DoSetNames();
  c->SetConnectionCharacterSet("");
  c->DoSetNames();  // nothing to send
  c->Close();
  srv.Finish();
}
