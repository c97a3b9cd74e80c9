// The engine's call surface without a server: how raised exceptions become
// status words, what Status and MessageStatus keep, the answers for nil
// handles, and a refused connect on a closed port.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "client/TarnExceptions.h"
#include "client/uWyreSSL.h"
#include "engine/TarnAccess.h"
#include "framework/db/IndexDefs.h"
#include "framework/db/Params.h"
#include "framework/rtl/StringList.h"
#include "hook/TarnMonitorHook.h"
#include "tests/support/RecordingHook.h"

using namespace tarn;

namespace {

using TSeen = tarn_test::TTracedCall;

// Installed before anything asks for the hook.
[[maybe_unused]] const bool kHookInstalled = tarn_test::InstallRecordingHook();

// The tests share this one recorder. A test that counts traces calls Take() once before its action
// and ignores that result, then reads the second Take(), so entries left by earlier tests are not
// counted.
tarn_test::TRecordingHook& Hook() { return tarn_test::RecordingHook(); }

// A port on the loopback host with nothing listening.
constexpr const char* kClosedPort = "Port=1";

}  // namespace

// Each row gets its own engine, seeded with native error 55 and the text "before", and then runs
// its lambda through Guarded. The rows fix three outcomes: a coded exception returns its own code,
// keeps Status at 55 and replaces the message; a native one returns DBIERR_NATIVE and replaces
// both; no exception returns DBIERR_NONE and changes neither.
TEST(EngineSurfaceCheckError, ExceptionsBecomeStatusWords) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    DBIResult result;
    Integer status;  // Status afterwards (it starts at 55)
    // MessageStatus afterwards. The seed is "before", so the empty text expected for the bare code
    // shows that a coded failure without a text still overwrites the old message.
    const char* message;
  };
  // Native takes the number, a text and optionally a second text. With two texts MessageStatus
  // gives the last one, "native text" in the 1146 row; with one, as in the 2003 row, it gives that
  // one.
  const Case cases[] = {
      {"bare code", [] { throw EMySQLException::Status(DBIERR_EOF); }, DBIERR_EOF, 55, ""},
      {"code with text",
       [] { throw EMySQLException::Status(DBIERR_NOSUCHTABLE, "orders"); }, DBIERR_NOSUCHTABLE,
       55, "orders"},
      {"native, three texts",
       [] { throw EMySQLException::Native(1146, "Table 'x.t' doesn't exist", "native text"); },
       DBIERR_NATIVE, 1146, "native text"},
      {"native, one text", [] { throw EMySQLException::Native(2003, "Can't connect"); },
       DBIERR_NATIVE, 2003, "Can't connect"},
      {"nothing raised", [] {}, DBIERR_NONE, 55, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMySQLEngine engine(nullptr, nullptr);
    // Seed Status and MessageStatus with a first failure.
    engine.Guarded([] { throw EMySQLException::Native(55, "before", "before"); });
    EXPECT_EQ(engine.Guarded(c.raise), c.result);
    EXPECT_EQ(engine.Status(), c.status);
    EXPECT_EQ(engine.MessageStatus(), c.message);
  }
}

// Guarded turns EMySQLException into a status word; the two other types thrown here must leave it
// as they came, so a caller of the engine still has to be ready for exceptions. They also leave
// Status and MessageStatus as the earlier native failure set them.
TEST(EngineSurfaceCheckError, OtherExceptionsPassUntouched) {
  TMySQLEngine engine(nullptr, nullptr);
  engine.Guarded([] { throw EMySQLException::Native(1146, "t", "t"); });
  EXPECT_THROW(engine.Guarded([] { throw EConvertError("'x' is not a valid integer"); }),
               EConvertError);
  EXPECT_THROW(engine.Guarded([] { throw std::runtime_error("other"); }), std::runtime_error);
  EXPECT_EQ(engine.Status(), 1146);
  EXPECT_EQ(engine.MessageStatus(), "t");
}

