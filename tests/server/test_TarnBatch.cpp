// The batch executor against the real server: the error actions, the rows
// affected, routine and trigger bodies between DELIMITER lines, and a script
// of several MB.
#include <gtest/gtest.h>

#include <vector>

#include "datasets/TarnDbTables.h"
#include "services/TarnBatch.h"
#include "services/TarnDirectQuery.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

// Gives each test a batch executor bound to the base fixture's connection. A test passes a script
// to Run, which leaves one entry in After for each reported statement, and then reads the tables
// back with Value. Value uses the same connection, so it also sees the session's variables and
// default database.
class BatchServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here before Db is used.
    if (IsSkipped() || HasFatalFailure()) return;
    Db->SetConnectionCharacterSet("utf8mb4");
    B = std::make_unique<TTarnBatchExecute>();
    B->SetName("Batch1");
    B->SetDatabase(Db.get());
    // The handler writes to this fixture, so the batch must not outlive it; TearDown frees the
    // batch first.
    B->OnAfterStatement = [this](TObject*, const String& SQL, Integer No, Int64 Rows, bool Success) {
      After.push_back({SQL, No, Rows, Success});
    };
    // A statement that waits for a table's metadata lock fails after 2 seconds instead of hanging
    // the test. The setting lasts as long as the session.
    Run("SET SESSION lock_wait_timeout = 2");
  }
  void TearDown() override {
    // The batch refers to Db, so it goes before the base fixture is torn down.
    B.reset();
    DatasetServerFixture::TearDown();
  }
  // After holds the entries of the latest script only. When ExecSQL throws, the entries made up to
  // then stay and can still be checked.
  void Run(const String& Script) {
    After.clear();
    B->SQL()->SetText(Script);
    B->ExecSQL();
  }
  // Returns the first column of the first row. An empty result gives "(no row)", so it cannot be
  // mistaken for an empty string.
  String Value(const String& SQL) {
    TTarnDirectQuery q;
    q.SetDatabase(Db.get());
    q.SQL()->SetText(SQL);
    q.Open();
    return q.IsEmpty() ? String("(no row)") : q.GetFieldValue(0);
  }

  struct TAfter {
    String SQL;
    Integer No;
    Int64 Rows;
    bool Success;
    // Lets EXPECT_EQ compare whole vectors of entries, every field included.
    bool operator==(const TAfter&) const = default;
  };
  std::unique_ptr<TTarnBatchExecute> B;
  std::vector<TAfter> After;
};

// The third statement fails (a duplicate key); the others change 2, 1 and 3 rows.
const char* const kScript =
    "DROP TABLE IF EXISTS a;\n"
    "CREATE TABLE a (id INT PRIMARY KEY);\n"
    "INSERT INTO a VALUES (1), (2);\n"
    "INSERT INTO a VALUES (1);\n"
    "INSERT INTO a VALUES (3);\n"
    "SELECT * FROM a;\n"
    "UPDATE a SET id = id + 10;\n";

// Sets no action, so it tests what a new batch does by default: the first error ends the script
// and reaches the caller as an exception.
TEST_F(BatchServer, FailStopsWithTheServersErrorAndItsSuffix) {
  bool afterExecute = false;
  B->OnAfterExecute = [&](TObject*) { afterExecute = true; };
  try {
    Run(kScript);
    FAIL() << "no error";
  } catch (const EMySQLDatabaseError& e) {
    EXPECT_EQ(e.MySQLErrorCode(), 1062);
    const String m = e.what();
    EXPECT_NE(m.find("Duplicate entry '1'"), String::npos) << m;
    // The batch appends ". " to the server's message.
    EXPECT_EQ(m.substr(m.size() - 2), ". ");
  }
  EXPECT_FALSE(afterExecute);
  // DROP, CREATE and the first INSERT come before it, so the duplicate is statement 4, and the
  // number stays there after the error.
  EXPECT_EQ(B->StatementNumber(), 4u);
  // The rows of the first INSERT stay: stopping does not undo earlier statements. The 3 and the
  // UPDATE were never reached.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(id ORDER BY id) FROM a"), "1,2");
  EXPECT_EQ(B->RowsAffected(), 2u);
}

