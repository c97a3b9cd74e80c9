#pragma once
// Fields: TField, one class per data type, the object fields with their
// child fields, and the field list TFields.
//
// A field is a component. It describes one column (FieldName, DataType,
// Size, FieldKind, Required, ReadOnly, Origin) and reads and writes its
// value in the current record of its dataset through TDataSetBase, in the
// buffer forms listed in framework/db/DataSetBase.h. Fields the
// application creates (persistent fields: owned by the form, DataSet set
// by the application) stay in the dataset's Fields over open and close;
// fields the dataset makes from its definitions are its own.
//
// Value access. Each class reads and writes its native value and converts
// through the As... accessors; an accessor a class does not support raises
// EDatabaseError "Cannot access field '%s' as type %s". Text conversions are
// locale-independent ('.' for decimals, yyyy-mm-dd and hh:nn:ss). Setting an
// empty text clears a non-text field (NULL); Value takes and gives a
// Variant, Null for NULL.
//
// Validation. A setter builds the new value in a buffer and hands it to the
// dataset, which calls Validate(Buffer) before storing it: OnValidate then
// sees the new value through the field's accessors and may raise to refuse
// it.
#include <functional>
#include <vector>

#include "framework/classes/Classes.h"
#include "framework/db/DataSetBase.h"
#include "framework/db/FieldTypes.h"
#include "framework/db/TimeStamp.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/SqlTimSt.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Types.h"
#include "framework/rtl/Variant.h"

namespace tarn {

class TField;
class TObjectField;
class TStrings;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
using TFieldKinds = TSet<TFieldKind>;

// How the server fills a field the application leaves unassigned.
enum TAutoRefreshFlag { arNone, arAutoInc, arDefault };

// How a provider uses a field in generated updates: pfInKey marks the
// fields that identify a record.
enum TProviderFlag { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = TSet<TProviderFlag>;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;
// Gives the field's text in place of AsString; Text starts empty,
// DisplayText tells whether it is for display (DisplayText) or for editing
// (Text).
using TFieldGetTextEvent = std::function<void(TField* Sender, String& Text, bool DisplayText)>;
// Stores an entered text in place of AsString assignment.
using TFieldSetTextEvent = std::function<void(TField* Sender, const String& Text)>;

// How controls align a field's text.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// ---- TFields ---------------------------------------------------------------

// An ordered list of fields: a dataset's top-level fields or an object
// field's children. The list frees the fields still in it when it is
// cleared or destroyed; a field freed elsewhere leaves the list.
class TFields : public TObject {
 public:
  explicit TFields(TDataSetBase* ADataSet, TObjectField* AParentField = nullptr);
  ~TFields() override;
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  // Raises SDuplicateFieldName when a field of the same name is in the list.
  void Add(TField* Field);
  // Takes the field out of the list (it is not freed).
  void Remove(TField* Field);
  // Frees every field in the list, the last first.
  void Clear();

  Integer Count() const { return static_cast<Integer>(FList.size()); }
  // Raises SFieldIndexError out of range.
  TField* Fields(Integer Index) const;
  TField* operator[](Integer Index) const { return Fields(Index); }
  Integer IndexOf(const TField* Field) const;
  // Moves Field to position Index.
  void SetFieldIndex(TField* Field, Integer Index);

  // By field name, ASCII case-insensitive; nullptr when none.
  TField* FindField(const String& FieldName) const;
  // FindField, or DatabaseError "Field '%s' not found" naming the dataset.
  TField* FieldByName(const String& FieldName) const;
  // The field of that FieldNo in this list; nullptr when none.
  TField* FieldByNumber(Integer FieldNo) const;
  // The fields named in a ';'-separated list, in order; a missing name
  // raises as FieldByName (through the dataset, when there is one).
  void GetFieldList(std::vector<TField*>& List, const String& FieldNames) const;
  void GetFieldNames(TStrings* List) const;
  // Raises SDuplicateFieldName when FieldName is taken.
  void CheckFieldName(const String& FieldName) const;
  // Raises SFieldNotFound for the first name of the list that is missing.
  void CheckFieldNames(const String& FieldNames) const;

  TDataSetBase* DataSet() const;
  TObjectField* ParentField() const { return FParentField; }

 private:
  friend class TField;
  // CheckFieldName, unless the field of that name is Field itself.
  void CheckFieldNameOrSelf(const TField* Field) const;

