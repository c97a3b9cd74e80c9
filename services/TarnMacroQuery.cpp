// TTarnMacroQuery: the pattern, its macros and their expansion into the
// inherited query text; the macro scanner and the line expansion.
#include "services/TarnMacroQuery.h"

#include <algorithm>
#include <cstring>

#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/db/IndexDefs.h"
#include "framework/rtl/SqlLexer.h"

namespace tarn {

namespace {

constexpr const char* SNoSQLStatement = "No SQL statement available";
constexpr const char* SDefaultMacroValue = "0=0";

const bool Registered = [] {
  auto r = RegisterClass<TTarnMacroQuery>("TMySQLQuery");
  r.StringProp(
       "MacroChar",
       [](const TTarnMacroQuery& q) { return q.MacroChar() == '\0' ? String() : String(1, q.MacroChar()); },
       [](TTarnMacroQuery& q, const String& v) { q.SetMacroChar(v.empty() ? '\0' : v[0]); })
      .Default("%");
  // The pattern is the published SQL.
  r.StringsProp("SQL", [](TTarnMacroQuery& q) -> TStrings* { return q.SQL(); });
  r.CollectionProp("Macros", [](TTarnMacroQuery& q) -> TCollection* { return q.GetMacros(); });
  return true;
}();

bool IsQuote(char c) { return c == '\'' || c == '"'; }

bool IsNameDelimiter(char c, const String& Delims) {
  switch (c) {
    case ' ': case ',': case ';': case ')': case '\r': case '\n': return true;
    default: return Delims.find(c) != String::npos;
  }
}

// The lexer as the macro scanner reads: strings in ' and " with backslash
// escapes, every comment form, except that the macro character opens none.
TSqlLexOptions MacroLexOptions(char MacroChar) {
  TSqlLexOptions o;
  o.SharpComments = MacroChar != '#';
  o.DashComments = MacroChar != '-';
  return o;
}

// The lexer's next token, with a back-quote as plain text: a macro may build
// a name.
TSqlToken NextMacroToken(TSqlLexer& Lx) {
  TSqlToken t = Lx.Next();
  if (t.Kind == sqkQuoted && t.Quote == '`') {
    Lx.SetPos(t.Pos + 1);
    t.Kind = sqkText;
    t.Len = 1;
    t.Quote = '\0';
  }
  return t;
}

// Whether Pos of Line lies inside a string or a comment.
bool InsideStringOrComment(const String& Line, size_t Pos, char MacroChar) {
  TSqlLexer lx(Line, MacroLexOptions(MacroChar));
  for (;;) {
    const TSqlToken t = NextMacroToken(lx);
    if (t.Kind == sqkEnd || t.Pos > Pos) return false;
    if (Pos < t.Pos + t.Len) return t.Kind == sqkQuoted || t.Kind == sqkLineComment || t.Kind == sqkBlockComment;
  }
}

// Where the name of a reference that begins at From ends: at the first name
// delimiter outside a string, or the end of S.
size_t MacroNameEnd(const String& S, size_t From, const String& Delims, char MacroChar) {
  TSqlLexer lx(S, MacroLexOptions(MacroChar));
  lx.SetPos(From);
  for (;;) {
    const TSqlToken t = NextMacroToken(lx);
    if (t.Kind == sqkEnd) return S.size();
    if (t.Kind == sqkQuoted) continue;  // a quoted part may hold delimiters
    for (size_t k = t.Pos; k < t.Pos + t.Len; ++k)
      if (IsNameDelimiter(S[k], Delims)) return k;
  }
}

// Whether the reference of length Len at Pos in Line counts (see ReplaceString).
bool ReferenceCounts(const String& Line, size_t Pos, size_t Len, char MacroChar) {
  const size_t end = Pos + Len;
  if (end < Line.size() && !IsNameDelimiter(Line[end], ".")) return false;
  if (InsideStringOrComment(Line, Pos, MacroChar)) return false;
  // The second of a doubled macro character is a literal one.
  size_t run = 0;
  while (run < Pos && Line[Pos - 1 - run] == MacroChar) ++run;
  return run % 2 == 0;
}

}  // namespace

String CreateQueryParams(TParams* List, const String& Value, bool Macro, char SpecialChar, const String& Delims) {
  if (SpecialChar == '\0') return Value;
  const size_t n = Value.size();
  String s;  // the working copy
  s.reserve(n);
  TSqlLexer lx(Value, MacroLexOptions(SpecialChar));
  for (;;) {
    const TSqlToken t = NextMacroToken(lx);
    if (t.Kind == sqkEnd) break;
    const size_t end = t.Pos + t.Len;
    // Strings and comments hold no references.
    if (t.Kind != sqkText) {
      s.append(Value, t.Pos, t.Len);
      continue;
    }
    size_t i = t.Pos;
    while (i < end) {
      const void* hit = std::memchr(Value.data() + i, SpecialChar, end - i);
      if (hit == nullptr) {
        s.append(Value, i, end - i);
        break;
      }
      const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - Value.data());
      s.append(Value, i, at - i);
      if (at + 1 < n && Value[at + 1] == SpecialChar) {
        // A doubled special character: one of them stays, as text.
        s += SpecialChar;
        i = at + 2;
        continue;
      }
      const size_t j = MacroNameEnd(Value, at + 1, Delims, SpecialChar);
      String name = Value.substr(at + 1, j - at - 1);
      if (!name.empty() && IsQuote(name[0])) {
        for (char q : {'\'', '"'}) {
          if (!name.empty() && name.front() == q) name.erase(0, 1);
          if (!name.empty() && name.back() == q) name.pop_back();
        }
      }
      // A special character with no name behind it (a modulo operator) is
      // no reference.
      if (!name.empty() && List != nullptr) {
        if (Macro) {
          List->CreateParam(ftString, name, ptInput)->SetAsString(SDefaultMacroValue);
        } else {
          List->CreateParam(ftUnknown, name, ptUnknown);
        }
      }
      if (name.empty() && j == at + 1) {
        s += SpecialChar;
        i = at + 1;
        continue;
      }
      s += '?';
      // The character that ended the name is passed over.
      if (j < n) s += Value[j];
      i = std::min(j + 1, n);
    }
    // A name may have run on past the token.
    if (i > end) lx.SetPos(i);
  }
  return s;
}

