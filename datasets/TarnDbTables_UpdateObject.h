#pragma once
// TMySQLSQLUpdateObject: the abstract base of the objects that write a
// dataset's rows with statements of their own in place of the cursor's
// generated write-back. A dataset with an update object calls Apply with the
// kind of the write in its post, delete and refresh.
//
// Binding: TMySQLDataSet::SetUpdateObject makes the pair (the object learns
// its dataset through SetDataSet); an object serves one dataset at a time,
// and giving it to another takes it from the first. The dataset holds the
// object with a free notification, so freeing the object clears the
// dataset's reference; freeing the dataset clears the object's.
#include "client/TarnTypes.h"
#include "framework/classes/Classes.h"

namespace tarn {

class TMySQLDataSet;
class TStrings;

class TMySQLSQLUpdateObject : public TComponent {
 public:
  using TComponent::TComponent;

  // The dataset served; callers reach it only through these two.
  virtual TMySQLDataSet* GetDataSet() const = 0;
  virtual void SetDataSet(TMySQLDataSet* Value) = 0;
  // Writes (or, for mukRefreshRecord, re-reads) the dataset's current row.
  virtual void Apply(TMySQLUpdateKind UpdateKind) = 0;
  // The statement text of that kind.
  virtual TStrings* GetSQL(TMySQLUpdateKind UpdateKind) = 0;
};

}  // namespace tarn
