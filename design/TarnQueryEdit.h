#pragma once
// The SQL editor: one SQL text in a memo, a table list and a field list
// filled by the caller's callbacks, and buttons that put names at the caret.
//
// Rules:
// - It knows nothing of the database: every name comes from the callbacks;
//   without them the lists stay empty and the text is still edited.
// - Names are inserted as they are (DefaultReqQuoteChar tells a caller which
//   ones would need quotes).
// - The caret counts code points; lines are joined with LF.
// - The caller's text changes only on OK, trimmed of trailing blanks and
//   line breaks.
// - While the focus is away from the memo, a small marker below the caret's
//   line shows where a name will go: drawn when the memo loses the focus and
//   after every insertion, gone when the memo is entered again. Its place is
//   measured in the memo's font, by the window that shows it.
#include <functional>

#include "framework/ide/Dialogs.h"
#include "framework/rtl/StringList.h"

namespace tarn {

inline constexpr const char* SSQLEditorCaption = "SQL Editor";
inline constexpr const char* SSQLEditorTables = "&Tables:";
inline constexpr const char* SSQLEditorSQL = "&SQL:";
inline constexpr const char* SSQLEditorFields = "&Fields:";
inline constexpr const char* SSQLEditorOk = "&OK";
inline constexpr const char* SSQLEditorCancel = "Cancel";
inline constexpr const char* SSQLEditorHelp = "&Help";
inline constexpr const char* SSQLEditorSystemObjects = "Sho&w system tables and fields";
inline constexpr const char* SSQLEditorAddTable = "Add T&able to SQL";
inline constexpr const char* SSQLEditorAddField = "Add F&ield to SQL";
inline constexpr const char* SSQLEditorSelectFrom = "SELECT * FROM ";
inline constexpr const char* SSQLEditorSelect = "SELECT";
inline constexpr const char* SSQLEditorAllFields = "*";
inline constexpr Integer SQLEditorHelpContext = 27271;
inline constexpr Integer SQLEditorLeftPanelWidth = 129;
// The marker's picture, 10 x 6: an arrow whose tip (column 3) stands under
// the caret.
inline constexpr const char* SQLEditorMarkerRows[] = {
    "...#......", "..###.....", ".#####....", "#######...", "..###.....", "..###.....",
};
inline constexpr Integer SQLEditorMarkerTip = 3;

// Fills List with table names / with the fields of TableName.
using TGetTableNamesProc = std::function<void(TStrings* List, bool SystemObjects)>;
using TGetFieldNamesProc = std::function<void(const String& TableName, TStrings* List, bool SystemObjects)>;

class TSQLEditForm : public TDialogModel {
 public:
  TSQLEditForm();

  TPanelModel* TopPanel;
  TLabelModel* TablesLabel;
  TLabelModel* SQLLabel;
  TButtonModel* OkButton;
  TButtonModel* CancelButton;
  TButtonModel* HelpButton;
  TCheckBoxModel* chbSystemObjects;
  // Hidden: the caret marker's picture.
  TImageModel* CaretImage;
  TPanelModel* LeftPanel;
  TListBoxModel* TableList;
  TButtonModel* AddTableButton;
  // Between the table list and the field panel: the table list's height.
  TSplitterModel* TablesSplitter;
  TPanelModel* FieldsPanel;
  TLabelModel* FieldsLabel;
  TListBoxModel* FieldList;
  TButtonModel* AddFieldButton;
  // Between the left panel and the SQL text: the left panel's width.
  TSplitterModel* PanelSplitter;
  // Made by CreateSimpleMemo.
  TMemoModel* mmSQL = nullptr;

  TGetTableNamesProc GetTableNames;
  TGetFieldNamesProc GetFieldNames;
  String DefaultTableName;

  void CreateSimpleMemo(const String& Text);
  void PopulateTableList();
  void PopulateFieldList();
  // Puts Text at the caret with the separator the text before it needs.
  void InsertText(const String& Text, bool AsField);
  Integer GetSelStart() const;
  void SetSelStart(Integer Value);
  // The marker below the caret's line, at the width of the line's text
  // before the caret less 3 pixels.
  void DrawCaretPosIndicator();

  void AddTableButtonClick();
  void AddFieldButtonClick();

 protected:
  void DoShow() override;

 private:
  void MemoKeyPress(char& Key);
  void AlignSQLLabel();
};

// Edits SQL; True (and SQL the edited, trimmed text) on OK.
bool EditSQL(String& SQL, const String& DefaultTableName, const TGetFieldNamesProc& FieldProc,
             const TGetTableNamesProc& TableProc);
// The same over the lines of SQL (joined with LF), replaced on OK.
bool EditSQL(TStrings* SQL, const String& DefaultTableName, const TGetFieldNamesProc& FieldProc,
             const TGetTableNamesProc& TableProc);

// True when Name is empty or holds any character other than 0-9, '_' and a-z.
bool DefaultReqQuoteChar(const String& Name);

}  // namespace tarn
