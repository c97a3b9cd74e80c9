#pragma once
// TTarnBatchExecute: runs an SQL script statement by statement. A character
// scanner splits the script at the current delimiter by the rules of the SQL
// lexer (framework/rtl/SqlLexer.h): quotes, back-quotes, backslash escapes,
// comments ('#', "-- ", /* */), versioned comments (/*! ... */ and
// /*M! ... */, which belong to their statement) and DELIMITER lines; each
// statement runs through the database's Execute, with events before and
// after it and a per-statement error action.
//
// - Backslash escapes count inside quotes as the session has them: its
//   status is read when the run starts and after every statement, since a
//   script may switch NO_BACKSLASH_ESCAPES on or off.
// - A statement may be only a versioned comment: the server runs it.
// - DELIMITER is taken only where no statement has started; the first word
//   after it (up to a blank) becomes the delimiter, so that a comment behind
//   it on the line is no part of it. An empty delimiter is refused: the
//   property raises, a DELIMITER line with nothing after the word fails as a
//   statement (by Action) and keeps the delimiter it had.
// - Inside a block comment nothing else counts until "*/".
// - Lines and characters are 1-based; characters are those of the UTF-8
//   text (code points), not bytes.
// - RowsAffected sums the affected-row counts of the statements that return
//   no rows (those typed mstNonCursor); a SELECT's row count is not added.
#include <functional>
#include <memory>

#include "client/TarnExceptions.h"
#include "framework/classes/Classes.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TMySQLDatabase;

enum TTarnBatchAction : int32_t { baFail, baAbort, baIgnore, baContinue };
enum TMySQLStatementType : int32_t { mstCursor, mstNonCursor };

using TTarnBatchErrorEvent =
    std::function<void(TObject* Sender, EMySQLDatabaseError& E, const String& SQLText, Integer StatementNo)>;
using TTarnBatchErrorExEvent = std::function<void(TObject* Sender, EMySQLDatabaseError& E, const String& SQLText,
                                                  Integer StatementNo, TTarnBatchAction& aAction)>;
using TTarnBatchProcessEvent = std::function<void(TObject* Sender, const String& SQLText, Integer StatementNo)>;
using TTarnBatchProcessExEvent = std::function<void(TObject* Sender, const String& SQLText,
                                                    TMySQLStatementType StatementType, Integer StatementNo,
                                                    bool& Processed)>;
using TTarnBatchBeforeStatementEvent =
    std::function<void(TObject* Sender, const String& SQLText, Integer StatementNo, bool& Allow)>;
using TTarnBatchAfterStatementEvent = std::function<void(TObject* Sender, const String& SQLText,
                                                         Integer StatementNo, Int64 RowsAffected, bool Success)>;

class TTarnBatchExecute : public TComponent {
 public:
  explicit TTarnBatchExecute(TComponent* AOwner = nullptr);
  ~TTarnBatchExecute() override;

  // Runs the script of SQL. Without Database: ETarnBatchExecutorError before
  // any event. A failing statement is handled by Action (or the action
  // OnBatchErrorEx chooses): baFail raises its EMySQLDatabaseError, with ". "
  // appended to the message; baAbort raises the silent EAbort; baIgnore goes
  // on; baContinue hands the error to ApplicationHandleException and goes on.
  void ExecSQL();
  // Stops the scan before its next character; the statement running finishes.
  void AbortExecute() { FAborted = true; }

  // ---- properties
  TTarnBatchAction Action() const { return FAction; }
  void SetAction(TTarnBatchAction Value) { FAction = Value; }
  TMySQLDatabase* Database() const { return FDatabase; }
  void SetDatabase(TMySQLDatabase* Value);
  TStrings* SQL() const { return FSQL.get(); }
  void SetSQL(const TStrings* Value) { FSQL->Assign(Value); }
  const String& Delimiter() const { return FDelimiter; }
  // An empty text raises ETarnBatchExecutorError.
  void SetDelimiter(const String& Value);

  UInt64 RowsAffected() const { return FTotalRowsAffected; }
  Cardinal StatementBeginLine() const { return FStatementBeginLine; }
  Cardinal StatementEndLine() const { return FStatementEndLine; }
  Cardinal StatementBeginCharacter() const { return FStatementBeginCharacter; }
  Cardinal StatementEndCharacter() const { return FStatementEndCharacter; }
  UInt64 StatementAbsoluteBeginCharacter() const { return FStatementAbsoluteBeginCharacter; }
  UInt64 StatementAbsoluteEndCharacter() const { return FStatementAbsoluteEndCharacter; }
  Cardinal StatementNumber() const { return FStatementNumber; }
  bool Aborted() const { return FAborted; }

  TNotifyEvent OnBeforeExecute;
  TNotifyEvent OnAfterExecute;
  TTarnBatchErrorEvent OnBatchError;
  TTarnBatchErrorExEvent OnBatchErrorEx;
  TTarnBatchProcessEvent OnProcess;
  TTarnBatchProcessExEvent OnProcessEx;
  TTarnBatchAfterStatementEvent OnAfterStatement;
  TTarnBatchBeforeStatementEvent OnBeforeStatement;

  void Notification(TComponent* AComponent, TOperation Operation) override;

 protected:
  // The scanner over the script, read into the buffer as it goes.
  void BatchExecSQL();
  // Runs one statement: events, Execute, the error action.
  virtual void ExecuteStatement(const String& SQLText);
  // Frees the buffer and makes room for Size bytes.
  void InternalAllocBuffer(UInt64 Size);
  // How much more of the script the buffer takes each time the scan needs
  // more (at least), so that the script is never held twice.
  size_t FWindow = size_t{1} << 20;

 private:
  struct TScan;
  class TScriptLines;
  // Joins the next lines into the buffer until it holds Upto bytes or the
  // script has ended.
  void ReadScript(size_t Upto);
  // Room for Size bytes in the buffer, or ETarnBatchExecutorError.
  void ReserveBuffer(size_t Size);
  // Before the script's lines change during a run.
  void ScriptChanging();
  // The delimiter of the DELIMITER line whose value is Value; Line is the
  // whole line for the error of an empty one.
  void GetDelimiter(const String& Value, const String& Line);
  // The statement of the buffer's bytes [Start, End).
  void ProcessStatement(TScan& S, size_t Start, size_t End);
  void StartStatement(TScan& S, size_t At);
  // The failure of a statement, inside its catch block: by the action.
  void HandleError(EMySQLDatabaseError& E, const String& SQLText);
  // Whether the session has backslash escapes on (also without a connection).
  bool SessionBackslashEscapes() const;

  TMySQLDatabase* FDatabase = nullptr;
  UInt64 FTotalRowsAffected = 0;
  std::unique_ptr<TStringList> FSQL;
  String FDelimiter = ";";
  TTarnBatchAction FAction = baFail;
  bool FAborted = false;
  Cardinal FStatementBeginLine = 0;
  Cardinal FStatementEndLine = 0;
  Cardinal FStatementBeginCharacter = 0;
  Cardinal FStatementEndCharacter = 0;
  Cardinal FStatementNumber = 0;
  UInt64 FStatementAbsoluteBeginCharacter = 0;
  UInt64 FStatementAbsoluteEndCharacter = 0;
  // The part of the script the scan is at while it runs (UTF-8), the lines
  // joined with FBreak; FNextLine is the first line not in it yet.
  String FBuffer;
  String FBreak;
  Integer FNextLine = 0;
  bool FReading = false;
  bool FBackslashEscapes = true;
  String FStatementText;
};

}  // namespace tarn
