/*
 * Carries dataset events to the objects that display or follow a dataset. TDataSource caches the
 * dataset's state in FState, filters events by it and forwards them to its links. TDataLink turns
 * them into virtual hooks and keeps a window over the dataset's record ring. TMasterDataLink uses
 * those hooks to make a detail dataset follow its master. Sources and links point at each other
 * without ownership, so both destructors and both setters must keep the two sides in step. Links
 * read FState back from the source, so it has to be current before they are notified.
 */
#include "framework/db/DataSource.h"

#include <algorithm>

#include "framework/classes/Streaming.h"

namespace tarn {

// ---- TDataSource ---------------------------------------------------------------

namespace {

// Registration happens as a side effect of initialising this constant. The two defaults of true
// repeat the initialisers of FAutoEdit and FEnabled in the class, so change them together.
const bool Registered = [] {
  auto r = RegisterClass<TDataSource>("TComponent");
  r.BooleanProp("AutoEdit", [](const TDataSource& s) { return s.AutoEdit(); },
                [](TDataSource& s, bool v) { s.SetAutoEdit(v); })
      .Default(true);
  r.ComponentProp<TDataSet>("DataSet", [](const TDataSource& s) { return s.DataSet(); },
                            [](TDataSource& s, TDataSet* v) { s.SetDataSet(v); });
  r.BooleanProp("Enabled", [](const TDataSource& s) { return s.Enabled(); },
                [](TDataSource& s, bool v) { s.SetEnabled(v); })
      .Default(true);
  return true;
}();

}  // namespace

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) { (void)Registered; }

TDataSource::~TDataSource() {
  // Iterates over a copy because SetDataSource(nullptr) calls RemoveDataLink, which erases from
  // FDataLinks. The links go inactive here, while FDataSet is still set.
  for (TDataLink* l : std::vector<TDataLink*>(FDataLinks)) l->SetDataSource(nullptr);
  if (FDataSet != nullptr) {
    auto& v = FDataSet->FDataSources;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    FDataSet->UpdateBufferCount();
  }
}

void TDataSource::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  // Checked before anything is detached, so a refused dataset leaves the old connection intact.
  if (ADataSet != nullptr && IsLinkedTo(ADataSet)) DatabaseError(SCircularDataLink, this);
  if (FDataSet != nullptr) {
    auto& v = FDataSet->FDataSources;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    FDataSet->RemoveFreeNotification(this);
    TDataSet* old = FDataSet;
    // The pointer is cleared and this source is off the old dataset's list before that dataset
    // recounts its buffers, so these links no longer weigh on it.
    FDataSet = nullptr;
    old->UpdateBufferCount();
  }
  FDataSet = ADataSet;
  if (FDataSet != nullptr) {
    FDataSet->FDataSources.push_back(this);
    FDataSet->FreeNotification(this);
    FDataSet->UpdateBufferCount();
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

void TDataSource::Edit() {
  // dsBrowse implies a dataset, because UpdateState yields dsInactive without one. A disabled
  // source is inactive too, so it does not start an edit.
  if (FAutoEdit && FState == dsBrowse) FDataSet->Edit();
}

// Searches depth first through detail datasets and the sources they feed. If this source feeds
// detail B, and B's source feeds detail C, the answer for C is true, and SetDataSet(C) here is
// refused as a loop.
bool TDataSource::IsLinkedTo(TDataSet* ADataSet) const {
  for (TDataLink* l : FDataLinks) {
    TDataSet* d = l->GetDetailDataSet();
    if (d == nullptr) continue;
    if (d == ADataSet) return true;
    // A detail that feeds other sources: follow them.
    for (TDataSource* s : d->FDataSources)
      if (s != this && s->IsLinkedTo(ADataSet)) return true;
  }
  return false;
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSet) {
    // The dataset is going away, so just the pointer is dropped and its source list is left alone.
    // UpdateState then moves the links to inactive.
    FDataSet = nullptr;
    UpdateState();
  }
}

