// The write-back statements without a server: literals of every slot type,
// the table and the column names a statement writes (a table cursor, a join,
// aliases), the all-columns condition of a table without key, the field
// events, and the refusals (NaN, oversized blobs, columns of another table,
// rows that cannot be identified). Expected statements are written by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/TarnCP.h"
#include "framework/db/Params.h"
#include "test_engine_Fields_support.h"
#include "tests/support/ClientPeer.h"

using namespace tarn;
using namespace tarn::fieldtest;

namespace {

// Bits of a MySQL column's flags, combined with | when a column is described. The tests below
// write two more as bare numbers: 2 for a primary key and 256 for an ENUM.
constexpr Cardinal kNotNull = 1, kBlob = 16, kUnsigned = 32, kBinary = 128, kSet = 2048;

// Fixture for statements built from rows that are served from memory. The usual order in a test is
// Open, then Key if the table has one, Read for the old and new buffers, Untouch and Touch to
// choose the changed fields, and last one of the Get...SQL calls with Table(). Open empties the
// index list, so a key added before it is lost.
class WriteSQL : public CursorFixture {
 public:
  // Set after the base fixture's own values. 101106 reads as 10.11.6, new enough for the x'..'
  // form of binary literals; the character set is the one the conditions name in CONVERT(... USING
  // utf8mb4).
  void SetUp() override {
    CursorFixture::SetUp();
    conn.FServerVersion = 101106;
    conn.FResultsCharSetName = "utf8mb4";
  }
  // The result's rows; the cursor knows no index until Key adds one. The
  // table's columns are the result's columns of that table, unless the test
  // answers SHOW FULL COLUMNS itself.
  void Open(std::vector<TMySQLFieldDef> Defs, const std::vector<std::vector<Cell>>& Rows) {
    if (!ownColumns) {
      std::vector<std::vector<Cell>> columns;
      // Expressions have no original table and are left out. Character set 63 is binary, for which
      // the server gives no collation, hence the NULL cell.
      for (const TMySQLFieldDef& d : Defs)
        if (!d.org_table.empty())
          columns.push_back({d.org_table, d.org_name, d.charsetnr == 63 ? Cell() : Cell("utf8mb4_general_ci")});
      // Kept from the first Open only. On a second Open src.OnQuery is already the wrapper made
      // here; storing that would make it call itself without end.
      if (!describeQuery) describeQuery = src.OnQuery;
      src.OnQuery = [this, columns](const String& SQL) -> std::unique_ptr<TMysqlResult> {
        if (SQL.rfind("SHOW FULL COLUMNS FROM ", 0) != 0) return describeQuery(SQL);
        std::vector<std::vector<Cell>> rows;
        // A table's rows are given when the statement ends in its quoted name, so `t` and `d`.`t`
        // both match table t. The length test comes first because the subtraction for substr would
        // otherwise wrap around.
        for (const auto& c : columns)
          if (SQL.size() >= c[0]->size() + 2 && SQL.substr(SQL.size() - c[0]->size() - 2) == "`" + *c[0] + "`")
            rows.push_back({c[1], c[2]});
        return memrows::Stored({Col("Field", MYSQL_TYPE_VAR_STRING, 64), Col("Collation", MYSQL_TYPE_VAR_STRING, 64)}, rows);
      };
    }
    CursorFixture::Open(std::move(Defs), Rows);
    // Done after the base Open, so that indexes it may have found are dropped. FUpdated makes the
    // empty list count as up to date.
    cur->FIndexDescs->Clear();
    cur->FIndexDescs->FUpdated = true;
  }
  bool ownColumns = false;
  std::function<std::unique_ptr<TMysqlResult>(const String&)> describeQuery;
  void Key(const String& Name, const String& Fields, bool Primary) {
    cur->FIndexDescs->SetIndex(Name, Fields, Primary, true, false);
  }
  // N counts from 1. A field object works on the buffer last given to SetBuffer, which is why the
  // helpers bind it before they use it.
  TMySQLField* Field(Integer N) { return Result().FFieldDescs->GetField(N); }
  // Marks field N of Buf written (as PutField does) without changing it.
  void Touch(Bytes& Buf, Integer N, bool Null = false) {
    TMySQLField* f = Field(N);
    f->SetBuffer(Buf.data());
    f->SetChanged(true);
    f->SetNull(Null);
  }
  // Every field of Buf unchanged.
  void Untouch(Bytes& Buf) {
    // Updates write only fields marked as changed, so tests clear all the marks here and then
    // touch the fields they mean to write.
    for (Integer i = 1; i <= Result().fFieldsCount; ++i) {
      Field(i)->SetBuffer(Buf.data());
      Field(i)->SetChanged(false);
    }
  }
  // A written value of blob field N.
  void PutBlob(Bytes& Buf, Integer N, const std::string& Data) {
    // Writes from offset 0. The length is passed separately, so the data may hold zero bytes. The
    // tests follow it with Touch, which marks the field as changed.
    cur->PutBlob(Buf.data(), static_cast<Word>(N), 0, static_cast<Integer>(Data.size()),
                 const_cast<char*>(Data.data()));
  }
  String Table() { return cur->GetCommonTable(); }
  Word Code(const std::function<void()>& F) { return CodeOf(F); }
};

}  // namespace

