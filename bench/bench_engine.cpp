/*
 * Runs the engine through a benchmark's login, queries and close, gathering the outcome in R. Open
 * has to succeed before Query, which allocates its statements on Db, and Done comes last because
 * it closes that database. Fail only records the step and the engine's message in R; it closes
 * nothing.
 */
#include "bench/bench_engine.h"

#include "framework/rtl/StringList.h"

namespace tarn_bench {

using namespace tarn;

bool TEngineSide::Open(const TConnectArgs& A) {
  TStringList params;
  params.Add("DatabaseName=" + A.db);
  params.Add("UID=" + A.user);
  params.Add("PWD=" + A.password);
  params.Add("Host=" + A.host);
  params.Add("Port=" + std::to_string(A.port));
  if (Engine.OpenDatabase(TConnectOptions(), &params, Db) == DBIERR_NONE) return true;
  Fail("OpenDatabase");
  return false;
}

hDBICur TEngineSide::Query(const std::string& SQL) {
  hDBIStmt st = nullptr;
  hDBICur cur = nullptr;
  if (Engine.QAlloc(Db, qrylangSQL, st, "") != DBIERR_NONE) {
    Fail("QAlloc");
    return nullptr;
  }
  const char* failed = nullptr;
  if (Engine.QPrepare(st, SQL) != DBIERR_NONE) failed = "QPrepare";
  else if (Engine.QExec(st, &cur) != DBIERR_NONE || cur == nullptr) failed = "QExec";
  if (failed == nullptr) return cur;
  // The message is read before QFree, while the failed step is still the engine's latest call.
  Fail(failed);
  Engine.QFree(st);
  return nullptr;
}

TRunResult TEngineSide::Fail(const char* Step) {
  R.Error = std::string(Step) + ": " + Engine.MessageStatus();
  return R;
}

TRunResult TEngineSide::Done(hDBICur Cur) {
  if (Cur != nullptr) Engine.CloseCursor(Cur);
  Engine.CloseDatabase(Db);
  R.Ok = true;
  return R;
}

}  // namespace tarn_bench