void TDataSource::AddDataLink(TDataLink* DataLink) {
  FDataLinks.push_back(DataLink);
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* DataLink) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), DataLink), FDataLinks.end());
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::UpdateState() {
  const TDataSetState s = (FEnabled && FDataSet != nullptr) ? FDataSet->State() : dsInactive;
  if (s == FState) return;
  // Stored before notifying, since the links respond by reading State() from this source.
  FState = s;
  NotifyLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::NotifyLinks(TDataEvent Event, NativeInt Info) {
  // A hook may attach or detach links, so the loop walks a copy and looks each link up again
  // before calling it. A link removed midway is skipped; one added midway misses this event.
  for (TDataLink* l : std::vector<TDataLink*>(FDataLinks))
    if (std::find(FDataLinks.begin(), FDataLinks.end(), l) != FDataLinks.end()) l->DataEvent(Event, Info);
}

void TDataSource::DataEvent(TDataEvent Event, NativeInt Info) {
  // Handled ahead of the inactive test below, because this is the event that brings an inactive
  // source back to life.
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange: case deRecordChange: case deDataSetChange: case deDataSetScroll: case deLayoutChange:
      // Info holds a TField pointer for deFieldChange alone; for the other events the handler gets
      // nullptr, meaning no single field. Links have already been notified by this point.
      if (OnDataChange) OnDataChange(this, Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

// ---- TDataLink -------------------------------------------------------------------

TDataLink::TDataLink() = default;

// Leaves the source's list without calling UpdateState, so no hook runs during destruction.
TDataLink::~TDataLink() {
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* ADataSource) {
  if (ADataSource == FDataSource) return;
  if (ADataSource != nullptr) {
    TDataSet* detail = GetDetailDataSet();
    // Only links with a detail dataset can close a loop. The test precedes the detach, so a
    // refusal keeps the current source.
    if (detail != nullptr && detail->IsLinkedTo(ADataSource)) DatabaseError(SCircularDataLink);
  }
  if (FDataSource != nullptr) {
    TDataSource* old = FDataSource;
    FDataSource = nullptr;
    old->RemoveDataLink(this);
  }
  FDataSource = ADataSource;
  if (FDataSource != nullptr) FDataSource->AddDataLink(this);
  UpdateState();
}

Integer TDataLink::ActiveRecord() const {
  TDataSet* d = DataSet();
  if (d == nullptr || !FActive) return 0;
  // Converts a ring position to a window position: active record 7 with first record 3 gives 4.
  return d->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(Integer Value) {
  TDataSet* d = DataSet();
  // The reverse conversion: Value 1 with first record 3 selects ring record 4. The clamp keeps the
  // result within the loaded records, or at 0 when there are none.
  if (d != nullptr && FActive) d->FActiveRecord = std::clamp<Integer>(Value + FFirstRecord, 0, std::max<Integer>(d->FRecordCount - 1, 0));
}

void TDataLink::SetBufferCount(Integer Value) {
  Value = std::max<Integer>(Value, 1);
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  // The dataset resizes its ring first; the window is then fitted to whatever active record and
  // count result.
  if (TDataSet* d = DataSet()) d->UpdateBufferCount();
  UpdateRange();
}

Integer TDataLink::RecordCount() const {
  TDataSet* d = DataSet();
  if (d == nullptr || !FActive) return 0;
  return std::clamp<Integer>(d->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  // Reports the resulting state, not the request: a read-only link can still return true if the
  // dataset is already editing.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // FUpdating blocks re-entry and also makes DataEvent drop record and field changes, so values
  // written by UpdateData do not bounce back into RecordChanged. It is reset on an exception too,
  // or later updates would be ignored.
  if (FUpdating) return;
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateRange() {
  TDataSet* d = DataSet();
  if (d == nullptr || !FActive) {
    FFirstRecord = 0;
    return;
  }
  const Integer active = d->FActiveRecord;
  if (active < FFirstRecord) FFirstRecord = active;
  // Moves the window just far enough: active record 7, first 0 and 5 buffers give first 3, so the
  // active record sits in the last row.
  if (active >= FFirstRecord + FBufferCount) FFirstRecord = active - FBufferCount + 1;
  // Show as many records as the window holds.
  FFirstRecord = std::clamp<Integer>(FFirstRecord, 0, std::max<Integer>(d->FRecordCount - FBufferCount, 0));
  if (active < FFirstRecord) FFirstRecord = active;
}

void TDataLink::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  FFirstRecord = 0;
  // FActive must already be set, because UpdateRange resets the window and returns for an inactive
  // link.
  if (Value) UpdateRange();
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (Value == FEditing) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::UpdateState() {
  const TDataSetState s = FDataSource != nullptr ? FDataSource->State() : dsInactive;
  // Activity is settled before editing, so on opening straight into an edit ActiveChanged runs
  // before EditingChanged.
  SetActive(s != dsInactive);
  SetEditing(s == dsEdit || s == dsInsert || s == dsSetKey);
}

void TDataLink::DataEvent(TDataEvent Event, NativeInt Info) {
  switch (Event) {
    case deUpdateState: UpdateState(); break;
    case deFieldChange: case deRecordChange:
      if (!FUpdating) RecordChanged(Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case deDataSetChange:
      // The window is fitted before the hook, so ActiveRecord and RecordCount are current inside
      // it.
      UpdateRange();
      DataSetChanged();
      break;
    case deDataSetScroll: {
      const Integer before = FFirstRecord;
      if (Info > 0) FFirstRecord = std::max<Integer>(FFirstRecord - static_cast<Integer>(Info), 0);
      else if (Info < 0) FFirstRecord -= static_cast<Integer>(Info);
      UpdateRange();
      DataSetScrolled(before - FFirstRecord);
      break;
    }
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
  }
}

// ---- TMasterDataLink -------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const String& Value) {
  if (Value == FFieldNames) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Resolved field pointers belong to the master, so they are dropped before any new lookup. A
  // failed lookup leaves the list empty, not partly filled.
  FFields.clear();
  TDataSet* master = DataSet();
  if (Active() && master != nullptr && !FFieldNames.empty()) {
    try {
      master->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  // A closed detail takes the master's state when it opens.
  if (!DetailActive()) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

bool TMasterDataLink::DetailActive() const {
  // The csDestroying test keeps master events from calling into a detail that is being torn down.
  return FDetail != nullptr && FDetail->Active() && !FDetail->ComponentState().Contains(csDestroying);
}

void TMasterDataLink::CheckBrowseMode() {
  // The detail must not keep an edit that belongs to the master's record.
  if (DetailActive()) FDetail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey || !Active() || FFields.empty() ||
      !DetailActive())
    return;
  // A null Field means the whole record may have changed and passes through; the default scroll
  // and dataset hooks arrive this way. A named field counts only if it is a master field: with
  // FieldNames "CustNo", a change to another field is ignored.
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange(this);
}

}  // namespace tarn
