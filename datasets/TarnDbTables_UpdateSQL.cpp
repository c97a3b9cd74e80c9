// TMySQLUpdateSQL: the statements of an update object, their parameters from
// the dataset's record, and the cursor's re-positioning after each write.
#include "datasets/TarnDbTables_UpdateSQL.h"

#include "client/TarnTypes.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreErrors.h"
#include "datasets/TarnDbTables_Database.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

const bool Registered = [] {
  // The abstract base, so that a reference typed by it (a dataset's
  // UpdateObject) names a registered class.
  RegisterClass<TMySQLSQLUpdateObject>("TComponent");
  auto r = RegisterClass<TMySQLUpdateSQL>("TMySQLSQLUpdateObject");
  r.StringsProp("ModifySQL", [](TMySQLUpdateSQL& u) -> TStrings* { return u.ModifySQL(); });
  r.StringsProp("InsertSQL", [](TMySQLUpdateSQL& u) -> TStrings* { return u.InsertSQL(); });
  r.StringsProp("DeleteSQL", [](TMySQLUpdateSQL& u) -> TStrings* { return u.DeleteSQL(); });
  r.StringsProp("RefreshRecordSQL", [](TMySQLUpdateSQL& u) -> TStrings* { return u.RefreshRecordSQL(); });
  return true;
}();

bool IsOldName(const String& Name) { return Name.size() >= 4 && CompareText(Name.substr(0, 4), "OLD_") == 0; }

}  // namespace

TMySQLUpdateSQL::TMySQLUpdateSQL(TComponent* AOwner) : TMySQLSQLUpdateObject(AOwner) {
  (void)Registered;
  for (auto& list : FSQLText) {
    list = std::make_unique<TStringList>();
    list->OnChange = [this](TObject* Sender) { SQLChanged(Sender); };
  }
}

TMySQLUpdateSQL::~TMySQLUpdateSQL() {
  try {
    if (FDataSet != nullptr && FDataSet->UpdateObject() == this) FDataSet->SetUpdateObject(nullptr);
  } catch (...) {
  }
  for (auto& list : FSQLText) list->OnChange = nullptr;
}

TStrings* TMySQLUpdateSQL::GetSQL(TMySQLUpdateKind UpdateKind) { return FSQLText[UpdateKind].get(); }

void TMySQLUpdateSQL::SetSQL(TMySQLUpdateKind UpdateKind, const TStrings* Value) {
  FSQLText[UpdateKind]->Assign(Value);
}

TStrings* TMySQLUpdateSQL::GetSQLIndex(Integer Index) const {
  return Index >= 0 && Index < 4 ? FSQLText[static_cast<size_t>(Index)].get() : nullptr;
}

void TMySQLUpdateSQL::SetSQLIndex(Integer Index, const TStrings* Value) {
  if (Index >= 0 && Index < 4) FSQLText[static_cast<size_t>(Index)]->Assign(Value);
}

TMySQLQuery* TMySQLUpdateSQL::NewQuery() { return new TMySQLQuery(this); }

TMySQLQuery* TMySQLUpdateSQL::GetQuery(TMySQLUpdateKind UpdateKind) {
  TMySQLQuery*& q = FQueries[UpdateKind];
  if (q == nullptr) {
    q = NewQuery();
    q->SQL()->Assign(FSQLText[UpdateKind].get());
  }
  // The dataset's database of now, also when it changed since.
  if (FDataSet != nullptr && q->Database() != FDataSet->Database()) q->SetDatabase(FDataSet->Database());
  return q;
}

void TMySQLUpdateSQL::SQLChanged(TObject* Sender) {
  for (size_t i = 0; i < FSQLText.size(); ++i) {
    if (FSQLText[i].get() != Sender) continue;
    if (TMySQLQuery* q = FQueries[i]) {
      // No value of the old text's parameters stays with the new one.
      q->Params()->Clear();
      q->SQL()->Assign(FSQLText[i].get());
    }
    return;
  }
}

void TMySQLUpdateSQL::SetParams(TMySQLUpdateKind UpdateKind) {
  if (FDataSet == nullptr) return;
  TMySQLQuery* q = GetQuery(UpdateKind);
  TMySQLEngine* e = FDataSet->Engine();
  TNativeDataSet* h = FDataSet->Handle();
  TParams* params = q->Params();
  for (Integer i = 0; i < params->Count(); ++i) {
    TParam* p = params->Items(i);
    String name = p->Name();
    const bool old = IsOldName(name);
    if (old && (UpdateKind == mukInsert || UpdateKind == mukDelete))
      DatabaseErrorFmt(SNoParameterValue, nullptr, p->Name());
    if (old) name.erase(0, 4);
    TField* f = FDataSet->FindField(name);
    if (f == nullptr) continue;
    // The field's own name: the stored row's column is found by it.
    if (old)
      Check(e, e->GetFieldOldValue(h, f->FieldName(), *p));
    else
      Check(e, e->GetFieldValueFromBuffer(h, FDataSet->ActiveBuffer(), f->FieldName(), *p,
                                          UpdateKind != mukModify));
    if (p->DataType() == ftUnknown) p->SetDataType(ftString);
  }
}

