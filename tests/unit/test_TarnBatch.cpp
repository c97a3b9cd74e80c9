// The batch executor's scanner without a server: every statement is taken by
// OnProcessEx, and its text, number and positions are checked against values
// counted by hand.
#include <gtest/gtest.h>

#include <vector>

#include "datasets/TarnDbTables.h"
#include "services/TarnBatch.h"

using namespace tarn;

namespace {

// What the fixture records of a statement taken from the script. Lines and characters count from
// 1, and the end is the position just behind the last character: "SELECT 1" at the start of a
// script begins at 1:1 and ends at 1:9. AbsBegin and AbsEnd count from the start of the whole
// script, line breaks included.
struct TSeen {
  String Text;
  Cardinal No, BeginLine, BeginChar, EndLine, EndChar;
  UInt64 AbsBegin, AbsEnd;
  TMySQLStatementType Type = mstNonCursor;
};

// EXPECT_EQ on vectors of TSeen needs this. A field added to TSeen has to be added here as well,
// or the tests pass without looking at it.
bool operator==(const TSeen& a, const TSeen& b) {
  return a.Text == b.Text && a.No == b.No && a.BeginLine == b.BeginLine && a.BeginChar == b.BeginChar &&
         a.EndLine == b.EndLine && a.EndChar == b.EndChar && a.AbsBegin == b.AbsBegin && a.AbsEnd == b.AbsEnd &&
         a.Type == b.Type;
}

// gtest finds this operator through the namespace of TSeen and uses it to show a mismatch; without
// it a failure would print raw bytes.
std::ostream& operator<<(std::ostream& os, const TSeen& s) {
  return os << "{\"" << s.Text << "\" no " << s.No << " begin " << s.BeginLine << ":" << s.BeginChar << " ("
            << s.AbsBegin << ") end " << s.EndLine << ":" << s.EndChar << " (" << s.AbsEnd << ") "
            << (s.Type == mstCursor ? "cursor" : "non-cursor") << "}";
}

// The executor with its window open to the tests: a window of one byte makes
// the scan take the script a line at a time.
class TTestBatch : public TTarnBatchExecute {
 public:
  void SetWindow(size_t Bytes) { FWindow = Bytes; }
};

// gtest builds a new fixture for each test, so a delimiter, window, action or handler set in one
// test does not reach the next. Within one test they stay until changed.
class BatchScan : public ::testing::Test {
 protected:
  void SetUp() override {
    B.SetName("Batch1");
    // ExecSQL raises an error when no database is set, so one is attached although it is not
    // connected.
    B.SetDatabase(&Db);
    B.OnProcessEx = [this](TObject* Sender, const String& SQL, TMySQLStatementType Type, Integer No,
                           bool& Processed) {
      EXPECT_EQ(Sender, &B);
      EXPECT_EQ(static_cast<Cardinal>(No), B.StatementNumber());
      // The values follow the order of TSeen's fields. The position getters are read inside the
      // event, while they still describe the statement being handed over.
      Seen.push_back({SQL, B.StatementNumber(), B.StatementBeginLine(), B.StatementBeginCharacter(),
                      B.StatementEndLine(), B.StatementEndCharacter(), B.StatementAbsoluteBeginCharacter(),
                      B.StatementAbsoluteEndCharacter(), Type});
      // Tells the executor that the statement is dealt with, which keeps the run away from a
      // server.
      Processed = true;
    };
  }
  // Seen is cleared at the start and not at the end, so when ExecSQL throws, the statements taken
  // before the error can still be checked in Seen.
  std::vector<TSeen> Run(const String& Script) {
    Seen.clear();
    B.SQL()->SetText(Script);
    B.ExecSQL();
    return Seen;
  }