// One column per slot type, some with a value at the edge of its range, such as 65535 unsigned or
// all 64 bits set. The last column is NULL and is missing from both the name list and the values,
// so the statement has 12 of the 13 columns.
TEST_F(WriteSQL, InsertWritesEveryTypeAsItsLiteral) {
  Open({Col("id", MYSQL_TYPE_LONG, 11, kNotNull), Col("s", MYSQL_TYPE_VAR_STRING, 40), Col("d", MYSQL_TYPE_DOUBLE, 22), Col("f", MYSQL_TYPE_FLOAT, 12),
        Col("n", MYSQL_TYPE_NEWDECIMAL, 12, 0, 63, 2), Col("dt", MYSQL_TYPE_DATETIME, 23, 0, 63, 3), Col("da", MYSQL_TYPE_DATE, 10),
        Col("tm", MYSQL_TYPE_TIME, 10), Col("u", MYSQL_TYPE_LONGLONG, 20, kUnsigned), Col("sm", MYSQL_TYPE_SHORT, 6, kUnsigned),
        Col("bt", MYSQL_TYPE_BIT, 64, kUnsigned), Col("bin", MYSQL_TYPE_VAR_STRING, 8, kBinary, 63), Col("nul", MYSQL_TYPE_LONG, 11)},
       {{"-7", "it's \\ a\ttab\nnew\rline", "1E-300", "0.1", "12345.50",
         "2024-02-29 13:45:30.125", "2024-02-29", "-838:59:59", "18446744073709551615", "65535",
         "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\x01\xFF" "ab", std::nullopt}});
  Bytes b = Read();
  // 13:45:30.125 in the slot, as the read side carries milliseconds.
  const double dt = 45351 + (49530 + 0.125) / 86400;
  // FieldValue points into the buffer bound last, and the value starts one byte in. The double
  // counts days: 45351 is 2024-02-29, and 13:45:30 is 49530 seconds, to which 0.125 is added
  // before dividing by the 86400 of a day.
  Field(6)->SetBuffer(b.data());
  std::memcpy(Field(6)->FieldValue() + 1, &dt, 8);
  // The text contains a backslash, so the whole of it becomes a hex literal: 27 is the quote, 5C
  // the backslash, 09, 0A and 0D the tab and the line ends. Numbers are written without quotes,
  // and the decimal 12345.50 keeps its last zero.
  EXPECT_EQ(cur->GetInsertSQL(Table(), b.data()),
            "INSERT INTO `t` (`id`, `s`, `d`, `f`, `n`, `dt`, `da`, `tm`, `u`, `sm`, `bt`, `bin`) "
            "VALUES (-7, _utf8mb4 X'69742773205C2061097461620A6E65770D6C696E65', 1E-300, 0.1, 12345.50, "
            "'2024-02-29 13:45:30.125', '2024-02-29', '-838:59:59', 18446744073709551615, 65535, "
            "18446744073709551615, x'01FF6162')");
}

TEST_F(WriteSQL, SetBooleanEnumAndEscapingFollowTheColumnAndTheSession) {
  // The result's columns only say that they are a SET or an ENUM; the members, and so the bit
  // values and the Boolean letters, come from this answer.
  src.describe = {{"st", "set('a','b','c')", "YES", "", std::nullopt, ""},
                  {"yn", "enum('y','n')", "YES", "", std::nullopt, ""},
                  {"tf", "enum('F','T')", "YES", "", std::nullopt, ""}};
  Open({Col("st", MYSQL_TYPE_STRING, 5, kSet), Col("yn", MYSQL_TYPE_STRING, 1, 256), Col("tf", MYSQL_TYPE_STRING, 1, 256), Col("q", MYSQL_TYPE_VAR_STRING, 10)},
       {{"a,b", "n", "T", "a'b"}, {"c", "y", "F", "x"}});
  // "a,b" has the first and second member, bits 1 and 2, which gives the 3 in the INSERT.
  Bytes b = Read();
  // SET as its bit mask in INSERT; a Boolean ENUM as its own member letter.
  EXPECT_EQ(cur->GetInsertSQL(Table(), b.data()),
            "INSERT INTO `t` (`st`, `yn`, `tf`, `q`) VALUES (3, 'n', 'T', 'a''b')");
  Bytes n = Read(1);
  // Column q differs between the two rows but is not touched, so it stays out of the SET list. The
  // condition still compares it with the old value, the quote in it doubled.
  Untouch(n);
  Touch(n, 1);
  Touch(n, 2);
  Touch(n, 3);
  // SET as its text elsewhere; the old row found by all its columns.
  EXPECT_EQ(cur->GetUpdateSQL(Table(), b.data(), n.data()),
            "UPDATE `t` SET `st`='c', `yn`='y', `tf`='F' WHERE BINARY CONVERT(`st` USING utf8mb4)='a,b' "
            "AND `yn`='n' AND `tf`='T' AND BINARY CONVERT(`q` USING utf8mb4)='a''b' LIMIT 1");
}

