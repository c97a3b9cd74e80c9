// Values read whole and given back as the server's own text, against the
// real server: DECIMAL beyond a double's digits, fractional seconds, bytes
// with zeros, and FieldVal's texts for the key searches that rely on them.
// Expected texts are the literals inserted, as the server stores them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/rtl/Currency.h"
#include "tests/support/EngineServer.h"

using namespace tarn;

namespace {

TNativeDataSet* DS(hDBICur C) { return static_cast<TNativeDataSet*>(C); }

class EngineValues : public tarn_test::EngineServerFixture {
 protected:
  void SetUp() override {
    EngineServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("DROP TABLE IF EXISTS v, b");
  }

  // FieldVal of field No in the row the cursor reads next.
  std::vector<String> Texts(hDBICur Cur, Word Fields) {
    std::vector<String> out;
    TBytes buf = Buffer(Cur);
    if (Engine.GetNextRecord(Cur, dbiNOLOCK, buf.data(), nullptr) != DBIERR_NONE) return out;
    for (Word no = 1; no <= Fields; ++no) {
      bool isNull = false;
      out.push_back(DS(Cur)->FieldVal(no, buf.data(), false, isNull, false));
      if (isNull) out.back() = "<null>";
    }
    return out;
  }
};

}  // namespace

TEST_F(EngineValues, DecimalIsExactAndTextsAreTheServers) {
  Exec("CREATE TABLE v (id INT PRIMARY KEY, d65 DECIMAL(65,30), d20 DECIMAL(20,0),"
       " d15 DECIMAL(15,2), dt3 DATETIME(3), t2 TIME(2), e ENUM('T','F'), bt BIT(12))");
  const char* big = "99999999999999999999999999999999999.999999999999999999999999999999";
  Exec(String("INSERT INTO v VALUES (1, '") + big +
       "', 12345678901234567890, 12345.50, '2024-02-29 13:45:30.125', '-01:02:03.5', 'F', b'101')"
       ", (2, '-" + big + "', -9007199254740993, -0.05, '1999-12-31 23:59:59.999', '00:00:00', 'T',"
       " b'111111111111')");
  hDBICur cur = Query("SELECT id, d65, d20, d15, dt3, t2, e, bt FROM v ORDER BY id");
  ASSERT_NE(cur, nullptr);
  FLDDesc descs[8];
  ASSERT_EQ(Engine.GetFieldDescs(cur, descs), DBIERR_NONE);
  EXPECT_EQ(descs[1].iFldType, fldFMTBCD);
  EXPECT_EQ(descs[1].iUnits1, 65u);
  EXPECT_EQ(descs[1].iUnits2, 30u);
  EXPECT_EQ(descs[2].iFldType, fldFMTBCD);
  EXPECT_EQ(descs[3].iFldType, fldFLOAT);  // fifteen digits: a double holds them

  const std::vector<String> row1 = Texts(cur, 8);
  EXPECT_EQ(row1, (std::vector<String>{"1", big, "12345678901234567890", "12345.50",
                                       "2024-02-29 13:45:30.125", "-01:02:03.50", "F",
                                       std::string("\x00\x05", 2)}));
  // The field buffer holds the BCD record of every digit.
  TBytes buf = Buffer(cur);
  ASSERT_EQ(Engine.GetRecord(cur, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE);
  TBcd bcd;
  bool blank = true;
  ASSERT_EQ(Engine.GetField(cur, 2, buf.data(), &bcd, blank), DBIERR_NONE);
  EXPECT_EQ(BcdToStr(bcd), big);
  ASSERT_EQ(Engine.GetField(cur, 3, buf.data(), &bcd, blank), DBIERR_NONE);
  EXPECT_EQ(BcdToStr(bcd), "12345678901234567890");

  const std::vector<String> row2 = Texts(cur, 8);
  EXPECT_EQ(row2, (std::vector<String>{"2", String("-") + big, "-9007199254740993", "-0.05",
                                       "1999-12-31 23:59:59.999", "00:00:00.00", "T",
                                       std::string("\x0F\xFF", 2)}));
  // A search by those texts finds its row; a shortened text does not.
  EXPECT_EQ(DS(cur)->FindRows({2}, {"-9007199254740993"}, true, 0, true, false), 1);
  EXPECT_EQ(DS(cur)->FindRows({3}, {"12345.50"}, true, 0, true, false), 0);
  EXPECT_EQ(DS(cur)->FindRows({3}, {"12345.5"}, true, 0, true, false), -1);
  EXPECT_EQ(DS(cur)->FindRows({4}, {"1999-12-31 23:59:59.999"}, true, 0, true, false), 1);

  // A local sort orders the 65-digit values exactly.
  Exec("INSERT INTO v (id, d65) VALUES (3, '99999999999999999999999999999999999.999999999999999"
       "999999999999998'), (4, '0.000000000000000000000000000001')");
  hDBICur all = Query("SELECT id, d65 FROM v");
  ASSERT_NE(all, nullptr);
  DS(all)->SortBy("d65 DESC");
  EXPECT_EQ(AllIds(all), (std::vector<Int64>{1, 3, 4, 2}));
  Free(all);
  Free(cur);
}

TEST_F(EngineValues, BytesWithZerosAndKeysThatCannotBeReproduced) {
  Exec("CREATE TABLE b (k BINARY(4) PRIMARY KEY, vb VARBINARY(8), at DATETIME(6) NOT NULL,"
       " UNIQUE KEY by_at (at))");
  Exec("INSERT INTO b VALUES (x'00000000', x'00', '2024-01-01 00:00:00.123456'),"
       " (x'00000001', x'', '2024-01-01 00:00:00.5')");
  hDBICur cur = OpenTable("b");
  ASSERT_NE(cur, nullptr);
  FLDDesc descs[3];
  ASSERT_EQ(Engine.GetFieldDescs(cur, descs), DBIERR_NONE);
  EXPECT_EQ(descs[0].iFldType, fldBYTES);
  EXPECT_EQ(descs[1].iFldType, fldVARBYTES);
  TBytes buf = Buffer(cur);
  ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE);
  uint8_t bytes[4] = {9, 9, 9, 9};
  bool blank = true;
  ASSERT_EQ(Engine.GetField(cur, 1, buf.data(), bytes, blank), DBIERR_NONE);
  EXPECT_FALSE(blank);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), std::string(4, '\0'));
  uint8_t var[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(Engine.GetField(cur, 2, buf.data(), var, blank), DBIERR_NONE);
  EXPECT_EQ(var[0], 1);  // one byte long
  EXPECT_EQ(var[1], 0);
  EXPECT_EQ(var[2], 0);
  bool isNull = true;
  EXPECT_EQ(DS(cur)->FieldVal(1, buf.data(), true, isNull, true), "x'00000000'");
  EXPECT_FALSE(isNull);
  // A key of six fractional digits is no identifying key; the primary key is.
  Integer key = 0;
  ASSERT_TRUE(DS(cur)->CheckUniqueKey(key));
  IDXDesc d;
  ASSERT_EQ(Engine.GetIndexDesc(cur, static_cast<Word>(key), d), DBIERR_NONE);
  EXPECT_TRUE(d.bPrimary);
  EXPECT_FALSE(DS(cur)->FieldValExact(3));
  // The BINARY key with zero bytes finds its row again.
  TBytes keyBuf(d.iKeyLen, 0);
  ASSERT_EQ(Engine.SwitchToIndex(cur, ""), DBIERR_NONE);
  ASSERT_EQ(Engine.SetToBegin(cur), DBIERR_NONE);
  ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE);
  ASSERT_EQ(Engine.GetNextRecord(cur, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE);
  ASSERT_EQ(Engine.ExtractKey(cur, buf.data(), keyBuf.data()), DBIERR_NONE);
  ASSERT_EQ(Engine.GetRecordForKey(cur, true, 1, 0, keyBuf.data(), nullptr, true), DBIERR_NONE);
  EXPECT_EQ(DS(cur)->GetRecNo(), 1);
  Free(cur);
}