  // Declared before B and therefore destroyed after it, because B holds a pointer to it.
  TMySQLDatabase Db;
  TTestBatch B;
  std::vector<TSeen> Seen;
};

// Short names keep the expected rows readable. In the cases below SELECT and SHOW count as C; a
// versioned comment is N even with a SELECT inside it.
constexpr TMySQLStatementType C = mstCursor, N = mstNonCursor;

// One script with the statements it must yield. Delimiter is the one in force when the run starts;
// a DELIMITER line in Script may replace it on the way.
struct TScanCase {
  const char* Name;
  const char* Delimiter;
  String Script;
  std::vector<TSeen> Expected;
};

// Scripts with their statements' texts, numbers and positions, counted by hand.
const std::vector<TScanCase>& ScanCases() {
  static const std::vector<TScanCase> cases = {
      {"blank lines and line comments", ";",
       "SELECT 1;\n\n-- note\n  UPDATE t SET a = 2;\nINSERT INTO t VALUES (3)",
       {{"SELECT 1", 1, 1, 1, 1, 9, 1, 9, C},
        {"UPDATE t SET a = 2", 2, 4, 3, 4, 21, 22, 40, N},
        {"INSERT INTO t VALUES (3)", 3, 5, 1, 5, 25, 42, 66, N}}},
      {"quotes of three kinds, a backslash escape", ";",
       "SELECT ';\"',\"a;'\",`x;`;SELECT 'it\\';s';x",
       {{"SELECT ';\"',\"a;'\",`x;`", 1, 1, 1, 1, 23, 1, 23, C},
        {"SELECT 'it\\';s'", 2, 1, 24, 1, 39, 24, 39, C},
        {"x", 3, 1, 40, 1, 41, 40, 41, N}}},
      {"back-quotes know no escape", ";", "SELECT `a\\`;SELECT 2",
       {{"SELECT `a\\`", 1, 1, 1, 1, 12, 1, 12, C}, {"SELECT 2", 2, 1, 13, 1, 21, 13, 21, C}}},
      {"comment markers inside comments hide nothing", ";",
       "/* a; # b -- c */ SELECT 1; # x; y\nSELECT /* ; */ 2 -- ;\n;SELECT 3",
       {{"SELECT 1", 1, 1, 19, 1, 27, 19, 27, C},
        {"SELECT /* ; */ 2 -- ;\n", 2, 2, 1, 3, 1, 36, 58, C},
        {"SELECT 3", 3, 3, 2, 3, 10, 59, 67, C}}},
      {"a block comment across lines between statements", ";",
       "SELECT 1; /* one\n-- two ; */ SELECT 2;",
       {{"SELECT 1", 1, 1, 1, 1, 9, 1, 9, C}, {"SELECT 2", 2, 2, 13, 2, 21, 30, 38, C}}},
      {"versioned comments belong to their statement", ";", "/*!40101 SET NAMES utf8 */;SHOW TABLES",
       {{"/*!40101 SET NAMES utf8 */", 1, 1, 1, 1, 27, 1, 27, N}, {"SHOW TABLES", 2, 1, 28, 1, 39, 28, 39, C}}},
      {"versioned comments of both forms are statements of their own", ";",
       "/*M!100100 SET @a = 1 */;\n/*!40101 SET @b = 2 */;",
       {{"/*M!100100 SET @a = 1 */", 1, 1, 1, 1, 25, 1, 25, N}, {"/*!40101 SET @b = 2 */", 2, 2, 1, 2, 23, 27, 49, N}}},
      {"DELIMITER takes its first word; a comment after it is no part of it", ";",
       "DELIMITER // -- note\nSELECT 1//\nDELIMITER ; # back\nSELECT 2;",
       {{"SELECT 1", 2, 2, 1, 2, 9, 22, 30, C}, {"SELECT 2", 4, 4, 1, 4, 9, 52, 60, C}}},
      {"\"--\" with a control character behind it is a comment; a third '-' is no part of the opener", ";",
       "--\x01;\n--- ;SELECT 2;\nSELECT 1",
       {{"SELECT 1", 1, 3, 1, 3, 9, 21, 29, C}}},
      {"a lone '-' or '/' starts nothing", ";", "- / SELECT 1;",
       {{"SELECT 1", 1, 1, 5, 1, 13, 5, 13, C}}},
      {"DELIMITER lines around a procedure body", ";",
       "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 'a$$'; END$$\ndelimiter ;\nCALL p();",
       {{"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 'a$$'; END", 2, 2, 1, 2, 55, 14, 68, N},
        {"CALL p()", 4, 4, 1, 4, 9, 83, 91, N}}},
      {"DELIMITER inside a statement is a word", ";",
       "SELECT field_delimiter FROM t;\nSELECT delimiter FROM t;",
       {{"SELECT field_delimiter FROM t", 1, 1, 1, 1, 30, 1, 30, C},
        {"SELECT delimiter FROM t", 2, 2, 1, 2, 24, 32, 55, C}}},
      {"a '/' delimiter leaves block comments alone", ";",
       "DELIMITER //\nSELECT /* c */ 4/2//\nDELIMITER ;",
       {{"SELECT /* c */ 4/2", 2, 2, 1, 2, 19, 14, 32, C}}},
      {"a delimiter of letters splits inside words, in any case", "GO", "SELECT 1\nGO\nSELECT cargo",
       {{"SELECT 1\n", 1, 1, 1, 2, 1, 1, 10, C}, {"SELECT car", 2, 3, 1, 3, 11, 13, 23, C}}},
      {"characters, not bytes", ";", "SELECT '\xC3\xA9\xF0\x9F\x98\x80';SELECT 2",
       {{"SELECT '\xC3\xA9\xF0\x9F\x98\x80'", 1, 1, 1, 1, 12, 1, 12, C},
        {"SELECT 2", 2, 1, 13, 1, 21, 13, 21, C}}},
      {"characters counted in whole words of bytes, and after a line break", ";",
       "SELECT '\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80';SELECT 2;\nSELECT 3",
       {{"SELECT '\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98\x80'", 1, 1, 1, 1, 17, 1, 17, C},
        {"SELECT 2", 2, 1, 18, 1, 26, 18, 26, C},
        {"SELECT 3", 3, 2, 1, 2, 9, 28, 36, C}}},
      {"an open block comment runs to the end", ";", "SELECT 1 /* open ; SELECT 2",
       {{"SELECT 1 /* open ; SELECT 2", 1, 1, 1, 1, 28, 1, 28, C}}},
      {"an open quote runs to the end", ";", "SELECT 'a;\nb;",
       {{"SELECT 'a;\nb;", 1, 1, 1, 2, 3, 1, 14, C}}},
      {"nothing but comments and delimiters", ";", ";; -- x\n/* y */ ;\n# z", {}},
      {"quotes inside comments open nothing", ";", "/* it's */ SELECT 1; -- don't\nSELECT \"a\" # \"\nFROM t;",
       {{"SELECT 1", 1, 1, 12, 1, 20, 12, 20, C}, {"SELECT \"a\" # \"\nFROM t", 2, 2, 1, 3, 7, 31, 52, C}}},
      {"comment openers inside quotes open nothing", ";", "SELECT '/*', \"-- \", `#`;SELECT 2",
       {{"SELECT '/*', \"-- \", `#`", 1, 1, 1, 1, 24, 1, 24, C}, {"SELECT 2", 2, 1, 25, 1, 33, 25, 33, C}}},
      {"DELIMITER inside a string between statements is no DELIMITER line", ";",
       "SELECT 1;\n'DELIMITER //'\n;SELECT 2;",
       {{"SELECT 1", 1, 1, 1, 1, 9, 1, 9, C}, {"SELECT 2", 2, 3, 2, 3, 10, 27, 35, C}}},
      {"a $$ delimiter inside strings and comments splits nothing", ";",
       "DELIMITER $$\nSELECT '$$', \"$$\", `$$` /* $$ */ -- $$\n$$\nDELIMITER ;",
       {{"SELECT '$$', \"$$\", `$$` /* $$ */ -- $$\n", 2, 2, 1, 3, 1, 14, 53, C}}},
      {"a string over several lines with an escaped quote", ";",
       "SELECT 'a\\'\nb\nc;\n\nd';SELECT 2",
       {{"SELECT 'a\\'\nb\nc;\n\nd'", 1, 1, 1, 5, 3, 1, 21, C}, {"SELECT 2", 2, 5, 4, 5, 12, 22, 30, C}}},
      {"a versioned comment hides the delimiter up to its end", ";", "/*!50003 SELECT 1; */;SELECT 2",
       {{"/*!50003 SELECT 1; */", 1, 1, 1, 1, 22, 1, 22, N}, {"SELECT 2", 2, 1, 23, 1, 31, 23, 31, C}}},
  };
  return cases;
}

TEST_F(BatchScan, StatementsTheirNumbersAndPositions) {
  for (const auto& c : ScanCases()) {
    // A DELIMITER line changes the executor's delimiter beyond the run, so what the previous case
    // left behind must be replaced before the next script.
    B.SetDelimiter(c.Delimiter);
    EXPECT_EQ(Run(c.Script), c.Expected) << c.Name;
  }
}

TEST_F(BatchScan, LineBreaksOfEveryForm) {
  // LF CR and CR LF are one break each, LF LF and CR CR two.
  B.SQL()->Clear();
  // Added as one item, the script keeps its mixed breaks, as the expected texts show. A pair such
  // as LF CR moves the line by one but the absolute position by two: "1" stands at 2:1 and at 9,
  // and after ";" at 10 and CR LF at 11 and 12 the second statement begins at 3:1 and at 13.
  B.SQL()->Add("SELECT\n\r1;\r\nSELECT 2;\r\rSELECT\n\n3");
  B.ExecSQL();
  const std::vector<TSeen> expected = {{"SELECT\n\r1", 1, 1, 1, 2, 2, 1, 10, C},
                                       {"SELECT 2", 2, 3, 1, 3, 9, 13, 21, C},
                                       {"SELECT\n\n3", 3, 5, 1, 7, 2, 24, 33, C}};
  EXPECT_EQ(Seen, expected);
}

TEST_F(BatchScan, DelimiterLinesTakeNumbersAndTheDelimiterStays) {
  // The DELIMITER line is number 1 without reaching OnProcessEx, so the first statement seen is
  // number 2. The break after the last ";;" yields no statement.
  Run("DELIMITER ;;\nSELECT 1;;\n");
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].No, 2u);
  EXPECT_EQ(B.StatementNumber(), 2u);
  EXPECT_EQ(B.Delimiter(), ";;");
  B.SetDelimiter(";");
  // Blanks and control characters around the new delimiter are trimmed.
  Run("DELIMITER \t$$ \nSELECT 1$$");
  EXPECT_EQ(B.Delimiter(), "$$");
  B.SetDelimiter(";");
}

