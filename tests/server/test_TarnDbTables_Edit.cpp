// Editing through the query component against the real server: every edit
// reaches the server at once and reads back equal from another session
// (every column type, NULLs, multi-byte text, every byte, the limits of
// DECIMAL(65,30) and BIGINT UNSIGNED), the write-back on each kind of key,
// server defaults for required columns, vetoes and failed posts with
// OnPostError, a post that changed nothing, over-long texts refused whole
// (by the field's size and by what the record holds on a utf8mb4
// connection) and through a parameter, the update-object path, Refresh
// and RefreshRecord, internally calculated fields over every re-read of
// the rows (query and table), the provider's statements and transactions,
// the database's ApplyUpdates over several datasets, and FlushBuffers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "framework/db/DBConsts.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;
using tarn_test::MariadbClient;

namespace {

class EditServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP TABLE IF EXISTS t, k, d, r, v");
  }

  // A live query over Text, open.
  TMySQLQuery* Live(const String& Text, bool Editable = true) {
    TMySQLQuery* q = DatasetServerFixture::Live(Text);
    EXPECT_EQ(q->CanModify(), Editable) << Text;
    return q;
  }

  // Statements the dataset's connection has sent so far.
  Int64 Questions() {
    bool found = false;
    const String v = Db->SelectString("SHOW SESSION STATUS LIKE 'Questions'", found, 1);
    EXPECT_TRUE(found);
    return std::stoll(v);
  }
  String Status(const String& Name) {
    bool found = false;
    return Db->SelectString("SHOW SESSION STATUS LIKE '" + Name + "'", found, 1);
  }
  // What asking costs, and the count after it: nothing sent between two
  // asks leaves the count at Mark() + Step.
  Int64 Mark() {
    const Int64 a = Questions();
    const Int64 b = Questions();
    Step = b - a;
    return b;
  }
  Int64 Step = 0;
};

// Records what the dataset asks of it; Apply writes nothing.
class TRecordingUpdateObject : public TMySQLSQLUpdateObject {
 public:
  using TMySQLSQLUpdateObject::TMySQLSQLUpdateObject;
  TMySQLDataSet* GetDataSet() const override { return FDataSet; }
  void SetDataSet(TMySQLDataSet* Value) override { FDataSet = Value; }
  void Apply(TMySQLUpdateKind Kind) override { Kinds.push_back(Kind); }
  TStrings* GetSQL(TMySQLUpdateKind) override { return &FSQL; }
  std::vector<TMySQLUpdateKind> Kinds;

 private:
  TMySQLDataSet* FDataSet = nullptr;
  TStringList FSQL;
};

}  // namespace

// ---- the road -------------------------------------------------------------------------------------

TEST_F(EditServer, InsertEditDeleteReachTheServerAtOnce) {
  Sql("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(20) NOT NULL, n INT) ENGINE=InnoDB; "
      "INSERT INTO t (s, n) VALUES ('a', 1), ('b', 2)");
  TMySQLQuery* q = Live("SELECT id, s, n FROM t ORDER BY id");
  // Append with the key left NULL: the server's new key is read back.
  q->Append();
  q->FieldByName("s")->SetAsString("c");
  q->Post();
  EXPECT_EQ(q->State(), dsBrowse);
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 3);
  EXPECT_EQ(q->FieldByName("s")->AsString(), "c");
  EXPECT_EQ(Sql("SELECT id, s, IFNULL(n, 'null') FROM t WHERE id = 3"), "3\tc\tnull");
  // Edit the first row.
  q->First();
  q->Edit();
  q->FieldByName("s")->SetAsString("A");
  q->FieldByName("n")->Clear();
  q->Post();
  EXPECT_EQ(q->FieldByName("s")->AsString(), "A");
  EXPECT_EQ(Sql("SELECT s, IFNULL(n, 'null') FROM t ORDER BY id"), "A\tnull\nb\t2\nc\tnull");
  // Insert before the second row.
  q->Next();
  q->Insert();
  q->FieldByName("id")->SetAsInteger(10);
  q->FieldByName("s")->SetAsString("x");
  q->Post();
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 10);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t WHERE id = 10 AND s = 'x'"), "1");
  // Delete of the last row leaves the new last row current.
  q->Last();
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 10);
  q->Delete();
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id ORDER BY id) FROM t"), "1,2,3");
  EXPECT_EQ(q->RecordCount(), 3);
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 3);
  // InsertRecord writes a prepared record without an editing state.
  q->AppendRecord({Variant::MakeNull(), Variant(String("y")), Variant::FromInteger(7)});
  EXPECT_EQ(Sql("SELECT s, n FROM t WHERE id = 11"), "y\t7");
  EXPECT_EQ(q->State(), dsBrowse);
}