void TMySQLUpdateSQL::Apply(TMySQLUpdateKind UpdateKind) {
  SetParams(UpdateKind);
  ExecSQL(UpdateKind);
}

void TMySQLUpdateSQL::ExecSQL(TMySQLUpdateKind UpdateKind) {
  TMySQLQuery* q = GetQuery(UpdateKind);
  if (UpdateKind == mukRefreshRecord) {
    q->Open();
    try {
      TMySQLEngine* e = q->Engine();
      TNativeDataSet* qh = q->Handle();
      Check(e, e->QuerySetParams(qh, q->Params(), q->SQL()->Text()));
      if (FDataSet != nullptr && FDataSet->Handle() != nullptr) {
        TNativeDataSet* h = FDataSet->Handle();
        Check(e, e->Guarded([&] {
          TMysqlClient* client = h->FConnect != nullptr ? h->FConnect->FHandle.get() : nullptr;
          h->RefreshRecord(FDataSet->ActiveBuffer(),
                           client != nullptr ? qh->SessionText(qh->SQLQuery, *client) : qh->SQLQuery);
        }));
      }
    } catch (...) {
      try {
        q->Close();
      } catch (...) {
      }
      throw;
    }
    q->Close();
  } else {
    TNativeDataSet* h = FDataSet != nullptr ? FDataSet->Handle() : nullptr;
    Integer keyIndex = -1;
    bool outside = false;
    if (h != nullptr) {
      TMySQLEngine* e = FDataSet->Engine();
      h->FWriteKept = false;
      // The first look at the indexes may re-open the cursor: before the
      // write, so that the rows it has stay until the write is read back.
      Check(e, e->Guarded([&] {
        h->ReleaseFetchCopy();
        keyIndex = h->WriteKeyIndex();
      }));
      outside = h->WriteOutsideTransaction();
    }
    if (GetStatementCount(q->SQL()->Text()) < 2) q->Prepare();
    try {
      q->ExecSQL();
    } catch (const EMySQLDatabaseError& E) {
      // Sent, and no reply came: the server may have carried it out.
      if (outside && E.MySQLErrorCode() == static_cast<Integer>(CR_SERVER_LOST))
        throw EMySQLDatabaseError(SWriteReplyLost, CR_SERVER_LOST, DBIERR_NATIVE);
      throw;
    }
    try {
      if (FDataSet != nullptr) Reposition(UpdateKind, keyIndex);
    } catch (...) {
      // The change is complete even though its row was not read again.
      if (h != nullptr && h->FWriteKept && OnRecordChangeComplete) OnRecordChangeComplete(FDataSet, UpdateKind);
      throw;
    }
  }
  if (OnRecordChangeComplete) OnRecordChangeComplete(FDataSet, UpdateKind);
}

void TMySQLUpdateSQL::Reposition(TMySQLUpdateKind UpdateKind, Integer KeyIndex) {
  TNativeDataSet* h = FDataSet->Handle();
  if (h == nullptr) return;
  const Int64 lastId = FDataSet->GetLastInsertID();
  TMySQLEngine* e = FDataSet->Engine();
  Pointer buf = FDataSet->ActiveBuffer();
  // Failures of the re-read and of the moves are the dataset's errors.
  Check(e, e->Guarded([&] {
    Int64 r = h->GetRecNo();
    // Nothing the cursor reads now may land in the record being written.
    h->SetCurrentBuffer(nullptr);
    const Integer keyIndex = KeyIndex;
    std::exception_ptr failure;
    const TNativeDataSet::TWriteKind kind = UpdateKind == mukInsert   ? TNativeDataSet::TWriteKind::Insert
                                            : UpdateKind == mukDelete ? TNativeDataSet::TWriteKind::Delete
                                                                      : TNativeDataSet::TWriteKind::Modify;
    if (!h->ReadBackAfterWrite(kind, buf, lastId, failure)) {
      h->RelRecordLock(false);
      if (failure) h->RaiseWrittenNotReadBack(failure);
      return;
    }
    h->FRecordState = tsPos;
    Integer n = -1;
    if (e->GetRecordCount(h, n) != DBIERR_NONE) n = -1;
    switch (UpdateKind) {
      case mukInsert:
        if (r >= n) r = n - 1;
        if (r < 0) r = 0;
        if (n > 0 && !h->SetRowPosition(keyIndex, lastId, buf)) h->SettoSeqNo(r + 1);
        break;
      case mukModify:
        if (r >= n) r = n - 1;
        if (n > 0 && !h->SetRowPosition(keyIndex, 0, buf)) h->SettoSeqNo(r + 1);
        break;
      case mukDelete:
        if (r > n) r = 0;
        if (r < n) ++r;
        if (n > 0) h->SettoSeqNo(r);
        break;
      case mukRefreshRecord: break;
    }
    h->RelRecordLock(false);
  }));
}

}  // namespace tarn
