// Fields: buffer formats, conversions at their limits, validation and
// change events, blobs, the dataset-less field and the locale rule.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "framework/db/DBConsts.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/StrUtils.h"
#include "tests/unit/test_fw_fields_fixture.h"

namespace tarn {
namespace {

using fieldtest::Hex;
using fieldtest::ErrorOf;
using fieldtest::MakeField;
using fieldtest::TBufferDataSet;

// Each setter writes the documented buffer form (bytes computed by hand
// and with Python's struct module).
TEST(FieldBuffers, SettersWriteTheDocumentedForms) {
  TBufferDataSet ds;
  ds.SetName("DS");
  auto* sm = MakeField<TSmallintField>(ds, "SM");
  auto* wd = MakeField<TWordField>(ds, "WD");
  auto* in = MakeField<TIntegerField>(ds, "IN");
  auto* ai = MakeField<TAutoIncField>(ds, "AI");
  auto* li = MakeField<TLargeintField>(ds, "LI");
  auto* bo = MakeField<TBooleanField>(ds, "BO");
  auto* fl = MakeField<TFloatField>(ds, "FL");
  auto* cu = MakeField<TCurrencyField>(ds, "CU");
  auto* da = MakeField<TDateField>(ds, "DA");
  auto* ti = MakeField<TTimeField>(ds, "TI");
  auto* dt = MakeField<TDateTimeField>(ds, "DT");
  auto* st = MakeField<TStringField>(ds, "ST", 5);
  auto* by = MakeField<TBytesField>(ds, "BY", 4);
  auto* vb = MakeField<TVarBytesField>(ds, "VB", 5);

  EXPECT_EQ(sm->DataSize(), 2);
  EXPECT_EQ(wd->DataSize(), 2);
  // An Integer field takes 8 bytes, not 4. The range test below relies on the room: it stores
  // 4294967295, which a signed 32-bit slot could not hold.
  EXPECT_EQ(in->DataSize(), 8);
  EXPECT_EQ(ai->DataSize(), 8);
  EXPECT_EQ(bo->DataSize(), 2);
  EXPECT_EQ(da->DataSize(), 8);
  EXPECT_EQ(ti->DataSize(), 8);
  // Text takes 4 bytes for each character of Size plus one closing byte: 5 x 4 + 1 = 21.
  EXPECT_EQ(st->DataSize(), 21);
  // Two bytes of length stand in front of the 5 data bytes, so 2 + 5 = 7.
  EXPECT_EQ(vb->DataSize(), 7);

  sm->SetAsInteger(-2);
  wd->SetAsInteger(65535);
  in->SetAsInteger(-5);
  ai->SetAsInteger(-5);
  li->SetAsLargeInt(INT64_MIN);
  bo->SetAsBoolean(true);
  fl->SetAsFloat(1.5);
  cu->SetAsFloat(1.5);
  // Dates are stored as a day number in which 0001-01-01 is 1, while TDateTime counts from
  // 1899-12-30, day 693594. So -1.0 becomes 693594 - 1 = 693593.
  da->SetAsDateTime(-1.0);           // 1899-12-29
  ti->SetAsDateTime(13.5 / 24.0);    // 13:30
  // The fraction of a negative TDateTime still counts forward from midnight: -1.25 is day -1 plus
  // a quarter day, not a quarter day before it. In milliseconds that is 693593 x 86,400,000 +
  // 21,600,000 = 59,926,456,800,000, stored as a double.
  dt->SetAsDateTime(-1.25);          // 1899-12-29 06:00
  // Five characters in six bytes: the text fits a Size of 5 because Size counts characters.
  st->SetAsString("h\xC3\xA9llo");   // "héllo"
  by->SetAsBytes({1, 2});
  vb->SetAsBytes({1, 2, 3});

  // Numbers are stored low byte first, so the 16-bit pattern FFFE of -2 reads "feff" here.
  EXPECT_EQ(ds.SlotBytes(sm), Hex("feff"));
  EXPECT_EQ(ds.SlotBytes(wd), Hex("ffff"));
  EXPECT_EQ(ds.SlotBytes(in), Hex("fbffffffffffffff"));
  EXPECT_EQ(ds.SlotBytes(ai), Hex("fbffffffffffffff"));
  EXPECT_EQ(ds.SlotBytes(li), Hex("0000000000000080"));
  EXPECT_EQ(ds.SlotBytes(bo), Hex("0100"));
  EXPECT_EQ(ds.SlotBytes(fl), Hex("000000000000f83f"));
  // A currency field stores a plain double, the same bytes as the float field above, and not an
  // integer scaled by 10000.
  EXPECT_EQ(ds.SlotBytes(cu), Hex("000000000000f83f"));
  EXPECT_EQ(ds.SlotBytes(da), Hex("59950a0000000000"));  // day 693593
  EXPECT_EQ(ds.SlotBytes(ti), Hex("c093e50200000000"));  // 48,600,000 ms
  EXPECT_EQ(ds.SlotBytes(dt), Hex("0080c9955b40cb42"));  // 59,926,456,800,000 ms
  // The six text bytes are followed by zeros up to the full 21, so the whole slot is compared and
  // bytes left behind after the text would show.
  std::vector<uint8_t> text = Hex("68c3a96c6c6f");
  text.resize(21, 0);
  EXPECT_EQ(ds.SlotBytes(st), text);
  EXPECT_EQ(ds.SlotBytes(by), Hex("01020000"));
  // Length 3 as a 16-bit number, the three bytes, then two zeros filling the rest of the 5 data
  // bytes.
  EXPECT_EQ(ds.SlotBytes(vb), Hex("03000102030000"));

  bo->SetAsBoolean(false);
  EXPECT_EQ(ds.SlotBytes(bo), Hex("0000"));
  // The low byte is zero and only the high byte is set, so a reader looking at the first byte
  // alone would wrongly give False.
  ds.PutRaw(bo, Hex("0002"));  // any non-zero value reads true
  EXPECT_TRUE(bo->AsBoolean());
  EXPECT_EQ(bo->AsString(), "True");
}

// AsString of each type, and NULL giving ''.
TEST(FieldConversions, AsStringOfEachType) {
  TBufferDataSet ds;
  auto* in = MakeField<TIntegerField>(ds, "IN");
  auto* fl = MakeField<TFloatField>(ds, "FL");
  auto* bc = MakeField<TBCDField>(ds, "BC", 2);
  auto* fb = MakeField<TFMTBCDField>(ds, "FB", 3);
  auto* da = MakeField<TDateField>(ds, "DA");
  auto* ti = MakeField<TTimeField>(ds, "TI");
  auto* dt = MakeField<TDateTimeField>(ds, "DT");
  auto* ts = MakeField<TSQLTimeStampField>(ds, "TS");
  auto* bo = MakeField<TBooleanField>(ds, "BO");
  auto* ws = MakeField<TWideStringField>(ds, "WS", 10);
  auto* vb = MakeField<TVarBytesField>(ds, "VB", 4);

  // The fields start as NULL. AsString then gives '', the same as for an empty text, so code that
  // must tell the two apart has to ask IsNull or look at Value.
  for (TField* f : std::vector<TField*>{in, fl, bc, fb, da, ti, dt, ts, bo, ws, vb}) {
    EXPECT_TRUE(f->IsNull()) << f->FieldName();
    EXPECT_EQ(f->AsString(), "") << f->FieldName();
    EXPECT_TRUE(VarIsNull(f->Value())) << f->FieldName();
  }

  in->SetAsLargeInt(-2147483648LL);
  fl->SetAsFloat(0.1);
  bc->SetAsString("-12.345");
  fb->SetAsString("1234567890.1234");
  da->SetAsDateTime(EncodeDate(2024, 2, 29));
  ti->SetAsDateTime(EncodeTime(7, 8, 9, 10));
  dt->SetAsDateTime(EncodeDateTime(1999, 12, 31, 23, 59, 59, 0));
  TSQLTimeStamp stamp{2001, 2, 3, 4, 5, 6, 7};
  ts->SetAsSQLTimeStamp(stamp);
  bo->SetAsBoolean(false);
  // The literal is split because a hex escape takes in every hex digit after it; without the break
  // the "be" of "ber" would become part of the escape.
  ws->SetAsString("\xC3\xBC" "ber");
  vb->SetAsBytes({'a', 'b'});

  EXPECT_EQ(in->AsString(), "-2147483648");
  EXPECT_EQ(fl->AsString(), "0.1");
  EXPECT_EQ(bc->AsString(), "-12.34");  // half to even at two places
  EXPECT_EQ(fb->AsString(), "1234567890.123");
  EXPECT_EQ(da->AsString(), "2024-02-29");
  // Milliseconds are written with three digits when there are any (10 gives ".010") and left out
  // when they are zero, as in the DT text below.
  EXPECT_EQ(ti->AsString(), "07:08:09.010");
  EXPECT_EQ(dt->AsString(), "1999-12-31 23:59:59");
  EXPECT_EQ(ts->AsString(), "2001-02-03 04:05:06.007");
  EXPECT_EQ(bo->AsString(), "False");
  EXPECT_EQ(ws->AsString(), "\xC3\xBC" "ber");
  EXPECT_EQ(vb->AsString(), "ab");
  EXPECT_EQ(ts->AsSQLTimeStamp(), stamp);

  // Value types.
  EXPECT_EQ(VarType(in->Value()), varInteger);
  // The variant type follows the field type: a BCD field gives a Currency, while an FMTBCD field
  // gives its number as text, so callers of Value must not expect a numeric variant there.
  EXPECT_EQ(VarType(bc->Value()), varCurrency);
  EXPECT_EQ(VarType(fb->Value()), varUString);
  EXPECT_EQ(VarType(dt->Value()), varDate);
  EXPECT_EQ(VarType(bo->Value()), varBoolean);
  EXPECT_TRUE(VarIsArray(vb->Value()));
}

TEST(FieldConversions, TextToNumbersAndBooleans) {
  TBufferDataSet ds;
  ds.SetName("DS");
  auto* st = MakeField<TStringField>(ds, "ST", 20);
  st->SetAsString("42");
  EXPECT_EQ(st->AsInteger(), 42);
  EXPECT_EQ(st->AsLargeInt(), 42);
  // The whole text must be an integer that fits. Trailing letters, a fraction, empty or blank text
  // and a number beyond 32 bits all raise; none is read as 0, shortened or wrapped.
  for (const char* bad : {"4x2", "", " ", "1.5", "99999999999"}) {
    st->SetAsString(bad);
    EXPECT_THROW(st->AsInteger(), EConvertError) << bad;
  }
  st->SetAsString("abc");
  EXPECT_EQ(ErrorOf([&] { st->AsInteger(); }), "'abc' is not a valid integer value");
  EXPECT_THROW(st->AsFloat(), EConvertError);

  struct Case { const char* text; bool value; };
  // Reading a string field as Boolean does not raise on text it does not know: "" and "1" give
  // False. Assigning text to a Boolean field, further down, is stricter.
  for (Case c : {Case{"T", true}, {"true", true}, {"Yes", true}, {"y", true}, {"F", false}, {"no", false},
                 {"", false}, {"1", false}}) {
    st->SetAsString(c.text);
    EXPECT_EQ(st->AsBoolean(), c.value) << c.text;
  }
  st->SetAsBoolean(true);
  EXPECT_EQ(st->AsString(), "T");

  auto* bo = MakeField<TBooleanField>(ds, "BO");
  struct BoolText { const char* text; int value; };  // -1: NULL
  // Text is matched without regard to case, and a leading part of the word is enough: "TR" is
  // accepted for "True". Empty text is not an error but makes the field NULL.
  for (BoolText c : {BoolText{"True", 1}, {"t", 1}, {"TR", 1}, {"FALSE", 0}, {"f", 0}, {"", -1}}) {
    bo->SetAsString(c.text);
    if (c.value < 0)
      EXPECT_TRUE(bo->IsNull()) << c.text;
    else
      EXPECT_EQ(bo->AsBoolean(), c.value == 1) << c.text;
  }
  EXPECT_EQ(ErrorOf([&] { bo->SetAsString("maybe"); }), "'maybe' is not a valid boolean value for field 'BO'");
  // The part before the semicolon is the text for True, the part after it the text for False. The
  // pair serves reading and writing alike and replaces the default words, so "True" is refused
  // from here on.
  bo->SetDisplayValues("Yes;No");
  bo->SetAsString("n");
  EXPECT_FALSE(bo->AsBoolean());
  EXPECT_EQ(bo->AsString(), "No");
  bo->SetAsString("YE");
  EXPECT_EQ(bo->AsString(), "Yes");
  EXPECT_EQ(ErrorOf([&] { bo->SetAsString("True"); }), "'True' is not a valid boolean value for field 'BO'");
}

TEST(FieldConversions, IntegerRangesAndRounding) {
  TBufferDataSet ds;
  auto* sm = MakeField<TSmallintField>(ds, "S");
  auto* wd = MakeField<TWordField>(ds, "W");
  auto* in = MakeField<TIntegerField>(ds, "I");
  // 40000 fits the Integer parameter but not 16 bits. The setter checks the range before storing;
  // a plain narrowing would have kept 40000 - 65536 = -25536.
  EXPECT_EQ(ErrorOf([&] { sm->SetAsInteger(40000); }),
            "40000 is not a valid value for field 'S'. The allowed range is -32768 to 32767");
  EXPECT_TRUE(sm->IsNull());  // nothing stored
  EXPECT_THROW(wd->SetAsInteger(-1), EDatabaseError);
  sm->SetAsInteger(-32768);
  EXPECT_EQ(sm->AsInteger(), -32768);

  // An unsigned INT column as the engine writes it: 8 bytes of 4294967295.
  ds.PutRaw(in, Hex("ffffffff00000000"));
  EXPECT_EQ(in->AsLargeInt(), 4294967295LL);
  EXPECT_EQ(in->AsString(), "4294967295");
  // Value widens to varInt64 when the number does not fit 32 bits; a smaller number in the same
  // kind of field gives varInteger, as in the AsString test.
  EXPECT_EQ(VarType(in->Value()), varInt64);
  // Raises rather than wrapping 4294967295 to -1. AsLargeInt is the reader to use for such a
  // column.
  EXPECT_THROW(in->AsInteger(), EDatabaseError);

  struct Round { double in; Int64 out; };
  // Exact halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4.
  for (Round r : {Round{2.5, 2}, {3.5, 4}, {-2.5, -2}, {1.4999, 1}}) {
    in->SetAsFloat(r.in);
    EXPECT_EQ(in->AsLargeInt(), r.out) << r.in;
  }
  // Limits set on the field take the place of the type's own range, both in the check and in the
  // message.
  in->SetMinValue(1);
  in->SetMaxValue(10);
  EXPECT_EQ(ErrorOf([&] { in->SetAsInteger(11); }),
            "11 is not a valid value for field 'I'. The allowed range is 1 to 10");
  // Empty text makes the field NULL and is not held against the limits of 1 to 10.
  in->SetAsString("");
  EXPECT_TRUE(in->IsNull());
  EXPECT_THROW(in->SetAsString("ten"), EConvertError);
}

TEST(FieldConversions, BcdScaleAndPrecision) {
  TBufferDataSet ds;
  auto* bc = MakeField<TBCDField>(ds, "B", 2);
  // Precision counts all digits, Size those after the point. With 5 and 2, three digits are left
  // in front, which gives the limit of 999.99 that 1234.5 breaks below.
  bc->SetPrecision(5);
  bc->SetAsString("123.455");
  // Half to even again: 123.455 lies midway and 6 is the even last digit, so it goes up, where
  // -12.345 above went to -12.34.
  EXPECT_EQ(bc->AsString(), "123.46");
  EXPECT_EQ(BcdScale(bc->AsBCD()), 2);
  // Currency is scaled by 10000, so 1234600 stands for 123.46.
  EXPECT_EQ(bc->AsCurrency(), Currency::FromInt64Scaled(1234600));
  EXPECT_EQ(bc->AsInteger(), 123);
  EXPECT_EQ(ErrorOf([&] { bc->SetAsString("1234.5"); }),
            "1234.5 is not a valid value for field 'B'. The allowed range is -999.99 to 999.99");
  bc->SetAsCurrency(Currency::FromInt64Scaled(-5));  // -0.0005 rounds to -0.00
  // The rounded result loses its minus sign, and the text carries no zero decimals: "0", not
  // "-0.00".
  EXPECT_EQ(bc->AsString(), "0");
  auto* fb = MakeField<TFMTBCDField>(ds, "F", 30);
  fb->SetPrecision(40);
  // The number has 10 + 27 = 37 digits, and precision 40 with 30 decimals leaves just the 10
  // needed in front. A double keeps about 17 digits, so any detour through one would show in the
  // text.
  fb->SetAsString("1234567890.123456789012345678901234567");
  EXPECT_EQ(fb->AsString(), "1234567890.123456789012345678901234567");
}

// Text outside editing (key buffers, filters, calculated values) is cut to
// Size characters when set, and a buffer without a terminator is read up
// to 4 x Size bytes, never splitting a character.
TEST(FieldBuffers, TextStopsOnCharacterBoundaries) {
  TBufferDataSet ds;
  auto* st = MakeField<TStringField>(ds, "S", 3);
  for (TDataSetState state : {dsSetKey, dsFilter, dsCalcFields}) {
    SCOPED_TRACE(static_cast<int>(state));
    // In these states text that is too long is cut silently; in dsEdit and dsInsert the same
    // assignment raises, as a later test shows.
    ds.SetState(state);
    // Four characters in 7 bytes. They would fit the 12 text bytes of the slot, so the cut to "a",
    // U+1F600 and "b" shows that characters are counted, not bytes.
    st->SetAsString("a\xF0\x9F\x98\x80" "bc");  // a, U+1F600, b, c
    EXPECT_EQ(st->AsString(), "a\xF0\x9F\x98\x80" "b");
    st->SetAsString("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    EXPECT_EQ(st->AsString(), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80");  // 12 bytes fill 4 x 3
    // Three 4-byte characters use bytes 0 to 11. Byte 12 must still be the zero terminator.
    EXPECT_EQ(ds.SlotBytes(st)[12], 0);
  }
  ds.SetState(dsEdit);

  auto* s2 = MakeField<TStringField>(ds, "S2", 2);  // 8 bytes of text, then the terminator's byte
  // "a€€" (7 bytes) and the first byte of another "€", no terminator anywhere.
  ds.PutRaw(s2, Hex("61e282ace282ace2" "41"));
  // Reading stops after 2 x 4 = 8 bytes, so the 0x41 in the ninth is not taken as text. The eighth
  // byte only begins a character and is dropped, which leaves 1 + 3 + 3 = 7 bytes.
  EXPECT_EQ(s2->AsString(), "a\xE2\x82\xAC\xE2\x82\xAC");
}

// A text holding a zero byte keeps it: its buffer ends with its 24-bit
// length and the marker 0xFF (bytes written out by hand); Size characters
// with a zero among them always fit in front of those four bytes.
TEST(FieldBuffers, ATextWithAZeroByteKeepsEveryByte) {
  TBufferDataSet ds;
  ds.SetState(dsEdit);
  auto* s3 = MakeField<TStringField>(ds, "S3", 3);
  auto* s1 = MakeField<TWideStringField>(ds, "S1", 1);
  const String smiley = "\xF0\x9F\x98\x80";
  struct Case {
    TStringField* Field;
    String Value;
    const char* Buffer;
  };
  // A slot of Size 3 has 13 bytes: 9 for text, 3 for the length, low byte first, and 1 for the
  // marker. The tightest case, a zero and two 4-byte characters, needs 1 + 8 = 9 and just fits.
  // The last case has no zero inside, so it keeps the plain form, whose last byte is 0 and not the
  // marker. The values are built with an explicit length because a String made from a bare literal
  // would end at the first zero.
  const Case cases[] = {
      {s3, String("\0ab", 3), "006162000000000000030000ff"},
      {s3, String("a\0b", 3), "610062000000000000030000ff"},
      {s3, String("ab\0", 3), "616200000000000000030000ff"},
      {s3, String("\0", 1) + smiley + smiley, "00f09f9880f09f9880090000ff"},
      {s1, String("\0", 1), "00010000ff"},
      {s3, "abc", "61626300000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Buffer);
    c.Field->SetAsString(c.Value);
    EXPECT_EQ(ds.SlotBytes(c.Field), Hex(c.Buffer));
    EXPECT_EQ(c.Field->AsString(), c.Value);
    EXPECT_EQ(VarToStr(c.Field->AsVariant()), c.Value);
    EXPECT_EQ(c.Field->DisplayText(), c.Value);
  }
  // Cut to Size characters where a cut is allowed, the zero byte kept.
  ds.SetState(dsSetKey);
  // Four characters, cut to three: "a", the zero and the smiley, 6 bytes. The zero counts as a
  // character like any other.
  s3->SetAsString(String("a\0", 2) + smiley + "b");
  EXPECT_EQ(s3->AsString(), String("a\0", 2) + smiley);
}

// A value to be posted longer than Size characters is refused whole and the
// field keeps its value; Size counts characters, not bytes.
TEST(FieldBuffers, AnEditedTextLongerThanItsSizeRaises) {
  TBufferDataSet ds;
  auto* st = MakeField<TStringField>(ds, "S", 3);
  auto* ws = MakeField<TWideStringField>(ds, "W", 3);
  // The error message names a field by its DisplayName, so the label "Wide" appears there instead
  // of "W".
  ws->SetDisplayLabel("Wide");
  const String smileys3 = "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
  struct Case {
    const char* Value;
    bool Fits;
  };
  const Case cases[] = {
      {"abc", true},
      {"abcd", false},
      {"\xC3\xA4\xC3\xB6\xC3\xBC", true},            // 3 characters, 6 bytes
      {"\xC3\xA4\xC3\xB6\xC3\xBC" "x", false},
      {"a\xF0\x9F\x98\x80" "b", true},
      {"a\xF0\x9F\x98\x80" "bc", false},
      {"", true},
  };
  for (TDataSetState state : {dsEdit, dsInsert}) {
    ds.SetState(state);
    // The cast gives both list elements one pointer type; without it the loop's braced list has no
    // common type to deduce.
    for (TStringField* f : {st, static_cast<TStringField*>(ws)}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(String(f->FieldName()) + " '" + c.Value + "' in state " + std::to_string(state));
        // Every case starts from a value that fills all 12 text bytes. A shorter text that failed
        // to end properly would show old bytes behind it, and a refused text has a known value to
        // leave in place.
        f->SetAsString(smileys3);
        if (c.Fits) {
          f->SetAsString(c.Value);
          EXPECT_EQ(f->AsString(), c.Value);
        } else {
          EXPECT_EQ(ErrorOf([&] { f->SetAsString(c.Value); }),
                    "Value of field '" + f->DisplayName() + "' is too long: it holds at most 3 characters");
          EXPECT_EQ(f->AsString(), smileys3);
        }
      }
    }
    // Every way of assigning text goes the same road.
    st->SetAsString(smileys3);
    // Each of these turns into more than three characters: "1234", "0.125" and "wxyz". The length
    // check therefore also guards numbers and variants given to a text field.
    EXPECT_THROW(st->SetAsInteger(1234), EDatabaseError);
    EXPECT_THROW(st->SetAsFloat(0.125), EDatabaseError);
    EXPECT_THROW(st->SetValue(Variant::FromString("wxyz")), EDatabaseError);
    EXPECT_EQ(st->AsString(), smileys3);
  }
}

TEST(FieldDates, BeforeTheEpochAndOutsideADay) {
  TBufferDataSet ds;
  auto* dt = MakeField<TDateTimeField>(ds, "DT");
  auto* da = MakeField<TDateField>(ds, "DA");
  auto* ti = MakeField<TTimeField>(ds, "TI");

  dt->SetAsString("1899-12-29 06:00:00");
  EXPECT_DOUBLE_EQ(dt->AsDateTime(), -1.25);
  dt->SetAsString("0001-01-01 00:00:00.001");
  // 0001-01-01 is day 1, not day 0, so its midnight is 86,400,000 ms and one millisecond more
  // gives 86400001.
  EXPECT_EQ(FieldBufRead<double>(ds.Slot(dt)), 86400001.0);
  EXPECT_EQ(dt->AsString(), "0001-01-01 00:00:00.001");
  ds.PutRaw(dt, Hex("0000000000000000"));  // day 0 is before the calendar
  EXPECT_THROW(dt->AsDateTime(), EConvertError);

  da->SetAsDateTime(EncodeDate(1, 1, 1));
  EXPECT_EQ(FieldBufRead<Int64>(ds.Slot(da)), 1);
  EXPECT_DOUBLE_EQ(da->AsDateTime(), -693593.0);
  da->SetAsString("1800-06-15");
  EXPECT_EQ(da->AsString(), "1800-06-15");
  // The time is 0.9 ms past 23:59:59.999. It is rounded to whole milliseconds before the time of
  // day is dropped, which reaches midnight and moves the date on by one.
  da->SetAsDateTime(EncodeDateTime(2000, 1, 1, 23, 59, 59, 999) + 0.9 / 86400000.0);
  EXPECT_EQ(da->AsString(), "2000-01-02");  // rounds into the next day

  struct Time { Int64 ms; const char* text; };
  // A time field holds signed milliseconds and is not tied to one day: 90,000,000 stays
  // "25:00:00". Its TDateTime is the plain quotient, so -01:30:00 is -5,400,000 / 86,400,000 =
  // -0.0625, unlike the date-time form, where the fraction counts forward from midnight.
  for (Time t : {Time{-5400000, "-01:30:00"}, {90000000, "25:00:00"}, {-3020399000LL, "-838:59:59"},
                 {43200500, "12:00:00.500"}, {0, "00:00:00"}}) {
    std::vector<uint8_t> raw(8);
    FieldBufWrite(raw.data(), t.ms);
    ds.PutRaw(ti, raw);
    EXPECT_EQ(ti->AsString(), t.text);
    EXPECT_DOUBLE_EQ(ti->AsDateTime(), static_cast<double>(t.ms) / 86400000.0);
    // Cleared so that the next check cannot pass on the raw bytes written above.
    ti->Clear();
    ti->SetAsString(t.text);
    EXPECT_EQ(FieldBufRead<Int64>(ds.Slot(ti)), t.ms) << t.text;
    ti->SetAsDateTime(static_cast<double>(t.ms) / 86400000.0);
    EXPECT_EQ(FieldBufRead<Int64>(ds.Slot(ti)), t.ms) << t.text;
  }
  EXPECT_THROW(ti->SetAsString("12:60"), EConvertError);
  EXPECT_THROW(ti->SetAsString("noon"), EConvertError);
}

// The dataset's non-native forms: TDateTime for dates and times.
TEST(FieldBuffers, NonNativeFormConvertsDates) {
  TBufferDataSet ds;
  auto* dt = MakeField<TDateTimeField>(ds, "DT");
  dt->SetAsDateTime(-1.25);
  double value = 0;
  // With false as second argument the buffer holds a TDateTime and not the stored millisecond
  // count, so the caller's double is -1.25 rather than 59,926,456,800,000.
  ASSERT_TRUE(dt->GetData(&value, false));
  EXPECT_DOUBLE_EQ(value, -1.25);
  value = 2.5;
  dt->SetData(&value, false);
  EXPECT_EQ(dt->AsString(), "1900-01-01 12:00:00");
}

TEST(FieldEvents, ValidateSeesTheNewValueAndCanRefuseIt) {
  TBufferDataSet ds;
  auto* in = MakeField<TIntegerField>(ds, "N");
  // Assigned before the handlers are attached, so this value is missing from seen and changes.
  in->SetAsInteger(1);
  std::vector<Integer> seen;
  int changes = 0;
  // While OnValidate runs, reading the field gives the proposed value, not the stored one. An
  // exception thrown here stops the assignment and reaches the caller.
  in->OnValidate = [&](TField* f) {
    seen.push_back(f->AsInteger());
    if (f->AsInteger() < 0) throw EDatabaseError("negative");
  };
  in->OnChange = [&](TField*) { ++changes; };
  in->SetAsInteger(7);
  EXPECT_THROW(in->SetAsInteger(-3), EDatabaseError);
  EXPECT_EQ(in->AsInteger(), 7);
  EXPECT_EQ(seen, (std::vector<Integer>{7, -3}));
  // One change for two assignments: the refused -3 was seen by OnValidate but did not reach
  // OnChange.
  EXPECT_EQ(changes, 1);
  in->Clear();  // a NULL is validated as NULL
  EXPECT_TRUE(in->IsNull());
}

// Without handlers the texts are AsString; OnGetText replaces both reads
// (told which one, starting from an empty text) and OnSetText replaces the
// assignment, so the stored value changes only as the handler decides.
TEST(FieldEvents, GetTextAndSetTextReplaceTheTextAccess) {
  TBufferDataSet ds;
  auto* in = MakeField<TIntegerField>(ds, "N");
  in->SetText("42");
  EXPECT_EQ(in->AsInteger(), 42);
  EXPECT_EQ(in->Text(), "42");
  EXPECT_EQ(in->DisplayText(), "42");

  std::vector<std::pair<String, bool>> asked;
  // The handler may read AsString without calling itself again, because AsString does not go
  // through OnGetText; only Text and DisplayText do.
  in->OnGetText = [&](TField* f, String& Text, bool DisplayText) {
    asked.emplace_back(Text, DisplayText);
    Text = DisplayText ? "#" + f->AsString() : f->AsString() + "?";
  };
  EXPECT_EQ(in->DisplayText(), "#42");
  EXPECT_EQ(in->Text(), "42?");
  EXPECT_EQ(in->AsString(), "42");
  EXPECT_EQ(asked, (std::vector<std::pair<String, bool>>{{"", true}, {"", false}}));

  std::vector<String> entered;
  in->OnSetText = [&](TField* f, const String& Text) {
    entered.push_back(Text);
    // Stores the length of the text, so "abcde" gives 5. For "skip" the handler assigns nothing,
    // and SetText then leaves the old value alone.
    if (Text != "skip") f->SetAsInteger(static_cast<Integer>(Text.size()));
  };
  in->SetText("abcde");
  EXPECT_EQ(in->AsInteger(), 5);
  in->SetText("skip");
  EXPECT_EQ(in->AsInteger(), 5);
  EXPECT_EQ(entered, (std::vector<String>{"abcde", "skip"}));
  // AsString assignment itself does not go through the handler.
  in->SetAsString("9");
  EXPECT_EQ(in->AsInteger(), 9);
  EXPECT_EQ(entered.size(), 2u);
}

// Until set, text fields are as wide as their Size and others 10; a set
// width (0 included) stays whatever the size.
TEST(FieldDisplay, DisplayWidthDefaultsBySizeForTextOnly) {
  TBufferDataSet ds;
  auto* s = MakeField<TStringField>(ds, "S", 25);
  auto* w = MakeField<TWideStringField>(ds, "W", 7);
  auto* in = MakeField<TIntegerField>(ds, "I");
  auto* d = MakeField<TDateTimeField>(ds, "D");
  EXPECT_EQ(s->DisplayWidth(), 25);
  EXPECT_EQ(w->DisplayWidth(), 7);
  EXPECT_EQ(in->DisplayWidth(), 10);
  EXPECT_EQ(d->DisplayWidth(), 10);
  // Zero counts as a width that was set. If it were taken for "not set", the new Size below would
  // make the width 30.
  s->SetDisplayWidth(0);
  s->SetSize(30);
  EXPECT_EQ(s->DisplayWidth(), 0);
  in->SetDisplayWidth(3);
  EXPECT_EQ(in->DisplayWidth(), 3);
}

TEST(FieldAccess, UnsupportedAccessorsAndMissingDataSet) {
  TBufferDataSet ds;
  ds.SetName("DS");
  auto* bo = MakeField<TBooleanField>(ds, "B");
  // The field is still NULL here: an accessor the type does not support raises whether or not
  // there is a value.
  EXPECT_EQ(ErrorOf([&] { bo->AsDateTime(); }), "Cannot access field 'B' as type DateTime");
  EXPECT_EQ(ErrorOf([&] { bo->SetAsInteger(1); }), "Cannot access field 'B' as type Integer");
  bo->SetDisplayLabel("Flag");
  EXPECT_EQ(ErrorOf([&] { bo->AsBytes(); }), "Cannot access field 'Flag' as type Bytes");

  // A field without a dataset describes a column but has no value.
  TIntegerField alone(nullptr);
  alone.SetFieldName("CALC");
  alone.SetFieldKind(fkInternalCalc);
  EXPECT_EQ(alone.FieldKind(), fkInternalCalc);
  EXPECT_EQ(alone.FullName(), "CALC");
  EXPECT_EQ(alone.DataSet(), nullptr);
  // Name and kind can be set and read without a dataset; reading or assigning a value raises, and
  // CanModify says so beforehand.
  EXPECT_FALSE(alone.CanModify());
  EXPECT_EQ(ErrorOf([&] { alone.AsString(); }), "Field 'CALC' has no dataset");
  EXPECT_THROW(alone.SetAsInteger(1), EDatabaseError);
}

TEST(FieldValues, VariantsAndAssign) {
  TBufferDataSet ds;
  auto* a = MakeField<TIntegerField>(ds, "A");
  auto* b = MakeField<TStringField>(ds, "B", 10);
  auto* c = MakeField<TFloatField>(ds, "C");
  a->SetValue(Variant::FromString("12"));
  EXPECT_EQ(a->AsInteger(), 12);
  b->Assign(a);
  EXPECT_EQ(b->AsString(), "12");
  c->SetValue(Variant::FromBoolean(true));
  EXPECT_EQ(c->AsFloat(), -1.0);  // True is -1 as a number
  a->SetValue(Null());
  EXPECT_TRUE(a->IsNull());
  b->Assign(a);
  EXPECT_TRUE(b->IsNull());
  // A null source clears the field, which held -1.0 until now. The cast states which parameter
  // type the null is meant for.
  c->Assign(static_cast<const TPersistent*>(nullptr));
  EXPECT_TRUE(c->IsNull());
  // OldValue comes from the dataset and not from the field's current slot: the field is NULL at
  // this point and still reports 5.
  ds.OldValues[a] = Variant::FromInteger(5);
  EXPECT_EQ(a->OldValue().AsInteger(), 5);
}

TEST(FieldBlobs, BytesTextStreamsAndNull) {
  TBufferDataSet ds;
  auto* bl = MakeField<TBlobField>(ds, "BL");
  auto* me = MakeField<TMemoField>(ds, "ME");
  auto* wm = MakeField<TWideMemoField>(ds, "WM");
  EXPECT_TRUE(bl->IsBlob());
  // A blob has no bytes of its own in the record buffer, so its DataSize is 0 whatever its
  // content; BlobSize gives the length.
  EXPECT_EQ(bl->DataSize(), 0);
  EXPECT_TRUE(bl->IsNull());
  // Zeros at both ends show that the length is kept and not found by looking for a terminator.
  TBytes data{0, 1, 2, 255, 0};
  bl->SetAsBytes(data);
  EXPECT_EQ(bl->AsBytes(), data);
  EXPECT_EQ(bl->BlobSize(), 5);
  EXPECT_TRUE(bl->Modified());
  EXPECT_TRUE(VarIsArray(bl->Value()));
  me->SetAsString("line 1\r\nline 2 \xE2\x82\xAC");
  EXPECT_EQ(me->AsString(), "line 1\r\nline 2 \xE2\x82\xAC");
  EXPECT_EQ(VarType(me->Value()), varUString);
  TStringStream in("from a stream");
  // LoadFromStream reads the stream from its start, not from the current position, so the first
  // five characters are not lost.
  in.SetPosition(5);
  wm->LoadFromStream(&in);
  EXPECT_EQ(wm->AsString(), "from a stream");
  TStringStream out;
  wm->SaveToStream(&out);
  EXPECT_EQ(out.DataString(), "from a stream");
  TBytes buffer;
  // GetBlobFieldData looks a blob up by field number, not by its index in the list, hence the 3
  // given to the field at index 0.
  ds.Fields()->Fields(0)->SetFieldNo(3);
  EXPECT_EQ(ds.GetBlobFieldData(3, buffer), 5);
  EXPECT_EQ(buffer, data);
  // An empty value is a value; Clear makes NULL.
  for (TBlobField* f : {bl, static_cast<TBlobField*>(me)}) {
    SCOPED_TRACE(f->FieldName());
    // Reset before each step, so that the Modified check below can only be met by the assignment
    // or Clear that follows.
    f->SetModified(false);
    f->SetAsString("");
    EXPECT_FALSE(f->IsNull());
    EXPECT_TRUE(f->Modified());
    EXPECT_EQ(f->AsString(), "");
    EXPECT_FALSE(VarIsNull(f->Value()));
    f->SetModified(false);
    f->Clear();
    EXPECT_TRUE(f->IsNull());
    EXPECT_TRUE(f->Modified());
    EXPECT_EQ(f->AsString(), "");
    EXPECT_TRUE(VarIsNull(f->Value()));
    f->SetAsBytes(TBytes());
    EXPECT_FALSE(f->IsNull());
  }
}

// Numbers and dates use '.', '-' and ':' whatever the process locale.
TEST(FieldLocale, DecimalCommaLocaleDoesNotChangeTexts) {
  const char* prev = std::setlocale(LC_ALL, nullptr);
  // Copied because the string setlocale returns may be overwritten by a later call, and the name
  // is needed to restore the locale at the end.
  const std::string saved = prev != nullptr ? prev : "C";
  // A failed setlocale changes nothing, so leaving the test here needs no restore. With CI set to
  // "true" a missing locale fails the test instead of skipping it, so the check cannot drop out
  // unnoticed there.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "locale de_DE.UTF-8 is missing";
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  TBufferDataSet ds;
  auto* fl = MakeField<TFloatField>(ds, "F");
  auto* dt = MakeField<TDateTimeField>(ds, "D");
  auto* st = MakeField<TStringField>(ds, "S", 10);
  // A conversion that followed the locale would expect a comma and stop at the point, giving 2
  // instead of 2.25.
  fl->SetAsString("2.25");
  const String flText = fl->AsString();
  dt->SetAsDateTime(EncodeDateTime(2020, 3, 4, 5, 6, 7, 0));
  const String dtText = dt->AsString();
  st->SetAsFloat(1.5);
  const String stText = st->AsString();
  // The texts are collected first and compared only after the old locale is back, so the checks
  // and their messages run under it.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(flText, "2.25");
  EXPECT_EQ(dtText, "2020-03-04 05:06:07");
  EXPECT_EQ(stText, "1.5");
}

// Written back, an unsigned large integer takes the whole unsigned range by
// text and by Value, and refuses what is negative.
TEST(FieldConversions, UnsignedLargeintTakesTheUnsignedRange) {
  TBufferDataSet ds;
  auto* u = MakeField<TLargeintField>(ds, "U");
  auto* s = MakeField<TLargeintField>(ds, "S");
  u->SetUnsigned(true);
  struct Case { const char* text; const char* hex; };
  const Case cases[] = {
      {"18446744073709551615", "ffffffffffffffff"},
      {"9223372036854775808", "0000000000000080"},
      {"9223372036854775807", "ffffffffffffff7f"},
      {"0", "0000000000000000"},
  };
  for (const Case& c : cases) {
    u->SetAsString(c.text);
    EXPECT_EQ(ds.SlotBytes(u), Hex(c.hex)) << c.text;
    // Cleared so that the second check proves the assignment through Value, not what the text left
    // behind.
    u->Clear();
    u->SetValue(Variant::FromUInt64(StrToUInt64(c.text)));
    EXPECT_EQ(ds.SlotBytes(u), Hex(c.hex)) << c.text;
    EXPECT_EQ(u->AsString(), c.text);
  }
  u->SetValue(Variant::FromInteger(7));
  EXPECT_EQ(u->AsString(), "7");
  EXPECT_EQ(ErrorOf([&] { u->SetAsString("-1"); }),
            "-1 is not a valid value for field 'U'. The allowed range is 0 to 18446744073709551615");
  EXPECT_EQ(ErrorOf([&] { u->SetAsLargeInt(-1); }).substr(0, 3), "-1 ");
  // One above the largest unsigned value fits no 64-bit number, so it fails as a conversion, whose
  // message opens with the quoted text. The -1 above is a readable number outside the range, and
  // its message opens with the number itself.
  EXPECT_EQ(ErrorOf([&] { u->SetAsString("18446744073709551616"); }).substr(0, 1), "'");
  EXPECT_EQ(u->AsString(), "7");
  // A signed field keeps the signed range.
  EXPECT_EQ(ErrorOf([&] { s->SetAsString("18446744073709551615"); }).substr(0, 1), "'");
  s->SetAsString("-1");
  EXPECT_EQ(ds.SlotBytes(s), Hex("ffffffffffffffff"));
}

// An unsigned large integer holds the 64-bit pattern of a BIGINT UNSIGNED
// value: text, Value and BCD give the unsigned number, the signed readers
// refuse what does not fit them.
TEST(FieldConversions, UnsignedLargeintReadsTheUnsignedValue) {
  TBufferDataSet ds;
  auto* u = MakeField<TLargeintField>(ds, "U");
  auto* s = MakeField<TLargeintField>(ds, "S");
  u->SetUnsigned(true);
  // Both slots get the same 64 one bits; only the Unsigned setting decides between
  // 18446744073709551615 and -1.
  ds.PutRaw(u, Hex("ffffffffffffffff"));
  ds.PutRaw(s, Hex("ffffffffffffffff"));
  EXPECT_EQ(u->AsString(), "18446744073709551615");
  EXPECT_EQ(s->AsString(), "-1");
  EXPECT_EQ(VarType(u->Value()), varUInt64);
  EXPECT_EQ(u->Value().AsUInt64(), 18446744073709551615ULL);
  EXPECT_EQ(VarType(s->Value()), varInt64);
  EXPECT_EQ(BcdToStr(u->AsBCD()), "18446744073709551615");
  // A double cannot hold this number exactly; both sides of the comparison become 2^64.
  EXPECT_DOUBLE_EQ(u->AsFloat(), 18446744073709551615.0);
  // The signed readers raise instead of returning the bit pattern as -1, which a caller could not
  // tell from a real -1.
  EXPECT_EQ(ErrorOf([&] { (void)u->AsLargeInt(); }),
            "18446744073709551615 is not a valid value for field 'U'. The allowed range is "
            "-9223372036854775808 to 9223372036854775807");
  EXPECT_EQ(ErrorOf([&] { (void)u->AsInteger(); }),
            "18446744073709551615 is not a valid value for field 'U'. The allowed range is "
            "-2147483648 to 2147483647");
  EXPECT_EQ(s->AsLargeInt(), -1);

  // At the edge of the signed range both readers still agree.
  ds.PutRaw(u, Hex("ffffffffffffff7f"));
  EXPECT_EQ(u->AsLargeInt(), INT64_MAX);
  EXPECT_EQ(u->AsString(), "9223372036854775807");
  // One more than INT64_MAX, the first value where text and AsLargeInt part ways: the text is
  // still right, the signed reader refuses.
  ds.PutRaw(u, Hex("0000000000000080"));
  EXPECT_EQ(u->AsString(), "9223372036854775808");
  EXPECT_EQ(ErrorOf([&] { (void)u->AsLargeInt(); }).substr(0, 20), "9223372036854775808 ");

  u->Clear();
  EXPECT_TRUE(VarIsNull(u->Value()));
  EXPECT_EQ(u->AsString(), "");
}

}  // namespace
}  // namespace tarn
