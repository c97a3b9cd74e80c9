/*
 * Holds the field objects of a dataset: ordered lists that refuse duplicate names, and typed
 * fields that turn a stored value into text, numbers, dates, bytes or variants. A typed getter
 * usually reads the raw buffer with GetData and converts it; a setter converts and checks, then
 * hands a buffer to SetData, which passes it to the dataset. Storing a null pointer means NULL.
 * Blob contents go through dataset streams instead. A field is in at most one list, and a nested
 * field reaches its dataset through its parent. Reader and writer of a class must agree on the
 * buffer layout, which can depend on DataType.
 */
#include "framework/db/Fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/db/DBConsts.h"
#include "framework/db/FieldLists.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringList.h"

namespace tarn {

namespace {

// A zeroed scratch buffer of the field's size (at least one byte).
std::vector<uint8_t> FieldBuffer(const TField* Field) {
  // One byte more than DataSize, so that a text filling the whole buffer still has a zero behind
  // it.
  return std::vector<uint8_t>(static_cast<size_t>(std::max<Integer>(Field->DataSize(), 1)) + 1, 0);
}

// Whole number of a double, rounded half to even; false when it does not fit.
bool RoundToInt64(double v, Int64& out) {
  if (!std::isfinite(v)) return false;
  // nearbyint follows the current rounding mode; in the default one 2.5 becomes 2 and 3.5 becomes
  // 4.
  const double r = std::nearbyint(v);
  // The upper test is >= 2^63 because INT64_MAX has no exact double, while -2^63 has one and is
  // allowed. The test must come before the cast, which is undefined for a value that does not fit.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  out = static_cast<Int64>(r);
  return true;
}

// Builds the largest value of a decimal format, for the limits in range messages. Precision counts
// all digits and Scale those after the point: 6 and 2 give "9999.99", 5 and 0 give "99999", 4 and
// 4 give "0.9999".
String BcdLimitText(Integer Precision, Integer Scale, bool Negative) {
  const Integer intDigits = std::max<Integer>(Precision - Scale, 0);
  String s = Negative ? "-" : "";
  s += intDigits > 0 ? String(static_cast<size_t>(intDigits), '9') : String("0");
  if (Scale > 0) s += "." + String(static_cast<size_t>(Scale), '9');
  return s;
}

}  // namespace

// ---- TFields ----------------------------------------------------------------

TFields::TFields(TDataSetBase* ADataSet, TObjectField* AParentField)
    : FDataSet(ADataSet), FParentField(AParentField) {}

// Both links of a field are cleared before it is freed. Otherwise ~TField would find this list
// through OwnerList and call Remove on it while it is being destroyed.
TFields::~TFields() {
  while (!FList.empty()) {
    TField* f = FList.back();
    FList.pop_back();
    f->FDataSet = nullptr;
    f->FParentField = nullptr;
    FreeOwnedComponent(f);
  }
}

// A list under an object field keeps no dataset of its own but asks the parent, so moving the
// parent to another dataset moves the whole subtree with nothing to update here.
TDataSetBase* TFields::DataSet() const {
  return FParentField != nullptr ? FParentField->DataSet() : FDataSet;
}

void TFields::Add(TField* Field) {
  // Adding a field that is already in this list does nothing, so its position stays.
  if (Field == nullptr || IndexOf(Field) >= 0) return;
  // Checked before the field leaves its old list: a duplicate name raises with the field still
  // where it was. Fields without a name are not compared, so several may stand in one list.
  if (!Field->FieldName().empty()) CheckFieldName(Field->FieldName());
  // A field is in one list at a time.
  if (TFields* old = Field->OwnerList(); old != nullptr) old->Remove(Field);
  FList.push_back(Field);
  // Just one of the two links is set. A nested field has a null FDataSet and finds its dataset
  // through FParentField, and OwnerList relies on this to pick the right list.
  Field->FDataSet = FParentField != nullptr ? nullptr : FDataSet;
  Field->FParentField = FParentField;
  if (TDataSetBase* ds = DataSet(); ds != nullptr && !ds->ComponentState().Contains(csDestroying))
    ds->DataEvent(deFieldListChange, 0);
}

// Takes the field out without freeing it. A field that is not in the list is ignored. The dataset
// is told unless it is being destroyed, when it should no longer react to list changes.
void TFields::Remove(TField* Field) {
  auto it = std::find(FList.begin(), FList.end(), Field);
  if (it == FList.end()) return;
  FList.erase(it);
  Field->FDataSet = nullptr;
  Field->FParentField = nullptr;
  if (TDataSetBase* ds = DataSet(); ds != nullptr && !ds->ComponentState().Contains(csDestroying))
    ds->DataEvent(deFieldListChange, 0);
}

// Frees the fields from the back, with their links cleared first so that ~TField does not call
// Remove. The dataset thus hears of one change at the end instead of one for each field.
void TFields::Clear() {
  while (!FList.empty()) {
    TField* f = FList.back();
    FList.pop_back();
    f->FDataSet = nullptr;
    f->FParentField = nullptr;
    FreeComponent(f);
  }
  if (TDataSetBase* ds = DataSet(); ds != nullptr && !ds->ComponentState().Contains(csDestroying))
    ds->DataEvent(deFieldListChange, 0);
}

// Raises for an index outside 0..Count() - 1, so callers need no null check.
TField* TFields::Fields(Integer Index) const {
  if (Index < 0 || Index >= Count()) DatabaseError(SFieldIndexError, DataSet());
  return FList[static_cast<size_t>(Index)];
}

Integer TFields::IndexOf(const TField* Field) const {
  auto it = std::find(FList.begin(), FList.end(), Field);
  return it == FList.end() ? -1 : static_cast<Integer>(it - FList.begin());
}

// Index is the position the field has afterwards, clamped to the list. For A, B, C, moving A to 9
// is clamped to 2: A is erased, then inserted at 2, giving B, C, A. A field not in the list is
// ignored.
void TFields::SetFieldIndex(TField* Field, Integer Index) {
  const Integer cur = IndexOf(Field);
  if (cur < 0) return;
  Index = std::clamp<Integer>(Index, 0, Count() - 1);
  if (Index == cur) return;
  FList.erase(FList.begin() + cur);
  FList.insert(FList.begin() + Index, Field);
  if (TDataSetBase* ds = DataSet(); ds != nullptr) ds->DataEvent(deFieldListChange, 0);
}

// Ignores case and returns the first match in list order. CheckFieldName uses the same comparison,
// so names that differ only in case count as duplicates.
TField* TFields::FindField(const String& FieldName) const {
  for (TField* f : FList)
    if (SameText(f->FieldName(), FieldName)) return f;
  return nullptr;
}

TField* TFields::FieldByName(const String& FieldName) const {
  TField* f = FindField(FieldName);
  if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, DataSet(), FieldName);
  return f;
}

// The first field with this number, or null. FieldNo is not checked for duplicates when a field is
// added.
TField* TFields::FieldByNumber(Integer FieldNo) const {
  for (TField* f : FList)
    if (f->FieldNo() == FieldNo) return f;
  return nullptr;
}

// Appends the named fields to List in the order of FieldNames; what List already holds stays. An
// unknown name raises, and the fields found before it have then been appended already.
void TFields::GetFieldList(std::vector<TField*>& List, const String& FieldNames) const {
  TDataSetBase* ds = DataSet();
  // Only the dataset's own top-level list asks the dataset to look names up; a nested or detached
  // list searches itself.
  const bool viaDataSet = ds != nullptr && FParentField == nullptr && ds->Fields() == this;
  // Without a ';' the text is a single name and nothing can be split. With one, a field whose own
  // name holds ';' is refused here, before the loop below could cut that name into pieces and look
  // for the wrong fields.
  if (FieldNames.find(';') != String::npos) {
    std::vector<String> names;
    for (const TField* f : FList) names.push_back(f->FieldName());
    CheckFieldListNames(FieldNames, names, "a list of field names", ds);
  }
  Integer pos = 1;
  while (pos <= static_cast<Integer>(FieldNames.size())) {
    const String name = ExtractFieldName(FieldNames, pos);
    // ExtractFieldName has moved pos on, so an empty piece is skipped without ending the loop.
    if (name.empty()) continue;
    List.push_back(viaDataSet ? ds->FieldByName(name) : FieldByName(name));
  }
}

