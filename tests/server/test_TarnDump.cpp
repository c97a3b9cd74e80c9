// The dump writer against the real server: the exact text of small dumps,
// paging and progress, and the round trip that matters: a schema with every
// kind of column dumped, restored by the server's own command-line client
// and by the library's batch executor into fresh schemas and compared table
// by table on the server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <vector>

#include "client/uWyreClient.h"
#include "datasets/TarnDbTables.h"
#include "framework/rtl/Streams.h"
#include "services/TarnBatch.h"
#include "services/TarnDirectQuery.h"
#include "services/TarnDump.h"
#include "tests/support/ServerEnv.h"

using namespace tarn;
using tarn_test::Server;

namespace {

class DumpServer : public tarn_test::SchemaFixture {
 protected:
  void SetUp() override {
    SchemaFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Db = NewDatabase(Schema());
    Dump = std::make_unique<TTarnDump>();
    Dump->SetName("Dump1");
    Dump->SetDatabase(Db.get());
  }
  void TearDown() override {
    Dump.reset();
    Db.reset();
    for (const String& f : Files) std::remove(f.c_str());
  }

  // Charset "": the component's default connection.
  static std::unique_ptr<TMySQLDatabase> NewDatabase(const String& Name, const String& Charset = "utf8mb4") {
    const auto& s = Server();
    auto db = std::make_unique<TMySQLDatabase>();
    db->SetHost(s.host);
    db->SetServerPort(static_cast<Cardinal>(s.port));
    db->SetUserName(s.user);
    db->SetUserPassword(s.password);
    db->SetDatabaseName(Name);
    if (!Charset.empty()) db->SetConnectionCharacterSet(Charset);
    return db;
  }

