// Parameters: marker parsing, values and their types, buffer data, lists
// and their streamed form.
#include <gtest/gtest.h>

#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/db/Params.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Exceptions.h"
#include "tests/unit/test_fw_fields_fixture.h"

namespace tarn {
namespace {

using fieldtest::Hex;
using fieldtest::ErrorOf;
using fieldtest::MakeField;
using fieldtest::TBufferDataSet;

// Returns the names in list order and in their stored spelling, so one vector comparison checks
// count, order and letter case together.
std::vector<String> Names(const TParams& p) {
  std::vector<String> r;
  for (Integer i = 0; i < p.Count(); ++i) r.push_back(p[i]->Name());
  return r;
}

// GetData gets a bare pointer and no length, so the buffer is sized from GetDataSize first. The
// parameter must already have a type with a buffer form, because GetDataSize raises an error for
// ftUnknown.
std::vector<uint8_t> DataOf(const TParam* p) {
  std::vector<uint8_t> b(static_cast<size_t>(p->GetDataSize()));
  p->GetData(b.data());
  return b;
}

// Runs each statement through ParseSQL and compares both the rewritten text and the resulting
// list. Names match without regard to case and the first spelling wins: ":ID, :id, :Id_2" gives
// three question marks but only the parameters ID and Id_2.
TEST(ParseSQL, MarkersOutsideStringsIdentifiersAndComments) {
  struct Case { const char* sql; const char* parsed; std::vector<String> names; };
  const Case cases[] = {
      {"select * from t where a = :a and b = :B and c = :a", "select * from t where a = ? and b = ? and c = ?",
       {"a", "B"}},
      {"select ':x', \"  :y \", `:z` from t where v=:v", "select ':x', \"  :y \", `:z` from t where v=?", {"v"}},
      {"select 'it\\'s :no', :yes", "select 'it\\'s :no', ?", {"yes"}},
      {"select 'it''s :no', :p", "select 'it''s :no', ?", {"p"}},
      {"select \"a\\\":no\", :p", "select \"a\\\":no\", ?", {"p"}},
      {"select 'a\\\\', :p", "select 'a\\\\', ?", {"p"}},  // an escaped backslash ends nothing
      {"select `a:b``:c` = :d", "select `a:b``:c` = ?", {"d"}},
      {"select 1 -- :c1\n, :p # :c2\n/* :c3 */ from t", "select 1 -- :c1\n, ? # :c2\n/* :c3 */ from t", {"p"}},
      {"select 5--:p", "select 5--?", {"p"}},  // "--" without a blank is no comment
      {"select 1 -- :c", "select 1 -- :c", {}},
      {"select /*!50000 :v */ 1", "select /*!50000 ? */ 1", {"v"}},
      {"select /*M!100100 :m */ :n", "select /*M!100100 ? */ ?", {"m", "n"}},
      {"select /* :a", "select /* :a", {}},
      {"select a::b, :c", "select a:b, ?", {"c"}},
      {"set @x := :v", "set @x := ?", {"v"}},
      {"where x = :\"first name\" and y = :\"First Name\"", "where x = ? and y = ?", {"first name"}},
      {"select 'caf\xC3\xA9:x', :gr\xC3\xB6\xC3\x9F" "e, :\xE5\x90\x8D\xE5\x89\x8D from t",
       "select 'caf\xC3\xA9:x', ?, ? from t", {"gr\xC3\xB6\xC3\x9F" "e", "\xE5\x90\x8D\xE5\x89\x8D"}},
      {"values (:ID, :id, :Id_2)", "values (?, ?, ?)", {"ID", "Id_2"}},
      {"a : b :", "a : b :", {}},
      {"select :\"\" , :\"open", "select :\"\" , :\"open", {}},
      {"select ':a", "select ':a", {}},
      {"limit :1, :2", "limit ?, ?", {"1", "2"}},
  };
  for (const Case& c : cases) {
    TParams params;
    // The leftover parameter shows that parsing with DoCreate replaces the list. Even a statement
    // without markers must end with no names, so "old" may not survive.
    params.CreateParam(ftInteger, "old", ptInput);
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed) << c.sql;
    EXPECT_EQ(Names(params), c.names) << c.sql;
    for (Integer i = 0; i < params.Count(); ++i) {
      // The text tells nothing about types, so a created parameter stays ftUnknown until a value
      // or a caller sets one.
      EXPECT_EQ(params[i]->DataType(), ftUnknown);
      EXPECT_EQ(params[i]->ParamType(), ptInput);
    }
  }
  // Without DoCreate the list stays as it is.
  TParams kept;
  kept.CreateParam(ftInteger, "x", ptInput);
  EXPECT_EQ(kept.ParseSQL("select :a, :b", false), "select ?, ?");
  EXPECT_EQ(Names(kept), std::vector<String>{"x"});
  // Every marker's name in text order, repeats included, for a binding by
  // position; quoted text and comments give none.
  std::vector<String> order{"stale"};
  // The order list is cleared before it is filled, so "stale" disappears. Unlike the parameter
  // list it keeps both "b" and "B", one entry per question mark, and "x y" arrives without its
  // quotes.
  EXPECT_EQ(kept.ParseSQL("select :b, ':a', :a -- :c\n, :B, :\"x y\"", false, &order),
            "select ?, ':a', ? -- :c\n, ?, ?");
  EXPECT_EQ(order, (std::vector<String>{"b", "a", "B", "x y"}));
}

// A fresh parameter is unbound and null; SetValue derives the data type from the variant's own
// type, and the typed setters replace whatever type was there before.
TEST(Param, ValueGivesTheTypeAndSettersSetTheirs) {
  struct Case { Variant v; TFieldType type; };
  const Case cases[] = {
      {Variant::FromSmallInt(1), ftSmallint}, {Variant::FromInteger(1), ftInteger},
      {Variant::FromInt64(1), ftLargeint},    {Variant::FromDouble(1.5), ftFloat},
      {Variant::FromCurrency(Currency::FromInt64(2)), ftBCD}, {Variant::FromDateTime(1.0), ftDateTime},
      {Variant::FromBoolean(true), ftBoolean}, {Variant::FromString("x"), ftString},
      {Variant::FromBytes({1, 2}), ftBlob},
  };
  for (const Case& c : cases) {
    TParam p;
    EXPECT_FALSE(p.Bound());
    EXPECT_TRUE(p.IsNull());
    p.SetValue(c.v);
    EXPECT_EQ(p.DataType(), c.type) << FieldTypeNames[c.type];
    EXPECT_TRUE(p.Bound());
    EXPECT_FALSE(p.IsNull());
  }

  TParam p;
  p.SetAsDate(EncodeDate(2020, 5, 6));
  EXPECT_EQ(p.DataType(), ftDate);
  p.SetAsTime(0.5);
  EXPECT_EQ(p.DataType(), ftTime);
  // Day zero is 1899-12-30, so this date is -1. For negative values the time fraction counts away
  // from zero: 06:00 is 0.25 of a day, which gives -1 - 0.25 = -1.25, not -0.75.
  p.SetAsSQLTimeStamp(TSQLTimeStamp{1899, 12, 29, 6, 0, 0, 0});
  EXPECT_EQ(p.DataType(), ftTimeStamp);
  EXPECT_DOUBLE_EQ(p.AsDateTime(), -1.25);
  EXPECT_EQ(p.AsSQLTimeStamp(), (TSQLTimeStamp{1899, 12, 29, 6, 0, 0, 0}));
  p.SetAsMemo("m");
  EXPECT_EQ(p.DataType(), ftMemo);
  p.SetAsWideString("w");
  EXPECT_EQ(p.DataType(), ftWideString);
  // With 21 significant digits the number fits neither a double nor a 64-bit integer exactly, so
  // the text below only matches if the value stays in decimal form.
  p.SetAsFMTBCD(StrToBcd("12345678901234567890.5"));
  EXPECT_EQ(p.DataType(), ftFMTBcd);
  EXPECT_EQ(p.AsString(), "12345678901234567890.5");
  // Currency is scaled by 10,000, so 125000 stands for 12.5.
  p.SetAsBCD(Currency::FromInt64Scaled(125000));
  EXPECT_EQ(p.DataType(), ftBCD);
  EXPECT_EQ(p.AsString(), "12.5");
  p.SetAsBoolean(true);
  EXPECT_EQ(p.AsString(), "True");
  p.Clear();
  // A null value reads as an empty string or zero instead of raising an error.
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.AsString(), "");
  EXPECT_EQ(p.AsInteger(), 0);