void TFields::GetFieldNames(TStrings* List) const {
  List->BeginUpdate();
  List->Clear();
  for (TField* f : FList) List->Add(f->FieldName());
  List->EndUpdate();
}

void TFields::CheckFieldName(const String& FieldName) const {
  if (FindField(FieldName) != nullptr) DatabaseErrorFmt(SDuplicateFieldName, DataSet(), FieldName);
}

// For a field about to be put in this list or already in it: finding the field itself is no clash.
// FindField returns the first match only, which is enough while the names in the list are
// distinct.
void TFields::CheckFieldNameOrSelf(const TField* Field) const {
  if (Field->FieldName().empty()) return;
  TField* other = FindField(Field->FieldName());
  if (other != nullptr && other != Field)
    DatabaseErrorFmt(SDuplicateFieldName, DataSet(), Field->FieldName());
}

// The list is thrown away; GetFieldList is called for the errors it raises on unknown or split
// names.
void TFields::CheckFieldNames(const String& FieldNames) const {
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
}

// ---- TField -------------------------------------------------------------------

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// Leaves its list on destruction, so the list holds no dangling pointer. When the list itself
// frees the field, the links are already null and nothing happens here.
TField::~TField() {
  if (TFields* list = OwnerList(); list != nullptr) list->Remove(this);
}

// The parent is asked first, matching the way TFields::Add sets the links. Null means that the
// field is in no list.
TFields* TField::OwnerList() const {
  if (FParentField != nullptr) return FParentField->Fields();
  if (FDataSet != nullptr) return FDataSet->Fields();
  return nullptr;
}

TDataSetBase* TField::DataSet() const {
  return FParentField != nullptr ? FParentField->DataSet() : FDataSet;
}

// Moves the field to the top-level list of ADataSet, also out of a parent field; null just takes
// it out of its list.
void TField::SetDataSet(TDataSetBase* ADataSet) {
  if (FParentField == nullptr && ADataSet == FDataSet) return;
  // The new list is checked before the old one is left, so a duplicate name raises without
  // detaching the field.
  if (ADataSet != nullptr) ADataSet->Fields()->CheckFieldNameOrSelf(this);
  if (TFields* list = OwnerList(); list != nullptr) list->Remove(this);
  if (ADataSet != nullptr) ADataSet->Fields()->Add(this);
}

// Same order as in SetDataSet: check the new list, leave the old, join the new. A null AField
// detaches the field and does not put it in the dataset's own list.
void TField::SetParentField(TObjectField* AField) {
  if (AField == FParentField) return;
  if (AField != nullptr) AField->Fields()->CheckFieldNameOrSelf(this);
  if (TFields* list = OwnerList(); list != nullptr) list->Remove(this);
  if (AField != nullptr) AField->Fields()->Add(this);
}

Integer TField::Index() const {
  TFields* list = OwnerList();
  return list != nullptr ? list->IndexOf(this) : -1;
}

void TField::SetIndex(Integer Value) {
  if (TFields* list = OwnerList(); list != nullptr) list->SetFieldIndex(this, Value);
}

// Changes the type within what the class accepts. AcceptsType guards the buffer layout: a type
// whose values are stored in another form would make the getters misread the bytes.
void TField::SetFieldType(TFieldType Value) {
  if (Value == FDataType) return;
  if (!AcceptsType(Value))
    DatabaseErrorFmt(SFieldTypeMismatch, DataSet(), DisplayName(), FieldTypeNames[FDataType],
                     FieldTypeNames[Value]);
  FDataType = Value;
}

void TField::SetFieldName(const String& Value) {
  if (Value == FFieldName) return;
  // A change of case alone is not checked, since the field would find its own old name: "Name" to
  // "NAME" must be allowed.
  if (TFields* list = OwnerList(); list != nullptr && !SameText(Value, FFieldName))
    list->CheckFieldName(Value);
  FFieldName = Value;
  if (TDataSetBase* ds = DataSet(); ds != nullptr) ds->DataEvent(deFieldListChange, 0);
}

void TField::SetSize(Integer Value) {
  // Zero is allowed. What Size counts depends on the class: characters for text, decimal places
  // for BCD, bytes for binary.
  if (Value < 0) DatabaseError(SInvalidFieldSize, DataSet());
  FSize = Value;
}

// A top-level field's full name is its plain name. For a nested one the dataset builds the name,
// and DefaultFieldFullName serves while there is no dataset.
String TField::FullName() const {
  if (FParentField == nullptr) return FFieldName;
  if (TDataSetBase* ds = DataSet(); ds != nullptr) return ds->GetFieldFullName(this);
  return DefaultFieldFullName(this);
}

// The lookup dataset is not owned. Registering with FreeNotification lets Notification clear the
// pointer when that dataset is destroyed; the old registration is dropped first so that it cannot
// outlive the link.
void TField::SetLookupDataSet(TDataSetBase* Value) {
  if (Value == FLookupDataSet) return;
  if (FLookupDataSet != nullptr) FLookupDataSet->RemoveFreeNotification(this);
  FLookupDataSet = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
  TComponent::Notification(AComponent, Operation);
}

// A field is writable only when the whole chain is: its own flags and kind, then each parent
// field, then the dataset. A field without a dataset is not writable.
bool TField::CanModify() const {
  if (FReadOnly || FFieldKind == fkLookup || FFieldKind == fkAggregate) return false;
  if (FParentField != nullptr && !FParentField->CanModify()) return false;
  TDataSetBase* ds = DataSet();
  return ds != nullptr && ds->CanModify();
}

bool TField::IsIndexField() const {
  TDataSetBase* ds = DataSet();
  return ds != nullptr && ds->GetIsIndexField(this);
}

void TField::FocusControl() {
  // The field's address travels as the event's integer argument, so a receiver has to cast it back
  // to TField*.
  if (TDataSetBase* ds = DataSet(); ds != nullptr) ds->DataEvent(deFocusControl, reinterpret_cast<NativeInt>(this));
}

namespace {

// Kept out of line and marked cold so that the reading path in GetOtherData, which calls it, does
// not carry the code for building the message.
[[noreturn, gnu::noinline, gnu::cold]] void NoDataSet(const TField* Field) {
  DatabaseErrorFmt(SDataSetMissing, nullptr, Field->DisplayName());
}

}  // namespace

// Returns false for NULL. Buffer may be null to ask only whether there is a value; otherwise it
// must have room for DataSize() bytes.
bool TField::GetOtherData(void* Buffer, bool NativeFormat) const {
  // While Validate runs OnValidate, reads come from the value being stored rather than from the
  // dataset, so the handler sees the new value through the usual getters. A null FValueBuffer then
  // means that NULL is being stored.
  if (FValidating) {
    if (FValueBuffer == nullptr) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, FValueBuffer, static_cast<size_t>(DataSize()));
    return true;
  }
  TDataSetBase* ds = DataSet();
  if (ds == nullptr) NoDataSet(this);
  return ds->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
}

