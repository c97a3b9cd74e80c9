// The filter-expression compiler: byte layouts pinned by hand-computed
// tables, constant typing, options, errors, the builder used by locate, and
// the reader's refusal of blocks that point outside themselves.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <map>
#include <memory>

#include "client/TarnTypes_Base.h"
#include "framework/db/Fields.h"
#include "framework/db/FilterParser.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {
namespace {

// Little-endian byte writer for the expected tables; every offset in the
// tables below is written out by hand.
struct B {
  TBytes v;
  B& W(unsigned x) { v.push_back(x & 0xFF); v.push_back((x >> 8) & 0xFF); return *this; }
  B& L(unsigned long x) { for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF); return *this; }
  B& Q(unsigned long long x) { for (int i = 0; i < 8; ++i) v.push_back((x >> (8 * i)) & 0xFF); return *this; }
  B& S(const char* s) { while (*s) v.push_back(static_cast<uint8_t>(*s++)); v.push_back(0); return *this; }
  B& Hex(const char* h) {
    for (; h[0] && h[1]; h += 2) v.push_back(static_cast<uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
    return *this;
  }
  // Header: iVer 2, total, nodes, node start 10, literal start.
  B& H(unsigned total, unsigned nodes, unsigned lits) { return W(2).W(total).W(nodes).W(10).W(lits); }
  B& Unary(unsigned op, unsigned a) { return L(1).L(op).W(a); }
  B& Binary(unsigned op, unsigned a, unsigned b) { return L(2).L(op).W(a).W(b); }
  B& Compare(unsigned op, unsigned ci, unsigned part, unsigned a, unsigned b) {
    return L(3).L(op).W(ci).W(part).W(a).W(b);
  }
  B& Field(unsigned no, unsigned name) { return L(4).L(13).W(no).W(name); }
  B& Const(unsigned type, unsigned size, unsigned off) { return L(5).L(14).W(type).W(size).W(off); }
  B& Elem(unsigned value, unsigned next) { return L(11).L(36).W(value).W(next); }
};

// Operator codes, by hand from the operator list.
enum : unsigned {
  ISBLANK = 1, NOTBLANK = 2, EQ = 3, NE = 4, GT = 5, LT = 6, GE = 7, LE = 8, NOT = 9, AND = 10,
  OR = 11, MINUS = 15, ADD = 16, SUB = 17, MUL = 18, DIV = 19, LIKE = 30, IN = 31, UPPER = 33,
  LOWER = 34,
};

class TTestFields : public TFilterFieldSource {
 public:
  TTestFields() {
    Add("ID", 1, ftInteger);
    Add("Name", 2, ftString);
    Add("A", 3, ftInteger);
    Add("B", 4, ftInteger);
    Add("Last Name", 5, ftWideString);
    Add("X", 6, ftInteger);
    Add("D", 7, ftDate);
    Add("T", 8, ftTime);
    Add("DT", 9, ftDateTime);
    Add("Flag", 10, ftBoolean);
    Add("S", 11, ftSmallint);
    Add("Amount", 12, ftFloat);
    Add("Big", 13, ftLargeint);
    Add("W", 14, ftWord);
    Add("Dec", 15, ftFMTBcd);
    Add("Calc", -1, ftString);
  }
  bool FindFilterField(const String& Name, TFilterField& Field) const override {
    for (const auto& f : FList)
      if (SameText(f.Name, Name)) {
        Field = f;
        return true;
      }
    return false;
  }

