/*
 * Generates the modify, insert, delete and refresh statements of a TMySQLUpdateSQL from a table
 * and two field selections, and lets the user edit them. GenerateUpdateSQL builds the texts
 * without touching the dialog, while TSQLParser reads table and field names back out of existing
 * SQL to preset the table list and the selections. The form works on copies in FSQLText, indexed
 * by statement kind, and writes them to the component only after OK. FDataSetFields tells whether
 * the lists show the dataset's own fields, and FSettingsChanged whether the options changed since
 * the last generation. Edit must load the texts first, then the table names, then the options,
 * since each step uses the one before.
 */
#include "design/TarnUpdSqlEd.h"

#include "client/uWyreHelpers.h"
#include "datasets/TarnDbTables_Query.h"
#include "datasets/TarnDbTables_Table.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "framework/db/DataSet.h"
#include "framework/db/FieldDefs.h"
#include "framework/db/IndexDefs.h"
#include "framework/ide/UIServices.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

// Counted in code points and checked after an entry is added, so a line can run past it by part of
// an entry.
inline constexpr Integer kInsertLineLimit = 70;

// Lets a combo box entry carry its parsed table name as a TObject; CurrentTable reads it back.
class TTableRefObject : public TObject {
 public:
  explicit TTableRefObject(TTableNameRef R) : Ref(std::move(R)) {}
  TTableNameRef Ref;
};

// The parts shop and orders give shop.orders, or with Quote each part in back-quotes around the
// same dot.
String JoinParts(const std::vector<String>& Parts, bool Quote) {
  String r;
  for (size_t i = 0; i < Parts.size(); ++i) {
    if (i > 0) r += '.';
    r += Quote ? BackQuoteName(Parts[i]) : Parts[i];
  }
  return r;
}

// A field as the editor's own or a developer's SQL wrote it: the last part,
// without surrounding double quotes.
String BareName(const std::vector<String>& Parts, const String& Text) {
  // Double quotes can survive inside a part because IsSymbolChar accepts them in an unquoted run:
  // t."id" is split into t and "id", which becomes id here. A single quote character alone is
  // kept.
  String s = Parts.empty() ? Text : Parts.back();
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// Takes unsigned char so that UTF-8 bytes compare above 126 and count as letters; a plain char may
// be negative, hence the casts at the callers.
bool IsSymbolStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_' || c > 126;
}
// The dot is included, so a run covers a whole qualified name such as shop.orders; ReadName splits
// it afterwards.
bool IsSymbolChar(unsigned char c) {
  return IsSymbolStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '"';
}
bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Writes one condition per key, each but the last followed by SGenAnd. OldValues puts
// SGenOldPrefix before the parameter name, inside the double quotes when Quote is set, so the row
// can be found by the key it had before the edit.
void WhereClause(std::vector<String>& L, const String& Ref, bool Quote, bool OldValues,
                 const std::vector<String>& Keys) {
  L.push_back(SGenWhere);
  for (size_t i = 0; i < Keys.size(); ++i) {
    const String& f = Keys[i];
    String col = Ref + (Quote ? BackQuoteName(f) : f);
    String param = OldValues ? String(SGenOldPrefix) + f : f;
    String line = "  " + col + " = :" + (Quote ? "\"" + param + "\"" : param);
    if (i + 1 < Keys.size()) line += SGenAnd;
    L.push_back(line);
  }
}

// Breaks only between entries, never after the last one. Continuation lines begin with three
// blanks, which puts their entries under the first one behind "  (".
void WrappedList(std::vector<String>& L, const std::vector<String>& Entries) {
  String line = "  (";
  for (size_t i = 0; i < Entries.size(); ++i) {
    line += Entries[i];
    if (i + 1 < Entries.size()) {
      line += ", ";
      if (static_cast<Integer>(Utf8Length(line)) > kInsertLineLimit) {
        line.pop_back();  // a broken line ends in ','
        L.push_back(line);
        line = "   ";
      }
    }
  }
  L.push_back(line + ")");
}

}  // namespace

String BackQuoteName(const String& Name) { return QuoteIdentifier(Name); }

