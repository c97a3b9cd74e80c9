/*
 * Implements the storage-independent half of a dataset: choosing field classes, packing text into
 * record buffers, converting values between native and application form, and finding fields by
 * name or number. Reads and writes in application form pass through a temporary native buffer and
 * DataConvert, while native ones go straight to the two-argument GetFieldData and SetFieldData.
 * Field definitions can be built from existing fields, and name lookup searches the same tree of
 * nested object fields. The text writers and TextBufferView share one buffer layout, so they must
 * be changed together.
 */
#include "framework/db/DataSetBase.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "framework/db/DBConsts.h"
#include "framework/db/FieldDefs.h"
#include "framework/db/Fields.h"
#include "framework/db/TimeStamp.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringList.h"

namespace tarn {

// Several types share a class, for example ftFixedChar and ftGuid both give TStringField. A type
// not listed gives nullptr, so a caller has to test the result before creating a field.
TFieldClass DefaultFieldClass(TFieldType DataType) {
  switch (DataType) {
    case ftString: case ftFixedChar: case ftGuid: return FieldClassOf<TStringField>;
    case ftWideString: case ftFixedWideChar: return FieldClassOf<TWideStringField>;
    case ftSmallint: return FieldClassOf<TSmallintField>;
    case ftWord: return FieldClassOf<TWordField>;
    case ftInteger: return FieldClassOf<TIntegerField>;
    case ftAutoInc: return FieldClassOf<TAutoIncField>;
    case ftLargeint: return FieldClassOf<TLargeintField>;
    case ftBoolean: return FieldClassOf<TBooleanField>;
    case ftFloat: return FieldClassOf<TFloatField>;
    case ftCurrency: return FieldClassOf<TCurrencyField>;
    case ftBCD: return FieldClassOf<TBCDField>;
    case ftFMTBcd: return FieldClassOf<TFMTBCDField>;
    case ftDate: return FieldClassOf<TDateField>;
    case ftTime: return FieldClassOf<TTimeField>;
    case ftDateTime: return FieldClassOf<TDateTimeField>;
    case ftTimeStamp: return FieldClassOf<TSQLTimeStampField>;
    case ftBytes: return FieldClassOf<TBytesField>;
    case ftVarBytes: return FieldClassOf<TVarBytesField>;
    case ftBlob: case ftTypedBinary: case ftParadoxOle: case ftDBaseOle: case ftOraBlob:
      return FieldClassOf<TBlobField>;
    case ftMemo: case ftFmtMemo: case ftOraClob: return FieldClassOf<TMemoField>;
    case ftWideMemo: return FieldClassOf<TWideMemoField>;
    case ftGraphic: return FieldClassOf<TGraphicField>;
    case ftADT: return FieldClassOf<TADTField>;
    case ftArray: return FieldClassOf<TArrayField>;
    case ftReference: return FieldClassOf<TReferenceField>;
    case ftDataSet: return FieldClassOf<TDataSetField>;
    default: return nullptr;
  }
}

// Plain text is followed by zeros up to and including p[cap], which keeps the mark byte clear.
// Text holding a zero byte cannot be ended by a zero, so its length goes at the end of the buffer,
// low byte first, followed by the mark. With cap 40, such text gets 37 bytes, its length sits at
// 37 to 39 and the mark at 40. Bytes beyond the room are cut without regard to character
// boundaries.
void WriteTextBufferBytes(void* Buffer, Integer Size, std::string_view Bytes) {
  const size_t cap = static_cast<size_t>(TextBufferSize(Size)) - 1;
  auto* p = static_cast<uint8_t*>(Buffer);
  const bool zero = Bytes.find('\0') != std::string_view::npos;
  const size_t room = zero ? (cap >= 4 ? cap - 3 : 0) : cap;
  const size_t n = std::min(Bytes.size(), room);
  if (n > 0) std::memcpy(p, Bytes.data(), n);
  std::memset(p + n, 0, cap + 1 - n);
  if (zero && cap >= 4) {
    p[cap - 3] = static_cast<uint8_t>(n);
    p[cap - 2] = static_cast<uint8_t>(n >> 8);
    p[cap - 1] = static_cast<uint8_t>(n >> 16);
    p[cap] = TextBufferLengthMark;
  }
}

// Limits the text to Size characters and then to the bytes available, cutting between characters
// before WriteTextBufferBytes could cut inside one.
void WriteTextBuffer(void* Buffer, Integer Size, std::string_view Value) {
  const size_t cap = static_cast<size_t>(TextBufferSize(Size)) - 1;
  const size_t chars = static_cast<size_t>(std::max<Integer>(Size, 0));
  // A UTF-8 character takes at least one byte, so a text with no more bytes than the character
  // limit cannot exceed it and needs no counting.
  if (Value.size() <= chars) return WriteTextBufferBytes(Buffer, Size, Value);
  String s = Utf8TruncateChars(Value, chars);
  // A text with a zero byte has three bytes less room.
  const size_t room = s.find('\0') != String::npos && cap >= 4 ? cap - 3 : cap;
  if (s.size() > room) s = Utf8Truncate(s, room);
  WriteTextBufferBytes(Buffer, Size, s);
}

// Returns a view into Buffer, not a copy, so it is valid only while the buffer lives and is
// unchanged.
std::string_view TextBufferView(const void* Buffer, Integer Size) {
  const size_t cap = static_cast<size_t>(TextBufferSize(Size)) - 1;
  const char* p = static_cast<const char*>(Buffer);
  // A mark in the last byte means a stored length, which lets zero bytes inside the text survive.
  // A length larger than the writer could have stored is ignored and the text is read as
  // zero-terminated.
  if (cap >= 4 && static_cast<uint8_t>(p[cap]) == TextBufferLengthMark) {
    const size_t n = static_cast<size_t>(static_cast<uint8_t>(p[cap - 3])) |
                     static_cast<size_t>(static_cast<uint8_t>(p[cap - 2])) << 8 |
                     static_cast<size_t>(static_cast<uint8_t>(p[cap - 1])) << 16;
    if (n <= cap - 3) return std::string_view(p, n);
  }
  const void* z = std::memchr(p, 0, cap);
  if (z != nullptr) return std::string_view(p, static_cast<size_t>(static_cast<const char*>(z) - p));
  // Cut at 4 x Size bytes: drop a last character whose bytes do not all fit.
  size_t n = cap, i = cap;
  while (i > 0 && cap - i < 3 && (static_cast<unsigned char>(p[i - 1]) & 0xC0) == 0x80) --i;
  // With cap 40, a three-byte character starting at 38 has only two bytes left: i stops at 39,
  // need is 3, and the view ends at 38. A complete last character leaves n at cap.
  if (i > 0) {
    const auto lead = static_cast<unsigned char>(p[i - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (cap - (i - 1) < need) n = i - 1;
  }
  return std::string_view(p, n);
}

// Pos is 1-based and moves past the separator. For "ID;Name", Pos 1 gives "ID" and becomes 4, then
// gives "Name" and becomes 9. An empty piece between two separators also returns an empty string,
// so a loop should test Pos against the length, not the result.
String ExtractFieldName(const String& Fields, Integer& Pos) {
  const size_t start = Pos < 1 ? 0 : static_cast<size_t>(Pos) - 1;
  if (start >= Fields.size()) {
    Pos = static_cast<Integer>(Fields.size()) + 1;
    return String();
  }
  size_t end = Fields.find(';', start);
  if (end == String::npos) end = Fields.size();
  Pos = static_cast<Integer>(end) + 2;
  return Trim(std::string_view(Fields).substr(start, end - start));
}

// Builds the name recursively from the outermost parent, joining the levels with dots except below
// an array.
String DefaultFieldFullName(const TField* Field) {
  const TObjectField* parent = Field->ParentField();
  if (parent == nullptr) return Field->FieldName();
  const String parentName = parent->FullName();
  if (parent->DataType() == ftArray) {
    // The element's own name already holds the array's name ("ARR[1]").
    const String& own = parent->FieldName();
    // For parent "ADDR.ARR" and element "ARR[1]", the trailing "ARR" is removed first, which gives
    // "ADDR.ARR[1]" and not "ADDR.ARRARR[1]".
    if (EndsStr(own, parentName)) return parentName.substr(0, parentName.size() - own.size()) + Field->FieldName();
    return parentName + Field->FieldName();
  }
  return parentName + "." + Field->FieldName();
}

TDataSetBase::TDataSetBase(TComponent* AOwner)
    : TComponent(AOwner),
      FFields(std::make_unique<TFields>(this)),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FFieldList(FFields.get()) {}

// FFieldList only refers to the object FFields owns, so it is cleared first. The fields are then
// freed while the definitions still exist.
TDataSetBase::~TDataSetBase() {
  FFieldList = nullptr;
  FFields.reset();
  FFieldDefs.reset();
}

namespace {

// The converting read, apart from the native one that every value takes.
[[gnu::noinline]] bool GetConvertedFieldData(TDataSetBase& DataSet, TField* Field, void* Buffer) {
  // The buffer is zeroed and has at least two bytes even when DataSize is 0. When the read answers
  // false, nothing is converted and the caller's Buffer is not written here.
  std::vector<uint8_t> temp(static_cast<size_t>(std::max<Integer>(Field->DataSize(), 1)) + 1, 0);
  const bool r = DataSet.GetFieldData(Field, temp.data());
  if (r) DataSet.DataConvert(Field, temp.data(), Buffer, false);
  return r;
}

}  // namespace

bool TDataSetBase::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
  if (NativeFormat || Buffer == nullptr) [[likely]]
    return GetFieldData(Field, Buffer);
  return GetConvertedFieldData(*this, Field, Buffer);
}

void TDataSetBase::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) {
  // A null Buffer carries no value to convert, so it is passed on unchanged in either format.
  if (NativeFormat || Buffer == nullptr) {
    SetFieldData(Field, Buffer);
    return;
  }
  std::vector<uint8_t> temp(static_cast<size_t>(std::max<Integer>(Field->DataSize(), 1)) + 1, 0);
  DataConvert(Field, Buffer, temp.data(), true);
  SetFieldData(Field, temp.data());
}

// Source and Dest must hold the types of the chosen direction: ToNative reads the application's
// value and writes the record's form, and false does the reverse.
void TDataSetBase::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) const {
  switch (Field->DataType()) {
    case ftDate:
      // A native date is a whole day count that differs from the TDateTime day number by
      // DateDelta, so TDateTime 2.0 is stored as DateDelta + 2.
      if (ToNative)
        FieldBufWrite(Dest, static_cast<Int64>(DateTimeToTimeStamp(FieldBufRead<double>(Source)).Date));
      else
        FieldBufWrite(Dest, static_cast<double>(FieldBufRead<Int64>(Source) - DateDelta));
      break;
    case ftTime:
      // Native time is in milliseconds: 0.5 becomes 43200000. Rounding keeps a product just below
      // a whole number from losing a millisecond.
      if (ToNative)
        FieldBufWrite(Dest, static_cast<Int64>(std::llround(FieldBufRead<double>(Source) * MSecsPerDay)));
      else
        FieldBufWrite(Dest, static_cast<double>(FieldBufRead<Int64>(Source)) / static_cast<double>(MSecsPerDay));
      break;
    case ftDateTime:
      if (ToNative)
        FieldBufWrite(Dest, DateTimeToStampMSecs(FieldBufRead<double>(Source)));
      else
        FieldBufWrite(Dest, StampMSecsToDateTime(FieldBufRead<double>(Source)));
      break;
    case ftBCD:
      if (ToNative) {
        TBcd b;
        CurrToBCD(FieldBufRead<Currency>(Source), b, 32, Field->Size());
        FieldBufWrite(Dest, b);
      } else {
        Currency c;
        // A BCD value that does not convert to Currency raises here, before Dest is written.
        if (!BCDToCurr(FieldBufRead<TBcd>(Source), c)) throw EConvertError(SInvalidVarCast);
        FieldBufWrite(Dest, c);
      }
      break;
    default:
      // The remaining types have the same layout in both forms. The lower bound of 0 keeps a
      // negative DataSize from turning into a huge unsigned count.
      std::memcpy(Dest, Source, static_cast<size_t>(std::max<Integer>(Field->DataSize(), 0)));
      break;
  }
}

