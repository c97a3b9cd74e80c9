// TMySQLDataSet: the record filters of the cursor made from the Filter text
// (through the framework's expression parser) and from OnFilterRecord, and
// the parent-scroll check.
#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "framework/db/FilterParser.h"

namespace tarn {

namespace {

// Filter priorities: the expression first, then the event.
constexpr Word ExprFilterPriority = 0;
constexpr Word FuncFilterPriority = 1;

}  // namespace

hDBIFilter TMySQLDataSet::CreateExprFilter(const String& Text, TFilterOptions Options, Word Priority) {
  TExprParser parser(this, Text, Options, FldTypeMap.data());
  hDBIFilter filter = nullptr;
  CheckStatus(Engine()->AddFilter(FHandle, 0, Priority, false,
                                  reinterpret_cast<pCANExpr>(const_cast<uint8_t*>(parser.FilterData().data())),
                                  nullptr, filter));
  return filter;
}

hDBIFilter TMySQLDataSet::CreateFuncFilter(Word Priority) {
  hDBIFilter filter = nullptr;
  pfGENFilter f = [this](Int64, Pointer RecBuf, Integer RecNo) { return RecordFilter(RecBuf, RecNo); };
  CheckStatus(Engine()->AddFilter(FHandle, reinterpret_cast<Int64>(this), Priority, false, nullptr, f, filter));
  return filter;
}

Word TMySQLDataSet::RecordFilter(Pointer RecBuf, Integer) {
  bool accept = true;
  TTempState t(this, dsFilter);
  TRecordBuffer saved = FFilterBuffer;
  FFilterBuffer = static_cast<TRecordBuffer>(RecBuf);
  try {
    if (OnFilterRecord()) OnFilterRecord()(this, accept);
  } catch (...) {
    // The record is judged by Accept as the handler left it.
    InternalHandleException();
  }
  FFilterBuffer = saved;
  return accept ? 1 : 0;
}

void TMySQLDataSet::OpenFilters() {
  FExprFilter = FFuncFilter = nullptr;
  if (!Filter().empty()) FExprFilter = CreateExprFilter(Filter(), FilterOptions(), ExprFilterPriority);
  if (OnFilterRecord()) FFuncFilter = CreateFuncFilter(FuncFilterPriority);
  if (Filtered()) ActivateFilters();
}

void TMySQLDataSet::CloseFilters() {
  // The cursor drops them with itself.
  FExprFilter = FFuncFilter = nullptr;
}

void TMySQLDataSet::ActivateFilters() {
  TMySQLEngine* e = Engine();
  if (FExprFilter != nullptr && e->ActivateFilter(FHandle, FExprFilter) != DBIERR_NONE) {
    e->DropFilter(FHandle, FExprFilter);
    FExprFilter = CreateExprFilter(Filter(), FilterOptions(), ExprFilterPriority);
    CheckStatus(e->ActivateFilter(FHandle, FExprFilter));
  }
  if (FFuncFilter != nullptr && e->ActivateFilter(FHandle, FFuncFilter) != DBIERR_NONE) {
    e->DropFilter(FHandle, FFuncFilter);
    FFuncFilter = CreateFuncFilter(FuncFilterPriority);
    CheckStatus(e->ActivateFilter(FHandle, FFuncFilter));
  }
}

void TMySQLDataSet::DeactivateFilters() {
  TMySQLEngine* e = Engine();
  if (FFuncFilter != nullptr) CheckStatus(e->DeactivateFilter(FHandle, FFuncFilter));
  if (FExprFilter != nullptr) CheckStatus(e->DeactivateFilter(FHandle, FExprFilter));
}

void TMySQLDataSet::SetFilterHandle(hDBIFilter& Filter, hDBIFilter Value) {
  TMySQLEngine* e = Engine();
  // Statuses of no use here: a handle the cursor no longer knows is gone.
  if (Filtered()) {
    CursorPosChanged();
    DestroyLookupCursor();
    e->SetToBegin(FHandle);
    if (Filter != nullptr) e->DropFilter(FHandle, Filter);
    Filter = Value;
    if (Filter != nullptr) e->ActivateFilter(FHandle, Filter);
  } else {
    if (Filter != nullptr) e->DropFilter(FHandle, Filter);
    Filter = Value;
  }
}

void TMySQLDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filtered()) {
    DestroyLookupCursor();
    Engine()->SetToBegin(FHandle);  // its status is of no use here
    if (Value) {
      // The filter judges every row: the ones not read yet come now.
      Options()->SetFetchOnDemand(false);
      ActivateFilters();
    } else {
      DeactivateFilters();
    }
    TDataSet::SetFiltered(Value);
  }
  First();
}

void TMySQLDataSet::SetFilterText(const String& Value) { SetFilterData(Value, FilterOptions()); }

void TMySQLDataSet::SetFilterOptions(TFilterOptions Value) { SetFilterData(Filter(), Value); }

void TMySQLDataSet::SetFilterData(const String& Text, TFilterOptions Options) {
  const bool active = Active();
  if (active) {
    CheckBrowseMode();
    if (Text != Filter() || Options != FilterOptions())
      // A text the parser refuses raises here, before the old filter goes.
      SetFilterHandle(FExprFilter, Text.empty() ? nullptr : CreateExprFilter(Text, Options, ExprFilterPriority));
  }
  TDataSet::SetFilterText(Text);
  TDataSet::SetFilterOptions(Options);
  if (active && Filtered()) First();
}

void TMySQLDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (!Active()) {
    TDataSet::SetOnFilterRecord(Value);
    return;
  }
  CheckBrowseMode();
  if (static_cast<bool>(Value) != static_cast<bool>(OnFilterRecord()))
    SetFilterHandle(FFuncFilter, Value ? CreateFuncFilter(FuncFilterPriority) : nullptr);
  TDataSet::SetOnFilterRecord(Value);
  if (Filtered()) First();
}

// ---- parent scroll ------------------------------------------------------------------------------

void TMySQLDataSet::CheckParentScroll() {
  if (FParentDataSet == nullptr) return;
  // Compared by the bookmark's bytes: two rows never look alike.
  TBookmark pos;
  if (!FParentDataSet->IsEmpty() && FParentDataSet->ActiveBuffer() != nullptr) {
    pos.resize(static_cast<size_t>(FParentDataSet->BookmarkSize()));
    if (!pos.empty()) FParentDataSet->GetBookmarkData(FParentDataSet->ActiveBuffer(), pos.data());
  }
  if (!FLastParentPos.empty() && FLastParentPos == pos) {
    UpdateCursorPos();
    Resync(TResyncModes{});
  } else {
    First();
    FLastParentPos = pos;
  }
}

}  // namespace tarn