TUpdateSQLTexts GenerateUpdateSQL(const TTableNameRef& Table, bool QuoteFields,
                                  const std::vector<String>& KeyFields, const std::vector<String>& UpdateFields) {
  // Without keys there would be no condition to pick the row, and without update fields no column
  // list, so both are required before anything is built.
  if (KeyFields.empty() || UpdateFields.empty()) throw Exception(TarnUpdSqlEd::SSQLGenSelect);
  // A ready-made Reference wins, as set for a TMySQLTable. Otherwise a name that was quoted in the
  // SQL gets its parts back-quoted again, and an unquoted one is written as it was read.
  const String table = !Table.Reference.empty()                 ? Table.Reference
                       : Table.Quoted && !Table.Parts.empty() ? JoinParts(Table.Parts, true)
                                                              : Table.Name;
  // Columns are qualified by the table only when they are quoted; without QuoteFields the column
  // id stays plain id and its parameter is :id, otherwise the parameter is :"id".
  const String ref = QuoteFields ? table + "." : String();
  auto col = [&](const String& f) { return ref + (QuoteFields ? BackQuoteName(f) : f); };
  auto param = [&](const String& f) { return ":" + (QuoteFields ? "\"" + f + "\"" : f); };

  TUpdateSQLTexts t;
  auto& del = t[mukDelete];
  del.push_back(String(SGenDeleteFrom) + table);
  WhereClause(del, ref, QuoteFields, false, KeyFields);

  auto& ins = t[mukInsert];
  ins.push_back(String(SGenInsertInto) + table);
  std::vector<String> cols, vals;
  // Columns and parameters are collected in one pass, so the n-th value belongs to the n-th column
  // even if the two lists wrap at different places.
  for (const auto& f : UpdateFields) {
    cols.push_back(col(f));
    vals.push_back(param(f));
  }
  WrappedList(ins, cols);
  ins.push_back(SGenValues);
  WrappedList(ins, vals);

  auto& mod = t[mukModify];
  mod.push_back(String(SGenUpdate) + table);
  mod.push_back(SGenSet);
  for (size_t i = 0; i < UpdateFields.size(); ++i)
    mod.push_back("  " + col(UpdateFields[i]) + " = " + param(UpdateFields[i]) +
                  (i + 1 < UpdateFields.size() ? "," : ""));
  // The only statement that asks for old values: its SET part may change a key field, so the
  // condition must use the key from before the change.
  WhereClause(mod, ref, QuoteFields, true, KeyFields);

  // Uses the unprefixed key parameters, like the delete statement.
  auto& ref_ = t[mukRefreshRecord];
  ref_.push_back(String(SGenSelectFrom) + table);
  WhereClause(ref_, ref, QuoteFields, false, KeyFields);
  return t;
}

// ---- TSQLParser ------------------------------------------------------------------------

TSQLParser::TSQLParser(String Text) : FText(std::move(Text)) { NextToken(); }

// Every Get method begins here, so they can be called in any order on one parser. FVersioned must
// be cleared too, as an earlier scan may have stopped inside a versioned comment.
void TSQLParser::Reset() {
  FPos = 0;
  FVersioned = false;
  NextToken();
}

// A quoted name is never a keyword: a column called set or where, written in quotes, does not end
// a scan.
bool TSQLParser::TokenSymbolIs(const String& Word) const {
  return FToken == ptSymbol && !FQuoted && SameText(FTokenText, Word);
}

