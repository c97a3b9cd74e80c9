// TMySQLDataSet: editing, posting and deleting through the cursor or an
// update object, and re-reading the current record.
#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"

namespace tarn {

// ---- update object ---------------------------------------------------------------------------

void TMySQLDataSet::SetUpdateObject(TMySQLSQLUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    FUpdateObject->RemoveFreeNotification(this);
    if (FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  }
  FUpdateObject = Value;
  if (Value == nullptr) return;
  // An object serves one dataset: taken from the one it served before.
  if (TMySQLDataSet* other = Value->GetDataSet(); other != nullptr && other != this) other->SetUpdateObject(nullptr);
  Value->SetDataSet(this);
  Value->FreeNotification(this);
}

}  // namespace tarn