  // A dump file's name, made empty; removed when the test ends.
  String TempFile() {
    char path[] = "/tmp/tarn_dump_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    Files.push_back(path);
    return path;
  }
  static String ReadFile(const String& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The file run by the server's own client, starting in Database.
  static void RestoreWithClient(const String& Path, const String& Database) {
    const auto& s = Server();
    const auto r = tarn_test::RunProcess(
        {"mariadb", "--no-defaults", "--protocol=TCP", "-h", s.host, "-P", std::to_string(s.port), "-u", s.user,
         "--database=" + Database, "-e", String("source ") + Path},
        {{"MYSQL_PWD", s.password}});
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
  // The file run by the library's batch executor, starting in Database.
  static void RestoreWithBatch(const String& Path, const String& Database) {
    auto batchDb = NewDatabase(Database);
    TTarnBatchExecute batch;
    batch.SetDatabase(batchDb.get());
    batch.SQL()->LoadFromFile(Path);
    EXPECT_NO_THROW(batch.ExecSQL());
  }

  // Runs SQL (every result read); fails the test when the server refuses it.
  void Exec(const String& SQL, TMySQLDatabase* D = nullptr) {
    if (D == nullptr) D = Db.get();
    D->Connect();
    TMysqlClient& c = *D->Handle()->Handle();
    bool ok = false;
    std::unique_ptr<TMysqlResult> r(c.Query(SQL, true, ok));
    while (ok && c.moreResults()) r.reset(c.nextResult(true, ok));
    ASSERT_TRUE(ok) << SQL << ": " << c.GetLastError();
  }
  // The first value of the first row, read by a direct query.
  String Value(const String& SQL, Integer Col = 0, TMySQLDatabase* D = nullptr) {
    TTarnDirectQuery q;
    q.SetDatabase(D != nullptr ? D : Db.get());
    q.SQL()->SetText(SQL);
    q.Open();
    return q.IsEmpty() ? String("(no row)") : q.GetFieldValue(Col);
  }
  String DumpText() {
    TStringStream s("");
    Dump->DumpToStream(&s);
    return s.DataString();
  }
  // The text without the final line, whose date changes.
  static String WithoutEnd(const String& Text) {
    const size_t at = Text.rfind("--   Dump complete on ");
    return at == String::npos ? Text : Text.substr(0, at);
  }
  static size_t Count(const String& Text, const String& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != String::npos; at = Text.find(Part, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<TMySQLDatabase> Db;
  std::unique_ptr<TTarnDump> Dump;
  std::vector<String> Files;
};

const char* const kSettings =
    "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\r\n"
    "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\r\n"
    "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\r\n"
    "/*!40101 SET NAMES utf8mb4 */;\r\n"
    "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\r\n"
    "/*!40103 SET TIME_ZONE='+00:00' */;\r\n"
    "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\r\n"
    "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\r\n"
    "\r\n";
const char* const kRestore =
    "\r\n"
    "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\r\n"
    "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\r\n"
    "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\r\n"
    "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\r\n"
    "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\r\n"
    "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\r\n"
    "\r\n";

TEST_F(DumpServer, WritesTheExactTextOfStructureAndRows) {
  Exec("CREATE TABLE t3 (id INT PRIMARY KEY, s VARCHAR(10))");
  Exec("INSERT INTO t3 VALUES (1, 'a'), (2, NULL), (3, 'it''s\nx')");
  Exec("CREATE TABLE e (id INT)");
  const String create = Value("SHOW CREATE TABLE t3", 1);
  const String createE = Value("SHOW CREATE TABLE e", 1);
  Dump->SetIncludeHeader(false);
  Dump->SetUseCreateDb(false);
  Dump->TableList()->Add("t3");
  const String structure = "-- \r\n--   Table structure for table \"t3\"\r\n-- \r\n"
                           "DROP TABLE IF EXISTS `t3`;\r\n\r\n" + create + ";\r\n";
  const String dataHead = "-- \r\n--   Table data for table \"t3\". Record count - 3 \r\n-- \r\n"
                          "LOCK TABLES `t3` WRITE;\r\n\r\n";
  const String dataTail = "\r\n\r\nUNLOCK TABLES;\r\n\r\n";

  // The default: the structure only.
  EXPECT_EQ(WithoutEnd(DumpText()), kSettings + structure + kRestore);

  Dump->SetDumpOption(dAll);
  EXPECT_EQ(WithoutEnd(DumpText()),
            kSettings + structure + dataHead +
                "INSERT INTO `t3` VALUES (1,'a');\r\n"
                "INSERT INTO `t3` VALUES (2,NULL);\r\n"
                "INSERT INTO `t3` VALUES (3,'it\\'s\\nx');\r\n" +
                dataTail + kRestore);

  // Groups of two rows, each row introduced by LF CR.
  Dump->SetExtInsert(true);
  Dump->SetExtInsertsCount(2);
  Dump->SetDumpOption(dData);
  EXPECT_EQ(WithoutEnd(DumpText()),
            kSettings + dataHead +
                "INSERT INTO `t3` VALUES\n\r(1,'a'),\n\r(2,NULL);\r\n"
                "INSERT INTO `t3` VALUES\n\r(3,'it\\'s\\nx');\r\n" +
                dataTail + kRestore);

  // Count 0: one statement; an empty table writes no data section at all.
  Dump->SetExtInsertsCount(0);
  Dump->SetCompleteInsert(true);
  Dump->SetUseReplaceStmt(true);
  Dump->SetAddLocks(false);
  Dump->SetDisableKeys(true);
  Dump->TableList()->Add("e");
  const String keysSettings = std::regex_replace(
      String(kSettings), std::regex("(UNIQUE_CHECKS=0 \\*/;\r\n)"),
      "$1/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\r\n");
  const String keysRestore = std::regex_replace(
      String(kRestore), std::regex("(SQL_MODE=@OLD_SQL_MODE \\*/;\r\n)"),
      "$1/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\r\n");
  EXPECT_EQ(WithoutEnd(DumpText()),
            keysSettings + "/*!40000 ALTER TABLE `t3` DISABLE KEYS */;\r\n" +
                "-- \r\n--   Table data for table \"t3\". Record count - 3 \r\n-- \r\n\r\n"
                "REPLACE INTO `t3`(`id`, `s`) VALUES\n\r(1,'a'),\n\r(2,NULL),\n\r(3,'it\\'s\\nx');\r\n"
                "\r\n/*!40000 ALTER TABLE `t3` ENABLE KEYS */;\r\n\r\n\r\n" +
                keysRestore);

  // Another delimiter ends the written statements and never reaches the server.
  Dump->SetDisableKeys(false);
  Dump->SetDumpOption(dAll);
  Dump->SetDelimiter("$$");
  const String t = DumpText();
  EXPECT_NE(t.find("DROP TABLE IF EXISTS `t3`$$\r\n\r\n" + create + "$$\r\n"), String::npos);
  EXPECT_NE(t.find(createE + "$$\r\n"), String::npos);
  EXPECT_NE(t.find("(3,'it\\'s\\nx')$$\r\n"), String::npos);
  EXPECT_EQ(t.find(";\r\n"), String::npos);
}

TEST_F(DumpServer, HeaderCreateDatabaseAndAnEmptyList) {
  TStringStream s("");
  Dump->DumpToStream(&s);
  const String t = s.DataString();
  const String db = Schema();
  const std::regex header(
      "^--   MySQL Database Dump \\(Tarn for MySQL\\) 1\\.3\r\n"
      "--   Host: " + Server().host + "    Database: " + db + "\r\n"
      "--   Server version \\d+\\.\\d+\\.\\d+\r\n"
      "-- \r\n"
      "--   Dump database " + db + " on \\d{4}-\\d\\d-\\d\\d( \\d\\d:\\d\\d:\\d\\d(\\.\\d+)?)?\r\n"
      "-- \r\n\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(t, m, header)) << t;
  const String rest = t.substr(static_cast<size_t>(m.length(0)));
  EXPECT_EQ(WithoutEnd(rest), kSettings + ("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + db + "`;\r\nUSE `" +
                                           db + "`;\r\n\r\n") + kRestore);
  EXPECT_TRUE(std::regex_search(t, std::regex("--   Dump complete on \\d{4}-\\d\\d-\\d\\d.*\r\n$")));
}

TEST_F(DumpServer, PagesReportTheirProgressAndNeverSkipOrRepeat) {
  Exec("CREATE TABLE pk (id INT PRIMARY KEY, v INT)");
  Exec("INSERT INTO pk SELECT seq, seq * 7 FROM seq_1_to_2500");
  Exec("CREATE TABLE nopk (id INT, v INT)");
  Exec("INSERT INTO nopk SELECT seq, seq FROM seq_1_to_2500");
  // Two key columns in an order other than the table's.
  Exec("CREATE TABLE ck (a INT, b VARCHAR(5), c INT, PRIMARY KEY (b, a))");
  Exec("INSERT INTO ck SELECT seq % 3, CHAR(65 + seq % 7), seq FROM seq_1_to_21");
  Dump->SetIncludeHeader(false);
  Dump->SetDumpOption(dData);
  std::vector<Integer> progress;
  Dump->OnDataProcess = [&](TObject* Sender, Integer P) {
    EXPECT_EQ(Sender, Dump.get());
    progress.push_back(P);
    // No page's reply waits on the connection while the event runs.
    EXPECT_EQ(Db->SelectInt64Def("SELECT 6 * 7", -1, 0), 42);
  };
  std::vector<std::pair<String, Integer>> tables;
  Dump->OnProcess = [&](TObject*, const String& T, Integer P) { tables.push_back({T, P}); };
  for (const char* table : {"pk", "nopk"}) {
    progress.clear();
    Dump->TableList()->Clear();
    Dump->TableList()->Add(table);
    const String t = DumpText();
    EXPECT_EQ(progress, (std::vector<Integer>{40, 81, 100})) << table;
    EXPECT_EQ(Count(t, "INSERT INTO"), 2500u) << table;
    // Every row once: the sum of the first column is 1 + ... + 2500.
    std::regex row("VALUES \\((\\d+),");
    long long sum = 0;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), row); it != std::sregex_iterator(); ++it)
      sum += std::stoll((*it)[1]);
    EXPECT_EQ(sum, 2500LL * 2501 / 2) << table;
  }
  // Limit 0 reads the table in one go, with the same rows.
  Dump->SetLimit(0);
  progress.clear();
  EXPECT_EQ(Count(DumpText(), "INSERT INTO"), 2500u);
  EXPECT_EQ(progress, (std::vector<Integer>{100}));

  Dump->SetLimit(4);
  Dump->TableList()->Clear();
  Dump->TableList()->Add("ck");
  Dump->TableList()->Add("pk");
  tables.clear();
  const String t = DumpText();
  EXPECT_EQ(tables, (std::vector<std::pair<String, Integer>>{{"ck", 50}, {"pk", 100}}));
  std::regex row("VALUES \\((\\d),'([A-G])',(\\d+)\\)");
  std::vector<int> seen(22, 0);
  String order;
  for (auto it = std::sregex_iterator(t.begin(), t.end(), row); it != std::sregex_iterator(); ++it) {
    seen[static_cast<size_t>(std::stoi((*it)[3]))]++;
    order += (*it)[2].str() + (*it)[1].str();
  }
  for (int i = 1; i <= 21; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << i;
  // In key order (b, a): A0 A1 A2 B0 ...
  EXPECT_EQ(order.substr(0, 8), "A0A1A2B0");
}

TEST_F(DumpServer, NamesTheSessionsDatabaseAfterSelectDB) {
  const String other = tarn_test::UniqueSchemaName("dumpsel");
  String error;
  ASSERT_TRUE(tarn_test::CreateSchema(other, &error)) << error;
  const String o = TTarnDump::Identifier(other);
  // A namesake in the fixture's database, which no restore may touch.
  Exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
  Exec("INSERT INTO t VALUES (1, 'first')");
  Exec("CREATE TABLE " + o + ".t (id INT PRIMARY KEY, v VARCHAR(20))");
  Exec("INSERT INTO " + o + ".t VALUES (1, 'second'), (2, 'database')");
  const String sumHere = Value("CHECKSUM TABLE t", 1);
  const String sumOther = Value("CHECKSUM TABLE " + o + ".t", 1);
  ASSERT_NE(sumHere, sumOther);

  struct Case {
    const char* Label;
    String ComponentName;  // the component's database name, before SelectDB
  };
  for (const Case& c : {Case{"from another database", Schema()}, Case{"without a database name", ""}}) {
    SCOPED_TRACE(c.Label);
    auto db = NewDatabase(c.ComponentName);
    db->Connect();
    db->SelectDB(other);
    TTarnDump d;
    d.SetDatabase(db.get());
    d.SetDumpOption(dAll);
    d.TableList()->Add("t");
    const String path = TempFile();
    d.SetSQLFile(path);
    ASSERT_TRUE(d.Execute());
    const String text = ReadFile(path);
    EXPECT_NE(text.find("    Database: " + other + "\r\n"), String::npos);
    EXPECT_NE(text.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ " + o + ";\r\nUSE " + o + ";\r\n"),
              String::npos);
    EXPECT_EQ(text.find("``"), String::npos);
    // Each restore starts in the fixture's database and lands in the other.
    for (const auto& restore : {RestoreWithClient, RestoreWithBatch}) {
      Exec("DROP TABLE " + o + ".t");
      restore(path, Schema());
      EXPECT_EQ(Value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + other +
                      "' AND TABLE_NAME = 't'"),
                "1");
      EXPECT_EQ(Value("CHECKSUM TABLE " + o + ".t", 1), sumOther);
      EXPECT_EQ(Value("CHECKSUM TABLE t", 1), sumHere);
    }
  }

  // A session without a database: no CREATE DATABASE, no USE.
  auto none = NewDatabase("");
  TTarnDump d;
  d.SetDatabase(none.get());
  TStringStream s("");
  d.DumpToStream(&s);
  EXPECT_EQ(s.DataString().find("CREATE DATABASE"), String::npos);
  EXPECT_EQ(s.DataString().find("USE "), String::npos);
  EXPECT_EQ(s.DataString().find("``"), String::npos);
  none.reset();
  tarn_test::DropSchema(other);
}

// A stream that refuses every write after the first Allowed bytes.
class TFailingStream : public TMemoryStream {
 public:
  explicit TFailingStream(Int64 Allowed) : FAllowed(Allowed) {}
  Int64 Write(const void* Buffer, Int64 Count) override {
    if (Size() + Count > FAllowed) return 0;
    return TMemoryStream::Write(Buffer, Count);
  }

 private:
  Int64 FAllowed;
};


TEST_F(DumpServer, TheResultsCharacterSetIsSetBackAfterTheDumpAndAfterAFailure) {
  Exec("CREATE TABLE r (id INT PRIMARY KEY, s VARCHAR(10) CHARACTER SET utf8mb4)");
  Exec("INSERT INTO r VALUES (1, '\xF0\x9F\x98\x80')");
  // Output enough for several blocks, so that the stream fails amid the rows.
  Exec("CREATE TABLE wide (id INT PRIMARY KEY, s VARCHAR(200) CHARACTER SET utf8mb4)");
  Exec("INSERT INTO wide SELECT seq, REPEAT('\xF0\x9F\x98\x80', 50) FROM seq_1_to_3000");
  auto db = NewDatabase(Schema(), "");
  db->Connect();
  Dump->SetDatabase(db.get());
  Dump->SetDumpOption(dAll);
  const String current = "SELECT IFNULL(@@SESSION.character_set_results, 'NULL')";
  enum TOutcome { Written, ServerError, StreamError };
  struct Case {
    const char* Before;  // the session's setting; nullptr: the connection's own
    const char* Table;
    TOutcome Outcome;
  };
  const Case cases[] = {
      {nullptr, "r", Written},      {nullptr, "missing", ServerError}, {nullptr, "wide", StreamError},
      {"NULL", "r", Written},       {"NULL", "missing", ServerError},  {"NULL", "wide", StreamError},
      {"latin1", "r", Written},     {"latin1", "missing", ServerError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.Before != nullptr ? c.Before : "connection's") + " " + c.Table);
    if (c.Before != nullptr) Exec(String("SET SESSION character_set_results = ") + c.Before, db.get());
    const String before = Value(current, 0, db.get());
    ASSERT_EQ(before, c.Before != nullptr ? c.Before : "utf8mb4");
    Dump->TableList()->Clear();
    Dump->TableList()->Add(c.Table);
    TStringStream s("");
    TFailingStream failing(100 * 1024);
    switch (c.Outcome) {
      case Written:
        Dump->DumpToStream(&s);
        EXPECT_NE(s.DataString().find("INSERT INTO `r` VALUES (1,'\xF0\x9F\x98\x80');"), String::npos);
        break;
      case ServerError:
        EXPECT_THROW(Dump->DumpToStream(&s), EMySQLDatabaseError);
        break;
      case StreamError:
        EXPECT_THROW(Dump->DumpToStream(&failing), EStreamError);
        break;
    }
    EXPECT_EQ(Value(current, 0, db.get()), before);
    Exec("SET SESSION character_set_results = utf8mb4", db.get());
  }
}

// What SHOW CREATE gives follows the session's SQL mode and
// sql_quote_show_create: a dump taken in a session with any of them restores,
// by the server's own client and by the batch executor in the default mode,
// the same tables and views; the session keeps its settings after the dump
// and after a failure.
TEST_F(DumpServer, RestoresTheSameWhateverTheSessionsSQLMode) {
  Exec("CREATE TABLE m (id INT AUTO_INCREMENT PRIMARY KEY, `1x` INT, d DATE, s VARCHAR(20) DEFAULT 'x''y')"
       " ENGINE=InnoDB DEFAULT CHARSET=latin1 COMMENT 'kept'");
  Exec("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'");
  Exec("INSERT INTO m VALUES (0, 1, '2024-02-29', 'zero'), (7, 2, NULL, 'caf\xC3\xA9 \\\\ \"q\"')");
  Exec("SET SESSION sql_mode = DEFAULT");
  Exec("CREATE VIEW mv AS SELECT id, `1x`, d FROM m WHERE s <> 'zero'");
  const char* const settings[] = {
      "SET SESSION sql_mode = 'ANSI_QUOTES'",      "SET SESSION sql_mode = 'ANSI'",
      "SET SESSION sql_mode = 'MYSQL40'",          "SET SESSION sql_mode = 'NO_FIELD_OPTIONS'",
      "SET SESSION sql_mode = 'NO_TABLE_OPTIONS'", "SET SESSION sql_mode = 'ORACLE'",
      "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES,ANSI_QUOTES'",
      "SET SESSION sql_quote_show_create = 0",
  };
  const String current = "SELECT CONCAT(@@SESSION.sql_mode, '/', @@SESSION.sql_quote_show_create)";
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    auto db = NewDatabase(Schema());
    db->Connect();
    Exec(setting, db.get());
    const String before = Value(current, 0, db.get());
    Dump->SetDatabase(db.get());
    Dump->SetUseCreateDb(false);
    Dump->SetDumpOption(dAll);
    Dump->TableList()->Clear();
    Dump->TableList()->Add("missing");
    {
      TStringStream failed("");
      EXPECT_THROW(Dump->DumpToStream(&failed), EMySQLDatabaseError);
    }
    EXPECT_EQ(Value(current, 0, db.get()), before);
    Dump->TableList()->Clear();
    Dump->TableList()->Add("mv");
    Dump->TableList()->Add("m");
    const String path = TempFile();
    Dump->SetSQLFile(path);
    ASSERT_TRUE(Dump->Execute());
    EXPECT_EQ(Value(current, 0, db.get()), before);

    for (const auto& restore : {RestoreWithClient, RestoreWithBatch}) {
      const String copy = tarn_test::UniqueSchemaName("dumpmode");
      String error;
      ASSERT_TRUE(tarn_test::CreateSchema(copy, &error)) << error;
      restore(path, copy);
      auto copyDb = NewDatabase(copy);
      for (const char* t : {"m", "mv"})
        EXPECT_EQ(Value(String("SHOW CREATE TABLE ") + t, 1, copyDb.get()), Value(String("SHOW CREATE TABLE ") + t, 1))
            << copy;
      EXPECT_EQ(Value("CHECKSUM TABLE m", 1, copyDb.get()), Value("CHECKSUM TABLE m", 1)) << copy;
      EXPECT_EQ(Value("SELECT GROUP_CONCAT(id ORDER BY id) FROM mv", 0, copyDb.get()), "7") << copy;
      copyDb.reset();
      tarn_test::DropSchema(copy);
    }
    Dump->SetDatabase(Db.get());
  }
}

TEST_F(DumpServer, AFailedWriteLeavesTheConnectionUsable) {
  // Rows enough for several blocks of output, written while the next page's
  // query runs on the server.
  Exec("CREATE TABLE big (id INT PRIMARY KEY, s VARCHAR(200))");
  Exec("INSERT INTO big SELECT seq, REPEAT('x', 200) FROM seq_1_to_6000");
  Dump->SetDumpOption(dData);
  Dump->TableList()->Add("big");
  TFailingStream out(300 * 1024);
  EXPECT_THROW(Dump->DumpToStream(&out), EStreamError);
  // The page's reply was read, the table unlocked and the zone set back.
  EXPECT_EQ(Db->SelectInt64Def("SELECT COUNT(*) FROM big", -1, 0), 6000);
  EXPECT_EQ(Value("SELECT @@SESSION.TIME_ZONE"), Value("SELECT @@GLOBAL.TIME_ZONE"));
  std::unique_ptr<TMySQLDatabase> other = NewDatabase(Schema());
  Exec("SET SESSION lock_wait_timeout = 2", other.get());
  Exec("INSERT INTO big VALUES (6001, 'y')", other.get());
}

TEST_F(DumpServer, AppendsToAnExistingFileOrWritesItAnew) {
  Exec("CREATE TABLE f (id INT PRIMARY KEY)");
  Dump->TableList()->Add("f");
  char path[] = "/tmp/tarn_dump_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Dump->SetSQLFile(path);
  int finished = 0;
  Dump->OnFinish = [&](TObject*) { ++finished; };
  auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  EXPECT_TRUE(Dump->Execute());
  const String once = read();
  EXPECT_EQ(Count(once, "Dump complete on"), 1u);
  Dump->SetRewriteFile(false);
  EXPECT_TRUE(Dump->Execute());
  const String twice = read();
  EXPECT_EQ(twice.substr(0, once.size()), once);
  EXPECT_EQ(Count(twice, "Dump complete on"), 2u);
  Dump->SetRewriteFile(true);
  EXPECT_TRUE(Dump->Execute());
  EXPECT_EQ(Count(read(), "Dump complete on"), 1u);
  EXPECT_EQ(finished, 3);
  std::remove(path);

  // Without a file name the database's name is used, and kept.
  TTarnDump d;
  d.SetDatabase(Db.get());
  char dir[] = "/tmp/tarn_dumpdir_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  EXPECT_TRUE(d.Execute());
  EXPECT_EQ(d.SQLFile(), Schema() + ".sql");
  EXPECT_EQ(access(d.SQLFile().c_str(), R_OK), 0);
  std::remove(d.SQLFile().c_str());
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(dir);
}

// The round trip: restored by the server's own client and by the batch executor,
// compared on the server.
class DumpRoundTrip : public DumpServer {
 protected:
  void SetUp() override {
    DumpServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Each test of the suite starts from the same tables.
    Exec("DROP VIEW IF EXISTS vw");
    Exec("DROP TABLE IF EXISTS types, `odd``na'me\nDROP TABLE types; --`, nopk, ck, ek, fk, u4");
    // TIMESTAMP values are written in a session far from UTC.
    Exec("SET time_zone = '+05:30'");
    Exec("CREATE TABLE types (id INT PRIMARY KEY, bl BLOB, vb VARBINARY(300), bn BINARY(3), bt BIT(12),"
         " dc DECIMAL(65,30), tx TEXT CHARACTER SET utf8mb4, lt VARCHAR(40) CHARACTER SET latin1, js JSON,"
         " ts TIMESTAMP NULL DEFAULT NULL, dt DATETIME(6), dd DATE, tm TIME(3), fl FLOAT, db DOUBLE,"
         " en ENUM('x','y z'), st SET('a','b'), yr YEAR, ub BIGINT UNSIGNED, ch CHAR(5))");
    String allBytes = "x'";
    for (int i = 0; i < 256; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02X", i);
      allBytes += b;
    }
    allBytes += "'";
    Exec("INSERT INTO types VALUES (1, " + allBytes + ", x'00FF275C0D0A', x'000102', b'101010101010',"
         " '-12345678901234567890123456789012345.123456789012345678901234567891',"
         " 'a''b\"c\\\\d\\te\\nf\\rg\\0h \xF0\x9F\x98\x80 caf\xC3\xA9', 'caf\xC3\xA9 \xE2\x82\xAC',"
         " '{\"k\": \"v\\\\\"q\", \"n\": [1, 2.5]}', '2024-03-10 02:30:00', '2024-02-29 23:59:59.999999',"
         " '0001-01-01', '-838:59:59.000', 1.5, 1e-300, 'y z', 'a,b', 2024, 18446744073709551615, 'ab'),"
         " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
         " NULL, NULL, NULL, NULL),"
         " (3, '', '', '', b'0', 0, '', '', '[]', '1970-01-01 05:30:01', '1000-01-01 00:00:00', '9999-12-31',"
         " '00:00:00', 0, -0, 'x', '', 1901, 0, '')");
    // A name that would break out of an identifier or a comment line.
    Exec("CREATE TABLE `odd``na'me\nDROP TABLE types; --` (id INT PRIMARY KEY, v VARCHAR(10))");
    Exec("INSERT INTO `odd``na'me\nDROP TABLE types; --` VALUES (1, '%s%d'), (2, '--')");
    Exec("CREATE TABLE nopk (a INT, b VARCHAR(10))");
    Exec("INSERT INTO nopk SELECT seq, CONCAT('r', seq) FROM seq_1_to_25");
    Exec("CREATE TABLE ck (a INT, b VARCHAR(5), c INT, PRIMARY KEY (b, a))");
    Exec("INSERT INTO ck SELECT seq % 3, CHAR(65 + seq % 7), seq FROM seq_1_to_21");
    // Keys whose text does not order as the column does: ENUM members order
    // by number, FLOAT texts are rounded.
    Exec("CREATE TABLE ek (e ENUM('z','a','m','b','y','c','x','d','w') PRIMARY KEY, n INT)");
    Exec("INSERT INTO ek SELECT seq, seq FROM seq_1_to_9");
    Exec("CREATE TABLE fk (f FLOAT PRIMARY KEY, n INT)");
    Exec("INSERT INTO fk SELECT seq * 1.1, seq FROM seq_1_to_20");
    // Characters beyond the BMP (U+1F600, U+20BB7) in the key, so that pages
    // start after such a key, under column names beyond ASCII.
    Exec("CREATE TABLE u4 (`cl\xC3\xA9` VARCHAR(10) CHARACTER SET utf8mb4 PRIMARY KEY,"
         " `v\xC3\xA0l` TEXT CHARACTER SET utf8mb4) COMMENT '\xF0\xA0\xAE\xB7\xF0\x9F\x98\x80'");
    Exec("INSERT INTO u4 SELECT CONCAT(CHAR(64 + seq), '\xF0\x9F\x98\x80'),"
         " REPEAT('\xF0\xA0\xAE\xB7\xF0\x9F\x98\x80 \xE2\x82\xAC', seq) FROM seq_1_to_20");
    Exec("CREATE VIEW vw AS SELECT id, tx FROM types");
    Tables = {"types", "odd`na'me\nDROP TABLE types; --", "nopk", "ck", "ek", "fk", "u4"};
  }

