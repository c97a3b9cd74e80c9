// The handshake pieces of the connection without a server: greeting parsing
// (bounded by the payload), the client flags chosen from the server's
// capabilities, the handshake response bytes, authentication replies, OK
// packets, the password scramble chosen per server, and the client's state
// rules that need no connection.
#include <gtest/gtest.h>

#include <memory>

#include "client/uWyreClient.h"
#include "client/uWyreErrors.h"
#include "tests/support/ClientPeer.h"
#include "tests/support/HexText.h"

using namespace tarn;

namespace {

using tarn_test::FromHex;
using tarn_test::LowerHex;

// Takes ints so that numbers and character codes such as '#' can stand in one list. Each is cast
// to a Byte, so a value above 255 would silently lose its high bits.
TBytes B(std::initializer_list<int> L) {
  TBytes b;
  for (int v : L) b.push_back(static_cast<Byte>(v));
  return b;
}
// The bytes of the text without a terminating NUL. Packets that need one add it themselves with
// B({0}), which keeps the offsets below countable by hand.
TBytes B(const String& S) { return TBytes(S.begin(), S.end()); }
TBytes Cat(std::initializer_list<TBytes> Parts) {
  TBytes r;
  for (const auto& p : Parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// A copy of exactly Len bytes on the heap, so that a read past it is caught
// by the address sanitizer.
Cardinal ParseExact(const TBytes& Data, size_t Len, TMysqlGreeting& G) {
  // A length of 0 still allocates one byte, while the parser is told 0.
  std::unique_ptr<Byte[]> p(new Byte[Len ? Len : 1]);
  // Len must not exceed Data.size(), or the copy itself would read past the source.
  std::copy(Data.begin(), Data.begin() + static_cast<long>(Len), p.get());
  return ParseGreeting(p.get(), Len, G);
}

// A greeting as MariaDB 10.11 sends it (written out by hand).
const TBytes kMariaGreeting = Cat({
    B({10}), B("5.5.5-10.11.6-MariaDB"), B({0}),  // protocol, version (NUL at 22)
    B({0x2A, 0, 0, 0}),                           // thread id 42
    B("abcdefgh"), B({0}),                         // salt part 1, filler
    B({0xFE, 0xF7}),                               // capabilities, low
    B({0x2D}), B({0x02, 0x00}),                    // character set 45, status AUTOCOMMIT
    B({0xFF, 0x81}),                               // capabilities, high
    B({21}),                                       // length of the authentication data
    B({0, 0, 0, 0, 0, 0, 0x1D, 0, 0, 0}),          // reserved (MariaDB's extended caps)
    B("ijklmnopqrst"), B({0}),                     // salt part 2 and its 0
    B("mysql_native_password"), B({0}),
});

// The bits are 0x80000, 0x20000, 0x10000, 0x8000, 0x4000, 0x2000, 0x800, 0x200, 0x20, 8, 4 and 1.
// Bit 0x80, for local files, is not among them, which matters for the flag table below.
constexpr Cardinal kFull = 0xBEA2D;  // LONG_PASSWORD .. PLUGIN_AUTH, SSL and COMPRESS included

}  // namespace

// Checks the parser field by field against a packet whose offsets are known, then flips one
// capability bit to show that the meaning of the reserved bytes depends on it.
TEST(ClientGreeting, ReadsEveryFieldOfAMariaDBGreeting) {
  TMysqlGreeting g;
  ASSERT_EQ(ParseGreeting(kMariaGreeting.data(), kMariaGreeting.size(), g), 0u);
  EXPECT_EQ(g.ProtocolVersion, 10);
  EXPECT_EQ(g.VersionText, "5.5.5-10.11.6-MariaDB");
  // The version is MariaDB's own, after the "5.5.5-" it writes for old clients.
  EXPECT_EQ(g.ServerVersion.Maj, 10);
  EXPECT_EQ(g.ServerVersion.Minor, 11);
  EXPECT_EQ(g.ServerVersion.Patch, 6);
  EXPECT_EQ(g.ThreadId, 42u);
  // 8 bytes from part 1 and 12 from part 2 make 20. The length byte 21 also counts the closing 0,
  // which must not end up in the scramble, because the password hash is computed over it.
  EXPECT_EQ(g.Scramble, B("abcdefghijklmnopqrst"));
  // The two halves lie apart in the packet: low word FE F7 is 0xF7FE, high word FF 81 is 0x81FF,
  // together 0x81FFF7FE. Bit 0 is clear, and that is what makes the parser read the third word.
  EXPECT_EQ(g.Capabilities, 0x81FFF7FEu);
  // The last four of the ten reserved bytes, 1D 00 00 00, read little-endian.
  EXPECT_EQ(g.ExtCapabilities, 0x1Du);
  EXPECT_TRUE(g.HasExtended);
  EXPECT_EQ(g.Language, 45u);
  EXPECT_EQ(g.Status, 2);
  EXPECT_EQ(g.AuthPluginName, "mysql_native_password");
  // With CLIENT_MYSQL the same bytes are only reserved.
  TBytes mysql = kMariaGreeting;
  // Byte 36 is the low byte of the capabilities: 1 protocol byte, 22 for the version with its NUL,
  // 4 for the thread id, 8 of salt and 1 filler come before it. Setting bit 0 turns 0xFE into
  // 0xFF.
  mysql[36] |= 0x01;
  ASSERT_EQ(ParseGreeting(mysql.data(), mysql.size(), g), 0u);
  // g still holds 0x1D from the first parse, so this also shows that a reused struct does not keep
  // old values.
  EXPECT_EQ(g.ExtCapabilities, 0u);
}

// Cuts the greeting at every length and checks which fields appear at which cut. A field is either
// read whole or left at its default. The plugin name is the exception, since it may come in part.
TEST(ClientGreeting, EveryPrefixIsReadWithinItsBytes) {
  // Offsets in kMariaGreeting: version NUL 22, salt part 1 ends at 35, low
  // capabilities at 38, the fixed extension at 54, salt part 2 at 67.
  for (size_t len = 0; len <= kMariaGreeting.size(); ++len) {
    TMysqlGreeting g;
    const Cardinal err = ParseExact(kMariaGreeting, len, g);
    SCOPED_TRACE(len);
    // 35 bytes reach the end of salt part 1, the least a greeting needs. Anything shorter is an
    // error, not a partly filled result.
    if (len < 35) {
      EXPECT_EQ(err, CR_SERVER_HANDSHAKE_ERR);
      continue;
    }
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(g.ThreadId, 42u);
    // At 36 and 37 bytes the low capability word is missing or half there and must read as 0. From
    // 38 on it is 0xF7FE, which is not 0.
    EXPECT_EQ(g.Capabilities == 0, len < 38);
    // The 16 bytes from 38 to 53 (character set, status, high capabilities, salt length, reserved)
    // count as one block, so a greeting cut at 53 is treated as having none of them.
    EXPECT_EQ(g.HasExtended, len >= 54);
    if (len < 54) {
      EXPECT_EQ(g.Scramble, B("abcdefgh"));
    }
    // 66 is the end of the 12 salt bytes, before their closing 0, so the full scramble must not
    // depend on that 0 being sent. Cuts from 54 to 65 fall inside part 2, and the scramble is not
    // checked there.
    if (len >= 66) {
      EXPECT_EQ(g.Scramble, B("abcdefghijklmnopqrst"));
    }
    // The plugin name from offset 67, as far as it was sent.
    if (len >= 67) {
      // With 72 bytes the name is "mysql", with 67 it is empty. At the full 89 bytes the count is
      // 22, one more than the name has, and substr stops at its end.
      EXPECT_EQ(g.AuthPluginName, String("mysql_native_password").substr(0, len - 67));
    }
  }
}

// Protocols 9 and 10 are accepted and others give a version error. A version text that does not
// parse as numbers is a handshake error, even when it starts with a digit as "8.x.1" does.
TEST(ClientGreeting, ProtocolVersionsAndVersionTexts) {
  struct Case {
    Byte Protocol;
    String Version;
    Cardinal Want;
  };
  const Case cases[] = {
      {10, "8.0.35", 0},
      {9, "3.23.58", 0},
      {11, "8.0.35", CR_VERSION_ERROR},
      {0, "8.0.35", CR_VERSION_ERROR},
      {255, "8.0.35", CR_VERSION_ERROR},
      {10, "", CR_SERVER_HANDSHAKE_ERR},
      {10, "fake", CR_SERVER_HANDSHAKE_ERR},
      {10, "8.x.1", CR_SERVER_HANDSHAKE_ERR},
  };
  for (const auto& c : cases) {
    // In {0, 1, 0, 0, 0} the first byte ends the version text and the other four are thread id 1.
    // The packet stops after the filler, so it carries no capabilities at all, which is still a
    // valid greeting.
    const TBytes p = Cat({B({c.Protocol}), B(c.Version), B({0, 1, 0, 0, 0}), B("abcdefgh"), B({0})});
    TMysqlGreeting g;
    EXPECT_EQ(ParseGreeting(p.data(), p.size(), g), c.Want) << int(c.Protocol) << " " << c.Version;
    // Checked for the refused greetings too: the protocol byte is stored before the parser gives
    // up, so that a caller can report it.
    EXPECT_EQ(g.ProtocolVersion, c.Protocol);
  }
}

// The length byte comes from the server and must not be believed beyond the payload. The three
// greetings cover a salt without part 2, a length far too large, and the usual 21.
TEST(ClientGreeting, SaltLengthComesFromTheCapabilitiesAndStaysInThePayload) {
  // Builds a greeting with a full fixed extension. Tail is whatever follows the reserved bytes:
  // salt part 2 and then the plugin name, in the order the parser consumes them.
  auto greeting = [](Word LowCaps, Word HighCaps, Byte AuthLen, const TBytes& Tail) {
    return Cat({B({10}), B("8.0.35"), B({0, 7, 0, 0, 0}), B("abcdefgh"), B({0}),
                B({LowCaps & 0xFF, LowCaps >> 8}), B({8, 2, 0}), B({HighCaps & 0xFF, HighCaps >> 8}),
                B({AuthLen}), TBytes(10, 0), Tail});
  };
  TMysqlGreeting g;
  // Without SECURE_CONNECTION the 8 bytes of part 1 are the whole salt.
  TBytes p = greeting(0x0205, 0, 0, B("ijklmnopqrst"));
  ASSERT_EQ(ParseExact(p, p.size(), g), 0u);
  // 0x0205 lacks bit 0x8000, so the 12 bytes in the tail are ignored although they are there.
  EXPECT_EQ(g.Scramble, B("abcdefgh"));
  EXPECT_EQ(g.AuthPluginName, "");
  // A length byte of 255 asks for 247 more bytes: only those sent are taken.
  p = greeting(0x8205, 0x0008, 255, B("ijklmnopqrstUVWX"));
  ASSERT_EQ(ParseExact(p, p.size(), g), 0u);
  // 255 - 8 = 247 bytes are wanted and 16 are left, so the salt is 8 + 16 = 24 bytes long. It uses
  // up the tail, which is why the plugin name below is empty although the high word announces one.
  EXPECT_EQ(g.Scramble, B("abcdefghijklmnopqrstUVWX"));
  EXPECT_EQ(g.AuthPluginName, "");
  // caching_sha2_password, length 21, plugin name without its 0 byte.
  p = greeting(0x8205, 0x0008, 21, Cat({B("ijklmnopqrst"), B({0}), B("caching_sha2_password")}));
  ASSERT_EQ(ParseExact(p, p.size(), g), 0u);
  EXPECT_EQ(g.Scramble, B("abcdefghijklmnopqrst"));
  // 21 - 8 = 13 bytes belong to the salt (12 and the 0), and the name starts right behind them. It
  // ends with the payload here, so a missing NUL must not lose it.
  EXPECT_EQ(g.AuthPluginName, "caching_sha2_password");
}

// Each row gives the caller's wishes and the server's capabilities, and expects the flags that go
// into the handshake response. The base set is 0xE205; wishes add single bits to it when the
// server allows them.
TEST(ClientFlags, NegotiatedFromTheServersCapabilities) {
  struct Case {
    const char* What;
    Cardinal Asked;
    Cardinal Server;
    bool Compress, UseSSL, HasCA, HasDb;
    const char* Plugin;
    Cardinal Want;
    bool WantSSL, WantRefused;
    // Defaulted so that rows which do not deal with the third capability word can leave both out.
    Cardinal ServerExt = 0, WantExt = 0;
  };
  // Compression adds 0x20 (0xE225), a database 0x08 (0xE20D), TLS 0x800 (0xEA05), caching_sha2
  // 0x80000 (0x8E205). The 4.0 server offers 0x202D, so 0x30000, 0x200 and 0x8000 fall away and
  // 0x2025 remains. Not everything is a plain AND: 0x80 for local files stays although kFull lacks
  // it, and the 4.1.0 server gets 0x8000 in the answer after offering just 0x4000.
  const Case cases[] = {
      {"plain", 0, kFull, false, false, false, false, "mysql_native_password", 0xE205, false, false},
      {"compress wished", 0, kFull, true, false, false, false, "", 0xE225, false, false},
      {"compress not offered", 0, kFull & ~0x20u, true, false, false, false, "", 0xE205, false, false},
      {"compress asked in flags", 0x20, kFull, false, false, false, false, "", 0xE225, false, false},
      {"database", 0, kFull, false, false, false, true, "", 0xE20D, false, false},
      {"db flag without a database", 0x08, kFull, false, false, false, false, "", 0xE205, false, false},
      {"local files asked", 0x80, kFull, false, false, false, false, "", 0xE285, false, false},
      {"TLS", 0, kFull, false, true, false, false, "", 0xEA05, true, false},
      {"TLS asked in flags", 0x800, kFull, false, false, false, false, "", 0xEA05, true, false},
      // TLS asked for is TLS or nothing, with or without a CA.
      {"TLS not offered, no CA", 0, kFull & ~0x800u, false, true, false, false, "", 0xE205, false, true},
      {"TLS not offered, CA", 0, kFull & ~0x800u, false, true, true, false, "", 0xE205, false, true},
      {"CA without TLS wished", 0, kFull & ~0x800u, false, false, true, false, "", 0xE205, false, false},
      {"caching_sha2", 0, kFull, false, false, false, false, "caching_sha2_password", 0x8E205, false, false},
      {"plugin flag kept only for caching", 0x80000, kFull, false, false, false, false, "mysql_native_password", 0xE205, false, false},
      {"multi results", 0x30000, kFull, false, false, false, false, "", 0x3E205, false, false},
      {"4.0 server", 0x30000, 0x202D, true, false, false, false, "", 0x2025, false, false},
      {"4.1.0 server (0x4000 only)", 0, 0x622D, false, false, false, false, "", 0xE205, false, false},
      // The third word is read, and answered, only without CLIENT_MYSQL; the
      // kept definitions are used only with tracking.
      {"cached definitions", 0, (kFull & ~1u) | 0x800000, false, false, false, false, "", 0x80E204,
       false, false, 0x1D, 0x10},
      {"cached definitions, no tracking", 0, kFull & ~1u, false, false, false, false, "", 0xE205,
       false, false, 0x1D, 0},
      {"third word of a CLIENT_MYSQL server", 0, kFull | 0x800000, false, false, false, false, "",
       0x80E205, false, false, 0x1D, 0},
      {"third word without caching", 0, (kFull & ~1u) | 0x800000, false, false, false, false, "",
       0x80E205, false, false, 0x0D, 0},
  };
  for (const auto& c : cases) {
    const TClientFlagsChoice r =
        NegotiateClientFlags(c.Asked, c.Server, c.Compress, c.UseSSL, c.HasCA, c.HasDb, c.Plugin,
                             c.ServerExt);
    EXPECT_EQ(r.ClientFlag, c.Want) << c.What << std::hex << " got 0x" << r.ClientFlag;
    // 0x1D contains bit 0x10 and 0x0D does not, so the second cannot enable cached definitions.
    // When 0x10 is answered, bit 0 is cleared in the ordinary flags (0x80E204), since the server
    // reads the third word only then.
    EXPECT_EQ(r.ExtClientFlag, c.WantExt) << c.What;
    EXPECT_EQ(r.UseSSL, c.WantSSL) << c.What;
    // A refusal is reported apart from UseSSL: both "TLS not offered" rows have UseSSL false and
    // TLSRefused true. A caller that looked at UseSSL alone would go on in plain text.
    EXPECT_EQ(r.TLSRefused, c.WantRefused) << c.What;
  }
}

// Pins the 4.1 response byte for byte: flags (4), packet size (4), collation (1), filler (23),
// then user, authentication data and plugin name.
TEST(ClientHandshake, ResponseBytesOfANativeLogin) {
  THandshakeParams p;
  p.ClientFlag = 0xE205;
  p.MaxPacketSize = 16777216;
  p.User = "tarn";
  // The length byte 20 is part of AuthData. The builder copies the field as it is, so whoever
  // fills it must supply the prefix.
  p.AuthData = Cat({B({20}), FromHex("944d455099a903cb779a9f466112640c76de2522")});
  p.PluginName = "mysql_native_password";
  // Collation 45: utf8mb4_general_ci.
  const TBytes want = Cat({B({0x05, 0xE2, 0, 0, 0, 0, 0, 1, 0x2D}), TBytes(23, 0), B("tarn"), B({0}),
                           p.AuthData, B("mysql_native_password"), B({0})});
  // Compared as hex text, so a failure prints both packets readably. 16777216 is 0x01000000, hence
  // the bytes 0, 0, 0, 1.
  EXPECT_EQ(LowerHex(BuildHandshakeResponse(p)), LowerHex(want));
  // The third word is the fixed part's last four bytes.
  p.ClientFlag = 0xE204;
  p.ExtClientFlag = 0x10;
  // The filler shrinks from 23 to 19 zero bytes and the extended flags take the other four, so the
  // fixed part stays 32 bytes and the user name does not move.
  const TBytes ext = Cat({B({0x04, 0xE2, 0, 0, 0, 0, 0, 1, 0x2D}), TBytes(19, 0), B({0x10, 0, 0, 0}),
                          B("tarn"), B({0}), p.AuthData, B("mysql_native_password"), B({0})});
  EXPECT_EQ(LowerHex(BuildHandshakeResponse(p)), LowerHex(ext));
  // 4 + 4 + 1 + 23 = 32 bytes for the 4.1 form, and 2 + 3 = 5 for the older one.
  EXPECT_EQ(HandshakeFixedLength(true), 32u);
  EXPECT_EQ(HandshakeFixedLength(false), 5u);
}

TEST(ClientHandshake, OlderFormEmptyPasswordAndCutNames) {
  THandshakeParams p;
  p.Protocol41 = false;
  p.ClientFlag = 0x2025;
  p.MaxPacketSize = 0x01020304;
  p.User = "u";
  p.Db = "d";
  // 25 20 are the flags in two bytes and 04 03 02 the packet size in three, which drops the top
  // byte 01. Then come "u" with its NUL, a single 0 for the empty password, and "d" with its NUL.
  EXPECT_EQ(LowerHex(BuildHandshakeResponse(p)), "252004030275000064" "00");

  struct Case {
    String User, WantUser;
  };
  const String a29(29, 'a'), a30(30, 'a'), a31(31, 'a');
  // One character of two bytes and one of three, placed below so that a cut at byte 32 would split
  // them.
  const String e2 = "\xC3\xA9", e3 = "\xE2\x82\xAC";
  // A user name is limited to 32 bytes but must stay valid UTF-8. 31 + 2 = 33 bytes fall back to
  // 31, and 30 + 3 = 33 to 30, while 29 + 3 = 32 fits whole.
  const Case cases[] = {
      {String(40, 'x'), String(32, 'x')},
      {a31 + e2, a31},       // a 2-byte character across byte 32
      {a30 + e3, a30},       // 3 bytes from byte 31
      {a29 + e3, a29 + e3},
  };
  for (const auto& c : cases) {
    THandshakeParams q;
    q.User = c.User;
    // 70 bytes against a limit of 64 for the database name.
    q.Db = String(70, 'd');
    const TBytes r = BuildHandshakeResponse(q);
    // The first 32 bytes are taken from the result itself, so this test checks only what follows
    // the fixed part. The two zeros are the end of the user name and the empty authentication
    // data.
    const TBytes want = Cat({TBytes(r.begin(), r.begin() + 32), B(c.WantUser), B({0}), B({0}),
                             B(String(64, 'd')), B({0})});
    EXPECT_EQ(LowerHex(r), LowerHex(want)) << c.User.size();
  }
}

TEST(ClientHandshake, CollationIsTheDefaultOneOfTheConnectionsCharacterSet) {
  struct Case {
    const char* CharacterSet;
    TMySQLVersion Server;
    int Want;
  };
  // The utf8mb4 default starts at server 5.5.3: an empty name gives 45 there and 33 at 5.5.2, and
  // naming utf8mb4 on 5.1 falls back to 33 as well. Names match without regard to case. ucs2,
  // which a server does not accept as a client character set, and unknown names get the version's
  // default.
  const Case cases[] = {
      {"", {10, 11, 6}, 45},        {"", {5, 5, 3}, 45},          {"", {5, 5, 2}, 33},
      {"", {5, 1, 73}, 33},         {"utf8mb4", {10, 11, 6}, 45}, {"UTF8MB4", {8, 0, 36}, 45},
      {"utf8mb4", {5, 1, 73}, 33},  {"utf8", {10, 11, 6}, 33},    {"utf8mb3", {10, 11, 6}, 33},
      {"latin1", {10, 11, 6}, 8},   {"latin2", {5, 0, 96}, 9},    {"cp1251", {10, 11, 6}, 51},
      {"binary", {10, 11, 6}, 63},  {"ucs2", {10, 11, 6}, 45},    {"no-such", {5, 1, 0}, 33},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HandshakeCollation(c.CharacterSet, c.Server), c.Want)
        << c.CharacterSet << " " << int(c.Server.Maj) << "." << int(c.Server.Minor) << "." << int(c.Server.Patch);
}

// The first byte decides the kind, but a lone 0xFE depends on the capabilities as well: with
// 0x8000 it asks for the old password hash, without it is a switch that names no plugin.
TEST(ClientAuth, RepliesAreClassifiedWithinTheirBytes) {
  struct Case {
    TBytes Reply;
    Cardinal Caps;
    TAuthReplyKind Kind;
    String Plugin;
    TBytes Data;
  };
  // In a switch the plugin name ends at its NUL and the rest is the salt. One closing 0 is taken
  // off the salt, so 21 bytes sent give 20, while "salt" without one is kept whole. A name that
  // runs to the end of the packet is accepted with empty data.
  const Case cases[] = {
      {B({0, 0, 0, 2, 0, 0, 0}), 0x8000, arOK, "", {}},
      {B({0xFE}), 0x8000, arOldPassword, "", {}},
      {B({0xFE}), 0, arSwitch, "", {}},
      {Cat({B({0xFE}), B("mysql_native_password"), B({0}), B("01234567890123456789"), B({0})}), 0x8000,
       arSwitch, "mysql_native_password", B("01234567890123456789")},
      {Cat({B({0xFE}), B("caching_sha2_password")}), 0x8000, arSwitch, "caching_sha2_password", {}},
      {Cat({B({0xFE}), B("x"), B({0}), B("salt")}), 0x8000, arSwitch, "x", B("salt")},
      {B({0x01, 0x03}), 0x8000, arMoreData, "", B({0x03})},
      {B({0x01}), 0x8000, arMoreData, "", {}},
      {B({0x02}), 0x8000, arUnexpected, "", {}},
      {B({0xFB, 0x01}), 0x8000, arUnexpected, "", {}},
      {{}, 0x8000, arUnexpected, "", {}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Byte[]> exact(new Byte[c.Reply.size() + 1]);
    std::copy(c.Reply.begin(), c.Reply.end(), exact.get());
    const TAuthReply r = ParseAuthReply(exact.get(), c.Reply.size(), c.Caps);
    EXPECT_EQ(r.Kind, c.Kind) << LowerHex(c.Reply);
    // Name and data are compared for all kinds, so a kind that carries neither must leave both
    // empty.
    EXPECT_EQ(r.PluginName, c.Plugin) << LowerHex(c.Reply);
    EXPECT_EQ(r.Data, c.Data) << LowerHex(c.Reply);
  }
}

// Affected rows and insert id are required; status, warnings and info are optional and may be
// missing at the end.
TEST(ClientAuth, OKPacketsAreReadWithinTheirBytes) {
  struct Case {
    TBytes P;
    bool Transactions, Protocol41, Ok;
    Int64 Affected, Id;
    // The markers keep "absent" apart from "present and zero": a packet with 0 warnings expects 0,
    // a packet cut before them expects -1.
    int Status, Warnings;  // -1: absent
    String Info;           // "-" absent
  };
  // 0xFC announces a two-byte number, so FC E8 03 is 1000, and FC E8 alone makes the packet fail.
  // The same bytes 22 00 are the status with Transactions set, and the warnings with just
  // Protocol41 set. An info length of 0x20 with two bytes left gives those two bytes.
  const Case cases[] = {
      {B({0, 1, 2, 0x02, 0x02, 3, 0}), true, true, true, 1, 2, 0x0202, 3, "-"},
      {B({0, 0xFC, 0xE8, 0x03, 5}), true, true, true, 1000, 5, -1, -1, "-"},
      {B({0, 1, 2, 0x22, 0x00}), true, false, true, 1, 2, 0x22, -1, "-"},
      {B({0, 1, 2, 0x22, 0x00}), false, true, true, 1, 2, -1, 0x22, "-"},
      {Cat({B({0, 0, 0, 2, 0, 0, 0, 5}), B("hello")}), true, true, true, 0, 0, 2, 0, "hello"},
      {Cat({B({0, 0, 0, 2, 0, 0, 0, 0x20}), B("ab")}), true, true, true, 0, 0, 2, 0, "ab"},
      {B({0, 0xFC, 0xE8}), true, true, false, 0, 0, -1, -1, "-"},
      {B({0, 0xFE, 1, 2, 3}), true, true, false, 0, 0, -1, -1, "-"},
      {B({0xFF, 0x15, 0x04}), true, true, false, 0, 0, -1, -1, "-"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Byte[]> exact(new Byte[c.P.size()]);
    std::copy(c.P.begin(), c.P.end(), exact.get());
    TOKPacket r;
    // Must be an ASSERT: after a wrong verdict the fields of r mean nothing.
    ASSERT_EQ(ParseOKPacket(exact.get(), c.P.size(), c.Transactions, c.Protocol41, r), c.Ok) << LowerHex(c.P);
    if (!c.Ok) continue;
    EXPECT_EQ(r.AffectedRows, c.Affected) << LowerHex(c.P);
    EXPECT_EQ(r.InsertId, c.Id) << LowerHex(c.P);
    EXPECT_EQ(r.HasStatus ? int(r.Status) : -1, c.Status) << LowerHex(c.P);
    EXPECT_EQ(r.HasWarnings ? int(r.Warnings) : -1, c.Warnings) << LowerHex(c.P);
    EXPECT_EQ(r.HasInfo ? String(r.Info.begin(), r.Info.end()) : String("-"), c.Info) << LowerHex(c.P);
  }
}

// Layout with 4.1: 0xFF, a two-byte number, '#', five characters of state, then text up to the end
// of the packet.
TEST(Packets, ErrorPacketKeepsItsStateAndWholeText) {
  struct Case {
    TBytes P;
    bool Protocol41, OldProtocol, Ok;
    Cardinal No;
    const char* State;  // nullptr: none
    String Message;
  };
  // 7A 04 is 0x047A = 1146 and 15 04 is 0x0415 = 1045. The old-protocol row has its text right
  // behind 0xFF and reports number 0. A packet that ends after the number is refused, whereas one
  // cut inside the state is still an error packet with its number.
  const Case cases[] = {
      {Cat({B({0xFF, 0x7A, 0x04, '#'}), B("42S02"), B("no table")}), true, false, true, 1146, "42S02", "no table"},
      // A zero byte inside the text is text.
      {Cat({B({0xFF, 0x15, 0x04, '#'}), B("28000"), B("a"), B({0}), B("b")}), true, false, true, 1045, "28000",
       String("a\0b", 3)},
      // Without 4.1 the marker is text; a server before protocol 10 sends no number.
      {Cat({B({0xFF, 0x15, 0x04}), B("#28000x")}), false, false, true, 1045, nullptr, "#28000x"},
      {Cat({B({0xFF}), B("old")}), true, true, true, 0, nullptr, "old"},
      // A state cut short leaves neither state nor text.
      {Cat({B({0xFF, 0x15, 0x04, '#'}), B("28")}), true, false, true, 1045, nullptr, ""},
      {B({0xFF, 0x15, 0x04}), true, false, false, 0, nullptr, ""},
      {Cat({B({0x00, 0x15, 0x04}), B("#28000x")}), true, false, false, 0, nullptr, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Byte[]> exact(new Byte[c.P.size()]);
    std::copy(c.P.begin(), c.P.end(), exact.get());
    TErrPacket r;
    ASSERT_EQ(ParseErrPacket(exact.get(), c.P.size(), c.Protocol41, c.OldProtocol, r), c.Ok) << LowerHex(c.P);
    if (!c.Ok) continue;
    EXPECT_EQ(r.ErrorNo, c.No) << LowerHex(c.P);
    // HasSQLState separates "no state sent" from an empty string, because SQLState is empty in
    // both.
    EXPECT_EQ(r.HasSQLState, c.State != nullptr) << LowerHex(c.P);
    EXPECT_EQ(r.SQLState, c.State != nullptr ? c.State : "") << LowerHex(c.P);
    EXPECT_EQ(String(r.Message.begin(), r.Message.end()), c.Message) << LowerHex(c.P);
  }
}

// The words are translated by the server, so the count is found by position, not by label: the
// first run of digits wins. The second argument is the fallback.
TEST(ClientAuth, TheMatchedCountIsTheFirstNumberOfTheInfoText) {
  struct Case {
    const char* Info;
    Int64 Affected, Want;
  } cases[] = {
      {"Rows matched: 1  Changed: 0  Warnings: 0", 0, 1},
      {"Rows matched: 0  Changed: 0  Warnings: 0", 0, 0},
      {"Rows matched: 12  Changed: 3  Warnings: 1", 3, 12},
      // German and Spanish replies of the server.
      {"Datensätze gefunden: 1  Geändert: 0  Warnungen: 0", 0, 1},
      {"Líneas correspondientes: 0  Cambiadas: 0  Avisos: 0", 0, 0},
      // No number: the affected rows stand.
      {"", 1, 1},
      {"", 0, 0},
      {"nothing counted", 2, 2},
      // A number past any row count is no count.
      {"Rows matched: 99999999999999999999  Changed: 0", 0, 0},
  };
  // 99999999999999999999 does not fit in 64 bits, so the affected rows, 0 in that row, are
  // returned instead of an overflowed value.
  for (const Case& c : cases) EXPECT_EQ(MatchedRows(c.Info, c.Affected), c.Want) << c.Info;
}

TEST(ClientAuth, ScrambleChosenByCapabilitiesAndPlugin) {
  // Expected bytes computed with Python's hashlib and an independent
  // implementation of the pre-4.1 hash, for scramble "abcdefgh>IJKLMNOPQRS".
  const TBytes scramble = B("abcdefgh>IJKLMNOPQRS");
  // 20 bytes; as a reply it is preceded by the length 0x14. The caching hash below has 32 bytes
  // and the prefix 0x20.
  const String native = "944d455099a903cb779a9f466112640c76de2522";
  const String caching = "68e3a4acff55603c3509a99999f3e3322ab2930d2a92f6de77c3ee1ea9619cda";
  struct Case {
    String Password, Plugin;
    Cardinal Caps;
    bool NoPrefix;
    String Want;
  };
  // Without 0x8000 the pre-4.1 hash is used even though a plugin is named: 8 bytes ended by a 0,
  // with no length in front. NoPrefix drops the length byte, as the rows with the bare hash show.
  // sha256_password gives nothing here, and neither does an empty password under any of the
  // plugins listed.
  const Case cases[] = {
      {"secret", "", 0x8000, false, "14" + native},
      {"secret", "mysql_native_password", 0x8000, false, "14" + native},
      {"secret", "mysql_native_password", 0x8000, true, native},
      {"secret", "caching_sha2_password", 0x8000, false, "20" + caching},
      {"secret", "caching_sha2_password", 0x8000, true, caching},
      {"secret", "sha256_password", 0x8000, false, ""},
      {"secret", "mysql_native_password", 0x0200, false, "541815c8a9e33e0b44"},
      {"", "mysql_native_password", 0x8000, false, ""},
      {"", "caching_sha2_password", 0x8000, true, ""},
      {"", "", 0, false, ""},
  };
  // Never connected. The password, scramble and capabilities all come in as arguments, so one
  // client serves all rows.
  TMysqlClient client;
  for (const auto& c : cases)
    EXPECT_EQ(LowerHex(client.EncryptAuthPasswd(c.Password, c.Plugin, scramble, c.Caps, c.NoPrefix)), c.Want)
        << c.Password << " " << c.Plugin << " " << c.Caps;
}

TEST(ClientCommands, OnlyCommandsThatChangeNothingMayBeResent) {
  // COM_INIT_DB belongs here although it sets the default database: sending it twice leaves the
  // session as sending it once does.
  for (TEnumServerCommand c : {COM_PING, COM_INIT_DB, COM_STATISTICS, COM_PROCESS_INFO, COM_DEBUG})
    EXPECT_TRUE(IsReadOnlyCommand(c)) << int(c);
  // A connection can break after the server has carried out the command but before its reply
  // arrives. Sending one of these again could then apply it twice.
  for (TEnumServerCommand c : {COM_QUERY, COM_PREPARE, COM_EXECUTE, COM_PROCESS_KILL, COM_REFRESH,
                               COM_SHUTDOWN, COM_CREATE_DB, COM_DROP_DB, COM_CHANGE_USER, COM_QUIT})
    EXPECT_FALSE(IsReadOnlyCommand(c)) << int(c);
}

// Runs one client through a series of failures. The order matters, as the later checks build on
// the state left by the earlier ones.
TEST(ClientState, FailuresWithoutAServerLeaveAnError) {
  TMysqlClient c;
  EXPECT_FALSE(c.Connect("", "u", "p", "", 3306, "", false, 0));
  EXPECT_EQ(c.GetLastErrorNo(), CR_WRONG_HOST_INFO);
  EXPECT_EQ(c.GetLastError(), "Wrong host info");

  // Not connected and not allowed to reconnect: the command fails, nothing hangs.
  c.SetReconnect(false);
  EXPECT_EQ(c.SimpleCommand(COM_PING, {}, false, true), -1);
  EXPECT_EQ(c.GetLastErrorNo(), CR_SERVER_GONE_ERROR);
  EXPECT_FALSE(c.Ping());
  // Starts as true so that the false below must have been written by Query.
  bool ok = true;
  // A failed statement gives an empty result, never rows.
  std::unique_ptr<TMysqlResult> failed(c.Query("SELECT 1", true, ok));
  // A null result and an empty one are both accepted; what must not happen is a result with rows.
  if (failed) {
    EXPECT_EQ(failed->RecordCount(), 0);
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(c.GetLastErrorNo(), 0u);

  // Inside a transaction a lost connection is never re-established: the
  // transaction is lost, and the status the server last reported stays.
  c.SetReconnect(true);
  // Set through the test peer, since there is no server to report it. Reconnecting is switched on
  // just before, so the refusal below comes from the open transaction and not from the setting.
  TMysqlClientTestPeer::ServerStatus(c) = SERVER_STATUS_AUTOCOMMIT | SERVER_STATUS_IN_TRANS;
  EXPECT_FALSE(c.Reconnect());
  EXPECT_EQ(c.GetServerStatus(), SERVER_STATUS_AUTOCOMMIT | SERVER_STATUS_IN_TRANS);
  EXPECT_TRUE(c.GetTransactionLost());
  EXPECT_EQ(c.GetLastErrorNo(), CR_SERVER_LOST);
  EXPECT_EQ(c.GetLastError(),
            "The transaction was lost (Lost connection to MySQL server during query while a "
            "transaction was open); roll it back");
  // Once lost, the transaction keeps later commands failing with the same message until it is
  // rolled back; otherwise the rest of its statements would run outside it.
  EXPECT_FALSE(c.Ping());
  EXPECT_EQ(c.GetLastError(), TMysqlClientTestPeer::LostError(c));
}

// TransactionHeld returns the reason as text, and an empty text means that a new connection would
// lose nothing.
TEST(ClientTransaction, EveryConditionThatANewConnectionWouldDropIsHeld) {
  struct Case {
    const char* What;
    Integer Status;
    bool Locked;
    const char* XA;
    bool Prepared;
    const char* Want;
  };
  // An XA branch is named before the open transaction when both apply. A prepared branch is held
  // even though the status no longer shows a transaction, and so are table locks under plain
  // autocommit, so the status bits alone are not enough.
  const Case cases[] = {
      {"autocommit, nothing", SERVER_STATUS_AUTOCOMMIT, false, "", false, ""},
      {"open transaction", SERVER_STATUS_AUTOCOMMIT | SERVER_STATUS_IN_TRANS, false, "", false,
       "a transaction was open"},
      {"autocommit off", 0, false, "", false, "autocommit was off"},
      {"own table locks", SERVER_STATUS_AUTOCOMMIT, true, "", false, "tables were locked"},
      {"XA branch", SERVER_STATUS_AUTOCOMMIT | SERVER_STATUS_IN_TRANS, false, "'x1'", false,
       "the XA transaction 'x1' was active"},
      {"prepared XA branch", SERVER_STATUS_AUTOCOMMIT, false, "'x1'", true,
       "the XA transaction 'x1' was prepared"},
  };
  for (const Case& c : cases) {
    // A new client for each row, since the lost mark set by one refused reconnect would otherwise
    // carry over.
    TMysqlClient cl;
    TMysqlClientTestPeer::ServerStatus(cl) = c.Status;
    cl.SetOwnTableLocks(c.Locked);
    TMysqlClientTestPeer::XABranch(cl) = c.XA;
    TMysqlClientTestPeer::XAPrepared(cl) = c.Prepared;
    EXPECT_EQ(cl.TransactionHeld(), c.Want) << c.What;
    // Outside a transaction a reconnect is tried (and fails: no host); within one it is refused.
    EXPECT_FALSE(cl.Reconnect()) << c.What;
    // *c.Want is the first character, which is 0 for the empty text. Both outcomes return false
    // from Reconnect, so this mark is what tells a refusal from a failed attempt.
    EXPECT_EQ(cl.GetTransactionLost(), *c.Want != 0) << c.What;
  }
}

TEST(ClientState, SettingsThatReachThePacketLayerOrTheFlags) {
  TMysqlClient c;
  EXPECT_EQ(c.GetClientFlag(), 0xE205u);
  EXPECT_EQ(c.GetClientInfo(), "5.1");
  EXPECT_FALSE(c.GetMultiResults());
  c.SetMultiResults(true);
  // Multi results are two bits, 0x10000 and 0x20000. They are set and cleared together, which
  // brings the flags back to 0xE205 below.
  EXPECT_EQ(c.GetClientFlag(), 0x3E205u);
  EXPECT_TRUE(c.GetMultiResults());
  c.SetMultiResults(false);
  EXPECT_EQ(c.GetClientFlag(), 0xE205u);
  c.SetMaxAllowedPackedSize(1 << 20);
  // The limit has to arrive in the packet layer, which keeps its own copy; 1 << 20 is 1048576
  // bytes.
  EXPECT_EQ(TMysqlClientTestPeer::Net(c).FMaxAllowedPacketSize, 1u << 20);

  // 4.1 layout by the server's 0x200, or by 0x4000 for a 4.1.0 server.
  struct Case {
    Cardinal Caps;
    bool Is410, Want;
  };
  // The version flag chooses which bit is looked at and does not add a second one: 0x0200 on a
  // 4.1.0 server is false, just as 0x4000 is on any other.
  for (const Case& k : {Case{0x0200, false, true}, Case{0x4000, false, false}, Case{0x4000, true, true},
                        Case{0x0200, true, false}, Case{0, false, false}}) {
    TMysqlClientTestPeer::ServerCapabilities(c) = k.Caps;
    TMysqlClientTestPeer::Is410ServerVersion(c) = k.Is410;
    EXPECT_EQ(c.GetIsClientProtocol41IsUsed(), k.Want) << k.Caps << " " << k.Is410;
  }

  // The status flag is not the session's mode: the server keeps it set after
  // a routine's own mode ended.
  TMysqlClientTestPeer::ServerStatus(c) = SERVER_STATUS_AUTOCOMMIT | SERVER_STATUS_NO_BACKSLASH_ESCAPES;
  EXPECT_FALSE(c.GetNoBackslashEscapes());
  TMysqlClientTestPeer::ServerStatus(c) = SERVER_STATUS_AUTOCOMMIT;
  EXPECT_FALSE(c.GetNoBackslashEscapes());

  c.SetMultiThreaded(true);
  EXPECT_TRUE(c.GetMultiThreaded());
  // Without a server the answer is false; the point is that the call returns with locking switched
  // on.
  EXPECT_TRUE(c.Ping() == false);  // takes and releases the lock
  c.SetMultiThreaded(false);
  EXPECT_FALSE(c.GetMultiThreaded());
}