// Hands Buffer to the dataset and keeps it in FValueBuffer meanwhile, so that a Validate call
// during SetFieldData can show it to the handler. The pointer is borrowed for the duration of the
// call only.
void TField::SetData(const void* Buffer, bool NativeFormat) {
  TDataSetBase* ds = DataSet();
  if (ds == nullptr) DatabaseErrorFmt(SDataSetMissing, nullptr, DisplayName());
  // The previous pointer is put back on both ways out. Without that, a nested SetData or an
  // exception would leave FValueBuffer pointing at a caller's local buffer that is gone.
  const void* saved = FValueBuffer;
  FValueBuffer = Buffer;
  try {
    ds->SetFieldData(this, Buffer, NativeFormat);
  } catch (...) {
    FValueBuffer = saved;
    throw;
  }
  FValueBuffer = saved;
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

// Null and Empty both store NULL here, so the SetVarValue overrides need not handle them.
void TField::SetAsVariant(const Variant& Value) {
  if (VarIsNull(Value) || VarIsEmpty(Value))
    Clear();
  else
    SetVarValue(Value);
}

// Old, new and current values come from the dataset, which reads the field as it stands in the
// given state. Without a dataset each of these accessors raises.
Variant TField::OldValue() const {
  TDataSetBase* ds = DataSet();
  if (ds == nullptr) DatabaseErrorFmt(SDataSetMissing, nullptr, DisplayName());
  return ds->GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const {
  TDataSetBase* ds = DataSet();
  if (ds == nullptr) DatabaseErrorFmt(SDataSetMissing, nullptr, DisplayName());
  return ds->GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

void TField::SetNewValue(const Variant& Value) {
  TDataSetBase* ds = DataSet();
  if (ds == nullptr) DatabaseErrorFmt(SDataSetMissing, nullptr, DisplayName());
  ds->SetStateFieldValue(dsNewValue, this, Value);
}

Variant TField::CurValue() const {
  TDataSetBase* ds = DataSet();
  if (ds == nullptr) DatabaseErrorFmt(SDataSetMissing, nullptr, DisplayName());
  return ds->GetStateFieldValue(dsCurValue, const_cast<TField*>(this));
}

// A null source clears the field and another field is copied through a Variant, so the two may be
// of different classes as long as the target's SetVarValue can convert the value. Other sources go
// to the base class.
void TField::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    Clear();
    return;
  }
  if (auto* f = dynamic_cast<const TField*>(Source)) {
    SetAsVariant(f->AsVariant());
    return;
  }
  TPersistent::Assign(Source);
}

void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  const void* saved = FValueBuffer;
  // A buffer already set by SetData is kept; Buffer is used only when Validate is called outside
  // of one, or while NULL is being stored.
  if (FValueBuffer == nullptr) FValueBuffer = Buffer;
  FValidating = true;
  try {
    OnValidate(this);
  } catch (...) {
    FValidating = false;
    FValueBuffer = saved;
    throw;
  }
  FValidating = false;
  FValueBuffer = saved;
}

// A width that was set wins. Otherwise the four text types listed use their Size, and the rest,
// ftGuid included, use 10.
Integer TField::DisplayWidth() const {
  if (FDisplayWidthSet) return FDisplayWidth;
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
      return FSize;
    default:
      return 10;
  }
}

// A handler replaces the conversion altogether: text starts empty, and what the handler leaves in
// it is the result.
String TField::GetText(bool ForDisplay) const {
  if (!OnGetText) return AsString();
  String text;
  OnGetText(const_cast<TField*>(this), text, ForDisplay);
  return text;
}