TEST_F(EditServer, EveryColumnTypeIsWrittenBackEqual) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, i INT, bu BIGINT UNSIGNED, bs BIGINT, dm DECIMAL(65,30), "
      "dd DOUBLE, vc VARCHAR(40), ch CHAR(5), vb VARBINARY(300), dt DATE, tm TIME, ts DATETIME, "
      "en ENUM('x','y'), bt BIT(8), tt TEXT) ENGINE=InnoDB CHARACTER SET utf8mb4; "
      "INSERT INTO t VALUES "
      "(1, -2147483648, 18446744073709551615, -9223372036854775808, "
      " 99999999999999999999999999999999999.999999999999999999999999999999, -1.5e300, "
      " 'Grüße, 日本 😀', '', UNHEX(CONCAT("
      "'000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F',"
      "'202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F',"
      "'404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F',"
      "'606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F',"
      "'808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F',"
      "'A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF',"
      "'C0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF',"
      "'E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF')), "
      " '2024-02-29', '-838:59:59', '1999-12-31 23:59:59', 'y', b'10100101', 'it''s \\\\ \"q\"'), "
      "(2, 0, 0, 0, -99999999999999999999999999999999999.999999999999999999999999999999, 0, 'z', 'z', "
      " 'z', '2000-01-01', '00:00:00', '2000-01-01 00:00:00', 'x', b'0', 'z'), "
      "(3, 1, 1, 1, 1, 1, 'z', 'z', 'z', '2000-01-01', '00:00:00', '2000-01-01 00:00:00', 'x', b'0', 'z')");
  Db->SetConnectionCharacterSet("utf8mb4");
  TMySQLQuery* q = Live("SELECT id, i, bu, bs, dm, dd, vc, ch, vb, dt, tm, ts, en, bt FROM t ORDER BY id");
  ASSERT_EQ(q->RecordCount(), 3);
  // Row 1's values copied into row 2; row 3 becomes NULL everywhere but its key.
  std::vector<Variant> first;
  for (Integer i = 1; i < q->Fields()->Count(); ++i) {
    SCOPED_TRACE(q->Fields()->Fields(i)->FieldName());
    ASSERT_NO_THROW(first.push_back(q->Fields()->Fields(i)->Value()));
  }
  q->Next();
  q->Edit();
  for (Integer i = 1; i < q->Fields()->Count(); ++i) {
    SCOPED_TRACE(q->Fields()->Fields(i)->FieldName());
    ASSERT_NO_THROW(q->Fields()->Fields(i)->SetValue(first[static_cast<size_t>(i - 1)]));
  }
  q->Post();
  q->Next();
  q->Edit();
  for (Integer i = 1; i < q->Fields()->Count(); ++i) q->Fields()->Fields(i)->Clear();
  q->Post();
  // Equal byte for byte on the server, and NULL where cleared: one flag per column.
  const char* cols[] = {"i", "bu", "bs", "dm", "dd", "vc", "ch", "vb", "dt", "tm", "ts", "en", "bt"};
  std::string same, nulls, ones;
  for (const char* c : cols) {
    const std::string col = c;
    same += std::string(same.empty() ? "" : ", ") + "BINARY a." + col + " = BINARY b." + col;
    nulls += std::string(nulls.empty() ? "" : ", ") + "c." + col + " IS NULL";
    ones += ones.empty() ? "1" : "\t1";
  }
  EXPECT_EQ(Sql("SELECT " + same + " FROM t a, t b WHERE a.id = 1 AND b.id = 2"), ones);
  EXPECT_EQ(Sql("SELECT " + nulls + " FROM t c WHERE c.id = 3"), ones);
  // The limits as the server prints them, read back into the fields.
  q->Close();
  q->Open();
  q->Next();
  EXPECT_EQ(q->FieldByName("bu")->AsString(), "18446744073709551615");
  EXPECT_EQ(q->FieldByName("vc")->AsString(), "Grüße, 日本 😀");
  EXPECT_EQ(Sql("SELECT dm, LENGTH(vb), ch = '' FROM t WHERE id = 2"),
            "99999999999999999999999999999999999.999999999999999999999999999999\t256\t1");
}