// Status and MessageStatus can describe different failures. The nil handle gives a coded error
// without text: the message becomes empty while Status still holds 1146 from the native error
// before it. Read Status together with the returned result, not alone.
TEST(EngineSurfaceCheckError, StatusSurvivesALaterCodedFailure) {
  TMySQLEngine engine(nullptr, nullptr);
  engine.Guarded([] { throw EMySQLException::Native(1146, "no table", "no table"); });
  String text;
  EXPECT_EQ(engine.GetServerInfo(nullptr, text), DBIERR_INVALIDHNDL);
  EXPECT_EQ(engine.Status(), 1146);
  EXPECT_EQ(engine.MessageStatus(), "");
}

// Calls that take a connection answer a nil one with DBIERR_INVALIDHNDL. The engine's current
// connection and the outputs checked after the loop must be left as they were.
TEST(EngineSurfaceNil, ConnectionCallsWithoutAHandle) {
  TMySQLEngine engine(nullptr, nullptr);
  TNativeConnect current(TConnectOptions{});
  // A current connection is set first so that a nil handle can be seen not to replace it; without
  // this, Database() would be nil both before and after the calls.
  engine.SetDatabase(&current);
  // Marker values for the outputs: each differs from what a cleared variable would hold, so a call
  // that resets its output before testing the handle fails the checks after the loop.
  String text = "kept";
  Cardinal proto = 3;
  Int64 n64 = 4;
  Integer n = 5;
  TConvertChar cs = ccCp1252;
  bool ok = true;
  hDBIXact xact = nullptr;
  hDBIStmt stmt = nullptr;
  hDBICur cur = nullptr;
  hDBIDb db = nullptr;
  XInfo info;
  const std::pair<const char*, std::function<DBIResult()>> calls[] = {
      {"GetServerInfo", [&] { return engine.GetServerInfo(nullptr, text); }},
      {"GetHostInfo", [&] { return engine.GetHostInfo(nullptr, text); }},
      {"GetServerStat", [&] { return engine.GetServerStat(nullptr, text); }},
      {"GetProtoInfo", [&] { return engine.GetProtoInfo(nullptr, proto); }},
      {"GetDatabaseSize", [&] { return engine.GetDatabaseSize(nullptr, n64); }},
      {"GetCharacterSet", [&] { return engine.GetCharacterSet(nullptr, cs); }},
      {"SelectDb", [&] { return engine.SelectDb(nullptr, "x"); }},
      {"Ping", [&] { return engine.Ping(nullptr, n); }},
      {"ShutDown", [&] { return engine.ShutDown(nullptr, n); }},
      {"Kill", [&] { return engine.Kill(nullptr, 1); }},
      {"Reconnect", [&] { return engine.Reconnect(nullptr); }},
      {"GetLastInsertID", [&] { return engine.GetLastInsertID(nullptr, n64); }},
      {"QExecDirect", [&] { return engine.QExecDirect(nullptr, qrylangSQL, "x", nullptr, n64); }},
      {"SelectStringDirect(no)",
       [&] { return engine.SelectStringDirect(nullptr, "x", ok, text, 0); }},
      {"SelectStringDirect(name)",
       [&] { return engine.SelectStringDirect(nullptr, "x", ok, text, "a"); }},
      {"BeginTran", [&] { return engine.BeginTran(nullptr, xilREADCOMMITTED, xact); }},
      {"EndTran", [&] { return engine.EndTran(nullptr, nullptr, xendCOMMIT); }},
      {"GetTranInfo", [&] { return engine.GetTranInfo(nullptr, nullptr, &info); }},
      {"QAlloc", [&] { return engine.QAlloc(nullptr, qrylangSQL, stmt, "t"); }},
      {"OpenTable",
       [&] {
         return engine.OpenTable(nullptr, "t", "", 0, dbiREADWRITE, dbiOPENSHARED, xltNONE, false,
                                 nullptr, cur, 0, -1, nullptr, false, 25, true, nullptr);
       }},
      {"CloseDatabase", [&] { return engine.CloseDatabase(db); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), DBIERR_INVALIDHNDL) << name;
    // Checked after each call and not once at the end, so that a call that moves the current
    // connection is named.
    EXPECT_EQ(engine.Database(), &current) << name;
  }
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(proto, 3u);
  EXPECT_EQ(n64, 4);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(stmt, nullptr);
  EXPECT_EQ(cur, nullptr);
  EXPECT_THROW(engine.SetDatabase(nullptr), EMySQLException);
}

