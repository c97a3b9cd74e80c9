#pragma once
// TMySQLStoredProc: calls a stored procedure (CALL) or stored function
// (SELECT) of the server, as a dataset over the routine's result set or the
// function's value, or executed without a result (ExecProc).
//
// Params come from the routine's definition on the server, one parameter
// per declaration with its direction and a field type from the declared
// type. Values travel through session variables: the first five characters
// of ProcedureName, '_', the parameter name. Unprepared, every execution
// sets every parameter's variable and calls with the variables; prepared,
// IN parameters are bound as '?' and OUT and INOUT ones pass through their
// variables, set before each execution. After each execution OUT and INOUT
// values are read back from their variables.
//
// The call runs on the database's own connection, whose session holds the
// variables, and its rows are read whole there whatever Options'
// FetchOnDemand says: OUT values exist only once the whole reply was read.
//
// SetProcedureName reads the parameters at once: give the dataset its
// database first.
#include <memory>

#include "datasets/TarnDbTables_DataSet.h"
#include "framework/db/Params.h"

namespace tarn {

class TMySQLStoredProc : public TMySQLDataSet {
 public:
  explicit TMySQLStoredProc(TComponent* AOwner = nullptr);
  ~TMySQLStoredProc() override;

  // ---- the routine and its parameters
  const String& ProcedureName() const { return FProcedureName; }
  void SetProcedureName(const String& Value);
  TMySQLInternalRoutineType RoutineType() const { return FRoutineType; }
  // Refused on an open dataset; the parameters are not re-read.
  void SetRoutineType(TMySQLInternalRoutineType Value);
  TParams* Params() { return GetParamsList(); }
  // Re-reads the parameters first when they are marked (not while the
  // component is read from a stream or in design mode).
  TParams* GetParamsList();
  // The values of same-named parameters from Value.
  void SetParamsList(const TParams* Value);
  TParam* ParamByName(const String& Name) { return GetParamsList()->ParamByName(Name); }
  Integer GetParamsCount() { return GetParamsList()->Count(); }
  // Reads the parameters from the server when they are marked.
  void RefreshParams();
  void SetNeedRefreshParams() { FNeedRefreshParams = true; }

  // ---- running
  // Runs the call without a result set; every result the call gives is
  // read and dropped.
  void ExecProc();
  // The rows the last call changed, as the server reports them.
  Int64 RowsAffected() const { return FRowsAffected; }

  // ---- the parts, public for the design package and tests
  TNativeDataSet* CreateCursor(bool ExecOnly);
  void GetStatementHandle(bool Prepared);
  // CALL `p`(@`procn_a`,...) or SELECT `f`(...); a schema-qualified name is
  // quoted part by part.
  String GetCallStatement() const;
  // The same with '?' for every IN parameter (every parameter of a function).
  String GetPreparedCallStatement() const;
  // Unprepared: every parameter's variable; prepared: those of OUT and INOUT.
  void SetParamVariables();
  void GetParamVariables();
  // One declaration of the routine's parameter list ("IN `a` INT").
  void ParseParamStr(const String& Line);
  void ParseParamTypeStr(const String& TypeText, TParam* Param);

 protected:
  void SetInternalPrepared(bool Value) override;
  TNativeDataSet* CreateHandle() override { return CreateCursor(false); }
  bool GetCanModify() const override { return false; }
  bool CanFetchOnDemand() const override { return false; }

 private:
  // "(%s) property Database is not set!" without a database.
  void CheckProcDatabase() const;
  bool IsBoundInPrepared(const TParam* P) const;
  String CallStatement(bool Prepared) const;

  String FProcedureName;
  std::unique_ptr<TParams> FParams;
  bool FNeedRefreshParams = false;
  TMySQLInternalRoutineType FRoutineType = rtProcedure;
  // The IN parameters of a prepared call, by position.
  std::unique_ptr<TParams> FBound;
  Int64 FRowsAffected = -1;
};

}  // namespace tarn