TEST_F(BatchScan, AnEmptyDelimiterIsRefused) {
  // The setter throws before it changes anything: the delimiter in force is kept.
  EXPECT_THROW(B.SetDelimiter(""), ETarnBatchExecutorError);
  EXPECT_EQ(B.Delimiter(), ";");

  // A DELIMITER line with nothing after the word fails as a statement: the
  // default action stops the script with it.
  try {
    Run("SELECT 1;\nDELIMITER\nSELECT 2;");
    // FAIL also leaves the test here, so the checks below run only after the expected error.
    FAIL() << "no error";
  } catch (const ETarnBatchExecutorError& e) {
    EXPECT_NE(String(e.what()).find("DELIMITER must be followed by a delimiter"), String::npos) << e.what();
    // Compares the last two characters: the message ends in a full stop and a blank.
    EXPECT_EQ(String(e.what()).substr(String(e.what()).size() - 2), ". ");
  }
  // SELECT 1 was taken before the error, and SELECT 2 behind it was not reached.
  EXPECT_EQ(Seen.size(), 1u);

  // Ignored, the script goes on with the delimiter it had.
  B.SetAction(baIgnore);
  String failed;
  Integer failedNo = 0;
  // The handler holds references to the locals above, so it must not be called once the test body
  // has returned; the one run that uses it follows directly.
  B.OnBatchError = [&](TObject*, EMySQLDatabaseError&, const String& SQL, Integer No) {
    failed = SQL;
    failedNo = No;
  };
  Run("SELECT 1;\nDELIMITER  \nSELECT 2;");
  // The failed line is reported with its two trailing blanks, but without the line break.
  EXPECT_EQ(failed, "DELIMITER  ");
  EXPECT_EQ(failedNo, 2);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[1].Text, "SELECT 2");
  // The failed DELIMITER line used up number 2, so the statement after it is 3.
  EXPECT_EQ(Seen[1].No, 3u);
  EXPECT_EQ(B.Delimiter(), ";");
}