// The counterpart of GetText: with a handler set, nothing is stored unless the handler does it.
void TField::SetText(const String& Value) {
  if (OnSetText)
    OnSetText(this, Value);
  else
    SetAsString(Value);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

// Must not return: the getters below that call it have no return statement of their own.
void TField::AccessError(const char* TypeName) const {
  DatabaseErrorFmt(SFieldAccessError, nullptr, DisplayName(), TypeName);
}

void TField::RangeError(const String& Value, const String& Min, const String& Max) const {
  DatabaseErrorFmt(SFieldRangeError, nullptr, Value, DisplayName(), Min, Max);
}

// Defaults for the conversions a field class does not support: each raises, naming the type that
// was asked for. A derived class overrides the ones it can serve, so a missing override shows up
// as an access error at run time.
String TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(const String&) { AccessError("String"); }
Integer TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(Integer) { AccessError("Integer"); }
Int64 TField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeIntValue(Int64) { AccessError("LargeInt"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
Currency TField::GetAsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrencyValue(Currency) { AccessError("Currency"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
TBcd TField::GetAsBCD() const { AccessError("BCD"); }
void TField::SetAsBCDValue(const TBcd&) { AccessError("BCD"); }
TSQLTimeStamp TField::GetAsSQLTimeStamp() const { AccessError("SQLTimeStamp"); }
void TField::SetAsSQLTimeStampValue(const TSQLTimeStamp&) { AccessError("SQLTimeStamp"); }
TBytes TField::GetAsBytes() const { AccessError("Bytes"); }
void TField::SetAsBytesValue(const TBytes&) { AccessError("Bytes"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

// ---- TStringField ---------------------------------------------------------------

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  SetSize(20);
}

bool TStringField::AcceptsType(TFieldType Value) const {
  return Value == ftString || Value == ftFixedChar || Value == ftGuid;
}

// Fixed length is not stored as a flag but read off the data type.
bool TStringField::FixedChar() const {
  return DataType() == ftFixedChar || DataType() == ftFixedWideChar;
}

// Switches between the fixed and the varying type and keeps narrow or wide as it was. It goes
// through SetFieldType, so a class that does not accept the resulting type raises.
void TStringField::SetFixedChar(bool Value) {
  const bool wide = DataType() == ftWideString || DataType() == ftFixedWideChar;
  if (wide)
    SetFieldType(Value ? ftFixedWideChar : ftWideString);
  else
    SetFieldType(Value ? ftFixedChar : ftString);
}

String TStringField::GetAsString() const {
  // Read for every value of every row: a short field's buffer lives on the stack.
  constexpr size_t kStack = 1024;
  // One byte beyond DataSize as in FieldBuffer. A DataSize of 1023 needs 1024 bytes and still uses
  // the stack; 1024 needs 1025 and goes to the heap.
  const size_t need = static_cast<size_t>(std::max<Integer>(DataSize(), 1)) + 1;
  if (need <= kStack) {
    uint8_t buf[kStack];
    // Clears just the bytes that can be used, not the whole 1024, as this runs for each value
    // read.
    std::memset(buf, 0, need);
    if (!GetData(buf)) return String();
    return ReadTextBuffer(buf, Size());
  }
  auto buf = FieldBuffer(this);
  if (!GetData(buf.data())) return String();
  return ReadTextBuffer(buf.data(), Size());
}

// An empty string is passed on as a value, not as NULL, unlike in the numeric and date fields,
// where empty text clears the field.
void TStringField::SetAsStringValue(const String& Value) {
  // A value to be posted is stored whole or refused; key buffers, filters
  // and calculated values keep the buffer's cut to Size characters.
  if (const TDataSetBase* ds = DataSet();
      ds != nullptr && (ds->State() == dsEdit || ds->State() == dsInsert) &&
      Utf8Length(Value) > static_cast<size_t>(std::max<Integer>(Size(), 0)))
    DatabaseErrorFmt(SFieldValueTooLong, nullptr, DisplayName(), Size());
  auto buf = FieldBuffer(this);
  WriteTextBuffer(buf.data(), Size(), Value);
  SetData(buf.data());
}

// The numeric, date and decimal accessors go through the text form. A NULL reaches the parsers as
// an empty string, because GetAsString returns that for it.
Integer TStringField::GetAsInteger() const { return StrToInt(GetAsString()); }
void TStringField::SetAsIntegerValue(Integer Value) { SetAsStringValue(IntToStr(Value)); }
Int64 TStringField::GetAsLargeInt() const { return StrToInt64(GetAsString()); }
void TStringField::SetAsLargeIntValue(Int64 Value) { SetAsStringValue(IntToStr(Value)); }
double TStringField::GetAsFloat() const { return StrToFloat(GetAsString()); }
void TStringField::SetAsFloatValue(double Value) { SetAsStringValue(FloatToStr(Value)); }
Currency TStringField::GetAsCurrency() const { return StrToCurr(GetAsString()); }
void TStringField::SetAsCurrencyValue(Currency Value) { SetAsStringValue(CurrToStr(Value)); }

// Looks at the first letter only: "True", "yes" and "Y" are true, while "1", an empty text and
// NULL are false.
bool TStringField::GetAsBoolean() const {
  const String s = GetAsString();
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsBooleanValue(bool Value) { SetAsStringValue(Value ? "T" : "F"); }
TDateTime TStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
void TStringField::SetAsDateTimeValue(TDateTime Value) { SetAsStringValue(DateTimeToStr(Value)); }
TBcd TStringField::GetAsBCD() const { return StrToBcd(GetAsString()); }
void TStringField::SetAsBCDValue(const TBcd& Value) { SetAsStringValue(BcdToStr(Value)); }
TSQLTimeStamp TStringField::GetAsSQLTimeStamp() const { return StrToSQLTimeStamp(GetAsString()); }
void TStringField::SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) {
  SetAsStringValue(SQLTimeStampToStr("", Value));
}

// The bytes of the stored text as they are, without a terminator or padding.
TBytes TStringField::GetAsBytes() const {
  const String s = GetAsString();
  return TBytes(s.begin(), s.end());
}

void TStringField::SetAsBytesValue(const TBytes& Value) {
  SetAsStringValue(String(Value.begin(), Value.end()));
}

Variant TStringField::GetAsVariant() const { return Variant::FromString(GetAsString()); }
// The value is turned into text first, so the length check in SetAsStringValue applies to numbers
// and dates too.
void TStringField::SetVarValue(const Variant& Value) { SetAsStringValue(VarToStr(Value)); }

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner) {
  SetDataType(ftWideString);
}

// Replaces the narrow set rather than extending it: a wide field cannot be switched to ftString,
// nor a TStringField to ftWideString.
bool TWideStringField::AcceptsType(TFieldType Value) const {
  return Value == ftWideString || Value == ftFixedWideChar;
}

// ---- TIntegerField and family --------------------------------------------------------

TIntegerField::TIntegerField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftInteger); }

// Smallint and Word use 16-bit buffers that differ in sign, so neither can change its type.
// Integer, AutoInc and Largeint share one 64-bit layout and may be exchanged.
bool TIntegerField::AcceptsType(TFieldType Value) const {
  switch (DataType()) {
    case ftSmallint: return Value == ftSmallint;
    case ftWord: return Value == ftWord;
    default: return Value == ftInteger || Value == ftAutoInc || Value == ftLargeint;
  }
}

namespace {

// ReadInt's body, inlined into the getters that every integer read takes.
inline bool ReadIntValue(const TIntegerField& Field, Int64& Value) {
  uint8_t buf[8] = {};
  if (!Field.GetData(buf)) {
    Value = 0;
    return false;
  }
  // The widths must match those in WriteInt: two bytes for ftSmallint and ftWord, eight for the
  // others, ftInteger included.
  switch (Field.DataType()) {
    case ftSmallint: Value = FieldBufRead<int16_t>(buf); break;
    case ftWord: Value = FieldBufRead<uint16_t>(buf); break;
    default: Value = FieldBufRead<Int64>(buf); break;
  }
  return true;
}

}  // namespace

bool TIntegerField::ReadInt(Int64& Value) const { return ReadIntValue(*this, Value); }

// The point where the signed integer setters meet: it applies the limits, then writes in the width
// of the type.
void TIntegerField::WriteInt(Int64 Value) {
  Int64 lo = TypeMin(), hi = TypeMax();
  // Both limits at 0 mean that none is set, and the range of the type alone counts. Otherwise the
  // field's limits narrow that range and cannot widen it: with 0 and 100, a value of 101 raises.
  if (FMinValue != 0 || FMaxValue != 0) {
    lo = std::max(lo, FMinValue);
    hi = std::min(hi, FMaxValue);
  }
  // Has to come before the casts below, which would silently wrap: 40000 as int16_t becomes
  // -25536.
  if (Value < lo || Value > hi) RangeError(IntToStr(Value), IntToStr(lo), IntToStr(hi));
  uint8_t buf[8] = {};
  switch (DataType()) {
    case ftSmallint: FieldBufWrite(buf, static_cast<int16_t>(Value)); break;
    case ftWord: FieldBufWrite(buf, static_cast<uint16_t>(Value)); break;
    default: FieldBufWrite(buf, Value); break;
  }
  SetData(buf);
}

String TIntegerField::GetAsString() const {
  Int64 v;
  return ReadInt(v) ? IntToStr(v) : String();
}

// Empty text stores NULL, not 0.
void TIntegerField::SetAsStringValue(const String& Value) {
  if (Value.empty())
    Clear();
  else
    WriteInt(StrToInt64(Value));
}

Integer TIntegerField::GetAsInteger() const {
  Int64 v;
  ReadIntValue(*this, v);
  // ftInteger and ftAutoInc values are held in 64 bits as well, so the check is needed for them
  // and not just for ftLargeint. NULL reads as 0.
  if (v < INT32_MIN || v > INT32_MAX)
    RangeError(IntToStr(v), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<Integer>(v);
}

void TIntegerField::SetAsIntegerValue(Integer Value) { WriteInt(Value); }

Int64 TIntegerField::GetAsLargeInt() const {
  Int64 v;
  ReadIntValue(*this, v);
  return v;
}

void TIntegerField::SetAsLargeIntValue(Int64 Value) { WriteInt(Value); }

// Calls the virtual GetAsLargeInt. Beyond 2^53 a double can no longer hold each whole number, so
// large values may come back rounded.
double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

void TIntegerField::SetAsFloatValue(double Value) {
  Int64 v;
  // Catches NaN, infinities and values beyond 64 bits, which could not be cast; the limits of the
  // type and the field are left to WriteInt.
  if (!RoundToInt64(Value, v)) RangeError(FloatToStr(Value), IntToStr(TypeMin()), IntToStr(TypeMax()));
  WriteInt(v);
}

Currency TIntegerField::GetAsCurrency() const { return Currency::FromInt64(GetAsLargeInt()); }
void TIntegerField::SetAsCurrencyValue(Currency Value) { WriteInt(Value.Round()); }
TBcd TIntegerField::GetAsBCD() const { return StrToBcd(IntToStr(GetAsLargeInt())); }

// Brings the value to a whole number of at most 64 digits and then parses its text: 64 digits can
// exceed an Int64, and TryStrToInt64 reports that instead of wrapping.
void TIntegerField::SetAsBCDValue(const TBcd& Value) {
  TBcd whole;
  if (!NormalizeBcd(Value, whole, 64, 0))
    RangeError(BcdToStr(Value), IntToStr(TypeMin()), IntToStr(TypeMax()));
  Int64 v;
  if (!TryStrToInt64(BcdToStr(whole), v))
    RangeError(BcdToStr(Value), IntToStr(TypeMin()), IntToStr(TypeMax()));
  WriteInt(v);
}

// The variant's type follows DataType: ftLargeint gives an Int64 even for 5, while ftInteger and
// ftAutoInc give an Integer and change to Int64 only for a value outside 32 bits.
Variant TIntegerField::GetAsVariant() const {
  Int64 v;
  ReadInt(v);
  switch (DataType()) {
    case ftSmallint: return Variant::FromSmallInt(static_cast<SmallInt>(v));
    case ftWord: return Variant::FromWord(static_cast<Word>(v));
    case ftLargeint: return Variant::FromInt64(v);
    default:
      return v >= INT32_MIN && v <= INT32_MAX ? Variant::FromInteger(static_cast<Integer>(v))
                                              : Variant::FromInt64(v);
  }
}

void TIntegerField::SetVarValue(const Variant& Value) {
  if (VarIsStr(Value))
    SetAsStringValue(Value.AsString());
  else if (VarIsFloat(Value) && VarType(Value) != varCurrency)
    SetAsFloatValue(Value.AsDouble());
  else
    WriteInt(Value.AsInt64());
}

TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftSmallint); }
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftWord); }

TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftAutoInc);
  SetAutoGenerateValue(arAutoInc);
}

TLargeintField::TLargeintField(TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftLargeint); }

// The same eight bytes as in ReadInt, taken as unsigned: a stored bit pattern of -1 reads as
// 18446744073709551615. NULL gives 0 and false.
bool TLargeintField::ReadUInt(UInt64& Value) const {
  Int64 v;
  const bool r = ReadInt(v);
  Value = static_cast<UInt64>(v);
  return r;
}

void TLargeintField::WriteUInt(UInt64 Value) {
  // Within the signed range the limits of the field apply as for any value.
  if (Value <= static_cast<UInt64>(INT64_MAX)) {
    WriteInt(static_cast<Int64>(Value));
    return;
  }
  // A value above INT64_MAX does not fit WriteInt's signed argument, so its bits are written here
  // in the same eight-byte layout.
  uint8_t buf[8] = {};
  FieldBufWrite(buf, Value);
  SetData(buf);
}

