// Filters through the engine against the real server: expressions compiled
// by the framework's parser over every column type and operator, NULL in
// three-valued logic, LIKE over multi-byte text, and the cursor's filter list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "client/TarnTypes.h"
#include "engine/TarnAccess.h"
#include "framework/db/FilterParser.h"
#include "framework/rtl/StrUtils.h"
#include "tests/support/EngineServer.h"

using namespace tarn;

namespace {

// The fields of an open cursor, as the parser looks them up.
class TCursorFields : public TFilterFieldSource {
 public:
  // GetFieldDescs fills the array it is given, so the vector is sized from the cursor's field
  // count first.
  TCursorFields(TMySQLEngine& E, hDBICur C) {
    CURProps props;
    EXPECT_EQ(E.GetCursorProps(C, props), DBIERR_NONE);
    FDescs.resize(props.iFields);
    EXPECT_EQ(E.GetFieldDescs(C, FDescs.data()), DBIERR_NONE);
  }
  // Ignores case in names and counts field numbers from 1. An unknown name returns false and
  // leaves Field as it was.
  bool FindFilterField(const String& Name, TFilterField& Field) const override {
    for (size_t i = 0; i < FDescs.size(); ++i)
      if (SameText(FDescs[i].szName, Name)) {
        Field.Name = FDescs[i].szName;
        Field.FieldNo = static_cast<Integer>(i + 1);
        Field.DataType = DataTypeMap[FDescs[i].iFldType];
        return true;
      }
    return false;
  }

 private:
  std::vector<FLDDesc> FDescs;
};

class EngineFilter : public tarn_test::EngineServerFixture {
 protected:
  void SetUp() override {
    EngineServerFixture::SetUp();
    // Leaves Cur null when the base setup skipped or failed; TearDown checks for that.
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("DROP TABLE IF EXISTS f");
    Exec("CREATE TABLE f (id INT PRIMARY KEY, n INT NULL, big BIGINT, sm SMALLINT, d DOUBLE, "
         "s VARCHAR(20) CHARACTER SET utf8mb4, dt DATE, tm TIME, ts DATETIME)");
    // The rows carry the edge cases: n is NULL in row 2, the text, date and time columns are NULL
    // in row 3, and ts in rows 1 and 5 is one second apart.
    Exec("INSERT INTO f VALUES "
         "(1, 10, 5000000000, -3, 1.5, '\xC3\x84pfel', '2024-01-15', '08:30:00', '2024-01-15 08:30:00'),"
         "(2, NULL, -1, 7, -0.25, 'Birne', '2023-12-31', '23:59:59', '2023-12-31 23:59:59'),"
         "(3, 30, 0, 0, 100, NULL, NULL, NULL, NULL),"
         "(4, 40, 9000000000, 12, 2.5, '\xC3\x84hre \xC3\x96l', '2024-02-29', '12:00:00', '2024-02-29 12:00:00'),"
         "(5, -5, 7, 1, 0, 'stra\xC3\x9F" "e', '2024-01-15', '08:30:00', '2024-01-15 08:30:01')");
    Cur = OpenTable("f");
    ASSERT_NE(Cur, nullptr);
  }
  void TearDown() override {
    if (Cur != nullptr) Free(Cur);
    EngineServerFixture::TearDown();
  }
  // The ids of the rows that the filter text lets through.
  std::vector<Int64> Through(const String& Text, TFilterOptions Options = {}) {
    // A new filter is inactive, so it is activated before the rows are read; it is dropped at the
    // end so that the next expression starts on an unfiltered cursor. The parser that owns the
    // block stays alive until after the drop.
    TCursorFields fields(Engine, Cur);
    TExprParser parser(fields, Text, Options, FldTypeMap.data());
    hDBIFilter h = nullptr;
    EXPECT_EQ(Engine.AddFilter(Cur, 0, 0, false, reinterpret_cast<pCANExpr>(const_cast<uint8_t*>(parser.FilterData().data())),
                               nullptr, h),
              DBIERR_NONE)
        << Engine.MessageStatus();
    EXPECT_EQ(Engine.ActivateFilter(Cur, h), DBIERR_NONE);
    std::vector<Int64> ids = AllIds(Cur);
    EXPECT_EQ(Engine.DropFilter(Cur, h), DBIERR_NONE);
    return ids;
  }