  TDataSetBase* FDataSet;
  TObjectField* FParentField;
  std::vector<TField*> FList;
};

// ---- TField ------------------------------------------------------------------

class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner = nullptr);
  // Leaves its dataset's or parent's field list.
  ~TField() override;

  // ---- place
  // The dataset of the field (for a child field, its parent's); nullptr for
  // a field without one. Setting it moves the field into that dataset's
  // Fields (raising SDuplicateFieldName when the name is taken there).
  TDataSetBase* DataSet() const;
  void SetDataSet(TDataSetBase* ADataSet);
  // The object field this one is a child of.
  TObjectField* ParentField() const { return FParentField; }
  void SetParentField(TObjectField* AField);
  // Position in its list (-1 in none); setting it moves the field.
  Integer Index() const;
  void SetIndex(Integer Value);

  // ---- description
  TFieldType DataType() const { return FDataType; }
  // Changes the type among the types a class accepts (TStringField: ftString,
  // ftFixedChar; ...). Definitions use it when making fields.
  void SetFieldType(TFieldType Value);
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value) { FFieldKind = Value; }
  const String& FieldName() const { return FFieldName; }
  // Raises SDuplicateFieldName when a field of the list already has it.
  void SetFieldName(const String& Value);
  // 1-based column number of a data field; 0 or below for calculated and
  // lookup fields. Set by definitions and by the dataset when it binds.
  Integer FieldNo() const { return FFieldNo; }
  void SetFieldNo(Integer Value) { FFieldNo = Value; }
  // Characters for text, scale for BCD, bytes for binary types, elements
  // for arrays; 0 where the type has no size.
  Integer Size() const { return FSize; }
  void SetSize(Integer Value);
  // Bytes of the field's buffer (the table in DataSetBase.h).
  virtual Integer DataSize() const { return 0; }
  // Set by the dataset: the place of a calculated field in its calculated
  // area, the cache entry of a blob field.
  Integer Offset() const { return FOffset; }
  void SetOffset(Integer Value) { FOffset = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  // "table.column" of the underlying column, or ''.
  const String& Origin() const { return FOrigin; }
  void SetOrigin(const String& Value) { FOrigin = Value; }
  const String& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const String& Value) { FDisplayLabel = Value; }
  // The label, else the field name: the name messages use.
  String DisplayName() const { return DisplayLabel(); }
  // The name within nested object fields ("ADDR.CITY"), from the dataset.
  String FullName() const;
  TAutoRefreshFlag AutoGenerateValue() const { return FAutoGenerateValue; }
  void SetAutoGenerateValue(TAutoRefreshFlag Value) { FAutoGenerateValue = Value; }
  // Default value expression (SQL text) the dataset may apply to new records.
  const String& DefaultExpression() const { return FDefaultExpression; }
  void SetDefaultExpression(const String& Value) { FDefaultExpression = Value; }
  // The mask controls apply when editing, '' for none.
  const String& EditMask() const { return FEditMask; }
  void SetEditMask(const String& Value) { FEditMask = Value; }
  // taLeftJustify by default.
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value) { FAlignment = Value; }
  // Characters controls give the field. Until set: Size for the text types
  // (ftString, ftFixedChar, ftWideString, ftFixedWideChar), 10 for others.
  Integer DisplayWidth() const;
  void SetDisplayWidth(Integer Value) {
    FDisplayWidth = Value;
    FDisplayWidthSet = true;
  }
  // pfInUpdate and pfInWhere by default.
  TProviderFlags ProviderFlags() const { return FProviderFlags; }
  void SetProviderFlags(TProviderFlags Value) { FProviderFlags = Value; }

  // Lookup fields: the value of LookupResultField in LookupDataSet where
  // LookupKeyFields match this dataset's KeyFields.
  TDataSetBase* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSetBase* Value);
  const String& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const String& Value) { FKeyFields = Value; }
  const String& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const String& Value) { FLookupKeyFields = Value; }
  const String& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const String& Value) { FLookupResultField = Value; }
  // Whether a lookup field keeps the lookup values it has read.
  bool LookupCache() const { return FLookupCache; }
  void SetLookupCache(bool Value) { FLookupCache = Value; }

  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  virtual bool IsBlob() const { return false; }
  // The field as an object field, which holds fields of its own; nullptr for
  // the others. Walks over every field of a dataset ask this of each.
  virtual TObjectField* AsObjectField() { return nullptr; }
  // Whether the value may be set now: not ReadOnly, a data, calculated or
  // internally calculated field of a dataset that can be modified.
  bool CanModify() const;
  // Whether the dataset's current index contains the field.
  bool IsIndexField() const;
  // Asks the dataset's controls to focus this field (deFocusControl).
  void FocusControl();

  // ---- raw value
  // Copies the value into Buffer (nullptr: only the NULL test); false for
  // NULL. Raises SDataSetMissing without a dataset.
  bool GetData(void* Buffer, bool NativeFormat = true) const {
    // A top-level field of a dataset, not being validated: nearly every read.
    if (!FValidating && FParentField == nullptr && FDataSet != nullptr) [[likely]]
      return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
    return GetOtherData(Buffer, NativeFormat);
  }
  // Stores Buffer (nullptr: NULL) through the dataset.
  void SetData(const void* Buffer, bool NativeFormat = true);
  virtual bool IsNull() const;
  virtual void Clear();

  // ---- text
  // The text for display and for editing: OnGetText's text when it is set,
  // else AsString.
  String DisplayText() const { return GetText(true); }
  String Text() const { return GetText(false); }
  // OnSetText when it is set, else AsString assignment.
  void SetText(const String& Value);

  // ---- converted value
  String AsString() const { return GetAsString(); }
  void SetAsString(const String& Value) { SetAsStringValue(Value); }
  Integer AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(Integer Value) { SetAsIntegerValue(Value); }
  Int64 AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(Int64 Value) { SetAsLargeIntValue(Value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double Value) { SetAsFloatValue(Value); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(Currency Value) { SetAsCurrencyValue(Value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool Value) { SetAsBooleanValue(Value); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime Value) { SetAsDateTimeValue(Value); }
  TBcd AsBCD() const { return GetAsBCD(); }
  void SetAsBCD(const TBcd& Value) { SetAsBCDValue(Value); }
  TSQLTimeStamp AsSQLTimeStamp() const { return GetAsSQLTimeStamp(); }
  void SetAsSQLTimeStamp(const TSQLTimeStamp& Value) { SetAsSQLTimeStampValue(Value); }
  TBytes AsBytes() const { return GetAsBytes(); }
  void SetAsBytes(const TBytes& Value) { SetAsBytesValue(Value); }
  // Null for NULL.
  Variant AsVariant() const { return IsNull() ? Null() : GetAsVariant(); }
  // Null or Empty clears the field.
  void SetAsVariant(const Variant& Value);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& Value) { SetAsVariant(Value); }
  // The value in the dataset's old, new and current record (cached updates).
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& Value);
  Variant CurValue() const;

  // ---- copying
  // From another field: its value (Null when NULL); from nullptr: NULL.
  void Assign(const TPersistent* Source) override;
  using TPersistent::Assign;
  // Value of any Variant-convertible kind.
  void AssignValue(const Variant& Value) { SetAsVariant(Value); }

  // ---- events
  // Calls OnValidate with the new value in Buffer visible to the accessors.
  void Validate(const void* Buffer);
  // Calls OnChange (the dataset does after a deFieldChange).
  void Change();
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  // Per-type conversions; the defaults raise the access error.
  virtual String GetAsString() const;
  virtual void SetAsStringValue(const String& Value);
  virtual Integer GetAsInteger() const;
  virtual void SetAsIntegerValue(Integer Value);
  virtual Int64 GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(Int64 Value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double Value);
  virtual Currency GetAsCurrency() const;
  virtual void SetAsCurrencyValue(Currency Value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool Value);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(TDateTime Value);
  virtual TBcd GetAsBCD() const;
  virtual void SetAsBCDValue(const TBcd& Value);
  virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
  virtual void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value);
  virtual TBytes GetAsBytes() const;
  virtual void SetAsBytesValue(const TBytes& Value);
  // Called only when the field is not NULL.
  virtual Variant GetAsVariant() const;
  // Called with a value that is neither Null nor Empty.
  virtual void SetVarValue(const Variant& Value);

  // The types SetFieldType accepts for this class.
  virtual bool AcceptsType(TFieldType Value) const { return Value == FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  [[noreturn]] void AccessError(const char* TypeName) const;
  [[noreturn]] void RangeError(const String& Value, const String& Min, const String& Max) const;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TFields;
  TFields* OwnerList() const;
  String GetText(bool ForDisplay) const;
  // GetData while validating, for a child field, or without a dataset.
  bool GetOtherData(void* Buffer, bool NativeFormat) const;

  TDataSetBase* FDataSet = nullptr;
  TObjectField* FParentField = nullptr;
  TFieldType FDataType = ftUnknown;
  TFieldKind FFieldKind = fkData;
  String FFieldName;
  Integer FFieldNo = 0;
  Integer FSize = 0;
  Integer FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  String FOrigin;
  String FDisplayLabel;
  String FDefaultExpression;
  String FEditMask;
  TAlignment FAlignment = taLeftJustify;
  Integer FDisplayWidth = 0;
  bool FDisplayWidthSet = false;
  bool FLookupCache = false;
  TAutoRefreshFlag FAutoGenerateValue = arNone;
  TProviderFlags FProviderFlags{pfInUpdate, pfInWhere};
  TDataSetBase* FLookupDataSet = nullptr;
  String FKeyFields, FLookupKeyFields, FLookupResultField;
  // While OnValidate runs: the buffer being validated.
  const void* FValueBuffer = nullptr;
  bool FValidating = false;
};