TEST_F(WriteSQL, TextOfAnEightBitConnectionIsDecodedBeforeEscaping) {
  src.Utf8 = false;
  src.Codec = TTextCodec::ForServerCharset("latin1");
  ASSERT_NE(src.Codec, nullptr);
  // E9 is an e with an acute accent in latin1 and becomes C3 A9 in the statement. The quote in the
  // value is doubled, and with the closing quote the literal ends in three.
  Open({Col("s", MYSQL_TYPE_VAR_STRING, 10, 0, 8)}, {{"caf\xE9'"}});
  Bytes b = Read();
  // The statement is UTF-8; the client encodes it back to the same byte.
  EXPECT_EQ(cur->GetInsertSQL(Table(), b.data()), "INSERT INTO `t` (`s`) VALUES ('caf\xC3\xA9''')");
}

TEST_F(WriteSQL, BlobsAreHexOrTextAndNeverEmptyLiterals) {
  Open({Col("id", MYSQL_TYPE_LONG, 11, kNotNull | 2), Col("b", MYSQL_TYPE_BLOB, 65535, kBlob | kBinary, 63),
        Col("m", MYSQL_TYPE_BLOB, 65535, kBlob)},
       {{"1", "old", "old"}});
  Bytes b = Read();
  Bytes n = b;
  Untouch(n);
  PutBlob(n, 2, std::string("\x00\x01\xFF", 3));
  PutBlob(n, 3, "it's \xC3\xA4");
  Touch(n, 2);
  Touch(n, 3);
  const String sql = cur->GetUpdateSQL(Table(), b.data(), n.data());
  EXPECT_EQ(sql.substr(0, sql.find(" WHERE")), "UPDATE `t` SET `b`=x'0001FF', `m`='it''s \xC3\xA4'");
  // An empty written value is x'' or '' (not NULL, not a missing literal).
  cur->TruncateBlob(n.data(), 2, 0);
  cur->TruncateBlob(n.data(), 3, 0);
  const String empty = cur->GetUpdateSQL(Table(), b.data(), n.data());
  EXPECT_EQ(empty.substr(0, empty.find(" WHERE")), "UPDATE `t` SET `b`=x'', `m`=''");
  // Servers before 4.0 take the 0x form, which has no empty value.
  conn.FServerVersion = 32300;
  // The version is kept on the connection as the number 32300 and on the client as three parts.
  // Both are changed, so that they agree on 3.23.0 whichever is asked.
  tarn::TMysqlClientTestPeer::ServerVersion(*conn.FHandle) = {3, 23, 0};
  const String oldEmpty = cur->GetUpdateSQL(Table(), b.data(), n.data());
  EXPECT_EQ(oldEmpty.substr(0, oldEmpty.find(", `m`")), "UPDATE `t` SET `b`=''");
  PutBlob(n, 2, "\x01");
  const String old = cur->GetUpdateSQL(Table(), b.data(), n.data());
  EXPECT_EQ(old.substr(0, old.find(", `m`")), "UPDATE `t` SET `b`=0x01");
}

// A TINYBLOB holds 255 bytes and 256 are written. PutBlob accepts them; the error comes only when
// the statement is built. Its text is compared as well, hence the try block.
TEST_F(WriteSQL, ABlobLargerThanItsColumnIsRefused) {
  Open({Col("b", MYSQL_TYPE_TINY_BLOB, 255, kBlob | kBinary, 63)}, {{"x"}});
  Bytes b = Read();
  Untouch(b);
  PutBlob(b, 1, std::string(256, 'a'));
  Touch(b, 1);
  try {
    cur->GetInsertSQL(Table(), b.data());
    FAIL() << "no error";
  } catch (const EMySQLException& e) {
    EXPECT_EQ(e.GetNativeErrorMsg(), "Data size exceeds maximum blob field size");
  }
}

// SQL has no number literal for NaN or the infinities. The value is put straight into the row
// slot, and building the statement must raise DBIERR_INVALIDPARAM.
TEST_F(WriteSQL, NotANumberHasNoLiteral) {
  Open({Col("d", MYSQL_TYPE_DOUBLE, 22)}, {{"1"}});
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    Bytes b = Read();
    std::memcpy(Field(1)->FieldValue() + 1, &v, 8);
    EXPECT_EQ(Code([&] { cur->GetInsertSQL(Table(), b.data()); }), DBIERR_INVALIDPARAM) << v;
  }
}