  hDBICur Cur = nullptr;
};

using Ids = std::vector<Int64>;

}  // namespace

TEST_F(EngineFilter, EveryColumnTypeAndOperatorWithNullAsUnknown) {
  struct TCase {
    const char* Text;
    Ids Expected;
  };
  // In NOT (n > 100 AND s = 'Birne'), row 2 is unknown AND true, which stays unknown under NOT, so
  // the row is out; row 3 is false AND unknown, which is false, so it is in. sm * 2 + 1 = 15 takes
  // sm = 7, row 2. s > 'C' leaves 'Äpfel' out, so the order is not by bytes, where Ä would come
  // after C.
  const std::vector<TCase> cases = {
      {"n = 10", {1}},          {"n <> 10", {3, 4, 5}},   {"n > 10", {3, 4}},
      {"n >= 30", {3, 4}},      {"n < 0", {5}},           {"n <= 10", {1, 5}},
      {"n IS NULL", {2}},       {"n IS NOT NULL", {1, 3, 4, 5}},
      {"NOT (n = 10)", {3, 4, 5}},
      // Unknown OR true is true, unknown OR false unknown; false AND unknown is false.
      {"n = 10 OR s IS NULL", {1, 3}},
      {"n = 10 OR n > 100", {1}},
      {"n > 100 OR s = 'Birne'", {2}},
      {"NOT (n > 100 AND s = 'Birne')", {1, 3, 4, 5}},
      {"big > 4000000000", {1, 4}},
      {"big = 9000000000 OR big = -1", {2, 4}},
      {"sm * 2 + 1 = 15", {2}},
      {"d / 2 = 0.75", {1}},
      {"n - 5 = 35", {4}},
      {"-sm = 3", {1}},
      {"n + 1 > d", {1, 4}},
      {"n IN (10, 40, 99)", {1, 4}},
      {"s = 'Birne'", {2}},
      {"s > 'C'", {5}},
      {"UPPER(s) = 'BIRNE'", {2}},
      {"LOWER(s) = '\xC3\xA4pfel'", {1}},
      {"dt = '2024-01-15'", {1, 5}},
      {"dt > '2024-01-01'", {1, 4, 5}},
      {"tm = '08:30:00'", {1, 5}},
      {"tm > '12:00:00'", {2}},
      {"ts = '2024-01-15 08:30:00'", {1}},
      {"ts < '2024-01-01 00:00:00'", {2}},
      {"ts >= '2024-01-15 08:30:01' AND dt <= '2024-01-15'", {5}},
  };
  for (const auto& k : cases) EXPECT_EQ(Through(k.Text), k.Expected) << k.Text;
}

TEST_F(EngineFilter, LikeWithBothWildcardsOverMultiByteText) {
  struct TCase {
    const char* Text;
    TFilterOptions Options;
    Ids Expected;
  };
  // ? stands for one character, % for a run of them. Ä and ß take two bytes in UTF-8, so '?pfel'
  // and 'stra?e' match only if characters are counted. The last case lets the NULL of row 3
  // through, whereas n <> 10 in the test above turns its NULL down as unknown.
  const std::vector<TCase> cases = {
      {"s LIKE '\xC3\x84%'", {}, {1, 4}},
      {"s LIKE '?pfel'", {}, {1}},
      {"s LIKE 'stra?e'", {}, {5}},
      {"s LIKE '%l'", {}, {1, 4}},
      {"s LIKE '%e%'", {}, {1, 2, 4, 5}},
      {"s LIKE '?'", {}, {}},
      {"s LIKE 'birne'", {}, {}},
      // Without case: a compare node, upper-casing beyond ASCII too.
      {"s LIKE 'birne'", TFilterOptions{foCaseInsensitive}, {2}},
      {"s LIKE '\xC3\xA4%'", TFilterOptions{foCaseInsensitive}, {1, 4}},
      {"s = 'birne'", TFilterOptions{foCaseInsensitive}, {2}},
      // A partial compare: the leading characters only.
      {"s = 'Bi*'", {}, {2}},
      {"s = '\xC3\xA4*'", TFilterOptions{foCaseInsensitive}, {1, 4}},
      // A compare node reads NULL as the empty text, which is not 'Bi...'.
      {"s <> 'Bi*'", {}, {1, 3, 4, 5}},
  };
  for (const auto& k : cases) EXPECT_EQ(Through(k.Text, k.Options), k.Expected) << k.Text;
}