 private:
  void Add(const char* n, Integer no, TFieldType t) { FList.push_back({n, no, t}); }
  std::vector<TFilterField> FList;
};

const TTestFields Fields;
const Word* const Map = FldTypeMap.data();

TBytes Compile(const String& Text, TFilterOptions Options = {}) {
  TExprParser p(Fields, Text, Options, Map);
  TBytes b = p.FilterData();
  EXPECT_EQ(p.DataSize(), static_cast<Integer>(b.size()));
  // Whatever the compiler writes, the reader accepts.
  TCANExprReader r(b);
  r.Validate();
  return b;
}

String Dump(const TBytes& b) {
  String s;
  for (uint8_t c : b) s += Format("%02x ", c);
  return s;
}

struct LayoutCase {
  const char* Text;
  TFilterOptions Options;
  TBytes Expected;
};

// ---------------------------------------------------------------------------

TEST(FilterParserLayout, ByteTables) {
  const LayoutCase cases[] = {
      {"ID = 5", {},
       B().H(55, 3, 48).Binary(EQ, 12, 24).Field(1, 0).Const(6, 4, 3).S("ID").L(5).v},
      {"Name = 'O''Brien'", {},
       B().H(61, 3, 48).Binary(EQ, 12, 24).Field(2, 0).Const(1, 8, 5).S("Name").S("O'Brien").v},
      {"A > 1 AND NOT B IS NULL", {},
       B().H(100, 7, 92)
           .Binary(AND, 12, 50)
           .Binary(GT, 24, 36).Field(3, 0).Const(6, 4, 2)
           .Unary(NOT, 60).Unary(ISBLANK, 70).Field(4, 6)
           .S("A").L(1).S("B").v},
      {"Name LIKE 'ab%'", {},
       B().H(57, 3, 48).Binary(LIKE, 12, 24).Field(2, 0).Const(1, 4, 5).S("Name").S("ab%").v},
      {"X IN (1, 2, 3)", {},
       B().H(126, 8, 112)
           .Binary(IN, 12, 24).Field(6, 0)
           .Elem(36, 50).Const(6, 4, 2)
           .Elem(62, 76).Const(6, 4, 6)
           .Elem(88, 0).Const(6, 4, 10)
           .S("X").L(1).L(2).L(3).v},
      {"UPPER(Name) = 'X'", {},
       B().H(65, 4, 58).Binary(EQ, 12, 34).Unary(UPPER, 22).Field(2, 0).Const(1, 2, 5)
           .S("Name").S("X").v},
      {"[Last Name] = \"x\"", {},
       B().H(58, 3, 46).Binary(EQ, 12, 24).Field(5, 0).Field(6, 10).S("Last Name").S("X").v},
      {"A + B * 2 > 10", {},
       B().H(110, 7, 98)
           .Binary(GT, 12, 74)
           .Binary(ADD, 24, 36).Field(3, 0)
           .Binary(MUL, 48, 60).Field(4, 2).Const(6, 4, 4)
           .Const(6, 4, 8)
           .S("A").S("B").L(2).L(10).v},
      // The same precedence with parentheses turned around.
      {"(A + B) * 2 > 10", {},
       B().H(110, 7, 98)
           .Binary(GT, 12, 74)
           .Binary(MUL, 24, 60).Binary(ADD, 36, 48).Field(3, 0).Field(4, 2).Const(6, 4, 4)
           .Const(6, 4, 8)
           .S("A").S("B").L(2).L(10).v},
      // OR below AND: a OR (b AND c).
      {"ID = 1 or A = 2 and B = 3", {},
       B().H(167, 11, 148)
           .Binary(OR, 12, 50)
           .Binary(EQ, 24, 36).Field(1, 0).Const(6, 4, 3)
           .Binary(AND, 62, 100)
           .Binary(EQ, 74, 86).Field(3, 7).Const(6, 4, 9)
           .Binary(EQ, 112, 124).Field(4, 13).Const(6, 4, 15)
           .S("ID").L(1).S("A").L(2).S("B").L(3).v},
      // Unary minus on a field; a signed number is a negative constant.
      {"-A < -5", {},
       B().H(64, 4, 58).Binary(LT, 12, 34).Unary(MINUS, 22).Field(3, 0).Const(6, 4, 2)
           .S("A").L(0xFFFFFFFB).v},
      {"ID IS NOT NULL", {},
       B().H(35, 2, 32).Unary(NOTBLANK, 10).Field(1, 0).S("ID").v},
      {"Name NOT LIKE 'a%'", {},
       B().H(66, 4, 58).Unary(NOT, 10).Binary(LIKE, 22, 34).Field(2, 0).Const(1, 3, 5)
           .S("Name").S("a%").v},
      {"lower(Name) <> 'x'", {},
       B().H(65, 4, 58).Binary(NE, 12, 34).Unary(LOWER, 22).Field(2, 0).Const(1, 2, 5)
           .S("Name").S("x").v},
      {"A / 4 >= 1.5", {},
       B().H(88, 5, 74).Binary(GE, 12, 50).Binary(DIV, 24, 36).Field(3, 0).Const(6, 4, 2)
           .Const(7, 8, 6).S("A").L(4).Hex("000000000000f83f").v},
      {"A - B <= 0", {},
       B().H(80, 5, 72).Binary(LE, 12, 48).Binary(SUB, 24, 36).Field(3, 0).Field(4, 2)
           .Const(6, 4, 4).S("A").S("B").L(0).v},
      // Options: the partial compare of a trailing '*', and case.
      {"Name = 'ab*'", {},
       B().H(60, 3, 52).Compare(EQ, 0, 2, 16, 28).Field(2, 0).Const(1, 3, 5).S("Name").S("ab").v},
      {"Name = 'ab*'", {foNoPartialCompare},
       B().H(57, 3, 48).Binary(EQ, 12, 24).Field(2, 0).Const(1, 4, 5).S("Name").S("ab*").v},
      {"Name <> 'ab*'", {foCaseInsensitive},
       B().H(60, 3, 52).Compare(NE, 0xFFFF, 2, 16, 28).Field(2, 0).Const(1, 3, 5).S("Name").S("ab").v},
      {"Name = 'ab'", {foCaseInsensitive},
       B().H(60, 3, 52).Compare(EQ, 0xFFFF, 0, 16, 28).Field(2, 0).Const(1, 3, 5).S("Name").S("ab").v},
      {"Name LIKE 'a%'", {foCaseInsensitive},
       B().H(60, 3, 52).Compare(LIKE, 0xFFFF, 0, 16, 28).Field(2, 0).Const(1, 3, 5).S("Name").S("a%").v},
      // LIKE takes no partial mark: '*' stays in the mask.
      {"Name LIKE 'a*'", {},
       B().H(56, 3, 48).Binary(LIKE, 12, 24).Field(2, 0).Const(1, 3, 5).S("Name").S("a*").v},
      {"Name > 'm'", {foCaseInsensitive},
       B().H(75, 5, 68).Binary(GT, 12, 34).Unary(UPPER, 22).Field(2, 0).Unary(UPPER, 44)
           .Const(1, 2, 5).S("Name").S("m").v},
      // Case matters only to text: an integer ordering stays as it is.
      {"ID > 5", {foCaseInsensitive},
       B().H(55, 3, 48).Binary(GT, 12, 24).Field(1, 0).Const(6, 4, 3).S("ID").L(5).v},
      {"Name IN ('a', 'b')", {foCaseInsensitive},
       B().H(125, 9, 116)
           .Binary(IN, 12, 34).Unary(UPPER, 22).Field(2, 0)
           .Elem(46, 70).Unary(UPPER, 56).Const(1, 2, 5)
           .Elem(82, 0).Unary(UPPER, 92).Const(1, 2, 7)
           .S("Name").S("a").S("b").v},
      // '*' alone: every value matches (a true constant), none differs.
      {"Name = '*'", {}, B().H(26, 1, 24).Const(4, 2, 0).W(0xFFFF).v},
      {"Name <> '*'", {}, B().H(26, 1, 24).Const(4, 2, 0).W(0).v},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TBytes got = Compile(c.Text, c.Options);
    EXPECT_EQ(got, c.Expected) << "got      " << Dump(got) << "\nexpected " << Dump(c.Expected);
  }
}

TEST(FilterParserLayout, PrecedenceMatchesTheExplicitGrouping) {
  // OR < AND < NOT < comparisons < + - < * / < unary minus; equal levels
  // group from the left.
  const std::pair<const char*, const char*> same[] = {
      {"NOT ID = 1 AND A = 2", "(NOT (ID = 1)) AND (A = 2)"},
      {"ID = 1 AND A = 2 OR B = 3", "((ID = 1) AND (A = 2)) OR (B = 3)"},
      {"NOT ID = 1 OR NOT A = 2", "(NOT (ID = 1)) OR (NOT (A = 2))"},
      {"ID = 1 OR A = 2 OR B = 3", "((ID = 1) OR (A = 2)) OR (B = 3)"},
      {"A - B - 1 = 0", "((A - B) - 1) = 0"},
      {"A / B * 2 = 0", "((A / B) * 2) = 0"},
      {"A + B / 2 = 0", "(A + (B / 2)) = 0"},
      {"-A * B = 0", "((-A) * B) = 0"},
      {"A + B IS NULL", "(A + B) IS NULL"},
      {"A * 2 IN (1, 2)", "(A * 2) IN (1, 2)"},
      {"NOT Name LIKE 'a%' AND ID IS NOT NULL", "(NOT (Name LIKE 'a%')) AND (ID IS NOT NULL)"},
  };
  for (const auto& [plain, grouped] : same) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(Compile(plain), Compile(grouped));
  }
  const std::pair<const char*, const char*> differ[] = {
      {"NOT ID = 1 AND A = 2", "NOT (ID = 1 AND A = 2)"},
      {"ID = 1 AND A = 2 OR B = 3", "ID = 1 AND (A = 2 OR B = 3)"},
      {"A - B - 1 = 0", "A - (B - 1) = 0"},
  };
  for (const auto& [plain, grouped] : differ) {
    SCOPED_TRACE(plain);
    EXPECT_NE(Compile(plain), Compile(grouped));
  }
}

