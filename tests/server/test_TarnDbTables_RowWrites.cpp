// Which row a write reaches, through the table and the query component
// against the real server: rows of a table without a usable key that differ
// in one column only (fractional seconds, long blobs and texts, letter case,
// trailing blanks, 4-byte text) are edited and deleted one by one; rows that
// cannot be compared exactly, or whose columns a query leaves out, are
// refused before any statement is sent; an edit of a row another session
// deleted or changed raises, with found rows or without and in another
// message language, while an edit that matches its row and changes nothing
// succeeds. Set-up, changes of the other session and checks go through the
// server's own client.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "datasets/TarnDbTables.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

class RowWriteServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP TABLE IF EXISTS kx, gone");
  }
  void TearDown() override {
    Tables.clear();
    DatasetServerFixture::TearDown();
  }

  // The rows of Name through a table component, or through a live query.
  TMySQLDataSet* OpenRows(bool AsTable, const String& Name) {
    if (!AsTable) {
      TMySQLQuery* q = Live("SELECT * FROM " + Name);
      EXPECT_TRUE(q->CanModify()) << "query";
      return q;
    }
    Tables.push_back(std::make_unique<TMySQLTable>());
    TMySQLTable* t = Tables.back().get();
    t->SetDatabase(Db.get());
    t->SetTableName(Name);
    t->Open();
    EXPECT_TRUE(t->CanModify()) << "table";
    return t;
  }

  // A counter of the dataset's own session.
  String Status(const String& Name) {
    bool found = false;
    const String v = Db->SelectString("SHOW SESSION STATUS LIKE '" + Name + "'", found, 1);
    EXPECT_TRUE(found) << Name;
    return v;
  }

  std::vector<std::unique_ptr<TMySQLTable>> Tables;
};

const char* Component(bool AsTable) { return AsTable ? "table" : "query"; }

// A query is live over a unique key only; one whose column may be NULL
// (NULL in every row here) identifies no row.
const char* NullableKey(bool AsTable) { return AsTable ? "" : ", u INT NULL UNIQUE"; }

// ---- rows told apart by one column ------------------------------------------------------------

TEST_F(RowWriteServer, RowsThatDifferInOneColumnAreEditedAndDeletedOneByOne) {
  struct Case {
    const char* What;
    const char* Column;  // the definition of c
    const char* First;   // SQL of the two values of c
    const char* Second;
    const char* Names;   // the connection's character set ("": the component's default)
  } cases[] = {
      {"DATETIME(6)", "DATETIME(6)", "'2024-01-01 10:00:00.000001'", "'2024-01-01 10:00:00.000002'", ""},
      {"TIME(6)", "TIME(6)", "'10:00:00.000001'", "'10:00:00.000002'", ""},
      // A key the rows cannot be found by again.
      {"DATETIME(6) primary key", "DATETIME(6) PRIMARY KEY", "'2024-01-01 10:00:00.000001'",
       "'2024-01-01 10:00:00.000002'", ""},
      {"2 MB blob", "LONGBLOB", "CONCAT(REPEAT('a', 2097151), 'b')", "CONCAT(REPEAT('a', 2097151), 'c')", ""},
      {"short blob", "BLOB", "X'61'", "X'6100'", ""},
      {"long text differing in letter case", "MEDIUMTEXT", "CONCAT(REPEAT('\xC3\xA9', 1000), 'x')",
       "CONCAT(REPEAT('\xC3\xA9', 1000), 'X')", ""},
      {"letter case", "VARCHAR(10) COLLATE utf8mb4_general_ci", "'caf\xC3\xA9'", "'CAF\xC3\x89'", ""},
      {"trailing blank", "VARCHAR(10) COLLATE utf8mb4_general_ci", "'caf\xC3\xA9'", "'caf\xC3\xA9 '", ""},
      {"accent", "VARCHAR(10) COLLATE utf8mb4_general_ci", "'cafe'", "'caf\xC3\xA9'", ""},
      {"utf8mb4 text over a utf8mb3 connection", "VARCHAR(10)", "'ab'", "'aB'", "utf8mb3"},
      {"4-byte text over a utf8mb4 connection", "VARCHAR(10)", "'\xF0\x9F\x98\x80'",
       "'\xF0\x9F\x98\x81'", "utf8mb4"},
  };
  for (const Case& c : cases) {
    for (bool asTable : {true, false}) {
      SCOPED_TRACE(String(c.What) + " through the " + Component(asTable));
      Sql(String("DROP TABLE IF EXISTS kx; CREATE TABLE kx (v VARCHAR(10) NOT NULL, c ") + c.Column +
          NullableKey(asTable) + ") CHARACTER SET utf8mb4 ENGINE=InnoDB; INSERT INTO kx (v, c) VALUES ('same', " + c.First +
          "), ('same', " + c.Second + ")");
      const std::string first = Sql(String("SELECT HEX(") + c.First + ")");
      const std::string second = Sql(String("SELECT HEX(") + c.Second + ")");
      Db->SetConnected(false);
      Db->SetConnectionCharacterSet(c.Names);
      TMySQLDataSet* d = OpenRows(asTable, "kx");
      ASSERT_EQ(d->RecordCount(), 2);
      d->Next();
      d->Edit();
      d->FieldByName("v")->SetAsString("edited");
      ASSERT_NO_THROW(d->Post());
      EXPECT_EQ(Sql("SELECT v, HEX(c) FROM kx ORDER BY v"), "edited\t" + second + "\nsame\t" + first);
      d->Locate("v", Variant("same"), TLocateOptions());
      ASSERT_EQ(d->FieldByName("v")->AsString(), "same");
      ASSERT_NO_THROW(d->Delete());
      EXPECT_EQ(Sql("SELECT v, HEX(c) FROM kx"), "edited\t" + second);
      d->Close();
    }
  }
}

