// The catalogue through the engine against the real server: databases,
// tables and views, engines, procedures and functions (names with
// back-quotes and multi-byte letters), routine parameters of every direction,
// the user variables that carry them, field lists, table existence, CREATE
// TABLE read back with DESCRIBE, TRUNCATE through a temporary cursor, CREATE
// and DROP INDEX read back with SHOW INDEX, and LOCK / UNLOCK TABLES.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/TarnAccess.h"
#include "framework/db/IndexDefs.h"
#include "framework/db/Params.h"
#include "framework/rtl/DateUtils.h"
#include "tests/support/EngineServer.h"

using namespace tarn;

namespace {

// Five letters in seven bytes, written as escapes so that the name does not depend on the encoding
// of the source.
const String kUml = "t\xC3\xA4st\xC3\xA9";  // tästé

// As vectors the lists are compared in one step, count and order included, and a mismatch prints
// both sides.
std::vector<String> Lines(const TStrings& L) {
  std::vector<String> v;
  for (Integer i = 0; i < L.Count(); ++i) v.push_back(L.Strings(i));
  return v;
}

// Used where a test does not depend on the order in which names arrive. The order is by bytes, so
// kUml falls between "plain" and "v1".
std::vector<String> Sorted(std::vector<String> V) {
  std::sort(V.begin(), V.end());
  return V;
}

class EngineCatalog : public tarn_test::EngineServerFixture {
 protected:
  // Runs once per suite, so the tests share these objects. The statements have no IF NOT EXISTS
  // and need a schema that does not hold the names yet.
  static void SetUpTestSuite() {
    EngineServerFixture::SetUpTestSuite();
    // With no schema there is nowhere to create the objects, so the suite stops here.
    if (Schema().empty()) return;
    const std::string s = "`" + Schema() + "`.";
    // A back-quote inside a quoted name is doubled: `we``ird` creates we`ird. DECIMAL(10,2) and
    // ENUM('a,b','c') put commas inside parentheses and quotes, where splitting the parameter list
    // at every comma would cut a type in two.
    tarn_test::MariadbValue(
        "CREATE TABLE " + s + "plain (id INT PRIMARY KEY, s VARCHAR(20)) ENGINE=InnoDB;"
        "CREATE TABLE " + s + "`we``ird` (id INT) ENGINE=MyISAM;"
        "CREATE TABLE " + s + "`" + kUml + "` (id INT) ENGINE=InnoDB;"
        "CREATE VIEW " + s + "v1 AS SELECT id FROM " + s + "plain;"
        "CREATE PROCEDURE " + s + "`pro``c` (IN a INT, OUT b VARCHAR(10), INOUT c DECIMAL(10,2), "
        "IN e ENUM('a,b','c')) SELECT 1;"
        "CREATE PROCEDURE " + s + "`" + kUml + "` () SELECT 1;"
        "CREATE FUNCTION " + s + "fn (x INT) RETURNS INT DETERMINISTIC RETURN x + 1;");
  }
};

}  // namespace

// The table lists are compared whole, so a table left in the schema by another test would break
// this one.
TEST_F(EngineCatalog, DatabasesTablesViewsAndEngines) {
  TStringList l;
  // A name narrows the list to that database, while the empty string below lists them all.
  ASSERT_EQ(Engine.GetDatabases(Db, Schema(), &l), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Lines(l), std::vector<String>{Schema()});
  ASSERT_EQ(Engine.GetDatabases(Db, "", &l), DBIERR_NONE);
  EXPECT_GE(l.IndexOf(Schema()), 0);
  EXPECT_GE(l.IndexOf("information_schema"), 0);

  // The flag decides whether views are listed: v1 appears with true and is absent with false. The
  // same list object is passed each time, so the exact comparisons also show that each call
  // replaces the old contents.
  ASSERT_EQ(Engine.OpenTableList(Db, "", true, &l), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Sorted(Lines(l)), (std::vector<String>{"plain", kUml, "v1", "we`ird"}));
  ASSERT_EQ(Engine.OpenTableList(Db, "", false, &l), DBIERR_NONE);
  EXPECT_EQ(Sorted(Lines(l)), (std::vector<String>{"plain", kUml, "we`ird"}));
  // The name is a pattern in the manner of LIKE, where % stands for any run of characters.
  ASSERT_EQ(Engine.OpenTableList(Db, "we%", true, &l), DBIERR_NONE);
  EXPECT_EQ(Lines(l), std::vector<String>{"we`ird"});

  // The engines answer by position: entry i belongs to table i. The view v1 and the unknown name
  // none get an empty string instead of being left out, which would shift kUml's engine.
  TStringList tables, engines;
  for (const String& t : {String("plain"), String("we`ird"), String("v1"), String("none"), kUml})
    tables.Add(t);
  // An entry from before the call must not survive, or each engine would stand one place too low.
  engines.Add("left over");
  ASSERT_EQ(Engine.OpenTableEnginesList(Db, &tables, &engines), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Lines(engines), (std::vector<String>{"InnoDB", "MyISAM", "", "", "InnoDB"}));
}