TEST(FilterParserLayout, NamesAndKeywordsFoldCase) {
  // Quoted and bracketed names with blanks, any case, keywords in any case.
  const TBytes a = Compile("[last name] = 'x' And id Is Null");
  const TBytes b = Compile("\"LAST NAME\" = 'x' AND ID IS NULL");
  EXPECT_EQ(a, b);
  // The block carries the field's own spelling.
  TCANExprReader r(a);
  EXPECT_EQ(r.LiteralText(r.Field(r.Binary(r.Binary(0).iOperand1).iOperand1).iNameOffset), "Last Name");
}

TEST(FilterParserLayout, MultiByteText) {
  // "Grüße" is 7 bytes and 5 characters: the partial length counts characters.
  TBytes got = Compile("Name = 'Grüße*'");
  TBytes expected = B().H(65, 3, 52)
                        .Compare(EQ, 0, 5, 16, 28).Field(2, 0).Const(1, 8, 5)
                        .S("Name").Hex("4772c3bcc39f6500").v;
  EXPECT_EQ(got, expected) << Dump(got);
  // Text constants are the UTF-8 bytes, zero-terminated.
  TBytes b = Compile("Name = '日本'");
  TCANExprReader r(b);
  CANConst c = r.Const(r.Binary(0).iOperand2);
  EXPECT_EQ(c.iSize, 7);
  EXPECT_EQ(r.ConstText(c), "日本");
}

