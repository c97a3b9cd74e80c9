// Result sets without a server: wire forms of column definitions and rows,
// record layout and descriptors, navigation, row-by-row reading and
// fetch-on-demand through a scripted row source, values and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "framework/db/Fields.h"
#include "tests/support/ArrivedValues.h"
#include "tests/unit/MemRows.h"

using namespace tarn;

namespace {

using Bytes = std::vector<uint8_t>;
using memrows::Cell;
using memrows::Column;
using memrows::RowPacket;
using memrows::Stored;

std::string Text(const uint8_t* v) {
  return v == nullptr ? "<null>" : std::string(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
}

// ParseTextRow with the value pointers asked for; the packed block must
// give the same pointers, and a failed parse must keep no block.
bool ParseRow(const uint8_t* Data, size_t Len, Integer Count, uint8_t** Values, Cardinal* Lengths,
              TBlockManager& Arena) {
  uint8_t* packed = reinterpret_cast<uint8_t*>(&Arena);
  const bool ok = ParseTextRow(Data, Len, Count, 0, Arena, packed, Lengths, Values);
  if (!ok) {
    EXPECT_EQ(packed, nullptr);
    return false;
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(packed) & 1, 0u);
  std::vector<uint8_t*> again(static_cast<size_t>(Count));
  UnpackRow(packed, Count, again.data());
  for (Integer i = 0; i < Count; ++i) EXPECT_EQ(again[static_cast<size_t>(i)], Values[i]) << i;
  return true;
}

// A scripted connection, not in UTF-8 mode, still reading its rows.
struct FakeSource : memrows::TMemRowSource {
  FakeSource() {
    Utf8 = false;
    InUse = true;
  }
};

// ---- column definitions -------------------------------------------------------------

const Bytes kDef41 = {
    3, 'd', 'e', 'f', 1, 'd', 1, 't', 2, 't', '0', 2, 'i', 'd', 3, 'i', 'd', '0',
    0x0C, 0x21, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x03, 0x42, 0x00, 0x00, 0x00};

TEST(ResultWire, ColumnDefinition41) {
  TMySQLFieldDef f;
  ASSERT_TRUE(ParseFieldDef(kDef41.data(), kDef41.size(), true, true, TTextCodec::Utf8(), f));
  EXPECT_EQ(f.catalog, "def");
  EXPECT_EQ(f.db, "d");
  EXPECT_EQ(f.Table, "t");
  EXPECT_EQ(f.org_table, "t0");
  EXPECT_EQ(f.Name, "id");
  EXPECT_EQ(f.org_name, "id0");
  EXPECT_EQ(f.charsetnr, 33u);
  EXPECT_EQ(f.Length, 11);
  EXPECT_EQ(f.FieldType, 3);
  EXPECT_EQ(f.Flags, 0x4203u | 0x8000u);  // LONG gets NUM
  EXPECT_FALSE(f.HasDef);

  Bytes withDef = kDef41;
  withDef.insert(withDef.end(), {1, '5'});
  ASSERT_TRUE(ParseFieldDef(withDef.data(), withDef.size(), true, true, TTextCodec::Utf8(), f));
  EXPECT_TRUE(f.HasDef);
  EXPECT_EQ(f.Def, "5");

  // Every cut of the packet is refused, never read past.
  for (size_t n = 0; n < kDef41.size(); ++n) {
    Bytes cut(kDef41.begin(), kDef41.begin() + static_cast<long>(n));
    EXPECT_FALSE(ParseFieldDef(cut.data(), cut.size(), true, true, TTextCodec::Utf8(), f)) << n;
  }
}

TEST(ResultWire, ColumnDefinitionOldForm) {
  // table "t", name "c", length 10, type 253, flags 1, decimals 2.
  const Bytes longFlag = {1, 't', 1, 'c', 3, 0x0A, 0x00, 0x00, 1, 0xFD, 3, 0x01, 0x00, 0x02};
  const Bytes shortFlag = {1, 't', 1, 'c', 3, 0x0A, 0x00, 0x00, 1, 0xFD, 2, 0x01, 0x02};
  for (const auto& [bytes, lf] : {std::pair{longFlag, true}, std::pair{shortFlag, false}}) {
    TMySQLFieldDef f;
    ASSERT_TRUE(ParseFieldDef(bytes.data(), bytes.size(), false, lf, TTextCodec::Utf8(), f));
    EXPECT_EQ(f.Table, "t");
    EXPECT_EQ(f.Name, "c");
    EXPECT_EQ(f.Length, 10);
    EXPECT_EQ(f.FieldType, 253);
    EXPECT_EQ(f.Flags, 1u);
    EXPECT_EQ(f.Decimals, 2u);
    EXPECT_EQ(f.charsetnr, 0u);
    EXPECT_TRUE(f.db.empty());
    for (size_t n = 0; n < bytes.size(); ++n)
      EXPECT_FALSE(ParseFieldDef(bytes.data(), n, false, lf, TTextCodec::Utf8(), f)) << n;
  }
  // With a default value (the sixth value).
  Bytes withDef = shortFlag;
  withDef.insert(withDef.end(), {2, 'a', 'b'});
  TMySQLFieldDef f;
  ASSERT_TRUE(ParseFieldDef(withDef.data(), withDef.size(), false, false, TTextCodec::Utf8(), f));
  EXPECT_EQ(f.Def, "ab");
}

TEST(ResultWire, ColumnDefinitionHostileAndFlagRules) {
  TMySQLFieldDef f;
  // A name whose length claims 65535 bytes, one whose length code is 0xFF,
  // a type block that is too short.
  const Bytes hostile[] = {
      {0xFC, 0xFF, 0xFF, 'a'},
      {0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4},
  };
  for (const Bytes& b : hostile)
    EXPECT_FALSE(ParseFieldDef(b.data(), b.size(), true, true, TTextCodec::Utf8(), f));
  // A NULL type block gives zeros.
  const Bytes nullBlock = {0, 0, 0, 0, 1, 'x', 0, 0xFB};
  ASSERT_TRUE(ParseFieldDef(nullBlock.data(), nullBlock.size(), true, true, TTextCodec::Utf8(), f));
  EXPECT_EQ(f.FieldType, 0 /* DECIMAL, numeric */);
  EXPECT_EQ(f.Length, 0);

  struct Case { Byte type; Cardinal len; Cardinal flags; };
  const Case cases[] = {
      {7, 19, 0},              // TIMESTAMP of length 19: not NUM
      {7, 14, 0x8000},         // old TIMESTAMP(14)
      {13, 4, 0x8000},         // YEAR
      {16, 1, 0x20},           // BIT gets UNSIGNED
      {253, 10, 0},            // VAR_STRING
      {9, 8, 0x8000},          // INT24
      {6, 0, 0x8000},          // NULL
      {0, 10, 0x8000},         // old DECIMAL
      {246, 10, 0},            // NEWDECIMAL: not NUM
      {12, 19, 0},             // DATETIME
  };
  for (const Case& c : cases) {
    Bytes b = {0, 0, 0, 0, 0, 0, 0x0C, 0x21, 0x00, static_cast<uint8_t>(c.len), 0, 0, 0,
               c.type, 0, 0, 0, 0, 0};
    ASSERT_TRUE(ParseFieldDef(b.data(), b.size(), true, true, TTextCodec::Utf8(), f));
    EXPECT_EQ(f.Flags, c.flags) << int(c.type);
  }
}

// The definition appended for each internally calculated field: its wire
// type (and UNSIGNED) by the field's engine type; data fields get none, and
// an engine type with no wire type raises.
TEST(ResultWire, InternalCalcDefinitionsTakeTheirWireTypes) {
  struct Case {
    TField* field;
    Byte type;
    bool isUnsigned;
  };
  TFields fields(nullptr);
  const Case cases[] = {
      {new TStringField(nullptr), MYSQL_TYPE_VAR_STRING, false},
      {new TDateField(nullptr), MYSQL_TYPE_DATE, false},
      {new TMemoField(nullptr), MYSQL_TYPE_BLOB, false},
      {new TBooleanField(nullptr), MYSQL_TYPE_TINY, false},
      {new TSmallintField(nullptr), MYSQL_TYPE_SHORT, false},
      {new TWordField(nullptr), MYSQL_TYPE_SHORT, true},
      {new TIntegerField(nullptr), MYSQL_TYPE_LONG, false},
      {new TFloatField(nullptr), MYSQL_TYPE_DOUBLE, false},
      {new TTimeField(nullptr), MYSQL_TYPE_TIME, false},
      {new TDateTimeField(nullptr), MYSQL_TYPE_DATETIME, false},
      {new TLargeintField(nullptr), MYSQL_TYPE_LONGLONG, false},
  };
  auto* data = new TIntegerField(nullptr);
  data->SetFieldName("DATA");
  fields.Add(data);
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].field->SetFieldName("F" + std::to_string(i));
    cases[i].field->SetFieldKind(fkInternalCalc);
    fields.Add(cases[i].field);
  }
  std::vector<TMySQLFieldDef> defs;
  AppendInternalCalcDefs(defs, &fields);
  ASSERT_EQ(defs.size(), std::size(cases));
  for (size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(defs[i].Name);
    EXPECT_EQ(defs[i].Name, "F" + std::to_string(i));
    EXPECT_TRUE(defs[i].isInternalCalc);
    EXPECT_EQ(defs[i].WireType, cases[i].type);
    EXPECT_EQ(defs[i].FieldType, cases[i].type);
    EXPECT_EQ((defs[i].Flags & UNSIGNED_FLAG) != 0, cases[i].isUnsigned);
  }