TEST_F(EditServer, EachKindOfKeyChangesExactlyOneRowOrRaises) {
  Sql("CREATE TABLE k (a INT NOT NULL, b VARCHAR(10), UNIQUE KEY (a)) ENGINE=InnoDB; "
      "INSERT INTO k VALUES (1, 'x'), (2, 'x'), (3, 'x'); "
      "CREATE TABLE r (a INT NULL, b VARCHAR(10), UNIQUE KEY (a)) ENGINE=InnoDB; "
      "INSERT INTO r VALUES (NULL, 'n'), (NULL, 'n'), (5, 'm'); "
      "CREATE TABLE d (a INT, b VARCHAR(10)) ENGINE=InnoDB; "
      "INSERT INTO d VALUES (1, 'dup'), (1, 'dup'), (2, 'one')");
  // The first row of each: the key, the duplicate NULL keys (not a key
  // then), the duplicate rows of a table without key.
  for (const char* table : {"k", "r"}) {
    SCOPED_TRACE(table);
    const std::string t = table;
    TMySQLQuery* q = Live("SELECT a, b FROM " + t + " ORDER BY a");
    q->Edit();
    q->FieldByName("b")->SetAsString("changed");
    q->Post();
    EXPECT_EQ(Sql("SELECT COUNT(*), SUM(b = 'changed') FROM " + t), "3\t1");
    EXPECT_EQ(q->FieldByName("b")->AsString(), "changed");
  }
  EXPECT_EQ(Sql("SELECT b FROM k WHERE a = 1"), "changed");
  // Without a key the rows cannot be told apart: the live result opens
  // read-only and an edit is refused before anything is sent.
  TMySQLQuery* q = Live("SELECT a, b FROM d ORDER BY a", false);
  EXPECT_THROW(q->Edit(), EDatabaseError);
  EXPECT_THROW(q->Delete(), EDatabaseError);
  EXPECT_EQ(Sql("SELECT COUNT(*), SUM(b = 'dup') FROM d"), "3\t2");
}

// ---- required columns, vetoes and failures ----------------------------------------------------

TEST_F(EditServer, ARequiredColumnWithADefaultIsLeftToTheServer) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, withdef VARCHAR(10) NOT NULL DEFAULT 'dflt', nodef VARCHAR(10) NOT NULL)");
  TMySQLQuery* q = Live("SELECT id, withdef, nodef FROM t");
  q->Append();
  q->FieldByName("id")->SetAsInteger(1);
  q->FieldByName("nodef")->SetAsString("v");
  q->Post();
  EXPECT_EQ(Sql("SELECT withdef, nodef FROM t"), "dflt\tv");
  // Without a default the post fails before any statement, still inserting.
  q->Append();
  q->FieldByName("id")->SetAsInteger(2);
  const String inserts = Status("Com_insert");
  try {
    q->Post();
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'nodef' must have a value");
  }
  EXPECT_EQ(Status("Com_insert"), inserts);
  EXPECT_EQ(q->State(), dsInsert);
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);
  q->Cancel();
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t"), "1");
}