// Fills FParts, FTokenText, FQuoted and FToken, and leaves FPos behind the name. For two
// back-quoted parts shop and orders joined by a dot, the loop runs twice and gives the text
// shop.orders with both parts kept apart.
void TSQLParser::ReadName() {
  // Quoted and unquoted parts joined by dots make one name.
  FParts.clear();
  FQuoted = false;
  String raw;
  bool endsWithDot = false;
  while (FPos < FText.size()) {
    char c = FText[FPos];
    if (IsQuote(c)) {
      // The quoted part ends where the lexer ends it; a doubled quote is one.
      const char q = c;
      bool closed = false;
      const size_t end = SqlQuotedEnd(FText, FPos, true, &closed);
      size_t from = FPos + 1;
      // For an unclosed quote there is no closing character to leave out, so the part runs to
      // where the lexer stopped.
      const size_t to = closed ? end - 1 : end;
      if (from < to && FText[from] == ':') ++from;
      String part;
      for (size_t i = from; i < to; ++i) {
        part += FText[i];
        if (FText[i] == q && i + 1 < to && FText[i + 1] == q) ++i;
      }
      FPos = end;
      // Blanks around a quoted name are not part of it, except in back-quotes.
      if (q != '`') part = Trim(part);
      FParts.push_back(part);
      FQuoted = true;
      endsWithDot = false;
      if (FPos < FText.size() && FText[FPos] == '.') {
        // Only a back-quote or a letter continues the name here. When a double quote follows the
        // dot, the qualifier ends as ptQualifiedSymbol and the quoted field comes as the next
        // token.
        ++FPos;
        endsWithDot = true;
        if (FPos < FText.size() && (FText[FPos] == '`' || IsSymbolStart(static_cast<unsigned char>(FText[FPos]))))
          continue;
      }
      break;
    }
    if (!IsSymbolStart(static_cast<unsigned char>(c))) break;
    size_t start = FPos;
    while (FPos < FText.size() && IsSymbolChar(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    String run = FText.substr(start, FPos - start);
    raw += run;
    // The run's own dots separate parts too ("db.t", "t.a").
    size_t b = 0;
    // Runs one step past the end so that the last part is stored as well. Empty parts are left
    // out: "db..t" gives db and t.
    for (size_t i = 0; i <= run.size(); ++i)
      if (i == run.size() || run[i] == '.') {
        if (i > b) FParts.push_back(run.substr(b, i - b));
        b = i + 1;
      }
    endsWithDot = !run.empty() && run.back() == '.';
    // Covers an unquoted qualifier before a back-quoted name: the loop goes round once more and
    // adds the quoted part.
    if (endsWithDot && FPos < FText.size() && FText[FPos] == '`') continue;
    break;
  }
  if (!FQuoted) FTokenText = raw;
  else FTokenText = JoinParts(FParts, false);
  // A name that stops at its dot, as t in "t.*", is kept distinct so that callers do not take the
  // qualifier for a complete table or field.
  FToken = endsWithDot ? ptQualifiedSymbol : ptSymbol;
}

// Leaves FPos on the first character of the next token. FVersioned outlives the call because the
// content of a versioned comment is handed out over several tokens before its end is met.
void TSQLParser::SkipBlanksAndComments() {
  const size_t n = FText.size();
  while (FPos < n) {
    const char c = FText[FPos];
    if (static_cast<unsigned char>(c) <= 32) {
      ++FPos;
      continue;
    }
    // What a versioned comment holds is SQL: its opener and its end are blanks.
    if (FVersioned && c == '*' && FPos + 1 < n && FText[FPos + 1] == '/') {
      FVersioned = false;
      FPos += 2;
      continue;
    }
    size_t opener = 0;
    // Only "#", "-" and "/" are offered to the lexer. When they open no comment, as a minus sign,
    // the default branch returns with FPos unmoved and NextToken reads the character.
    switch (c == '#' || c == '-' || c == '/' ? SqlCommentAt(FText, FPos, opener) : sqkEnd) {
      case sqkLineComment:
        FPos = SqlLineEnd(FText, FPos + opener);
        continue;
      case sqkBlockComment:
        FPos = SqlBlockCommentEnd(FText, FPos + opener);
        continue;
      case sqkVersionedOpen:
        // The server version behind the opener is no number of the SQL.
        FVersioned = true;
        FPos += opener;
        while (FPos < n && FText[FPos] >= '0' && FText[FPos] <= '9') ++FPos;
        continue;
      default:
        return;
    }
  }
}

TSQLParserToken TSQLParser::NextToken() {
  SkipBlanksAndComments();
  FTokenText.clear();
  FParts.clear();
  FQuoted = false;
  if (FPos >= FText.size() || FText[FPos] == '\0') {
    // FPos stays put, so further calls keep returning ptEnd and the loops that test for it finish.
    FToken = ptEnd;
    return FToken;
  }
  unsigned char c = static_cast<unsigned char>(FText[FPos]);
  if (IsQuote(static_cast<char>(c)) || IsSymbolStart(c)) {
    ReadName();
  } else if (c == '(' || c == ')' || c == ',' || c == '=') {
    FToken = c == '(' ? ptLParen : c == ')' ? ptRParen : c == ',' ? ptComma : ptEQ;
    FTokenText = String(1, static_cast<char>(c));
    ++FPos;
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    // Takes "1.5E+3" as one token. Signs are accepted anywhere in the run, so "5-3" is one token
    // too; the methods here never use a number's value.
    size_t start = FPos++;
    while (FPos < FText.size()) {
      char d = FText[FPos];
      if ((d >= '0' && d <= '9') || d == '+' || d == '-' || d == '.' || d == 'E' || d == 'e') ++FPos;
      else break;
    }
    FToken = ptNumber;
    FTokenText = FText.substr(start, FPos - start);
  } else {
    // Other characters come one at a time, so ":id" gives ptOther for the colon and then the
    // symbol id.
    FToken = ptOther;
    FTokenText = String(1, static_cast<char>(c));
    ++FPos;
  }
  return FToken;
}

bool TSQLParser::SkipTo(const char* Word) {
  while (FToken != ptEnd && !TokenSymbolIs(Word)) NextToken();
  // The current token is the word itself, still to be stepped over by the caller, or ptEnd when
  // the result is False.
  return FToken != ptEnd;
}

// "SELECT * FROM shop.orders AS o, items i WHERE ..." gives shop.orders and items. The list ends
// at the first token after a table and its alias that is not a comma, so of a JOIN only the first
// table is returned. Other statements give an empty list.
std::vector<TTableNameRef> TSQLParser::GetSelectTableNames() {
  std::vector<TTableNameRef> r;
  Reset();
  if (!TokenSymbolIs("SELECT")) return r;
  NextToken();
  if (!SkipTo("FROM")) return r;
  NextToken();
  while (FToken == ptSymbol) {
    r.push_back(TTableNameRef{FTokenText, FParts, FQuoted});
    NextToken();
    if (TokenSymbolIs("AS")) NextToken();
    // WHERE is excluded because it would otherwise pass for the alias of the last table.
    if (FToken == ptSymbol && !TokenSymbolIs("WHERE")) NextToken();  // an alias
    if (FToken != ptComma) break;
    NextToken();
  }
  return r;
}

// Returns an empty reference when the text is no UPDATE or no complete name follows; callers test
// Name for that.
TTableNameRef TSQLParser::GetUpdateTableName() {
  Reset();
  if (!TokenSymbolIs("UPDATE")) return {};
  NextToken();
  if (FToken != ptSymbol) return {};
  return TTableNameRef{FTokenText, FParts, FQuoted};
}

// "UPDATE t SET a = :a, b = b + 1 WHERE id = :k" gives a and b: after each name the scan moves to
// the next comma, and WHERE or the end of the text stops it.
std::vector<String> TSQLParser::GetUpdateFields() {
  std::vector<String> r;
  Reset();
  if (!TokenSymbolIs("UPDATE")) return r;
  if (!SkipTo("SET")) return r;
  NextToken();
  while (FToken != ptEnd) {
    if (FToken == ptQualifiedSymbol) NextToken();
    if (FToken == ptSymbol) {
      // Copied before NextToken, which clears FParts and FTokenText.
      String name = BareName(FParts, FTokenText);
      NextToken();
      if (FToken == ptEQ) r.push_back(name);
    }
    while (FToken != ptEnd && FToken != ptComma && !TokenSymbolIs("WHERE")) NextToken();
    if (FToken != ptComma) break;
    NextToken();
  }
  return r;
}

std::vector<String> TSQLParser::GetWhereFields() {
  std::vector<String> r;
  Reset();
  if (!TokenSymbolIs("UPDATE")) return r;
  if (!SkipTo("WHERE")) return r;
  NextToken();
  while (FToken != ptEnd) {
    while (FToken == ptQualifiedSymbol || FToken == ptLParen) NextToken();
    if (FToken == ptSymbol) {
      String name = BareName(FParts, FTokenText);
      NextToken();
      if (FToken == ptEQ) r.push_back(name);
    }
    while (FToken != ptEnd && !TokenSymbolIs("AND")) NextToken();
    if (FToken == ptEnd) break;
    NextToken();
  }
  return r;
}

// ---- TMySQLUpdateSQLEditForm ----------------------------------------------------------------

TMySQLUpdateSQLEditForm::TMySQLUpdateSQLEditForm() : FTempTable(std::make_unique<TMySQLTable>()) {
  SetName("TMYSQLUPDATESQLEDITFORM");
  SetSize(473, 298);
  SetFixedSize(true);
  SetHelpContext(UpdateSQLEditorHelpContext);
  PageControl = Add<TPageControlModel>("PageControl");
  PageControl->AddPage("FieldsPage", SUpdSqlPageOptions);
  PageControl->AddPage("SQLPage", SUpdSqlPageSQL);
  PageControl->SetActivePageIndex(1);
  // Controls name their parent by string, so these names must agree with the ones used further
  // down.
  Add<TGroupBoxModel>("GroupBox1", SUpdSqlGroup, "FieldsPage");
  Add<TLabelModel>("TableNameLabel", SUpdSqlTableName, "GroupBox1")->SetFocusControl("UpdateTableName");
  UpdateTableName = Add<TComboBoxModel>("UpdateTableName", "", "GroupBox1");
  Add<TLabelModel>("KeyFieldsLabel", SUpdSqlKeyFields, "GroupBox1")->SetFocusControl("KeyFieldList");
  KeyFieldList = Add<TListBoxModel>("KeyFieldList", "", "GroupBox1");
  Add<TLabelModel>("UpdateFieldsLabel", SUpdSqlUpdateFields, "GroupBox1")->SetFocusControl("UpdateFieldList");
  UpdateFieldList = Add<TListBoxModel>("UpdateFieldList", "", "GroupBox1");
  for (auto* l : {KeyFieldList, UpdateFieldList}) {
    l->SetMultiSelect(true);
    l->SetPopupMenu("FieldListPopup");
  }
  FieldListPopup = Add<TPopupMenuModel>("FieldListPopup");
  FieldListPopup->AddItem(SUpdSqlSelectAll);
  FieldListPopup->AddItem(SUpdSqlClearAll);
  GenerateButton = Add<TButtonModel>("GenerateButton", SUpdSqlGenerate, "GroupBox1");
  PrimaryKeyButton = Add<TButtonModel>("PrimaryKeyButton", SUpdSqlPrimaryKeys, "GroupBox1");
  DefaultButton = Add<TButtonModel>("DefaultButton", SUpdSqlDatasetDefaults, "GroupBox1");
  GetTableFieldsButton = Add<TButtonModel>("GetTableFieldsButton", SUpdSqlTableFields, "GroupBox1");
  QuoteFields = Add<TCheckBoxModel>("QuoteFields", SUpdSqlQuoteFields, "GroupBox1");
  Add<TLabelModel>("SQLLabel", SUpdSqlText, "SQLPage")->SetFocusControl("SQLMemo");
  SQLMemo = Add<TMemoModel>("SQLMemo", "", "SQLPage");
  StatementType = Add<TRadioGroupModel>("StatementType", SUpdSqlStatementType, "SQLPage");
  // The order must follow TMySQLUpdateKind: StatementTypeClick uses the item index directly as the
  // index into FSQLText.
  StatementType->AssignTexts({SUpdSqlModify, SUpdSqlInsert, SUpdSqlDelete, SUpdSqlRefresh});
  StatementType->SetColumns(4);
  StatementType->SetItemIndex(0);
  OkButton = Add<TButtonModel>("OkButton", SUpdSqlOk);
  OkButton->SetDefault(true);
  OkButton->SetModalResult(mrOk);
  CancelButton = Add<TButtonModel>("CancelButton", SUpdSqlCancel);
  CancelButton->SetCancel(true);
  CancelButton->SetModalResult(mrCancel);
  HelpButton = Add<TButtonModel>("HelpButton", SUpdSqlHelp);

  auto changed = [this](TControlModel*) { SettingsChanged(); };
  KeyFieldList->OnClick = changed;
  UpdateFieldList->OnClick = changed;
  QuoteFields->OnClick = changed;
  UpdateTableName->OnChange = changed;
  UpdateTableName->OnClick = [this](TControlModel*) { UpdateTableNameClick(); };
  GetTableFieldsButton->OnClick = [this](TControlModel*) { UpdateTableNameClick(); };
  GenerateButton->OnClick = [this](TControlModel*) {
    GenerateSQL();
    // Reached only when GenerateSQL returns. If it raises because nothing is selected, the flag
    // stays set and CloseQuery still asks.
    FSettingsChanged = false;
  };
  PrimaryKeyButton->OnClick = [this](TControlModel*) {
    ShowWait([this] { SelectPrimaryKeyFields(); });
    SettingsChanged();
  };
  DefaultButton->OnClick = [this](TControlModel*) { DefaultButtonClick(); };
  StatementType->OnClick = [this](TControlModel*) { StatementTypeClick(); };
  OkButton->OnClick = [this](TControlModel*) {
    // Saves the statement now in the memo; the others were stored when the user switched away from
    // them. Edit copies FSQLText to the component after the dialog closes.
    if (SQLMemo->Modified()) SQLMemo->GetLines(FSQLText[FStatementIndex]);
  };
  HelpButton->OnClick = [this](TControlModel*) { ShowHelp(); };
  PageControl->OnChanging = [this](TControlModel*, bool& Allow) {
    // Refuses to leave the options page while the SQL page is disabled.
    if (PageControl->ActivePageIndex() == 0 && !PageControl->Page(1).Enabled) Allow = false;
  };
  FieldListPopup->OnItemClick = [this](TControlModel*, Integer Index, TControlModel* From) {
    // One menu serves both lists, so the control it was opened on decides which list is changed.
    auto* list = dynamic_cast<TListBoxModel*>(From);
    if (!list) return;
    if (Index == 0) list->SelectAll();
    else for (Integer i = 0; i < list->Count(); ++i) list->SetSelected(i, false);
    // A changed selection wants a new generation, as a click in the list does.
    SettingsChanged();
  };
  SQLMemo->OnKeyPress = [this](TControlModel*, char& Key) {
    if (Key == kKeyEscape) {
      // Clears the key so that the memo does not handle it as well, then ends the dialog as Cancel
      // does.
      Key = 0;
      SetModalResult(mrCancel);
    }
  };
}

TMySQLUpdateSQLEditForm::~TMySQLUpdateSQLEditForm() = default;

void TMySQLUpdateSQLEditForm::ShowWait(const std::function<void()>& Proc) {
  // The scope object lives until Proc returns or raises.
  TCursorScope wait(crHourGlass);
  Proc();
}

// One table object serves all lookups. It is closed and renamed only when the combo box text
// differs, so repeated calls for one name keep its state. Its database comes from Edit.
TMySQLTable* TMySQLUpdateSQLEditForm::TempTable() {
  const String name = UpdateTableName->Text();
  if (FTempTable->TableName() != name) {
    FTempTable->Close();
    FTempTable->SetTableName(name);
  }
  return FTempTable.get();
}

// Returns True only after OK, with all four statements written back; on Cancel the component keeps
// its SQL.
bool TMySQLUpdateSQLEditForm::Edit(TMySQLUpdateSQL* AUpdateSQL) {
  if (!AUpdateSQL) return false;
  FUpdateSQL = AUpdateSQL;
  FDataSet = AUpdateSQL->GetDataSet();
  String label = TarnUpdSqlEd::SNoDataSet;
  if (FDataSet) {
    // TempTable reads fields and indexes through this database; without a dataset there is none,
    // and those lookups return early.
    FTempTable->SetDatabase(FDataSet->Database());
    label = (FDataSet->Owner() ? FDataSet->Owner()->Name() : String()) + "." + FDataSet->Name();
  }
  SetCaption(Format(SUpdSqlCaptionFormat, AUpdateSQL->Owner() ? AUpdateSQL->Owner()->Name() : String(), ".",
                    AUpdateSQL->Name(), label));
  for (Integer k = mukModify; k <= mukRefreshRecord; ++k)
    FSQLText[k].Assign(AUpdateSQL->GetSQL(static_cast<TMySQLUpdateKind>(k)));
  StatementTypeClick();
  // Must come before InitGenerateOptions, which counts the entries and searches them for the table
  // of the existing UPDATE.
  InitUpdateTableNames();
  ShowWait([this] { InitGenerateOptions(); });
  PageControl->SetActivePageIndex(0);
  if (ShowModal() != mrOk) return false;
  for (Integer k = mukModify; k <= mukRefreshRecord; ++k)
    AUpdateSQL->SetSQL(static_cast<TMySQLUpdateKind>(k), &FSQLText[k]);
  return true;
}

// Hand edits are saved under the old index before FStatementIndex moves; the other way round they
// would overwrite the newly chosen statement. With no item selected the index becomes 0.
void TMySQLUpdateSQLEditForm::StatementTypeClick() {
  if (SQLMemo->Modified()) SQLMemo->GetLines(FSQLText[FStatementIndex]);
  FStatementIndex = std::max<Integer>(0, StatementType->ItemIndex());
  SQLMemo->SetLines(FSQLText[FStatementIndex]);
}

void TMySQLUpdateSQLEditForm::AddTableEntry(const TTableNameRef& Ref) {
  auto obj = std::make_unique<TTableRefObject>(Ref);
  UpdateTableName->Add(Ref.Name, obj.get(), Ref.Quoted);
  // The combo box entry holds a plain pointer, while FTableRefs owns the object. Moving the
  // unique_ptr leaves the object at its address.
  FTableRefs.push_back(std::move(obj));
}

void TMySQLUpdateSQLEditForm::InitUpdateTableNames() {
  // The entries are cleared before the objects they point to are freed.
  UpdateTableName->Clear();
  FTableRefs.clear();
  if (auto* q = dynamic_cast<TMySQLQuery*>(FDataSet)) {
    TSQLParser p(q->SQL()->Text());
    for (const auto& t : p.GetSelectTableNames()) AddTableEntry(t);
  } else if (auto* t = dynamic_cast<TMySQLTable*>(FDataSet); t && !t->TableName().empty()) {
    // Written as the table's own SELECT writes it, whatever the name holds.
    AddTableEntry(TTableNameRef{t->TableName(), {t->TableName()}, true, QuoteQualifiedName(t->TableName())});
  }
  if (UpdateTableName->Count() > 0) UpdateTableName->SetItemIndex(0);
}

// The combo box text can differ from the selected entry. The stored reference is used only while
// both agree; otherwise the text is taken as one unquoted name and written as typed.
TTableNameRef TMySQLUpdateSQLEditForm::CurrentTable() const {
  Integer i = UpdateTableName->ItemIndex();
  if (i >= 0 && UpdateTableName->Items(i) == UpdateTableName->Text())
    if (auto* o = dynamic_cast<TTableRefObject*>(UpdateTableName->Objects(i))) return o->Ref;
  return TTableNameRef{UpdateTableName->Text(), {UpdateTableName->Text()}, false};
}

namespace {
// Compares without regard to case: of the fields ID and Name, the name id selects only ID. When
// nothing matches, everything is selected, so the list never starts without a selection unless it
// is empty.
void SelectNamed(TListBoxModel* L, const std::vector<String>& Names) {
  bool any = false;
  for (Integer i = 0; i < L->Count(); ++i) {
    bool on = false;
    for (const auto& n : Names)
      if (SameText(L->Items(i), n)) on = true;
    L->SetSelected(i, on);
    any = any || on;
  }
  if (!any) L->SelectAll();
  L->SetTopIndex(0);
}
}  // namespace

void TMySQLUpdateSQLEditForm::InitGenerateOptions() {
  const String modify = Trim(FSQLText[mukModify].Text());
  auto fresh = [this] {
    // With several tables the dataset's fields may come from different ones, so the fields of the
    // chosen table are read instead.
    if (UpdateTableName->Count() < 2) {
      GetDataSetFieldNames();
      FDataSetFields = true;
    } else {
      GetTableFieldNames();
    }
    SetDefaultSelections();
  };
  if (modify.empty()) {
    fresh();
  } else {
    TSQLParser p(modify);
    TTableNameRef t = p.GetUpdateTableName();
    // A table that is already listed gets the selections of the existing UPDATE: its SET fields
    // for the update list and its WHERE fields for the keys. Otherwise the defaults apply.
    Integer at = t.Name.empty() ? -1 : UpdateTableName->IndexOf(t.Name);
    if (at >= 0) {
      UpdateTableName->SetItemIndex(at);
      std::vector<String> set = p.GetUpdateFields();
      std::vector<String> where = p.GetWhereFields();
      GetDataSetFieldNames();
      SelectNamed(UpdateFieldList, set);
      SelectNamed(KeyFieldList, where);
    } else {
      fresh();
      // Added after fresh(), which goes by the number of entries: put in earlier, a second entry
      // would make it read the table instead of the dataset.
      if (!t.Name.empty()) AddTableEntry(t);
    }
  }
  SetButtonStates();
}

namespace {
// Update and the calls after it may raise; both callers then empty the lists and show a message.
void FillFieldLists(TDataSet* DS, TListBoxModel* Keys, TListBoxModel* Updates) {
  DS->FieldDefs()->Update();
  TStringList names;
  for (Integer i = 0; i < DS->FieldDefs()->Count(); ++i) names.Add(DS->FieldDefs()->Items(i)->Name());
  Keys->Assign(names);
  Updates->Assign(names);
}
}  // namespace

void TMySQLUpdateSQLEditForm::GetDataSetFieldNames() {
  KeyFieldList->Clear();
  UpdateFieldList->Clear();
  if (!FDataSet) return;
  try {
    FillFieldLists(FDataSet, KeyFieldList, UpdateFieldList);
  } catch (const std::exception&) {
    // Empties both lists, so that SetButtonStates disables generation, and keeps the dialog open.
    KeyFieldList->Clear();
    UpdateFieldList->Clear();
    UIServices().ShowError(Format(TarnUpdSqlEd::SSQLDataSetOpen, FDataSet->Name()));
  }
}

void TMySQLUpdateSQLEditForm::GetTableFieldNames() {
  KeyFieldList->Clear();
  UpdateFieldList->Clear();
  // Cleared before the early return, so SetDefaultSelections does not treat the lists as the
  // dataset's fields even when no table could be read.
  FDataSetFields = false;
  if (!FDataSet || !FDataSet->Database()) return;
  TMySQLTable* t = TempTable();
  try {
    FillFieldLists(t, KeyFieldList, UpdateFieldList);
  } catch (const std::exception&) {
    KeyFieldList->Clear();
    UpdateFieldList->Clear();
    UIServices().ShowError(Format(TarnUpdSqlEd::SSQLDataSetOpen, t->TableName()));
  }
}

// Dataset fields are all selected. Table fields are selected only if the dataset has them too:
// with id, name and note in the table and id and name in the dataset, note stays unselected. If
// the dataset has no field definitions, the selection is left alone.
void TMySQLUpdateSQLEditForm::SetDefaultSelections() {
  if (FDataSetFields || !FDataSet) {
    KeyFieldList->SelectAll();
    UpdateFieldList->SelectAll();
  } else if (FDataSet->FieldDefs()->Count() > 0) {
    for (auto* l : {KeyFieldList, UpdateFieldList})
      for (Integer i = 0; i < l->Count(); ++i) l->SetSelected(i, FDataSet->FieldDefs()->IndexOf(l->Items(i)) >= 0);
  }
  KeyFieldList->SetTopIndex(0);
  UpdateFieldList->SetTopIndex(0);
}

void TMySQLUpdateSQLEditForm::SelectPrimaryKeyFields() {
  if (KeyFieldList->Count() == 0 || !FDataSet || !FDataSet->Database()) return;
  TIndexDefs* defs = TempTable()->IndexDefs();
  // Done before the old selection is cleared, so an error here leaves it as it was.
  defs->Update();
  for (Integer i = 0; i < KeyFieldList->Count(); ++i) KeyFieldList->SetSelected(i, false);
  for (Integer i = 0; i < defs->Count(); ++i) {
    if (!defs->Items(i)->Options().Contains(ixPrimary)) continue;
    const String& fields = defs->Items(i)->Fields();
    size_t b = 0;
    // Splits the index fields at semicolons, with one step past the end for the last: "id;line"
    // selects id and line. Fields missing from the list are passed over.
    for (size_t j = 0; j <= fields.size(); ++j)
      if (j == fields.size() || fields[j] == ';') {
        Integer at = KeyFieldList->IndexOf(fields.substr(b, j - b));
        if (at >= 0) KeyFieldList->SetSelected(at, true);
        b = j + 1;
      }
    // A MySQL table has at most one primary key, so the search ends with it. Without one, no key
    // field stays selected.
    break;
  }
  KeyFieldList->SetTopIndex(0);
}

// Each button builds on the one before: a table name enables reading fields, listed key fields
// enable the primary key button, and update fields enable generation. The defaults button is off
// while the dataset's defaults are already shown.
void TMySQLUpdateSQLEditForm::SetButtonStates() {
  GetTableFieldsButton->SetEnabled(!UpdateTableName->Text().empty());
  PrimaryKeyButton->SetEnabled(GetTableFieldsButton->Enabled() && KeyFieldList->Count() > 0);
  GenerateButton->SetEnabled(PrimaryKeyButton->Enabled() && UpdateFieldList->Count() > 0);
  DefaultButton->SetEnabled(FDataSet != nullptr && !FDataSetFields);
}

// Called after changes to the options. It makes CloseQuery ask before OK, and clearing
// FDataSetFields enables the defaults button again.
void TMySQLUpdateSQLEditForm::SettingsChanged() {
  FSettingsChanged = true;
  FDataSetFields = false;
  SetButtonStates();
}

void TMySQLUpdateSQLEditForm::UpdateTableNameClick() {
  // Must run before SetDefaultSelections, as it fills the lists and clears the flag that would
  // select every field.
  ShowWait([this] { GetTableFieldNames(); });
  SetDefaultSelections();
  SettingsChanged();
}

void TMySQLUpdateSQLEditForm::DefaultButtonClick() {
  if (UpdateTableName->Count() > 0) UpdateTableName->SetItemIndex(0);
  ShowWait([this] { GetDataSetFieldNames(); });
  // Set before SetDefaultSelections so that all fields are selected. SettingsChanged is not called
  // here, since it would clear the flag again.
  FDataSetFields = true;
  SetDefaultSelections();
  SetActiveControl(KeyFieldList);
  SetButtonStates();
}

void TMySQLUpdateSQLEditForm::GenerateSQL() {
  std::vector<String> keys, fields;
  for (Integer i = 0; i < KeyFieldList->Count(); ++i)
    if (KeyFieldList->Selected(i)) keys.push_back(KeyFieldList->Items(i));
  for (Integer i = 0; i < UpdateFieldList->Count(); ++i)
    if (UpdateFieldList->Selected(i)) fields.push_back(UpdateFieldList->Items(i));
  // Raises before any text is cleared when one of the selections is empty, so the present
  // statements survive. On success all four are replaced, hand edits included.
  TUpdateSQLTexts t = GenerateUpdateSQL(CurrentTable(), QuoteFields->Checked(), keys, fields);
  for (Integer k = mukModify; k <= mukRefreshRecord; ++k) {
    FSQLText[k].Clear();
    for (const auto& l : t[k]) FSQLText[k].Add(l);
  }
  // Unsaved edits in the memo are given up, as the generated statement takes their place.
  SQLMemo->SetModified(false);
  SQLMemo->SetLines(FSQLText[FStatementIndex]);
  // The button sits on the options page, so this moves from page 0 to the SQL page.
  PageControl->SetActivePageIndex(PageControl->ActivePageIndex() + 1);
}

// Asks only when OK is chosen with options changed since the last generation. Yes closes with the
// statements as they are; No and Cancel both keep the dialog open.
bool TMySQLUpdateSQLEditForm::CloseQuery() {
  if (ModalResult() != mrOk || !FSettingsChanged) return true;
  return UIServices().ConfirmYesNoCancel(TarnUpdSqlEd::SSQLNotGenerated) == mrYes;
}

// Uses a new form for each call, so no texts or selections carry over; a null UpdateSQL gives
// False without showing the dialog.
bool EditMySQLUpdateSQL(TMySQLUpdateSQL* UpdateSQL) {
  TMySQLUpdateSQLEditForm form;
  return form.Edit(UpdateSQL);
}

}  // namespace tarn