// ---- text ------------------------------------------------------------------------

// ftString (ftFixedChar with FixedChar). Size is in characters; the value
// is cut to Size characters when set. Numbers, dates and Booleans convert
// through their text; AsBoolean is true for a text starting with T, t, Y or
// y, and setting it writes "T" or "F".
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return TextBufferSize(Size()); }
  // ftFixedChar / ftFixedWideChar: the type tells.
  bool FixedChar() const;
  void SetFixedChar(bool Value);
  // Whether the dataset converts the text between character sets.
  bool Transliterate() const { return FTransliterate; }
  void SetTransliterate(bool Value) { FTransliterate = Value; }

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  Integer GetAsInteger() const override;
  void SetAsIntegerValue(Integer Value) override;
  Int64 GetAsLargeInt() const override;
  void SetAsLargeIntValue(Int64 Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency Value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool Value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  TBcd GetAsBCD() const override;
  void SetAsBCDValue(const TBcd& Value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) override;
  TBytes GetAsBytes() const override;
  void SetAsBytesValue(const TBytes& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  bool AcceptsType(TFieldType Value) const override;

 private:
  bool FTransliterate = true;
};

// ftWideString (ftFixedWideChar with FixedChar): the same UTF-8 buffer.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* AOwner = nullptr);

 protected:
  bool AcceptsType(TFieldType Value) const override;
};