TEST_F(BatchScan, EventsAroundTheRun) {
  // The handlers write into one log, so a single comparison checks both which events fire and in
  // what order.
  std::vector<String> log;
  B.OnBeforeExecute = [&](TObject*) { log.push_back("before"); };
  B.OnAfterExecute = [&](TObject*) { log.push_back("after"); };
  // Runs before OnProcessEx. A statement refused here reaches neither OnProcessEx nor
  // OnAfterStatement: number 2 has an "allow?" entry but no "done".
  B.OnBeforeStatement = [&](TObject*, const String& SQL, Integer No, bool& Allow) {
    log.push_back("allow? " + std::to_string(No));
    // The second statement is skipped silently.
    Allow = SQL != "SELECT 2";
  };
  B.OnProcess = [&](TObject*, const String&, Integer) { log.push_back("process"); };
  // Rows is 0 and Success true for a statement that OnProcessEx has dealt with.
  B.OnAfterStatement = [&](TObject*, const String&, Integer No, Int64 Rows, bool Success) {
    log.push_back("done " + std::to_string(No) + " " + std::to_string(Rows) + (Success ? " ok" : " failed"));
    // Aborting from inside the event ends the run after this statement: SELECT 4 is not even
    // offered to OnBeforeStatement, yet OnAfterExecute still fires.
    if (No == 3) B.AbortExecute();
  };
  Run("SELECT 1;SELECT 2;SELECT 3;SELECT 4;");
  // OnProcess never fires while OnProcessEx is set; nothing reached a server.
  EXPECT_EQ(log, (std::vector<String>{"before", "allow? 1", "done 1 0 ok", "allow? 2", "allow? 3", "done 3 0 ok",
                                      "after"}));
  // Statements 1 and 3; 2 was refused and 4 came after the abort.
  EXPECT_EQ(Seen.size(), 2u);
  EXPECT_TRUE(B.Aborted());
  EXPECT_EQ(B.RowsAffected(), 0u);
  EXPECT_FALSE(Db.Connected());

  // The next run starts afresh.
  log.clear();
  // Clearing the handler takes the "done" entry out of the log below. The other handlers stay, and
  // OnBeforeStatement allows SELECT 5.
  B.OnAfterStatement = nullptr;
  Run("SELECT 5");
  EXPECT_FALSE(B.Aborted());
  EXPECT_EQ(B.StatementNumber(), 1u);
  EXPECT_EQ(log, (std::vector<String>{"before", "allow? 1", "after"}));
}