// ---------------------------------------------------------------------------

struct ConstCase {
  const char* Text;
  Word Type;
  const char* Hex;  // the literal's bytes
};

TEST(FilterParserConstants, TakeTheTypeOfTheFieldTheyMeet) {
  const ConstCase cases[] = {
      {"S = 5", 5, "0500"},
      {"W = 65535", 12, "ffff"},
      {"W = -1", 6, "ffffffff"},             // outside a Word: its own type
      {"S = 70000", 6, "70110100"},          // outside a SmallInt
      {"Big = 5", 18, "0500000000000000"},
      {"ID = 3000000000", 18, "005ed0b200000000"},
      {"ID = 2.0", 6, "02000000"},           // a whole number is still the field's integer
      {"ID = 1.5", 7, "000000000000f83f"},   // a fraction keeps the double
      {"ID = '42'", 6, "2a000000"},
      {"ID = -5", 6, "fbffffff"},
      {"ID = --5", 6, "05000000"},
      {"Amount = 5", 7, "0000000000001440"},
      {"Amount = '1.5'", 7, "000000000000f83f"},
      // An exact decimal keeps decimal text as text and a whole number whole.
      {"Dec = '12.50'", 1, "31322e353000"},
      {"Dec = 5", 18, "0500000000000000"},
      {"Dec = 1.5", 7, "000000000000f83f"},
      {"Dec = '1e5'", 7, "00000000006af840"},
      {"Name = 5", 1, "3500"},
      {"Flag = 'true'", 4, "ffff"},
      {"Flag = 0", 4, "0000"},
      // 2024-01-31 is day 738916 counting 0001-01-01 as day 1.
      {"D = '2024-01-31'", 2, "64460b0000000000"},
      // 10:30 is 37,800,000 ms after midnight.
      {"T = '10:30:00'", 10, "40c8400200000000"},
      // 738916 x 86,400,000 + 37,800,000 as a double.
      {"DT = '2024-01-31 10:30:00'", 11, "00205c323b08cd42"},
      // The constant on the left takes the right side's type.
      {"5 = S", 5, "0500"},
      // No field: a number's own type.
      {"1.5 = 2e0", 7, "000000000000f83f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TBytes b = Compile(c.Text);
    TCANExprReader r(b);
    CANBinary root = r.Binary(0);
    Word at = r.Node(root.iOperand1).nodeClass == nodeCONST ? root.iOperand1 : root.iOperand2;
    CANConst k = r.Const(at);
    EXPECT_EQ(k.iType, c.Type);
    TBytes expected = B().Hex(c.Hex).v;
    ASSERT_EQ(k.iSize, expected.size());
    const uint8_t* p = r.Literal(k.iOffset, k.iSize);
    EXPECT_EQ(TBytes(p, p + k.iSize), expected);
  }
}

TEST(FilterParserConstants, DoNotDependOnTheLocale) {
  // '.' is the decimal mark whatever the process locale says.
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) std::setlocale(LC_ALL, "de_DE");
  TBytes b = Compile("Amount = 1.5");
  std::setlocale(LC_ALL, saved.c_str());
  TCANExprReader r(b);
  CANConst k = r.Const(r.Binary(0).iOperand2);
  double d;
  std::memcpy(&d, r.Literal(k.iOffset, 8), 8);
  EXPECT_EQ(d, 1.5);
}