// A nil cursor or statement is answered with DBIERR_INVALIDPARAM, where a nil connection gives
// DBIERR_INVALIDHNDL. A caller can tell the two kinds of missing handle apart, so a call added to
// this table has to keep to the cursor's code.
TEST(EngineSurfaceNil, CursorCallsWithoutAHandle) {
  TMySQLEngine engine(nullptr, nullptr);
  Integer n = 5;
  Word len = 9;
  CURProps props;
  hDBICur cur = nullptr;
  hDBIStmt stmt = nullptr;
  bool blank = false;
  char buf[8] = {};
  String text = "kept";
  const std::pair<const char*, std::function<DBIResult()>> calls[] = {
      {"OpenTable(cursor)", [&] { return engine.OpenTable(nullptr); }},
      {"QPrepare", [&] { return engine.QPrepare(nullptr, "SELECT 1"); }},
      {"QExec", [&] { return engine.QExec(nullptr, nullptr); }},
      {"SendPrepareQuery", [&] { return engine.SendPrepareQuery(stmt); }},
      {"ClosePreparedDataSet", [&] { return engine.ClosePreparedDataSet(nullptr); }},
      {"CloseCursor", [&] { return engine.CloseCursor(cur); }},
      {"CloneCursor", [&] { return engine.CloneCursor(nullptr, false, false, cur); }},
      {"SetToCursor", [&] { return engine.SetToCursor(nullptr, nullptr); }},
      {"FetchNext", [&] { return engine.FetchNext(nullptr); }},
      {"FetchAllData", [&] { return engine.FetchAllData(nullptr); }},
      {"SetToBegin", [&] { return engine.SetToBegin(nullptr); }},
      {"SetToEnd", [&] { return engine.SetToEnd(nullptr); }},
      {"GetNextRecord", [&] { return engine.GetNextRecord(nullptr, dbiNOLOCK, buf, nullptr); }},
      {"GetPriorRecord", [&] { return engine.GetPriorRecord(nullptr, dbiNOLOCK, buf, nullptr); }},
      {"GetRecord", [&] { return engine.GetRecord(nullptr, dbiNOLOCK, buf, nullptr); }},
      {"GetRecordCount", [&] { return engine.GetRecordCount(nullptr, n); }},
      {"SettoSeqNo", [&] { return engine.SettoSeqNo(nullptr, 1); }},
      {"SetToBookMark", [&] { return engine.SetToBookMark(nullptr, buf); }},
      {"GetBookMark", [&] { return engine.GetBookMark(nullptr, buf); }},
      {"CompareBookMarks", [&] { return engine.CompareBookMarks(nullptr, buf, buf, n); }},
      {"ForceReread", [&] { return engine.ForceReread(nullptr); }},
      {"ForceRecordReread", [&] { return engine.ForceRecordReread(nullptr, buf); }},
      {"ReadBlock", [&] { return engine.ReadBlock(nullptr, n, buf); }},
      {"CheckBuffer", [&] { return engine.CheckBuffer(nullptr, buf); }},
      {"GetCursorProps", [&] { return engine.GetCursorProps(nullptr, props); }},
      {"GetEngProp", [&] { return engine.GetEngProp(nullptr, 0x0F, buf, 4, len); }},
      {"SetEngProp", [&] { return engine.SetEngProp(nullptr, 0x17, 1); }},
      {"GetFieldDescs", [&] { return engine.GetFieldDescs(nullptr, nullptr); }},
      {"GetField", [&] { return engine.GetField(nullptr, 1, buf, buf, blank); }},
      {"PutField", [&] { return engine.PutField(nullptr, 1, buf, buf); }},
      {"GetBlobSize", [&] { return engine.GetBlobSize(nullptr, buf, 1, n); }},
      {"GetBlob", [&] { return engine.GetBlob(nullptr, buf, 1, 0, 4, buf, n); }},
      {"FreeBlob", [&] { return engine.FreeBlob(nullptr, buf, 1); }},
      {"GetBlobValue", [&] { return engine.GetBlobValue(nullptr, buf, 1, text); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), DBIERR_INVALIDPARAM) << name;
  EXPECT_EQ(text, "kept");  // a failed read leaves the value alone
  EXPECT_EQ(len, 0);  // GetEngProp clears Len first
  // The exception among the cursor calls: unpreparing a nil cursor counts as success, which is why
  // it stands outside the table.
  EXPECT_EQ(engine.UnPrepareQuery(nullptr, 7), DBIERR_NONE);

  hDBIStmt gone = nullptr;
  EXPECT_EQ(engine.QFree(gone), DBIERR_INVALIDPARAM);
  EXPECT_EQ(gone, nullptr);
}

// The same rule for the calls on keys, filters, record writes, locks and parameters:
// DBIERR_INVALIDPARAM for a nil cursor. The three calls after the table do not return a status
// word, so their code has to be read from the exception.
TEST(EngineSurfaceNil, KeyFilterEditAndParameterCallsWithoutACursor) {
  TMySQLEngine engine(nullptr, nullptr);
  Integer n = 1;
  char buf[16] = {};
  IDXDesc desc;
  VCHKDesc vchk;
  hDBIFilter filter = nullptr;
  TParam param(nullptr);
  TParams params;
  const auto none = [] {};
  const std::pair<const char*, std::function<DBIResult()>> calls[] = {
      {"SwitchToIndex", [&] { return engine.SwitchToIndex(nullptr, "PRIMARY"); }},
      {"GetIndexDesc", [&] { return engine.GetIndexDesc(nullptr, 1, desc); }},
      {"GetIndexDescs", [&] { return engine.GetIndexDescs(nullptr, &desc); }},
      {"ExtractKey", [&] { return engine.ExtractKey(nullptr, buf, buf); }},
      {"SetToKey", [&] { return engine.SetToKey(nullptr, keySEARCHEQ, false, 1, 0, buf); }},
      {"GetRecordForKey", [&] { return engine.GetRecordForKey(nullptr, false, 1, 0, buf, buf, true); }},
      {"SetRange", [&] { return engine.SetRange(nullptr, false, 1, buf, true, 1, buf, true); }},
      {"ResetRange", [&] { return engine.ResetRange(nullptr); }},
      {"AddFilter", [&] { return engine.AddFilter(nullptr, 0, 1, false, nullptr, nullptr, filter); }},
      {"DropFilter", [&] { return engine.DropFilter(nullptr, filter); }},
      {"ActivateFilter", [&] { return engine.ActivateFilter(nullptr, filter); }},
      {"DeactivateFilter", [&] { return engine.DeactivateFilter(nullptr, filter); }},
      {"GetVchkDesc", [&] { return engine.GetVchkDesc(nullptr, 1, &vchk); }},
      {"OpenBlob", [&] { return engine.OpenBlob(nullptr, buf, 1, dbiREADWRITE); }},
      {"PutBlob", [&] { return engine.PutBlob(nullptr, buf, 1, 0, 1, buf); }},
      {"TruncateBlob", [&] { return engine.TruncateBlob(nullptr, buf, 1, 0); }},
      {"GetFieldOldValue", [&] { return engine.GetFieldOldValue(nullptr, "id", param); }},
      {"GetFieldValueFromBuffer",
       [&] { return engine.GetFieldValueFromBuffer(nullptr, buf, "id", param, true); }},
      {"InsertRecord", [&] { return engine.InsertRecord(nullptr, dbiNOLOCK, buf, none); }},
      {"AppendRecord", [&] { return engine.AppendRecord(nullptr, buf, none); }},
      {"ModifyRecord", [&] { return engine.ModifyRecord(nullptr, buf, buf, false, none); }},
      {"DeleteRecord", [&] { return engine.DeleteRecord(nullptr, buf, none); }},
      {"WriteBlock", [&] { return engine.WriteBlock(nullptr, n, buf, none); }},
      {"InitRecord", [&] { return engine.InitRecord(nullptr, buf); }},
      {"RelRecordLock", [&] { return engine.RelRecordLock(nullptr, true); }},
      {"AcqTableLock", [&] { return engine.AcqTableLock(nullptr, dbiWRITELOCK); }},
      {"RelTableLock", [&] { return engine.RelTableLock(nullptr, true, dbiWRITELOCK); }},
      {"QuerySetParams", [&] { return engine.QuerySetParams(nullptr, &params, "SELECT 1"); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), DBIERR_INVALIDPARAM) << name;

  // The calls that answer with no status raise the same code.
  const auto raised = [](const std::function<void()>& call) {
    // Turns the exception back into a code. A native error and a call that returns normally both
    // give 0, so neither can pass for the expected code.
    try {
      call();
    } catch (const EMySQLException& e) {
      return e.BDE() ? e.BDEErrorCode() : DBIResult(0);
    }
    return DBIResult(0);
  };
  EXPECT_EQ(raised([&] { engine.GetKeyFieldDescs(nullptr); }), DBIERR_INVALIDPARAM);
  EXPECT_EQ(raised([&] { engine.GetFieldType(nullptr, 1); }), DBIERR_INVALIDPARAM);
  EXPECT_EQ(raised([&] { engine.GetIndex(nullptr, nullptr, "t"); }), DBIERR_INVALIDHNDL);
}

// Catalog calls follow the rule for connections: a nil one gives DBIERR_INVALIDHNDL. That also
// holds where two nil arguments lead the call, as in EmptyTable, AddIndex and DeleteIndex.
TEST(EngineSurfaceNil, CatalogCallsWithoutAConnection) {
  TMySQLEngine engine(nullptr, nullptr);
  TStringList list;
  TFieldDescList fields;
  TParams params;
  CRTblDesc table;
  TIndexDef index(nullptr);
  const std::pair<const char*, std::function<DBIResult()>> calls[] = {
      {"GetDatabases", [&] { return engine.GetDatabases(nullptr, "", &list); }},
      {"OpenTableList", [&] { return engine.OpenTableList(nullptr, "", true, &list); }},
      {"OpenTableEnginesList", [&] { return engine.OpenTableEnginesList(nullptr, &list, &list); }},
      {"OpenSPList", [&] { return engine.OpenSPList(nullptr, &list); }},
      {"GetRoutineParams",
       [&] { return engine.GetRoutineParams(nullptr, "p", &list, rtProcedure); }},
      {"SetSPParamVariables", [&] { return engine.SetSPParamVariables(nullptr, "p", &params); }},
      {"GetSPParamVariables", [&] { return engine.GetSPParamVariables(nullptr, "p", &params); }},
      {"GetCharsetList", [&] { return engine.GetCharsetList(nullptr, &list); }},
      {"GetCollationList", [&] { return engine.GetCollationList(nullptr, &list, "utf8mb4"); }},
      {"OpenFieldList", [&] { return engine.OpenFieldList(nullptr, "t", fields); }},
      {"TableExists", [&] { return engine.TableExists(nullptr, "t"); }},
      {"CreateTable", [&] { return engine.CreateTable(nullptr, false, table); }},
      {"EmptyTable", [&] { return engine.EmptyTable(nullptr, nullptr, "t"); }},
      {"AddIndex", [&] { return engine.AddIndex(nullptr, nullptr, "t", index); }},
      {"DeleteIndex", [&] { return engine.DeleteIndex(nullptr, nullptr, "t", "k", 0); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), DBIERR_INVALIDHNDL) << name;
  // One list is passed to all the calls that fill a string list, so a single count at the end
  // shows that none of them added to it before refusing.
  EXPECT_EQ(list.Count(), 0);
}

// Answers that need neither a connection nor a cursor: the engine is built with nil arguments and
// nothing is opened. GetErrorString hands back the code it was given, 0x2728.
TEST(EngineSurfaceObject, FixedAnswers) {
  TMySQLEngine engine(nullptr, nullptr);
  String info;
  EXPECT_EQ(engine.GetClientInfo(info), DBIERR_NONE);
  EXPECT_EQ(info, "5.1");
  EXPECT_TRUE(engine.IsSqlBased(nullptr));
  EXPECT_EQ(engine.GetErrorString(0x2728, "ignored"), 0x2728);
  EXPECT_EQ(engine.Database(), nullptr);
  EXPECT_FALSE(engine.MultiThreaded());

  int marker = 0;
  // A start value that is not nil separates two outcomes: for objSESSION the call succeeds and
  // leaves the pointer alone, for objCURSOR it fails and clears it. A caller must not expect its
  // old pointer to survive the failure.
  hDBIObj out = &marker;
  EXPECT_EQ(engine.GetObjFromObj(nullptr, objSESSION, out), DBIERR_NONE);
  EXPECT_EQ(out, &marker);
  EXPECT_EQ(engine.GetObjFromObj(nullptr, objCURSOR, out), DBIERR_INVALIDPARAM);
  EXPECT_EQ(out, nullptr);
}

// The count of 2 governs the copy, not the size of the target: dst has a third element whose name
// must survive. Both sides are named MYSQL, and the types and units come over as they are,
// fldINT32 and 40 for example.
TEST(EngineSurfaceObject, TranslateRecordStructureCopiesDescriptors) {
  TMySQLEngine engine(nullptr, nullptr);
  FLDDesc src[2];
  src[0].iFldNum = 1;
  src[0].szName = "id";
  src[0].iFldType = fldINT32;
  src[1].iFldNum = 2;
  src[1].szName = "name";
  src[1].iFldType = fldZSTRING;
  src[1].iUnits1 = 40;
  FLDDesc dst[3];
  dst[2].szName = "untouched";
  EXPECT_EQ(engine.TranslateRecordStructure("MYSQL", 2, src, "MYSQL", "", dst, true), 0);
  EXPECT_EQ(dst[0].szName, "id");
  EXPECT_EQ(dst[0].iFldType, fldINT32);
  EXPECT_EQ(dst[1].szName, "name");
  EXPECT_EQ(dst[1].iUnits1, 40u);
  EXPECT_EQ(dst[2].szName, "untouched");
}

// The whole path of a failed open: the client's number 2003 reaches Status, its text reaches
// MessageStatus, the caller's handle and the engine's current connection stay as they were, and
// one failed connect is traced.
TEST(EngineSurfaceConnect, RefusedConnectOnAClosedPort) {
  TMySQLEngine engine(nullptr, nullptr);
  TStringList params;
  params.Add(kClosedPort);
  params.Add("TIMEOUT=3");
  int marker = 0;
  // Points at a local so that an untouched handle can be recognised. After a failed open it still
  // holds its old value, so callers must go by the result and not by the handle.
  hDBIDb db = &marker;
  // Tracing has to be on before the connect: the flag for connects and a raised monitor count.
  // Both are taken back right after the second Take, so that later tests start without them.
  RegisterTraceFlags({tfConnect});
  IncMonitorCount();
  Hook().Take();
  EXPECT_EQ(engine.OpenDatabase(TConnectOptions{}, &params, db), DBIERR_NATIVE);
  const auto seen = Hook().Take();
  DecMonitorCount();
  UnregisterTraceFlags({tfConnect});
  EXPECT_EQ(engine.Status(), 2003);
  EXPECT_NE(engine.MessageStatus().find("127.0.0.1"), String::npos) << engine.MessageStatus();
  EXPECT_EQ(db, &marker);
  EXPECT_EQ(engine.Database(), nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Entry, tepDBConnect);
  EXPECT_FALSE(seen[0].Success);
}

// Works on the connection itself first, without an engine, to leave it holding client error 2003;
// the module routines then build their exceptions from that stored error.
TEST(EngineSurfaceConnect, ClientErrorRaisedByTheModuleRoutines) {
  TNativeConnect conn(TConnectOptions{});
  TStringList params;
  params.Add(kClosedPort);
  params.Add("TIMEOUT=3");
  conn.ProcessDBParams(&params);
  EXPECT_THROW(conn.InternalConnect(), EMySQLException);
  EXPECT_FALSE(conn.Connected());
  ASSERT_EQ(conn.GetErrorCode(), 2003u);

  TMySQLEngine engine(nullptr, nullptr);
  EXPECT_EQ(engine.Guarded([&] { MySQLexception(&conn); }), DBIERR_NATIVE);
  EXPECT_EQ(engine.Status(), 2003);
  EXPECT_EQ(engine.MessageStatus(), conn.GetErrorText());
  const String tooLarge = "Data size exceeds maximum blob field size";
  // The variant with a text replaces only the message. The number still comes from the connection,
  // so Status stays at 2003.
  EXPECT_EQ(engine.Guarded([&] { MySQLexceptionMsg(&conn, tooLarge); }), DBIERR_NATIVE);
  EXPECT_EQ(engine.Status(), 2003);
  EXPECT_EQ(engine.MessageStatus(), tooLarge);

  // A reconnect that fails is a failure, not a silent 0.
  engine.Guarded([] { throw EMySQLException::Native(1, "x", "x"); });
  EXPECT_EQ(engine.Reconnect(&conn), DBIERR_NATIVE);
  EXPECT_EQ(engine.Status(), 2003);
  // Unlike a nil handle, a real one becomes the engine's current connection even though the
  // reconnect failed.
  EXPECT_EQ(engine.Database(), &conn);
}

// Asking for coSSL loads the TLS libraries before the server is reached: the port is closed, so
// the connect fails with 2003 and no handshake takes place, yet the libraries are loaded
// afterwards.
TEST(EngineSurfaceConnect, TlsLibrariesLoadedBeforeTheConnect) {
  // The loaded state belongs to the process. A test that runs earlier and uses coSSL would break
  // this precondition, so ASSERT stops here instead of letting the last check pass for the wrong
  // reason.
  ASSERT_FALSE(IsOpenSSLLoaded());  // nothing in this program asked for TLS before
  TMySQLEngine engine(nullptr, nullptr);
  TStringList params;
  params.Add(kClosedPort);
  params.Add("TIMEOUT=3");
  hDBIDb db = nullptr;
  EXPECT_EQ(engine.OpenDatabase({coSSL}, &params, db), DBIERR_NATIVE);
  EXPECT_EQ(engine.Status(), 2003);
  EXPECT_TRUE(IsOpenSSLLoaded());
}

// Destroying a handle that never connected must not look like a disconnect to a monitor. Tracing
// is switched on in the same way as for the refused connect, so that a trace from the destructor
// would be recorded.
TEST(EngineSurfaceConnect, NeverConnectedHandleTracesNoDisconnect) {
  RegisterTraceFlags({tfConnect});
  IncMonitorCount();
  Hook().Take();
  { TNativeConnect conn(TConnectOptions{}); }
  const auto seen = Hook().Take();
  DecMonitorCount();
  UnregisterTraceFlags({tfConnect});
  EXPECT_TRUE(seen.empty());
}