  // A new type converts the value, or clears it.
  p.SetAsString("12");
  p.SetDataType(ftInteger);
  EXPECT_EQ(VarType(p.Value()), varInteger);
  EXPECT_EQ(p.AsInteger(), 12);
  // Text that is no number must not raise an error: the value becomes null and the new type still
  // takes effect.
  p.SetAsString("twelve");
  p.SetDataType(ftInteger);
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), ftInteger);
}

// GetData writes the field-buffer forms; SetData reads them back.
TEST(Param, DataInTheFieldBufferForms) {
  // Expected bytes are little-endian. ftInteger takes eight bytes, ftSmallint two. A date is a day
  // count in which 1899-12-30 is 693594, so -1.0 gives 693593, or 0x0a9559. A time is milliseconds
  // since midnight: 13.5 hours is 48600000, or 0x02e593c0. A date with time is a double of
  // milliseconds: 693593 * 86400000 + 21600000 for -1.25. Strings carry a closing zero byte.
  struct Case { std::function<void(TParam&)> set; const char* hex; };
  const Case cases[] = {
      {[](TParam& p) { p.SetAsSmallInt(-2); }, "feff"},
      {[](TParam& p) { p.SetAsInteger(-5); }, "fbffffffffffffff"},
      {[](TParam& p) { p.SetAsLargeInt(4294967295LL); }, "ffffffff00000000"},
      {[](TParam& p) { p.SetAsBoolean(true); }, "0100"},
      {[](TParam& p) { p.SetAsFloat(1.5); }, "000000000000f83f"},
      {[](TParam& p) { p.SetAsDate(-1.0); }, "59950a0000000000"},
      {[](TParam& p) { p.SetAsTime(13.5 / 24); }, "c093e50200000000"},
      {[](TParam& p) { p.SetAsDateTime(-1.25); }, "0080c9955b40cb42"},
      {[](TParam& p) { p.SetAsString("h\xC3\xA9"); }, "68c3a900"},
      {[](TParam& p) {
         // The variable-length form starts with a two-byte length, 02 00 ahead of 07 08, whereas
         // the blob in the next row is its bytes alone.
         p.SetDataType(ftVarBytes);
         p.SetAsBytes({7, 8});
       },
       "02000708"},
      {[](TParam& p) { p.SetAsBlob({0, 1, 0}); }, "000100"},
  };
  for (const Case& c : cases) {
    TParam p;
    p.SetName("P");
    c.set(p);
    const std::vector<uint8_t> data = DataOf(&p);
    EXPECT_EQ(data, Hex(c.hex)) << c.hex;
    TParam back;
    // Type and size must be set before SetData, which receives only a pointer. The blob form 00 01
    // 00 has neither a length nor a terminator, so nothing in the data itself tells where it ends.
    back.SetDataType(p.DataType());
    back.SetSize(static_cast<Integer>(data.size()));
    back.SetData(data.data());
    EXPECT_TRUE(back.Value() == p.Value()) << c.hex;
  }
  TParam bcd;
  bcd.SetAsBCD(Currency::FromInt64Scaled(-125000));
  const std::vector<uint8_t> b = DataOf(&bcd);
  // Asserted rather than expected, since the next line reads a whole TBcd out of this buffer. The
  // value -125000 / 10000 is decoded instead of being compared byte by byte.
  ASSERT_EQ(b.size(), sizeof(TBcd));
  EXPECT_EQ(BcdToStr(FieldBufRead<TBcd>(b.data())), "-12.5");

  TParam unknown;
  unknown.SetName("U");
  EXPECT_EQ(ErrorOf([&] { unknown.GetDataSize(); }), "Field 'U' is of an unknown type");
  // A type that is known but has no buffer form gets a different message from a type that was
  // never set.
  unknown.SetDataType(ftArray);
  EXPECT_EQ(ErrorOf([&] { unknown.GetDataSize(); }), "Field 'U' is of an unsupported type");
}