// Replaces Buffer with the whole blob and returns its size; an empty blob leaves Buffer empty.
Integer TDataSetBase::GetBlobFieldData(Integer FieldNo, TBytes& Buffer) {
  TField* f = nullptr;
  // Searches depth first, so a field nested in an object field is found by its number too. It is a
  // std::function because the lambda has to call itself.
  std::function<TField*(const TFields*)> find = [&](const TFields* list) -> TField* {
    for (Integer i = 0; i < list->Count(); ++i) {
      TField* c = list->Fields(i);
      if (c->FieldNo() == FieldNo) return c;
      if (auto* o = dynamic_cast<TObjectField*>(c))
        if (TField* r = find(o->Fields())) return r;
    }
    return nullptr;
  };
  f = find(FFields.get());
  if (f == nullptr) DatabaseError(SFieldIndexError, this);
  auto s = CreateBlobStream(f, bmRead);
  const Int64 n = s->Size();
  Buffer.resize(static_cast<size_t>(n));
  s->SetPosition(0);
  if (n > 0) s->ReadBuffer(Buffer.data(), n);
  return static_cast<Integer>(n);
}

// These defaults do nothing, so a descendant overrides just the steps it needs.
void TDataSetBase::CloseBlob(TField*) {}
void TDataSetBase::DataEvent(TDataEvent, NativeInt) {}
void TDataSetBase::InitFieldDefs() {}
void TDataSetBase::UpdateIndexDefs() {}
void TDataSetBase::DefChanged(TObject*) {}

