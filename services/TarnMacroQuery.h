#pragma once
// TTarnMacroQuery: a query whose SQL is a pattern with text macros. A macro
// is a name introduced by MacroChar ('%' by default); before the query is
// opened, executed, prepared or asked by a provider, every reference is
// replaced by the macro's text (Macros), so that a condition, an ORDER BY or
// a table name can change at run time. Each macro starts as "0=0".
//
// The published SQL of the macro query is the pattern; the inherited query
// text (TMySQLQuery::SQL) holds the expansion the server runs. A change of
// the inherited text from outside becomes the new pattern.
//
// Macro values are put into the statement as written, unescaped: they are
// SQL, and must never come from untrusted input.
//
// TMacroQueryThread opens, executes or directly executes a query dataset on
// a background thread while the dataset's controls are disabled.
#include <exception>
#include <memory>

#include "datasets/TarnDbTables_Query.h"
#include "framework/rtl/Threads.h"

namespace tarn {

// Scans Value for references introduced by SpecialChar and, when List is
// given, adds one parameter per name found (Macro: ftString ptInput with
// "0=0"; else ftUnknown ptUnknown). A name ends at a blank, ',', ';', ')',
// CR, LF or a character of Delims outside quotes; a name that starts with a
// quote loses its quotes. Two special characters stand for one; references
// inside strings and comments (as the SQL lexer reads them) are text. Returns the text with every reference as '?' and
// every doubled special character single.
String CreateQueryParams(TParams* List, const String& Value, bool Macro, char SpecialChar, const String& Delims);

// One pattern line with the references of Macros replaced by their values,
// the macros taken from the last to the first (ftUnknown ones never). A
// reference counts when a delimiter or the end of the line follows it, it
// stands outside strings and comments as the SQL lexer reads the line (a
// back-quote quotes nothing here, so that a macro may build a name), and its
// macro character is not the second of a doubled one; one that does not
// count is left as it is and the search goes on behind it.
String ReplaceString(const TParams* Macros, char MacroChar, const String& Line);

class TTarnMacroQuery : public TMySQLQuery {
 public:
  explicit TTarnMacroQuery(TComponent* AOwner = nullptr);
  ~TTarnMacroQuery() override;

  // ---- the pattern and its macros
  TStrings* SQL() const { return FSQLPattern.get(); }
  void SetSQL(const TStrings* Value);
  char MacroChar() const { return FMacroChar; }
  // A change rebuilds the macros from the pattern (values kept by name)
  // and expands again.
  void SetMacroChar(char Value);
  TParams* Macros() { return GetMacros(); }
  TParams* GetMacros();
  // The values of same-named macros from Value.
  void SetMacros(const TParams* Value);
  Integer MacroCount() { return GetMacros()->Count(); }
  // The first macro of that name; "Parameter '%s' not found" when none.
  TParam* MacroByName(const String& Name) { return GetMacros()->ParamByName(Name); }
  // Writes the pattern, with the current macro values, into the inherited
  // query text.
  void ExpandMacros();

  // ---- running
  void ExecSQL();
  void Prepare();
  // Runs the inherited query text as last expanded on the database's
  // connection, without a result set and without expanding first.
  void ExecDirect();
  // Close and Open with the controls disabled.
  void Reopen();
  // Not active, or at both its end and its beginning.
  bool IsEmpty() const { return !Active() || (Eof() && Bof()); }

  void Disconnect() override;
  void Loaded() override;
  String PSGetTableName() override;
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  void PSExecute() override { ExecSQL(); }

 protected:
  void OpenCursor(bool InfoQuery) override;

 private:
  TStringList* QueryLines() const { return static_cast<TStringList*>(TMySQLQuery::SQL()); }
  void InstallQueryChanged();
  void PatternChanged(TObject* Sender);
  void QueryChanged(TObject* Sender);
  void RecreateMacros();
  void CreateMacros(TParams* List, const String& Value) const;
  void ExpandPattern();

  // True while the query writes its own expansion into the inherited text.
  bool FDisconnectExpected = false;
  // The inherited text's own change handler; the flag says whether
  // QueryChanged stands in its place (handlers cannot be compared).
  TNotifyEvent FSaveQueryChanged;
  bool FQueryChangedInstalled = false;
  char FMacroChar = '%';
  std::unique_ptr<TParams> FMacros;
  std::unique_ptr<TStringList> FSQLPattern;
  bool FStreamPatternChanged = false;
  bool FPatternChanged = false;
};

enum TRunQueryMode { rqOpen, rqExecute, rqExecDirect };

// Runs Open (rqOpen), ExecSQL (rqExecute) or ExecDirect (rqExecDirect) of a
// query dataset on its own thread, preparing it first when asked (not for
// rqExecDirect). The creating thread disables the dataset's controls; the
// dataset's events fire on the background thread. At the end, on the main
// thread (through the framework's synchronize queue and OnTerminate, which
// belongs to this thread): an exception the run raised is handed to
// ApplicationHandleException, unless it is silent or no handler is set; then
// the controls are enabled again. A mode the dataset cannot run ends
// silently. The thread frees itself.
//
// The application does not touch the dataset, nor the connection of its
// database, until the controls are enabled again; freeing the dataset
// meanwhile is not supported.
class TMacroQueryThread : public TThread {
 public:
  // Starts the thread unless CreateSuspended (then Start starts it).
  TMacroQueryThread(TMySQLDataSet* Data, TRunQueryMode RunMode, bool Prepare, bool CreateSuspended);

 protected:
  // The end of the run, on the main thread.
  virtual void DoTerminate();
  void Execute() override;
  // The silent abort.
  [[noreturn]] virtual void ModeError();
  // Keeps the exception being handled for the report.
  virtual void HandleException();

  TMySQLDataSet* FData;
  TRunQueryMode FMode;
  bool FPrepare;
  std::exception_ptr FException;
};

}  // namespace tarn
