#pragma once
// Data sources and data links: how a dataset tells the objects that show or
// follow it what happened.
//
// A TDataSource is the meeting point: it names one dataset, and any number
// of TDataLink objects name it. Every data event of the dataset (see
// TDataSet::DataEvent) reaches the source, which passes it to each of its
// links while the source is Enabled, and fires OnStateChange (deUpdateState),
// OnDataChange (field, record, dataset and scroll changes) and OnUpdateData
// (deUpdateRecord).
//
// A link sees a window of BufferCount records of the dataset's ring: the
// dataset keeps at least as many buffers as its largest link asks for, and
// each link keeps its own first record so that ActiveRecord is the active
// record's place in its window. The link turns events into its virtual
// calls: ActiveChanged (the dataset opened or closed), EditingChanged,
// DataSetChanged, DataSetScrolled(Distance), RecordChanged(Field),
// LayoutChanged, UpdateData (write pending edits) and CheckBrowseMode.
//
// Master-detail: a detail dataset owns a TMasterDataLink on its master's
// data source. The link resolves FieldNames to the master's Fields when the
// master opens. While the detail is open it calls OnMasterChange whenever the
// master's current record (or one of those fields) changes, OnMasterDisable
// when the master closes or no master field is resolved; a closed detail
// hears nothing and reads the link's state when it opens.
// A detail link must not lead back to its own dataset: setting such a data
// source raises "Circular datalinks are not allowed".
#include <functional>
#include <vector>

#include "framework/classes/Classes.h"
#include "framework/db/DataSet.h"
#include "framework/rtl/Types.h"

namespace tarn {

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Raises SCircularDataLink when a detail link of this source belongs to
  // ADataSet's master chain.
  void SetDataSet(TDataSet* ADataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool Value) { FAutoEdit = Value; }
  // The dataset's state; dsInactive without one or while disabled.
  TDataSetState State() const { return FState; }
  // Puts the dataset into edit mode when AutoEdit and it is browsing.
  void Edit();
  // Whether a detail dataset of one of the links is ADataSet or leads to it.
  bool IsLinkedTo(TDataSet* ADataSet) const;
  Integer DataLinkCount() const { return static_cast<Integer>(FDataLinks.size()); }

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* DataLink);
  void RemoveDataLink(TDataLink* DataLink);
  void DataEvent(TDataEvent Event, NativeInt Info);
  void NotifyLinks(TDataEvent Event, NativeInt Info);
  void UpdateState();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  TDataSetState FState = dsInactive;
  bool FEnabled = true;
  bool FAutoEdit = true;
};

class TDataLink : public TPersistent {
 public:
  TDataLink();
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* ADataSource);
  TDataSet* DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }
  // The dataset is open (and the source enabled).
  bool Active() const { return FActive; }
  // The dataset is in dsEdit, dsInsert or dsSetKey.
  bool Editing() const { return FEditing; }
  // The active record's place in this link's window of the ring.
  Integer ActiveRecord() const;
  void SetActiveRecord(Integer Value);
  Integer BufferCount() const { return FBufferCount; }
  void SetBufferCount(Integer Value);
  // Records in this link's window.
  Integer RecordCount() const;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // Puts the dataset in edit mode through the source; whether it is editing.
  bool Edit();
  // Writes pending edits (UpdateData) unless an update is already running.
  void UpdateRecord();
  // The dataset this link makes follow another one; nullptr for plain links.
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(Integer /*Distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent Event, NativeInt Info);
  void UpdateState();
  void SetActive(bool Value);
  void SetEditing(bool Value);
  // Keeps the active record inside the window.
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  Integer FFirstRecord = 0;
  Integer FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// A link whose dataset follows its source's dataset.
class TDetailDataLink : public TDataLink {
 public:
  TDataSet* GetDetailDataSet() const override { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  // ADataSet: the detail dataset (not owned).
  explicit TMasterDataLink(TDataSet* ADataSet) : FDetail(ADataSet) {}
  TDataSet* GetDetailDataSet() const override { return FDetail; }
  // The master's fields, ';'-separated; resolved while the master is open.
  const String& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const String& Value);
  const std::vector<TField*>& Fields() const { return FFields; }

  TNotifyEvent OnMasterChange;
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;

 private:
  bool DetailActive() const;

  TDataSet* FDetail;
  String FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace tarn
