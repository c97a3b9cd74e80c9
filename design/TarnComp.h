#pragma once
// The design package's entry point and its editors: the palette page, the
// component editors (connection verbs, fields editor, SQL and update-SQL
// editors, open/close) and the property editors that list tables,
// indexes, routines, character sets and collations of the connected server.
//
// Rules:
// - Register makes every registration of the package, and only it does:
//   nothing is registered while the package is merely loaded. Called again
//   under the same package tag it replaces the package's entries.
// - Editors find the properties they edit by (class, property name); the
//   registry checks the property's kind.
// - Value lists are read into a temporary list, freed on every path, and
//   handed out in the order the server gives them (the inspector sorts).
// - Temporary components are freed on every path, also when opening them
//   or the dialog raises.
// - The SQL editor verb edits the published SQL of the query (for a macro
//   query its pattern). The database kept while it runs answers the
//   editor's lists only while it is still in the database list and
//   connected.
#include "design/TarnFldLinks.h"
#include "framework/ide/FieldsEditor.h"
#include "framework/ide/PropertyEditors.h"

// The package's entry point, called by the designer after loading it.
extern "C" __attribute__((visibility("default"))) void Register();

namespace tarn {

class TMySQLDatabase;
class TMySQLQuery;
class TMySQLTable;

inline constexpr const char* STarnPalettePage = "Tarn for MySQL";
inline constexpr const char* STarnSplashCaption = "Corvane Tarnwell Component Suite %s";
// The suite release the splash entry names; the library's own version is
// TarnwellVersion().
inline constexpr const char* STarnSplashVersion = "3.3.2";
inline constexpr const char* STarnSplashBitmap = "LOGO";
inline constexpr const char* SDatabasePropertyNotSet = "Database property is not set";
inline constexpr const char* SAllFilesFilter = "All Files (*.*)|*.*";
inline constexpr const char* SPressToMigrate = "Press to Migrate...";
inline constexpr const char* SVerbDatabaseEditor = "MySQLDatabase &Editor...";
inline constexpr const char* SVerbDisconnect = "&Disconnect from server";
inline constexpr const char* SVerbConnect = "&Connect to server";
inline constexpr const char* SVerbUpdateSQLEditor = "&MySQLUpdateSQL Editor...";
inline constexpr const char* SVerbSQLEditor = "SQL Editor...";
inline constexpr const char* SVerbClose = "Close";
inline constexpr const char* SVerbOpen = "Open";

// The twelve property-editor rows.
void RegisterPropertyEditors();

// ---- value lists

// A text property whose choices come from GetValueList.
class TmySQLValueListProperty : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  // [paValueList, paMultiSelect, paSortList].
  TPropertyAttributes GetAttributes() override;
  void GetValues(const TGetStrProc& Proc) override;
  virtual void GetValueList(TStrings* List) = 0;
};

class TmySQLTableNamePropertyEditor : public TmySQLValueListProperty {
 public:
  using TmySQLValueListProperty::TmySQLValueListProperty;
  void GetValueList(TStrings* List) override;
};

class TmySQLIndexNamePropertyEditor : public TmySQLValueListProperty {
 public:
  using TmySQLValueListProperty::TmySQLValueListProperty;
  void GetValueList(TStrings* List) override;
};

class TmySQLIndexFieldNamesPropertyEditor : public TmySQLValueListProperty {
 public:
  using TmySQLValueListProperty::TmySQLValueListProperty;
  void GetValueList(TStrings* List) override;
};

class TmySQLStoredProcNamePropertyEditor : public TmySQLValueListProperty {
 public:
  using TmySQLValueListProperty::TmySQLValueListProperty;
  void GetValueList(TStrings* List) override;
};

class TmySQLDatabaseCharsetPropertyEditor : public TmySQLValueListProperty {
 public:
  using TmySQLValueListProperty::TmySQLValueListProperty;
  void GetValueList(TStrings* List) override;
};