// The unsigned form needs its own parser, since texts from "9223372036854775808" to
// "18446744073709551615" do not fit the Int64 that the inherited method uses.
void TLargeintField::SetAsStringValue(const String& Value) {
  if (!FUnsigned || Value.empty()) {
    TIntegerField::SetAsStringValue(Value);
    return;
  }
  UInt64 v = 0;
  if (!TryStrToUInt64(Value, v)) {
    // A negative number is out of range; anything else is not a number.
    Int64 s = 0;
    if (TryStrToInt64(Value, s)) RangeError(Value, "0", "18446744073709551615");
    // Called for the conversion error it raises, as the same text has just been refused by
    // TryStrToUInt64.
    v = StrToUInt64(Value);
  }
  WriteUInt(v);
}

void TLargeintField::SetAsLargeIntValue(Int64 Value) {
  // Without this check -1 would be stored as its bit pattern and read back as
  // 18446744073709551615.
  if (FUnsigned && Value < 0) RangeError(IntToStr(Value), "0", "18446744073709551615");
  TIntegerField::SetAsLargeIntValue(Value);
}

// An unsigned variant is written directly, since AsInt64 could not hold its upper half. Other
// whole numbers take SetAsLargeIntValue for its check of the sign. Text goes to the base class,
// whose call of the virtual SetAsStringValue comes back to the unsigned parser above.
void TLargeintField::SetVarValue(const Variant& Value) {
  if (FUnsigned && VarType(Value) == varUInt64) {
    WriteUInt(Value.AsUInt64());
    return;
  }
  if (FUnsigned && !VarIsStr(Value) && !VarIsFloat(Value)) {
    SetAsLargeIntValue(Value.AsInt64());
    return;
  }
  TIntegerField::SetVarValue(Value);
}

String TLargeintField::GetAsString() const {
  if (!FUnsigned) return TIntegerField::GetAsString();
  UInt64 v;
  return ReadUInt(v) ? IntToStr(v) : String();
}