// ---- numbers -----------------------------------------------------------------------

// The integer family. With MinValue or MaxValue not 0, setting a value
// outside them raises the range error.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return 8; }
  Int64 MinValue() const { return FMinValue; }
  void SetMinValue(Int64 Value) { FMinValue = Value; }
  Int64 MaxValue() const { return FMaxValue; }
  void SetMaxValue(Int64 Value) { FMaxValue = Value; }

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  // Raises the range error when the stored value does not fit 32 bits.
  Integer GetAsInteger() const override;
  void SetAsIntegerValue(Integer Value) override;
  Int64 GetAsLargeInt() const override;
  void SetAsLargeIntValue(Int64 Value) override;
  double GetAsFloat() const override;
  // Rounded half to even.
  void SetAsFloatValue(double Value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency Value) override;
  TBcd GetAsBCD() const override;
  void SetAsBCDValue(const TBcd& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  bool AcceptsType(TFieldType Value) const override;

  // The stored integer and its storing, with the range checks.
  bool ReadInt(Int64& Value) const;
  void WriteInt(Int64 Value);
  // The limits of the buffer itself.
  virtual Int64 TypeMin() const { return INT64_MIN; }
  virtual Int64 TypeMax() const { return INT64_MAX; }

 private:
  Int64 FMinValue = 0;
  Int64 FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return 2; }

 protected:
  Int64 TypeMin() const override { return -32768; }
  Int64 TypeMax() const override { return 32767; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return 2; }

 protected:
  Int64 TypeMin() const override { return 0; }
  Int64 TypeMax() const override { return 65535; }
};

// AutoGenerateValue starts as arAutoInc.
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* AOwner = nullptr);
};