TEST_F(RowWriteServer, RowsThatCannotBeComparedExactlyAreRefusedBeforeAnyStatement) {
  struct Case {
    const char* What;
    const char* Column;
    const char* First;
    const char* Second;
  } cases[] = {
      {"FLOAT", "FLOAT", "0.1", "0.2"},
      // The connection reads both as '?'.
      {"4-byte text over a utf8mb3 connection", "VARCHAR(10) CHARACTER SET utf8mb4", "'\xF0\x9F\x98\x80'",
       "'\xF0\x9F\x98\x81'"},
      // A '?' of such a column may stand for any character.
      {"a question mark over a utf8mb3 connection", "VARCHAR(10) CHARACTER SET utf8mb4", "'?'",
       "'\xF0\x9F\x98\x81'"},
  };
  const String message = "cannot be compared exactly";
  for (const Case& c : cases) {
    for (bool asTable : {true, false}) {
      SCOPED_TRACE(String(c.What) + " through the " + Component(asTable));
      Sql(String("DROP TABLE IF EXISTS kx; CREATE TABLE kx (v VARCHAR(10) NOT NULL, c ") + c.Column +
          NullableKey(asTable) + ") ENGINE=InnoDB; INSERT INTO kx (v, c) VALUES ('same', " + c.First + "), ('same', " +
          c.Second + ")");
      const std::string before = Sql("SELECT v, HEX(c) FROM kx ORDER BY HEX(c)");
      Db->SetConnected(false);
      Db->SetConnectionCharacterSet("utf8mb3");
      TMySQLDataSet* d = OpenRows(asTable, "kx");
      ASSERT_EQ(d->RecordCount(), 2);
      d->Next();
      const String updates = Status("Com_update");
      const String deletes = Status("Com_delete");
      d->Edit();
      d->FieldByName("v")->SetAsString("edited");
      try {
        d->Post();
        ADD_FAILURE() << "posted";
      } catch (const EMySQLDatabaseError& e) {
        EXPECT_NE(String(e.what()).find("The row cannot be identified: column \"c\" " + message),
                  String::npos)
            << e.what();
      }
      d->Cancel();
      try {
        d->Delete();
        ADD_FAILURE() << "deleted";
      } catch (const EMySQLDatabaseError& e) {
        EXPECT_NE(String(e.what()).find(message), String::npos) << e.what();
      }
      EXPECT_EQ(Status("Com_update"), updates);
      EXPECT_EQ(Status("Com_delete"), deletes);
      EXPECT_EQ(Sql("SELECT v, HEX(c) FROM kx ORDER BY HEX(c)"), before);
      d->Close();
    }
  }
}