  // Dumps with Configure applied, restores into a fresh schema, compares.
  void RoundTrip(const std::function<void(TTarnDump&)>& Configure) {
    Dump->TableList()->Clear();
    // The view first: it is written after the tables all the same.
    Dump->TableList()->Add("vw");
    for (const String& t : Tables) Dump->TableList()->Add(t);
    Dump->SetUseCreateDb(false);
    Dump->SetDumpOption(dAll);
    Dump->SetLimit(7);
    Configure(*Dump);
    const String path = TempFile();
    Dump->SetSQLFile(path);
    ASSERT_TRUE(Dump->Execute());
    // The session's own time zone is back.
    EXPECT_EQ(Value("SELECT @@session.time_zone"), "+05:30");

    // Restored by the server's own client ...
    const String copy = tarn_test::UniqueSchemaName("dumpcopy");
    String error;
    ASSERT_TRUE(tarn_test::CreateSchema(copy, &error)) << error;
    RestoreWithClient(path, copy);
    CompareWithCopy(copy);
    tarn_test::DropSchema(copy);

    // ... and by the library's batch executor.
    const String batchCopy = tarn_test::UniqueSchemaName("dumpbatch");
    ASSERT_TRUE(tarn_test::CreateSchema(batchCopy, &error)) << error;
    RestoreWithBatch(path, batchCopy);
    CompareWithCopy(batchCopy);
    tarn_test::DropSchema(batchCopy);
  }