TEST_F(EngineCatalog, ProceduresAndFunctions) {
  TStringList l;
  // This list holds procedures only; fn is missing from it and appears under srtFunc and srtAll.
  ASSERT_EQ(Engine.OpenSPList(Db, &l), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Sorted(Lines(l)), (std::vector<String>{"pro`c", kUml}));
  ASSERT_EQ(Engine.OpenRoutinesList(Db, "", srtFunc, &l), DBIERR_NONE);
  EXPECT_EQ(Lines(l), std::vector<String>{"fn"});
  ASSERT_EQ(Engine.OpenRoutinesList(Db, "", srtAll, &l), DBIERR_NONE);
  EXPECT_EQ(Sorted(Lines(l)), (std::vector<String>{"fn", "pro`c", kUml}));
  ASSERT_EQ(Engine.OpenRoutinesList(Db, "pro%", srtProc, &l), DBIERR_NONE);
  EXPECT_EQ(Lines(l), std::vector<String>{"pro`c"});
  // The cast makes a value that is none of the routine types used above. The engine answers with a
  // message of its own rather than a server error.
  EXPECT_EQ(Engine.OpenRoutinesList(Db, "", static_cast<TMySQLInternalSelectRoutinesType>(7), &l),
            DBIERR_NATIVE);
  EXPECT_EQ(Engine.MessageStatus(), "Incorrect routine type");
}