// An unsigned value cannot lie below the range, so only the upper bound is tested. The test comes
// before the cast, as 4294967295 would otherwise turn into -1.
Integer TLargeintField::GetAsInteger() const {
  if (!FUnsigned) return TIntegerField::GetAsInteger();
  UInt64 v;
  ReadUInt(v);
  if (v > static_cast<UInt64>(INT32_MAX)) RangeError(IntToStr(v), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<Integer>(v);
}

// For an unsigned field a value from 2^63 up raises instead of coming out negative.
Int64 TLargeintField::GetAsLargeInt() const {
  if (!FUnsigned) {
    Int64 v;
    ReadIntValue(*this, v);
    return v;
  }
  UInt64 v;
  ReadUInt(v);
  if (v > static_cast<UInt64>(INT64_MAX)) RangeError(IntToStr(v), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  return static_cast<Int64>(v);
}

// The inherited version goes through GetAsLargeInt, which raises above INT64_MAX; reading the
// unsigned value directly covers the full range.
double TLargeintField::GetAsFloat() const {
  if (!FUnsigned) return TIntegerField::GetAsFloat();
  UInt64 v;
  ReadUInt(v);
  return static_cast<double>(v);
}

Currency TLargeintField::GetAsCurrency() const {
  if (!FUnsigned) return TIntegerField::GetAsCurrency();
  return Currency::FromInt64(GetAsLargeInt());
}

// Goes through text, which carries all twenty digits of the largest unsigned value exactly; a
// double would round it.
TBcd TLargeintField::GetAsBCD() const {
  if (!FUnsigned) return TIntegerField::GetAsBCD();
  UInt64 v;
  ReadUInt(v);
  return StrToBcd(IntToStr(v));
}

Variant TLargeintField::GetAsVariant() const {
  if (!FUnsigned) return TIntegerField::GetAsVariant();
  UInt64 v;
  if (!ReadUInt(v)) return Null();
  return Variant::FromUInt64(v);
}

// ---- TFloatField ------------------------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftFloat); }

// Both types are stored as the same eight-byte double, so switching between them leaves the buffer
// readable.
bool TFloatField::AcceptsType(TFieldType Value) const { return Value == ftFloat || Value == ftCurrency; }

// NULL reads as 0. Code that must tell the two apart has to ask IsNull or AsString.
double TFloatField::GetAsFloat() const {
  uint8_t buf[8] = {};
  return GetData(buf) ? FieldBufRead<double>(buf) : 0.0;
}

void TFloatField::SetAsFloatValue(double Value) {
  uint8_t buf[8];
  FieldBufWrite(buf, Value);
  SetData(buf);
}

// Reads the buffer itself instead of calling GetAsFloat, so that NULL gives an empty text and not
// "0".
String TFloatField::GetAsString() const {
  uint8_t buf[8] = {};
  return GetData(buf) ? FloatToStr(FieldBufRead<double>(buf)) : String();
}

void TFloatField::SetAsStringValue(const String& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsFloatValue(StrToFloat(Value));
}

Integer TFloatField::GetAsInteger() const {
  const double d = GetAsFloat();
  Int64 v;
  // v is set only when RoundToInt64 succeeds; the order of the || terms keeps it from being read
  // otherwise. Halves go to the even neighbour, so 2.5 reads as 2.
  if (!RoundToInt64(d, v) || v < INT32_MIN || v > INT32_MAX)
    RangeError(FloatToStr(d), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<Integer>(v);
}

void TFloatField::SetAsIntegerValue(Integer Value) { SetAsFloatValue(Value); }

Int64 TFloatField::GetAsLargeInt() const {
  const double d = GetAsFloat();
  Int64 v;
  if (!RoundToInt64(d, v)) RangeError(FloatToStr(d), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  return v;
}

// A double has 53 bits of precision, so a larger Int64 may be stored as a nearby value.
void TFloatField::SetAsLargeIntValue(Int64 Value) { SetAsFloatValue(static_cast<double>(Value)); }
Currency TFloatField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
void TFloatField::SetAsCurrencyValue(Currency Value) { SetAsFloatValue(Value.ToDouble()); }

TBcd TFloatField::GetAsBCD() const {
  if (IsNull()) return TBcd{};
  return DoubleToBcd(GetAsFloat());
}

void TFloatField::SetAsBCDValue(const TBcd& Value) { SetAsFloatValue(BcdToDouble(Value)); }
Variant TFloatField::GetAsVariant() const { return Variant::FromDouble(GetAsFloat()); }

void TFloatField::SetVarValue(const Variant& Value) {
  if (VarIsStr(Value))
    SetAsStringValue(Value.AsString());
  else
    SetAsFloatValue(Value.AsDouble());
}

TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
  SetCurrency(true);
}

// ---- TBCDField -------------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftBCD);
  SetSize(4);
}

bool TBCDField::AcceptsType(TFieldType Value) const { return Value == ftBCD; }

// The buffer holds a TBcd byte for byte. It is copied out, since a byte array need not be aligned
// for the structure. NULL gives a default TBcd and false.
bool TBCDField::ReadBcd(TBcd& Value) const {
  uint8_t buf[sizeof(TBcd)] = {};
  if (!GetData(buf)) {
    Value = TBcd{};
    return false;
  }
  std::memcpy(&Value, buf, sizeof Value);
  return true;
}

TBcd TBCDField::GetAsBCD() const {
  TBcd v;
  ReadBcd(v);
  return v;
}

// Fits the value to Size places and the allowed number of digits before storing it. The other
// setters of this class end here, so the limit holds for text, floats and integers as well.
void TBCDField::SetAsBCDValue(const TBcd& Value) {
  const Integer places = Size();
  Integer prec = FPrecision > 0 ? FPrecision : MaxFMTBcdFractionSize;
  // A precision of 0 means the largest supported, and one smaller than Size is raised to it:
  // precision 2 with 4 places becomes 4, leaving no integer digits, and the error then names
  // -0.9999 and 0.9999 as limits.
  prec = std::clamp<Integer>(std::max(prec, places), 1, MaxFMTBcdFractionSize);
  TBcd norm;
  if (!NormalizeBcd(Value, norm, static_cast<Word>(prec), static_cast<Word>(places)))
    RangeError(BcdToStr(Value), BcdLimitText(prec, places, true), BcdLimitText(prec, places, false));
  uint8_t buf[sizeof(TBcd)];
  std::memcpy(buf, &norm, sizeof norm);
  SetData(buf);
}

String TBCDField::GetAsString() const {
  TBcd v;
  return ReadBcd(v) ? BcdToStr(v) : String();
}

void TBCDField::SetAsStringValue(const String& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsBCDValue(StrToBcd(Value));
}

// Reduces the value to a whole number of up to 64 digits and parses its text, so that one too
// large for 64 bits raises rather than wraps. NULL gives 0.
Int64 TBCDField::GetAsLargeInt() const {
  TBcd v, whole;
  if (!ReadBcd(v)) return 0;
  Int64 r = 0;
  if (!NormalizeBcd(v, whole, 64, 0) || !TryStrToInt64(BcdToStr(whole), r))
    RangeError(BcdToStr(v), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  return r;
}

Integer TBCDField::GetAsInteger() const {
  const Int64 v = GetAsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) RangeError(IntToStr(v), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<Integer>(v);
}

void TBCDField::SetAsIntegerValue(Integer Value) { SetAsBCDValue(IntegerToBcd(Value)); }
// Text keeps all digits of a 64-bit value, and IntegerToBcd above serves the 32-bit setter only.
void TBCDField::SetAsLargeIntValue(Int64 Value) { SetAsBCDValue(StrToBcd(IntToStr(Value))); }

double TBCDField::GetAsFloat() const {
  TBcd v;
  return ReadBcd(v) ? BcdToDouble(v) : 0.0;
}

void TBCDField::SetAsFloatValue(double Value) { SetAsBCDValue(DoubleToBcd(Value)); }

Currency TBCDField::GetAsCurrency() const {
  TBcd v;
  Currency c;
  if (!ReadBcd(v)) return c;
  // A decimal can be far larger than a Currency, so a failed conversion raises with the Currency
  // limits. NULL has already returned the default value.
  if (!BCDToCurr(v, c)) RangeError(BcdToStr(v), CurrToStr(MinCurrency), CurrToStr(MaxCurrency));
  return c;
}

void TBCDField::SetAsCurrencyValue(Currency Value) { SetAsBCDValue(StrToBcd(CurrToStr(Value))); }

Variant TBCDField::GetAsVariant() const {
  TBcd v;
  ReadBcd(v);
  Currency c;
  // Currency is used only when nothing is lost: the result is turned back and compared. 1.2345
  // fits its four decimals and is returned as Currency, while 1.23456 does not survive the way
  // back and is returned as text.
  if (BCDToCurr(v, c) && BcdCompare(StrToBcd(CurrToStr(c)), v) == 0) return Variant::FromCurrency(c);
  return Variant::FromString(BcdToStr(v));
}

// Currency is tested first so that it goes over as exact decimal text and not through a double.
// Dates count as floats here, being day numbers. What is left is read as a whole number.
void TBCDField::SetVarValue(const Variant& Value) {
  const TVarType t = VarType(Value);
  if (t == varCurrency)
    SetAsCurrencyValue(Value.AsCurrency());
  else if (VarIsStr(Value))
    SetAsStringValue(Value.AsString());
  else if (t == varDouble || t == varSingle || t == varDate)
    SetAsFloatValue(Value.AsDouble());
  else
    SetAsLargeIntValue(Value.AsInt64());
}

// The base constructor has already set ftBCD and 4 places; both are replaced. Fifteen digits with
// 8 places leave 7 before the point, so the largest value is 9999999.99999999.
TFMTBCDField::TFMTBCDField(TComponent* AOwner) : TBCDField(AOwner) {
  SetDataType(ftFMTBcd);
  SetSize(8);
  SetPrecision(15);
}

bool TFMTBCDField::AcceptsType(TFieldType Value) const { return Value == ftFMTBcd; }

// Text in each case, without trying Currency as the base class does, so the variant's type does
// not vary from row to row.
Variant TFMTBCDField::GetAsVariant() const {
  TBcd v;
  ReadBcd(v);
  return Variant::FromString(BcdToStr(v));
}

// ---- TBooleanField ---------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

// Splits at the first ';': "Yes;No" gives the texts Yes and No, "A;B;C" gives A and "B;C". Without
// a ';' the whole value is the true text and the false text is empty.
void TBooleanField::SetDisplayValues(const String& Value) {
  FDisplayValues = Value;
  const auto p = Value.find(';');
  if (p == String::npos) {
    FTrueText = Value;
    FFalseText.clear();
  } else {
    FTrueText = Value.substr(0, p);
    FFalseText = Value.substr(p + 1);
  }
}

// Stored as a 16-bit word, any nonzero value of which is true; NULL reads as false.
bool TBooleanField::GetAsBoolean() const {
  uint8_t buf[2] = {};
  return GetData(buf) && FieldBufRead<uint16_t>(buf) != 0;
}

void TBooleanField::SetAsBooleanValue(bool Value) {
  uint8_t buf[2];
  FieldBufWrite(buf, static_cast<uint16_t>(Value ? 1 : 0));
  SetData(buf);
}

String TBooleanField::GetAsString() const {
  uint8_t buf[2] = {};
  if (!GetData(buf)) return String();
  return FieldBufRead<uint16_t>(buf) != 0 ? FTrueText : FFalseText;
}

void TBooleanField::SetAsStringValue(const String& Value) {
  if (Value.empty()) {
    // Empty text means whichever value is shown as empty, tested for false first, so false also
    // wins when both are empty. If neither is, there is nothing it could stand for but NULL.
    if (FFalseText.empty())
      SetAsBooleanValue(false);
    else if (FTrueText.empty())
      SetAsBooleanValue(true);
    else
      Clear();
    return;
  }
  // The start of a display text is enough: with "Yes;No", "y" is true and "N" is false. False is
  // tested first, so a start that both share, such as "O" with "On;Off", is false. A longer input
  // than the display text does not match.
  if (SameText(Value, FFalseText.substr(0, Value.size())))
    SetAsBooleanValue(false);
  else if (SameText(Value, FTrueText.substr(0, Value.size())))
    SetAsBooleanValue(true);
  else
    DatabaseErrorFmt(SInvalidBoolValue, nullptr, Value, DisplayName());
}

Variant TBooleanField::GetAsVariant() const { return Variant::FromBoolean(GetAsBoolean()); }

void TBooleanField::SetVarValue(const Variant& Value) {
  if (VarIsStr(Value))
    SetAsStringValue(Value.AsString());
  else
    SetAsBooleanValue(Value.AsBoolean());
}

// ---- dates and times -----------------------------------------------------------------------

String TimeMSecsToStr(Int64 MSecs) {
  const bool neg = MSecs < 0;
  // Negated as unsigned, because the smallest Int64 has no positive counterpart and -MSecs would
  // overflow.
  const UInt64 a = neg ? static_cast<UInt64>(0) - static_cast<UInt64>(MSecs) : static_cast<UInt64>(MSecs);
  const UInt64 ms = a % 1000, s = a / 1000 % 60, m = a / 60000 % 60, h = a / 3600000;
  String r = Format("%s%02u:%02u:%02u", neg ? "-" : "", static_cast<unsigned long long>(h),
                    static_cast<unsigned>(m), static_cast<unsigned>(s));
  if (ms != 0) r += Format(".%03u", static_cast<unsigned>(ms));
  return r;
}

// Reads [sign]hours:minutes[:seconds[.fraction]]. Hours may exceed 23, as TimeMSecsToStr writes
// them. MSecs is assigned only on success.
bool TryStrToTimeMSecs(const String& Text, Int64& MSecs) {
  const String s = Trim(Text);
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  // Reads at most maxDigits digits from i and fails when there is none. Further digits stay unread
  // and make the next test fail, so "1:234" is refused. Nine digits of hours cannot overflow the
  // sum below.
  auto number = [&](size_t maxDigits, UInt64& out) {
    const size_t start = i;
    out = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < maxDigits)
      out = out * 10 + static_cast<UInt64>(s[i++] - '0');
    return i > start;
  };
  UInt64 h, m, sec = 0, frac = 0;
  if (!number(9, h) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!number(2, m) || m > 59) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!number(2, sec) || sec > 59) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      const size_t start = i;
      UInt64 digits;
      if (!number(9, digits)) return false;
      size_t n = i - start;
      // Milliseconds rounded half up from the digits given.
      frac = digits;
      while (n < 3) { frac *= 10; ++n; }
      UInt64 div = 1;
      while (n > 3) { div *= 10; --n; }
      // "0045" gives digits 45 and n 4, so div is 10 and (45 + 5) / 10 is 5 ms; "5" is scaled up
      // to 500. ".9996" rounds to 1000, which the sum below carries into the next second.
      frac = (frac + div / 2) / div;
    }
  }
  // Anything left over, such as a trailing letter, makes the text invalid.
  if (i != s.size()) return false;
  const Int64 v = static_cast<Int64>(((h * 60 + m) * 60 + sec) * 1000 + frac);
  MSecs = neg ? -v : v;
  return true;
}

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftDateTime); }