TFieldClass TDataSetBase::GetFieldClass(TFieldType FieldType) const { return DefaultFieldClass(FieldType); }

String TDataSetBase::GetFieldFullName(const TField* Field) const { return DefaultFieldFullName(Field); }

bool TDataSetBase::GetIsIndexField(const TField*) const { return false; }

namespace {

// Maps types that may stand in for each other to one representative, used only for comparison.
// Types not listed, such as ftVarBytes, match only themselves.
TFieldType BaseFieldType(TFieldType t) {
  switch (t) {
    case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftGuid: return ftString;
    case ftAutoInc: return ftInteger;
    case ftWideMemo: case ftFmtMemo: case ftOraClob: return ftMemo;
    case ftGraphic: case ftTypedBinary: case ftParadoxOle: case ftDBaseOle: case ftOraBlob: return ftBlob;
    default: return t;
  }
}

// Calculated and lookup fields are skipped because they have no column behind them. The children
// of an object field become the ChildDefs of its definition through recursion.
void AddDefsFromFields(const TFields* Fields, TFieldDefs* Defs) {
  for (Integer i = 0; i < Fields->Count(); ++i) {
    TField* f = Fields->Fields(i);
    if (f->FieldKind() != fkData) continue;
    TFieldDef* d = Defs->AddFieldDef();
    d->SetName(f->FieldName());
    d->SetDataType(f->DataType());
    d->SetSize(f->Size());
    // Only a positive number is copied; otherwise the definition keeps the number it got when it
    // was added.
    if (f->FieldNo() > 0) d->SetFieldNo(f->FieldNo());
    TFieldAttributes attrs;
    if (f->Required()) attrs.Include(faRequired);
    if (f->ReadOnly()) attrs.Include(faReadonly);
    if (auto* sf = dynamic_cast<TStringField*>(f); sf != nullptr && sf->FixedChar()) attrs.Include(faFixed);
    d->SetAttributes(attrs);
    if (auto* bf = dynamic_cast<TBCDField*>(f)) d->SetPrecision(bf->Precision());
    if (auto* of = dynamic_cast<TObjectField*>(f)) AddDefsFromFields(of->Fields(), d->ChildDefs());
  }
}

}  // namespace