class TmySQLDatabaseCollationPropertyEditor : public TmySQLValueListProperty {
 public:
  using TmySQLValueListProperty::TmySQLValueListProperty;
  void GetValueList(TStrings* List) override;
};

// ---- dialogs and references

// MasterSource: only data sources that do not lead back to an edited table.
class TmySQLDataSourcePropertyEditor : public TComponentProperty {
 public:
  using TComponentProperty::TComponentProperty;

 protected:
  bool CheckComponent(TComponent* Candidate) override;
};

// MasterFields through the field link designer, on a temporary copy of the
// edited table; OK copies the index choice and the master fields back.
class TmySQLTableFieldLinkProperty : public TmySQLFieldLinkProperty {
 public:
  TmySQLTableFieldLinkProperty(IDesigner* ADesigner, std::vector<TPersistent*> AInstances,
                               const TPropInfo* APropInfo);
  ~TmySQLTableFieldLinkProperty() override;

  void Edit() override;

  void GetFieldNamesForIndex(TStrings* List) override;
  bool GetIndexBased() override { return true; }
  TIndexDefs* GetIndexDefs() override;
  String GetIndexFieldNames() override;
  String GetIndexName() override;
  String GetMasterFields() override;
  void SetIndexFieldNames(const String& Value) override;
  // "Primary" (the designer's entry for an unnamed primary index) is the
  // empty name.
  void SetIndexName(const String& Value) override;
  void SetMasterFields(const String& Value) override;

  // The temporary table while Edit runs; nullptr otherwise.
  TMySQLTable* Table() const { return FTable; }
  // Called with the temporary table once it is set up, before it opens
  // (lets a test or a host limit what it reads).
  std::function<void(TMySQLTable* Table)> OnTableCreated;

 private:
  TMySQLTable* EditedTable() const;
  TMySQLTable* FTable = nullptr;
};

// A stored procedure's Params: read from the routine, then the collection editor.
class TMySQLSPParamsProperty : public TCollectionProperty {
 public:
  using TCollectionProperty::TCollectionProperty;
  void Edit() override;
};

// A file name chosen in the open-file dialog (the SSL certificate and key).
class TmySQLFileNameProperty : public TStringProperty {
 public:
  using TStringProperty::TStringProperty;
  TPropertyAttributes GetAttributes() override;
  void Edit() override;
};

// ---- component editors

class TMySQLDatabaseEditor : public TComponentEditor {
 public:
  using TComponentEditor::TComponentEditor;
  Integer GetVerbCount() override { return 2; }
  String GetVerb(Integer Index) override;
  void ExecuteVerb(Integer Index) override;
};

class TMySQLUpdateSQLEditor : public TComponentEditor {
 public:
  using TComponentEditor::TComponentEditor;
  Integer GetVerbCount() override { return 1; }
  String GetVerb(Integer Index) override;
  void ExecuteVerb(Integer Index) override;
};

class TMySQLDesigner : public TDSDesigner {
 public:
  using TDSDesigner::TDSDesigner;
  bool SupportsAggregates() override { return false; }
  bool SupportsInternalCalc() override { return true; }
};

class TMySQLDataSetEditor : public TDataSetEditor {
 public:
  using TDataSetEditor::TDataSetEditor;
  Integer GetVerbCount() override { return 3; }
  // Verb 1 is empty for datasets that are not queries.
  String GetVerb(Integer Index) override;
  void ExecuteVerb(Integer Index) override;
  TDSDesignerClass GetDSDesignerClass() override;

  // The database kept while the SQL editor runs; nullptr otherwise.
  TMySQLDatabase* KeptDatabase() const { return FDatabase; }

 private:
  void EditQuerySQL(TMySQLQuery* Query);
  bool DatabaseLive() const;
  TMySQLDatabase* FDatabase = nullptr;
};

}  // namespace tarn