TEST_F(EngineFilter, TheFilterListAndItsStatuses) {
  TCursorFields fields(Engine, Cur);
  TExprParser low(fields, "n < 35", {}, FldTypeMap.data());
  TExprParser high(fields, "n > 5", {}, FldTypeMap.data());
  // The pointer leads into the parser's own data, so the parser must outlive the use of the block.
  auto block = [](const TExprParser& P) {
    return reinterpret_cast<pCANExpr>(const_cast<uint8_t*>(P.FilterData().data()));
  };
  hDBIFilter a = nullptr, b = nullptr;
  ASSERT_EQ(Engine.AddFilter(Cur, 0, 0, false, block(low), nullptr, a), DBIERR_NONE);
  ASSERT_EQ(Engine.AddFilter(Cur, 0, 0, false, block(high), nullptr, b), DBIERR_NONE);
  // Inactive filters let every row through.
  EXPECT_EQ(AllIds(Cur), (Ids{1, 2, 3, 4, 5}));
  // A null handle means the whole list, so both filters are turned on. n must then lie between 5
  // and 35, which leaves 10 and 30 in rows 1 and 3; the NULL in row 2 is unknown.
  hDBIFilter all = nullptr;
  ASSERT_EQ(Engine.ActivateFilter(Cur, all), DBIERR_NONE);
  EXPECT_EQ(AllIds(Cur), (Ids{1, 3}));
  ASSERT_EQ(Engine.DeactivateFilter(Cur, a), DBIERR_NONE);
  EXPECT_EQ(AllIds(Cur), (Ids{1, 3, 4}));

  // A handle of another cursor is refused by every call, and changes nothing.
  hDBICur other = OpenTable("f");
  ASSERT_NE(other, nullptr);
  hDBIFilter foreign = nullptr;
  ASSERT_EQ(Engine.AddFilter(other, 0, 0, false, block(low), nullptr, foreign), DBIERR_NONE);
  EXPECT_EQ(Engine.ActivateFilter(Cur, foreign), DBIERR_NOSUCHFILTER);
  EXPECT_EQ(Engine.DeactivateFilter(Cur, foreign), DBIERR_NOSUCHFILTER);
  EXPECT_EQ(Engine.DropFilter(Cur, foreign), DBIERR_NOSUCHFILTER);
  EXPECT_EQ(AllIds(Cur), (Ids{1, 3, 4}));
  Free(other);

  // A callback filter beside the expression: both must accept.
  ASSERT_EQ(Engine.ActivateFilter(Cur, a), DBIERR_NONE);
  hDBIFilter odd = nullptr;
  hDBICur cur = Cur;
  // The 7 comes back to the callback as Data. It reads the candidate row from the record it is
  // given and returns 1 to accept. Row 5 passes here but fails n > 5, so it stays out. Locals are
  // captured by reference, so the filter must be gone before they are.
  ASSERT_EQ(Engine.AddFilter(Cur, 7, 0, false, nullptr,
                             [&](Int64 Data, Pointer Rec, Integer) -> Word {
                               EXPECT_EQ(Data, 7);
                               Int64 id = 0;
                               bool blank = true;
                               Engine.GetField(cur, 1, Rec, &id, blank);
                               return id % 2 == 1 ? 1 : 0;
                             },
                             odd),
            DBIERR_NONE);
  ASSERT_EQ(Engine.ActivateFilter(Cur, odd), DBIERR_NONE);
  EXPECT_EQ(AllIds(Cur), (Ids{1, 3}));

  // Every row rejected: the first move reports the end of the data.
  TExprParser none(fields, "n > 1000", {}, FldTypeMap.data());
  hDBIFilter c = nullptr;
  ASSERT_EQ(Engine.AddFilter(Cur, 0, 0, false, block(none), nullptr, c), DBIERR_NONE);
  ASSERT_EQ(Engine.ActivateFilter(Cur, c), DBIERR_NONE);
  TBytes buf = Buffer(Cur);
  Engine.SetToBegin(Cur);
  EXPECT_EQ(Engine.GetNextRecord(Cur, dbiNOLOCK, buf.data(), nullptr), DBIERR_EOF);
  // A null handle drops the whole list too; five rows show that no filter is left active.
  ASSERT_EQ(Engine.DropFilter(Cur, all), DBIERR_NONE);
  EXPECT_EQ(AllIds(Cur), (Ids{1, 2, 3, 4, 5}));

  // A filter with neither an expression nor a callback, or an empty block.
  hDBIFilter bad = nullptr;
  EXPECT_EQ(Engine.AddFilter(Cur, 0, 0, false, nullptr, nullptr, bad), DBIERR_INVALIDPARAM);
  // A block of zeros declares no size and no nodes, so there is nothing to evaluate.
  CANExpr empty{};
  EXPECT_EQ(Engine.AddFilter(Cur, 0, 0, false, &empty, nullptr, bad), DBIERR_INVALIDPARAM);
}