TEST(Params, LookupValuesAndComparison) {
  TComponent query(nullptr);
  query.SetName("Q");
  // The owner's name becomes the prefix of lookup errors; a list without an owner reports the bare
  // message.
  TParams params(&query);
  TParam* a = params.CreateParam(ftInteger, "A", ptInput);
  TParam* b = params.CreateParam(ftString, "B", ptInputOutput);
  EXPECT_EQ(params.ParamByName("a"), a);
  EXPECT_EQ(params.FindParam("C"), nullptr);
  EXPECT_EQ(ErrorOf([&] { params.ParamByName("C"); }), "Q: Parameter 'C' not found");
  TParams bare;
  EXPECT_EQ(ErrorOf([&] { bare.ParamByName("C"); }), "Parameter 'C' not found");

  // Names are separated by semicolons and paired with the array elements by position, again
  // ignoring case.
  params.SetParamValues("A;b", VarArrayOf({Variant::FromInteger(5), Variant::FromString("x'y")}));
  EXPECT_EQ(a->AsInteger(), 5);
  EXPECT_EQ(b->AsString(), "x'y");
  EXPECT_EQ(params.ParamValues("b").AsString(), "x'y");
  // One name returns the plain value, several return an array in the order asked for. A blank
  // after the semicolon is tolerated, so element 1 is A's 5.
  const Variant both = params.ParamValues("B; A");
  EXPECT_EQ(both.GetElement(1).AsInteger(), 5);
  std::vector<TParam*> list;
  params.GetParamList(list, "B;A");
  EXPECT_EQ(list, (std::vector<TParam*>{b, a}));

  // AssignValues: same-named parameters only; ParamType kept once set.
  TParams other;
  other.CreateParam(ftUnknown, "b", ptOutput)->SetAsString("new");
  other.CreateParam(ftUnknown, "Z", ptInput)->SetAsInteger(9);
  params.AssignValues(&other);
  EXPECT_EQ(b->AsString(), "new");
  // The source's spelling of the name is taken over along with its value, while "Z" has no
  // counterpart here and is not added.
  EXPECT_EQ(b->Name(), "b");
  EXPECT_EQ(b->ParamType(), ptInputOutput);
  EXPECT_EQ(params.Count(), 2);

  TParams copy;
  copy.Assign(&params);
  EXPECT_TRUE(copy.IsEqual(&params));
  copy[0]->SetAsInteger(6);
  EXPECT_FALSE(copy.IsEqual(&params));
  copy[0]->SetAsInteger(5);
  // The value is back at 5, so the bound flag alone makes the lists differ.
  copy[0]->SetBound(false);
  EXPECT_FALSE(copy.IsEqual(&params));

  // Moving a parameter between lists.
  TParam* moved = copy[1];
  // RemoveParam detaches the parameter without destroying it, so the pointer stays usable and can
  // be handed to another list. AddParam accepts it although "other" already holds a "b", which
  // makes three.
  copy.RemoveParam(moved);
  EXPECT_EQ(copy.Count(), 1);
  other.AddParam(moved);
  EXPECT_EQ(other.Count(), 3);
  EXPECT_EQ(moved->Params(), &other);
}