  // The tables of the schema Copy against the originals, on the server.
  void CompareWithCopy(const String& Copy) {
    auto copyDb = NewDatabase(Copy);
    for (const String& t : Tables) {
      const String id = TTarnDump::Identifier(t);
      EXPECT_EQ(Value("SELECT COUNT(*) FROM " + id, 0, copyDb.get()), Value("SELECT COUNT(*) FROM " + id))
          << Copy << ": " << t;
      EXPECT_EQ(Value("CHECKSUM TABLE " + id, 1, copyDb.get()), Value("CHECKSUM TABLE " + id, 1))
          << Copy << ": " << t;
    }
    // The view was restored as a view over the copied table.
    EXPECT_EQ(Value("SELECT TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
                    " AND TABLE_NAME = 'vw'", 0, copyDb.get()),
              "VIEW") << Copy;
    EXPECT_EQ(Value("SELECT HEX(GROUP_CONCAT(tx ORDER BY id)) FROM vw", 0, copyDb.get()),
              Value("SELECT HEX(GROUP_CONCAT(tx ORDER BY id)) FROM vw")) << Copy;
    // The structure is read whole too.
    const String comment = "SELECT HEX(TABLE_COMMENT) FROM information_schema.TABLES"
                           " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'u4'";
    EXPECT_EQ(Value(comment, 0, copyDb.get()), Value(comment)) << Copy;
    // Values compared one by one as well, TIMESTAMP in UTC.
    const String row = "SELECT HEX(CONCAT_WS('|', HEX(bl), HEX(vb), HEX(bn), bt + 0, dc, HEX(tx), HEX(lt), js,"
                       " UNIX_TIMESTAMP(ts), dt, dd, tm, fl, db, en, st, yr, ub, ch)) FROM types ORDER BY id";
    TTarnDirectQuery a, b;
    a.SetDatabase(Db.get());
    b.SetDatabase(copyDb.get());
    a.SQL()->SetText(row);
    b.SQL()->SetText(row);
    a.Open();
    b.Open();
    ASSERT_EQ(a.RecordCount(), b.RecordCount()) << Copy;
    for (; !a.Eof(); a.Next(), b.Next()) EXPECT_EQ(b.GetFieldValue(0), a.GetFieldValue(0)) << Copy << ": " << a.RecNo();
  }

