// Protocol helpers: the byte layouts of the binary-protocol writer, value
// buffers, codec conversions, little-endian readers, escaping, hexadecimal
// literals and version texts. Expected bytes are worked out by hand from the
// wire format (and, for encodings and IEEE bytes, with Python).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/TarnCP.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Variant.h"

using namespace tarn;

namespace {

// Copies up to the write position and not up to Length, which can be larger: a manager created
// with 4 has Length 4 before anything is written, and this returns no bytes for it.
TBytes Written(const TBytesManager& m) {
  return TBytes(m.Buffer(), m.Buffer() + m.Position());
}

// EXPECT_NE records a failure but does not stop, so the fallback to UTF-8 keeps the returned
// reference valid when the lookup gives null.
const TTextCodec& Latin1() {
  const TTextCodec* c = TTextCodec::ForServerCharset("latin1");
  EXPECT_NE(c, nullptr);
  return c != nullptr ? *c : TTextCodec::Utf8();
}

// A value buffer built by hand: 4-byte little-endian length, then the bytes.
TBytes TarnBytes(std::string_view data) {
  TBytes b(4 + data.size(), 0);
  // Only the two low length bytes are set and the others stay zero, so data must be shorter than
  // 65536 bytes.
  b[0] = static_cast<uint8_t>(data.size());
  b[1] = static_cast<uint8_t>(data.size() >> 8);
  for (size_t i = 0; i < data.size(); ++i) b[4 + i] = static_cast<uint8_t>(data[i]);
  return b;
}

}  // namespace