// Without a key the row is found by comparing all its columns. Text goes through BINARY CONVERT,
// so letter case and the trailing space of column s count; NULL is asked for with IS NULL, and
// LIMIT 1 keeps a duplicate row from being deleted as well.
TEST_F(WriteSQL, KeylessConditionComparesEveryColumnExactly) {
  // The lengths lie on both sides of a limit: 1024 bytes are still written out in the condition,
  // 1025 are compared by their SHA2 digest. Changing the fill characters or the longer length
  // means new digests in the expected text.
  const std::string x1024(1024, 'x'), x1025(1025, 'x'), b1025(1025, '\x01');
  Open({Col("i", MYSQL_TYPE_LONG, 11), Col("d6", MYSQL_TYPE_DATETIME, 26, 0, 63, 6), Col("d3", MYSQL_TYPE_DATETIME, 23, 0, 63, 3),
        Col("t6", MYSQL_TYPE_TIME, 17, 0, 63, 6), Col("nn", MYSQL_TYPE_VAR_STRING, 10, kNotNull), Col("z", MYSQL_TYPE_VAR_STRING, 10),
        Col("f", MYSQL_TYPE_FLOAT, 12), Col("s", MYSQL_TYPE_VAR_STRING, 10), Col("vb", MYSQL_TYPE_VAR_STRING, 4, kBinary, 63),
        Col("bl", MYSQL_TYPE_BLOB, 65535, kBlob | kBinary, 63), Col("be", MYSQL_TYPE_BLOB, 65535, kBlob | kBinary, 63),
        Col("bg", MYSQL_TYPE_BLOB, 65535, kBlob | kBinary, 63), Col("m", MYSQL_TYPE_BLOB, 65535, kBlob),
        Col("ml", MYSQL_TYPE_BLOB, 65535, kBlob), Col("mg", MYSQL_TYPE_BLOB, 65535, kBlob), Col("n", MYSQL_TYPE_NEWDECIMAL, 12, 0, 63, 2)},
       {{"1", "2024-01-01 00:00:00.000001", "2024-01-01 00:00:00.500", "-01:00:00.000002", "a",
         std::nullopt, std::nullopt, "caf\xC3\xA9 ", std::string("a\0b", 3), std::string("\x00\xFF", 2),
         "", b1025, "it's", x1024, x1025, "12345.50"}});
  Bytes b = Read();
  const double half = 45292 + 0.5 / 86400;  // 2024-01-01 00:00:00.500
  Field(3)->SetBuffer(b.data());
  std::memcpy(Field(3)->FieldValue() + 1, &half, 8);
  // Digests by sha256sum of 1025 bytes 0x01 and of 1025 'x'.
  EXPECT_EQ(cur->GetDeleteSQL(Table(), b.data()),
            "DELETE FROM `t` WHERE `i`=1 AND `d6`='2024-01-01 00:00:00.000001' AND "
            "`d3`='2024-01-01 00:00:00.500' AND `t6`='-01:00:00.000002' AND "
            "BINARY CONVERT(`nn` USING utf8mb4)='a' AND `z` IS NULL AND `f` IS NULL AND "
            "BINARY CONVERT(`s` USING utf8mb4)='caf\xC3\xA9 ' AND `vb`=x'610062' AND "
            "`bl`=x'00FF' AND `be`='' AND "
            "SHA2(`bg`, 256)='dac90dfc2ed7a188456dd23a7b89f16056a5c02eb64cf1301640065c74e38ed3' AND "
            "BINARY CONVERT(`m` USING utf8mb4)='it''s' AND "
            "BINARY CONVERT(`ml` USING utf8mb4)='" + x1024 + "' AND "
            "SHA2(BINARY CONVERT(`mg` USING utf8mb4), 256)="
            "'c6d8e9905300876046729949cc95c2385221270d389176f7234fe7ac00c4e430' AND "
            "`n`=12345.50 LIMIT 1");
  // A NOT NULL column the cursor shows as NULL (a zero date) holds the zero value.
  Touch(b, 5, true);
  // IS NULL would not fit a column declared NOT NULL, so nn is compared with an empty text. z may
  // be NULL and keeps IS NULL.
  const String sql = cur->GetDeleteSQL(Table(), b.data());
  EXPECT_NE(sql.find(" AND `nn`='' AND `z` IS NULL"), String::npos) << sql;
}