// No change of type at all, because date, time and date-time values each have their own buffer
// form.
bool TDateTimeField::AcceptsType(TFieldType Value) const { return Value == DataType(); }

// Undoes what SetAsDateTimeValue writes, so the two must change together. A date is a whole day
// count shifted by DateDelta, a time is milliseconds, and the rest is a double of time stamp
// milliseconds. NULL gives 0 and false.
bool TDateTimeField::ReadDateTime(TDateTime& Value) const {
  uint8_t buf[8] = {};
  Value = 0;
  if (!GetData(buf)) return false;
  switch (DataType()) {
    case ftDate:
      Value = static_cast<double>(FieldBufRead<Int64>(buf) - DateDelta);
      break;
    case ftTime:
      // Milliseconds become a fraction of a day: 43200000 / 86400000 is 0.5, which is noon.
      Value = static_cast<double>(FieldBufRead<Int64>(buf)) / static_cast<double>(MSecsPerDay);
      break;
    default:
      Value = StampMSecsToDateTime(FieldBufRead<double>(buf));
      break;
  }
  return true;
}

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v;
  ReadDateTime(v);
  return v;
}

void TDateTimeField::SetAsDateTimeValue(TDateTime Value) {
  uint8_t buf[8];
  switch (DataType()) {
    case ftDate:
      // Keeps the day only; the time of day in Value is dropped.
      FieldBufWrite(buf, static_cast<Int64>(DateTimeToTimeStamp(Value).Date));
      break;
    case ftTime: {
      Int64 ms;
      // Whole days are kept in the count: 1.25 becomes 108000000 ms, which GetAsString shows as
      // "30:00:00". NaN and values beyond 64 bits throw.
      if (!RoundToInt64(Value * static_cast<double>(MSecsPerDay), ms))
        throw EConvertError(Format(SInvalidTime, FloatToStr(Value)));
      FieldBufWrite(buf, ms);
      break;
    }
    default:
      FieldBufWrite(buf, DateTimeToStampMSecs(Value));
      break;
  }
  SetData(buf);
}

String TDateTimeField::GetAsString() const {
  uint8_t buf[8] = {};
  // A time is formatted from its milliseconds, not through a TDateTime, so negative times and
  // those of 24 hours or more keep their full value.
  if (DataType() == ftTime) return GetData(buf) ? TimeMSecsToStr(FieldBufRead<Int64>(buf)) : String();
  TDateTime v;
  if (!ReadDateTime(v)) return String();
  return DataType() == ftDate ? DateToStr(v) : DateTimeToStr(v);
}

void TDateTimeField::SetAsStringValue(const String& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  // Parsed by the counterpart of TimeMSecsToStr for the same reason, so a text such as "30:00:00"
  // can be read in again.
  if (DataType() == ftTime) {
    Int64 ms;
    if (!TryStrToTimeMSecs(Value, ms)) throw EConvertError(Format(SInvalidTime, Value));
    uint8_t buf[8];
    FieldBufWrite(buf, ms);
    SetData(buf);
    return;
  }
  SetAsDateTimeValue(StrToDateTime(Value));
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }
void TDateTimeField::SetAsFloatValue(double Value) { SetAsDateTimeValue(Value); }

// NULL gives NullSQLTimeStamp instead of the stamp for day 0, which GetAsDateTime alone could not
// tell from NULL.
TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const {
  TDateTime v;
  return ReadDateTime(v) ? DateTimeToSQLTimeStamp(v) : NullSQLTimeStamp;
}

void TDateTimeField::SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) {
  SetAsDateTimeValue(SQLTimeStampToDateTime(Value));
}

Variant TDateTimeField::GetAsVariant() const { return Variant::FromDateTime(GetAsDateTime()); }

void TDateTimeField::SetVarValue(const Variant& Value) {
  if (VarIsStr(Value))
    SetAsStringValue(Value.AsString());
  else
    SetAsDateTimeValue(Value.AsDateTime());
}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftDate); }
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftTime); }

TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftTimeStamp);
}

// The buffer is an image of the structure, copied with memcpy both here and in the setter because
// a byte array need not be aligned for it.
TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
  uint8_t buf[sizeof(TSQLTimeStamp)] = {};
  if (!GetData(buf)) return NullSQLTimeStamp;
  TSQLTimeStamp ts;
  std::memcpy(&ts, buf, sizeof ts);
  return ts;
}

void TSQLTimeStampField::SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) {
  uint8_t buf[sizeof(TSQLTimeStamp)];
  std::memcpy(buf, &Value, sizeof Value);
  SetData(buf);
}

String TSQLTimeStampField::GetAsString() const {
  // Asked first, as GetAsSQLTimeStamp returns a NullSQLTimeStamp that would otherwise be formatted
  // like a value.
  if (IsNull()) return String();
  return SQLTimeStampToStr("", GetAsSQLTimeStamp());
}

void TSQLTimeStampField::SetAsStringValue(const String& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsSQLTimeStampValue(StrToSQLTimeStamp(Value));
}

TDateTime TSQLTimeStampField::GetAsDateTime() const {
  return SQLTimeStampToDateTime(GetAsSQLTimeStamp());
}

void TSQLTimeStampField::SetAsDateTimeValue(TDateTime Value) {
  SetAsSQLTimeStampValue(DateTimeToSQLTimeStamp(Value));
}

double TSQLTimeStampField::GetAsFloat() const { return GetAsDateTime(); }
void TSQLTimeStampField::SetAsFloatValue(double Value) { SetAsDateTimeValue(Value); }
Variant TSQLTimeStampField::GetAsVariant() const { return Variant::FromDateTime(GetAsDateTime()); }

void TSQLTimeStampField::SetVarValue(const Variant& Value) {
  if (VarIsStr(Value))
    SetAsStringValue(Value.AsString());
  else
    SetAsDateTimeValue(Value.AsDateTime());
}

// ---- binary ------------------------------------------------------------------------------------

TBinaryField::TBinaryField(TComponent* AOwner) : TField(AOwner) { SetSize(16); }