String ReplaceString(const TParams* Macros, char MacroChar, const String& Line) {
  String result = Line;
  if (MacroChar == '\0') return result;
  for (Integer m = Macros->Count() - 1; m >= 0; --m) {
    const TParam* p = Macros->Items(m);
    if (p->DataType() == ftUnknown || p->Name().empty()) continue;
    const String value = p->AsString();
    // The plain reference and the quoted forms the scanner accepts.
    const String refs[] = {String(1, MacroChar) + p->Name(), String(1, MacroChar) + "'" + p->Name() + "'",
                           String(1, MacroChar) + "\"" + p->Name() + "\""};
    size_t from = 0;
    for (;;) {
      size_t pos = String::npos;
      size_t len = 0;
      for (const String& r : refs) {
        const size_t at = result.find(r, from);
        if (at != String::npos && (at < pos || (at == pos && r.size() > len))) {
          pos = at;
          len = r.size();
        }
      }
      if (pos == String::npos) break;
      if (ReferenceCounts(result, pos, len, MacroChar)) {
        result.replace(pos, len, value);
        from = pos + value.size();
      } else {
        from = pos + 1;
      }
    }
  }
  return result;
}

// ---- TTarnMacroQuery -------------------------------------------------------------------------

TTarnMacroQuery::TTarnMacroQuery(TComponent* AOwner)
    : TMySQLQuery(AOwner),
      FMacros(std::make_unique<TParams>(this)),
      FSQLPattern(std::make_unique<TStringList>()) {
  (void)Registered;
  FSaveQueryChanged = QueryLines()->OnChange;
  InstallQueryChanged();
  FSQLPattern->OnChange = [this](TObject* Sender) { PatternChanged(Sender); };
}

TTarnMacroQuery::~TTarnMacroQuery() {
  Destroying();
  try {
    Disconnect();
  } catch (...) {
  }
  FSQLPattern->OnChange = nullptr;
  // The inherited destruction must not reach this object's handler.
  QueryLines()->OnChange = FSaveQueryChanged;
  FQueryChangedInstalled = false;
}

void TTarnMacroQuery::InstallQueryChanged() {
  QueryLines()->OnChange = [this](TObject* Sender) { QueryChanged(Sender); };
  FQueryChangedInstalled = true;
}

void TTarnMacroQuery::SetSQL(const TStrings* Value) {
  TMySQLDataSet::Disconnect();
  if (Value != FSQLPattern.get()) {
    TNotifyEvent handler = std::move(FSQLPattern->OnChange);
    FSQLPattern->OnChange = nullptr;
    try {
      FSQLPattern->Assign(Value);
    } catch (...) {
      FSQLPattern->OnChange = std::move(handler);
      throw;
    }
    FSQLPattern->OnChange = std::move(handler);
  }
  PatternChanged(FSQLPattern.get());
}