TEST_F(BatchServer, IgnoreAndContinueGoOnAndCountTheRowsAffected) {
  // One script serves both passes, because its DROP TABLE clears what the pass before left.
  for (TTarnBatchAction action : {baIgnore, baContinue}) {
    B->SetAction(action);
    std::vector<Integer> reported;
    B->OnBatchError = [&](TObject* Sender, EMySQLDatabaseError& E, const String& SQL, Integer No) {
      EXPECT_EQ(Sender, B.get());
      EXPECT_EQ(E.MySQLErrorCode(), 1062);
      EXPECT_EQ(SQL, "INSERT INTO a VALUES (1)");
      reported.push_back(No);
    };
    Integer handled = 0;
    // Rethrowing is the way to get at the type inside an exception_ptr. The hook is global and
    // refers to a local of this pass, so it is cleared right after the run.
    ApplicationHandleException = [&](std::exception_ptr p) {
      try {
        std::rethrow_exception(p);
      } catch (const EMySQLDatabaseError& e) {
        if (e.MySQLErrorCode() == 1062) ++handled;
      }
    };
    Run(kScript);
    ApplicationHandleException = nullptr;
    EXPECT_EQ(reported, std::vector<Integer>{4}) << action;
    // This is the difference between the two actions: both call OnBatchError, but only baContinue
    // also hands the error to the application's handler.
    EXPECT_EQ(handled, action == baContinue ? 1 : 0) << action;
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(id ORDER BY id) FROM a"), "11,12,13") << action;
    // The SELECT's three rows are reported with it, but they are no rows affected.
    const std::vector<TAfter> expected = {{"DROP TABLE IF EXISTS a", 1, 0, true},
                                          {"CREATE TABLE a (id INT PRIMARY KEY)", 2, 0, true},
                                          {"INSERT INTO a VALUES (1), (2)", 3, 2, true},
                                          {"INSERT INTO a VALUES (1)", 4, 0, false},
                                          {"INSERT INTO a VALUES (3)", 5, 1, true},
                                          {"SELECT * FROM a", 6, 3, true},
                                          {"UPDATE a SET id = id + 10", 7, 3, true}};
    EXPECT_EQ(After, expected) << action;
    // 2 and 1 from the INSERTs and 3 from the UPDATE; the failed statement adds nothing.
    EXPECT_EQ(B->RowsAffected(), 6u) << action;
  }
}

TEST_F(BatchServer, AbortStopsSilentlyAndTheExtendedEventChoosesTheAction) {
  B->SetAction(baAbort);
  EXPECT_THROW(Run(kScript), EAbort);
  // The failed fourth statement gets no entry here, unlike under baIgnore and baContinue, where it
  // is reported with Success false.
  EXPECT_EQ(After.size(), 3u);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM a"), "2");

  // OnBatchErrorEx decides, and OnBatchError is not called beside it.
  B->SetAction(baFail);
  bool plain = false;
  B->OnBatchError = [&](TObject*, EMySQLDatabaseError&, const String&, Integer) { plain = true; };
  B->OnBatchErrorEx = [&](TObject*, EMySQLDatabaseError& E, const String&, Integer No, TTarnBatchAction& A) {
    // The action comes in as the one set on the batch, and what the handler leaves in it is
    // carried out: baIgnore here, so Run does not throw.
    EXPECT_EQ(A, baFail);
    EXPECT_EQ(No, 4);
    EXPECT_EQ(String(E.what()).substr(String(E.what()).size() - 2), ". ");
    A = baIgnore;
  };
  Run(kScript);
  EXPECT_FALSE(plain);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM a"), "3");
  EXPECT_EQ(B->RowsAffected(), 6u);
}

TEST_F(BatchServer, RoutineAndTriggerBodiesBetweenDelimiterLines) {
  Run("DROP TABLE IF EXISTS r;\n"
      "DROP PROCEDURE IF EXISTS addrow;\n"
      "DROP FUNCTION IF EXISTS twice;\n"
      "CREATE TABLE r (v INT);\n"
      "DELIMITER $$\n"
      "CREATE PROCEDURE addrow(IN v INT)\n"
      "BEGIN\n"
      "  -- a comment; inside the body\n"
      "  INSERT INTO r VALUES (v); /* a ; in a comment */\n"
      "  INSERT INTO r VALUES (v + 1);\n"
      "END$$\n"
      "CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC\n"
      "BEGIN\n"
      "  DECLARE y INT;\n"
      "  SET y = x * 2; # a hash comment; with a ';'\n"
      "  RETURN y;\n"
      "END $$\n"
      "CREATE TRIGGER r_bi BEFORE INSERT ON r FOR EACH ROW\n"
      "BEGIN\n"
      "  IF NEW.v > 100 THEN SET NEW.v = 100; END IF;\n"
      "END$$\n"
      "DELIMITER ;\n"
      "CALL addrow(5);\n"
      "INSERT INTO r VALUES (twice(21)), (500);\n");
  // addrow(5) inserts 5 and 6, twice(21) gives 42, and the trigger cuts 500 down to 100.
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(v ORDER BY v) FROM r"), "5,6,42,100");
  // Four statements, three bodies, two DELIMITER lines and the two calls.
  EXPECT_EQ(B->StatementNumber(), 11u);
  EXPECT_EQ(B->Delimiter(), ";");
  // The procedure and the function; a trigger is not listed among the routines.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE()"), "2");
  // The stored body keeps its line breaks and inner semicolons, and the closing $$ is not part of
  // it.
  EXPECT_EQ(Value("SELECT ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()"),
            "BEGIN\n  IF NEW.v > 100 THEN SET NEW.v = 100; END IF;\nEND");
}