// Uses a plain executor and not the fixture, whose SetUp attaches a database.
TEST(BatchExecute, NeedsADatabase) {
  TTarnBatchExecute b;
  b.SetName("Batch1");
  bool before = false;
  b.OnBeforeExecute = [&](TObject*) { before = true; };
  b.SQL()->SetText("SELECT 1");
  try {
    b.ExecSQL();
    FAIL() << "no error";
  } catch (const ETarnBatchExecutorError& e) {
    EXPECT_STREQ(e.what(), "(Batch1) property Database is not set!");
  }
  // The database is checked before OnBeforeExecute fires, so a handler sees no start of a run that
  // cannot take place.
  EXPECT_FALSE(before);

  // A database that goes away is let go.
  auto db = std::make_unique<TMySQLDatabase>();
  b.SetDatabase(db.get());
  EXPECT_EQ(b.Database(), db.get());
  // The batch does not own the database. Destroying it must reset the batch's pointer, which would
  // otherwise dangle.
  db.reset();
  EXPECT_EQ(b.Database(), nullptr);
}

// The expected values are those of the run with the default window, so neither texts nor positions
// may depend on where a piece ends.
TEST_F(BatchScan, ALineAtATimeScansTheSame) {
  // The script reaches the scan in pieces: statements, quotes, comments and
  // DELIMITER lines that run over a piece's end come out whole.
  B.SetWindow(1);
  for (const auto& c : ScanCases()) {
    B.SetDelimiter(c.Delimiter);
    EXPECT_EQ(Run(c.Script), c.Expected) << c.Name;
  }
  B.SetDelimiter(";");
}