// ---------------------------------------------------------------------------

struct ErrorCase {
  const char* Text;
  const char* Message;  // a part of the message
  Integer Position;     // characters, from 1
};

TEST(FilterParserErrors, RaiseWithProblemAndPositionAndKeepThePreviousBlock) {
  const ErrorCase cases[] = {
      {"", "Operand expected", 1},
      {"   ", "Operand expected", 4},
      {"ID = ", "Operand expected", 6},
      {"ID = 1 AND", "Operand expected", 11},
      {"ID = 'abc", "Unterminated string constant", 6},
      {"[Last Name = 1", "Unterminated field name", 1},
      {"\"Last Name = 1", "Unterminated field name", 1},
      {"[] = 1", "Empty field name", 1},
      {"Nope = 1", "Field 'Nope' not found", 1},
      {"ID = 1 AND [No Such] = 2", "Field 'No Such' not found", 12},
      {"Calc = 'x'", "Field 'Calc' cannot be used", 1},
      {"(ID = 1", "')' expected", 8},
      {"ID = 1)", "Unexpected ')'", 7},
      {"ID = 1 2", "Unexpected '2'", 8},
      {"ID # 1", "Invalid character '#'", 4},
      {"ID = 1 ; 2", "Invalid character ';'", 8},
      {"ID IS 1", "NULL expected", 7},
      {"ID NOT 5", "'LIKE' expected", 8},
      {"ID IN 1", "'(' expected", 7},
      {"ID IN ()", "Unexpected ')'", 8},
      {"ID IN (1, 2", "')' expected", 12},
      {"FOO(ID) = 1", "Unknown function 'FOO'", 1},
      {"ID = 12abc", "Invalid number '12abc'", 6},
      {"ID = AND", "Unexpected 'AND'", 6},
      {"ID = 'abc'", "'abc' is not a valid value for field 'ID'", 6},
      {"D = 'soon'", "'soon' is not a valid value for field 'D'", 5},
      {"Flag = 'perhaps'", "is not a valid value for field 'Flag'", 8},
      // Positions count characters: 'ü' is two bytes and one character.
      {"Name = 'ü' AND Nope = 1", "Field 'Nope' not found", 16},
      {"Name = 'ü€' AND ID # 1", "Invalid character '#'", 20},
      {"Name = 'ü€' AND ID = 'x'", "'x' is not a valid value for field 'ID'", 22},
      {"Name = 'ü€' AND (ID = 1", "')' expected", 24},
  };
  const TBytes previous = Compile("ID = 5");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TBytes current = previous;
    try {
      current = TExprParser(Fields, c.Text, {}, Map).FilterData();
      ADD_FAILURE() << "no exception";
    } catch (const EFilterExprError& e) {
      EXPECT_NE(String(e.what()).find(c.Message), String::npos) << e.what();
      EXPECT_EQ(e.Position, c.Position) << e.what();
      EXPECT_NE(String(e.what()).find(Format("at position %d", c.Position)), String::npos) << e.what();
    }
    EXPECT_EQ(current, previous);
  }
}