// The cases sit on both sides of each change of form. Up to 250 the value is its own single byte;
// FC announces 2 bytes, FD 3 bytes and FE 8 bytes. 251 is the first to need a prefix, because FB
// as a first byte stands for NULL in the protocol.
TEST(TBytesManager, LengthEncodingBoundaries) {
  struct Case {
    UInt64 n;
    TBytes bytes;
  } cases[] = {
      {0, {0x00}},
      {250, {0xFA}},
      {251, {0xFC, 0xFB, 0x00}},
      {65535, {0xFC, 0xFF, 0xFF}},
      {65536, {0xFD, 0x00, 0x00, 0x01}},
      {16777215, {0xFD, 0xFF, 0xFF, 0xFF}},
      {16777216, {0xFE, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    TBytesManager m(0);
    m.WriteFieldLengthByte(c.n);
    EXPECT_EQ(Written(m), c.bytes) << c.n;
    // The reader takes back what the writer wrote.
    const uint8_t* p = m.Buffer();
    // The reader advances p past what it consumed, so the next check proves that it uses as many
    // bytes as the writer produced.
    EXPECT_EQ(net_field_length_ll(p), static_cast<Int64>(c.n));
    EXPECT_EQ(p, m.Buffer() + c.bytes.size());
  }
}

TEST(TBytesManager, IntegersAndDoubleLittleEndian) {
  // Starts with 2 bytes while 26 are written, so the buffer has to grow between and within the
  // values.
  TBytesManager m(2);
  // Only the low byte is kept: 0x1FF is written as FF.
  m.WriteInt8(0x1FF);
  m.WriteInt16(-2);
  m.WriteInt24(0x123456);
  m.WriteInt32(0xDEADBEEF);
  m.WriteInt64(-1);
  m.WriteDouble(1.5);
  const TBytes want = {0xFF, 0xFE, 0xFF, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F};
  EXPECT_EQ(Written(m), want);
}

TEST(TBytesManager, GrowthKeepsBytesAndLengthRules) {
  TBytesManager m(4);
  EXPECT_EQ(m.Length(), 4);
  EXPECT_EQ(m.Position(), 0);
  // The written value wraps at 256, so byte 999 holds 231. A block lost or moved while the buffer
  // grows would break that pattern.
  for (int i = 0; i < 1000; ++i) m.WriteByte(static_cast<Byte>(i));
  EXPECT_EQ(m.Position(), 1000);
  // Length reports the bytes in use and not any spare room the growth may have reserved.
  EXPECT_EQ(m.Length(), 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(m.Buffer()[i], static_cast<Byte>(i));
  // A smaller length only lowers the logical length; growing again gives zeros.
  m.SetLength(2000);
  EXPECT_EQ(m.Length(), 2000);
  EXPECT_EQ(m.Buffer()[1999], 0);
  // Fill takes the value first and then the count. The zero-count calls after it must write
  // nothing, so the position ends at 1003 with the last AA at index 1002.
  m.Fill(0xAA, 3);
  m.Fill(0xBB, 0);
  m.WriteBytes("xyz", 0);
  EXPECT_EQ(m.Position(), 1003);
  EXPECT_EQ(m.Buffer()[1002], 0xAA);
  m.Clear();
  EXPECT_EQ(m.Length(), 0);
  EXPECT_EQ(m.Position(), 0);
  // A cleared manager must accept writes again, starting from position 0.
  m.WriteByte(7);
  EXPECT_EQ(Written(m), TBytes{7});
}

TEST(TBytesManager, StringsInBothCodecs) {
  const String text = "\xC3\xA9\xE2\x82\xAC";  // e-acute, euro sign
  TBytesManager m;
  m.WriteString(text, TTextCodec::Utf8());
  m.WriteString(text, Latin1());
  m.WriteString("", TTextCodec::Utf8());
  // Raw bytes get the same length prefix as text but pass through no codec. An empty array still
  // writes its zero length, so a reader finds a value there.
  m.WriteBytesAsString({});
  m.WriteBytesAsString({0x00, 0xFF});
  const TBytes want = {0x05, 0xC3, 0xA9, 0xE2, 0x82, 0xAC,  // UTF-8 byte count 5
                       0x02, 0xE9, 0x80,                    // Windows-1252 bytes
                       0x00, 0x00, 0x02, 0x00, 0xFF};
  EXPECT_EQ(Written(m), want);

  // A long text gets a 3-byte length.
  TBytesManager big;
  // 300 is 0x012C, so the prefix is FC 2C 01 and the total is 3 + 300 = 303 bytes.
  big.WriteString(String(300, 'a'), TTextCodec::Utf8());
  EXPECT_EQ(big.Position(), 303);
  EXPECT_EQ(big.Buffer()[0], 0xFC);
  EXPECT_EQ(big.Buffer()[1], 0x2C);
  EXPECT_EQ(big.Buffer()[2], 0x01);
}

TEST(TBytesManager, TemporalLayouts) {
  TBytesManager m;
  // After the length 12 come a sign byte, four bytes of days, then hour, minute and second, and
  // last the microseconds. 250 ms are 250000 microseconds, 0x0003D090, stored low byte first.
  m.WriteTime(EncodeTime(13, 5, 7, 250));
  EXPECT_EQ(Written(m), (TBytes{12, 0, 0, 0, 0, 0, 13, 5, 7, 0x90, 0xD0, 0x03, 0x00}));

  // Only the time of day counts.
  TBytesManager t2;
  t2.WriteTime(EncodeDateTime(2024, 2, 29, 23, 59, 58, 999));
  EXPECT_EQ(Written(t2), (TBytes{12, 0, 0, 0, 0, 0, 23, 59, 58, 0x58, 0x3E, 0x0F, 0x00}));

  TBytesManager d;
  // The year takes two bytes, low byte first: 2024 is 0x07E8 and 1899 is 0x076B.
  d.WriteDate(EncodeDate(2024, 2, 29));
  d.WriteDate(0);  // the empty date-time is 1899-12-30
  EXPECT_EQ(Written(d), (TBytes{4, 0xE8, 0x07, 2, 29, 4, 0x6B, 0x07, 12, 30}));

  TBytesManager dt;
  // The 11 bytes are 2 for the year, 1 each for month, day, hour, minute and second, and 4 for the
  // microseconds. 125 ms are 125000, or 0x0001E848.
  dt.WriteDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 58, 125));
  EXPECT_EQ(Written(dt),
            (TBytes{11, 0xE8, 0x07, 2, 29, 23, 59, 58, 0x48, 0xE8, 0x01, 0x00}));
}

TEST(TBytesManager, BCDKeepsEveryDigit) {
  // The scaled integer has four implied decimals, so 120000 is 12 and trailing zeros are dropped.
  // INT64_MIN is listed because its magnitude does not fit a signed 64-bit integer, so code that
  // negates it first to print the digits would fail.
  struct Case {
    Int64 scaled;
    const char* text;
  } cases[] = {
      {1234567890123456, "123456789012.3456"},  // more digits than a double's 15
      {120000, "12"},
      {-5000, "-0.5"},
      {1, "0.0001"},
      {0, "0"},
      {INT64_MIN, "-922337203685477.5808"},
      {INT64_MAX, "922337203685477.5807"},
  };
  for (const Case& c : cases) {
    TBytesManager m;
    m.WriteBCD(Currency::FromInt64Scaled(c.scaled));
    const TBytes out = Written(m);
    // Has to be an ASSERT: the lines below read out[0] and step past it, which an empty array does
    // not allow.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], std::strlen(c.text)) << c.text;
    EXPECT_EQ(String(out.begin() + 1, out.end()), c.text);
  }
}

TEST(LittleEndianReaders, ValuesAndMoves) {
  const uint8_t b[] = {0xFF, 0xFF, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF,
                       0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(ReadByte(b), 0xFF);
  // The same two bytes FF FF give -1 through the signed reader and 65535 through the unsigned one.
  EXPECT_EQ(ReadInt2(b), -1);
  EXPECT_EQ(ReadUInt2(b), 65535);
  EXPECT_EQ(ReadInt3(b + 2), 0x030201u);
  EXPECT_EQ(ReadInt32(b + 5), 4294967295u);
  EXPECT_EQ(ReadCardinal(b + 5), 4294967295u);

  const uint8_t* p = b;
  EXPECT_EQ(ReadByteWithMove(p), 0xFF);
  EXPECT_EQ(p, b + 1);
  p = b;
  // The readers with a move take the pointer by reference, so consecutive calls walk the buffer.
  // This call reads FF FF and the next one 01 02, which leaves p four bytes on.
  EXPECT_EQ(ReadInt2WithMove(p), -1);
  EXPECT_EQ(ReadUInt2WithMove(p), 0x0201);
  EXPECT_EQ(p, b + 4);
  p = b + 2;
  EXPECT_EQ(ReadInt3WithMove(p), 0x030201u);
  EXPECT_EQ(p, b + 5);
  EXPECT_EQ(ReadInt32WithMove(p), 4294967295u);
  EXPECT_EQ(p, b + 9);
  // Reads the low half of an 8-byte field and moves past the whole field.
  p = b + 9;
  EXPECT_EQ(ReadInt4WithMove(p), 0x44332211u);
  EXPECT_EQ(p, b + 17);
  p = b + 9;
  // The last byte, 0x88, becomes the highest one and has its top bit set, so the result is
  // negative. The expected value is therefore cast from unsigned.
  EXPECT_EQ(ReadInt64WithMove(p), static_cast<Int64>(0x8877665544332211ULL));
  EXPECT_EQ(p, b + 17);

  const uint8_t f[] = {0xCD, 0xCC, 0xCC, 0x3D, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0xBF};
  p = f;
  // The first four bytes are 0.1 in single precision and the next eight are -0.1 in double
  // precision, so exact comparison is right here: the bits are given and nothing is computed.
  EXPECT_EQ(ReadFloatWithMove(p), 0.1f);
  EXPECT_EQ(ReadDoubleWithMove(p), -0.1);
  EXPECT_EQ(p, f + 12);
}

TEST(LittleEndianWriters, StoreAndMove) {
  uint8_t buf[16] = {};
  uint8_t* p = buf;
  WriteInt1(p, 0xAB);
  WriteInt2(p, 0x1234);
  WriteInt3(p, 0x56789A);
  WriteInt32(p, 0xCAFEBABE);
  // 1 + 2 + 3 + 4 bytes. The Write functions advance the pointer, while the store functions below
  // take an address and leave moving to the caller.
  EXPECT_EQ(p, buf + 10);
  int3store(buf + 10, 0x010203);
  int4store(buf + 12, 0x04050607);
  // The 4-byte store overwrites the last byte of the 3-byte one.
  const uint8_t want[16] = {0xAB, 0x34, 0x12, 0x9A, 0x78, 0x56, 0xBE, 0xBA,
                            0xFE, 0xCA, 0x03, 0x02, 0x07, 0x06, 0x05, 0x04};
  EXPECT_EQ(0, std::memcmp(buf, want, 16));
  uint8_t* q = buf;
  // Stores a 32-bit value low byte first and moves on by 4, as WriteInt32 does.
  WriteDataOffset(q, 0x11223344);
  EXPECT_EQ(q, buf + 4);
  EXPECT_EQ(buf[0], 0x44);
  EXPECT_EQ(buf[3], 0x11);
}

TEST(TConverter, BytesOfValuesAndRawMemory) {
  EXPECT_EQ(TConverter::ToBytes(Int64(-2)), (TBytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TConverter::ToBytes(1.5), (TBytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  const uint8_t raw[] = {'a', 'b', 0, 'c'};
  // A length of 0 means up to the first zero byte, so c is left out. An explicit length of 4 takes
  // the zero byte and what follows it.
  EXPECT_EQ(TConverter::ToBytes(raw, 0), (TBytes{'a', 'b'}));
  EXPECT_EQ(TConverter::ToBytes(raw, 4), (TBytes{'a', 'b', 0, 'c'}));
  EXPECT_TRUE(TConverter::ToBytes(nullptr, 3).empty());
  EXPECT_EQ(TConverter::GetPByteLength(raw), 2u);
  EXPECT_EQ(TConverter::GetPByteLength(nullptr), 0u);

  // An empty text gives no bytes at all, not a lone terminator, so a caller cannot count on
  // finding a zero byte there.
  EXPECT_TRUE(TConverter::ToTerminatedBytes("", TTextCodec::Utf8()).empty());
  EXPECT_EQ(TConverter::ToTerminatedBytes("ab", TTextCodec::Utf8()), (TBytes{'a', 'b', 0}));
  EXPECT_EQ(TConverter::ToBytes("\xC3\xA9", Latin1()), TBytes{0xE9});
  EXPECT_EQ(TConverter::ToString(TBytes{0xE9, 0x80}, Latin1()), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(TConverter::ToString(TBytes{0xC3, 0xA9}, TTextCodec::Utf8()), "\xC3\xA9");
  EXPECT_EQ(TConverter::ToString(TBytes{}, Latin1()), "");
}

TEST(TConverter, ValueBuffers) {
  const TBytes v = TarnBytes("h\xE9llo");
  EXPECT_EQ(TConverter::ToBytesFromTarnBytes(v.data()), TBytes(v.begin() + 4, v.end()));
  EXPECT_TRUE(TConverter::ToBytesFromTarnBytes(nullptr).empty());
  // The true flag says that the buffer starts with a 4-byte length. With false, as used on z
  // below, the bytes start at once and end at the first zero.
  EXPECT_EQ(TConverter::GetAnsiString(v.data(), true, Latin1()), "h\xC3\xA9llo");
  EXPECT_EQ(TConverter::InternalPByteToString(v.data(), Latin1()), "h\xC3\xA9llo");
  EXPECT_EQ(TConverter::GetDataFromPTarnByte(v.data()), v.data() + 4);
  const TBytes empty = TarnBytes("");
  EXPECT_EQ(TConverter::GetAnsiString(empty.data(), true, Latin1()), "");

  const uint8_t z[] = {'x', 0xE9, 0, 'y'};
  EXPECT_EQ(TConverter::GetAnsiString(z, false, Latin1()), "x\xC3\xA9");
  // This overload takes an explicit byte count and reads past the zero byte. Four Latin-1 bytes
  // become five in UTF-8, because E9 turns into two.
  EXPECT_EQ(TConverter::GetAnsiString(z, Latin1(), 4), String("x\xC3\xA9\0y", 5));
  EXPECT_EQ(TConverter::GetAnsiString(nullptr, true, Latin1()), "");
  EXPECT_EQ(TConverter::GetAnsiString(nullptr, Latin1(), 3), "");
  EXPECT_EQ(TConverter::ToTarnString(v.data(), true, Latin1()), "h\xC3\xA9llo");
  // Written as try and catch and not as EXPECT_THROW because the message is checked too. The other
  // conversions above return an empty text for null; this one raises.
  try {
    TConverter::ToTarnString(nullptr, true, Latin1());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Incorrect parameter - nil");
  }

  // A copy up to the first zero byte, length-prefixed.
  const uint8_t src[] = {'a', 'b', 0, 'c'};
  uint8_t* copy = TConverter::ToTarnPByte(src);
  ASSERT_NE(copy, nullptr);
  // The literal is split before ab on purpose: a hex escape takes every hex digit that follows, so
  // the letters a and b would be read as part of the last escape.
  EXPECT_EQ(0, std::memcmp(copy, "\x02\x00\x00\x00" "ab", 6));
  // The copy belongs to the caller and must be released here. The pointer is passed by reference
  // and comes back null, which guards against using it again.
  TarnDisposeBytes(copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(TConverter::ToTarnPByte(nullptr), nullptr);

  // Starts at a value no call should leave behind, so that the checks show the length is really
  // written. An empty buffer and a null one both give false with length 0, so the result alone
  // does not tell them apart.
  Cardinal len = 99;
  EXPECT_TRUE(TTarnFactory::CheckInternalPByteLength(v.data(), len));
  EXPECT_EQ(len, 5u);
  EXPECT_FALSE(TTarnFactory::CheckInternalPByteLength(empty.data(), len));
  EXPECT_EQ(len, 0u);
  len = 99;
  EXPECT_FALSE(TTarnFactory::CheckInternalPByteLength(nullptr, len));
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(TTarnFactory::GetNewPCharFromPByte(v.data(), Latin1()), "h\xC3\xA9llo");
  EXPECT_EQ(TTarnFactory::GetNewPCharFromPByte(empty.data(), Latin1()), "");
  // Characters, not bytes: "h", e-acute, "llo" from UTF-8 bytes.
  const TBytes u = TarnBytes("h\xC3\xA9llo");
  EXPECT_EQ(GetCharCount(u.data(), false, TTextCodec::Utf8()), 5);
  EXPECT_EQ(GetCharCount(v.data(), true, Latin1()), 5);
  EXPECT_EQ(TarnByteLength("h\xC3\xA9"), 3);
}

TEST(CapabilityFlags, BitsOfEveryPair) {
  struct Pair {
    bool (*has)(Cardinal);
    Cardinal (*set)(Cardinal, bool);
    Cardinal bit;
  } pairs[] = {
      {HasLONGPASSWORD, SetLONGPASSWORD, 0x0001}, {HasFOUNDROWS, SetFOUNDROWS, 0x0002},
      {HasLONGFLAG, SetLONGFLAG, 0x0004},         {HasCONNECTWITHDB, SetCONNECTWITHDB, 0x0008},
      {HasNOSCHEMA, SetNOSCHEMA, 0x0010},         {HasCOMPRESS, SetCOMPRESS, 0x0020},
      {HasODBC, SetODBC, 0x0040},                 {HasLOCALFILES, SetLOCALFILES, 0x0080},
      {HasIGNORESPACE, SetIGNORESPACE, 0x0100},   {HasINTERACTIVE, SetINTERACTIVE, 0x0400},
      {HasSSL, SetSSL, 0x0800},                   {HasIGNORESIGPIPE, SetIGNORESIGPIPE, 0x1000},
      {HasTRANSACTIONS, SetTRANSACTIONS, 0x2000},
  };
  for (const Pair& p : pairs) {
    // The extra bit 0x40000000 must survive, which shows that setting a flag adds to the others
    // and does not replace them.
    EXPECT_EQ(p.set(0x40000000, true), 0x40000000 | p.bit);
    EXPECT_EQ(p.set(0xFFFFFFFF, false), ~p.bit);
    EXPECT_TRUE(p.has(p.bit | 0x40000000));
    // With all other bits set the answer must still be false, so a test of the wrong bit cannot
    // pass.
    EXPECT_FALSE(p.has(~p.bit));
  }
  // This pair works on bit 0x20, the flag the sort tests use for unsigned columns: 0x01 becomes
  // 0x21, and clearing it turns 0xFFFF into 0xFFDF.
  EXPECT_EQ(SetUNSIGNED(0x0001, true), 0x0021u);
  EXPECT_EQ(SetUNSIGNED(0xFFFF, false), 0xFFDFu);
}

TEST(EscapeStr, BackslashEscapes) {
  // Texts with a zero byte are built with an explicit length, since a plain literal would end at
  // that byte and the case would not test it. The quote is placed first, last and between
  // multi-byte characters to catch runs of unchanged text copied with wrong bounds.
  struct Case {
    String in, out;
  } cases[] = {
      {"plain", "plain"},
      {"'", "\\'"},
      {"'start", "\\'start"},
      {"end'", "end\\'"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"t\tn\nr\r", "t\\tn\\nr\\r"},
      {String("nul\0x", 5), "nul\\0x"},
      {String("\0", 1), "\\0"},
      {"\xC3\xA9'\xE2\x82\xAC", "\xC3\xA9\\'\xE2\x82\xAC"},  // multi-byte text around a quote
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeStr(c.in), c.out);
}

TEST(EscapeStr, NoBackslashEscapesDoublesTheQuote) {
  // With backslash escapes off, \' would end the literal; a doubled quote
  // never does. Everything else stands for itself.
  const String attack = "x\\'; DROP TABLE t; -- ";
  // The backslash stays single and only the quote after it is doubled.
  const String escaped = EscapeStr(attack, true);
  EXPECT_EQ(escaped, "x\\''; DROP TABLE t; -- ");
  // Read the literal back the way the server does in that mode.
  const String literal = "'" + escaped + "'";
  String value;
  size_t i = 1;
  // Starts behind the opening quote. Two quotes in a row count as one character of the value and
  // are skipped together, and a single quote ends the literal. The loop must therefore stop at the
  // last character, with value equal to the input.
  for (; i < literal.size(); ++i) {
    if (literal[i] == '\'') {
      if (i + 1 < literal.size() && literal[i + 1] == '\'') {
        value += '\'';
        ++i;
        continue;
      }
      break;
    }
    value += literal[i];
  }
  EXPECT_EQ(i, literal.size() - 1) << "the literal ended early";
  EXPECT_EQ(value, attack);

  EXPECT_EQ(EscapeStr("'a'", true), "''a''");
  EXPECT_EQ(EscapeStr(String("t\t\"\0", 4), true), String("t\t\"\0", 4));
}

TEST(SQLText, LiteralsInBothEscapingModes) {
  struct Case {
    String in;
    bool noBackslash;
    String out;
  } cases[] = {
      {"", false, "''"},  // empty stays a literal, never NULL
      {"", true, "''"},
      {"O'Brien", false, "'O\\'Brien'"},
      {"O'Brien", true, "'O''Brien'"},
      // A trailing backslash must not escape the closing quote in either mode.
      {"C:\\dir\\", false, "'C:\\\\dir\\\\'"},
      {"C:\\dir\\", true, "'C:\\dir\\'"},
      {"\\'", true, "'\\'''"},
      {String("a\0\n\"b", 5), false, "'a\\0\\n\\\"b'"},
      {String("a\0\n\"b", 5), true, String("'a\0\n\"b'", 7)},
      {"\xC3\xA9'", true, "'\xC3\xA9'''"},
  };
  // Each case runs through both entry points. QuotedLiteral adds the surrounding quotes itself,
  // while AppendEscaped adds only the escaped text, so the test supplies the opening and the
  // closing quote.
  for (const Case& c : cases) {
    EXPECT_EQ(QuotedLiteral(c.in, c.noBackslash), c.out) << c.in << " " << c.noBackslash;
    // Appending keeps what Out already holds.
    String appended = "x='";
    AppendEscaped(appended, c.in, c.noBackslash);
    EXPECT_EQ(appended + "'", "x=" + c.out);
  }
}

TEST(SQLText, IdentifiersQuotedPartByPart) {
  // Each back quote inside a name is doubled and one is added at either end, so a name of two back
  // quotes becomes six.
  const std::pair<String, String> single[] = {
      {"t", "`t`"},
      {"", "``"},
      {"a`b", "`a``b`"},
      {"``", "``````"},
      {"a.b", "`a.b`"},  // one part: the dot belongs to the name
      {"x`;DROP TABLE t;--", "`x``;DROP TABLE t;--`"},
      {"\xC3\xA9t\xC3\xA9", "`\xC3\xA9t\xC3\xA9`"},
  };
  for (const auto& [in, out] : single) EXPECT_EQ(QuoteIdentifier(in), out) << in;

  // The name is cut at each dot before quoting. Empty parts are kept as an empty pair of back
  // quotes, so a..b still has three parts.
  const std::pair<String, String> qualified[] = {
      {"db.t", "`db`.`t`"},
      {"a..b", "`a`.``.`b`"},
      {".t", "``.`t`"},
      {"t.", "`t`.``"},
      {"d`b.t", "`d``b`.`t`"},
  };
  for (const auto& [in, out] : qualified) EXPECT_EQ(QuoteQualifiedName(in), out) << in;

  // An empty database name is left out together with its dot. A database name that contains a dot
  // stays one part here, unlike in QuoteQualifiedName.
  EXPECT_EQ(QuoteTableReference("", "t"), "`t`");
  EXPECT_EQ(QuoteTableReference("d.b", "t`"), "`d.b`.`t```");
}

TEST(SQLText, UnquoteIdentifierUndoesQuoteIdentifier) {
  // Only a text with both an opening and a closing back quote is unquoted. A lone back quote is a
  // single character that cannot serve as both, so it comes back unchanged, as does one that is
  // never closed.
  const std::vector<std::pair<String, String>> cases = {
      {"`a`", "a"},     {"`a``b`", "a`b"}, {"````", "`"},   {"``", ""},
      {"plain", "plain"}, {"`open", "`open"}, {"`", "`"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UnquoteIdentifier(in), out) << in;
  // Quoting and then unquoting must return the same bytes. The byte E4 would start a three-byte
  // UTF-8 character, so the back quote after it must not be swallowed as part of one.
  for (const char* name : {"x", "a`b", "``", "\xE4`"}) EXPECT_EQ(UnquoteIdentifier(QuoteIdentifier(name)), name);
}

TEST(SQLText, IdentifierPartsUnquote) {
  // A dot separates parts only outside back quotes, so `a.b`.`c` has two parts. An empty text
  // still gives one part, which is empty.
  const std::pair<String, std::vector<String>> cases[] = {
      {"t", {"t"}},
      {"db.t", {"db", "t"}},
      {"`db`.`t`", {"db", "t"}},
      {"`a``b`.c", {"a`b", "c"}},
      {"`a.b`.`c`", {"a.b", "c"}},
      {"``", {""}},
      {"", {""}},
      {"`x```", {"x`"}},
  };
  for (const auto& [in, parts] : cases) EXPECT_EQ(IdentifierParts(in), parts) << in;
  // Only whole back-quoted parts make a quoted reference.
  const std::pair<String, bool> quoted[] = {
      {"`d`.`t`", true}, {"`a.b`", true},  {"`x```.`y`", true}, {"`d`.t", false},
      {"`a`;DROP`", false}, {"`x", false}, {"`a`.", false},     {"", false},
  };
  for (const auto& [in, want] : quoted) {
    // Starts as the opposite of the expected answer, so the check fails if NameParts leaves the
    // flag untouched.
    bool all = !want;
    NameParts(in, &all);
    EXPECT_EQ(all, want) << in;
  }
}

TEST(HexLiterals, FramingByVersion) {
  const uint8_t b[] = {0x00, 0xAB};
  EXPECT_EQ(BufferAsMySQLHEXString(b, 2, 50700), "x'00AB'");
  // 40000 is the first version to get the x'..' form; 39999 still gets the 0x prefix.
  EXPECT_EQ(BufferAsMySQLHEXString(b, 2, 40000), "x'00AB'");
  EXPECT_EQ(BufferAsMySQLHEXString(b, 2, 39999), "0x00AB");
  EXPECT_EQ(BufferAsMySQLHEXString(b, 2, 32300), "0x00AB");
  EXPECT_EQ(BufferAsMySQLHEXString(b, 0, 50700), "x''");
  const uint8_t all[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0};
  EXPECT_EQ(BufferAsMySQLHEXString(all, 9, 80000), "x'0123456789ABCDEFF0'");

  // The array runs from index 3 to 5, so the conversion has to start at the lower bound and not at
  // 0.
  Variant arr = VarArrayCreate(3, 5, varByte);
  arr.PutElement(3, Variant::FromByte(0x0F));
  arr.PutElement(4, Variant::FromByte(0xA0));
  arr.PutElement(5, Variant::FromByte(0x00));
  EXPECT_EQ(VarByteArrayAsMySQLHEXString(arr, 50000), "x'0FA000'");
  EXPECT_EQ(VarByteArrayAsMySQLHEXString(arr, 30000), "0x0FA000");
}

TEST(Versions, TextsAndIntegers) {
  struct Case {
    const char* text;
    Byte maj, minor, patch;
    // The integer is major * 10000 + minor * 100 + patch, so 10.4.8 gives 100408. Only the first
    // three numbers count, a missing one is 0, and a run of separators acts as one: ..4--1.2 reads
    // as 4, 1, 2.
    Integer asInt;
  } cases[] = {
      {"8.0.33-log", 8, 0, 33, 80033},
      {"8.0", 8, 0, 0, 80000},
      {"5.5.5-10.11.6-MariaDB", 5, 5, 5, 50505},
      {"5.7.44", 5, 7, 44, 50744},
      {"10.4.8", 10, 4, 8, 100408},
      {"..4--1.2", 4, 1, 2, 40102},
  };
  for (const Case& c : cases) {
    const TMySQLVersion v = GetMySQLVersionFromString(c.text);
    EXPECT_EQ(v.Maj, c.maj) << c.text;
    EXPECT_EQ(v.Minor, c.minor) << c.text;
    EXPECT_EQ(v.Patch, c.patch) << c.text;
    EXPECT_EQ(MySQLVersionToInt(v), c.asInt) << c.text;
  }
  // 300 - 256 = 44, since the parts are stored as bytes.
  EXPECT_EQ(GetMySQLVersionFromString("300.1.2").Maj, 44);  // truncated to a byte
  try {
    GetMySQLVersionFromString("-.-");
    FAIL() << "no exception";
  } catch (const EConvertError&) {
    FAIL() << "wrong class";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "GetMySQLVersionFromString. Empty input parameter");
  }
  EXPECT_THROW(GetMySQLVersionFromString("8.x.1"), EConvertError);
}

TEST(SmallHelpers, SignsAndBitmaps) {
  EXPECT_EQ(mySign(-5), -1);
  EXPECT_EQ(mySign(0), 0);
  // The low 32 bits of this value are all zero, so a version that cut it to 32 bits would answer
  // 0. In the same way -0.5 would become 0 if it were first turned into an integer.
  EXPECT_EQ(mySign(Int64(1) << 40), 1);
  EXPECT_EQ(mySign(-0.5), -1);
  EXPECT_EQ(mySign(0.0), 0);
  // Binary rows offset their bitmap by 2, parameter blocks by 0.
  EXPECT_EQ(GetNullBitmapBytes(3, 2), 1);
  // The size is (count + offset + 7) / 8 rounded down: 7 columns with offset 2 give 16 / 8 = 2
  // bytes, and 8 parameters with offset 0 give 15 / 8 = 1.
  EXPECT_EQ(GetNullBitmapBytes(7, 2), 2);
  EXPECT_EQ(GetNullBitmapBytes(8, 0), 1);
  EXPECT_EQ(GetNullBitmapBytes(9, 0), 2);
  EXPECT_EQ(GetNullBitmapBytes(0, 0), 0);
}