TEST_F(EngineCatalog, RoutineParametersOfEveryDirection) {
  TStringList l;
  // The list has one entry per parameter, with its direction and full type. Four entries, not six,
  // show that the commas in DECIMAL(10,2) and in 'a,b' did not split anything.
  ASSERT_EQ(Engine.GetRoutineParams(Db, "pro`c", &l, rtProcedure), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Lines(l), (std::vector<String>{"IN a INT", "OUT b VARCHAR(10)", "INOUT c DECIMAL(10,2)",
                                           "IN e ENUM('a,b','c')"}));
  ASSERT_EQ(Engine.GetRoutineParams(Db, "fn", &l, rtFunction), DBIERR_NONE) << Engine.MessageStatus();
  // A function's parameter carries no direction word.
  EXPECT_EQ(Lines(l), std::vector<String>{"x INT"});
  // A routine without parameters succeeds with an empty list. The list still held "x INT" from the
  // call before, so it must have been cleared.
  ASSERT_EQ(Engine.GetRoutineParams(Db, kUml, &l, rtProcedure), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_TRUE(Lines(l).empty());
  // A routine the server does not know: its own error (no row ever comes).
  EXPECT_EQ(Engine.GetRoutineParams(Db, "nope", &l, rtProcedure), DBIERR_NATIVE);
  // 1305 is the server's error for a routine that does not exist.
  EXPECT_EQ(Engine.Status(), 1305) << Engine.MessageStatus();
  EXPECT_EQ(Engine.GetRoutineParams(Db, "fn", &l, static_cast<TMySQLInternalRoutineType>(5)),
            DBIERR_NATIVE);
  EXPECT_EQ(Engine.MessageStatus(), "Incorrect routine type");
}

// The values travel through user variables on the connection: the engine sets them, the test
// changes some on the server, and the engine reads them back into the same TParams.
TEST_F(EngineCatalog, ParameterVariablesGoAndComeBackWhole) {
  TParams params;
  // A quote, a backslash and multi-byte letters in one value: each would arrive changed if the
  // text were put into the statement without escaping.
  params.CreateParam(ftString, "s", ptInputOutput)->SetAsString("it's \\ " + kUml);
  params.CreateParam(ftDateTime, "d", ptInputOutput)->SetAsDateTime(EncodeDateTime(2024, 2, 29, 13, 45, 30, 0));
  params.CreateParam(ftFloat, "f", ptInputOutput)->SetAsFloat(1234.5);
  params.CreateParam(ftInteger, "n", ptInputOutput)->Clear();
  params.CreateParam(ftBoolean, "b", ptInput)->SetAsBoolean(true);
  params.CreateParam(ftInteger, "i", ptOutput)->SetAsInteger(5);
  // In the names read below, the variable is the first five characters of the routine name, an
  // underscore and the parameter name: "calculate" and s give calcu_s.
  ASSERT_EQ(Engine.SetSPParamVariables(Db, "calculate", &params), DBIERR_NONE) << Engine.MessageStatus();
  // What the server holds, in its own words.
  EXPECT_EQ(Value("SELECT @`calcu_s`"), "it's \\ " + kUml);
  EXPECT_EQ(Value("SELECT @`calcu_d`"), "2024-02-29 13:45:30");
  // 1234.5 has an exact binary form, so it can be compared for equality here and after the way
  // back.
  EXPECT_EQ(Value("SELECT @`calcu_f`"), "1234.5");
  EXPECT_EQ(Value("SELECT @`calcu_n` IS NULL"), "1");
  EXPECT_EQ(Value("SELECT @`calcu_b`"), "1");

  // New values that exist only on the server: i becomes 42 and s gains a '!', so both must have
  // been read back to match below.
  Exec("SET @`calcu_i` = 42, @`calcu_s` = CONCAT(@`calcu_s`, '!')");
  // The local values are overwritten first. Without this, d and f would pass even if nothing were
  // read, since they would still hold what was sent. The input b is set to false while the server
  // keeps 1, so a read of it would show.
  params.Items(0)->SetAsString("");
  params.Items(1)->Clear();
  params.Items(2)->SetAsFloat(0);
  params.Items(4)->SetAsBoolean(false);
  ASSERT_EQ(Engine.GetSPParamVariables(Db, "calculate", &params), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(params.Items(0)->AsString(), "it's \\ " + kUml + "!");
  EXPECT_EQ(params.Items(1)->AsDateTime(), EncodeDateTime(2024, 2, 29, 13, 45, 30, 0));
  EXPECT_EQ(params.Items(2)->AsFloat(), 1234.5);
  EXPECT_TRUE(params.Items(3)->IsNull());
  EXPECT_FALSE(params.Items(4)->AsBoolean());  // an input: not read back
  EXPECT_EQ(params.Items(5)->AsString(), "42");
}

TEST_F(EngineCatalog, FieldListsAndTableExistence) {
  TFieldDescList fields;
  // No table cursor: read from the server.
  ASSERT_EQ(Engine.OpenFieldList(Db, "plain", fields), DBIERR_NONE) << Engine.MessageStatus();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].szName, "id");
  EXPECT_TRUE(fields[0].required);
  EXPECT_EQ(fields[1].szName, "s");
  EXPECT_FALSE(fields[1].required);
  // The failed call also empties the list, which still held the two fields of plain.
  EXPECT_EQ(Engine.OpenFieldList(Db, "missing", fields), DBIERR_NOSUCHTABLE);
  EXPECT_TRUE(fields.empty());
  // From here a cursor on plain is open, and the name is found although it is given in another
  // case.
  hDBICur c = OpenTable("plain");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Engine.OpenFieldList(Db, "PLAIN", fields), DBIERR_NONE) << Engine.MessageStatus();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].szName, "id");
  EXPECT_EQ(fields[1].szName, "s");
  // An open cursor on another table does not help an unknown name, and the message is the bare
  // table name.
  EXPECT_EQ(Engine.OpenFieldList(Db, "never_made", fields), DBIERR_NOSUCHTABLE);
  EXPECT_EQ(Engine.MessageStatus(), "never_made");
  Free(c);

  // The name is matched without regard to case, and its back-quote is passed as it is, not
  // doubled.
  EXPECT_EQ(Engine.TableExists(Db, "WE`IRD"), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Engine.TableExists(Db, "v1"), DBIERR_NONE);
  EXPECT_EQ(Engine.TableExists(Db, kUml), DBIERR_NONE);
  EXPECT_EQ(Engine.TableExists(Db, "missing"), DBIERR_NOSUCHTABLE);
  EXPECT_EQ(Engine.MessageStatus(), "missing");
  // A null database handle is answered with an error code.
  EXPECT_EQ(Engine.TableExists(nullptr, "plain"), DBIERR_INVALIDHNDL);
}

