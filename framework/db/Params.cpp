/*
 * Holds the parameters of a query or routine, each a variant with a data type, and moves their
 * values between typed accessors, fields, streams and raw buffers. ParseSQL turns named markers
 * into '?' and can create a parameter of unknown type for each distinct name; the first value set
 * then decides the type. The As... setters go through SetTyped, which fixes the type before the
 * value is stored. GetDataSize, GetData and SetData share one buffer layout per data type, so a
 * change to one of them must be made in all three.
 */
#include "framework/db/Params.h"

#include <cmath>
#include <cstring>

#include "framework/classes/Classes.h"
#include "framework/classes/Streaming.h"
#include "framework/db/DBConsts.h"
#include "framework/db/DataSetBase.h"
#include "framework/db/Fields.h"
#include "framework/db/TimeStamp.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/SqlLexer.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

// The published properties of a parameter, as a query's "ParamData" and a
// routine's Params write them.
const bool Registered = [] {
  std::vector<String> types(FieldTypeNames, FieldTypeNames + FieldTypeCount);
  auto r = RegisterPersistentClass<TParam>("TCollectionItem");
  r.EnumProp<TFieldType>("DataType", types, [](const TParam& p) { return p.DataType(); },
                         [](TParam& p, TFieldType v) { p.SetDataType(v); });
  r.StringProp("Name", [](const TParam& p) { return p.Name(); }, [](TParam& p, const String& v) { p.SetName(v); });
  r.IntegerProp("NumericScale", [](const TParam& p) { return p.NumericScale(); },
                [](TParam& p, Int64 v) { p.SetNumericScale(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(0);
  r.EnumProp<TParamType>("ParamType", {"ptUnknown", "ptInput", "ptOutput", "ptInputOutput", "ptResult"},
                         [](const TParam& p) { return p.ParamType(); },
                         [](TParam& p, TParamType v) { p.SetParamType(v); });
  r.IntegerProp("Precision", [](const TParam& p) { return p.Precision(); },
                [](TParam& p, Int64 v) { p.SetPrecision(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(0);
  r.IntegerProp("Size", [](const TParam& p) { return p.Size(); },
                [](TParam& p, Int64 v) { p.SetSize(static_cast<Integer>(v)); })
      .Range(INT32_MIN, INT32_MAX)
      .Default(0);
  // The text form keeps fewer variant types than a parameter holds (a
  // small integer comes back as an integer); the value read takes the
  // parameter's data type again, read before it.
  r.VariantProp("Value", [](const TParam& p) { return p.Value(); },
                [](TParam& p, const Variant& v) {
                  // SetDataType is called with the type the parameter already has, just for its
                  // conversion of the stored value; a value that cannot be converted ends up as
                  // Null.
                  p.SetValue(v);
                  p.SetDataType(p.DataType());
                });
  return true;
}();

// These types are held as string variants and travel through buffers with a terminating zero.
bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftGuid;
}

// Memo types are held as text too, but their buffers carry no terminator, so the length has to
// come from elsewhere.
bool IsMemoType(TFieldType t) { return t == ftMemo || t == ftWideMemo || t == ftFmtMemo || t == ftOraClob; }

bool IsBlobType(TFieldType t) {
  return t == ftBlob || t == ftGraphic || t == ftTypedBinary || t == ftParadoxOle || t == ftDBaseOle ||
         t == ftOraBlob || IsMemoType(t);
}

// Memos are blobs by IsBlobType but are left out here, since their variant holds text and not a
// byte array.
bool IsBytesType(TFieldType t) { return t == ftBytes || t == ftVarBytes || (IsBlobType(t) && !IsMemoType(t)); }

// Gives the component that error messages are raised for, or nullptr when there is no collection
// or its owner is not a component.
const TComponent* OwnerComponent(const TCollection* c) {
  return c == nullptr ? nullptr : dynamic_cast<const TComponent*>(c->Owner());
}

String BcdText(const Variant& v) {
  switch (VarType(v)) {
    case varCurrency: return CurrToStr(v.AsCurrency());
    case varSingle: case varDouble: case varDate: return BcdToStr(DoubleToBcd(v.AsDouble()));
    // True is written as -1, the number a Boolean variant converts to.
    case varBoolean: return v.AsBoolean() ? "-1" : "0";
    default:
      // Text makes a round trip through TBcd, so the result has the form BcdToStr gives and not
      // the spelling that came in.
      if (VarIsStr(v)) return BcdToStr(StrToBcd(v.AsString()));
      return IntToStr(v.AsInt64());
  }
}

// The value converted to what a parameter of type t holds.
Variant ConvertTo(const Variant& v, TFieldType t) {
  if (IsTextType(t) || IsMemoType(t)) return Variant::FromString(VarToStr(v));
  switch (t) {
    case ftSmallint: return VarAsType(v, varSmallint);
    case ftInteger: case ftAutoInc: return VarAsType(v, varInteger);
    case ftWord: return VarAsType(v, varWord);
    case ftLargeint: return VarAsType(v, varInt64);
    case ftBoolean: return VarAsType(v, varBoolean);
    case ftFloat: return VarAsType(v, varDouble);
    case ftCurrency: case ftBCD: return VarAsType(v, varCurrency);
    // Kept as decimal text and not as a Currency variant, so the digits are not cut to what a
    // Currency can hold.
    case ftFMTBcd: return Variant::FromString(BcdText(v));
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp: return VarAsType(v, varDate);
    default:
      // An array is taken as it is; only other values are turned into bytes. Types that no case
      // covers, ftUnknown among them, keep the value unchanged.
      if (IsBytesType(t)) return VarIsArray(v) ? v : Variant::FromBytes(v.AsBytes());
      return v;
  }
}

}  // namespace

// ---- TParam -------------------------------------------------------------------

TParam::TParam(TCollection* Collection) : TCollectionItem(Collection) { (void)Registered; }

TParam::TParam(TParams* AParams, TParamType AParamType) : TCollectionItem(AParams), FParamType(AParamType) {}

// nullptr when the parameter belongs to no collection or to one that is not a TParams.
TParams* TParam::Params() const { return dynamic_cast<TParams*>(Collection()); }

void TParam::SetName(const String& Value) {
  FName = Value;
  Changed(false);
}

String TParam::GetDisplayName() const { return FName.empty() ? TCollectionItem::GetDisplayName() : FName; }

void TParam::SetDataType(TFieldType Value) {
  FDataType = Value;
  // A Null value has nothing to convert, so only the type changes.
  if (IsNull()) return;
  try {
    FData = ConvertTo(FData, Value);
  } catch (const Exception&) {
    // A failed conversion does not reach the caller: text "abc" given the type ftInteger leaves
    // the parameter Null. FBound keeps its state.
    FData = Null();
  }
}

void TParam::Clear() {
  FData = Null();
  // A cleared parameter counts as bound, to Null. Setting an empty variant through SetValue is
  // what makes it unbound.
  FBound = true;
}

void TParam::SetValue(const Variant& Value) {
  // Only an unknown type is derived from the value. With a known type the value is stored as it
  // comes: text "12" set on an ftInteger parameter stays text until SetDataType converts it.
  if (FDataType == ftUnknown) {
    switch (VarType(Value)) {
      case varSmallint: case varShortInt: case varByte: FDataType = ftSmallint; break;
      // A Word can reach 65535, too much for a signed 16-bit ftSmallint, so it moves up to
      // ftInteger; in the same way a LongWord moves up to ftLargeint.
      case varWord: case varInteger: FDataType = ftInteger; break;
      case varLongWord: case varInt64: case varUInt64: FDataType = ftLargeint; break;
      case varSingle: case varDouble: FDataType = ftFloat; break;
      case varCurrency: FDataType = ftBCD; break;
      case varDate: FDataType = ftDateTime; break;
      case varBoolean: FDataType = ftBoolean; break;
      case varString: case varUString: case varOleStr: FDataType = ftString; break;
      default:
        // Only a byte array gives a type here. Null, an empty variant and other arrays leave
        // ftUnknown, so a later value can still decide it.
        if (VarType(Value) == (varArray | varByte)) FDataType = ftBlob;
        break;
    }
  }
  FBound = !VarIsEmpty(Value);
  FData = Value;
}

void TParam::SetTyped(TFieldType Type, const Variant& Value) {
  // Must come before SetValue, which would otherwise derive a type of its own while the parameter
  // is still ftUnknown.
  FDataType = Type;
  SetValue(Value);
}

String TParam::AsString() const {
  if (IsNull()) return String();
  // Booleans use the framework's own texts for true and false instead of the variant's conversion.
  if (VarType(FData) == varBoolean) return FData.AsBoolean() ? STextTrue : STextFalse;
  return VarToStr(FData);
}

void TParam::SetAsString(const String& Value) {
  // Only ftFixedChar survives; a parameter of another type, even another text type, becomes
  // ftString.
  SetTyped(FDataType == ftFixedChar ? ftFixedChar : ftString, Variant::FromString(Value));
}
void TParam::SetAsWideString(const String& Value) { SetTyped(ftWideString, Variant::FromString(Value)); }
void TParam::SetAsMemo(const String& Value) { SetTyped(ftMemo, Variant::FromString(Value)); }

// This getter and the ones below give the zero value of their result type for Null, so a caller
// that must tell Null from 0 has to ask IsNull.
Integer TParam::AsInteger() const { return IsNull() ? 0 : FData.AsInteger(); }
void TParam::SetAsInteger(Integer Value) { SetTyped(ftInteger, Variant::FromInteger(Value)); }
void TParam::SetAsSmallInt(SmallInt Value) { SetTyped(ftSmallint, Variant::FromSmallInt(Value)); }
void TParam::SetAsWord(Word Value) { SetTyped(ftWord, Variant::FromWord(Value)); }
Int64 TParam::AsLargeInt() const { return IsNull() ? 0 : FData.AsInt64(); }
void TParam::SetAsLargeInt(Int64 Value) { SetTyped(ftLargeint, Variant::FromInt64(Value)); }
double TParam::AsFloat() const { return IsNull() ? 0.0 : FData.AsDouble(); }
void TParam::SetAsFloat(double Value) { SetTyped(ftFloat, Variant::FromDouble(Value)); }
Currency TParam::AsCurrency() const { return IsNull() ? Currency{} : FData.AsCurrency(); }
void TParam::SetAsCurrency(Currency Value) { SetTyped(ftCurrency, Variant::FromCurrency(Value)); }
// Stores the same Currency variant as SetAsCurrency; the type makes the difference in the buffer,
// where ftBCD is written as a TBcd and ftCurrency as an 8-byte double.
void TParam::SetAsBCD(Currency Value) { SetTyped(ftBCD, Variant::FromCurrency(Value)); }
// Goes through decimal text, so it also works when the parameter holds an integer, a float or a
// string.
TBcd TParam::AsFMTBCD() const { return IsNull() ? TBcd{} : StrToBcd(BcdText(FData)); }
void TParam::SetAsFMTBCD(const TBcd& Value) { SetTyped(ftFMTBcd, Variant::FromString(BcdToStr(Value))); }
bool TParam::AsBoolean() const { return IsNull() ? false : FData.AsBoolean(); }
void TParam::SetAsBoolean(bool Value) { SetTyped(ftBoolean, Variant::FromBoolean(Value)); }
// The whole TDateTime is stored, and the type alone decides what GetData writes. SetAsDate with
// 2.75 keeps the .75 in the variant, but the buffer gets only the day number.
void TParam::SetAsDate(TDateTime Value) { SetTyped(ftDate, Variant::FromDateTime(Value)); }
void TParam::SetAsTime(TDateTime Value) { SetTyped(ftTime, Variant::FromDateTime(Value)); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0.0 : FData.AsDateTime(); }
void TParam::SetAsDateTime(TDateTime Value) { SetTyped(ftDateTime, Variant::FromDateTime(Value)); }

TSQLTimeStamp TParam::AsSQLTimeStamp() const {
  return IsNull() ? NullSQLTimeStamp : DateTimeToSQLTimeStamp(FData.AsDateTime());
}

void TParam::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) {
  // The value passes through TDateTime, so AsSQLTimeStamp gives back only what a TDateTime can
  // hold.
  SetTyped(ftTimeStamp, Variant::FromDateTime(SQLTimeStampToDateTime(Value)));
}

TBytes TParam::AsBytes() const { return IsNull() ? TBytes() : FData.AsBytes(); }

void TParam::SetAsBytes(const TBytes& Value) {
  // A binary type already set, such as ftGraphic or ftVarBytes, is kept; from any other type the
  // parameter becomes ftBytes.
  SetTyped(IsBytesType(FDataType) ? FDataType : ftBytes, Variant::FromBytes(Value));
}

void TParam::SetAsBlob(const TBytes& Value) { SetTyped(ftBlob, Variant::FromBytes(Value)); }

void TParam::Assign(const TPersistent* Source) {
  if (auto* p = dynamic_cast<const TParam*>(Source)) {
    FDataType = p->FDataType;
    FData = p->FData;
    FBound = p->FBound;
    FName = p->FName;
    // A direction already set here wins over the source's. AssignValues relies on this to copy
    // values without changing which parameters are inputs or outputs.
    if (FParamType == ptUnknown) FParamType = p->FParamType;
    FSize = p->FSize;
    FPrecision = p->FPrecision;
    FNumericScale = p->FNumericScale;
    FNativeStr = p->FNativeStr;
    Changed(false);
    return;
  }
  if (auto* f = dynamic_cast<const TField*>(Source)) {
    // The cast only fits AssignField's signature; the field's value, type and name are read and
    // nothing in it is set.
    AssignField(const_cast<TField*>(f));
    return;
  }
  TCollectionItem::Assign(Source);
}

void TParam::AssignTo(TPersistent* Dest) const {
  if (auto* f = dynamic_cast<TField*>(Dest)) {
    f->SetValue(FData);
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

void TParam::AssignField(TField* Field) {
  if (Field == nullptr) return;
  // Value and type come first through AssignFieldValue, which leaves the name alone; taking over
  // the field's name is what this method adds.
  AssignFieldValue(Field, Field->Value());
  FName = Field->FieldName();
  Changed(false);
}

void TParam::AssignFieldValue(TField* Field, const Variant& Value) {
  if (Field == nullptr) return;
  // The type is set first because the conversion below aims at it. Unlike in SetDataType, a
  // conversion error here goes on to the caller.
  FDataType = Field->DataType();
  if (VarIsNull(Value) || VarIsEmpty(Value))
    Clear();
  else
    FData = ConvertTo(Value, FDataType);
  FBound = true;
}

void TParam::LoadFromStream(TStream* Stream, TFieldType BlobType) {
  // Reads the whole stream from its start, wherever the caller left its position.
  Stream->SetPosition(0);
  TBytes b(static_cast<size_t>(Stream->Size()));
  if (!b.empty()) Stream->ReadBuffer(b.data(), static_cast<Int64>(b.size()));
  // BlobType decides how the bytes are held: a memo type makes them text, which AsString and
  // GetData expect, any other type a byte array.
  if (IsMemoType(BlobType))
    SetTyped(BlobType, Variant::FromString(String(b.begin(), b.end())));
  else
    SetTyped(BlobType, Variant::FromBytes(b));
}

void TParam::SetBlobData(const void* Buffer, Integer Size) {
  const auto* p = static_cast<const uint8_t*>(Buffer);
  // A Size of 0 or less gives an empty blob, not Null, and Buffer is then not read.
  SetAsBlob(Size > 0 ? TBytes(p, p + Size) : TBytes());
}

// Returns the number of bytes GetData writes for the current type and value, so it must be asked
// again after the value changes.
Integer TParam::GetDataSize() const {
  const TFieldType t = FDataType;
  if (t == ftUnknown) DatabaseErrorFmt(SUnknownFieldType, OwnerComponent(Collection()), FName);
  // One byte more for the terminating zero: "abc" needs 4.
  if (IsTextType(t)) return static_cast<Integer>(AsString().size()) + 1;
  switch (t) {
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    // The 32-bit integer types take 8 bytes as well, since GetData writes them as Int64.
    case ftInteger: case ftAutoInc: case ftLargeint: case ftDate: case ftTime: case ftDateTime:
    case ftFloat: case ftCurrency:
      return 8;
    case ftBCD: case ftFMTBcd: return static_cast<Integer>(sizeof(TBcd));
    case ftTimeStamp: return static_cast<Integer>(sizeof(TSQLTimeStamp));
    // Two bytes for the length in front of the data: 3 bytes of data need 5.
    case ftVarBytes: return static_cast<Integer>(AsBytes().size()) + 2;
    default:
      if (IsMemoType(t)) return static_cast<Integer>(AsString().size());
      if (IsBytesType(t)) return static_cast<Integer>(AsBytes().size());
      DatabaseErrorFmt(SBadFieldType, OwnerComponent(Collection()), FName);
  }
}

// Buffer must have room for GetDataSize() bytes. A Null parameter is written as the zero or empty
// value its getter returns, so the buffer does not show that it was Null.
void TParam::GetData(void* Buffer) const {
  const TFieldType t = FDataType;
  auto* out = static_cast<uint8_t*>(Buffer);
  if (IsTextType(t)) {
    const String s = AsString();
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = 0;
    return;
  }
  switch (t) {
    case ftSmallint: FieldBufWrite(out, static_cast<int16_t>(AsInteger())); return;
    case ftWord: FieldBufWrite(out, static_cast<uint16_t>(AsInteger())); return;
    case ftBoolean: FieldBufWrite(out, static_cast<uint16_t>(AsBoolean() ? 1 : 0)); return;
    case ftInteger: case ftAutoInc: case ftLargeint: FieldBufWrite(out, AsLargeInt()); return;
    case ftFloat: case ftCurrency: FieldBufWrite(out, AsFloat()); return;
    // The day number counts 0001-01-01 as 1; SetData subtracts DateDelta to get back to a
    // TDateTime.
    case ftDate: FieldBufWrite(out, static_cast<Int64>(DateTimeToTimeStamp(AsDateTime()).Date)); return;
    // Milliseconds since midnight: 0.5 gives 43,200,000. Rounding is needed because most times
    // have no exact binary fraction, and truncating could lose a millisecond.
    case ftTime: FieldBufWrite(out, static_cast<Int64>(std::llround(AsDateTime() * MSecsPerDay))); return;
    case ftDateTime: FieldBufWrite(out, TimeStampToMSecs(DateTimeToTimeStamp(AsDateTime()))); return;
    case ftBCD: case ftFMTBcd: FieldBufWrite(out, AsFMTBCD()); return;
    case ftTimeStamp: FieldBufWrite(out, AsSQLTimeStamp()); return;
    case ftVarBytes: {
      const TBytes b = AsBytes();
      // The byte count goes in front of the data; SetData reads it to learn how many bytes follow.
      FieldBufWrite(out, static_cast<uint16_t>(b.size()));
      if (!b.empty()) std::memcpy(out + 2, b.data(), b.size());
      return;
    }
    default:
      if (IsMemoType(t)) {
        const String s = AsString();
        // No terminator is written, so the reader has to take the length from GetDataSize.
        std::memcpy(out, s.data(), s.size());
        return;
      }
      if (IsBytesType(t)) {
        const TBytes b = AsBytes();
        if (!b.empty()) std::memcpy(out, b.data(), b.size());
        return;
      }
      DatabaseErrorFmt(SBadFieldType, OwnerComponent(Collection()), FName);
  }
}

void TParam::SetData(const void* Buffer) {
  // A null Buffer stands for the value Null; the data type stays as it was.
  if (Buffer == nullptr) {
    Clear();
    return;
  }
  const TFieldType t = FDataType;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  if (IsTextType(t)) {
    // Reads up to the first zero byte, so the text in Buffer must be terminated, as GetData leaves
    // it.
    SetTyped(t, Variant::FromString(String(reinterpret_cast<const char*>(in))));
    return;
  }
  switch (t) {
    case ftSmallint: SetTyped(t, Variant::FromSmallInt(FieldBufRead<int16_t>(in))); return;
    case ftWord: SetTyped(t, Variant::FromWord(FieldBufRead<uint16_t>(in))); return;
    case ftBoolean: SetTyped(t, Variant::FromBoolean(FieldBufRead<uint16_t>(in) != 0)); return;
    case ftInteger: case ftAutoInc: {
      const Int64 v = FieldBufRead<Int64>(in);
      // The buffer holds 64 bits even for ftInteger. A value outside the 32-bit range, such as
      // 3,000,000,000, is kept as an Int64 variant instead of being cut.
      SetTyped(t, v >= INT32_MIN && v <= INT32_MAX ? Variant::FromInteger(static_cast<Integer>(v))
                                                   : Variant::FromInt64(v));
      return;
    }
    case ftLargeint: SetTyped(t, Variant::FromInt64(FieldBufRead<Int64>(in))); return;
    case ftFloat: SetTyped(t, Variant::FromDouble(FieldBufRead<double>(in))); return;
    case ftCurrency: SetTyped(t, Variant::FromCurrency(Currency::FromDouble(FieldBufRead<double>(in)))); return;
    case ftDate:
      // Reverses GetData: the TDateTime 1.0 is written as DateDelta + 1 and comes back as 1.0.
      SetTyped(t, Variant::FromDateTime(static_cast<double>(FieldBufRead<Int64>(in) - DateDelta)));
      return;
    case ftTime:
      // Both sides are made double so that the division keeps its fraction: 43,200,000 gives 0.5.
      SetTyped(t, Variant::FromDateTime(static_cast<double>(FieldBufRead<Int64>(in)) /
                                        static_cast<double>(MSecsPerDay)));
      return;
    case ftDateTime:
      SetTyped(t, Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(FieldBufRead<double>(in)))));
      return;
    case ftBCD: {
      const TBcd b = FieldBufRead<TBcd>(in);
      Currency c;
      // A number that does not convert to Currency is kept as decimal text, from which AsFMTBCD
      // can still read it.
      SetTyped(t, BCDToCurr(b, c) ? Variant::FromCurrency(c) : Variant::FromString(BcdToStr(b)));
      return;
    }
    case ftFMTBcd: SetTyped(t, Variant::FromString(BcdToStr(FieldBufRead<TBcd>(in)))); return;
    case ftTimeStamp:
      SetTyped(t, Variant::FromDateTime(SQLTimeStampToDateTime(FieldBufRead<TSQLTimeStamp>(in))));
      return;
    case ftVarBytes: {
      const size_t n = FieldBufRead<uint16_t>(in);
      SetTyped(t, Variant::FromBytes(TBytes(in + 2, in + 2 + n)));
      return;
    }
    default:
      if (IsMemoType(t)) {
        // The buffer carries no length for memos and blobs, so the Size property gives it and must
        // be set before this call. A negative Size counts as 0.
        SetTyped(t, Variant::FromString(String(reinterpret_cast<const char*>(in), static_cast<size_t>(std::max(FSize, 0)))));
        return;
      }
      if (IsBytesType(t)) {
        SetTyped(t, Variant::FromBytes(TBytes(in, in + std::max(FSize, 0))));
        return;
      }
      DatabaseErrorFmt(SBadFieldType, OwnerComponent(Collection()), FName);
  }
}

bool TParam::IsEqual(const TParam* Value) const {
  if (Value == nullptr) return false;
  // The variant kinds must agree before values are compared, so an integer 1 and a double 1.0 are
  // not equal.
  if (VarType(FData) != VarType(Value->FData)) return false;
  // Empty and Null values are not passed to the variant comparison; two parameters of the same
  // such kind go on to the checks below.
  if (!VarIsEmpty(FData) && !VarIsNull(FData) && !(FData == Value->FData)) return false;
  // The name is compared with case, unlike in FindParam. Size, precision and numeric scale play no
  // part.
  return FName == Value->FName && FDataType == Value->FDataType && IsNull() == Value->IsNull() &&
         FBound == Value->FBound && FParamType == Value->FParamType;
}

// ---- TParams ----------------------------------------------------------------------

TParams::TParams(TPersistent* AOwner) : TOwnedCollection(AOwner, CollectionItemClass<TParam>()) {
  (void)Registered;
}

void TParams::AddParam(TParam* Value) { Value->SetCollection(this); }

void TParams::RemoveParam(TParam* Value) {
  // A parameter that belongs to another collection is left where it is.
  if (Value->Collection() == this) Value->SetCollection(nullptr);
}

TParam* TParams::CreateParam(TFieldType FldType, const String& ParamName, TParamType ParamType) {
  // The cast holds because the collection was constructed with TParam as its item class. Names are
  // not checked for duplicates here; ParseSQL asks FindParam first.
  auto* p = static_cast<TParam*>(Add());
  p->SetName(ParamName);
  p->SetDataType(FldType);
  p->SetParamType(ParamType);
  return p;
}

TParam* TParams::FindParam(const String& Value) const {
  // With duplicate names the first in order is found; later ones can be reached only by index.
  for (Integer i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Value)) return Items(i);
  return nullptr;
}

TParam* TParams::ParamByName(const String& Value) const {
  TParam* p = FindParam(Value);
  // The error ends the call, so the result is not nullptr and callers use it unchecked.
  if (p == nullptr) DatabaseErrorFmt(SParameterNotFound, OwnerComponent(this), Value);
  return p;
}

void TParams::GetParamList(std::vector<TParam*>& List, const String& ParamNames) const {
  Integer pos = 1;
  while (pos <= static_cast<Integer>(ParamNames.size())) {
    // ExtractFieldName moves pos, a 1-based position, past the name it returns, which is what ends
    // the loop. Empty names are skipped, and an unknown one raises from ParamByName.
    const String name = ExtractFieldName(ParamNames, pos);
    if (!name.empty()) List.push_back(ParamByName(name));
  }
}

Variant TParams::ParamValues(const String& ParamName) const {
  // Without a ';' the result is the plain value. With one it is an array in the order of the
  // names, even if only one name is given, as in "A;".
  if (ParamName.find(';') == String::npos) return ParamByName(ParamName)->Value();
  std::vector<TParam*> list;
  GetParamList(list, ParamName);
  std::vector<Variant> values;
  for (TParam* p : list) values.push_back(p->Value());
  return VarArrayOf(std::move(values));
}

void TParams::SetParamValues(const String& ParamName, const Variant& Value) {
  if (ParamName.find(';') == String::npos) {
    ParamByName(ParamName)->SetValue(Value);
    return;
  }
  std::vector<TParam*> list;
  GetParamList(list, ParamName);
  // Elements are matched by position from the array's own low bound: "A;B" with an array starting
  // at 1 takes elements 1 and 2. The array needs at least as many elements as there are names.
  const Integer low = Value.LowBound();
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(Value.GetElement(low + static_cast<Integer>(i)));
}

void TParams::AssignValues(const TParams* Value) {
  if (Value == nullptr) return;
  // Matching is by name, not position. Source parameters unknown here are skipped, and parameters
  // here without a counterpart keep their values.
  for (Integer i = 0; i < Value->Count(); ++i)
    if (TParam* p = FindParam(Value->Items(i)->Name())) p->Assign(Value->Items(i));
}

bool TParams::IsEqual(const TParams* Value) const {
  if (Value == nullptr || Value->Count() != Count()) return false;
  // Compares by position, so the same parameters in another order are not equal.
  for (Integer i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(Value->Items(i))) return false;
  return true;
}

String TParams::ParseSQL(const String& SQL, bool DoCreate, std::vector<String>* Names) {
  // Parameters from an earlier statement are dropped along with their values; without DoCreate the
  // collection is left as it is.
  if (DoCreate) Clear();
  if (Names != nullptr) Names->clear();
  auto addName = [&](const String& name) {
    // Each marker adds its name, repeats included, so Names[i] belongs to the i-th '?' written.
    // For "a = :id OR b = :ID" Names gets id and ID, but only one parameter, id, is created.
    if (Names != nullptr) Names->push_back(name);
    if (DoCreate && FindParam(name) == nullptr) CreateParam(ftUnknown, name, ptInput);
  };
  // Text that knows no session: backslash escapes count.
  TSqlLexOptions o;
  o.ColonMarkers = true;
  TSqlLexer lx(SQL, o);
  String out;
  out.reserve(SQL.size());
  size_t copied = 0;  // the text before it is in out
  for (TSqlToken t = lx.Next(); t.Kind != sqkEnd; t = lx.Next()) {
    // Other tokens are not copied one by one; their text goes over in one piece with the next
    // append.
    if (t.Kind != sqkMarker && t.Kind != sqkEscapedColon) continue;
    // For "a=:x" the marker has Pos 2 and Len 2: "a=" is appended, copied becomes 4, and '?'
    // follows, which gives "a=?".
    out.append(SQL, copied, t.Pos - copied);
    copied = t.Pos + t.Len;
    if (t.Kind == sqkMarker) {
      addName(String(t.Name));
      out += '?';
    } else {
      out += ':';
    }
  }
  // Adds the text after the last marker, or the whole statement when it has none.
  out.append(SQL, copied, String::npos);
  return out;
}

}  // namespace tarn