TEST_F(EngineFilter, ATakenRowHoldsEveryColumnOfItsOwnRow) {
  // Each row's record buffer as a pass without filters reads it.
  std::map<Int64, TBytes> whole;
  {
    // Read before a filter is added: the complete buffer of each row, flags included, keyed by id.
    // The filtered passes below are compared with these bytes.
    TBytes buf = Buffer(Cur);
    Engine.SetToBegin(Cur);
    while (Engine.GetNextRecord(Cur, dbiNOLOCK, buf.data(), nullptr) == DBIERR_NONE)
      whole[IntField(Cur, buf)] = buf;
  }
  ASSERT_EQ(whole.size(), 5u);
  TCursorFields fields(Engine, Cur);
  auto block = [](const TExprParser& P) {
    return reinterpret_cast<pCANExpr>(const_cast<uint8_t*>(P.FilterData().data()));
  };
  hDBICur cur = Cur;
  struct TCase {
    const char* What;
    std::vector<const char*> Texts;
    bool Callback;  // beside them, a callback that reads d: d > 0
    // sm > 5 takes rows 2 and 4 (7 and 12); d > 0 then removes row 2 with -0.25. With sm > 0 rows
    // 2, 4 and 5 pass, and of their d values -0.25, 2.5 and 0 the callback accepts one, that of
    // row 4.
    Ids Expected;
  };
  // Rows 2 and 4 differ in every column, and row 3 between them is turned
  // down: a column of row 4 not written would still hold row 2's or row 3's.
  const std::vector<TCase> cases = {
      {"one filter on a middle column", {"sm > 5"}, false, {2, 4}},
      {"filters on different columns", {"sm > 5", "d > 0"}, false, {4}},
      {"a filter on the last column", {"ts >= '2024-01-15 08:30:00'"}, false, {1, 4, 5}},
      {"a callback that reads a column the expression does not", {"sm > 0"}, true, {4}},
      {"a filter that reads no column", {"1 = 1"}, false, {1, 2, 3, 4, 5}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.What);
    // The blocks belong to the parsers, so these are kept until the filters are dropped at the end
    // of the case; unique_ptr keeps a parser in place when the vector grows.
    std::vector<std::unique_ptr<TExprParser>> parsers;
    for (const char* t : k.Texts) {
      parsers.push_back(std::make_unique<TExprParser>(fields, t, TFilterOptions(), FldTypeMap.data()));
      hDBIFilter h = nullptr;
      ASSERT_EQ(Engine.AddFilter(Cur, 0, 0, false, block(*parsers.back()), nullptr, h), DBIERR_NONE);
    }
    if (k.Callback) {
      hDBIFilter h = nullptr;
      ASSERT_EQ(Engine.AddFilter(Cur, 0, 0, false, nullptr,
                                 [&](Int64, Pointer Rec, Integer) -> Word {
                                   double d = 0;
                                   bool blank = true;
                                   Engine.GetField(cur, 5, Rec, &d, blank);
                                   return !blank && d > 0 ? 1 : 0;
                                 },
                                 h),
                DBIERR_NONE);
    }
    hDBIFilter all = nullptr;
    ASSERT_EQ(Engine.ActivateFilter(Cur, all), DBIERR_NONE);
    for (bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "forward" : "backward");
      TBytes buf = Buffer(Cur);
      Ids seen;
      // After SetToEnd the first GetPriorRecord delivers the last row, so the ids arrive in
      // falling order and are reversed before the comparison.
      forward ? Engine.SetToBegin(Cur) : Engine.SetToEnd(Cur);
      while ((forward ? Engine.GetNextRecord(Cur, dbiNOLOCK, buf.data(), nullptr)
                      : Engine.GetPriorRecord(Cur, dbiNOLOCK, buf.data(), nullptr)) == DBIERR_NONE) {
        const Int64 id = IntField(Cur, buf);
        seen.push_back(id);
        EXPECT_EQ(buf, whole[id]) << "row " << id;
      }
      if (!forward) std::reverse(seen.begin(), seen.end());
      EXPECT_EQ(seen, k.Expected);
    }
    ASSERT_EQ(Engine.DropFilter(Cur, all), DBIERR_NONE);
  }
}