// A delete by all columns is refused when one of them cannot be compared exactly, since it could
// then hit another row. A '?' matters because the server sends it for a character the connection's
// set does not have: one that was read may stand for something else, unless the connection can
// carry all that the column can hold.
TEST_F(WriteSQL, KeylessRowsThatCannotBeComparedExactlyAreRefused) {
  ownColumns = true;
  struct Case {
    const char* What;
    const char* Connection;
    bool Answer;               // the server answers SHOW FULL COLUMNS
    Cell LCollation;           // the collation the server gives column l
    bool Extra;                // the table has a column the result lacks
    Cell F, V, L, U;
    const char* Refused;       // the error, or nullptr
  } cases[] = {
      {"a FLOAT value", "utf8mb4", true, "latin1_swedish_ci", false, "0.1", "a", "b", "c",
       "column \"f\" cannot be compared exactly"},
      {"a NULL FLOAT", "utf8mb4", true, "latin1_swedish_ci", false, std::nullopt, "a", "b", "c", nullptr},
      {"'?' over a connection that carries every character", "utf8mb4", true, "latin1_swedish_ci",
       false, std::nullopt, "?", "?", "?", nullptr},
      {"no '?' over a narrower connection", "utf8mb3", true, "latin1_swedish_ci", false, std::nullopt,
       "a", "b", "c", nullptr},
      {"'?' of a utf8mb4 column over utf8mb3", "utf8mb3", true, "latin1_swedish_ci", false,
       std::nullopt, "a?", "b", "c", "column \"v\" cannot be compared exactly"},
      {"'?' of latin1 and utf8mb3 columns over utf8", "utf8", true, "latin1_swedish_ci", false,
       std::nullopt, "a", "b?", "?", nullptr},
      {"'?' of a utf8mb3 column over latin1", "latin1", true, "latin1_swedish_ci", false,
       std::nullopt, "a", "b", "?", "column \"u\" cannot be compared exactly"},
      {"'?' of a column whose set is not known", "utf8mb3", true, std::nullopt, false, std::nullopt,
       "a", "?", "c", "column \"l\" cannot be compared exactly"},
      {"a column of the table that the result lacks", "utf8mb4", true, "latin1_swedish_ci", true,
       std::nullopt, "a", "b", "c", "column \"x\" is not read"},
      {"the table's columns unknown", "utf8mb4", false, "latin1_swedish_ci", false, std::nullopt, "a",
       "b", "c", "the columns of `t` cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The same name is used to judge a '?' and as the target of CONVERT. With utf8mb3 a '?' in
    // column v, which is utf8mb4, is refused; with utf8 a '?' in l (latin1) or u (utf8mb3) passes,
    // since that set holds all their characters.
    conn.FResultsCharSetName = c.Connection;
    std::vector<std::vector<Cell>> columns = {{"f", std::nullopt}, {"v", "utf8mb4_general_ci"},
                                              {"l", c.LCollation}, {"u", "utf8mb3_general_ci"}};
    if (c.Extra) columns.push_back({"x", std::nullopt});
    src.OnQuery = [&](const String&) -> std::unique_ptr<TMysqlResult> {
      if (!c.Answer) return nullptr;
      return memrows::Stored({Col("Field", MYSQL_TYPE_VAR_STRING, 64), Col("Type", MYSQL_TYPE_VAR_STRING, 64), Col("Collation", MYSQL_TYPE_VAR_STRING, 64)},
                             [&] {
                               std::vector<std::vector<Cell>> rows;
                               for (const auto& r : columns) rows.push_back({r[0], "t", r[1]});
                               return rows;
                             }());
    };
    // The cursor remembers a table's columns between calls. Without this the next case would be
    // judged by the columns of the one before.
    cur->FTableColumnsOf.clear();
    Open({Col("f", MYSQL_TYPE_FLOAT, 12), Col("v", MYSQL_TYPE_VAR_STRING, 40), Col("l", MYSQL_TYPE_VAR_STRING, 10), Col("u", MYSQL_TYPE_VAR_STRING, 30)},
         {{c.F, c.V, c.L, c.U}});
    Bytes b = Read();
    // Drops what was asked so far, so that the count below covers the two GetDeleteSQL calls
    // alone.
    src.Queries.clear();
    try {
      const String sql = cur->GetDeleteSQL(Table(), b.data());
      EXPECT_EQ(c.Refused, nullptr) << sql;
      EXPECT_NE(sql.find(String("BINARY CONVERT(`v` USING ") + c.Connection + ")"), String::npos) << sql;
    } catch (const EMySQLException& e) {
      ASSERT_NE(c.Refused, nullptr) << e.GetNativeErrorMsg();
      EXPECT_EQ(e.BDEErrorCode(), DBIERR_NOTSUPPORTED);
      EXPECT_EQ(e.GetNativeErrorMsg(), String("The row cannot be identified: ") + c.Refused);
    }
    // The table's columns are read once; a failed read is asked again.
    EXPECT_EQ(Code([&] { cur->GetDeleteSQL(Table(), b.data()); }), c.Refused ? DBIERR_NOTSUPPORTED : 0);
    EXPECT_EQ(src.Queries.size(), c.Answer ? 1u : 2u);
    for (const String& q : src.Queries) EXPECT_EQ(q, "SHOW FULL COLUMNS FROM `t`");
    // A refresh writes nothing: it leaves out what it cannot compare.
    const String refresh = cur->GetRefreshRecordSQL(Table(), b.data());
    EXPECT_EQ(refresh.rfind("SELECT `f`, `v`, `l`, `u` FROM `t` WHERE ", 0), 0u) << refresh;
  }
}

// Both events get the name with its backticks, and the handlers compare and answer with them. A
// column refused by the check disappears from the INSERT and also from the conditions; a renamed
// one is renamed in all three statements.
TEST_F(WriteSQL, FieldEventsRemoveAndRenameColumns) {
  Open({Col("a", MYSQL_TYPE_LONG, 11), Col("b", MYSQL_TYPE_LONG, 11), Col("c", MYSQL_TYPE_LONG, 11)}, {{"1", "2", "3"}});
  std::vector<String> asked;
  cur->FOnCheckSQLField = [&](TObject*, const String& Name, bool& Allow) {
    asked.push_back(Name);
    Allow = Name != "`b`";
  };
  cur->FOnGetSQLFldName = [](TObject*, String& Name) {
    if (Name == "`c`") Name = "`cc`";
  };
  Bytes b = Read();
  EXPECT_EQ(cur->GetInsertSQL(Table(), b.data()), "INSERT INTO `t` (`a`, `cc`) VALUES (1, 3)");
  // One INSERT asks once for each column, in order and by its own name: `c` and not the
  // replacement `cc`. This has to be checked before the next statement, which would add to the
  // list.
  EXPECT_EQ(asked, (std::vector<String>{"`a`", "`b`", "`c`"}));
  EXPECT_EQ(cur->GetDeleteSQL(Table(), b.data()), "DELETE FROM `t` WHERE `a`=1 AND `cc`=3 LIMIT 1");
  EXPECT_EQ(cur->GetRefreshRecordSQL(Table(), b.data()),
            "SELECT `a`, `cc` FROM `t` WHERE `a`=1 AND `cc`=3");
}

// The result joins t1 and t2 and has a calculated column. Statements go to t1, the table right
// behind FROM, and use the original column name, s for label. The condition and the refresh leave
// out the columns that are not from t1.
TEST_F(WriteSQL, AQueryWritesItsTableByItsOwnColumnNames) {
  std::vector<TMySQLFieldDef> defs = {Col("id", MYSQL_TYPE_LONG, 11), Col("label", MYSQL_TYPE_VAR_STRING, 20), Col("x", MYSQL_TYPE_LONG, 11),
                                      Col("n", MYSQL_TYPE_LONGLONG, 21)};
  defs[0].Table = "a";
  defs[0].org_table = "t1";
  defs[1].Table = "a";
  defs[1].org_table = "t1";
  defs[1].org_name = "s";
  defs[2].Table = "b";
  defs[2].org_table = "t2";
  defs[3].Table = defs[3].org_table = defs[3].org_name = "";  // COUNT(*) AS n
  cur->SQLQuery = "SELECT a.id, a.s AS label, b.x, COUNT(*) AS n FROM t1 a JOIN t2 b ON b.id = a.id";
  cur->isQuery = true;
  Open(std::move(defs), {{"1", "one", "9", "1"}, {"1", "uno", "8", "2"}});
  EXPECT_EQ(Table(), "`d`.`t1`");
  Bytes o = Read(0);
  Bytes n = Read(1);
  Untouch(n);
  Touch(n, 2);
  EXPECT_EQ(cur->GetUpdateSQL(Table(), o.data(), n.data()),
            "UPDATE `d`.`t1` SET `s`='uno' WHERE `id`=1 AND BINARY CONVERT(`s` USING utf8mb4)='one' "
            "LIMIT 1");
  EXPECT_EQ(cur->GetRefreshRecordSQL(Table(), o.data()),
            "SELECT `id`, `s` FROM `d`.`t1` WHERE `id`=1 AND BINARY CONVERT(`s` USING utf8mb4)='one'");
  // A column of the other table, or an expression, is refused, not written elsewhere.
  for (Integer k : {3, 4}) {
    Untouch(n);
    Touch(n, k);
    EXPECT_EQ(Code([&] { cur->GetUpdateSQL(Table(), o.data(), n.data()); }), DBIERR_TABLEREADONLY) << k;
  }
  // An insert of this row would also carry x and n, so it is refused as a whole.
  EXPECT_EQ(Code([&] { cur->GetInsertSQL(Table(), o.data()); }), DBIERR_TABLEREADONLY);
}

TEST_F(WriteSQL, NothingToWriteAndNothingToIdentify) {
  Open({Col("id", MYSQL_TYPE_LONG, 11), Col("bl", MYSQL_TYPE_BLOB, 65535, kBlob | kBinary, 63)}, {{"1", "x"}});
  Bytes o = Read();
  Bytes n = Read();
  Untouch(n);
  // No changed field: nothing to send.
  EXPECT_EQ(cur->GetUpdateSQL(Table(), o.data(), n.data()), "");
  // An all-NULL record is still inserted: the server fills or refuses it.
  Bytes w(static_cast<size_t>(cur->GetWorkBufferSize()), 0xEE);
  // The buffer was filled with EE bytes, so the empty INSERT below shows that InitRecord itself
  // made the fields NULL. It also makes this buffer the cursor's current one.
  cur->InitRecord(w.data());
  EXPECT_EQ(cur->FCurrentBuffer, w.data());
  EXPECT_EQ(cur->GetInsertSQL(Table(), w.data()), "INSERT INTO `t` () VALUES ()");
  EXPECT_EQ(Code([&] { cur->InitRecord(nullptr); }), DBIERR_INVALIDPARAM);
  // Without a column left to compare the row cannot be found; a blob is compared.
  cur->FOnCheckSQLField = [](TObject*, const String& Name, bool& Allow) { Allow = Name != "`id`"; };
  EXPECT_EQ(cur->GetDeleteSQL(Table(), o.data()), "DELETE FROM `t` WHERE `bl`=x'78' LIMIT 1");
  cur->FOnCheckSQLField = [](TObject*, const String&, bool& Allow) { Allow = false; };
  // A DELETE without a condition could hit any row, so this raises. The refresh only reads, and
  // gives an empty text that its caller has to recognise.
  EXPECT_EQ(Code([&] { cur->GetDeleteSQL(Table(), o.data()); }), DBIERR_NOTSUPPORTED);
  EXPECT_EQ(cur->GetRefreshRecordSQL(Table(), o.data()), "");
}

// ---- parameter values for update objects ---------------------------------------------------

TEST_F(WriteSQL, FieldValuesIntoParametersByType) {
  src.describe = {{"st", "set('a','b','c')", "YES", "", std::nullopt, ""}};
  Open({Col("Id", MYSQL_TYPE_LONG, 11), Col("s", MYSQL_TYPE_VAR_STRING, 10), Col("st", MYSQL_TYPE_STRING, 5, kSet), Col("d", MYSQL_TYPE_DOUBLE, 22),
        Col("sm", MYSQL_TYPE_SHORT, 6), Col("u", MYSQL_TYPE_LONGLONG, 20, kUnsigned), Col("da", MYSQL_TYPE_DATE, 10), Col("m", MYSQL_TYPE_BLOB, 65535, kBlob),
        Col("z", MYSQL_TYPE_LONG, 11)},
       {{"7", "r\xC3\xA4", "a,c", "2.5", "-3", "18446744073709551615", "2024-02-29", "memo", std::nullopt}});
  Bytes b = Read();
  TParam p;
  cur->FieldValueFromBuffer(b.data(), "ID", p, true);  // letter case does not matter
  EXPECT_EQ(p.DataType(), ftInteger);
  EXPECT_EQ(p.AsInteger(), 7);
  cur->FieldValueFromBuffer(b.data(), "s", p, true);
  EXPECT_EQ(p.AsString(), "r\xC3\xA4");
  cur->FieldValueFromBuffer(b.data(), "st", p, true);
  EXPECT_EQ(p.AsInteger(), 5);  // members 1 and 3
  cur->FieldValueFromBuffer(b.data(), "d", p, true);
  EXPECT_EQ(p.AsFloat(), 2.5);
  cur->FieldValueFromBuffer(b.data(), "sm", p, true);
  EXPECT_EQ(p.AsInteger(), -3);
  cur->FieldValueFromBuffer(b.data(), "u", p, true);
  EXPECT_EQ(p.DataType(), ftLargeint);
  // Read as unsigned through Value(): the number is above the largest signed 64-bit integer,
  // though the type says ftLargeint.
  EXPECT_EQ(p.Value().AsUInt64(), 18446744073709551615ull);
  cur->FieldValueFromBuffer(b.data(), "da", p, true);
  EXPECT_EQ(p.AsDateTime(), 45351);
  cur->FieldValueFromBuffer(b.data(), "m", p, true);  // not written: the server's value
  EXPECT_EQ(p.DataType(), ftMemo);
  EXPECT_EQ(p.AsString(), "memo");
  // Written empty it is an empty value; only a NULL put makes it NULL.
  cur->TruncateBlob(b.data(), 8, 0);
  cur->FieldValueFromBuffer(b.data(), "m", p, true);
  EXPECT_FALSE(p.IsNull());
  EXPECT_EQ(p.DataType(), ftMemo);
  EXPECT_EQ(p.AsString(), "");
  cur->PutField(8, b.data(), nullptr);
  cur->FieldValueFromBuffer(b.data(), "m", p, true);
  EXPECT_TRUE(p.IsNull());
  cur->FieldValueFromBuffer(b.data(), "z", p, true);
  EXPECT_TRUE(p.IsNull());
  p.SetAsString("kept");
  cur->FieldValueFromBuffer(b.data(), "nope", p, true);
  EXPECT_EQ(p.AsString(), "kept");
}

TEST_F(WriteSQL, OldValuesComeFromTheStoredRowByAnyLetterCase) {
  Open({Col("Id", MYSQL_TYPE_LONG, 11), Col("s", MYSQL_TYPE_VAR_STRING, 10), Col("b", MYSQL_TYPE_BLOB, 65535, kBlob | kBinary, 63)},
       {{"7", "old", std::string("\x00\x01", 2)}});
  Bytes b = Read();
  Bytes n = b;
  Untouch(n);
  // An unchanged field without FromBuffer is the value read from the server.
  TParam p;
  cur->FieldValueFromBuffer(n.data(), "s", p, false);
  EXPECT_EQ(p.AsString(), "old");
  // FieldOldValue takes no buffer: it answers from the row the cursor holds, whatever was done to
  // n.
  cur->FieldOldValue("ID", p);
  EXPECT_EQ(p.AsString(), "7");
  cur->FieldOldValue("B", p);
  EXPECT_EQ(p.AsBytes(), (TBytes{0, 1}));
  p.SetAsString("kept");
  cur->FieldOldValue("none", p);
  EXPECT_EQ(p.AsString(), "kept");
}

// A primary or unique key identifies the row only if its columns are NOT NULL, since a unique
// index allows several rows with NULL. Such a key gives a short condition on its columns, without
// BINARY and without LIMIT; otherwise all columns are compared.
TEST_F(WriteSQL, TheRowIsIdentifiedByAKeyWhoseColumnsAreNeverNull) {
  const auto defs = [] {
    return std::vector<TMySQLFieldDef>{Col("a", MYSQL_TYPE_LONG, 11, kNotNull), Col("b", MYSQL_TYPE_LONG, 11), Col("c", MYSQL_TYPE_VAR_STRING, 10, kNotNull),
                                       Col("v", MYSQL_TYPE_VAR_STRING, 10)};
  };
  const std::vector<std::vector<Cell>> rows = {{"1", std::nullopt, "x", "old"}, {"1", std::nullopt, "x", "new"}};
  struct Case {
    const char* What;
    std::function<void(WriteSQL&)> Keys;
    const char* Where;
  } cases[] = {
      {"primary key", [](WriteSQL& T) { T.Key("PRIMARY", "a", true); }, " WHERE `a`=1"},
      {"unique key with a nullable column",
       [](WriteSQL& T) { T.Key("ub", "a;b", false); },
       " WHERE `a`=1 AND `b` IS NULL AND BINARY CONVERT(`c` USING utf8mb4)='x' AND "
       "BINARY CONVERT(`v` USING utf8mb4)='old' LIMIT 1"},
      {"a later unique key without one",
       [](WriteSQL& T) {
         // b may be NULL, so ub is passed over and uc is taken. The condition follows the key's
         // own order, c before a.
         T.Key("ub", "b", false);
         T.Key("uc", "c;a", false);
       },
       " WHERE `c`='x' AND `a`=1"},
      {"no key", [](WriteSQL&) {},
       " WHERE `a`=1 AND `b` IS NULL AND BINARY CONVERT(`c` USING utf8mb4)='x' AND "
       "BINARY CONVERT(`v` USING utf8mb4)='old' LIMIT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Open(defs(), rows);
    c.Keys(*this);
    Bytes o = Read(0);
    Bytes n = Read(1);
    Untouch(n);
    Touch(n, 4);
    EXPECT_EQ(cur->GetUpdateSQL(Table(), o.data(), n.data()), String("UPDATE `t` SET `v`='new'") + c.Where);
    EXPECT_EQ(cur->GetDeleteSQL(Table(), o.data()), String("DELETE FROM `t`") + c.Where);
  }
  // A field check that refuses a key column stops the write instead of widening it.
  Open(defs(), rows);
  Key("PRIMARY", "a", true);
  cur->FOnCheckSQLField = [](TObject*, const String& Name, bool& Allow) { Allow = Name != "`a`"; };
  Bytes o = Read(0);
  EXPECT_EQ(Code([&] { cur->GetDeleteSQL(Table(), o.data()); }), DBIERR_NOTSUPPORTED);
}

// The written table from the FROM table's text and the columns' (db, original
// table, alias): which column names it, and which columns are its own.
TEST(QueryTable, NamesTheWrittenTableAndItsColumns) {
  struct Column {
    const char* db;
    const char* org;
    const char* alias;
    bool calc;
  };
  struct Case {
    const char* what;
    const char* from;  // as the statement's scanner hands it over
    std::vector<Column> columns;
    int pick;                // the column that names the table; -1: none
    std::vector<bool> holds;  // each column one of its own
  };
  // The rows show the rules of the search: a column matches by original name or alias, and by the
  // database when the FROM text gives one. If no column matches, the table is taken only when the
  // columns that have one agree on it; with two candidates none is chosen.
  const Case cases[] = {
      {"FROM t1 a JOIN t2 b, matched by its original name", "`t1`",
       {{"d", "t2", "b", false}, {"d", "t1", "a", false}}, 1, {false, true}},
      {"matched by its alias: a view whose columns name its base table", "`v`",
       {{"d", "base", "v", false}, {"d", "base", "v", false}}, 0, {true, true}},
      {"FROM d2.t JOIN d1.t, the database decides", "`d2`.`t`",
       {{"d1", "t", "t1", false}, {"d2", "t", "t", false}}, 1, {false, true}},
      {"a database that no column has: the one table of them all", "`d3`.`t`",
       {{"d1", "t", "t", false}, {"d1", "t", "t", false}}, 0, {true, true}},
      {"a database that no column has, two tables", "`d3`.`t`",
       {{"d1", "t", "t", false}, {"d2", "t", "t", false}}, -1, {false, false}},
      {"a self-join: the other use differs by its alias", "`t`",
       {{"d", "t", "x", false}, {"d", "t", "y", false}}, 0, {true, false}},
      {"calculated and expression columns belong to none", "`t`",
       {{"d", "t", "t", true}, {"", "", "", false}, {"d", "t", "t", false}}, 2, {false, false, true}},
      {"only calculated columns", "`t`", {{"d", "t", "t", true}}, -1, {false}},
      {"a name in other letters falls back to the one table", "`T`",
       {{"d", "t", "t", false}, {"", "", "", false}}, 0, {true, false}},
      {"no FROM table, columns of two tables", "",
       {{"d", "a", "a", false}, {"d", "b", "b", false}}, -1, {false, false}},
      {"no FROM table, one table", "", {{"d", "a", "a", false}}, 0, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The answer of QueryTable points into this vector, so it must keep its size and outlive q.
    std::vector<TMySQLFieldDef> defs(c.columns.size());
    for (size_t i = 0; i < defs.size(); ++i) {
      defs[i].db = c.columns[i].db;
      defs[i].org_table = c.columns[i].org;
      defs[i].Table = c.columns[i].alias;
      defs[i].isInternalCalc = c.columns[i].calc;
    }
    const TQueryTable q = QueryTable(defs, c.from);
    EXPECT_EQ(q.Column, c.pick < 0 ? nullptr : &defs[static_cast<size_t>(c.pick)]);
    // Holds also looks at the alias: in the self-join the table is picked from the column under x,
    // and the one under y is not its own although both have the same original table.
    for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(q.Holds(defs[i]), c.holds[i]) << i;
  }
}

TEST(QueryTable, ReadsTheFromTableByItsQuotedParts) {
  // A doubled backtick inside quotes is one character of the name, and a dot inside quotes does
  // not separate, so this text has two parts, my`db and t.x. With no columns given, there is none
  // to name the table.
  const TQueryTable q = QueryTable({}, "`my``db`.`t.x`");
  EXPECT_EQ(q.FromDb, "my`db");
  EXPECT_EQ(q.FromName, "t.x");
  EXPECT_EQ(q.Column, nullptr);
  const TQueryTable bare = QueryTable({}, "`t`");
  EXPECT_EQ(bare.FromDb, "");
  EXPECT_EQ(bare.FromName, "t");
}
