#pragma once
// Parameters of statements and stored routines: TParam holds one value with
// its data type and direction; TParams is their collection, which also
// finds the ":name" markers of SQL text (ParseSQL).
//
// Value and data type. Setting Value on a parameter of type ftUnknown gives
// it the type of the value (integers ftSmallint / ftInteger / ftLargeint,
// floats ftFloat, currency ftBCD, dates ftDateTime, Booleans ftBoolean,
// text ftString, byte arrays ftBlob). Each As... setter sets its own type
// (AsString ftString, AsInteger ftInteger, AsDate ftDate, AsBlob ftBlob,
// ...). Changing DataType converts the value to the new type, or clears it
// when it does not convert. Bound is set by every assignment of a value
// (Clear included) and can be reset by the owner (a query marks
// parameters taken from a master dataset unbound).
//
// Values without a Variant type of their own: an ftTimeStamp value is held
// as its date-time, an ftFMTBcd value as its exact decimal text.
//
// GetData and SetData use the field-buffer forms of
// framework/db/DataSetBase.h (text zero-terminated UTF-8, ftVarBytes with
// its 16-bit length); blobs and memos are their bytes. GetDataSize is the
// number of bytes GetData writes.
#include <vector>

#include "framework/db/FieldTypes.h"
#include "framework/rtl/Collections.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/SqlTimSt.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Types.h"
#include "framework/rtl/Variant.h"

namespace tarn {

class TField;
class TParams;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };
using TParamTypes = TSet<TParamType>;

class TParam : public TCollectionItem {
 public:
  explicit TParam(TCollection* Collection = nullptr);
  TParam(TParams* AParams, TParamType AParamType);

  const String& Name() const { return FName; }
  void SetName(const String& Value);
  String GetDisplayName() const override;
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value);
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  Integer Size() const { return FSize; }
  void SetSize(Integer Value) { FSize = Value; }
  Integer Precision() const { return FPrecision; }
  void SetPrecision(Integer Value) { FPrecision = Value; }
  Integer NumericScale() const { return FNumericScale; }
  void SetNumericScale(Integer Value) { FNumericScale = Value; }
  // The server's own description of the parameter (a routine's declaration).
  const String& NativeStr() const { return FNativeStr; }
  void SetNativeStr(const String& Value) { FNativeStr = Value; }
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  // True when the value is Null (after Clear) or Empty (never set).
  bool IsNull() const { return VarIsNull(FData) || VarIsEmpty(FData); }
  // Makes the value Null: an explicit NULL, so Bound is set.
  void Clear();
  TParams* Params() const;

  Variant Value() const { return FData; }
  void SetValue(const Variant& Value);

  // Getters convert the value and give the type's empty value for Null.
  String AsString() const;
  void SetAsString(const String& Value);
  String AsWideString() const { return AsString(); }
  void SetAsWideString(const String& Value);
  String AsMemo() const { return AsString(); }
  void SetAsMemo(const String& Value);
  Integer AsInteger() const;
  void SetAsInteger(Integer Value);
  Integer AsSmallInt() const { return AsInteger(); }
  void SetAsSmallInt(SmallInt Value);
  Integer AsWord() const { return AsInteger(); }
  void SetAsWord(Word Value);
  Int64 AsLargeInt() const;
  void SetAsLargeInt(Int64 Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  Currency AsCurrency() const;
  void SetAsCurrency(Currency Value);
  // ftBCD: a Currency, as the host had it.
  Currency AsBCD() const { return AsCurrency(); }
  void SetAsBCD(Currency Value);
  TBcd AsFMTBCD() const;
  void SetAsFMTBCD(const TBcd& Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  TDateTime AsDate() const { return AsDateTime(); }
  void SetAsDate(TDateTime Value);
  TDateTime AsTime() const { return AsDateTime(); }
  void SetAsTime(TDateTime Value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime Value);
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& Value);
  TBytes AsBytes() const;
  void SetAsBytes(const TBytes& Value);
  TBytes AsBlob() const { return AsBytes(); }
  void SetAsBlob(const TBytes& Value);
  Variant AsVariant() const { return FData; }
  void SetAsVariant(const Variant& Value) { SetValue(Value); }

  // From another parameter (type, value, Bound, name, sizes; ParamType
  // only when this one's is ptUnknown) or from a field (AssignField).
  void Assign(const TPersistent* Source) override;
  using TPersistent::Assign;
  // Name, type and value of the field; Bound is set.
  void AssignField(TField* Field);
  // The field's type (a fixed-char field gives ftFixedChar) and Value.
  void AssignFieldValue(TField* Field, const Variant& Value);
  // The whole of Stream (from its start) as the value, of type BlobType:
  // text for the memo types, bytes otherwise.
  void LoadFromStream(TStream* Stream, TFieldType BlobType);
  void SetBlobData(const void* Buffer, Integer Size);

  // Bytes GetData writes; ftUnknown raises "Field '%s' is of an unknown
  // type", ftArray and the other structured types "Field '%s' is of an
  // unsupported type".
  Integer GetDataSize() const;
  void GetData(void* Buffer) const;
  // Reads a value of DataType from Buffer (nullptr: Clear).
  void SetData(const void* Buffer);

  // Same name, type, direction, Bound, nullness and value.
  bool IsEqual(const TParam* Value) const;

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  void SetTyped(TFieldType Type, const Variant& Value);

  String FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType = ptUnknown;
  Integer FSize = 0;
  Integer FPrecision = 0;
  Integer FNumericScale = 0;
  String FNativeStr;
  bool FBound = false;
  Variant FData;  // Empty until a value is assigned
};