// A ftVarBytes buffer starts with a two-byte length followed by the data, so only the bytes stored
// are returned. The other type returns all Size() bytes, padding included.
TBytes TBinaryField::GetAsBytes() const {
  auto buf = FieldBuffer(this);
  if (!GetData(buf.data())) return TBytes();
  if (DataType() == ftVarBytes) {
    // The stored length is capped at Size(), so that a wrong one cannot lead the copy past the
    // buffer.
    const size_t n = std::min<size_t>(FieldBufRead<uint16_t>(buf.data()), static_cast<size_t>(Size()));
    return TBytes(buf.begin() + 2, buf.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  }
  return TBytes(buf.begin(), buf.begin() + Size());
}

// Bytes beyond Size() are cut off without an error. Three bytes stored with a Size of 16 read back
// as three from a ftVarBytes field, but as sixteen from a ftBytes field, the last thirteen being
// the zeros of the buffer.
void TBinaryField::SetAsBytesValue(const TBytes& Value) {
  auto buf = FieldBuffer(this);
  const size_t n = std::min(Value.size(), static_cast<size_t>(Size()));
  if (DataType() == ftVarBytes) {
    FieldBufWrite(buf.data(), static_cast<uint16_t>(n));
    std::copy_n(Value.begin(), n, buf.begin() + 2);
  } else {
    std::copy_n(Value.begin(), n, buf.begin());
  }
  SetData(buf.data());
}

String TBinaryField::GetAsString() const {
  const TBytes b = GetAsBytes();
  return String(b.begin(), b.end());
}

void TBinaryField::SetAsStringValue(const String& Value) {
  SetAsBytesValue(TBytes(Value.begin(), Value.end()));
}

Variant TBinaryField::GetAsVariant() const { return Variant::FromBytes(GetAsBytes()); }
void TBinaryField::SetVarValue(const Variant& Value) { SetAsBytesValue(Value.AsBytes()); }

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner) { SetDataType(ftBytes); }
TVarBytesField::TVarBytesField(TComponent* AOwner) : TBinaryField(AOwner) { SetDataType(ftVarBytes); }

// ---- blobs --------------------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBlob); }

bool TBlobField::AcceptsType(TFieldType Value) const {
  return Value == ftBlob || Value == ftGraphic || Value == ftTypedBinary || Value == ftParadoxOle ||
         Value == ftDBaseOle || Value == ftOraBlob;
}

namespace {
// The caller owns the stream and must release it. Raises when the field has no dataset.
std::unique_ptr<TStream> OpenBlob(const TBlobField* Field, TBlobStreamMode Mode) {
  TDataSetBase* ds = Field->DataSet();
  if (ds == nullptr) DatabaseErrorFmt(SDataSetMissing, nullptr, Field->DisplayName());
  return ds->CreateBlobStream(const_cast<TBlobField*>(Field), Mode);
}
}  // namespace

TBytes TBlobField::GetAsBytes() const {
  auto s = OpenBlob(this, bmRead);
  TBytes r(static_cast<size_t>(s->Size()));
  s->SetPosition(0);
  // An empty blob is not read at all, as r.data() may then be null.
  if (!r.empty()) s->ReadBuffer(r.data(), static_cast<Int64>(r.size()));
  return r;
}

void TBlobField::SetAsBytesValue(const TBytes& Value) {
  auto s = OpenBlob(this, bmWrite);
  if (!Value.empty()) s->WriteBuffer(Value.data(), static_cast<Int64>(Value.size()));
  // The stream is closed before the method goes on, and FModified is set only after a write that
  // did not raise.
  s.reset();
  FModified = true;
}

// Opens a stream just to ask its size, so it is better not called repeatedly for one value.
Integer TBlobField::BlobSize() const {
  auto s = OpenBlob(this, bmRead);
  return static_cast<Integer>(s->Size());
}

void TBlobField::LoadFromStream(TStream* Stream) {
  auto s = OpenBlob(this, bmWrite);
  s->CopyFrom(Stream, 0);
  // As in SetAsBytesValue, the stream is gone before the field counts as modified.
  s.reset();
  FModified = true;
}

void TBlobField::SaveToStream(TStream* Stream) const {
  auto s = OpenBlob(this, bmRead);
  Stream->CopyFrom(s.get(), 0);
}

void TBlobField::Clear() {
  // NULL, as for every field; an empty value is another value ('').
  TField::Clear();
  FModified = true;
}

String TBlobField::GetAsString() const {
  String r;
  // The dataset may supply the text directly. When it returns false the stream is read instead,
  // and the assign below overwrites whatever r holds by then.
  if (TDataSetBase* ds = DataSet(); ds != nullptr && ds->GetBlobValue(const_cast<TBlobField*>(this), r))
    return r;
  // Read straight into the text: no second copy of the value.
  auto s = OpenBlob(this, bmRead);
  r.assign(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  if (!r.empty()) s->ReadBuffer(r.data(), static_cast<Int64>(r.size()));
  return r;
}

void TBlobField::SetAsStringValue(const String& Value) {
  SetAsBytesValue(TBytes(Value.begin(), Value.end()));
}

Variant TBlobField::GetAsVariant() const { return Variant::FromBytes(GetAsBytes()); }

// A variant array is taken as bytes; anything else is stored as its text.
void TBlobField::SetVarValue(const Variant& Value) {
  if (VarIsArray(Value))
    SetAsBytesValue(Value.AsBytes());
  else
    SetAsStringValue(Value.AsString());
}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftMemo); }

// Text types only, so a memo cannot become a binary blob or the reverse. TWideMemoField narrows
// this to its single type.
bool TMemoField::AcceptsType(TFieldType Value) const {
  return Value == ftMemo || Value == ftFmtMemo || Value == ftOraClob;
}

// Text instead of the byte array that the base class gives, so the value survives a copy into a
// string field.
Variant TMemoField::GetAsVariant() const { return Variant::FromString(GetAsString()); }

TWideMemoField::TWideMemoField(TComponent* AOwner) : TMemoField(AOwner) { SetDataType(ftWideMemo); }

bool TWideMemoField::AcceptsType(TFieldType Value) const { return Value == ftWideMemo; }

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftGraphic); }

// ---- object fields -------------------------------------------------------------------------------

TObjectField::TObjectField(TComponent* AOwner)
    : TField(AOwner), FFields(std::make_unique<TFields>(nullptr, this)) {}

// Frees the children while this object is still a complete TObjectField, since the list refers
// back to it as parent.
TObjectField::~TObjectField() { FFields.reset(); }

// An object has no value of its own: it is NULL when all its children are, and so also when it has
// none. Nested objects are asked in the same way.
bool TObjectField::IsNull() const {
  for (Integer i = 0; i < FFields->Count(); ++i)
    if (!FFields->Fields(i)->IsNull()) return false;
  return true;
}

// Joins the children's texts in list order, as in "(1, Smith)"; a nested object appears in
// brackets of its own. Separators inside a value are not escaped, so the text is for display and
// not for reading back.
String TObjectField::GetAsString() const {
  String r = "(";
  for (Integer i = 0; i < FFields->Count(); ++i) {
    if (i > 0) r += ", ";
    r += FFields->Fields(i)->AsString();
  }
  return r + ")";
}

Variant TObjectField::GetAsVariant() const {
  std::vector<Variant> items;
  for (Integer i = 0; i < FFields->Count(); ++i) items.push_back(FFields->Fields(i)->AsVariant());
  return VarArrayOf(std::move(items));
}

// Assigns by position, not by name, from the array's lower bound, which need not be 0.
void TObjectField::SetVarValue(const Variant& Value) {
  if (!VarIsArray(Value)) AccessError("Variant");
  const Integer low = Value.LowBound();
  // The shorter side decides: with three children and an array of two elements the third child
  // keeps its value, and surplus elements are ignored.
  const Integer n = std::min(FFields->Count(), Value.HighBound() - low + 1);
  for (Integer i = 0; i < n; ++i) FFields->Fields(i)->SetAsVariant(Value.GetElement(low + i));
}

TADTField::TADTField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftADT); }
TArrayField::TArrayField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftArray); }

TDataSetField::TDataSetField(TComponent* AOwner) : TObjectField(AOwner) { SetDataType(ftDataSet); }

// A reference is accepted because TReferenceField shares this class's handling of the nested
// dataset.
bool TDataSetField::AcceptsType(TFieldType Value) const {
  return Value == ftDataSet || Value == ftReference;
}

// The nested dataset is not owned. As with the lookup dataset, the free notification is what keeps
// the pointer from dangling.
void TDataSetField::SetNestedDataSet(TDataSetBase* Value) {
  if (Value == FNestedDataSet) return;
  if (FNestedDataSet != nullptr) FNestedDataSet->RemoveFreeNotification(this);
  FNestedDataSet = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TDataSetField::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FNestedDataSet) FNestedDataSet = nullptr;
  // The inherited call must stay: TField clears its lookup dataset there.
  TObjectField::Notification(AComponent, Operation);
}

TReferenceField::TReferenceField(TComponent* AOwner) : TDataSetField(AOwner) {
  SetDataType(ftReference);
}

}  // namespace tarn