TEST_F(RowWriteServer, AQueryThatLeavesOutAColumnOfARowWithoutKeyCannotWriteIt) {
  Sql("CREATE TABLE kx (v VARCHAR(10) NOT NULL, c DATETIME(6), u INT NULL UNIQUE) ENGINE=InnoDB; "
      "INSERT INTO kx (v, c) VALUES ('same', '2024-01-01 10:00:00.000001'), "
      "('same', '2024-01-01 10:00:00.000002')");
  const std::string before = Sql("SELECT v, c FROM kx ORDER BY c");
  TMySQLQuery* q = Live("SELECT u, v FROM kx");
  ASSERT_TRUE(q->CanModify());
  q->Next();
  const String updates = Status("Com_update");
  const String deletes = Status("Com_delete");
  q->Edit();
  q->FieldByName("v")->SetAsString("edited");
  try {
    q->Post();
    ADD_FAILURE() << "posted";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_NE(String(e.what()).find("The row cannot be identified: column \"c\" is not read"), String::npos)
        << e.what();
  }
  q->Cancel();
  EXPECT_THROW(q->Delete(), EMySQLDatabaseError);
  EXPECT_EQ(Status("Com_update"), updates);
  EXPECT_EQ(Status("Com_delete"), deletes);
  EXPECT_EQ(Sql("SELECT v, c FROM kx ORDER BY c"), before);
}

// ---- rows another session changed -----------------------------------------------------------

TEST_F(RowWriteServer, AnEditThatMatchesNoRowRaisesAndAnUnchangedRowIsASuccess) {
  struct Case {
    const char* What;
    bool FoundRows;
    const char* Messages;  // the session's lc_messages ("": the server's)
    bool Keyless;          // the other session changes the row instead of deleting it
  } cases[] = {
      {"deleted", false, "", false},
      {"deleted, with found rows", true, "", false},
      {"deleted, messages in German", false, "de_DE", false},
      {"deleted, messages in Spanish, with found rows", true, "es_ES", false},
      {"changed, without a key", false, "", true},
      {"changed, without a key, messages in French", false, "fr_FR", true},
  };
  for (const Case& c : cases) {
    for (bool asTable : {true, false}) {
      SCOPED_TRACE(String(c.What) + " through the " + Component(asTable));
      Sql(String("DROP TABLE IF EXISTS gone; CREATE TABLE gone (id INT ") +
          (!c.Keyless ? "PRIMARY KEY" : asTable ? "" : "NULL UNIQUE") +
          ", v VARCHAR(10)) ENGINE=InnoDB; INSERT INTO gone VALUES (1, 'a'), (2, 'b')");
      // A connection that carries the table's text: a value assigned as read is written.
      Db->SetConnected(false);
      Db->SetConnectionCharacterSet("utf8mb4");
      Db->SetConnectOptions(c.FoundRows ? TConnectOptions{coFoundRows} : TConnectOptions{});
      Db->SetConnected(true);
      if (*c.Messages != '\0') Db->Execute(String("SET lc_messages = '") + c.Messages + "'");
      TMySQLDataSet* d = OpenRows(asTable, "gone");
      ASSERT_EQ(d->RecordCount(), 2);
      Sql(c.Keyless ? "UPDATE gone SET v = 'z' WHERE id = 1" : "DELETE FROM gone WHERE id = 1");
      const std::string after = Sql("SELECT id, v FROM gone ORDER BY id");
      d->Edit();
      d->FieldByName("v")->SetAsString("x");
      try {
        d->Post();
        ADD_FAILURE() << "posted";
      } catch (const EMySQLDatabaseError& e) {
        EXPECT_EQ(e.ErrorCode(), DBIERR_RECNOTFOUND);
        EXPECT_NE(String(e.what()).find("The row was changed or deleted by another user"), String::npos)
            << e.what();
      }
      d->Cancel();
      EXPECT_EQ(Sql("SELECT id, v FROM gone ORDER BY id"), after);
      // The other row, matched and given the value it has.
      d->Locate("id", Variant::FromInteger(2), TLocateOptions());
      ASSERT_EQ(d->FieldByName("id")->AsInteger(), 2);
      const String updates = Status("Com_update");
      d->Edit();
      d->FieldByName("v")->SetAsString("b");
      EXPECT_NO_THROW(d->Post());
      EXPECT_EQ(std::stoll(Status("Com_update")), std::stoll(updates) + 1);
      EXPECT_EQ(Sql("SELECT id, v FROM gone ORDER BY id"), after);
      d->Close();
    }
  }
}

}  // namespace