TEST(Param, FromAndToFields) {
  TBufferDataSet ds;
  auto* name = MakeField<TStringField>(ds, "NAME", 10);
  auto* code = MakeField<TStringField>(ds, "CODE", 4);
  auto* when = MakeField<TDateField>(ds, "WHEN");
  // The fixed-length flag is what makes this string field arrive as ftFixedChar instead of
  // ftString.
  code->SetFixedChar(true);
  name->SetAsString("Zo\xC3\xAB");
  when->SetAsString("1850-01-02");

  TParam p;
  p.AssignField(name);
  EXPECT_EQ(p.Name(), "NAME");
  EXPECT_EQ(p.DataType(), ftString);
  EXPECT_EQ(p.AsString(), "Zo\xC3\xAB");
  EXPECT_TRUE(p.Bound());
  p.AssignField(code);  // NULL
  EXPECT_EQ(p.DataType(), ftFixedChar);
  // Null and bound are separate states: a NULL field replaces the earlier text, yet the parameter
  // still counts as bound.
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.Bound());
  p.Assign(when);
  EXPECT_EQ(p.DataType(), ftDate);
  EXPECT_EQ(DateToStr(p.AsDate()), "1850-01-02");

  TParam q;
  q.SetAsString("back");
  // The opposite direction: a field accepts a parameter as the source of its value.
  name->Assign(&q);
  EXPECT_EQ(name->AsString(), "back");
}

TEST(Param, LoadFromStreamAndBlobData) {
  TParam p;
  TStringStream s("text \xE2\x82\xAC");
  // Loading starts at the beginning whatever the stream's position, so the first three bytes must
  // still be in the result.
  s.SetPosition(3);
  p.LoadFromStream(&s, ftMemo);
  EXPECT_EQ(p.DataType(), ftMemo);
  EXPECT_EQ(VarType(p.Value()), varUString);
  EXPECT_EQ(p.AsString(), "text \xE2\x82\xAC");
  TBytesStream bytes(TBytes{0, 255, 1});
  p.LoadFromStream(&bytes, ftBlob);
  EXPECT_EQ(p.DataType(), ftBlob);
  EXPECT_EQ(p.AsBlob(), (TBytes{0, 255, 1}));
  const uint8_t raw[] = {9, 0, 9};
  // The length is passed explicitly, so the zero byte in the middle does not end the data.
  p.SetBlobData(raw, 3);
  EXPECT_EQ(p.AsBytes(), (TBytes{9, 0, 9}));
  EXPECT_EQ(p.GetDataSize(), 3);
}

