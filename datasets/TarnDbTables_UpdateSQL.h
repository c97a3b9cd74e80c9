#pragma once
// TMySQLUpdateSQL: an update object with one statement text per kind of
// write (ModifySQL, InsertSQL, DeleteSQL, RefreshRecordSQL). Parameters are
// colon-names: a name that begins with "OLD_" (any letter case) takes the
// field's value as read from the server, any other name the value of the
// record being written. After a write the dataset's cursor re-runs its
// SELECT and stands on the written row again (on the row that followed a
// deleted one); a refresh replaces the current row by the first row of the
// refresh statement.
//
// Each kind runs through a TMySQLQuery of its own, made on first use and
// owned by the update object; it uses the dataset's database of the time
// it runs.
#include <array>
#include <functional>
#include <memory>

#include "datasets/TarnDbTables_Query.h"
#include "datasets/TarnDbTables_UpdateObject.h"
#include "framework/rtl/StringList.h"

namespace tarn {

using TRecordChangeCompleteEvent = std::function<void(TMySQLDataSet* DataSet, TMySQLUpdateKind Reason)>;

class TMySQLUpdateSQL : public TMySQLSQLUpdateObject {
 public:
  explicit TMySQLUpdateSQL(TComponent* AOwner = nullptr);
  // Takes itself from the dataset that still names it.
  ~TMySQLUpdateSQL() override;

  TMySQLDataSet* GetDataSet() const override { return FDataSet; }
  void SetDataSet(TMySQLDataSet* Value) override { FDataSet = Value; }
  // SetParams, then ExecSQL.
  void Apply(TMySQLUpdateKind UpdateKind) override;
  TStrings* GetSQL(TMySQLUpdateKind UpdateKind) override;
  void SetSQL(TMySQLUpdateKind UpdateKind, const TStrings* Value);

  TStrings* ModifySQL() const { return FSQLText[mukModify].get(); }
  TStrings* InsertSQL() const { return FSQLText[mukInsert].get(); }
  TStrings* DeleteSQL() const { return FSQLText[mukDelete].get(); }
  TStrings* RefreshRecordSQL() const { return FSQLText[mukRefreshRecord].get(); }
  TStrings* GetSQLIndex(Integer Index) const;
  void SetSQLIndex(Integer Index, const TStrings* Value);

  // The query of that kind, made on first use.
  TMySQLQuery* GetQuery(TMySQLUpdateKind UpdateKind);
  virtual TMySQLQuery* NewQuery();

  // The parameters of that kind's query from the dataset's record; an OLD_
  // parameter in the insert or delete text raises "No value for parameter
  // '%s'".
  void SetParams(TMySQLUpdateKind UpdateKind);
  // Runs that kind's statement and puts the dataset's cursor back on the row.
  void ExecSQL(TMySQLUpdateKind UpdateKind);

  TRecordChangeCompleteEvent OnRecordChangeComplete;

 private:
  void SQLChanged(TObject* Sender);
  // The cursor read again after a write and put on its row; KeyIndex is
  // the identifying key found before the write.
  void Reposition(TMySQLUpdateKind UpdateKind, Integer KeyIndex);

  TMySQLDataSet* FDataSet = nullptr;
  std::array<TMySQLQuery*, 4> FQueries{};  // owned as components
  std::array<std::unique_ptr<TStringList>, 4> FSQLText;
};

}  // namespace tarn