TEST(FilterParserErrors, AreDatabaseErrors) {
  EXPECT_THROW(TExprParser(Fields, "Nope = 1", {}, Map), EDatabaseError);
}

TEST(FilterParserErrors, LimitsOfTheBlock) {
  // 200 levels of parentheses still parse, deeper ones are refused before
  // they can exhaust the stack.
  String ok = String(150, '(') + "ID = 1" + String(150, ')');
  EXPECT_NO_THROW(Compile(ok));
  String deep = String(100000, '(') + "ID = 1" + String(100000, ')');
  try {
    TExprParser p(Fields, deep, {}, Map);
    ADD_FAILURE() << "no exception";
  } catch (const EFilterExprError& e) {
    EXPECT_NE(String(e.what()).find("nested too deeply"), String::npos) << e.what();
  }
  // Each list element takes 12 + 14 node bytes and 4 literal bytes: 2,601
  // of them cannot fit in 65,535 bytes.
  String big = "ID IN (1";
  for (int i = 0; i < 2600; ++i) big += ",1";
  big += ")";
  try {
    TExprParser p(Fields, big, {}, Map);
    ADD_FAILURE() << "no exception";
  } catch (const EFilterExprError& e) {
    EXPECT_NE(String(e.what()).find("too large"), String::npos) << e.what();
  }
  // A long chain of additions is refused by size, not by the stack.
  String chain = "ID = 1";
  for (int i = 0; i < 200000; ++i) chain += "+1";
  EXPECT_THROW(TExprParser(Fields, chain, {}, Map), EFilterExprError);
  // 2,000 elements fit: 10 + 12 + 12 + 2,000 x 26 + 3 + 2,000 x 4 bytes.
  String fits = "ID IN (1";
  for (int i = 0; i < 1999; ++i) fits += ",1";
  fits += ")";
  TBytes b = Compile(fits);
  EXPECT_EQ(b.size(), 60037u);
}

// ---------------------------------------------------------------------------
// The builder, as locate uses it.

TEST(FilterParserBuilder, LocateNodesJoinedWithAndLastPartial) {
  TFilterExpr e(Fields, TFilterOptions{foNoPartialCompare, foCaseInsensitive}, Map);
  TExprNode* n1 = e.NewCompareNode(e.GetField("ID"), coEQ, Variant::FromInteger(5));
  TExprNode* n2 = e.NewCompareNode(e.GetField("name"), coEQ, Variant("ab"));
  n2->FPartial = true;
  TExprNode* root = e.NewNode(enOperator, coAND, Unassigned(), n1, n2);
  TBytes got = e.GetFilterData(root);
  TBytes expected = B().H(117, 7, 102)
                        .Binary(AND, 12, 50)
                        .Binary(EQ, 24, 36).Field(1, 0).Const(6, 4, 3)
                        .Compare(EQ, 0xFFFF, 2, 66, 78).Field(2, 7).Const(1, 3, 12)
                        .S("ID").L(5).S("Name").S("ab").v;
  EXPECT_EQ(got, expected) << Dump(got);
}