  std::vector<String> Tables;
};

TEST_F(DumpRoundTrip, OneInsertPerRow) {
  RoundTrip([](TTarnDump&) {});
}

TEST_F(DumpRoundTrip, ExtendedInsertsWithHexBlobsAndCompleteColumns) {
  RoundTrip([](TTarnDump& d) {
    d.SetExtInsert(true);
    d.SetExtInsertsCount(4);
    d.SetUseHexBlob(true);
    d.SetCompleteInsert(true);
    d.SetDisableKeys(true);
  });
}

TEST_F(DumpRoundTrip, FromASingleByteConnection) {
  // latin1 on the wire: the dump still reads and writes every character as
  // UTF-8, those latin1 lacks too, and the column names beyond ASCII.
  Exec("INSERT INTO types (id, tx, lt) VALUES (4, 'caf\xC3\xA9 \xE2\x82\xAC', 'd\xC3\xA9j\xC3\xA0')");
  Db->Disconnect();
  Db->SetConnectionCharacterSet("latin1");
  Exec("SET time_zone = '+05:30'");
  ASSERT_FALSE(Db->GetUtf8Used());
  RoundTrip([](TTarnDump& d) { d.SetCompleteInsert(true); });
  EXPECT_EQ(Value("SELECT @@SESSION.character_set_results"), "latin1");
}

TEST_F(DumpRoundTrip, FromASessionWithoutBackslashEscapes) {
  // The file is read under the mode its header sets, whatever the dumping
  // session's: a backslash, a CR and a zero byte come back as they were.
  Exec("INSERT INTO types (id, tx) VALUES (5, CONCAT('a', CHAR(92), 'b', CHAR(13), CHAR(0), 'c'))");
  Exec("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  Exec("SET time_zone = '+05:30'");
  RoundTrip([](TTarnDump& d) { d.SetCompleteInsert(true); });
  Exec("SET SESSION sql_mode = DEFAULT");
}

TEST_F(DumpRoundTrip, FourByteTextFromAUtf8mb3Connection) {
  Db->Disconnect();
  Db->SetConnectionCharacterSet("utf8mb3");
  Exec("SET time_zone = '+05:30'");
  // The connection on which the server would send '?' for each of them.
  ASSERT_EQ(Value("SELECT @@SESSION.character_set_results"), "utf8mb3");
  ASSERT_TRUE(Db->GetUtf8Used());
  for (const bool hex : {false, true}) {
    SCOPED_TRACE(hex ? "text of blobs as hexadecimal" : "text quoted");
    RoundTrip([&](TTarnDump& d) { d.SetUseHexBlob(hex); });
    EXPECT_EQ(Value("SELECT @@SESSION.character_set_results"), "utf8mb3");
  }
}

TEST_F(DumpRoundTrip, NamesStayInsideTheirIdentifiersAndComments) {
  Dump->TableList()->Add(Tables[1]);
  Dump->SetDumpOption(dAll);
  Dump->SetIncludeHeader(false);
  const String t = DumpText();
  EXPECT_NE(t.find("--   Table structure for table \"odd`na'me DROP TABLE types; --\"\r\n"), String::npos);
  EXPECT_NE(t.find("DROP TABLE IF EXISTS `odd``na'me\nDROP TABLE types; --`;"), String::npos);
  EXPECT_NE(t.find("INSERT INTO `odd``na'me\nDROP TABLE types; --` VALUES (1,'%s%d');"), String::npos);
  EXPECT_NE(t.find("--   Table data for table \"odd`na'me DROP TABLE types; --\". Record count - 2 \r\n"),
            String::npos);
}

}  // namespace