TEST_F(EditServer, AnOverLongTextRaisesAndNothingIsCut) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(5) NOT NULL) ENGINE=InnoDB CHARACTER SET utf8mb4; "
      "INSERT INTO t VALUES (1, 'abc')");
  TMySQLQuery* q = Live("SELECT id, s FROM t ORDER BY id");
  TField* s = q->FieldByName("s");
  ASSERT_EQ(s->Size(), 5);
  const String tooLong = "Value of field 's' is too long: it holds at most 5 characters";
  auto refused = [&](const String& Value) {
    try {
      s->SetAsString(Value);
    } catch (const EDatabaseError& e) {
      return e.Message() == tooLong;
    }
    return false;
  };
  const Int64 before = Mark();
  // Edited: refused whole, the field keeps its value, and the post sends nothing.
  q->Edit();
  EXPECT_TRUE(refused("abcdef"));
  EXPECT_TRUE(refused("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\xC3\xA8"));  // six two-byte letters
  EXPECT_EQ(s->AsString(), "abc");
  q->Post();
  // Inserted: the same, and the cancelled record leaves no row.
  q->Append();
  q->FieldByName("id")->SetAsInteger(2);
  EXPECT_TRUE(refused("123456"));
  q->Cancel();
  EXPECT_EQ(Questions(), before + Step);
  EXPECT_EQ(Sql("SELECT COUNT(*), MIN(s) FROM t"), "1\tabc");
  // Five characters of several bytes each fit, and are stored whole.
  q->Edit();
  s->SetAsString("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9");
  q->Post();
  EXPECT_EQ(Sql("SELECT s, CHAR_LENGTH(s) FROM t WHERE id = 1"), "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9\t5");

  // Through a parameter the text goes to the server whole, which refuses it
  // in strict mode.
  TMySQLQuery* strict = NewQuery("SET SESSION sql_mode = 'STRICT_ALL_TABLES'");
  strict->ExecSQL();
  TMySQLQuery* u = NewQuery("UPDATE t SET s = :s WHERE id = 1");
  u->ParamByName("s")->SetAsString("abcdef");
  try {
    u->ExecSQL();
    ADD_FAILURE() << "no error";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1406) << e.Message();
  }
  EXPECT_EQ(Sql("SELECT CHAR_LENGTH(s) FROM t WHERE id = 1"), "5");

  // On a utf8mb4 connection the field holds the column's 5 characters (its
  // 20 bytes divided by 4): six four-byte characters are refused whole, five
  // are stored whole.
  Db->SetConnectionCharacterSet("utf8mb4");
  TMySQLQuery* w = Live("SELECT id, s FROM t ORDER BY id");
  TField* ws = w->FieldByName("s");
  ASSERT_EQ(ws->Size(), 5);
  const String smiley = "\xF0\x9F\x98\x80";
  w->Edit();
  try {
    ws->SetAsString(smiley + smiley + smiley + smiley + smiley + smiley);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    // The field's own limit of characters refuses it before the column's bytes.
    EXPECT_NE(e.Message().find("Value of field 's' is too long: it holds at most 5 characters"), String::npos)
        << e.Message();
  }
  EXPECT_EQ(ws->AsString(), "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9");
  ws->SetAsString(smiley + smiley + smiley + smiley + smiley);
  w->Post();
  EXPECT_EQ(Sql("SELECT HEX(s) FROM t WHERE id = 1"), "F09F9880F09F9880F09F9880F09F9880F09F9880");
}

TEST_F(EditServer, AVetoIsSilentAndSendsNothing) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10)); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  TMySQLQuery* q = Live("SELECT id, s FROM t ORDER BY id");
  int posting = 0, inserting = 0, deleting = 0;
  q->OnPosting = [&](TObject*, bool& Allow) { ++posting; Allow = false; };
  q->OnInserting = [&](TObject*, bool& Allow) { ++inserting; Allow = false; };
  q->OnDeleting = [&](TObject*, bool& Allow) { ++deleting; Allow = false; };
  const Int64 before = Mark();
  q->Edit();
  q->FieldByName("s")->SetAsString("changed");
  q->Post();
  // The stored values are shown again.
  EXPECT_EQ(q->State(), dsBrowse);
  EXPECT_EQ(q->FieldByName("s")->AsString(), "a");
  q->Append();
  q->FieldByName("id")->SetAsInteger(3);
  q->Post();
  q->Delete();
  EXPECT_EQ(Questions(), before + Step);
  EXPECT_EQ(posting, 1);
  EXPECT_EQ(inserting, 1);
  EXPECT_EQ(deleting, 1);
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(s ORDER BY id) FROM t"), "a,b");
}

TEST_F(EditServer, APostThatChangedNothingSendsNothing) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10)); INSERT INTO t VALUES (1, 'a')");
  TMySQLQuery* q = Live("SELECT id, s FROM t");
  const Int64 before = Mark();
  q->Edit();
  q->Post();
  q->Edit();
  q->Post();
  EXPECT_EQ(Questions(), before + Step);
  EXPECT_EQ(q->State(), dsBrowse);
  EXPECT_EQ(q->FieldByName("s")->AsString(), "a");
}