TEST(FilterParserBuilder, Cases) {
  struct Case {
    const char* What;
    TFilterOptions Options;
    const char* Field;
    Variant Value;
    bool Partial;
    TBytes Expected;
  };
  const Case cases[] = {
      // '*' means nothing under foNoPartialCompare.
      {"star is text", {foNoPartialCompare}, "Name", Variant("ab*"), false,
       B().H(57, 3, 48).Binary(EQ, 12, 24).Field(2, 0).Const(1, 4, 5).S("Name").S("ab*").v},
      // Partial on an integer field has no effect.
      {"partial integer", {foNoPartialCompare}, "ID", Variant::FromInteger(7), true,
       B().H(55, 3, 48).Binary(EQ, 12, 24).Field(1, 0).Const(6, 4, 3).S("ID").L(7).v},
      // Partial on text without case: a case-sensitive compare node.
      {"partial text", {foNoPartialCompare}, "Name", Variant("Jo"), true,
       B().H(60, 3, 52).Compare(EQ, 0, 2, 16, 28).Field(2, 0).Const(1, 3, 5).S("Name").S("Jo").v},
      // Null: IS NULL.
      {"null", {foNoPartialCompare}, "ID", Null(), false,
       B().H(35, 2, 32).Unary(ISBLANK, 10).Field(1, 0).S("ID").v},
      // A date-time value into a date field is a day number.
      {"date value", {foNoPartialCompare}, "D", Variant::FromDateTime(45322.75), false,
       B().H(58, 3, 48).Binary(EQ, 12, 24).Field(7, 0).Const(2, 8, 2).S("D").Q(738916).v},
      // A text value into an integer field is read as a number.
      {"text number", {foNoPartialCompare}, "S", Variant("12"), false,
       B().H(52, 3, 48).Binary(EQ, 12, 24).Field(11, 0).Const(5, 2, 2).S("S").W(12).v},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TFilterExpr e(Fields, c.Options, Map);
    TExprNode* n = e.NewCompareNode(e.GetField(c.Field), coEQ, c.Value);
    n->FPartial = c.Partial;
    TBytes got = e.GetFilterData(n);
    EXPECT_EQ(got, c.Expected) << Dump(got);
    TCANExprReader(got).Validate();
  }
}

TEST(FilterParserBuilder, UnknownFieldRaises) {
  TFilterExpr e(Fields, {}, Map);
  EXPECT_THROW(e.GetField("Nope"), EFilterExprError);
  EXPECT_THROW(e.GetField("Calc"), EFilterExprError);
  EXPECT_THROW(e.GetFilterData(nullptr), EFilterExprError);
}

TEST(FilterParserBuilder, FieldListSource) {
  // The adapter over a real field list: case-insensitive, with the field's
  // number and type.
  TFields list(nullptr);
  auto id = std::make_unique<TIntegerField>();
  id->SetFieldName("CustNo");
  id->SetFieldNo(3);
  list.Add(id.get());
  auto calc = std::make_unique<TStringField>();
  calc->SetFieldName("Label");
  calc->SetFieldNo(0);
  list.Add(calc.get());
  TFieldsFilterFields src(&list);
  TExprParser p(src, "custno = 9", {}, Map);
  EXPECT_EQ(p.FilterData(),
            B().H(59, 3, 48).Binary(EQ, 12, 24).Field(3, 0).Const(6, 4, 7).S("CustNo").L(9).v);
  EXPECT_THROW(TExprParser(src, "Label = 'x'", {}, Map), EFilterExprError);
  EXPECT_THROW(TExprParser(src, "Other = 1", {}, Map), EFilterExprError);
  // A list without a dataset: the fields are the test's to free.
  list.Remove(calc.get());
  list.Remove(id.get());
}

// ---------------------------------------------------------------------------
// The reader