  TFields other(nullptr);
  auto* bcd = new TBCDField(nullptr);
  bcd->SetFieldName("B");
  bcd->SetFieldKind(fkInternalCalc);
  other.Add(bcd);
  defs.clear();
  try {
    AppendInternalCalcDefs(defs, &other);
    FAIL() << "no exception";
  } catch (const ETarnwellException& e) {
    EXPECT_STREQ(e.what(), "We don't support this type yet.");
  }
}

// ---- text rows ---------------------------------------------------------------------------

TEST(ResultWire, TextRowNullEmptyAndEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  Bytes p = {0xFB, 0x00, 0x01, 'a'};
  tarn_test::PutLenEncString(p, tarn_test::Bytes(all));  // 0xFC 00 01 + 256 bytes
  TBlockManager arena;
  uint8_t* v[4];
  Cardinal len[4];
  ASSERT_TRUE(ParseRow(p.data(), p.size(), 4, v, len, arena));
  EXPECT_EQ(v[0], nullptr);
  EXPECT_EQ(len[0], 0u);
  ASSERT_NE(v[1], nullptr);
  EXPECT_EQ(ReadInt32(v[1]), 0u);
  EXPECT_EQ(len[1], 0u);
  EXPECT_EQ(Text(v[2]), "a");
  EXPECT_EQ(Text(v[3]), all);
  EXPECT_EQ(len[3], 256u);

  // Any cut, a trailing byte, a length code 0xFF, a length past the end.
  for (size_t n = 0; n < p.size(); ++n)
    EXPECT_FALSE(ParseRow(p.data(), n, 4, v, len, arena)) << n;
  Bytes extra = p;
  extra.push_back(0);
  EXPECT_FALSE(ParseRow(extra.data(), extra.size(), 4, v, len, arena));
  const Bytes bad[] = {{0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0xFE, 1, 0, 0, 0, 0, 0, 0, 0}, {5, 'a'}};
  for (const Bytes& b : bad) EXPECT_FALSE(ParseRow(b.data(), b.size(), 1, v, len, arena));
}

// Rows of many columns, on both sides of the width up to which the parser
// keeps the values' places: every value lands in its column, and a cut row
// fails whatever its width.
TEST(ResultWire, TextRowsOfManyColumns) {
  for (Integer count : {63, 64, 65, 300}) {
    SCOPED_TRACE(count);
    Bytes p;
    std::vector<std::string> want;
    for (Integer i = 0; i < count; ++i) {
      if (i % 7 == 3) {
        p.push_back(0xFB);  // NULL
        want.push_back("<null>");
        continue;
      }
      // Every length from 0 to 22, and some long ones; no two bytes alike
      // in a row of the short ones, so that a misplaced byte shows.
      std::string v;
      const Integer n = i % 10 == 9 ? 300 + i : i % 23;
      for (Integer k = 0; k < n; ++k) v += static_cast<char>('A' + (i + k) % 58);
      tarn_test::PutLenEncString(p, tarn_test::Bytes(v));
      want.push_back(v);
    }
    TBlockManager arena;
    std::vector<uint8_t*> v(static_cast<size_t>(count), nullptr);
    std::vector<Cardinal> len(static_cast<size_t>(count), 99);
    ASSERT_TRUE(ParseRow(p.data(), p.size(), count, v.data(), len.data(), arena));
    for (Integer i = 0; i < count; ++i) {
      const size_t k = static_cast<size_t>(i);
      if (want[k] == "<null>") {
        EXPECT_EQ(v[k], nullptr) << i;
        EXPECT_EQ(len[k], 0u) << i;
      } else {
        ASSERT_NE(v[k], nullptr) << i;
        EXPECT_EQ(Text(v[k]), want[k]) << i;
        EXPECT_EQ(len[k], want[k].size()) << i;
      }
    }
    EXPECT_FALSE(ParseRow(p.data(), p.size() - 1, count, v.data(), len.data(), arena));
    EXPECT_FALSE(ParseRow(p.data(), p.size(), count + 1, v.data(), len.data(), arena));
  }
}

