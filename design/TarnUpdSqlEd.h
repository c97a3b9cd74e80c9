#pragma once
// The update-SQL editor: picks the update table, key fields and update
// fields of a TMySQLUpdateSQL's dataset, generates its four statements and
// writes them back on OK. TSQLParser is the small tokenizer that reads the
// tables of the dataset's SELECT and the fields of an existing UPDATE.
//
// Rules:
// - Generated text is a pure function of the table, the quoting choice and
//   the two field lists (GenerateUpdateSQL). Quoted identifiers are
//   back-quoted part by part with inner back-quotes doubled; parameters keep
//   the :"name" form; unquoted output is plain text.
// - A query's table is written as its SELECT wrote it; a table component's
//   always as the component's own SELECT writes it (quoted), so that any
//   name the server took for the table works in the statements too.
// - The modify WHERE compares with :OLD_ parameters; the delete and refresh
//   WHERE clauses use plain :field parameters.
// - Without a dataset the field lists stay empty and no box is shown.
// - The parser knows ", ' and back-quotes; `db`.`t` is one name. It stops at
//   its end token and never raises.
// - Names are matched without their qualifiers and quotes, so the editor's
//   own output, quoted or not, parses back to the same selections.
#include <array>
#include <memory>
#include <vector>

#include "client/TarnTypes_Base.h"
#include "framework/ide/Dialogs.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TMySQLUpdateSQL;
class TMySQLDataSet;
class TMySQLTable;

// The module's own texts; the runtime's resource table has others of these names.
namespace TarnUpdSqlEd {
inline constexpr const char* SSQLDataSetOpen = "Unable to determine field names for %s";
inline constexpr const char* SNoDataSet = "No dataset association";
inline constexpr const char* SSQLGenSelect = "Must select at least one key field and one update field";
inline constexpr const char* SSQLNotGenerated = "Update SQL statements not generated, exit anyway?";
}  // namespace TarnUpdSqlEd
inline constexpr Integer UpdateSQLEditorHelpContext = 27220;
inline constexpr const char* SUpdSqlPageOptions = "Options";
inline constexpr const char* SUpdSqlPageSQL = "SQL";
inline constexpr const char* SUpdSqlGroup = " SQL Generation ";
inline constexpr const char* SUpdSqlTableName = "Table &Name:";
inline constexpr const char* SUpdSqlKeyFields = "&Key Fields:";
inline constexpr const char* SUpdSqlUpdateFields = "Update &Fields:";
inline constexpr const char* SUpdSqlSelectAll = "&Select All";
inline constexpr const char* SUpdSqlClearAll = "&Clear All";
inline constexpr const char* SUpdSqlGenerate = "&Generate SQL";
inline constexpr const char* SUpdSqlPrimaryKeys = "Select &Primary Keys";
inline constexpr const char* SUpdSqlDatasetDefaults = "&Dataset Defaults";
inline constexpr const char* SUpdSqlTableFields = "Get &Table Fields";
inline constexpr const char* SUpdSqlQuoteFields = "&Quote Field Names";
inline constexpr const char* SUpdSqlText = "S&QL Text:";
inline constexpr const char* SUpdSqlStatementType = "Statement Type";
inline constexpr const char* SUpdSqlModify = "&Modify";
inline constexpr const char* SUpdSqlInsert = "&Insert";
inline constexpr const char* SUpdSqlDelete = "&Delete";
inline constexpr const char* SUpdSqlRefresh = "&Refresh Record";
inline constexpr const char* SUpdSqlOk = "&OK";
inline constexpr const char* SUpdSqlCancel = "Cancel";
inline constexpr const char* SUpdSqlHelp = "&Help";
inline constexpr const char* SUpdSqlCaptionFormat = "%s%s%s (%s)";
// The generated statements' words.
inline constexpr const char* SGenDeleteFrom = "delete from ";
inline constexpr const char* SGenInsertInto = "insert into ";
inline constexpr const char* SGenValues = "values";
inline constexpr const char* SGenUpdate = "update ";
inline constexpr const char* SGenSet = "set";
inline constexpr const char* SGenWhere = "where";
inline constexpr const char* SGenSelectFrom = "select * from ";
inline constexpr const char* SGenAnd = " and";
inline constexpr const char* SGenOldPrefix = "OLD_";

// A table name as the SQL wrote it: its parts (db, table) and whether it was quoted.
struct TTableNameRef {
  String Name;                 // the parts joined with '.'
  std::vector<String> Parts;   // unquoted
  bool Quoted = false;
  // When set, the table as the statements write it: a table component's
  // name quoted as its own SELECT quotes it.
  String Reference{};
};