TEST_F(EngineCatalog, CreateTableReadsBackWithDescribe) {
  // One row gives both sides of the check: the engine's field type, subtype and units that go in,
  // and the Type text that DESCRIBE must show for them.
  struct Col {
    const char* Name;
    Word Type, Sub;
    DBIULong U1, U2;
    const char* Described;  // Type column of DESCRIBE
  };
  const Col cols[] = {
      {"id", fldINT32, fldstAUTOINC, 0, 0, "int(11)"},
      {"s", fldZSTRING, 0, 20, 0, "char(20)"},
      {"d", fldDATE, 0, 0, 0, "date"},
      {"m", fldBLOB, fldstMEMO, 0, 0, "text"},
      {"b", fldBLOB, 0, 0, 0, "blob"},
      {"yn", fldBOOL, 0, 0, 0, "enum('Y','N')"},
      {"i16", fldINT16, 0, 0, 0, "smallint(6)"},
      {"f", fldFLOAT, 0, 0, 0, "double"},
      {"n", fldFMTBCD, 0, 65, 30, "decimal(65,30)"},
      {"bcd", fldBCD, 0, 10, 2, "decimal(10,2)"},
      {"by", fldBYTES, 0, 16, 0, "binary(16)"},
      {"vb", fldVARBYTES, 0, 300, 0, "varbinary(300)"},
      {"tm", fldTIME, 0, 0, 0, "time"},
      {"ts", fldTIMESTAMP, 0, 0, 0, "datetime"},
      {"u16", fldUINT16, 0, 0, 0, "smallint(5) unsigned"},
      {"u32", fldUINT32, 0, 0, 0, "int(10) unsigned"},
      {"i64", fldINT64, 0, 0, 0, "bigint(20)"},
      {"u64", fldUINT64, 0, 0, 0, "bigint(20) unsigned"},
  };
  // The descriptor later keeps f.data() and checks.data() as plain pointers, so neither vector may
  // grow or go away between that point and the last CreateTable call.
  std::vector<FLDDesc> f;
  for (const Col& c : cols) {
    FLDDesc d;
    d.szName = c.Name;
    d.iFldType = c.Type;
    d.iSubType = c.Sub;
    d.iUnits1 = c.U1;
    d.iUnits2 = c.U2;
    f.push_back(d);
  }
  // Checks name their field: given out of order they still apply.
  std::vector<VCHKDesc> checks(2);
  // Field numbers start at 1: 3 is d and 2 is s.
  checks[0].iFldNum = 3;
  checks[0].bRequired = 1;
  checks[1].iFldNum = 2;
  checks[1].bRequired = 1;
  CRTblDesc desc;
  desc.szTblName = "made`here";
  desc.iFldCount = static_cast<Word>(f.size());
  desc.pfldDesc = f.data();
  desc.iValChkCount = 2;
  desc.pvchkDesc = checks.data();
  ASSERT_EQ(Engine.CreateTable(Db, false, desc), DBIERR_NONE) << Engine.MessageStatus();
  const auto out = tarn_test::MariadbClient("DESCRIBE `" + Schema() + "`.`made``here`");
  ASSERT_EQ(out.exit_code, 0) << out.output;
  String expected;
  for (const Col& c : cols) {
    // s and d are NOT NULL through their checks. The column id has no check and still comes out as
    // NO.
    const bool required = String(c.Name) == "s" || String(c.Name) == "d" || String(c.Name) == "id";
    expected += String(c.Name) + "\t" + c.Described + "\t" + (required ? "NO" : "YES") + "\n";
  }
  // Only Field, Type and Null are compared. Each line is cut at its third tab, so a line "s,
  // char(20), NO" with further columns behind it keeps just those three.
  String got;
  for (size_t start = 0; start < out.output.size();) {
    size_t nl = out.output.find('\n', start);
    // A last line without a line break ends at the end of the output; start then passes the size
    // and the loop stops.
    if (nl == String::npos) nl = out.output.size();
    const String line = out.output.substr(start, nl - start);
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
    got += line.substr(0, t3) + "\n";
    start = nl + 1;
  }
  EXPECT_EQ(got, expected);
  // An existing table makes the server refuse.
  EXPECT_EQ(Engine.CreateTable(Db, true, desc), DBIERR_NATIVE);
  // 1050 is the server's error for a table that already exists. The true passed this time does not
  // make the call replace the table.
  EXPECT_EQ(Engine.Status(), 1050);
}