// Every length form, including a long form holding a short length, and
// lengths that no packet can hold (the top bit set, all bits set).
TEST(ResultWire, TextRowLengthForms) {
  auto withLength = [](Bytes Code, size_t N) {
    Bytes b = std::move(Code);
    b.insert(b.end(), N, 'q');
    return b;
  };
  struct Case {
    const char* what;
    Bytes packet;
    bool ok;
    size_t length;
  } cases[] = {
      {"one byte, 250", withLength({0xFA}, 250), true, 250},
      {"two bytes, 300", withLength({0xFC, 0x2C, 0x01}, 300), true, 300},
      {"three bytes, 70000", withLength({0xFD, 0x70, 0x11, 0x01}, 70000), true, 70000},
      {"eight bytes, 5", withLength({0xFE, 5, 0, 0, 0, 0, 0, 0, 0}, 5), true, 5},
      {"eight bytes, top bit set", withLength({0xFE, 5, 0, 0, 0, 0, 0, 0, 0x80}, 5), false, 0},
      {"eight bytes, all set", withLength({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 5),
       false, 0},
      {"three bytes, one short", withLength({0xFD, 0x70, 0x11, 0x01}, 69999), false, 0},
      {"0xFF with eight bytes after it", withLength({0xFF, 5, 0, 0, 0, 0, 0, 0, 0}, 5), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBlockManager arena;
    uint8_t* v[1] = {nullptr};
    Cardinal len[1] = {0};
    ASSERT_EQ(ParseRow(c.packet.data(), c.packet.size(), 1, v, len, arena), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(len[0], c.length);
    EXPECT_EQ(Text(v[0]), std::string(c.length, 'q'));
  }
}

TEST(ResultWire, EndOfRowsPacket) {
  const Bytes eof = {0xFE, 0x03, 0x00, 0x22, 0x40};
  EXPECT_TRUE(IsEOFPacket(eof.data(), eof.size()));
  Word w = 0, s = 0;
  ASSERT_TRUE(ReadEOFStatus(eof.data(), eof.size(), w, s));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(s, 0x4022);
  // A row whose first value has an 8-byte length is 9 bytes or more.
  const Bytes row = {0xFE, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(IsEOFPacket(row.data(), row.size()));
  const Bytes eight = {0xFE, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(IsEOFPacket(eight.data(), eight.size()));
}

// ---- record layout and descriptors ------------------------------------------------------------

TEST(ResultLayout, LayoutExample) {
  auto r = Stored({Column("a", MYSQL_TYPE_LONG, 11), Column("b", MYSQL_TYPE_VAR_STRING, 10), Column("c", MYSQL_TYPE_TINY, 4)}, {});
  r->InitFieldDescs();
  EXPECT_EQ(r->FieldMaxSize(0), 8);
  EXPECT_EQ(r->FieldMaxSize(1), 12);
  EXPECT_EQ(r->FieldMaxSize(2), 2);
  EXPECT_EQ(r->FRecordSize, 25u);
  EXPECT_EQ(r->BlockManager().RecordSize, 25u);
  EXPECT_EQ(r->FieldOffset(1), 0);
  EXPECT_EQ(r->FieldOffset(2), 8);
  EXPECT_EQ(r->FieldOffset(3), 20);
  EXPECT_THROW(r->FieldOffset(0), EMySQLException);
  EXPECT_THROW(r->FieldOffset(4), EMySQLException);

  uint8_t buf[25 + 12] = {};
  r->FFieldDescs->SetFields(buf);
  const size_t areas[] = {0, 9, 22}, status[] = {25, 29, 33};
  for (Integer k = 1; k <= 3; ++k) {
    TMySQLField* f = r->FFieldDescs->GetField(k);
    EXPECT_EQ(f->FieldValue(), buf + areas[k - 1]);
    EXPECT_EQ(f->FDesc.iNullOffset, status[k - 1]);
    EXPECT_TRUE(f->GetNull());
    EXPECT_FALSE(f->GetChanged());
    f->SetNull(false);
    f->SetChanged(true);
    EXPECT_EQ(buf[status[k - 1]], 0);
    EXPECT_EQ(buf[status[k - 1] + 1], 0);
    EXPECT_EQ(buf[status[k - 1] + 2], 1);
  }
  EXPECT_EQ(buf[25], 0x00);  // -1 was written before, 0 now
  r->FFieldDescs->GetField(1)->SetNull(true);
  EXPECT_EQ(buf[25], 0xFF);
  EXPECT_EQ(buf[26], 0xFF);
  EXPECT_EQ(r->FFieldDescs->FieldNumberFromName("B"), 2);
  EXPECT_THROW(r->FFieldDescs->GetField(0), EMySQLException);
  // An unbound field: not null, changed.
  TMySQLField loose(nullptr);
  EXPECT_FALSE(loose.GetNull());
  EXPECT_TRUE(loose.GetChanged());
}

TEST(ResultLayout, FieldListStampNamesOneStateOfOneList) {
  auto a = Stored({Column("a", MYSQL_TYPE_LONG, 11), Column("b", MYSQL_TYPE_VAR_STRING, 10)}, {});
  auto b = Stored({Column("a", MYSQL_TYPE_LONG, 11), Column("b", MYSQL_TYPE_VAR_STRING, 10)}, {});
  TMySQLFields& fields = *a->FFieldDescs;
  std::vector<UInt64> seen{fields.Stamp(), b->FFieldDescs->Stamp()};
  // Each change gives a stamp that no list had before.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"fields made on demand", [&] { fields.GetField(2); }},
      {"descriptors built", [&] { a->InitFieldDescs(); }},
      {"built again", [&] { a->InitFieldDescs(); }},
      {"a field removed", [&] { fields.Delete(1); }},
      {"a field added", [&] { fields.Add(); }},
      {"a field moved", [&] { fields.Items(1)->SetIndex(0); }},
      {"cleared", [&] { fields.Clear(); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), fields.Stamp()), 0) << what;
    seen.push_back(fields.Stamp());
  }
  // Reading and binding the fields changes nothing.
  a->InitFieldDescs();
  const UInt64 built = fields.Stamp();
  uint8_t buf[64] = {};
  fields.GetField(1)->SetBuffer(buf);
  fields.SetFields(buf);
  EXPECT_EQ(fields.Stamp(), built);
}

TEST(ResultLayout, DescriptorTable) {
  struct Case {
    const char* what;
    Byte type; Int64 len; Int64 maxLen; Cardinal flags; Cardinal charset; bool utf8;
    Word fldType; Word subType; DBIULong iLen; DBIULong units1; Integer slot; Byte typeAfter;
  };
  const Case cases[] = {
      {"INT", 3, 11, 0, 0, 63, false, fldINT32, 0, 8, 8, 8, 3},
      {"INT UNSIGNED", 3, 10, 0, 0x20, 63, false, fldINT64, 0, 8, 8, 8, 3},
      {"INT NOT NULL AUTO_INCREMENT", 3, 11, 0, 0x201, 63, false, fldINT32, 29, 8, 8, 8, 3},
      {"BIGINT UNSIGNED", 8, 20, 0, 0x20, 63, false, fldUINT64, 0, 8, 8, 8, 8},
      {"TINYINT", 1, 4, 0, 0, 63, false, fldINT16, 0, 2, 2, 2, 1},
      {"SMALLINT UNSIGNED", 2, 5, 0, 0x20, 63, false, fldUINT16, 0, 2, 2, 2, 2},
      {"DOUBLE", 5, 22, 0, 0, 63, false, fldFLOAT, 0, 8, 32, 8, 5},
      {"DECIMAL(12,2)", 246, 14, 0, 0, 63, false, fldFLOAT, 0, 8, 32, 8, 246},
      {"DATE", 10, 10, 0, 0, 63, false, fldDATE, 0, 8, 8, 8, 10},
      {"TIME", 11, 10, 0, 0, 63, false, fldTIME, 0, 8, 8, 8, 11},
      {"DATETIME", 12, 19, 0, 0, 63, false, fldTIMESTAMP, 0, 8, 8, 8, 12},
      {"YEAR", 13, 4, 0, 0, 63, false, fldINT32, 0, 8, 8, 8, 13},
      {"BIT(10)", 16, 10, 0, 0x20, 63, false, fldUINT64, 0, 8, 8, 8, 16},
      {"VARCHAR(10)", 253, 10, 0, 0, 33, false, fldZSTRING, 0, 12, 10, 12, 253},
      {"VARCHAR longest 20", 253, 10, 20, 0, 33, false, fldZSTRING, 0, 22, 20, 22, 253},
      // Bytes: a BINARY slot holds them, a VARBINARY one its length first.
      {"VARBINARY(10) utf8", 253, 10, 0, 0x80, 63, true, fldVARBYTES, 0, 12, 10, 12, 253},
      {"VARBINARY(10) longest 12 utf8", 253, 10, 12, 0x80, 63, true, fldVARBYTES, 0, 14, 12, 14, 253},
      {"BINARY(16)", 254, 16, 0, 0x80, 63, false, fldBYTES, 0, 16, 16, 16, 254},
      // Up to 15 digits a double holds DECIMAL exactly; beyond, a BCD record.
      {"DECIMAL(15,0)", 246, 16, 0, 0, 63, false, fldFLOAT, 0, 8, 32, 8, 246},
      {"DECIMAL(16,0)", 246, 17, 0, 0, 63, false, fldFMTBCD, 0, 35, 16, 35, 246},
      {"DECIMAL(65,0) UNSIGNED", 246, 65, 0, 0x20, 63, false, fldFMTBCD, 0, 35, 65, 35, 246},
      {"VARCHAR(10) utf8 charset 33", 253, 10, 0, 0, 33, true, fldZSTRING, 0, 12, 10, 12, 253},
      {"VARCHAR 8191", 253, 8191, 0, 0, 33, false, fldZSTRING, 0, 8193, 8191, 8193, 253},
      {"VARCHAR 8192", 253, 8192, 0, 0, 33, false, fldBLOB, 22, 8, 8, 8, 252},
      {"TEXT", 252, 65535, 0, 0x10, 33, false, fldBLOB, 22, 8, 8, 8, 252},
      {"BLOB", 252, 65535, 0, 0x90, 63, false, fldBLOB, 0, 8, 8, 8, 252},
      {"TINYBLOB as 249", 249, 255, 0, 0x90, 63, false, fldBLOB, 0, 8, 8, 8, 249},
      {"JSON as 245", 245, 4294967295LL, 0, 0x90, 63, false, fldBLOB, 22, 8, 8, 8, 252},
      {"GEOMETRY", 255, 4294967295LL, 0, 0x90, 63, false, fldBLOB, 0, 8, 8, 8, 255},
      {"NULL", 6, 0, 0, 0, 63, false, fldZSTRING, 0, 2, 0, 2, 6},
  };
  for (const Case& c : cases) {
    FakeSource src;
    src.Utf8 = c.utf8;
    TMySQLFieldDef d = Column("x", c.type, c.len, c.flags, c.charset);
    d.Max_Length = c.maxLen;
    auto r = Stored({d}, {}, &src);
    r->InitFieldDescs();
    const TMySQLField* f = r->FFieldDescs->GetField(1);
    EXPECT_EQ(f->FDesc.iFldType, c.fldType) << c.what;
    EXPECT_EQ(f->FDesc.iSubType, c.subType) << c.what;
    EXPECT_EQ(f->FDesc.iLen, c.iLen) << c.what;
    EXPECT_EQ(f->FDesc.iUnits1, c.units1) << c.what;
    EXPECT_EQ(r->FieldMaxSize(0), c.slot) << c.what;
    EXPECT_LE(f->FDesc.iLen, static_cast<DBIULong>(c.slot)) << c.what;
    EXPECT_EQ(r->fFields[0].FieldType, c.typeAfter) << c.what;
    EXPECT_EQ(f->GetLocalType(), c.typeAfter) << c.what;
  }
}

TEST(ResultLayout, RequiredAndDefaultFlags) {
  struct Case { Cardinal flags; Byte type; bool required; bool hasDef; };
  const Case cases[] = {
      {0x0000, 3, false, true},   // nullable INT
      {0x0001, 3, true, false},   // INT NOT NULL
      {0x0201, 3, true, true},    // NOT NULL AUTO_INCREMENT
      {0x0003, 3, true, false},   // primary key
      {0x0004, 3, true, true},    // nullable unique key
      {0x0001, 7, true, true},    // TIMESTAMP NOT NULL
  };
  for (const Case& c : cases) {
    auto r = Stored({Column("x", c.type, 11, c.flags)}, {});
    r->InitFieldDescs();
    const TMySQLField* f = r->FFieldDescs->GetField(1);
    EXPECT_EQ(f->FValCheck.bRequired != 0, c.required) << c.flags;
    EXPECT_EQ(f->FDesc.required, c.required) << c.flags;
    EXPECT_EQ(f->FValCheck.bHasDefVal != 0, c.hasDef) << c.flags;
  }
  // A column without a table is calculated; one of catalog "IntCalc" is internal.
  TMySQLFieldDef expr = Column("e", MYSQL_TYPE_LONG, 11);
  expr.Table.clear();
  TMySQLFieldDef calc = Column("c", MYSQL_TYPE_LONG, 11);
  calc.Table.clear();
  calc.catalog = "IntCalc";
  calc.isInternalCalc = true;
  auto r = Stored({expr, calc}, {});
  r->InitFieldDescs();
  EXPECT_TRUE(r->FFieldDescs->GetField(1)->FDesc.bCalcField);
  EXPECT_FALSE(r->FFieldDescs->GetField(1)->FDesc.isInternalCalc);
  EXPECT_FALSE(r->FFieldDescs->GetField(2)->FDesc.bCalcField);
  EXPECT_TRUE(r->FFieldDescs->GetField(2)->FDesc.isInternalCalc);
}

std::unique_ptr<TMysqlResult> DescribeRows(const std::vector<std::vector<Cell>>& rows) {
  std::vector<TMySQLFieldDef> defs;
  for (const char* n : {"Field", "Type", "Null", "Key", "Default", "Extra"})
    defs.push_back(Column(n, 253, 64));
  return Stored(defs, rows);
}

TEST(ResultLayout, EnumSetAndBitThroughDescribe) {
  FakeSource src;
  src.OnQuery = [](const String&) {
    return DescribeRows({{"yn", "enum('Y','N')", "YES", "", std::nullopt, ""},
                         {"ab", "enum('yes','no')", "YES", "", "yes", ""},
                         {"s", "set('a','b','c')", "YES", "", std::nullopt, ""},
                         {"b", "bit(10)", "YES", "", std::nullopt, ""}});
  };
  TMySQLFieldDef yn = Column("alias", MYSQL_TYPE_STRING, 1, 0x100);
  yn.org_name = "yn";  // an aliased column keeps its members
  TMySQLFieldDef ab = Column("ab", MYSQL_TYPE_STRING, 3, 0x100);
  TMySQLFieldDef s = Column("s", MYSQL_TYPE_STRING, 5, 0x800);
  auto r = Stored({yn, ab, s}, {}, &src);
  r->InitFieldDescs();
  ASSERT_EQ(src.Queries.size(), 1u);  // one DESCRIBE for the table
  EXPECT_EQ(src.Queries[0], "DESCRIBE `d`.`t`");
  const TMySQLField* f1 = r->FFieldDescs->GetField(1);
  EXPECT_EQ(f1->FDesc.iFldType, fldBOOL);
  EXPECT_EQ(f1->FDesc.iLen, 2u);
  EXPECT_EQ(r->FieldMaxSize(0), 2);
  EXPECT_EQ(f1->FEnumVal, "Y,N");
  EXPECT_EQ(r->fFields[0].FieldType, 247);
  const TMySQLField* f2 = r->FFieldDescs->GetField(2);
  EXPECT_EQ(f2->FDesc.iFldType, fldZSTRING);
  EXPECT_EQ(f2->FEnumVal, "yes,no");
  EXPECT_LE(f2->FDesc.iLen, static_cast<DBIULong>(r->FieldMaxSize(1)));
  const TMySQLField* f3 = r->FFieldDescs->GetField(3);
  EXPECT_EQ(f3->FDesc.iFldType, fldZSTRING);
  EXPECT_EQ(f3->FEnumVal, "a,b,c");
  EXPECT_EQ(r->fFields[2].FieldType, 248);

  // BIT widths from DESCRIBE on old servers, from the length otherwise.
  for (auto [ver, size] : {std::pair{TMySQLVersion{5, 0, 20}, 2u}, std::pair{TMySQLVersion{5, 1, 5}, 2u},
                           std::pair{TMySQLVersion{5, 1, 30}, 3u}}) {
    FakeSource s2;
    s2.Version = ver;
    s2.OnQuery = src.OnQuery;
    TMySQLFieldDef b = Column("b", MYSQL_TYPE_BIT, 17, 0x20);
    auto rb = Stored({b}, {}, &s2);
    rb->InitFieldDescs();
    EXPECT_EQ(rb->FFieldDescs->GetField(1)->FLocalSize, size) << int(ver.Minor) << int(ver.Patch);
  }
}

TEST(ResultLayout, DescribeQuotingAndFailure) {
  FakeSource src;
  TMysqlResult r(&src, rtStored);
  // A failing DESCRIBE caches nothing: the next call asks again.
  EXPECT_EQ(r.GetDescribeItem("`d`.`t`", "c"), nullptr);
  EXPECT_EQ(r.GetDescribeItem("`d`.`t`", "c"), nullptr);
  EXPECT_EQ(src.Queries.size(), 2u);
  // Stored names are quoted part by part; a name that looks quoted is not
  // trusted as a reference.
  EXPECT_EQ(QuoteTableReference("d`b", "t.x"), "`d``b`.`t.x`");
  EXPECT_EQ(QuoteTableReference("", "`t`;DROP"), "```t``;DROP`");
  src.Queries.clear();
  r.GetDescribeItem("plain.tab", "c");
  r.GetDescribeItem("`a`;DROP TABLE x;`", "c");
  ASSERT_EQ(src.Queries.size(), 2u);
  EXPECT_EQ(src.Queries[0], "DESCRIBE `plain`.`tab`");
  EXPECT_EQ(src.Queries[1], "DESCRIBE ```a``;DROP TABLE x;```");
  // A missing column keeps the rows cached and asks again next time.
  src.OnQuery = [](const String&) { return DescribeRows({{"a", "int(11)", "NO", "", "0", ""}}); };
  src.Queries.clear();
  EXPECT_EQ(r.GetDescribeItem("`d`.`u`", "zz"), nullptr);
  TMySQLDescribeCacheItem* a = r.GetDescribeItem("`d`.`u`", "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->FieldType, "int(11)");
  EXPECT_EQ(a->Default, "0");
  EXPECT_FALSE(a->DefaultIsNull);
  EXPECT_EQ(src.Queries.size(), 1u);
}

// ---- navigation, values ------------------------------------------------------------------------

TEST(ResultRows, StoredNavigation) {
  auto r = Stored({Column("id", MYSQL_TYPE_LONG, 11)}, {{"1"}, {"2"}, {"3"}});
  EXPECT_EQ(r->RecordCount(), 3);
  r->First();
  EXPECT_EQ(r->RecNo(), 0);
  EXPECT_TRUE(r->Bof());
  EXPECT_FALSE(r->Eof());
  EXPECT_EQ(Text(r->FieldValue(0)), "1");
  r->Next();
  r->Next();
  EXPECT_EQ(Text(r->FieldValue(0)), "3");
  r->Next();  // past the last row: the cursor stays
  EXPECT_TRUE(r->Eof());
  EXPECT_EQ(r->RecNo(), 2);
  EXPECT_EQ(Text(r->FieldValue(0)), "3");
  r->Prior();
  EXPECT_EQ(Text(r->FieldValue(0)), "2");
  EXPECT_EQ(r->RecNo(), 1);
  r->Prior();
  r->Prior();  // before the first row
  EXPECT_TRUE(r->Bof());
  EXPECT_EQ(r->RecNo(), 0);
  r->Last();
  EXPECT_EQ(r->RecNo(), 2);
  EXPECT_TRUE(r->Eof());
  r->SetRecNo(1);
  EXPECT_EQ(Text(r->FieldValue(0)), "2");
  r->SetRecNo(7);  // ignored
  EXPECT_EQ(r->RecNo(), 1);
  uint8_t** row = nullptr;
  ASSERT_TRUE(r->RealCurrentRow(row, 2));
  EXPECT_EQ(Text(r->FieldValue(row, 0)), "3");
  EXPECT_EQ(r->RecNo(), 1);
  EXPECT_FALSE(r->RealCurrentRow(row, 3));
  EXPECT_FALSE(r->RealCurrentRow(row, -1));
  EXPECT_EQ(row, nullptr);

  auto empty = Stored({Column("id", MYSQL_TYPE_LONG, 11)}, {});
  empty->First();
  EXPECT_EQ(empty->RecNo(), -1);
  EXPECT_TRUE(empty->Eof());
  EXPECT_TRUE(empty->Bof());
  EXPECT_EQ(empty->FieldValue(0), nullptr);
}

TEST(ResultRows, DeleteAndSwap) {
  auto r = Stored({Column("id", MYSQL_TYPE_LONG, 11)}, {{"1"}, {"2"}, {"3"}});
  r->Last();
  r->DeleteCurrentRecord();  // the last of three: the cursor moves back
  EXPECT_EQ(r->RecordCount(), 2);
  EXPECT_EQ(r->RecNo(), 1);
  EXPECT_EQ(Text(r->FieldValue(0)), "2");
  uint8_t** row = nullptr;
  ASSERT_TRUE(r->RealCurrentRow(row, 1));
  EXPECT_EQ(Text(row[0]), "2");
  r->First();
  r->DeleteCurrentRecord();  // the first: the following row, same number
  EXPECT_EQ(r->RecNo(), 0);
  EXPECT_EQ(Text(r->FieldValue(0)), "2");
  r->DeleteCurrentRecord();  // the only row
  EXPECT_EQ(r->RecordCount(), 0);
  EXPECT_EQ(r->RecNo(), -1);
  EXPECT_EQ(r->CurrentRow(), nullptr);
  r->First();
  EXPECT_TRUE(r->Eof());
  r->DeleteCurrentRecord();  // nothing to delete
  EXPECT_EQ(r->RecordCount(), 0);

  auto s = Stored({Column("id", MYSQL_TYPE_LONG, 11)}, {{"a"}, {"b"}});
  s->First();
  s->SwapCurrentRecord(1);
  EXPECT_EQ(Text(s->FieldValue(0)), "b");
  s->Next();
  EXPECT_EQ(Text(s->FieldValue(0)), "a");
}

// Deletions at the ends and in the middle of a result larger than the first
// position array: every remaining row is reached by number, forwards and back.
TEST(ResultRows, PositionsFollowDeletionsInALargeResult) {
  const int rows = 1000;
  std::vector<std::vector<Cell>> cells;
  for (int i = 0; i < rows; ++i) cells.push_back({Cell(std::string(1, 'r').append(std::to_string(i)))});
  auto r = Stored({Column("v", MYSQL_TYPE_VAR_STRING, 8)}, cells);
  std::vector<int> left;  // the model: row numbers still there, in order
  for (int i = 0; i < rows; ++i) left.push_back(i);
  for (const int at : {0, 998, 500, 500, 257, 1, 993}) {  // 998 and 993: the last row
    r->SetRecNo(at);
    ASSERT_EQ(r->RecNo(), at);
    r->DeleteCurrentRecord();
    left.erase(left.begin() + at);
  }
  ASSERT_EQ(r->RecordCount(), static_cast<Int64>(left.size()));
  for (size_t k = 0; k < left.size(); ++k) {
    uint8_t** row = nullptr;
    ASSERT_TRUE(r->RealCurrentRow(row, static_cast<Int64>(k)));
    ASSERT_EQ(Text(row[0]), "r" + std::to_string(left[k])) << k;
  }
  r->First();
  for (size_t k = 0; k < left.size(); ++k, r->Next())
    ASSERT_EQ(Text(r->FieldValue(0)), "r" + std::to_string(left[k])) << k;
  r->Last();
  for (size_t k = left.size(); k-- > 0; r->Prior())
    ASSERT_EQ(Text(r->FieldValue(0)), "r" + std::to_string(left[k])) << k;
  r->ClearData();
  EXPECT_EQ(r->RecordCount(), 0);
  uint8_t** row = nullptr;
  EXPECT_FALSE(r->RealCurrentRow(row, 0));
}

TEST(ResultRows, LengthsAndNames) {
  auto r = Stored({Column("ID", MYSQL_TYPE_VAR_STRING, 10), Column("n", MYSQL_TYPE_VAR_STRING, 10), Column("v", MYSQL_TYPE_VAR_STRING, 10)},
                  {{"", std::nullopt, "abc"}});
  r->First();
  EXPECT_EQ(r->FieldLength(2), 0u);  // not read yet
  r->SetHasLengths(true);
  EXPECT_EQ(r->FieldLength(0), 0u);
  EXPECT_EQ(r->FieldLength(1), 0u);
  EXPECT_EQ(r->FieldLength(2), 3u);
  EXPECT_EQ(r->FieldLength(3), 0u);
  // Empty and NULL have the same length but not the same value.
  ASSERT_NE(r->FieldValue(0), nullptr);
  EXPECT_EQ(ReadInt32(r->FieldValue(0)), 0u);
  EXPECT_EQ(r->FieldValue(1), nullptr);
  EXPECT_EQ(r->FieldValue(-1), nullptr);
  EXPECT_EQ(r->FieldValue(3), nullptr);
  EXPECT_EQ(r->fFields[2].Max_Length, 3);

  EXPECT_EQ(r->FieldIndexByName("id", false), 0);
  EXPECT_EQ(r->FieldIndexByName("id", true), -1);
  EXPECT_EQ(r->FieldIndexByName("", false), -1);
  EXPECT_EQ(Text(r->FieldValueByName("V", false)), "abc");
  EXPECT_EQ(r->FieldDefByName("N", false), r->FieldDef(1));
  EXPECT_EQ(r->FieldDef(3), nullptr);
}

TEST(ResultRows, SetFieldDataTakesTheServersTextForm) {
  auto r = Stored({Column("i", MYSQL_TYPE_LONG, 11), Column("d", MYSQL_TYPE_DOUBLE, 22), Column("s", MYSQL_TYPE_VAR_STRING, 20), Column("u", MYSQL_TYPE_LONGLONG, 20, 0x20)},
                  {{"1", "1.5", "x", "1"}});
  r->First();
  const uint8_t i32[] = {0xD6, 0xFF, 0xFF, 0xFF};  // -42
  r->SetFieldData(0, i32, i32 + 4);
  EXPECT_EQ(Text(r->FieldValue(0)), "-42");
  double d = 2.25;
  uint8_t dbytes[8];
  std::memcpy(dbytes, &d, 8);
  r->SetFieldData(1, dbytes, dbytes + 8);
  EXPECT_EQ(Text(r->FieldValue(1)), "2.25");
  const char text[] = "h\xC3\xA9llo";
  r->SetFieldData(2, reinterpret_cast<const uint8_t*>(text),
                  reinterpret_cast<const uint8_t*>(text) + sizeof text);
  EXPECT_EQ(Text(r->FieldValue(2)), "h\xC3\xA9llo");
  const uint8_t u64[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  r->SetFieldData(3, u64, u64 + 8);
  EXPECT_EQ(Text(r->FieldValue(3)), "18446744073709551615");
  r->SetFieldData(2, nullptr, nullptr);
  EXPECT_EQ(r->FieldValue(2), nullptr);
  r->SetFieldData(9, i32, i32 + 4);  // out of range: nothing
  // A value cut short leaves the column null rather than reading past it.
  r->SetFieldData(0, i32, i32 + 2);
  EXPECT_EQ(r->FieldValue(0), nullptr);
}

// ---- row-by-row results and fetch-on-demand --------------------------------------------------------

TEST(ResultUsed, ReadsRowByRowAndReleasesTheClient) {
  FakeSource src;
  src.Rows = {RowPacket({"1", "a"}), RowPacket({std::nullopt, ""})};
  TMysqlResult r(&src, rtUsed);
  r.SetFieldDefs({Column("i", MYSQL_TYPE_LONG, 11), Column("s", MYSQL_TYPE_VAR_STRING, 10)});
  r.Next();
  EXPECT_EQ(r.RecNo(), 0);
  EXPECT_EQ(Text(r.FieldValue(1)), "a");
  EXPECT_EQ(r.FieldLength(1), 1u);
  r.Next();
  EXPECT_EQ(r.FieldValue(0), nullptr);
  EXPECT_EQ(Text(r.FieldValue(1)), "");
  EXPECT_EQ(src.Released, 0);
  r.Next();
  EXPECT_TRUE(r.Eof());
  EXPECT_EQ(src.Released, 1);
  EXPECT_EQ(src.ReleasedRows, 2);
  EXPECT_TRUE(r.GetLastRowRead());
  EXPECT_FALSE(r.GetHadErrors());
  r.Next();  // no client any more
  EXPECT_TRUE(r.Eof());
  EXPECT_EQ(src.Released, 1);

  FakeSource failing;
  failing.Rows = {RowPacket({"1"})};
  failing.RowError = true;
  TMysqlResult f(&failing, rtUsed);
  f.SetFieldDefs({Column("i", MYSQL_TYPE_LONG, 11)});
  f.Last();
  EXPECT_TRUE(f.GetHadErrors());
  EXPECT_EQ(f.RecNo(), 0);
  EXPECT_EQ(failing.ReleasedRows, 1);
}

TEST(ResultUsed, ClearUseResultDrainsToTheEnd) {
  struct Case { std::vector<Bytes> packets; Cardinal clientFlag; Word warnings; Word status; };
  const Case cases[] = {
      // rows, then the end with warnings 2 and status 0x0022
      {{{1, 'x'}, {1, 'y'}, {0xFE, 2, 0, 0x22, 0}, {9}}, 0x4000, 2, 0x22},
      // the same without 0x4000: the status is not taken
      {{{1, 'x'}, {0xFE, 2, 0, 0x22, 0}}, 0, 0, 0},
      // the read fails before the end
      {{{1, 'x'}}, 0x4000, 0, 0},
  };
  for (const Case& c : cases) {
    FakeSource src;
    src.ClientFlag = c.clientFlag;
    src.Rows = {RowPacket({"1"})};
    src.Packets.assign(c.packets.begin(), c.packets.end());
    const size_t total = src.Packets.size();
    {
      TMysqlResult r(&src, rtUsed);
      r.SetFieldDefs({Column("i", MYSQL_TYPE_LONG, 11)});
      r.Next();
      r.ClearUseResult();
      EXPECT_EQ(src.Released, 1);
      EXPECT_EQ(src.ReleasedRows, 1);
    }
    EXPECT_EQ(src.Released, 1);  // not again from the destructor
    EXPECT_EQ(src.KeptWarnings, c.warnings);
    EXPECT_EQ(src.KeptStatus, c.status);
    // Nothing is read after the end-of-rows packet.
    if (c.packets.size() == 4) EXPECT_EQ(src.Packets.size(), 1u);
    else EXPECT_EQ(src.Packets.size(), 0u) << total;
  }
}

TEST(ResultFetch, BlocksOnDemand) {
  FakeSource src;
  src.FetchOnDemand = true;
  src.FetchBlock = 2;
  for (int i = 1; i <= 5; ++i) src.Rows.push_back(RowPacket({std::to_string(i)}));
  TMysqlResult r(&src, rtStored);
  r.SetFieldDefs({Column("i", MYSQL_TYPE_LONG, 11)});
  EXPECT_TRUE(r.FetchNext());
  r.StartCursor();
  EXPECT_EQ(r.RecordCount(), 2);
  r.Next();
  r.Next();  // on the last row held: the next block comes first
  EXPECT_EQ(r.RecordCount(), 4);
  EXPECT_EQ(Text(r.FieldValue(0)), "3");
  r.SetRecNo(4);  // beyond the rows held
  EXPECT_EQ(r.RecordCount(), 5);
  EXPECT_EQ(Text(r.FieldValue(0)), "5");
  EXPECT_TRUE(r.GetLastRowRead());  // the third block met the end
  r.Last();
  EXPECT_TRUE(r.GetLastRowRead());
  EXPECT_EQ(r.RecNo(), 4);
  EXPECT_FALSE(r.FetchNext());

  FakeSource all;
  all.FetchOnDemand = true;
  for (int i = 1; i <= 7; ++i) all.Rows.push_back(RowPacket({std::to_string(i)}));
  TMysqlResult l(&all, rtStored);
  l.SetFieldDefs({Column("i", MYSQL_TYPE_LONG, 11)});
  l.FetchNext();
  l.StartCursor();
  l.Last();  // reads every remaining block
  EXPECT_EQ(l.RecordCount(), 7);
  EXPECT_EQ(Text(l.FieldValue(0)), "7");
}

// ---- memory ---------------------------------------------------------------------------------------

TEST(ResultMemory, StoredRowsTakeBlocksNotOneAllocationPerValue) {
  TMysqlResult r(nullptr, rtStored);
  std::vector<TMySQLFieldDef> defs;
  for (int c = 0; c < 8; ++c) defs.push_back(Column("c" + std::to_string(c), 253, 32));
  r.SetFieldDefs(defs);
  const int rows = 20000;
  for (int i = 0; i < rows; ++i) {
    std::vector<Cell> cells;
    for (int c = 0; c < 8; ++c) cells.push_back(c == 7 && i % 3 == 1 ? Cell() : Cell(std::to_string(i * 8 + c)));
    Bytes p = RowPacket(cells);
    ASSERT_TRUE(r.AppendTextRow(p.data(), p.size()));
  }
  // 160,000 values and 20,000 rows in about 2.6 MB: a few dozen blocks.
  EXPECT_LT(r.BlockManager().BlocksAllocated(), 40u);
  EXPECT_LT(r.BlockManager().BytesHeld(), 6u * 1024 * 1024);
  r.SetRecNo(rows - 1);
  EXPECT_EQ(Text(r.FieldValue(0)), std::to_string((rows - 1) * 8));
  EXPECT_EQ(r.FieldValue(7), nullptr);  // (rows - 1) % 3 == 1
  // A value larger than a block gets its own, and the rows around it stay intact.
  Bytes big = RowPacket({std::string(300000, 'z'), "a", "b", "c", "d", "e", "f", "g"});
  ASSERT_TRUE(r.AppendTextRow(big.data(), big.size()));
  r.Last();
  EXPECT_EQ(ReadInt32(r.FieldValue(0)), 300000u);
  EXPECT_EQ(Text(r.FieldValue(7)), "g");
  r.ClearData();
  EXPECT_EQ(r.BlockManager().BytesHeld(), 0u);
  EXPECT_EQ(r.RecordCount(), 0);

  // A row-by-row result reuses its block for every row.
  FakeSource src;
  for (int i = 0; i < 5000; ++i) src.Rows.push_back(RowPacket({std::string(100, 'x')}));
  TMysqlResult u(&src, rtUsed);
  u.SetFieldDefs({Column("s", MYSQL_TYPE_VAR_STRING, 100)});
  while (!u.Eof()) u.Next();
  EXPECT_EQ(src.ReleasedRows, 5000);
  EXPECT_LE(u.BlockManager().BlocksAllocated(), 2u);
}

// ---- packed rows ---------------------------------------------------------------------------

// The rows' values by column, read through CurrentRow after SetRecNo and
// through RealCurrentRow.
std::vector<std::vector<std::string>> Rows(TMysqlResult& R) {
  std::vector<std::vector<std::string>> out;
  for (Int64 k = 0; k < R.RecordCount(); ++k) {
    uint8_t** row = nullptr;
    EXPECT_TRUE(R.RealCurrentRow(row, k));
    std::vector<std::string> cells;
    for (Integer c = 0; c < R.fFieldsCount; ++c) cells.push_back(Text(row[c]));
    out.push_back(cells);
  }
  return out;
}

// Columns dropped from the middle: the rows, packed and written, give the
// values of the columns left, and the descriptors and record layout are
// those of a result made of those columns alone.
TEST(ResultPacked, DroppedColumnsLeaveTheLayoutOfAResultWithoutThem) {
  auto r = Stored({Column("a", 3, 11), Column("x", 253, 30), Column("y", 1, 4), Column("c", 253, 10)},
                  {{"1", "xx", "5", "c1"}, {"2", std::nullopt, "6", "c2"}, {"3", "x3", "7", std::nullopt}});
  r->InitFieldDescs();
  r->SetRecNo(1);
  const char zz[] = "zz";
  r->SetFieldData(3, reinterpret_cast<const uint8_t*>(zz), reinterpret_cast<const uint8_t*>(zz) + sizeof zz);
  r->SetRecNo(2);
  const UInt64 stamp = r->FFieldDescs->Stamp();
  r->DropColumns(1, 2);
  auto alone = Stored({Column("a", 3, 11), Column("c", 253, 10)}, {});
  alone->InitFieldDescs();
  ASSERT_EQ(r->fFieldsCount, 2);
  ASSERT_EQ(r->FFieldDescs->Count(), 2);
  EXPECT_NE(r->FFieldDescs->Stamp(), stamp);
  EXPECT_EQ(r->FRecordSize, alone->FRecordSize);
  EXPECT_EQ(r->BlockManager().RecordSize, alone->FRecordSize);
  for (Integer k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    const TMySQLField& got = *r->FFieldDescs->GetField(k);
    const TMySQLField& want = *alone->FFieldDescs->GetField(k);
    EXPECT_EQ(got.FDesc.szName, want.FDesc.szName);
    EXPECT_EQ(got.FDesc.iFldNum, want.FDesc.iFldNum);
    EXPECT_EQ(got.FValCheck.iFldNum, want.FValCheck.iFldNum);
    EXPECT_EQ(got.FDesc.iFldType, want.FDesc.iFldType);
    EXPECT_EQ(got.FDesc.iLen, want.FDesc.iLen);
    EXPECT_EQ(got.FDesc.iOffset, want.FDesc.iOffset);
    EXPECT_EQ(got.FDesc.iNullOffset, want.FDesc.iNullOffset);
    EXPECT_EQ(got.AreaOffset(), want.AreaOffset());
  }
  // The cursor stays on its row.
  EXPECT_EQ(r->RecNo(), 2);
  EXPECT_EQ(Text(r->FieldValue(0)), "3");
  EXPECT_EQ(Text(r->FieldValue(1)), "<null>");
  EXPECT_EQ(Rows(*r), (std::vector<std::vector<std::string>>{{"1", "c1"}, {"2", "zz"}, {"3", "<null>"}}));
  // Ranges outside the columns, empty, or of every column leave it as it is.
  for (const auto& [from, count] : std::vector<std::pair<Integer, Integer>>{{-1, 1}, {1, 0}, {1, 2}, {0, 2}, {2, 1}}) {
    r->DropColumns(from, count);
    EXPECT_EQ(r->fFieldsCount, 2) << from << " " << count;
  }
  // The last column: as KeepLeadingColumns.
  r->DropColumns(1, 1);
  EXPECT_EQ(Rows(*r), (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));
  EXPECT_EQ(r->FRecordSize, 9u);
}

TEST(ResultPacked, ValuesWrittenIntoARowStayWithItWhenTheCursorMoves) {
  auto r = Stored({Column("i", MYSQL_TYPE_LONG, 11), Column("s", MYSQL_TYPE_VAR_STRING, 20)}, {{"1", "a"}, {"2", std::nullopt}, {"3", "c"}});
  r->SetRecNo(1);
  const char zz[] = "zz";
  r->SetFieldData(1, reinterpret_cast<const uint8_t*>(zz), reinterpret_cast<const uint8_t*>(zz) + sizeof zz);
  EXPECT_EQ(Text(r->FieldValue(0)), "2");  // the column not written keeps its value
  EXPECT_EQ(Text(r->FieldValue(1)), "zz");
  uint8_t** written = r->WritableCurrentRow();
  EXPECT_EQ(written, r->CurrentRow());
  EXPECT_EQ(r->WritableCurrentRow(), written);  // made once
  r->Next();
  r->Prior();
  EXPECT_EQ(Text(r->FieldValue(1)), "zz");
  // Written through the array: NULL over a value, and a value over NULL.
  r->SetRecNo(0);
  r->WritableCurrentRow()[1] = nullptr;
  const uint8_t i32[] = {7, 0, 0, 0};
  r->SetRecNo(2);
  r->SetFieldData(0, i32, i32 + 4);
  r->Last();
  r->First();
  EXPECT_EQ(Rows(*r), (std::vector<std::vector<std::string>>{{"1", "<null>"}, {"2", "zz"}, {"7", "c"}}));
  r->First();
  for (const char* want : {"1", "2", "7"}) {
    EXPECT_EQ(Text(r->FieldValue(0)), want);
    r->Next();
  }
}

// Rows of NULL, empty, short and long values, on both sides of 64 columns,
// read back through the cursor, RealCurrentRow and the lengths.
TEST(ResultPacked, NullEmptyLongValuesAndWideRowsSurvivePacking) {
  for (Integer count : {1, 2, 64, 65, 130}) {
    SCOPED_TRACE(count);
    std::vector<TMySQLFieldDef> defs;
    for (Integer c = 0; c < count; ++c) defs.push_back(Column("c" + std::to_string(c), 253, 80000));
    std::vector<std::vector<Cell>> rows;
    for (int k = 0; k < 3; ++k) {
      std::vector<Cell> cells;
      for (Integer c = 0; c < count; ++c) {
        switch ((c + k) % 5) {
          case 0: cells.push_back(std::nullopt); break;
          case 1: cells.push_back(std::string()); break;
          case 2: cells.push_back(std::string(c == 1 ? 70000 : 251 + c, static_cast<char>('a' + k))); break;
          case 3: cells.push_back(std::string(1, static_cast<char>(0xFF))); break;  // the NULL mark's byte
          default: cells.push_back(std::to_string(c * 10 + k)); break;
        }
      }
      rows.push_back(cells);
    }
    auto r = Stored(defs, rows);
    r->First();
    for (int k = 0; k < 3; ++k, r->Next()) {
      r->SetHasLengths(true);
      uint8_t** real = nullptr;
      ASSERT_TRUE(r->RealCurrentRow(real, k));
      for (Integer c = 0; c < count; ++c) {
        const Cell& want = rows[static_cast<size_t>(k)][static_cast<size_t>(c)];
        const uint8_t* v = r->FieldValue(c);
        ASSERT_EQ(v == nullptr, !want.has_value()) << k << " " << c;
        EXPECT_EQ(real[c], v) << k << " " << c;
        if (!want) continue;
        EXPECT_EQ(Text(v), *want) << k << " " << c;
        EXPECT_EQ(r->FieldLength(c), want->size()) << k << " " << c;
      }
    }
  }
}

TEST(ResultPacked, RealCurrentRowBesideCurrentRow) {
  auto r = Stored({Column("v", MYSQL_TYPE_VAR_STRING, 8)}, {{"r0"}, {"r1"}, {"r2"}});
  r->First();
  uint8_t** current = r->CurrentRow();
  uint8_t** other = nullptr;
  ASSERT_TRUE(r->RealCurrentRow(other, 2));
  EXPECT_EQ(Text(current[0]), "r0");
  EXPECT_EQ(Text(other[0]), "r2");
  ASSERT_TRUE(r->RealCurrentRow(other, 1));
  EXPECT_EQ(Text(current[0]), "r0");
  EXPECT_EQ(Text(other[0]), "r1");
  // The current row itself, packed and written.
  ASSERT_TRUE(r->RealCurrentRow(other, 0));
  EXPECT_EQ(Text(other[0]), "r0");
  r->WritableCurrentRow()[0] = nullptr;
  ASSERT_TRUE(r->RealCurrentRow(other, 0));
  EXPECT_EQ(other[0], nullptr);
  EXPECT_EQ(r->FieldValue(0), nullptr);
}

TEST(ResultPacked, SwapOverPackedAndWrittenRows) {
  auto r = Stored({Column("v", MYSQL_TYPE_VAR_STRING, 8)}, {{"a"}, {"b"}, {"c"}, {"d"}});
  const char big[] = "B";
  r->SetRecNo(1);
  r->SetFieldData(0, reinterpret_cast<const uint8_t*>(big), reinterpret_cast<const uint8_t*>(big) + sizeof big);
  r->SwapCurrentRecord(3);  // written with packed
  EXPECT_EQ(Text(r->FieldValue(0)), "d");
  EXPECT_EQ(r->RecNo(), 1);
  const char dd[] = "D";
  r->SetFieldData(0, reinterpret_cast<const uint8_t*>(dd), reinterpret_cast<const uint8_t*>(dd) + sizeof dd);
  r->SwapCurrentRecord(3);  // written with written
  EXPECT_EQ(Text(r->FieldValue(0)), "B");
  r->SwapCurrentRecord(0);  // written with packed
  r->SwapCurrentRecord(9);  // outside the rows: nothing
  EXPECT_EQ(Rows(*r), (std::vector<std::vector<std::string>>{{"B"}, {"a"}, {"c"}, {"D"}}));
  r->Last();
  r->Prior();
  r->Prior();
  EXPECT_EQ(Text(r->FieldValue(0)), "a");
}

// A row refused keeps nothing: the next row takes the room it had.
TEST(ResultPacked, AMalformedTextRowKeepsNothing) {
  TMysqlResult r(nullptr, rtStored);
  r.SetFieldDefs({Column("a", MYSQL_TYPE_VAR_STRING, 8), Column("b", MYSQL_TYPE_VAR_STRING, 8)});
  const Bytes first = RowPacket({"one", "two"});
  ASSERT_TRUE(r.AppendTextRow(first.data(), first.size()));
  const Bytes good = RowPacket({"xyz", std::nullopt});
  Bytes cut = good;
  cut.pop_back();  // the NULL is missing
  Bytes longer = good;
  longer.push_back(0);
  const Bytes past = {3, 'a', 'b'};
  for (const Bytes& bad : {cut, longer, past, Bytes{0xFF}}) {
    const size_t held = r.BlockManager().BytesHeld();
    bool oom = true;
    EXPECT_FALSE(r.AppendTextRow(bad.data(), bad.size(), &oom));
    EXPECT_FALSE(oom);
    EXPECT_EQ(r.RecordCount(), 1);
    EXPECT_EQ(r.BlockManager().BytesHeld(), held);
  }
  ASSERT_TRUE(r.AppendTextRow(good.data(), good.size()));
  uint8_t** row = nullptr;
  ASSERT_TRUE(r.RealCurrentRow(row, 0));
  // The first row's block: 4 + 3 and 4 + 3 bytes; the next one at the even address after it.
  const uintptr_t end = reinterpret_cast<uintptr_t>(row[1]) + 4 + 3;
  ASSERT_TRUE(r.RealCurrentRow(row, 1));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(row[0]), (end + 1) & ~uintptr_t{1});
  EXPECT_EQ(Text(row[0]), "xyz");
  EXPECT_EQ(row[1], nullptr);
}

// An allocator of odd addresses: what AllocateRow makes of it by default.
class OddArena : public TValueBlockAllocator {
 public:
  uint8_t* AllocateBlock(size_t Size) override {
    if (FUsed + Size + 1 > sizeof FBytes) return nullptr;
    uint8_t* p = FBytes + FUsed + ((reinterpret_cast<uintptr_t>(FBytes + FUsed) & 1) ^ 1);
    FUsed = static_cast<size_t>(p - FBytes) + Size;
    return p;
  }
  alignas(8) uint8_t FBytes[64];
  size_t FUsed = 0;
};

TEST(ResultPacked, TheTailGivenBackIsReused) {
  TBlockManager m;
  uint8_t* a = m.AllocateRow(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) & 1, 0u);
  m.GiveBackTail(a, 10);
  uint8_t* b = m.AllocateBlock(5);
  EXPECT_EQ(b, a + 10);
  uint8_t* c = m.AllocateRow(50);
  EXPECT_EQ(c, a + 16);  // even, after the 5 bytes ending at a + 15
  uint8_t* d = m.AllocateBlock(1);
  m.GiveBackTail(c, 0);  // no longer the last carved: it keeps its room
  EXPECT_EQ(m.AllocateBlock(1), d + 1);
  // A row larger than a quarter of a block gets a block of its own, kept whole.
  const size_t blocks = m.BlocksAllocated();
  uint8_t* big = m.AllocateRow(1 << 20);
  EXPECT_EQ(m.BlocksAllocated(), blocks + 1);
  m.GiveBackTail(big, 10);
  EXPECT_EQ(m.AllocateBlock(1), d + 2);
  // Given back once only.
  uint8_t* e = m.AllocateRow(20);
  m.GiveBackTail(e, 4);
  m.GiveBackTail(e, 0);
  EXPECT_EQ(m.AllocateBlock(1), e + 4);
  // A tail longer than the room is not taken.
  uint8_t* f = m.AllocateRow(8);
  m.GiveBackTail(f, 9);
  EXPECT_EQ(m.AllocateBlock(1), f + 8);

  OddArena odd;
  uint8_t* g = odd.AllocateRow(8);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g) & 1, 0u);
  EXPECT_LE(g + 8, odd.FBytes + odd.FUsed);
}

// ---- values converted on arrival ----------------------------------------------------------

using tarn_test::ArrivedValue;
using tarn_test::kIntegers;

std::unique_ptr<TMysqlResult> StoredOnArrival(std::vector<TMySQLFieldDef> Defs,
                                              const std::vector<memrows::Row>& Rows) {
  auto r = std::make_unique<TMysqlResult>(nullptr, rtStored);
  r->SetFieldDefs(std::move(Defs));
  r->PlanArrival(kIntegers);
  for (const memrows::Row& row : Rows) {
    const TBytes p = RowPacket(row);
    EXPECT_TRUE(r->AppendTextRow(p.data(), p.size()));
  }
  r->StartCursor();
  return r;
}

// Each row's values as text and its converted columns, from the first row on.
std::vector<std::string> Walk(TMysqlResult& R) {
  std::vector<std::string> out;
  for (R.First(); !R.Eof(); R.Next()) {
    std::string line;
    for (Integer c = 0; c < R.fFieldsCount; ++c) {
      const std::optional<Int64> v = ArrivedValue(R, c);
      line += Text(R.FieldValue(c)) + (v ? "=" + std::to_string(*v) : "") + " ";
    }
    out.push_back(line);
  }
  return out;
}

TEST(ResultArrival, ConvertedValuesRideBeforeTheRowsValuesWhichStayAsSent) {
  auto r = StoredOnArrival(
      {Column("i", MYSQL_TYPE_LONG, 11), Column("s", MYSQL_TYPE_VAR_STRING, 20), Column("j", MYSQL_TYPE_LONG, 11)},
      {{"1", "a", "-7"}, {std::nullopt, "b", "bad"}, {"2147483647", std::nullopt, ""}});
  ASSERT_EQ(r->ArrivalSlotCount(), 3u);
  EXPECT_EQ(r->ArrivalSlots()[1].Kind, 0);
  EXPECT_EQ(Walk(*r), (std::vector<std::string>{"1=1 a -7=-7 ", "<null> b bad ", "2147483647=2147483647 <null>  "}));
  // The same rows stored without the plan.
  auto plain = Stored({Column("i", MYSQL_TYPE_LONG, 11), Column("s", MYSQL_TYPE_VAR_STRING, 20),
                       Column("j", MYSQL_TYPE_LONG, 11)},
                      {{"1", "a", "-7"}, {std::nullopt, "b", "bad"}, {"2147483647", std::nullopt, ""}});
  EXPECT_EQ(Rows(*r), Rows(*plain));
  EXPECT_EQ(plain->CurrentLead(), nullptr);
  // Planned after a row was stored: that row has no lead, so none is planned.
  plain->PlanArrival(kIntegers);
  EXPECT_EQ(plain->ArrivalSlotCount(), 0u);
}

// A lead belongs to its row: it moves with it through a sort and a swap, a
// row written into loses it, and it is forgotten when rows are stored
// another way, the columns change or the rows go.
TEST(ResultArrival, ALeadFollowsItsRowAndGoesWhenTheRowOrTheLayoutChanges) {
  const std::vector<memrows::Row> rows = {{"3", "c"}, {"1", "a"}, {"2", "b"}};
  const std::vector<TMySQLFieldDef> defs = {Column("i", MYSQL_TYPE_LONG, 11), Column("s", MYSQL_TYPE_VAR_STRING, 20)};
  auto r = StoredOnArrival(defs, rows);
  r->SortBy({0}, {false}, false);
  EXPECT_EQ(Walk(*r), (std::vector<std::string>{"1=1 a ", "2=2 b ", "3=3 c "}));
  r->SetRecNo(0);
  r->SwapCurrentRecord(2);
  EXPECT_EQ(Walk(*r), (std::vector<std::string>{"3=3 c ", "2=2 b ", "1=1 a "}));
  // Written into: its value is the new one and no lead speaks for it.
  r->SetRecNo(1);
  const uint8_t i32[] = {9, 0, 0, 0};
  r->SetFieldData(0, i32, i32 + 4);
  EXPECT_EQ(r->CurrentLead(), nullptr);
  EXPECT_EQ(Walk(*r), (std::vector<std::string>{"3=3 c ", "9 b ", "1=1 a "}));
  // The leading column kept: its leads stay.
  r->KeepLeadingColumns(1);
  EXPECT_EQ(Walk(*r), (std::vector<std::string>{"3=3 ", "9 ", "1=1 "}));

  auto dropped = StoredOnArrival({Column("s", MYSQL_TYPE_VAR_STRING, 20), Column("i", MYSQL_TYPE_LONG, 11),
                                  Column("t", MYSQL_TYPE_VAR_STRING, 20)},
                                 {{"a", "1", "x"}});
  dropped->DropColumns(0, 1);
  EXPECT_EQ(Walk(*dropped), (std::vector<std::string>{"1 x "}));

  auto other = StoredOnArrival(defs, rows);
  uint8_t* block = nullptr;
  Cardinal lengths[2];
  const TBytes p = RowPacket({"4", "d"});
  ASSERT_TRUE(ParseTextRow(p.data(), p.size(), 2, 0, other->Allocator(), block, lengths));
  ASSERT_TRUE(other->AppendPackedRow(block));
  EXPECT_EQ(Walk(*other), (std::vector<std::string>{"3 c ", "1 a ", "2 b ", "4 d "}));

  auto cleared = StoredOnArrival(defs, rows);
  cleared->ClearData();
  EXPECT_EQ(cleared->ArrivalSlotCount(), 0u);
  const TBytes q = RowPacket({"5", "e"});
  ASSERT_TRUE(cleared->AppendTextRow(q.data(), q.size()));
  cleared->StartCursor();
  EXPECT_EQ(Walk(*cleared), (std::vector<std::string>{"5 e "}));
}

// Past 64 converted columns the rest are read as sent.
TEST(ResultArrival, AtMostSixtyFourColumnsAreConverted) {
  std::vector<TMySQLFieldDef> defs;
  memrows::Row row;
  for (int c = 0; c < 70; ++c) {
    defs.push_back(Column("c" + std::to_string(c), MYSQL_TYPE_LONG, 11));
    row.push_back(std::to_string(c));
  }
  auto r = StoredOnArrival(defs, {row});
  ASSERT_EQ(r->ArrivalSlotCount(), 70u);
  for (Integer c = 0; c < 70; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Text(r->FieldValue(c)), std::to_string(c));
    EXPECT_EQ(ArrivedValue(*r, c), c < 64 ? std::optional<Int64>(c) : std::nullopt);
  }
}

