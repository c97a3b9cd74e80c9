#pragma once
// TMySQLQuery, the SQL dataset: SQL lines with ":name" parameters, comment
// processing, parameter values taken from a master dataset through a data
// source, server-side prepare, opening a result or executing without one
// (ExecSQL, RowsAffected), and "ParamData" / "Data" in form files.
//
// Three texts can reach the server: a prepared query runs its processed
// text with every parameter as '?' (values bound by position); an
// unprepared query with parameters runs the SQL lines as written, with the
// values substituted as SQL literals by the engine; one without parameters
// runs the processed text.
#include <memory>

#include "datasets/TarnDbTables_DataSet.h"
#include "framework/db/DataSource.h"
#include "framework/db/Params.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TMySQLQuery;

enum TMySQLQueryProcessComment { qpcMinusMinus, qpcSharp, qpcSlashAsterisk };
using TMySQLQueryProcessComments = TSet<TMySQLQueryProcessComment>;

// The query's text with the comments ProcessComments names removed: the
// first plain block comment ("/*!" ones stay), "-- " and '#' line comments,
// none of them inside quotes or back-quotes; lines joined with "\n" and the
// whole trimmed.
String _PatchQuery(const String& Text, TMySQLQueryProcessComments ProcessComments);

// The query's link to its master dataset.
class TMySQLQueryDataLink : public TDetailDataLink {
 public:
  explicit TMySQLQueryDataLink(TMySQLQuery* AQuery) : FQuery(AQuery) {}
  TDataSet* GetDetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;

 private:
  TMySQLQuery* FQuery;
};

class TMySQLQuery : public TMySQLDataSet {
 public:
  explicit TMySQLQuery(TComponent* AOwner = nullptr);
  ~TMySQLQuery() override;

  // ---- SQL and parameters
  TStrings* SQL() const { return FSQL.get(); }
  void SetQuery(const TStrings* Value);
  void SetSQL(const TStrings* Value) { SetQuery(Value); }
  // The text that is prepared: comments processed, parameters as '?'.
  const String& Text() const { return FText; }
  TParams* Params() const { return FParams.get(); }
  void SetParamsList(const TParams* Value);
  TParam* ParamByName(const String& Name) const { return FParams->ParamByName(Name); }
  Integer GetParamsCount() const { return FParams->Count(); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  TMySQLQueryProcessComments ProcessComments() const { return FProcessComments; }
  void SetProcessComments(TMySQLQueryProcessComments Value);
  TmySQLParamsPlaceholderKind ParamsPlaceholderKind() const { return FParamsPlaceholderKind; }
  void SetParamsPlaceholderKind(TmySQLParamsPlaceholderKind Value) { FParamsPlaceholderKind = Value; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool Value) { FUniDirectional = Value; }

  // ---- execution
  // Runs the statement without a result set; the query ends closed,
  // without a handle and unprepared.
  void ExecSQL();
  // The rows the last statement changed; -1 when unknown.
  Integer GetRowsAffected();
  Integer RowsAffected() { return GetRowsAffected(); }
  TNativeDataSet* CreateCursor(bool GenHandle);
  TNativeDataSet* GetQueryCursor(bool GenHandle);
  void QueryChanged(TObject* Sender);

  // ---- master-detail
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  TDataSource* GetDataSource() const override { return DataSource(); }
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;
  // Unbound parameters take the values of the master's fields of their names.
  void SetParamsFromCursor();
  // Runs the query again for the master's current record.
  void RefreshParams();

  // ---- the opaque "Data" block of a form file
  bool HasSQLBinary() const { return FHasSQLBinary; }
  const TBytes& SQLBinary() const { return FSQLBinary; }

  TMySQLEngine* Engine() override;
  bool SetDBFlag(Integer Flag, bool Value) override;

 protected:
  void SetInternalPrepared(bool Value) override;
  TNativeDataSet* CreateHandle() override { return CreateCursor(true); }
  virtual void GetStatementHandle(const String& SQLText);
  bool GetCanModify() const override;
  void DefineProperties(TFiler* Filer) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::unique_ptr<TStringList> FSQL;
  std::unique_ptr<TParams> FParams;
  String FText;
  std::unique_ptr<TMySQLQueryDataLink> FDataLink;
  Integer FRowsAffected = -1;
  bool FUniDirectional = false;
  bool FRequestLive = false;
  TBytes FSQLBinary;
  bool FHasSQLBinary = false;
  bool FParamCheck = true;
  bool FCheckRowsAffected = false;
  TMySQLQueryProcessComments FProcessComments{qpcMinusMinus, qpcSlashAsterisk};
  TmySQLParamsPlaceholderKind FParamsPlaceholderKind = mppkColonName;
  // The parameter names in the order their markers stand in the text, and
  // the parameters in that order for a statement prepared on the server
  // (one entry per '?', so a name used twice binds twice).
  std::vector<String> FMarkerNames;
  std::unique_ptr<TParams> FPositional;
};

}  // namespace tarn
