// TTarnMacroQuery: the pattern, its macros and their expansion into the
// inherited query text; the macro scanner and the line expansion.
#include "services/TarnMacroQuery.h"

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

// Whether Pos of Line lies inside a string or a comment, by the lexer's
// rules; a back-quote quotes nothing here, so that a macro may build a name,
// and a '#' macro character opens no comment.
bool InsideStringOrComment(const String& Line, size_t Pos, char MacroChar) {
  size_t i = 0;
  while (i < Pos) {
    const char c = Line[i];
    size_t end;  // of the string or comment that starts at i
    if (c == '\'' || c == '"') {
      end = SqlQuotedEnd(Line, i, true);
    } else {
      size_t opener = 0;
      const bool opens = (c == '#' && MacroChar != '#') || c == '-' || c == '/';
      const TSqlTokenKind k = opens ? SqlCommentAt(Line, i, opener) : sqkEnd;
      if (k == sqkLineComment) {
        end = SqlLineEnd(Line, i + opener);
      } else if (k == sqkBlockComment) {
        end = SqlBlockCommentEnd(Line, i + opener);
      } else {
        i += k == sqkVersionedOpen ? opener : 1;  // a versioned comment holds SQL
        continue;
      }
    }
    if (Pos < end) return true;
    i = end;
  }
  return false;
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
  String s = Value;
  if (SpecialChar == '\0') return s;
  bool quoted = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == SpecialChar && !quoted) {
      if (i + 1 < s.size() && s[i + 1] == SpecialChar) {
        // A doubled special character: one of them stays, as text.
        s.erase(i, 1);
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < s.size() && (quoted || !IsNameDelimiter(s[j], Delims))) {
        if (IsQuote(s[j])) quoted = !quoted;
        ++j;
      }
      String name = s.substr(i + 1, j - i - 1);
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
      if (name.empty() && j == i + 1) {
        ++i;
        continue;
      }
      s.replace(i, j - i, "?");
      // Behind the '?', the character that ended the name is passed over.
      i += 2;
      continue;
    }
    // A quote that a name left open closes at the next quote character.
    if (quoted) {
      if (IsQuote(c)) quoted = false;
      ++i;
      continue;
    }
    // Strings and comments are passed over as the lexer reads them.
    if (IsQuote(c)) {
      i = SqlQuotedEnd(s, i, true);
      continue;
    }
    size_t opener = 0;
    switch (c == '#' || c == '-' || c == '/' ? SqlCommentAt(s, i, opener) : sqkEnd) {
      case sqkLineComment:
        i = SqlLineEnd(s, i + opener);
        continue;
      case sqkBlockComment:
        i = SqlBlockCommentEnd(s, i + opener);
        continue;
      default:
        ++i;
    }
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