// Compares type families first, then sizes for the four types listed. A string field of size 20
// passes against a wide string definition of size 50, but a ftBytes field of 16 against 20 raises.
void TDataSetBase::CheckFieldCompatibility(const TField* Field, const TFieldDef* FieldDef) const {
  if (BaseFieldType(Field->DataType()) != BaseFieldType(FieldDef->DataType()))
    DatabaseErrorFmt(SFieldTypeMismatch, this, Field->DisplayName(), FieldTypeNames[Field->DataType()],
                     FieldTypeNames[FieldDef->DataType()]);
  const TFieldType t = Field->DataType();
  if ((t == ftBytes || t == ftVarBytes || t == ftBCD || t == ftReference) && Field->Size() != FieldDef->Size())
    DatabaseErrorFmt(SFieldSizeMismatch, this, Field->DisplayName(), Field->Size(), FieldDef->Size());
}

void TDataSetBase::InitFieldDefsFromFields() {
  // Existing definitions win: nothing is merged or replaced.
  if (FFieldDefs->Count() > 0) return;
  FFieldDefs->BeginUpdate();
  try {
    AddDefsFromFields(FFields.get(), FFieldDefs.get());
  } catch (...) {
    // EndUpdate must match BeginUpdate on the failing path as well, or the collection would stay
    // in its updating state.
    FFieldDefs->EndUpdate();
    throw;
  }
  FFieldDefs->EndUpdate();
}