// The four statements, indexed by TMySQLUpdateKind.
using TUpdateSQLTexts = std::array<std::vector<String>, 4>;

// Raises SSQLGenSelect when KeyFields or UpdateFields is empty.
TUpdateSQLTexts GenerateUpdateSQL(const TTableNameRef& Table, bool QuoteFields,
                                  const std::vector<String>& KeyFields, const std::vector<String>& UpdateFields);
// Name back-quoted with inner back-quotes doubled.
String BackQuoteName(const String& Name);

// The parser's token kinds (not the runtime's SQL scanner's).
enum TSQLParserToken {
  ptSymbol, ptQualifiedSymbol, ptNumber, ptComma, ptEQ, ptOther, ptLParen, ptRParen, ptEnd
};

class TSQLParser : public TObject {
 public:
  // Reads the first token.
  explicit TSQLParser(String Text);

  TSQLParserToken Token() const { return FToken; }
  // The token's text (a name's parts joined with '.').
  const String& TokenText() const { return FTokenText; }
  // A name's parts, unquoted.
  const std::vector<String>& TokenParts() const { return FParts; }
  bool Quoted() const { return FQuoted; }

  // The next token; at the end it stays ptEnd.
  TSQLParserToken NextToken();
  void Reset();
  // A symbol equal to Word, ASCII case ignored.
  bool TokenSymbolIs(const String& Word) const;

  std::vector<TTableNameRef> GetSelectTableNames();
  // Empty Name when the text is no UPDATE.
  TTableNameRef GetUpdateTableName();
  // Field names without qualifiers and quotes.
  std::vector<String> GetUpdateFields();
  std::vector<String> GetWhereFields();

 private:
  void ReadName();
  // Blanks and comments, as the SQL lexer reads them.
  void SkipBlanksAndComments();
  bool SkipTo(const char* Word);
  String FText;
  size_t FPos = 0;
  bool FVersioned = false;  // inside a versioned comment
  TSQLParserToken FToken = ptEnd;
  String FTokenText;
  std::vector<String> FParts;
  bool FQuoted = false;
};

class TMySQLUpdateSQLEditForm : public TDialogModel {
 public:
  TMySQLUpdateSQLEditForm();
  ~TMySQLUpdateSQLEditForm() override;

  TPageControlModel* PageControl;
  TComboBoxModel* UpdateTableName;
  TListBoxModel* KeyFieldList;
  TListBoxModel* UpdateFieldList;
  TPopupMenuModel* FieldListPopup;
  TButtonModel* GenerateButton;
  TButtonModel* PrimaryKeyButton;
  TButtonModel* DefaultButton;
  TButtonModel* GetTableFieldsButton;
  TCheckBoxModel* QuoteFields;
  TMemoModel* SQLMemo;
  TRadioGroupModel* StatementType;
  TButtonModel* OkButton;
  TButtonModel* CancelButton;
  TButtonModel* HelpButton;

  bool Edit(TMySQLUpdateSQL* AUpdateSQL);

  void GenerateSQL();
  void GetDataSetFieldNames();
  void GetTableFieldNames();
  void InitGenerateOptions();
  void InitUpdateTableNames();
  void SetButtonStates();
  void SelectPrimaryKeyFields();
  void SetDefaultSelections();
  TMySQLTable* TempTable();

  // The text of one kind as it stands in the editor.
  const TStringList& SQLText(TMySQLUpdateKind Kind) const { return FSQLText[Kind]; }
  bool SettingsChangedFlag() const { return FSettingsChanged; }
  bool DataSetFieldsFlag() const { return FDataSetFields; }

 protected:
  bool CloseQuery() override;

 private:
  void StatementTypeClick();
  void SettingsChanged();
  void UpdateTableNameClick();
  void DefaultButtonClick();
  void ShowWait(const std::function<void()>& Proc);
  TTableNameRef CurrentTable() const;
  void AddTableEntry(const TTableNameRef& Ref);

  TMySQLUpdateSQL* FUpdateSQL = nullptr;
  TMySQLDataSet* FDataSet = nullptr;
  std::unique_ptr<TMySQLTable> FTempTable;
  std::array<TStringList, 4> FSQLText;
  Integer FStatementIndex = 0;
  bool FDataSetFields = false;
  bool FSettingsChanged = false;
  // The combo entries' table references (each entry's object).
  std::vector<std::unique_ptr<TObject>> FTableRefs;
};

// Runs the editor on UpdateSQL; True when OK wrote the texts back.
bool EditMySQLUpdateSQL(TMySQLUpdateSQL* UpdateSQL);

}  // namespace tarn