TEST_F(EditServer, AFailedPostKeepsTheEditAndOnPostErrorDecides) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10)); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  TMySQLQuery* q = Live("SELECT id, s FROM t ORDER BY id");
  q->Edit();
  q->FieldByName("id")->SetAsInteger(2);  // a duplicate key
  q->FieldByName("s")->SetAsString("mine");
  // daFail: the server's error, the edit as the user left it.
  EXPECT_THROW(q->Post(), EMySQLDatabaseError);
  EXPECT_EQ(q->State(), dsEdit);
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);
  EXPECT_EQ(q->FieldByName("s")->AsString(), "mine");
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(CONCAT(id, s) ORDER BY id) FROM t"), "1a,2b");
  // daAbort: silent, still editing.
  q->OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& A) { A = daAbort; };
  EXPECT_THROW(q->Post(), EAbort);
  EXPECT_EQ(q->State(), dsEdit);
  // daRetry after mending the value: the old values are still there, so the
  // right row changes.
  int calls = 0;
  q->OnPostError = [&](TDataSet* D, EDatabaseError&, TDataAction& A) {
    ++calls;
    D->FieldByName("id")->SetAsInteger(5);
    A = daRetry;
  };
  q->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(q->State(), dsBrowse);
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(CONCAT(id, s) ORDER BY id) FROM t"), "2b,5mine");
}

TEST_F(EditServer, DeleteWhileEditingCancelsTheEditFirst) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10)); INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  TMySQLQuery* q = Live("SELECT id, s FROM t ORDER BY id");
  q->Edit();
  q->FieldByName("id")->SetAsInteger(2);
  q->Delete();
  EXPECT_EQ(q->State(), dsBrowse);
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(CONCAT(id, s)) FROM t"), "2b");
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);
}

// ---- the update object -----------------------------------------------------------------------

TEST_F(EditServer, AnUpdateObjectTakesEveryWriteAndTheVetoesAreNotAsked) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10) NOT NULL); INSERT INTO t VALUES (1, 'a')");
  TRecordingUpdateObject u;
  TMySQLQuery* q = NewQuery("SELECT id, s FROM t");
  q->SetUpdateObject(&u);
  q->Open();
  // Without RequestLive: editable through the update object.
  EXPECT_TRUE(q->CanModify());
  int vetoes = 0;
  q->OnPosting = q->OnInserting = q->OnDeleting = [&](TObject*, bool& Allow) { ++vetoes; Allow = false; };
  q->Edit();
  q->FieldByName("s")->SetAsString("b");
  q->Post();
  q->Append();
  q->Post();  // no required-field check either
  q->First();
  q->Delete();
  EXPECT_TRUE(q->RefreshRecord());
  EXPECT_EQ(vetoes, 1);  // only the delete asks
  EXPECT_EQ(u.Kinds, (std::vector<TMySQLUpdateKind>{mukModify, mukInsert, mukRefreshRecord}));
  q->OnDeleting = nullptr;
  q->Delete();
  EXPECT_EQ(u.Kinds.back(), mukDelete);
  EXPECT_EQ(Sql("SELECT s FROM t"), "a");  // nothing was written by the cursor
}

// ---- refresh ----------------------------------------------------------------------------------

TEST_F(EditServer, RefreshAndRefreshRecordSeeAnotherSessionsChange) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10)); INSERT INTO t VALUES (1, 'a'), (2, 'b'); "
      "CREATE TABLE v (s VARCHAR(10)); INSERT INTO v VALUES ('x')");
  TMySQLQuery* q = Live("SELECT id, s FROM t ORDER BY id");
  int before = 0, after = 0;
  q->BeforeRefreshRecord = [&](TDataSet*) { ++before; };
  q->AfterRefreshRecord = [&](TDataSet*) { ++after; };
  Sql("UPDATE t SET s = 'A' WHERE id = 1; UPDATE t SET s = 'B' WHERE id = 2");
  EXPECT_TRUE(q->RefreshRecord());
  EXPECT_EQ(q->FieldByName("s")->AsString(), "A");
  q->Next();
  EXPECT_EQ(q->FieldByName("s")->AsString(), "b");  // only the current record
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  Sql("INSERT INTO t VALUES (3, 'c')");
  q->Refresh();
  EXPECT_EQ(q->RecordCount(), 3);
  EXPECT_EQ(q->FieldByName("s")->AsString(), "B");
  // A server error while refreshing is a visible database error, and the
  // cursor's state is back to normal.
  Sql("DROP TABLE t");
  EXPECT_THROW(q->RefreshRecord(), EMySQLDatabaseError);
  EXPECT_EQ(q->Handle()->GetStatus(), ndsNone);
  // No key: refused with the library's text.
  TMySQLQuery* nokey = Live("SELECT s FROM v", false);
  try {
    nokey->RefreshRecord();
    ADD_FAILURE() << "no exception";
  } catch (const ETarnwellException& e) {
    EXPECT_STREQ(e.what(), "For this operation you need unique key!");
  }
  EXPECT_EQ(nokey->Handle()->GetStatus(), ndsNone);
}