// The direct name is tried first, then full names at every depth without regard to case, so
// "addr.city" finds CITY inside ADDR. Returns nullptr when nothing matches, where FieldByName
// raises.
TField* TDataSetBase::FindField(const String& FieldName) const {
  if (TField* f = FFields->FindField(FieldName)) return f;
  std::function<TField*(const TFields*)> find = [&](const TFields* list) -> TField* {
    for (Integer i = 0; i < list->Count(); ++i) {
      TField* c = list->Fields(i);
      if (SameText(c->FullName(), FieldName)) return c;
      if (auto* o = dynamic_cast<TObjectField*>(c))
        if (TField* r = find(o->Fields())) return r;
    }
    return nullptr;
  };
  return find(FFields.get());
}

TField* TDataSetBase::FieldByName(const String& FieldName) const {
  TField* f = FindField(FieldName);
  if (f == nullptr) DatabaseErrorFmt(SFieldNotFound, this, FieldName);
  return f;
}

void TDataSetBase::GetFieldList(std::vector<TField*>& List, const String& FieldNames) const {
  FFields->GetFieldList(List, FieldNames);
}

void TDataSetBase::GetFieldNames(TStrings* List) {
  if (FFields->Count() > 0) {
    FFields->GetFieldNames(List);
    return;
  }
  // Without fields the names come from the definitions, which are brought up to date first.
  FFieldDefs->Update();
  FFieldDefs->GetItemNames(List);
}

// Replaces the contents of List and leaves out items with an empty display name, so positions in
// List may differ from those in Defs.
void GetDefItemNames(const TCollection* Defs, TStrings* List) {
  List->BeginUpdate();
  try {
    List->Clear();
    for (Integer i = 0; i < Defs->Count(); ++i)
      if (const String name = Defs->Items(i)->DisplayName(); !name.empty()) List->Add(name);
  } catch (...) {
    List->EndUpdate();
    throw;
  }
  List->EndUpdate();
}

}  // namespace tarn