// ftLargeint. An unsigned field (a BIGINT UNSIGNED column) holds the
// 64-bit pattern of its value: AsString gives the unsigned number, Value a
// varUInt64, and AsLargeInt (AsInteger) raises the range error for a value
// above the signed range.
class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* AOwner = nullptr);
  bool IsUnsigned() const { return FUnsigned; }
  void SetUnsigned(bool Value) { FUnsigned = Value; }

 protected:
  String GetAsString() const override;
  Integer GetAsInteger() const override;
  Int64 GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Currency GetAsCurrency() const override;
  TBcd GetAsBCD() const override;
  Variant GetAsVariant() const override;
  // Unsigned: text and values take the whole range 0 to 2^64 - 1 (kept as
  // its 64-bit pattern) and refuse negative numbers.
  void SetAsStringValue(const String& Value) override;
  void SetAsLargeIntValue(Int64 Value) override;
  void SetVarValue(const Variant& Value) override;

 private:
  // The stored value read as unsigned; false for NULL (Value 0).
  bool ReadUInt(UInt64& Value) const;
  void WriteUInt(UInt64 Value);
  bool FUnsigned = false;
};

// ftFloat; ftCurrency through TCurrencyField. Precision: significant digits
// the application wants shown (15 by default; text uses FloatToStr).
class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return 8; }
  Integer Precision() const { return FPrecision; }
  void SetPrecision(Integer Value) { FPrecision = Value; }
  // The host's Currency property (a display hint; the value stays a double).
  bool IsCurrency() const { return FCurrency; }
  void SetCurrency(bool Value) { FCurrency = Value; }

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  // Rounded half to even; the range error outside 32 / 64 bits.
  Integer GetAsInteger() const override;
  void SetAsIntegerValue(Integer Value) override;
  Int64 GetAsLargeInt() const override;
  void SetAsLargeIntValue(Int64 Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency Value) override;
  TBcd GetAsBCD() const override;
  void SetAsBCDValue(const TBcd& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  bool AcceptsType(TFieldType Value) const override;

 private:
  Integer FPrecision = 15;
  bool FCurrency = false;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* AOwner = nullptr);
};

// ftBCD (TFMTBCDField: ftFMTBcd): a TBcd with Size places (the scale) and up
// to Precision digits (0: up to 64). Setting rounds half to even to Size
// places; a value with more integer digits than Precision - Size raises the
// range error. Value is a Currency for ftBCD (text when it does not fit a
// Currency) and the exact decimal text for ftFMTBcd.
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return static_cast<Integer>(sizeof(TBcd)); }
  Integer Precision() const { return FPrecision; }
  void SetPrecision(Integer Value) { FPrecision = Value; }

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  Integer GetAsInteger() const override;
  void SetAsIntegerValue(Integer Value) override;
  Int64 GetAsLargeInt() const override;
  void SetAsLargeIntValue(Int64 Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  Currency GetAsCurrency() const override;
  void SetAsCurrencyValue(Currency Value) override;
  TBcd GetAsBCD() const override;
  void SetAsBCDValue(const TBcd& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  bool AcceptsType(TFieldType Value) const override;

  bool ReadBcd(TBcd& Value) const;

 private:
  Integer FPrecision = 0;
};

class TFMTBCDField : public TBCDField {
 public:
  explicit TFMTBCDField(TComponent* AOwner = nullptr);

 protected:
  Variant GetAsVariant() const override;
  bool AcceptsType(TFieldType Value) const override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return 2; }
  // "True text;False text", "True;False" by default. AsString gives one of
  // them; setting a text accepts any leading part of either (ASCII case
  // ignored), tried false first; an empty text clears the field unless one
  // of the two texts is empty; anything else raises SInvalidBoolValue.
  String DisplayValues() const { return FDisplayValues; }
  void SetDisplayValues(const String& Value);

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;

 private:
  String FDisplayValues = "True;False";
  String FTrueText = "True";
  String FFalseText = "False";
};

// ---- dates and times -----------------------------------------------------------------

// ftDateTime; TDateField and TTimeField share the conversions. AsString is
// yyyy-mm-dd hh:nn:ss (DateTimeToStr) for date-times, yyyy-mm-dd for dates
// and hh:nn:ss[.zzz] for times. A time outside 0 .. 24 h reads as its
// signed hours ("-01:30:00", "25:00:00") and its TDateTime is the linear
// milliseconds / 86,400,000, so the sign and the days survive a round trip.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return 8; }

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  bool AcceptsType(TFieldType Value) const override;

  // The value as TDateTime through the native buffer of the type.
  bool ReadDateTime(TDateTime& Value) const;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* AOwner = nullptr);
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* AOwner = nullptr);
};