TEST_F(BatchScan, TheScriptRunsAsItWasWhenItStarted) {
  // An event that changes the script changes nothing of the run, also where
  // the scan has not read that far yet.
  B.SetWindow(1);
  // A copy of the fixture's handler. The assignment below replaces the original, and without the
  // copy Seen would stay empty.
  auto watch = B.OnProcessEx;
  B.OnProcessEx = [&](TObject* Sender, const String& SQL, TMySQLStatementType Type, Integer No, bool& Processed) {
    watch(Sender, SQL, Type, No, Processed);
    // The first event replaces the script, the second adds a line to it. Both happen while later
    // parts of the old script are still to be scanned.
    if (No == 1) B.SQL()->SetText("SELECT 9;");
    if (No == 2) B.SQL()->Add("SELECT 10;");
  };
  Run("SELECT 1;\nSELECT\n2;\nDELIMITER //\nSELECT 3//");
  // SELECT 3 is number 4 because the DELIMITER line before it took 3.
  const std::vector<TSeen> expected = {{"SELECT 1", 1, 1, 1, 1, 9, 1, 9, C},
                                       {"SELECT\n2", 2, 2, 1, 3, 2, 11, 19, C},
                                       {"SELECT 3", 4, 5, 1, 5, 9, 34, 42, C}};
  EXPECT_EQ(Seen, expected);
  // The changes did reach the list, even though the run went on with the old script.
  EXPECT_EQ(B.SQL()->Text(), "SELECT 9;\nSELECT 10;\n");
  B.SetDelimiter(";");
}

TEST_F(BatchScan, AScriptOfSeveralMegabytes) {
  // Statements of three lines each, many times the buffer's window: every
  // one is taken whole, with its number and positions (ASCII: characters are
  // bytes).
  String script;
  std::vector<TSeen> expected;
  const Cardinal count = 60000;
  for (Cardinal i = 0; i < count; ++i) {
    const String no = std::to_string(i);
    // Holds the delimiter and comment openers inside strings, so a scan that lost track of a quote
    // at a window's edge would split the statement or swallow what follows.
    const String text = "INSERT INTO t VALUES\n(" + no + ", 'a;b'),\n(" + no + ", '/* -- ;')";
    // Taken before the text is appended: the script's length so far, plus 1 because positions
    // start at 1. The first statement has 47 characters, with ";" and the break 49, so the second
    // begins at 50.
    const UInt64 begin = script.size() + 1;
    script += text + ";\n";
    const Cardinal line = 3 * i + 1;
    // The distance from the last break to the end of the text is the last line's length plus one,
    // which is the end column. For i = 0 that line has 14 characters and the result is 15.
    const Cardinal lastColumn = static_cast<Cardinal>(text.size() - text.rfind('\n'));
    expected.push_back({text, i + 1, line, 1, line + 2, lastColumn, begin, begin + text.size(), N});
  }
  // Makes sure that the script really is longer than 3 MiB, whatever is later done to the text or
  // the count.
  ASSERT_GT(script.size(), size_t{3} << 20);
  Run(script);
  ASSERT_EQ(Seen.size(), expected.size());
  // The sizes were compared first, so both indexes are in range. ASSERT stops at the first
  // difference instead of reporting thousands that follow from it.
  for (Cardinal i = 0; i < count; ++i) ASSERT_EQ(Seen[i], expected[i]) << i;
}

}  // namespace