// ---- internally calculated fields -------------------------------------------------------------

// An internally calculated field is worked out once for each row the cursor
// holds, and again whenever rows are read anew: after a Refresh, after the
// re-read that follows a post (the dataset on the edited row), after a
// RefreshRecord (through the caller's statement too), and for the rows a
// filter hides.
TEST_F(EditServer, InternallyCalculatedFieldsAreWorkedOutAgainOnEveryReRead) {
  enum class Kind { Query, Table };
  for (const Kind kind : {Kind::Query, Kind::Table}) {
    SCOPED_TRACE(kind == Kind::Query ? "query" : "table");
    Sql("DROP TABLE IF EXISTS t; CREATE TABLE t (id INT PRIMARY KEY, n INT); "
        "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)");
    std::unique_ptr<TMySQLTable> table;
    TMySQLUpdateSQL update;
    TMySQLDataSet* ds = nullptr;
    if (kind == Kind::Table) {
      table = std::make_unique<TMySQLTable>();
      table->SetDatabase(Db.get());
      table->SetTableName("t");
      ds = table.get();
    } else {
      // A query with such a field is written through an update object.
      TMySQLQuery* q = NewQuery("SELECT id, n FROM t ORDER BY id");
      update.ModifySQL()->SetText("UPDATE t SET n = :n WHERE id = :OLD_id");
      update.RefreshRecordSQL()->SetText("SELECT id, n FROM t WHERE id = :OLD_id");
      q->SetUpdateObject(&update);
      ds = q;
    }
    auto field = [&](TField* F, const char* Name, TFieldKind Kind) {
      F->SetFieldName(Name);
      F->SetFieldKind(Kind);
      F->SetDataSet(ds);
      return F;
    };
    TField* id = field(new TIntegerField(ds), "id", fkData);
    TField* n = field(new TIntegerField(ds), "n", fkData);
    TField* twice = field(new TIntegerField(ds), "twice", fkInternalCalc);
    ds->OnCalcFields = [&](TDataSet* D) {
      if (D->State() == dsInternalCalc) twice->SetAsInteger(n->AsInteger() * 2);
    };
    // id, n and twice of every row, and the id the dataset stands on.
    auto rows = [&] {
      std::string text;
      const Integer at = id->AsInteger();
      ds->First();
      for (; !ds->Eof(); ds->Next())
        text += std::to_string(id->AsInteger()) + ":" + std::to_string(n->AsInteger()) + ":" +
                std::to_string(twice->AsInteger()) + " ";
      return text + "@" + std::to_string(at);
    };
    ds->Open();
    ASSERT_TRUE(ds->Active());
    EXPECT_EQ(twice->AsInteger(), 20);
    ds->Next();
    EXPECT_EQ(rows(), "1:10:20 2:20:40 3:30:60 @2");

    // Refresh, with the rows unchanged and then changed by another session.
    ds->First();
    ds->Next();
    ds->Refresh();
    EXPECT_EQ(id->AsInteger(), 2);
    EXPECT_EQ(twice->AsInteger(), 40);
    Sql("UPDATE t SET n = 21 WHERE id = 2");
    ds->Refresh();
    EXPECT_EQ(id->AsInteger(), 2);
    EXPECT_EQ(twice->AsInteger(), 42);
    EXPECT_EQ(rows(), "1:10:20 2:21:42 3:30:60 @2");

    // A post: the server has the value, the dataset stays on the edited row
    // with its field worked out from what was read back.
    ds->First();
    ds->Next();
    ds->Edit();
    n->SetAsInteger(25);
    ds->Post();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(Sql("SELECT GROUP_CONCAT(id, ':', n ORDER BY id) FROM t"), "1:10,2:25,3:30");
    EXPECT_EQ(id->AsInteger(), 2);
    EXPECT_EQ(n->AsInteger(), 25);
    EXPECT_EQ(twice->AsInteger(), 50);
    EXPECT_EQ(rows(), "1:10:20 2:25:50 3:30:60 @2");

    // One row read anew.
    Sql("UPDATE t SET n = 31 WHERE id = 3");
    ds->Last();
    EXPECT_TRUE(ds->RefreshRecord());
    EXPECT_EQ(twice->AsInteger(), 62);
    EXPECT_EQ(rows(), "1:10:20 2:25:50 3:31:62 @3");

    // Rows a filter hides are worked out too: they show once it is off.
    ds->SetFilterText("n > 20");
    ds->SetFiltered(true);
    Sql("UPDATE t SET n = 11 WHERE id = 1");
    ds->Refresh();
    EXPECT_EQ(rows(), "2:25:50 3:31:62 @2");
    ds->SetFiltered(false);
    EXPECT_EQ(rows(), "1:11:22 2:25:50 3:31:62 @1");
    ds->Close();
  }
}