TEST_F(EngineFilter, ACompareNodeOrdersByItsOwnOperatorOrIsRefused) {
  // Built by hand: a compare node (case-insensitive, no partial length) of
  // field s against the text 'c'.
  auto build = [](CANOp Op) {
    // 54 bytes: a 10-byte header, the compare node (16), the field node (12), the constant node
    // (14) and the text with its terminator (2), so the literals start at byte 52. These sizes
    // must match the structs copied in, or the stored offsets point to the wrong place.
    TBytes b(10 + 16 + 12 + 14 + 2);
    const Word nodes = 16 + 12 + 14, literalStart = 10 + nodes;
    CANExpr h{2, static_cast<Word>(b.size()), 3, 10, literalStart};
    std::memcpy(b.data(), &h, sizeof h);
    // The last two numbers are where the operands start, counted from the first node and not from
    // the block: 16 is the field at byte 26, 28 the constant at byte 38.
    CANCompare c{nodeCOMPARE, Op, static_cast<WordBool>(0xFFFF), 0, 16, 28};
    std::memcpy(b.data() + 10, &c, sizeof c);
    CANField f{nodeFIELD, canFIELD2, 6, 0};
    std::memcpy(b.data() + 10 + 16, &f, sizeof f);
    // The length 2 includes the terminator, and 0 is the offset within the literals.
    CANConst k{nodeCONST, canCONST2, fldZSTRING, 2, 0};
    std::memcpy(b.data() + 10 + 28, &k, sizeof k);
    b[literalStart] = 'c';
    b[literalStart + 1] = 0;
    return b;
  };
  struct TCase {
    CANOp Op;
    Ids Expected;
  };
  // Without case 'Birne' < 'c' < 'straße'; 'Äpfel' and 'Ähre Öl' sort with A.
  for (const TCase& k : std::vector<TCase>{{canGT, {5}}, {canLT, {1, 2, 3, 4}}, {canGE, {5}}, {canLE, {1, 2, 3, 4}}}) {
    // s is NULL in row 3; read as the empty text, it sorts before 'c' and passes canLT and canLE.
    // No s equals 'c', so canGE takes the same row as canGT.
    TBytes block = build(k.Op);
    hDBIFilter h = nullptr;
    ASSERT_EQ(Engine.AddFilter(Cur, 0, 0, false, reinterpret_cast<pCANExpr>(block.data()), nullptr, h), DBIERR_NONE);
    ASSERT_EQ(Engine.ActivateFilter(Cur, h), DBIERR_NONE);
    EXPECT_EQ(AllIds(Cur), k.Expected) << k.Op;
    ASSERT_EQ(Engine.DropFilter(Cur, h), DBIERR_NONE);
  }
  // These operators do not order two values. The refusal comes from AddFilter, so there is no
  // filter to drop.
  for (CANOp op : {canIN, canADD, canAND}) {
    TBytes block = build(op);
    hDBIFilter h = nullptr;
    EXPECT_EQ(Engine.AddFilter(Cur, 0, 0, false, reinterpret_cast<pCANExpr>(block.data()), nullptr, h),
              DBIERR_INVALIDPARAM)
        << op;
  }
}