// ftTimeStamp: a TSQLTimeStamp; Value is its date-time.
class TSQLTimeStampField : public TField {
 public:
  explicit TSQLTimeStampField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return static_cast<Integer>(sizeof(TSQLTimeStamp)); }

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double Value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
};

// Formats and reads signed times of any length: [-]h..h:nn:ss[.zzz].
String TimeMSecsToStr(Int64 MSecs);
bool TryStrToTimeMSecs(const String& Text, Int64& MSecs);

// ---- binary ------------------------------------------------------------------------------

// ftBytes (TBytesField, Size bytes) and ftVarBytes (TVarBytesField, up to
// Size bytes behind a 16-bit length). Value is a byte array; AsString the
// bytes as they are.
class TBinaryField : public TField {
 public:
  explicit TBinaryField(TComponent* AOwner = nullptr);

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  TBytes GetAsBytes() const override;
  void SetAsBytesValue(const TBytes& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return Size(); }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* AOwner = nullptr);
  Integer DataSize() const override { return Size() + 2; }
};

// ---- blobs ---------------------------------------------------------------------------------

// ftBlob and the other binary large objects (BlobType), read and written
// through the dataset's blob streams. TMemoField and TWideMemoField hold
// text (UTF-8), TGraphicField a picture's bytes.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner = nullptr);
  bool IsBlob() const override { return true; }
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType Value) { SetFieldType(Value); }
  // Bytes of the value.
  Integer BlobSize() const;
  // Set when the value was written since the record was read.
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool Transliterate() const { return FTransliterate; }
  void SetTransliterate(bool Value) { FTransliterate = Value; }
  // The whole value from / to a stream (from its start / at its position).
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream) const;
  // Makes the value NULL (assigning '' gives an empty value instead).
  void Clear() override;

 protected:
  String GetAsString() const override;
  void SetAsStringValue(const String& Value) override;
  TBytes GetAsBytes() const override;
  void SetAsBytesValue(const TBytes& Value) override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;
  bool AcceptsType(TFieldType Value) const override;

 private:
  bool FModified = false;
  bool FTransliterate = true;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* AOwner = nullptr);

 protected:
  Variant GetAsVariant() const override;
  bool AcceptsType(TFieldType Value) const override;
};

class TWideMemoField : public TMemoField {
 public:
  explicit TWideMemoField(TComponent* AOwner = nullptr);

 protected:
  bool AcceptsType(TFieldType Value) const override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* AOwner = nullptr);
};

// ---- object fields -----------------------------------------------------------------------

// A field made of child fields (Fields). ADT children are named members,
// array children the elements "NAME[i]". AsString joins the children's
// texts as "(a, b)"; Value is a variant array of the children's values and
// setting one assigns the children in order. The children are freed with
// the object field.
class TObjectField : public TField {
 public:
  explicit TObjectField(TComponent* AOwner = nullptr);
  ~TObjectField() override;
  TObjectField* AsObjectField() override { return this; }
  TFields* Fields() const { return FFields.get(); }
  Integer FieldCount() const { return FFields->Count(); }
  const String& ObjectType() const { return FObjectType; }
  void SetObjectType(const String& Value) { FObjectType = Value; }
  bool IsNull() const override;

 protected:
  String GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetVarValue(const Variant& Value) override;

 private:
  std::unique_ptr<TFields> FFields;
  String FObjectType;
};

class TADTField : public TObjectField {
 public:
  explicit TADTField(TComponent* AOwner = nullptr);
};

// Size is the number of elements.
class TArrayField : public TObjectField {
 public:
  explicit TArrayField(TComponent* AOwner = nullptr);
};

// ftDataSet: a nested table; NestedDataSet is the dataset over its rows.
class TDataSetField : public TObjectField {
 public:
  explicit TDataSetField(TComponent* AOwner = nullptr);
  TDataSetBase* NestedDataSet() const { return FNestedDataSet; }
  void SetNestedDataSet(TDataSetBase* Value);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  bool AcceptsType(TFieldType Value) const override;

 private:
  TDataSetBase* FNestedDataSet = nullptr;
};

// ftReference: a reference to a row of ReferenceTableName.
class TReferenceField : public TDataSetField {
 public:
  explicit TReferenceField(TComponent* AOwner = nullptr);
  const String& ReferenceTableName() const { return FReferenceTableName; }
  void SetReferenceTableName(const String& Value) { FReferenceTableName = Value; }

 private:
  String FReferenceTableName;
};

}  // namespace tarn