// ---- cached updates and the provider ----------------------------------------------------------

TEST_F(EditServer, CachedUpdateCallsPostAtOnceAndKeepNoQueue) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10)); INSERT INTO t VALUES (1, 'a')");
  TMySQLQuery* q = Live("SELECT id, s FROM t");
  EXPECT_THROW(q->FieldByName("s")->OldValue(), EDatabaseError);
  q->SetCachedUpdates(true);
  q->Edit();
  q->FieldByName("s")->SetAsString("b");
  // The old value is the row as the cursor holds it.
  EXPECT_EQ(VarToStr(q->FieldByName("s")->OldValue()), "a");
  EXPECT_FALSE(q->UpdatesPending());
  q->ApplyUpdates();
  EXPECT_EQ(q->State(), dsBrowse);
  EXPECT_EQ(Sql("SELECT s FROM t"), "b");
  EXPECT_TRUE(q->UpdateRecordTypes().Empty());
  q->CommitUpdates();
  q->CancelUpdates();
  EXPECT_EQ(q->FieldByName("s")->AsString(), "b");
}

TEST_F(EditServer, ProviderStatementsAndTransactions) {
  Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10)) ENGINE=InnoDB; INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  TMySQLQuery* q = Live("SELECT id, s FROM t ORDER BY id");
  EXPECT_EQ(q->PSGetQuoteChar(), "`");
  EXPECT_TRUE(q->PSIsSQLBased());
  EXPECT_FALSE(q->DBFlag(10));
  // Without parameters through the database, with them through a query.
  EXPECT_EQ(q->PSExecuteStatement("UPDATE t SET s = 'z'", nullptr), 2);
  TParams params;
  params.CreateParam(ftString, "p1", ptInput)->SetAsString("it's");
  params.CreateParam(ftInteger, "p2", ptInput)->SetAsInteger(2);
  EXPECT_EQ(q->PSExecuteStatement("UPDATE t SET s = ? WHERE id = ?", &params), 1);
  EXPECT_EQ(Sql("SELECT GROUP_CONCAT(s ORDER BY id) FROM t"), "z,it's");
  TParams one;
  one.CreateParam(ftInteger, "p", ptInput)->SetAsInteger(2);
  TDataSet* rs = nullptr;
  EXPECT_EQ(q->PSExecuteStatement("SELECT s FROM t WHERE id >= ?", &one, rs), 1);
  ASSERT_NE(rs, nullptr);
  std::unique_ptr<TDataSet> owned(rs);
  one.Items(0)->SetAsInteger(1);  // a copy: the result set keeps its own
  EXPECT_EQ(rs->FieldByName("s")->AsString(), "it's");
  EXPECT_FALSE(q->DBFlag(10));
  // The error of a write as the provider reports it.
  try {
    Db->Execute("INSERT INTO nosuchtable VALUES (1)");
    ADD_FAILURE() << "no exception";
  } catch (...) {
    auto e = q->PSGetUpdateException(std::current_exception(), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->ErrorCode(), 0);
    EXPECT_NE(e->Message().find("nosuchtable"), String::npos) << e->Message();
  }
  // A transaction holds the connection until it ends, also when the commit fails.
  q->PSStartTransaction();
  EXPECT_TRUE(q->DBFlag(10));
  EXPECT_TRUE(q->PSInTransaction());
  q->PSEndTransaction(false);
  EXPECT_FALSE(q->DBFlag(10));
  EXPECT_FALSE(q->PSInTransaction());
  q->PSStartTransaction();
  bool found = false;
  const String id = Db->SelectString("SELECT CONNECTION_ID()", found, 0);
  MariadbClient("KILL " + id);
  EXPECT_ANY_THROW(q->PSEndTransaction(true));
  EXPECT_FALSE(q->DBFlag(10));
}