void TTarnMacroQuery::SetMacroChar(char Value) {
  if (Value == FMacroChar) return;
  FMacroChar = Value;
  RecreateMacros();
  // The inherited text must not keep references of the former character
  // expanded.
  if (!ComponentState().Contains(csLoading)) ExpandPattern();
}

TParams* TTarnMacroQuery::GetMacros() {
  if (FStreamPatternChanged) {
    FStreamPatternChanged = false;
    PatternChanged(FSQLPattern.get());
  }
  return FMacros.get();
}

void TTarnMacroQuery::SetMacros(const TParams* Value) { GetMacros()->AssignValues(Value); }

void TTarnMacroQuery::CreateMacros(TParams* List, const String& Value) const {
  CreateQueryParams(List, Value, true, FMacroChar, ".");
}

void TTarnMacroQuery::RecreateMacros() {
  auto list = std::make_unique<TParams>(this);
  try {
    CreateMacros(list.get(), FSQLPattern->Text());
    list->AssignValues(FMacros.get());
  } catch (...) {
    // The former macros stay.
    return;
  }
  FMacros = std::move(list);
}

void TTarnMacroQuery::PatternChanged(TObject*) {
  if (ComponentState().Contains(csLoading)) {
    FStreamPatternChanged = true;
    return;
  }
  Disconnect();
  RecreateMacros();
  ExpandPattern();
}

void TTarnMacroQuery::ExpandPattern() {
  FPatternChanged = true;
  try {
    ExpandMacros();
  } catch (...) {
    FPatternChanged = false;
    throw;
  }
  FPatternChanged = false;
}

void TTarnMacroQuery::ExpandMacros() {
  TParams* macros = GetMacros();
  if (!FPatternChanged && !FStreamPatternChanged && macros->Count() == 0) return;
  TStringList lines;
  for (Integer i = 0; i < FSQLPattern->Count(); ++i)
    lines.Add(ReplaceString(macros, FMacroChar, FSQLPattern->Strings(i)));
  FDisconnectExpected = true;
  try {
    TMySQLQuery::SetQuery(&lines);
  } catch (...) {
    FDisconnectExpected = false;
    throw;
  }
  FDisconnectExpected = false;
}

void TTarnMacroQuery::QueryChanged(TObject* Sender) {
  if (FSaveQueryChanged) FSaveQueryChanged(Sender);
  // A change from outside becomes the pattern.
  if (!FDisconnectExpected) SetSQL(QueryLines());
}

void TTarnMacroQuery::Disconnect() {
  TMySQLQuery::Disconnect();
  if (ComponentState().Contains(csDestroying) || FQueryChangedInstalled) return;
  InstallQueryChanged();
  if (!FDisconnectExpected) SetSQL(QueryLines());
}

void TTarnMacroQuery::Loaded() {
  TMySQLQuery::Loaded();
  GetMacros();
}

void TTarnMacroQuery::OpenCursor(bool InfoQuery) {
  ExpandMacros();
  TMySQLQuery::OpenCursor(InfoQuery);
}

void TTarnMacroQuery::ExecSQL() {
  ExpandMacros();
  TMySQLQuery::ExecSQL();
}

void TTarnMacroQuery::Prepare() {
  ExpandMacros();
  TMySQLQuery::Prepare();
}

String TTarnMacroQuery::PSGetTableName() {
  ExpandMacros();
  return TMySQLQuery::PSGetTableName();
}

std::unique_ptr<TIndexDef> TTarnMacroQuery::PSGetDefaultOrder() {
  ExpandMacros();
  return TMySQLQuery::PSGetDefaultOrder();
}

void TTarnMacroQuery::ExecDirect() {
  CheckInactive();
  SetDBFlag(2, true);
  try {
    if (FSQLPattern->Count() == 0) DatabaseError(SNoSQLStatement);
    TMySQLEngine* e = Engine();
    Int64 affected = 0;
    tarn::Check(e, e->QExecDirect(GetDBHandle(), qrylangSQL, QueryLines()->Text(), nullptr, affected));
  } catch (...) {
    SetDBFlag(2, false);
    throw;
  }
  SetDBFlag(2, false);
}

void TTarnMacroQuery::Reopen() {
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

}  // namespace tarn