TEST_F(BatchServer, AScriptOfSeveralMegabytes) {
  // 2,000 INSERTs of 50 rows each, every value full of what the scanner must
  // see through; the last statement has no delimiter.
  const String literal = "'semi;colon \\'quoted\\' -- dash # hash /* block */ \"dq;\" `bq;` end'";
  // What the server stores: the backslashes before the inner quotes are gone, and the text that
  // looks like comments or other quotes is kept.
  const String stored = "semi;colon 'quoted' -- dash # hash /* block */ \"dq;\" `bq;` end";
  String script = "DROP TABLE IF EXISTS big;\nCREATE TABLE big (id INT PRIMARY KEY, s VARCHAR(100));\n";
  int id = 0;
  for (int k = 0; k < 2000; ++k) {
    script += "INSERT INTO big VALUES ";
    for (int r = 0; r < 50; ++r) {
      // The ids run on over all the INSERTs, 1 to 100000, so the primary key never repeats. Each
      // row after the first starts a new line, so one INSERT takes 50 lines.
      script += (r ? ",\n(" : "(") + std::to_string(++id) + ", " + literal + ")";
    }
    script += k == 1999 ? "\n" : ";\n";
  }
  ASSERT_GT(script.size(), 5u * 1000 * 1000);
  Run(script);
  EXPECT_EQ(B->StatementNumber(), 2002u);
  EXPECT_EQ(B->RowsAffected(), 100000u);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM big"), "100000");
  // A single distinct value means that the MIN below speaks for every row.
  EXPECT_EQ(Value("SELECT COUNT(DISTINCT s) FROM big"), "1");
  EXPECT_EQ(Value("SELECT MIN(s) FROM big"), stored);
  // The last statement ends at the script's end.
  EXPECT_EQ(B->StatementEndLine(), 2u + 2000u * 50u);
}

// Each case runs a script and compares the number of entries in After, then a value read back.
// DELIMITER lines leave no entry there, though StatementNumber counts them: the third case has 6
// items but 4 statements.
TEST_F(BatchServer, ScriptsThatTheSessionsModeCommentsAndDelimiterLinesSplit) {
  struct Case {
    const char* name;
    String script;
    size_t statements;  // each run on its own, and each a success
    const char* check;
    const char* value;
  };
  // In the first case 'C:\dir\' ends at its last quote while the mode is on. Once the mode is
  // restored, the backslash in 'it\';s' escapes the quote, and the semicolon is text. The splitter
  // must therefore follow a mode that the script itself changes. In the last case the $$ in
  // strings and in the "--" comment end nothing; the one on its own line does.
  const Case cases[] = {
      {"under NO_BACKSLASH_ESCAPES a backslash before the closing quote is a character",
       "DROP TABLE IF EXISTS p;\n"
       "CREATE TABLE p (n INT, v VARCHAR(20));\n"
       "SET @old_mode = @@SESSION.sql_mode, SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES');\n"
       "INSERT INTO p VALUES (1, 'C:\\dir\\');\n"
       "INSERT INTO p VALUES (2, 'x;y');\n"
       "SET SESSION sql_mode = @old_mode;\n"
       "INSERT INTO p VALUES (3, 'it\\';s');\n",
       7, "SELECT GROUP_CONCAT(v ORDER BY n SEPARATOR '|') FROM p", "C:\\dir\\|x;y|it';s"},
      {"a statement that is only a versioned comment runs, of either form",
       "SET @m = 'none', @o = 'none';\n/*M!100100 SET @m = 'maria' */;\n/*!40101 SET @o = 'all' */;\n", 3,
       "SELECT CONCAT(@m, '/', @o)", "maria/all"},
      {"a comment after the new delimiter is no part of it",
       "DROP TABLE IF EXISTS d;\nCREATE TABLE d (v INT);\n"
       "DELIMITER // -- a note\n"
       "INSERT INTO d VALUES (1), (LENGTH(';;'))//\n"
       "DELIMITER ; # and back\n"
       "INSERT INTO d VALUES (3);\n",
       4, "SELECT GROUP_CONCAT(v ORDER BY v) FROM d", "1,2,3"},
      {"a $$ delimiter inside strings, with a backslash before a quote in either mode",
       "DROP TABLE IF EXISTS q;\n"
       "CREATE TABLE q (n INT, v VARCHAR(20));\n"
       "SET @old_mode = @@SESSION.sql_mode, SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES');\n"
       "DELIMITER $$\n"
       "INSERT INTO q VALUES (1, 'a\\'), (2, '$$;')$$\n"
       "SET SESSION sql_mode = @old_mode$$\n"
       "INSERT INTO q VALUES (3, 'b\\'$$') -- $$\n$$\n"
       "DELIMITER ;\n",
       6, "SELECT GROUP_CONCAT(v ORDER BY n SEPARATOR '|') FROM q", "a\\|$$;|b'$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The delimiter a script ends with is still set after the run, so each case starts again from
    // ";".
    B->SetDelimiter(";");
    Run(c.script);
    ASSERT_EQ(After.size(), c.statements);
    for (const TAfter& a : After) EXPECT_TRUE(a.Success) << a.SQL;
    // Runs in the script's own session, which the case reading @m and @o depends on.
    EXPECT_EQ(Value(c.check), c.value);
    EXPECT_EQ(B->Delimiter(), ";");
  }
}

}  // namespace