// A component that streams its parameters as "ParamData", as a query does.
class TParamQuery : public TComponent {
 public:
  explicit TParamQuery(TComponent* AOwner) : TComponent(AOwner), Params(this) {}
  TParams Params;
  void DefineProperties(TFiler* Filer) override {
    TComponent::DefineProperties(Filer);
    // The last argument tells the filer whether there is anything to write, which keeps an empty
    // list out of the stream.
    Filer->DefineProperty(
        "ParamData",
        [this](TReader* r) {
          // Consumes the marker that announces a collection; ReadCollection expects to start right
          // after it.
          r->ReadValue();
          r->ReadCollection(&Params);
        },
        [this](TWriter* w) { w->WriteCollection(&Params); }, Params.Count() > 0);
  }
};

TEST(ParamsStreaming, ParamDataRoundTrips) {
  // The static initialiser registers the class once per process, even when the test is repeated.
  static const bool registered = [] {
    RegisterClass<TParamQuery>("TComponent");
    return true;
  }();
  (void)registered;
  TParamQuery q(nullptr);
  q.SetName("Query1");
  // Mixes what a text form has to escape or preserve: accented letters, a long run, quotes, a line
  // break and a character outside the basic plane.
  const String longText = "\xC3\x84rger \xE2\x82\xAC " + String(100, 'x') + " 'quoted'\r\n\xF0\x9F\x98\x80";
  q.Params.CreateParam(ftInteger, "id", ptInput)->SetAsInteger(-42);
  q.Params.CreateParam(ftSmallint, "small", ptInput)->SetAsSmallInt(7);
  q.Params.CreateParam(ftString, "name", ptInputOutput)->SetAsString(longText);
  q.Params.CreateParam(ftDate, "day", ptInput)->SetAsDate(EncodeDate(1700, 3, 4));
  q.Params.CreateParam(ftBlob, "data", ptInput)->SetAsBlob({0, 1, 2, 254, 255});
  // Uses all four decimals: -123456789 / 10000 = -12345.6789.
  q.Params.CreateParam(ftBCD, "amount", ptInput)->SetAsBCD(Currency::FromInt64Scaled(-123456789));
  q.Params.CreateParam(ftBoolean, "flag", ptInput)->SetAsBoolean(false);
  // Never given a value, unlike "null" below, which is cleared explicitly; both must come back
  // equal to their originals.
  TParam* unset = q.Params.CreateParam(ftFloat, "unset", ptOutput);
  unset->SetPrecision(15);
  unset->SetNumericScale(2);
  unset->SetSize(8);
  q.Params.CreateParam(ftString, "null", ptResult)->Clear();

  const String text = WriteComponentToText(&q);
  EXPECT_NE(text.find("ParamData = <"), String::npos) << text;
  EXPECT_NE(text.find("DataType = ftInteger"), String::npos) << text;
  EXPECT_NE(text.find("ParamType = ptInputOutput"), String::npos) << text;

  TParamQuery back(nullptr);
  ReadComponentFromText(text, &back);
  // Must stop the test on failure, because the loop indexes the list read back with the original's
  // count.
  ASSERT_EQ(back.Params.Count(), q.Params.Count()) << text;
  for (Integer i = 0; i < q.Params.Count(); ++i) {
    const TParam* a = q.Params[i];
    const TParam* b = back.Params[i];
    EXPECT_TRUE(b->IsEqual(a)) << a->Name() << "\n" << text;
    EXPECT_EQ(b->Size(), a->Size()) << a->Name();
    EXPECT_EQ(b->Precision(), a->Precision()) << a->Name();
    EXPECT_EQ(b->NumericScale(), a->NumericScale()) << a->Name();
  }
  EXPECT_EQ(back.Params.ParamByName("name")->AsString(), longText);
  EXPECT_TRUE(back.Params.IsEqual(&q.Params));

  // No parameters: no ParamData at all.
  TParamQuery empty(nullptr);
  empty.SetName("Q2");
  EXPECT_EQ(WriteComponentToText(&empty).find("ParamData"), String::npos);
}

}  // namespace
}  // namespace tarn