// ---- the database's ApplyUpdates and FlushBuffers ---------------------------------------------

class ApplyUpdatesServer : public EditServer {
 protected:
  void SetUp() override {
    EditServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10)) ENGINE=InnoDB; "
        "CREATE TABLE k (id INT PRIMARY KEY, n INT) ENGINE=InnoDB; "
        "INSERT INTO t VALUES (1, 'a'); INSERT INTO k VALUES (1, 10)");
    Db->SetName("Main");
    T = Live("SELECT id, s FROM t");
    K = Live("SELECT id, n FROM k");
    T->SetName("T");
    K->SetName("K");
    T->SetCachedUpdates(true);
    K->SetCachedUpdates(true);
    // Pending: an edit of t and a new row of k.
    T->Edit();
    T->FieldByName("s")->SetAsString("b");
    K->Append();
    K->FieldByName("id")->SetAsInteger(2);
    K->FieldByName("n")->SetAsInteger(20);
  }
  std::string Stored() { return Sql("SELECT s FROM t") + "|" + Sql("SELECT GROUP_CONCAT(n ORDER BY id) FROM k"); }

  TMySQLQuery* T = nullptr;
  TMySQLQuery* K = nullptr;
};

TEST_F(ApplyUpdatesServer, BothDatasetsArePostedAndCommittedTogether) {
  Db->ApplyUpdates({T, K});
  EXPECT_EQ(T->State(), dsBrowse);
  EXPECT_EQ(K->State(), dsBrowse);
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_EQ(Stored(), "b|10,20");
}

TEST_F(ApplyUpdatesServer, AFailureRollsBackWhatWasAppliedAndPassesOn) {
  // The new row of k collides with the existing key.
  K->FieldByName("id")->SetAsInteger(1);
  try {
    Db->ApplyUpdates({T, K});
    ADD_FAILURE() << "no exception";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Duplicate"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(Db->InTransaction());
  // t's edit went to the server first and was rolled back with the rest.
  EXPECT_EQ(Stored(), "a|10");
  EXPECT_EQ(K->State(), dsInsert);
}

TEST_F(ApplyUpdatesServer, ADatasetOfAnotherDatabaseIsRefusedBeforeAnythingIsSent) {
  TMySQLDatabase other;
  other.SetName("Other");
  other.SetHost(Db->Host());
  other.SetServerPort(Db->Port());
  other.SetUserName(Db->UserName());
  other.SetUserPassword(Db->UserPassword());
  other.SetDatabaseName(Db->DatabaseName());
  TMySQLQuery* o = NewQuery("SELECT id, s FROM t");
  o->SetName("O");
  o->SetDatabase(&other);
  const Int64 mark = Mark();
  try {
    Db->ApplyUpdates({T, K, o});
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot update, O is not owned by Main");
  }
  EXPECT_EQ(Questions(), mark + Step);
  EXPECT_EQ(T->State(), dsEdit);
  EXPECT_EQ(K->State(), dsInsert);
  EXPECT_EQ(Stored(), "a|10");
  // Corrected, the same edits go through.
  Db->ApplyUpdates({T, K});
  EXPECT_EQ(Stored(), "b|10,20");
}

TEST_F(ApplyUpdatesServer, FlushBuffersPostsAPendingEditOrInsert) {
  TDataSet* datasets[] = {T, K};
  for (TDataSet* d : datasets) d->FlushBuffers();
  EXPECT_EQ(T->State(), dsBrowse);
  EXPECT_EQ(K->State(), dsBrowse);
  EXPECT_EQ(Stored(), "b|10,20");
  // With nothing pending it sends nothing.
  const Int64 mark = Mark();
  T->FlushBuffers();
  EXPECT_EQ(Questions(), mark + Step);
}