TEST_F(EngineFilter, WholeNumbersCompareExactlyAndMixedOnesAsDoubles) {
  // 2^53 + 1 and 2^53 are one double apart from nothing: only an exact
  // compare of whole numbers tells them apart.
  Exec("CREATE TABLE fn (id INT PRIMARY KEY, big BIGINT, d DOUBLE, u INT UNSIGNED, sm SMALLINT)");
  // 9007199254740992 is 2^53; the next whole number has no double of its own and rounds to it. Row
  // 1 also has the largest INT UNSIGNED, which would be -1 in 32 signed bits, and row 3 the
  // smallest BIGINT.
  Exec("INSERT INTO fn VALUES (1, 9007199254740993, 0.5, 4294967295, -2),"
       " (2, 9007199254740992, 2, 0, 3), (3, -9223372036854775808, NULL, 1, NULL)");
  Free(Cur);
  Cur = OpenTable("fn");
  ASSERT_NE(Cur, nullptr);
  struct TCase {
    const char* Text;
    Ids Expected;
  };
  // sm < 0.5 mixes a whole number with a fraction: -2 in row 1 is compared as a double. Row 3 has
  // NULL in d and sm, so big > d is unknown there, and so is NOT (sm > 0).
  const std::vector<TCase> cases = {
      {"big > 9007199254740992", {1}},
      {"big = 9007199254740993", {1}},
      {"big <> 9007199254740992", {1, 3}},
      {"big < 0", {3}},
      {"d < 1", {1}},
      {"d >= 2", {2}},
      {"d <> 2", {1}},
      {"d > 0.25 AND d < 1.5", {1}},
      {"u > 4294967294", {1}},
      {"u = 0", {2}},
      {"sm < 0.5", {1}},
      {"sm >= -2", {1, 2}},
      {"big > d", {1, 2}},
      {"d = 0.5 OR d IS NULL", {1, 3}},
      {"sm > 0 OR sm < 0", {1, 2}},
      {"NOT (sm > 0) AND d < 1", {1}},
  };
  for (const auto& k : cases) EXPECT_EQ(Through(k.Text), k.Expected) << k.Text;
}

TEST_F(EngineFilter, ExactDecimalsCompareExactly) {
  // Values apart only beyond a double's 15-17 digits: compared as doubles,
  // rows 1 to 3 (and the limits of y) would be equal.
  Exec("CREATE TABLE fd (id INT PRIMARY KEY, x DECIMAL(30,10), y DECIMAL(65,30))");
  const String ymax = "99999999999999999999999999999999999.999999999999999999999999999999";
  // The small differences sit in the last digit a column keeps: the tenth decimal for x, the
  // thirtieth for y. Row 1's y is 0.1 plus 10^-30, so y > 0.1 must take it and y = 0.1 must not.
  Exec("INSERT INTO fd VALUES "
       "(1, 1234567890123456789.0000000001, 0.100000000000000000000000000001),"
       "(2, 1234567890123456789.0000000002, " + ymax + "),"
       "(3, 1234567890123456789, -" + ymax + "),"
       "(4, NULL, NULL),"
       "(5, -0.5, 0.1)");
  Free(Cur);
  Cur = OpenTable("fd");
  ASSERT_NE(Cur, nullptr);
  struct TCase {
    // Owns its text, since some cases are put together with ymax and a bare pointer would outlive
    // the temporary.
    String Text;
    Ids Expected;
  };
  // The x >= case has eleven decimals and still equals row 1, so trailing zeros do not count. x >
  // y takes row 1, and row 3 against -ymax; row 2 loses to ymax, row 5 has -0.5 against 0.1, and
  // row 4 is unknown with and without NOT. LOWER(x) sees -0.5, without the zeros that fill the
  // column's scale.
  const std::vector<TCase> cases = {
      {"x = 1234567890123456789", {3}},
      {"x > 1234567890123456789", {1, 2}},
      {"x <> 1234567890123456789", {1, 2, 5}},
      {"x = '1234567890123456789.0000000001'", {1}},
      {"x < '1234567890123456789.0000000002'", {1, 3, 5}},
      {"x >= '1234567890123456789.00000000010'", {1, 2}},
      {"x = -0.5", {5}},
      {"x IS NULL", {4}},
      {"x IN (1234567890123456789, -0.5)", {3, 5}},
      {"y = 0.1", {5}},
      {"y > 0.1", {1, 2}},
      {"y < 0", {3}},
      {"y = '" + ymax + "'", {2}},
      {"y = '-" + ymax + "'", {3}},
      // Two decimal fields, and NULL as unknown.
      {"x > y", {1, 3}},
      {"NOT (x > y)", {2, 5}},
      // Outside comparisons a decimal is a double, or its shortest text.
      {"x * 2 < 0", {5}},
      {"-x = 0.5", {5}},
      {"UPPER(x) = '1234567890123456789.0000000001'", {1}},
      {"LOWER(x) = '-0.5'", {5}},
  };
  for (const auto& k : cases) EXPECT_EQ(Through(k.Text), k.Expected) << k.Text;
}