class TParams : public TOwnedCollection {
 public:
  explicit TParams(TPersistent* AOwner = nullptr);

  TParam* Items(Integer Index) const { return static_cast<TParam*>(TCollection::Items(Index)); }
  TParam* operator[](Integer Index) const { return Items(Index); }

  // Moves Value into this list (from whatever list held it).
  void AddParam(TParam* Value);
  // Takes Value out of the list; the caller owns it afterwards.
  void RemoveParam(TParam* Value);
  TParam* CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType);
  // By name, ASCII case-insensitive; nullptr when none.
  TParam* FindParam(const String& Value) const;
  // FindParam, or DatabaseError "Parameter '%s' not found".
  TParam* ParamByName(const String& Value) const;
  // The parameters named in a ';'-separated list (ParamByName each).
  void GetParamList(std::vector<TParam*>& List, const String& ParamNames) const;
  // One name: its value; several (';'-separated): a variant array.
  Variant ParamValues(const String& ParamName) const;
  void SetParamValues(const String& ParamName, const Variant& Value);
  // For each parameter of Value, the first one here of the same name takes
  // it (Assign).
  void AssignValues(const TParams* Value);
  // Same count and each pair IsEqual.
  bool IsEqual(const TParams* Value) const;

  // The SQL text with every parameter marker replaced by '?'. A marker is
  // ':' followed by a name of letters, digits, '_' and non-ASCII
  // characters, or by a name in double quotes; it is not looked for inside
  // single- or double-quoted strings (where a backslash escapes the next
  // character), back-quoted identifiers and comments ("-- " and '#' to the
  // end of the line, /* ... */), by the rules of the SQL lexer. A /*! ... */
  // or /*M! ... */ comment is SQL the server runs and is scanned. "::" stands for one ':' and ":=" is no marker.
  // With DoCreate the list is cleared and gets one ftUnknown ptInput
  // parameter per distinct name (ASCII case ignored) in order of first use.
  // Names, when given, receives the name of every marker in text order (a
  // name used twice is there twice), as a positional binding needs them.
  String ParseSQL(const String& SQL, bool DoCreate, std::vector<String>* Names = nullptr);
};

}  // namespace tarn