// Results of the same columns share one plan: leaving columns out of one of
// them leaves the other's as it was.
TEST(ResultArrival, ResultsSharingAPlanKeepTheirOwnColumns) {
  const std::vector<TMySQLFieldDef> defs = {Column("i", MYSQL_TYPE_LONG, 11), Column("j", MYSQL_TYPE_LONG, 11)};
  const std::shared_ptr<const TArrivalPlan> plan = MakeArrivalPlan(kIntegers, defs);
  ASSERT_NE(plan, nullptr);
  std::unique_ptr<TMysqlResult> r[2];
  for (auto& one : r) {
    one = std::make_unique<TMysqlResult>(nullptr, rtStored);
    one->SetFieldDefs(defs);
    one->PlanArrival(plan);
    const TBytes p = RowPacket({"1", "2"});
    ASSERT_TRUE(one->AppendTextRow(p.data(), p.size()));
    one->StartCursor();
  }
  r[0]->KeepLeadingColumns(1);
  EXPECT_EQ(Walk(*r[0]), (std::vector<std::string>{"1=1 "}));
  EXPECT_EQ(Walk(*r[1]), (std::vector<std::string>{"1=1 2=2 "}));
  EXPECT_EQ(plan->Columns.size(), 2u);
  // A plan made for other columns is not taken.
  TMysqlResult other(nullptr, rtStored);
  other.SetFieldDefs({Column("i", MYSQL_TYPE_LONG, 11)});
  other.PlanArrival(plan);
  EXPECT_EQ(other.ArrivalSlotCount(), 0u);
  // Nothing to convert: no plan.
  EXPECT_EQ(MakeArrivalPlan(kIntegers, {Column("s", MYSQL_TYPE_VAR_STRING, 20)}), nullptr);
}

}  // namespace