TEST(FilterParserReader, RefusesBlocksThatPointOutside) {
  // ID = 5: EQ at 0 (operands 12, 24), field at 12, constant at 24 with its
  // 4 bytes at literal offset 3; nodes end at 48, the block at 55.
  const TBytes good = B().H(55, 3, 48).Binary(EQ, 12, 24).Field(1, 0).Const(6, 4, 3).S("ID").L(5).v;
  ASSERT_EQ(good, Compile("ID = 5"));
  auto patch = [&](size_t at, Word v) {
    TBytes b = good;
    std::memcpy(b.data() + at, &v, 2);
    return b;
  };
  struct Case {
    const char* What;
    TBytes Block;
    size_t Size;     // given to the reader
    bool AtOpen;     // refused by the constructor (else by Validate)
  };
  const Case cases[] = {
      {"truncated below the header", good, 9, true},
      {"truncated below the total size", good, 54, true},
      {"total size below the literal start", patch(2, 40), 55, true},
      {"total size below the header", patch(2, 4), 55, true},
      {"literal start past the end", patch(8, 56), 55, true},
      {"node start inside the header", patch(6, 8), 55, true},
      {"node start past the literal start", patch(6, 49), 55, true},
      // The constant's 4 bytes now end past the total size.
      {"total size cuts the literal", patch(2, 53), 55, false},
      {"operand past the end", patch(10 + 10, 200), 55, false},
      {"operand node runs past the node area", patch(10 + 10, 40), 55, false},
      {"operand pointing back to the root", patch(10 + 10, 0), 55, false},
      {"constant offset past the literals", patch(10 + 24 + 12, 5), 55, false},
      {"constant longer than the literals", patch(10 + 24 + 10, 40), 55, false},
      {"integer constant shorter than its type", patch(10 + 24 + 10, 2), 55, false},
      {"field without a number", patch(10 + 12 + 8, 0), 55, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.AtOpen) {
      EXPECT_THROW(TCANExprReader(c.Block.data(), c.Size), EFilterExprError);
    } else {
      TCANExprReader r(c.Block.data(), c.Size);
      EXPECT_THROW(r.Validate(), EFilterExprError);
    }
  }
  EXPECT_THROW(TCANExprReader(nullptr, 55), EFilterExprError);
  EXPECT_NO_THROW(TCANExprReader(good).Validate());
}

TEST(FilterParserReader, RefusesBrokenTextAndListsAndClasses) {
  TBytes text = Compile("Name = 'O''Brien'");
  {
    // The terminator of "O'Brien" (the block's last byte) overwritten.
    TBytes b = text;
    b.back() = 'x';
    TCANExprReader r(b);
    EXPECT_THROW(r.Validate(), EFilterExprError);
    EXPECT_THROW(r.LiteralText(5), EFilterExprError);
    EXPECT_EQ(r.LiteralText(0), "Name");
  }
  {
    TCANExprReader r(text);
    EXPECT_THROW(r.Binary(12), EFilterExprError);      // a field node
    EXPECT_THROW(r.Const(12), EFilterExprError);
    EXPECT_THROW(r.LiteralText(13), EFilterExprError);  // at the end of the block
    EXPECT_THROW(r.Literal(0, 14), EFilterExprError);
    EXPECT_NO_THROW(r.Literal(0, 13));
    EXPECT_EQ(r.ConstText(r.Const(24)), "O'Brien");
  }
  {
    // An integer constant is no text.
    TBytes b = Compile("ID = 5");
    TCANExprReader r(b);
    EXPECT_THROW(r.ConstText(r.Const(24)), EFilterExprError);
  }
  // X IN (1, 2, 3): the second element's next pointing back to the first.
  TBytes list = Compile("X IN (1, 2, 3)");
  {
    TBytes b = list;
    Word back = 24;
    std::memcpy(b.data() + 10 + 50 + 10, &back, 2);
    EXPECT_THROW(TCANExprReader(b).Validate(), EFilterExprError);
  }
  {
    // The first element's next offset pointing at a constant.
    TBytes b = list;
    Word intoConst = 88;
    std::memcpy(b.data() + 10 + 24 + 10, &intoConst, 2);
    EXPECT_THROW(TCANExprReader(b).Validate(), EFilterExprError);
  }
}

TEST(FilterParserReader, SurvivesEveryOneByteCorruption) {
  // Each byte of a block set to a few values: the reader either accepts the
  // block or refuses it with its own error, and never reads outside it (the
  // sanitizer build checks the reads).
  const TBytes good = Compile("X IN (1, 2, 3) AND Name = 'ab*' OR NOT -A > 2");
  int refused = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t v : {0x00, 0x01, 0x0B, 0x7F, 0xFF}) {
      TBytes b = good;
      b[i] = v;
      // An exact-size heap copy, so that any read past the end is caught.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
      std::memcpy(exact.get(), b.data(), b.size());
      try {
        TCANExprReader r(exact.get(), b.size());
        r.Validate();
      } catch (const EFilterExprError&) {
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tarn
