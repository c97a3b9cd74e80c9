// TMySQLStoredProc: the routine's parameters from its definition, the call
// statements, the session variables and the executions.
#include "datasets/TarnDbTables_StoredProc.h"

#include "client/TarnExceptions.h"
#include "client/TarnTypes_Base.h"
#include "client/uWyreHelpers.h"
#include "datasets/TarnDbTables_Database.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

// Runs a stored routine of the server as a dataset or as a plain execution. Setting the name reads
// the declarations through the engine, and each one is parsed into a TParam with a direction and a
// field type. Opening and ExecProc both pass through CreateCursor, which sends the values,
// executes the statement and reads the variables back. A prepared call keeps its statement handle
// between executions, while an unprepared one gets a new handle. Both call texts are built from
// the parameter list, so the list must be current before either is made.
constexpr const char* SProcNameEmpty = "Procedure name is empty";

const bool Registered = [] {
  auto r = RegisterClass<TMySQLStoredProc>("TMySQLDataSet");
  r.IntegerProp("MultiResultsetNo", [](const TMySQLStoredProc& p) { return p.MultiResultsetNo(); },
                [](TMySQLStoredProc& p, Int64 v) { p.SetMultiResultsetNo(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(0);
  // Params before the name: the name read from a form marks nothing.
  r.CollectionProp("Params", [](TMySQLStoredProc& p) -> TCollection* { return p.GetParamsList(); });
  r.StringProp("ProcedureName", [](const TMySQLStoredProc& p) { return p.ProcedureName(); },
               [](TMySQLStoredProc& p, const String& v) { p.SetProcedureName(v); });
  r.EnumProp<TMySQLInternalRoutineType>(
       "RoutineType", {"rtProcedure", "rtFunction"}, [](const TMySQLStoredProc& p) { return p.RoutineType(); },
       [](TMySQLStoredProc& p, TMySQLInternalRoutineType v) { p.SetRoutineType(v); })
      .Default(rtProcedure);
  return true;
}();

// Removes the first occurrence of the whole word Word from T.
void RemoveWord(String& T, const String& Word) {
  // A hit inside a longer word is passed over and the search goes on one character further: BINARY
  // within VARBINARY has no blank before it and stays.
  for (size_t at = T.find(Word); at != String::npos; at = T.find(Word, at + 1)) {
    const bool startOk = at == 0 || T[at - 1] == ' ';
    const size_t end = at + Word.size();
    const bool endOk = end == T.size() || T[end] == ' ';
    if (startOk && endOk) {
      T.erase(at, Word.size());
      return;
    }
  }
}

// Text that is no number counts as 0, so the value list of ENUM('a','b') gives size 0 instead of
// an error.
Integer NumberOr0(const String& S) {
  Integer v = 0;
  return TryStrToInt(Trim(S), v) ? v : 0;
}

}  // namespace

TMySQLStoredProc::TMySQLStoredProc(TComponent* AOwner)
    : TMySQLDataSet(AOwner), FParams(std::make_unique<TParams>(this)), FBound(std::make_unique<TParams>()) {
  (void)Registered;
}

TMySQLStoredProc::~TMySQLStoredProc() {
  // The base's destructor cannot reach this class's overrides.
  try {
    // An exception that left the destructor would end the program, so a failed close is dropped.
    Disconnect();
  } catch (...) {
  }
  // A handle can still be here when Disconnect threw.
  if (FHandle != nullptr) DestroyHandle();
}

// ---- the routine and its parameters --------------------------------------------------------------

void TMySQLStoredProc::CheckProcDatabase() const {
  if (Database() == nullptr) throw EMySQLStoredProcError(Format("(%s) property Database is not set!", Name()));
}

void TMySQLStoredProc::SetProcedureName(const String& Value) {
  const TComponentState state = ComponentState();
  // While a form is loaded the list is not marked, so RefreshParams below keeps the streamed
  // parameters and asks the server nothing.
  if (!state.Contains(csLoading) && !state.Contains(csReading)) {
    FNeedRefreshParams = true;
    // The prepared statement calls the old routine, so it goes before the name changes.
    if (Prepared()) UnPrepare();
  }
  FProcedureName = Value;
  RefreshParams();
  DataEvent(dePropertyChange, 0);
}

void TMySQLStoredProc::SetRoutineType(TMySQLInternalRoutineType Value) {
  if (ComponentState().Contains(csReading)) {
    FRoutineType = Value;
    return;
  }
  // Compared before CheckInactive, so setting the same type again is accepted on an open dataset.
  if (Value == FRoutineType) return;
  CheckInactive();
  FRoutineType = Value;
  DataEvent(dePropertyChange, 0);
}

TParams* TMySQLStoredProc::GetParamsList() {
  const TComponentState state = ComponentState();
  if (!state.Contains(csReading) && !state.Contains(csDesigning)) RefreshParams();
  return FParams.get();
}

void TMySQLStoredProc::SetParamsList(const TParams* Value) { GetParamsList()->AssignValues(Value); }

void TMySQLStoredProc::RefreshParams() {
  if (!FNeedRefreshParams) return;
  // The mark goes before the query: after a failed read the list stays empty and is not asked for
  // again until it is marked anew.
  FNeedRefreshParams = false;
  FParams->Clear();
  // An empty name just leaves an empty list and needs no database.
  if (FProcedureName.empty()) return;
  CheckProcDatabase();
  TMySQLEngine* e = Engine();
  TStringList lines;
  tarn::Check(e, e->GetRoutineParams(GetDBHandle(), FProcedureName, &lines, FRoutineType));
  for (Integer i = 0; i < lines.Count(); ++i) ParseParamStr(lines.Strings(i));
}

void TMySQLStoredProc::ParseParamStr(const String& Line) {
  const String line = Trim(Line);
  // For "IN `a` DECIMAL(10,2)" the direction is IN, the name a and the rest "DECIMAL(10,2)". A
  // declaration without a direction, such as "`a` INT", starts with the name and counts as input.
  String s = line;
  size_t blank = s.find(' ');
  if (blank == String::npos) return;
  String word = s.substr(0, blank);
  s = Trim(s.substr(blank + 1));
  const String upper = UpperCase(word);
  TParamType kind = ptInput;
  String name;
  if (upper == "OUT" || upper == "IN" || upper == "INOUT") {
    kind = upper == "OUT" ? ptOutput : upper == "IN" ? ptInput : ptInputOutput;
    blank = s.find(' ');
    if (blank == String::npos) return;
    name = s.substr(0, blank);
    s = s.substr(blank + 1);
  } else {
    name = word;
  }
  // The server writes the name back-quoted, an inner back-quote doubled.
  name = UnquoteIdentifier(name);
  TParam* p = FParams->CreateParam(ftUnknown, name, kind);
  // The type parser may return before it sets anything, so size and precision get defined values
  // first.
  p->SetSize(0);
  p->SetPrecision(0);
  ParseParamTypeStr(Trim(s), p);
  // Keeps the declaration in its own spelling; the type parser works on an upper-case copy.
  p->SetNativeStr(line);
}

// Reduces the declared type to its bare type word, then maps that word. "decimal(20,4) unsigned"
// gives size 20, precision 4 and the word DECIMAL; as 20 is above 15 it becomes ftFMTBcd with
// precision 20 and scale 4.
void TMySQLStoredProc::ParseParamTypeStr(const String& TypeText, TParam* Param) {
  String t = UpperCase(TypeText);
  // RemoveWord knows only blanks as word limits, so other white space is turned into blanks.
  for (char& c : t)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  Integer size = 0;
  Integer precision = 0;
  const size_t open = t.find('(');
  if (open != String::npos) {
    const size_t close = t.find(')');
    // Unbalanced brackets leave the parameter as ftUnknown.
    if (close == String::npos || close < open) return;
    const String inner = t.substr(open + 1, close - open - 1);
    t.erase(open, close - open + 1);
    const size_t comma = inner.find(',');
    if (comma != String::npos) {
      size = NumberOr0(inner.substr(0, comma));
      precision = NumberOr0(inner.substr(comma + 1));
    } else {
      size = NumberOr0(inner);
    }
  }
  t = Trim(t);
  for (const char* w : {"NATIONAL", "ZEROFILL", "UNSIGNED", "PRECISION", "BINARY", "ASCII", "UNICODE"}) {
    // BINARY and VARBINARY are type words themselves.
    if (String(w) == "BINARY" && (t == "BINARY" || t.rfind("BINARY ", 0) == 0)) continue;
    RemoveWord(t, w);
    // Taking out a middle word leaves two blanks, which are folded so that the comparisons below
    // see single ones.
    t = Trim(StringReplace(t, "  ", " ", {rfReplaceAll}));
  }
  t = Trim(t);
  Param->SetSize(size);
  Param->SetPrecision(precision);
  const bool utf8 = GetUtf8Used();
  auto is = [&t](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (t == w) return true;
    return false;
  };
  TFieldType type = ftUnknown;
  if (is({"BIT", "BIGINT"})) {
    type = ftLargeint;
  } else if (is({"TINYINT", "SMALLINT", "YEAR"})) {
    type = ftSmallint;
  } else if (is({"MEDIUMINT", "INT", "INTEGER"})) {
    type = ftInteger;
  } else if (is({"BOOL", "BOOLEAN"})) {
    type = ftBoolean;
  } else if (is({"FLOAT", "DOUBLE", "REAL"})) {
    type = ftFloat;
  } else if (is({"DECIMAL", "DEC", "NUMERIC", "FIXED"})) {
    // Wider than a double's 15 digits: the exact decimal, as the fields read it.
    if (size > 15) {
      type = ftFMTBcd;
      Param->SetPrecision(size);
      Param->SetNumericScale(precision);
    } else {
      type = ftFloat;
    }
  } else if (is({"DATE"})) {
    type = ftDate;
  } else if (is({"DATETIME", "TIMESTAMP"})) {
    type = ftDateTime;
  } else if (is({"TIME"})) {
    type = ftTime;
  } else if (is({"CHAR", "ENUM", "SET"})) {
    type = ftString;
  } else if (is({"BINARY"})) {
    type = ftBytes;
  } else if (is({"VARBINARY"})) {
    type = ftVarBytes;
  } else if (is({"VARCHAR"})) {
    // VARCHAR(255) becomes a string field and VARCHAR(10000) a memo; the connection's character
    // set decides between the wide and the narrow kind.
    type = size < 8192 ? (utf8 ? ftWideString : ftString) : (utf8 ? ftWideMemo : ftMemo);
  } else if (is({"TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT"})) {
    type = utf8 ? ftWideMemo : ftMemo;
  } else if (is({"TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB"})) {
    type = ftBlob;
  }
  // A type word found in none of the lists stays ftUnknown.
  Param->SetDataType(type);
}

// ---- call statements ---------------------------------------------------------------------------------

bool TMySQLStoredProc::IsBoundInPrepared(const TParam* P) const {
  // A procedure's OUT and INOUT arguments need a variable the server can write to, which a '?' is
  // not. A function's parameters are all plain inputs.
  return FRoutineType == rtFunction || (P->ParamType() != ptOutput && P->ParamType() != ptInputOutput);
}

String TMySQLStoredProc::CallStatement(bool Prepared) const {
  String word;
  switch (FRoutineType) {
    case rtProcedure: word = "CALL"; break;
    case rtFunction: word = "SELECT"; break;
    default: throw EMySQLStoredProcError(SIncorrectRoutineType);
  }
  String args;
  for (Integer i = 0; i < FParams->Count(); ++i) {
    const TParam* p = FParams->Items(i);
    if (i > 0) args += ',';
    // For AddOrder with IN a and OUT b the prepared text is CALL `AddOrder`(?,@`AddOr_b`), the
    // unprepared one CALL `AddOrder`(@`AddOr_a`,@`AddOr_b`). The variable names must be those the
    // engine sets and reads.
    if (Prepared && IsBoundInPrepared(p))
      args += '?';
    else
      args += "@" + QuoteIdentifier(Utf8TruncateChars(FProcedureName, 5) + "_" + p->Name());
  }
  return word + " " + QuoteQualifiedName(FProcedureName) + "(" + args + ")";
}

String TMySQLStoredProc::GetCallStatement() const { return CallStatement(false); }

String TMySQLStoredProc::GetPreparedCallStatement() const { return CallStatement(true); }

void TMySQLStoredProc::SetParamVariables() {
  TMySQLEngine* e = Engine();
  if (!Prepared()) {
    tarn::Check(e, e->SetSPParamVariables(GetDBHandle(), FProcedureName, FParams.get()));
    return;
  }
  // Holds copies of the parameters that are not bound, so the IN values are not sent twice.
  TParams vars;
  for (Integer i = 0; i < FParams->Count(); ++i) {
    const TParam* p = FParams->Items(i);
    if (IsBoundInPrepared(p)) continue;
    TParam* v = vars.CreateParam(p->DataType(), p->Name(), p->ParamType());
    v->Assign(p);
  }
  if (vars.Count() > 0) tarn::Check(e, e->SetSPParamVariables(GetDBHandle(), FProcedureName, &vars));
}

void TMySQLStoredProc::GetParamVariables() {
  TMySQLEngine* e = Engine();
  tarn::Check(e, e->GetSPParamVariables(GetDBHandle(), FProcedureName, FParams.get()));
}

// ---- executions ----------------------------------------------------------------------------------------

void TMySQLStoredProc::GetStatementHandle(bool Prepared) {
  // Must come first, since the text below is built from the list.
  RefreshParams();
  String text;
  if (Prepared) {
    text = GetPreparedCallStatement();
  } else {
    SetParamVariables();
    text = GetCallStatement();
  }
  // An existing statement is kept whatever its text; CreateCursor and SetInternalPrepared
  // therefore destroy a former one before they call.
  if (FHandle != nullptr) return;
  TMySQLEngine* e = Engine();
  hDBIStmt h = nullptr;
  tarn::Check(e, e->QAlloc(GetDBHandle(), qrylangSQL, h, String()));
  FHandle = static_cast<TNativeDataSet*>(h);
  try {
    FHandle->SetResultsetNo(FMultiResultsetNo);
    tarn::Check(e, e->SetEngProp(FHandle, 0x00060021, 0));
    // Repeats the prepare until CheckOpen accepts the status or throws.
    while (!CheckOpen(e->QPrepare(FHandle, text))) {
    }
  } catch (...) {
    // A handle left after a failed prepare would make the next call return early with an unusable
    // statement.
    DestroyHandle();
    throw;
  }
}

TNativeDataSet* TMySQLStoredProc::CreateCursor(bool ExecOnly) {
  CheckProcDatabase();
  if (FProcedureName.empty()) DatabaseError(SProcNameEmpty, this);
  // Preparing fills FHandle, so it has to happen before the test below.
  if (Options()->AutoPrepare()) SetPrepared(true);
  TMySQLEngine* e = Engine();
  if (FPrepared && FHandle != nullptr) {
    // Every execution sends this call's values: IN ones bound, the others
    // through their variables.
    SetParamVariables();
    // Rebuilt in declaration order, so that the n-th entry belongs to the n-th '?'.
    FBound->Clear();
    for (Integer i = 0; i < FParams->Count(); ++i) {
      const TParam* p = FParams->Items(i);
      if (!IsBoundInPrepared(p)) continue;
      FBound->CreateParam(p->DataType(), p->Name(), p->ParamType())->Assign(p);
    }
    // The handle only borrows the list; FBound keeps ownership and must live through the
    // execution.
    FHandle->FParams = FBound.get();
  } else {
    // An unprepared statement runs once: a kept one was made with former values.
    if (FHandle != nullptr) DestroyHandle();
    GetStatementHandle(false);
  }
  hDBICur cursor = nullptr;
  tarn::Check(e, e->QExec(FHandle, ExecOnly ? nullptr : &cursor));
  if (ExecOnly) {
    Integer v = 0;
    Word len = 0;
    // -1 stands for a count the engine could not give.
    FRowsAffected = e->GetEngProp(FHandle, 0x00060014, &v, sizeof v, len) == DBIERR_NONE && len != 0 ? v : -1;
  }
  // Only after the execution do the variables hold the OUT values.
  GetParamVariables();
  return static_cast<TNativeDataSet*>(cursor);
}

void TMySQLStoredProc::ExecProc() {
  CheckInactive();
  CheckProcDatabase();
  SetDBFlag(2, true);
  auto finish = [this] {
    // An unprepared statement goes while the flag is still set; a prepared one stays for the next
    // call.
    if (FHandle != nullptr && !FPrepared) DestroyHandle();
    SetDBFlag(2, false);
  };
  try {
    CreateCursor(true);
  } catch (...) {
    // A second error during the clean-up is dropped so that the caller gets the first one.
    try {
      finish();
    } catch (...) {
    }
    throw;
  }
  // Outside the try, so an error here reaches the caller and finish does not run twice.
  finish();
}

void TMySQLStoredProc::SetInternalPrepared(bool Value) {
  TMySQLEngine* e = Engine();
  if (Value) {
    if (FProcedureName.empty()) DatabaseError(SProcNameEmpty, this);
    // A statement made unprepared holds the variables' form.
    if (FHandle != nullptr) DestroyHandle();
    GetStatementHandle(true);
    hDBIStmt h = FHandle;
    tarn::Check(e, e->SendPrepareQuery(h));
  } else {
    if (FHandle != nullptr) tarn::Check(e, e->UnPrepareQuery(FHandle, FStatementId));
    // An open dataset still reads through the handle, so it is closed here only when inactive.
    if (!Active()) CloseCursor();
  }
  // Comes last, so that an error above skips the base's change of state.
  TMySQLDataSet::SetInternalPrepared(Value);
}

}  // namespace tarn