// With a null cursor EmptyTable opens one by name and has to release it; with a given cursor it
// works through that one and leaves it to the caller.
TEST_F(EngineCatalog, EmptyTableThroughATemporaryOrAGivenCursor) {
  MakeTable("e", 5);
  ASSERT_EQ(Engine.EmptyTable(Db, nullptr, "e"), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM e"), "0");
  // The temporary cursor is gone again, also after a failed open.
  EXPECT_EQ(Conn()->Tables->GetCount(), 0);
  EXPECT_EQ(Engine.EmptyTable(Db, nullptr, "no_such"), DBIERR_NATIVE);
  // 1146 is the server's error for an unknown table.
  EXPECT_EQ(Engine.Status(), 1146);
  EXPECT_EQ(Conn()->Tables->GetCount(), 0);

  Exec("INSERT INTO e VALUES (1, 'a')");
  hDBICur c = OpenTable("e", true, 1);  // a fetch-on-demand copy with rows not read
  ASSERT_NE(c, nullptr);
  // The cursor may still have an unfinished result on the connection, and the TRUNCATE has to get
  // through all the same.
  ASSERT_EQ(Engine.EmptyTable(Db, c, "e"), DBIERR_NONE) << Engine.MessageStatus();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM e"), "0");
  Free(c);
}

TEST_F(EngineCatalog, TableLocksAndAClosedConnection) {
  MakeTable("lk", 1);
  MakeTable("other", 0);
  hDBICur c = OpenTable("lk");
  ASSERT_NE(c, nullptr);
  // The session's own statements show the lock: a READ lock refuses its
  // write, and tables not locked cannot be used at all.
  ASSERT_EQ(Engine.AcqTableLock(c, dbiREADLOCK), DBIERR_NONE) << Engine.MessageStatus();
  Int64 n = 0;
  // QExecDirect is called directly because the refusal is the expected result and its code is
  // wanted.
  EXPECT_EQ(Engine.QExecDirect(Db, qrylangSQL, "INSERT INTO lk VALUES (2, 'b')", nullptr, n), DBIERR_NATIVE);
  // 1099 is the server's refusal to write to a table that the session itself holds under a READ
  // lock.
  EXPECT_EQ(Engine.Status(), 1099) << Engine.MessageStatus();
  // The server drops a session's earlier table locks when it takes new ones, so the READ lock
  // needs no release first.
  ASSERT_EQ(Engine.AcqTableLock(c, dbiWRITELOCK), DBIERR_NONE) << Engine.MessageStatus();
  Exec("INSERT INTO lk VALUES (2, 'b')");
  EXPECT_EQ(Engine.QExecDirect(Db, qrylangSQL, "INSERT INTO other VALUES (1, 'a')", nullptr, n), DBIERR_NATIVE);
  // 1100 is the server's refusal to use a table that is not among the locked ones.
  EXPECT_EQ(Engine.Status(), 1100) << Engine.MessageStatus();
  ASSERT_EQ(Engine.RelTableLock(c, true, dbiWRITELOCK), DBIERR_NONE) << Engine.MessageStatus();
  // The insert refused a moment ago now works, which shows that the lock is gone.
  Exec("INSERT INTO other VALUES (1, 'a')");
  Free(c);

  // A cursor that outlived its connection runs nothing and says so.
  hDBIDb db2 = Connect();
  ASSERT_NE(db2, nullptr);
  hDBIStmt q = nullptr;
  ASSERT_EQ(Engine.QAlloc(db2, qrylangSQL, q, "lk"), DBIERR_NONE);
  Forget(db2);
  ASSERT_EQ(Engine.CloseDatabase(db2), DBIERR_NONE);
  EXPECT_EQ(Engine.AcqTableLock(q, dbiWRITELOCK), DBIERR_INVALIDHNDL);
  EXPECT_EQ(Engine.RelTableLock(q, true, dbiWRITELOCK), DBIERR_INVALIDHNDL);
  // Db is open here, but the cursor belongs to db2, and the cursor's own connection decides.
  EXPECT_EQ(Engine.EmptyTable(Db, q, "lk"), DBIERR_INVALIDHNDL);
  // One row from MakeTable and one written under the WRITE lock. The refused insert and the
  // refused EmptyTable changed nothing.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM lk"), "2");
  // The statement outlives its connection, so it still has to be freed, and that succeeds without
  // one.
  EXPECT_EQ(Engine.QFree(q), DBIERR_NONE);
}

namespace {

// "name seq column non_unique" per line of the server's SHOW INDEX, read
// through a second engine cursor.
class EngineCatalogIndex : public EngineCatalog {
 protected:
  // Column numbers start at 1 in the server's order: 2 is Non_unique, 3 Key_name, 4 Seq_in_index
  // and 5 Column_name. An index over two columns gives two lines, so by`ab over a and b reads
  // "by`ab 1 a 0" and "by`ab 2 b 0".
  std::vector<String> ShowIndex(const String& Table) {
    std::vector<String> v;
    hDBICur q = Query("SHOW INDEX FROM `" + Table + "`");
    // A failed query gives an empty list, which no caller expects, so the comparison fails.
    if (q == nullptr) return v;
    TBytes buf = Buffer(q);
    while (Engine.GetNextRecord(q, dbiNOLOCK, buf.data(), nullptr) == DBIERR_NONE)
      v.push_back(TextField(q, buf, 3) + " " + std::to_string(IntField(q, buf, 4)) + " " +
                  TextField(q, buf, 5) + " " + std::to_string(IntField(q, buf, 2)));
    Free(q);
    return v;
  }
  // A definition held by the fixture until the test ends.
  const TIndexDef& Def(const String& Name, const String& Fields, bool Unique) {
    // Each definition is allocated on its own, so a reference returned earlier stays valid when
    // the vector grows.
    FDefs.push_back(std::make_unique<TIndexDef>(nullptr));
    TIndexDef& d = *FDefs.back();
    d.SetName(Name);
    d.SetFields(Fields);
    if (Unique) d.SetOptions(TIndexOptions().Include(ixUnique));
    return d;
  }

 private:
  std::vector<std::unique_ptr<TIndexDef>> FDefs;
};

}  // namespace

TEST_F(EngineCatalogIndex, IndexesAddedAndDroppedThroughATemporaryOrAGivenCursor) {
  Exec("CREATE TABLE ix (id INT PRIMARY KEY, a INT, b VARCHAR(20))");
  // The values are chosen for the unique checks: a repeats 1 and b repeats 'y', but the pairs
  // (1,x), (1,y) and (2,y) all differ. A unique index over both columns is accepted, one over a
  // alone is not.
  Exec("INSERT INTO ix VALUES (1, 1, 'x'), (2, 1, 'y'), (3, 2, 'y')");

  // A temporary cursor: the field names are matched without regard to case
  // and written as the table spells them; the cursor is gone afterwards.
  ASSERT_EQ(Engine.AddIndex(Db, nullptr, "ix", Def("by`ab", "A;B", true)), DBIERR_NONE)
      << Engine.MessageStatus();
  EXPECT_EQ(Conn()->Tables->GetCount(), 0);
  EXPECT_EQ(ShowIndex("ix"), (std::vector<String>{"PRIMARY 1 id 0", "by`ab 1 a 0", "by`ab 2 b 0"}));

  // A given cursor, not unique; the rows it holds stay readable.
  hDBICur c = OpenTable("ix", true, 1);
  ASSERT_NE(c, nullptr);
  TBytes buf = Buffer(c);
  // One row is read before the index is added, so the cursor stands in the middle of its rows when
  // the ALTER or CREATE statement runs.
  ASSERT_EQ(Engine.GetNextRecord(c, dbiNOLOCK, buf.data(), nullptr), DBIERR_NONE);
  // With a given cursor the table name may be empty; the table is then the cursor's own.
  ASSERT_EQ(Engine.AddIndex(Db, c, "", Def("on_b", "b", false)), DBIERR_NONE)
      << Engine.MessageStatus();
  EXPECT_EQ(ShowIndex("ix"), (std::vector<String>{"PRIMARY 1 id 0", "by`ab 1 a 0", "by`ab 2 b 0",
                                                  "on_b 1 b 1"}));
  // Starts at 1 for the row already read; the loop has to find the other two.
  Int64 rows = 1;
  while (Engine.GetNextRecord(c, dbiNOLOCK, buf.data(), nullptr) == DBIERR_NONE) ++rows;
  EXPECT_EQ(rows, 3);

  // Refusals: a column the table lacks (nothing is sent), a unique index over
  // duplicate values (the server's error); the temporary cursor goes too.
  EXPECT_EQ(Engine.AddIndex(Db, nullptr, "ix", Def("bad", "a;nope", false)),
            DBIERR_INVALIDRECSTRUCT);
  EXPECT_EQ(Engine.AddIndex(Db, nullptr, "ix", Def("dup", "a", true)), DBIERR_NATIVE);
  // 1062 is the server's duplicate-entry error, here for the two rows with a = 1.
  EXPECT_EQ(Engine.Status(), 1062) << Engine.MessageStatus();
  EXPECT_EQ(Engine.AddIndex(Db, nullptr, "no_such", Def("x", "a", false)), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1146);
  EXPECT_EQ(Conn()->Tables->GetCount(), 1);  // the given cursor only

  // Dropped again: through the given cursor and through a temporary one.
  ASSERT_EQ(Engine.DeleteIndex(Db, c, "", "on_b", 0), DBIERR_NONE) << Engine.MessageStatus();
  ASSERT_EQ(Engine.DeleteIndex(Db, nullptr, "ix", "by`ab", 0), DBIERR_NONE)
      << Engine.MessageStatus();
  EXPECT_EQ(ShowIndex("ix"), std::vector<String>{"PRIMARY 1 id 0"});
  EXPECT_EQ(Engine.DeleteIndex(Db, c, "", "on_b", 0), DBIERR_NATIVE);
  // 1091 is the server's error for dropping a key that does not exist; on_b went a few lines
  // above. Both ways of naming the table must pass it on.
  EXPECT_EQ(Engine.Status(), 1091) << Engine.MessageStatus();
  EXPECT_EQ(Engine.DeleteIndex(Db, nullptr, "ix", "on_b", 0), DBIERR_NATIVE);
  EXPECT_EQ(Engine.Status(), 1091) << Engine.MessageStatus();
  EXPECT_EQ(Conn()->Tables->GetCount(), 1);
  Free(c);
  // Adding, refusing and dropping indexes leaves the three rows in place.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM ix"), "3");
}

// As with the locks, the open Db passed in does not make up for a cursor whose own connection is
// closed.
TEST_F(EngineCatalogIndex, IndexStatementsOnAClosedConnectionFail) {
  MakeTable("ixc", 2);
  hDBIDb db2 = Connect();
  ASSERT_NE(db2, nullptr);
  hDBIStmt q = nullptr;
  ASSERT_EQ(Engine.QAlloc(db2, qrylangSQL, q, "ixc"), DBIERR_NONE);
  Forget(db2);
  ASSERT_EQ(Engine.CloseDatabase(db2), DBIERR_NONE);
  EXPECT_EQ(Engine.AddIndex(Db, q, "", Def("on_s", "s", false)), DBIERR_INVALIDHNDL);
  EXPECT_EQ(Engine.DeleteIndex(Db, q, "", "PRIMARY", 0), DBIERR_INVALIDHNDL);
  EXPECT_EQ(Engine.QFree(q), DBIERR_NONE);
  // Read through the open connection: no on_s was added and the primary key was not dropped, so
  // neither call fell back to Db.
  EXPECT_EQ(ShowIndex("ixc"), std::vector<String>{"PRIMARY 1 id 0"});
}
