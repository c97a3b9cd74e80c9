// Field values of the cursor: the current row turned into the record buffer,
// single values moved between record-buffer slots and the dataset's field
// buffers, and the field questions of the dataset. What each type's value
// becomes on the way is its value codec's (TarnAccess_Codec.h).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess_Codec.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/DataSetBase.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

bool IsBcd(const TMySQLField& F) { return F.FDesc.iFldType == fldFMTBCD; }
// BINARY (its bytes) and VARBINARY (a 16-bit length, then the bytes).
bool IsBytes(const TMySQLField& F) {
  return F.FDesc.iFldType == fldBYTES || F.FDesc.iFldType == fldVARBYTES;
}

bool IsZeroFraction(std::string_view Rest) {
  if (Rest.empty()) return true;
  if (Rest[0] != '.') return false;
  for (size_t i = 1; i < Rest.size(); ++i)
    if (Rest[i] != '0') return false;
  return true;
}

// The zero dates that mdsoZeroDateAsNull reads as NULL; a DATETIME with
// fractional seconds sends its zero value with zero fractions.
bool IsZeroDate(Word LocalType, std::string_view Text) {
  const TWireForm form = LocalType <= 0xFF ? WireTypes[LocalType].Form : wfNone;
  if (form == wfDate) return Text == "0000-00-00";
  if (form == wfDateTime) {
    constexpr std::string_view zero = "0000-00-00 00:00:00";
    return Text.substr(0, zero.size()) == zero && IsZeroFraction(Text.substr(zero.size()));
  }
  return false;
}

// The text the server would send for the value in a slot. Decimals is the
// column's (-1: not known): DECIMAL keeps its scale, a date-time or a time
// its fractional digits.
std::optional<String> SlotToServerText(const TMySQLField& F, const uint8_t* Value,
                                       Integer Decimals = -1) {
  return CodecOf(F).ServerText(F, Value, Decimals);
}

// A slot and its flag byte zeroed: most are a few bytes, cleared by two
// overlapping stores instead of a call.
inline void ZeroSlot(uint8_t* P, size_t N) {
  static constexpr uint8_t zeros[16] = {};
  if (N >= 8 && N <= 16) {
    std::memcpy(P, zeros, 8);
    std::memcpy(P + N - 8, zeros, 8);
  } else {
    std::memset(P, 0, N);
  }
}

// A slot's value into the field buffer: the form of the field's codec C, or
// blank when the slot holds none (NULL, or a value without a field-buffer
// form).
inline Word SlotToFramework(const TValueCodec& C, TMySQLField& Field, const uint8_t* Slot,
                            Pointer Dest, bool& IsBlank, bool Utf8, const TTextCodec* Codec) {
  if (Slot[0] == 0) {
    IsBlank = true;
    return 0;
  }
  bool converted = false;
  try {
    converted = C.ToFramework(Field, Slot + 1, Dest, Utf8, Codec);
  } catch (const EConvertError&) {
    // A value without a field-buffer form reads as blank.
  }
  IsBlank = !converted;
  return converted ? 0 : 1;
}

inline Word SlotToFramework(TMySQLField& Field, const uint8_t* Slot, Pointer Dest, bool& IsBlank,
                            bool Utf8, const TTextCodec* Codec) {
  return SlotToFramework(CodecOf(Field), Field, Slot, Dest, IsBlank, Utf8, Codec);
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseInvalidParam() {
  throw EMySQLException::Status(DBIERR_INVALIDPARAM);
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseNoRecordStructure() {
  throw EMySQLException::Status(DBIERR_INVALIDRECSTRUCT);
}

// The cursor's per-value steps as internal functions, so that the value
// reads inline them (the members may be interposed in the shared library).
inline TMySQLField* FieldOfCursor(TNativeDataSet& DS, Integer FieldNo) {
  TMysqlResult* r = DS.FStatement.get();
  if (r == nullptr) [[unlikely]] RaiseNoRecordStructure();
  return r->FFieldDescs->GetField(FieldNo);
}

inline bool CursorTextIsUtf8(const TNativeDataSet& DS) {
  const TMysqlResult* r = DS.FStatement.get();
  if (r != nullptr && r->FHandle != nullptr) return r->FHandle->GetUtf8Used();
  return DS.FConnect != nullptr && DS.FConnect->GetUtf8Used();
}

inline const TTextCodec* CursorTextCodec(const TNativeDataSet& DS) {
  const TMysqlResult* r = DS.FStatement.get();
  if (r != nullptr && r->FHandle != nullptr) return &r->FHandle->GetCodec();
  if (DS.FConnect != nullptr && DS.FConnect->FHandle) return &DS.FConnect->FHandle->GetCodec();
  return nullptr;
}

// The record buffers hold the first open's columns and no others: a result
// whose columns differ from them is never read into one or written from it.
inline void CheckLayout(TNativeDataSet& DS, TMysqlResult& R) {
  if (!DS.FOpenColumnsKept || R.FFieldDescs->Stamp() == DS.FCheckedStamp) [[likely]]
    return;
  if (!DS.ColumnDiffering(R).empty()) RaiseNoRecordStructure();
  DS.FCheckedStamp = R.FFieldDescs->Stamp();
}

// The plan made for R's field list as it is now. Making it makes every
// column's field.
[[gnu::noinline]] const TNativeDataSet::TReadPlan& MakeReadPlan(TNativeDataSet& DS,
                                                              TMysqlResult& R) {
  TNativeDataSet::TReadPlan& p = DS.FReadPlan;
  p.Stamp = 0;
  p.Steps.clear();
  CheckLayout(DS, R);
  TMySQLFields& fields = *R.FFieldDescs;
  size_t count = static_cast<size_t>(std::max<Integer>(R.fFieldsCount, 0));
  if (DS.FOpenColumnsKept) count = std::min(count, DS.FOpenColumns.size());
  p.Steps.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    TMySQLField* f = fields.GetField(static_cast<Integer>(i + 1));
    const Word t = f->GetLocalType();
    const Word codec = CodecIndex(*f, t);
    // A value converted on arrival is the 8 bytes of the slot.
    const Word arrival = f->FDesc.iLen >= 8 ? ArrivalKind(codec, f->GetIsUnsigned()) : 0;
    p.Steps.push_back({f, &ValueCodecs[codec], static_cast<int32_t>(f->AreaOffset()),
                       static_cast<uint32_t>(f->FDesc.iLen) + 1, t, arrival,
                       f->FDesc.iFldType == fldBLOB, IsTextType(t)});
  }
  // Read last: making the fields may have changed it.
  p.Stamp = fields.Stamp();
  return p;
}

// The read plan of R's field list: made again when it was made for another
// list or another count of columns.
inline const TNativeDataSet::TReadPlan& ReadPlanOf(TNativeDataSet& DS, TMysqlResult& R) {
  const TNativeDataSet::TReadPlan& p = DS.FReadPlan;
  if (p.Stamp == R.FFieldDescs->Stamp() &&
      p.Steps.size() == static_cast<size_t>(std::max<Integer>(R.fFieldsCount, 0))) [[likely]]
    return p;
  return MakeReadPlan(DS, R);
}

inline void SlotOfBuffer(TNativeDataSet& DS, TMySQLField* Field, Pointer RecBuff, Pointer Dest,
                         bool& IsBlank) {
  if (RecBuff == nullptr) [[unlikely]] RaiseInvalidParam();
  Field->SetBuffer(static_cast<uint8_t*>(RecBuff));
  IsBlank = Field->GetNull();
  if (!IsBlank && Dest != nullptr) {
    // Only text asks how the slot's bytes are held.
    if (IsTextType(Field->GetLocalType()))
      SlotToFramework(*Field, Field->FieldValue(), Dest, IsBlank, CursorTextIsUtf8(DS),
                      CursorTextCodec(DS));
    else
      SlotToFramework(*Field, Field->FieldValue(), Dest, IsBlank, false, nullptr);
  }
}

}  // namespace

// ---- module functions -----------------------------------------------------------------------

Word AdjustNativeField(TMySQLField* Field, const uint8_t* Slot, Pointer Dest, bool& IsBlank,
                       bool Utf8, const TTextCodec* Codec) {
  return SlotToFramework(*Field, Slot, Dest, IsBlank, Utf8, Codec);
}

Word AdjustFrameworkField(TMySQLField* Field, const void* Src, uint8_t* Slot, bool Utf8,
                          const TTextCodec* Codec, bool Whole) {
  return CodecOf(*Field).FromFramework(*Field, Src, Slot, Utf8, Codec, Whole);
}

size_t UndecodedPrefix(const TTextCodec& Codec, std::string_view Text) {
  // Found out once per codec (codecs live as long as the program) by
  // decoding the ASCII bytes themselves; the answer rides in bit 0 of the
  // codec's address, so that threads share it without a lock.
  static std::atomic<std::uintptr_t> known{0};
  const auto self = reinterpret_cast<std::uintptr_t>(&Codec);
  std::uintptr_t k = known.load(std::memory_order_relaxed);
  if ((k & ~std::uintptr_t(1)) != self) {
    uint8_t ascii[128];
    for (int i = 0; i < 128; ++i) ascii[i] = static_cast<uint8_t>(i);
    String out;
    Codec.DecodeAppend(ascii, sizeof ascii, out);
    const bool kept = out.size() == sizeof ascii &&
        std::memcmp(out.data(), ascii, sizeof ascii) == 0;
    k = self | (kept ? 1 : 0);
    known.store(k, std::memory_order_relaxed);
  }
  if ((k & 1) == 0) return 0;
  // Eight bytes at a time; the first byte with its high bit set is the
  // lowest set bit of a little-endian word.
  constexpr uint64_t high = 0x8080808080808080ULL;
  const size_t size = Text.size();
  uint64_t w;
  size_t n = 0;
  for (; n + 8 <= size; n += 8) {
    std::memcpy(&w, Text.data() + n, 8);
    if ((w & high) != 0) return n + static_cast<size_t>(std::countr_zero(w & high)) / 8;
  }
  if (n == size) return n;
  if (size >= 8) {
    // The rest within the last eight bytes, whose first ones were seen above.
    std::memcpy(&w, Text.data() + size - 8, 8);
    if ((w & high) == 0) return size;
    return size - 8 + static_cast<size_t>(std::countr_zero(w & high)) / 8;
  }
  while (n < size && static_cast<unsigned char>(Text[n]) < 0x80) ++n;
  return n;
}

String GetFldName(TMySQLField* Field, Integer /*n*/) {
  return QuoteIdentifier(Field->GetFieldName());
}


// ---- the cursor's field access ---------------------------------------------------------------

bool TNativeDataSet::TextIsUtf8() { return CursorTextIsUtf8(*this); }

const TTextCodec* TNativeDataSet::TextCodec() { return CursorTextCodec(*this); }

TMySQLField* TNativeDataSet::FieldOf(Integer FieldNo) { return FieldOfCursor(*this, FieldNo); }

namespace {

// One column of the current row into its slot: nothing of another column's
// slot is touched, so a row may be converted in parts. Converted is the
// slot's value converted on arrival, if the row has it.
[[gnu::always_inline]] inline void ReadColumn(const TNativeDataSet::TReadStep& S, uint8_t* Buf,
                                              const uint8_t* Value, const uint8_t* Converted,
                                              bool Utf8, bool ZeroDateAsNull) {
  TMySQLField* f = S.Field;
  f->SetBuffer(Buf);
  f->SetChanged(false);
  uint8_t* area = Buf + S.Area;
  const std::string_view raw =
      Value == nullptr
          ? std::string_view()
          : std::string_view(reinterpret_cast<const char*>(Value + 4), ReadInt32(Value));
  const bool isNull = Value == nullptr || (ZeroDateAsNull && IsZeroDate(S.LocalType, raw));
  f->SetNull(isNull);
  ZeroSlot(area, S.AreaSize);
  // Blob data stays in the row; the slot only says that nothing was written.
  if (isNull || S.Blob) return;

  if (Converted != nullptr)
    std::memcpy(area + 1, Converted, 8);
  else
    S.Codec->FromText(*f, area + 1, raw, Utf8);
  area[0] = 1;
}

// What the conversion of R's current row needs, read once a row.
struct TRowSource {
  TRowSource(TNativeDataSet& DS, TMysqlResult& R)
      : Utf8(CursorTextIsUtf8(DS)),
        ZeroDateAsNull(DS.FConnect != nullptr &&
                       DS.FConnect->FDatasetOptions.Contains(mdsoZeroDateAsNull)),
        Steps(ReadPlanOf(DS, R).Steps),
        Row(R.CurrentRow()),
        Lead(R.CurrentLead()),
        Slots(R.ArrivalSlots()) {
    if (Lead != nullptr && R.ArrivalSlotCount() >= Steps.size()) std::memcpy(&Mask, Lead, 8);
  }
  // Column I's value converted on arrival when its slot takes it.
  [[gnu::always_inline]] const uint8_t* Converted(size_t I, const TNativeDataSet::TReadStep& S) const {
    if (Mask == 0) return nullptr;
    const TArrivalSlot a = Slots[I];
    if (a.Kind == 0 || a.Kind != S.Arrival || ((Mask >> a.Bit) & 1) == 0) return nullptr;
    return Lead + 8 + 8 * static_cast<size_t>(a.Bit);
  }
  [[gnu::always_inline]] void Read(size_t I, uint8_t* Buf) const {
    const TNativeDataSet::TReadStep& s = Steps[I];
    ReadColumn(s, Buf, Row != nullptr ? Row[I] : nullptr, Converted(I, s), Utf8, ZeroDateAsNull);
  }
  const bool Utf8;
  const bool ZeroDateAsNull;
  const std::vector<TNativeDataSet::TReadStep>& Steps;
  uint8_t* const* const Row;
  const uint8_t* const Lead;
  const TArrivalSlot* const Slots;
  UInt64 Mask = 0;  // 0: nothing converted on arrival is read
};

// Every column of R's current row, in one loop with what it needs in
// registers: the read of every move.
[[gnu::always_inline]] inline void ReadWholeRow(TNativeDataSet& DS, TMysqlResult& R, uint8_t* Buf) {
  const TRowSource src(DS, R);
  const TNativeDataSet::TReadStep* const steps = src.Steps.data();
  uint8_t* const* const row = src.Row;
  const bool utf8 = src.Utf8, zeroDateAsNull = src.ZeroDateAsNull;
  for (size_t i = 0, count = src.Steps.size(); i < count; ++i)
    ReadColumn(steps[i], Buf, row != nullptr ? row[i] : nullptr, src.Converted(i, steps[i]), utf8,
               zeroDateAsNull);
}

// The filters' columns of the current row (Others false) or the rest of
// them (Others true); false, having read nothing, when a filter reads a
// column the row does not have.
[[gnu::noinline]] bool ReadFilterColumns(TNativeDataSet& DS, TMysqlResult& R, uint8_t* Buf,
                                         bool Others) {
  const TRowSource src(DS, R);
  const std::vector<Word>& filters = DS.FFilterColumns;
  const size_t count = src.Steps.size();
  if (!filters.empty() && filters.back() >= count) return false;
  if (!Others) {
    for (const Word i : filters) src.Read(i, Buf);
    return true;
  }
  for (size_t i = 0, next = 0; i < count; ++i) {
    if (next < filters.size() && filters[next] == i) {
      ++next;
      continue;
    }
    src.Read(i, Buf);
  }
  return true;
}

}  // namespace

void TNativeDataSet::InternalReadBuffer() {
  auto* buf = static_cast<uint8_t*>(FCurrentBuffer);
  TMysqlResult* r = FStatement.get();
  if (buf == nullptr || r == nullptr) {
    FCurrentBuffer = nullptr;
    return;
  }
  // The buffer is forgotten whatever happens: it belongs to the dataset.
  struct Forget {
    TNativeDataSet* Self;
    ~Forget() { Self->FCurrentBuffer = nullptr; }
  } forget{this};
  if (FFilterColumnsOnly) [[unlikely]] {
    FPartialBuffer = nullptr;
    if (ReadFilterColumns(*this, *r, buf, false)) {
      FPartialBuffer = buf;
      return;
    }
  }
  ReadWholeRow(*this, *r, buf);
}

void TNativeDataSet::CompleteFilteredRead() {
  auto* buf = static_cast<uint8_t*>(FPartialBuffer);
  FPartialBuffer = nullptr;
  TMysqlResult* r = FStatement.get();
  if (buf == nullptr || r == nullptr || ReadFilterColumns(*this, *r, buf, true)) return;
  // The field list changed under the filters: the whole row, as a move reads it.
  ReadWholeRow(*this, *r, buf);
}

namespace {

// GetField for a field the plan does not hold, and its failures.
[[gnu::noinline]] void UnplannedField(TNativeDataSet& DS, Word FieldNo, Pointer RecBuff,
                                      Pointer Dest, bool& IsBlank) {
  if (RecBuff == nullptr) RaiseInvalidParam();
  TMySQLField* f = FieldOfCursor(DS, FieldNo);
  CheckLayout(DS, *DS.FStatement);
  if (Dest != nullptr) {
    SlotOfBuffer(DS, f, RecBuff, Dest, IsBlank);  // binds the buffer itself
  } else {
    f->SetBuffer(static_cast<uint8_t*>(RecBuff));
    IsBlank = f->GetNull();
  }
}

// A planned text field's value: how the slot's bytes are held is asked each time.
[[gnu::noinline]] void PlannedText(TNativeDataSet& DS, const TNativeDataSet::TReadStep& S,
                                   uint8_t* Buffer, Pointer Dest, bool& IsBlank) {
  SlotToFramework(*S.Codec, *S.Field, Buffer + S.Area, Dest, IsBlank, CursorTextIsUtf8(DS),
                  CursorTextCodec(DS));
}

}  // namespace

void TNativeDataSet::GetField(Word FieldNo, Pointer RecBuff, Pointer Dest, bool& IsBlank) {
  const TMysqlResult* r = FStatement.get();
  if (r == nullptr || RecBuff == nullptr || !Planned(*r, FieldNo)) [[unlikely]]
    return UnplannedField(*this, FieldNo, RecBuff, Dest, IsBlank);
  const TReadStep* s = &FReadPlan.Steps[FieldNo - 1u];
  // As SlotOfBuffer, with what the plan knows of the field.
  auto* buf = static_cast<uint8_t*>(RecBuff);
  s->Field->SetBuffer(buf);
  IsBlank = s->Field->GetNull();
  if (IsBlank || Dest == nullptr) return;
  if (s->Text) return PlannedText(*this, *s, buf, Dest, IsBlank);
  SlotToFramework(*s->Codec, *s->Field, buf + s->Area, Dest, IsBlank, false, nullptr);
}

void TNativeDataSet::PutField(Word FieldNo, Pointer RecBuff, Pointer Src) {
  if (RecBuff == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  TMySQLField* f = FieldOf(FieldNo);
  CheckLayout(*this, *FStatement);
  f->SetBuffer(static_cast<uint8_t*>(RecBuff));
  if (Src == nullptr) {
    // NULL empties the slot as a read of NULL does: the flag byte is what
    // FieldVal and the key searches look at, and a blob's written stream
    // must not come back in a later partial write.
    if (f->FDesc.iFldType == fldBLOB)
      FreeBlob(RecBuff, FieldNo);
    else
      std::memset(f->FieldValue(), 0, static_cast<size_t>(f->FDesc.iLen) + 1);
  }
  FrameworkToNative(f, RecBuff, Src);
  if (f->FDesc.isInternalCalc && f->FDesc.iFldType != fldBLOB) {
    // The row keeps the value as the server would have sent it, so that the
    // next read of the row converts it like any other column.
    TMysqlResult* r = FStatement.get();
    const Integer col = FieldNo - 1;
    uint8_t** row = col >= 0 && col < r->fFieldsCount ? r->WritableCurrentRow() : nullptr;
    if (row != nullptr) {
      std::optional<String> text;
      if (Src != nullptr) text = SlotToServerText(*f, f->FieldValue() + 1);
      if (text) {
        uint8_t* block = nullptr;
        static const uint8_t empty = 0;
        AllocPByte(text->empty() ? &empty : reinterpret_cast<const uint8_t*>(text->data()), block,
                   static_cast<NativeInt>(text->size()), true, &r->Allocator());
        if (block == nullptr) throw std::bad_alloc();
        row[col] = block;
      } else {
        row[col] = nullptr;
      }
      r->fLengthsRead = false;
    }
  }
  f->SetChanged(true);
  f->SetNull(Src == nullptr);
}

void TNativeDataSet::NativeToFramework(TMySQLField* Field, Pointer RecBuff, Pointer Dest,
                                       bool& IsBlank) {
  SlotOfBuffer(*this, Field, RecBuff, Dest, IsBlank);
}

void TNativeDataSet::FrameworkToNative(TMySQLField* Field, Pointer /*RecBuff*/, Pointer Src) {
  if (Src != nullptr &&
      AdjustFrameworkField(Field, Src, Field->FieldValue(), TextIsUtf8(), TextCodec(), FWholeText) != 0)
    throw EMySQLException::Status(
        DBIERR_INVALIDPARAM,
        Format(SFieldTooLongForColumn, Field->GetFieldName()));
}

void TNativeDataSet::GetFieldDescs(FLDDesc* pFlds) {
  if (pFlds == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  const Integer n = FieldCount();
  for (Integer i = 1; i <= n; ++i) pFlds[i - 1] = FieldOf(i)->FDesc;
}

void TNativeDataSet::GetVchkDesc(Word FieldNo, VCHKDesc* pVchk) {
  if (pVchk == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  *pVchk = FieldOf(FieldNo)->FValCheck;
}

void TNativeDataSet::LoadProperties(RECProps* /*pRecProps*/) {}

TMySQLFields* TNativeDataSet::GetNativeFields() {
  TMysqlResult* r = FStatement.get();
  return r != nullptr ? r->FFieldDescs.get() : nullptr;
}

Integer TNativeDataSet::FieldCount() {
  const TMysqlResult* r = FStatement.get();
  return r != nullptr ? r->fFieldsCount : 0;
}

TMySQLFieldDef* TNativeDataSet::GetFieldInfo(Integer Index) {
  TMysqlResult* r = FStatement.get();
  return r != nullptr ? r->FieldDef(Index) : nullptr;
}

String TNativeDataSet::FieldName(Integer Index) {
  const TMySQLFieldDef* d = GetFieldInfo(Index);
  return d != nullptr ? d->Name : String();
}

Integer TNativeDataSet::FieldType(Integer Index) {
  const TMySQLFieldDef* d = GetFieldInfo(Index);
  return d != nullptr ? d->FieldType : 0;
}

Integer TNativeDataSet::FieldDecimals(Integer Index) {
  const TMySQLFieldDef* d = GetFieldInfo(Index);
  return d != nullptr ? static_cast<Integer>(d->Decimals) : 0;
}

Integer TNativeDataSet::FieldMaxSize(Integer Index) {
  const TMysqlResult* r = FStatement.get();
  return r != nullptr ? r->FieldMaxSize(Index) : 0;
}

Integer TNativeDataSet::FieldSize(Integer Index) {
  TMysqlResult* r = FStatement.get();
  if (r == nullptr || Index < 0 || Index >= r->fFieldsCount) return 0;
  r->SetHasLengths(true);
  return static_cast<Integer>(r->FieldLength(Index));
}

bool TNativeDataSet::FieldIsNull(Integer Index) {
  const TMysqlResult* r = FStatement.get();
  return r == nullptr || r->FieldValue(Index) == nullptr;
}

Integer TNativeDataSet::FieldIndex(const String& Name) {
  const Integer count = FieldCount();
  for (Integer i = 0; i < count; ++i)
    if (FieldName(i) == Name) return i;
  // The dataset names a repeated column "name_1", "name_2", ...: the suffix
  // N picks the (N + 1)-th column of that name.
  const size_t us = Name.rfind('_');
  if (us == String::npos || us == 0) return -1;
  const String base = Name.substr(0, us);
  const String digits = Name.substr(us + 1, 10);
  const Int64 n = StrToInt64Def(digits, 0) + 1;
  if (n < 2) return -1;
  Int64 seen = 0;
  for (Integer i = 0; i < count; ++i)
    if (FieldName(i) == base && ++seen == n) return i;
  return -1;
}

String TNativeDataSet::GetFieldOrigin(const String& FieldName) {
  const TMysqlResult* r = FStatement.get();
  if (r == nullptr) return String();
  for (const TMySQLFieldDef& d : r->fFields) {
    if (!SameText(d.Name, FieldName)) continue;
    return d.org_table.empty() ? d.org_name : d.org_table + "." + d.org_name;
  }
  return String();
}

String TNativeDataSet::SlotVal(Word FieldNo, const uint8_t* Slot, bool Quote, bool& IsNull,
                               bool Escape) {
  TMySQLField* f = FieldOf(FieldNo);
  IsNull = Slot == nullptr || Slot[0] == 0;
  String text;
  if (!IsNull) {
    const TMySQLFieldDef* def = FStatement->FieldDef(FieldNo - 1);
    const Integer decimals = def != nullptr ? static_cast<Integer>(def->Decimals) : -1;
    if (std::optional<String> t = SlotToServerText(*f, Slot + 1, decimals)) text = std::move(*t);
    // Texts are UTF-8 like the rows the searches decode.
    if (IsTextType(f->GetLocalType()) && !IsBinaryText(*f) && !TextIsUtf8()) {
      if (const TTextCodec* codec = TextCodec())
        text = codec->Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
  }
  const Word t = f->GetLocalType();
  if (Quote && !IsNull && FConnect == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  // Bytes as a hexadecimal literal: exact whatever the connection's character set.
  if (Quote && !IsNull && (IsBytes(*f) || (IsTextType(t) && IsBinaryText(*f)) || t == MYSQL_TYPE_BIT))
    return FConnect->Literals().Bytes(text);
  // An exact decimal stays a number: against a string the server compares as doubles.
  if (Quote && !IsNull && IsBcd(*f)) return text;
  if (Quote) return FConnect->Literals().Text(text, lpColumn);
  if (Escape) text = EscapeStr(text, FConnect != nullptr && FConnect->NoBackslashEscapes());
  return text;
}

String TNativeDataSet::FieldVal(Word FieldNo, Pointer Buffer, bool Quote, bool& IsNull,
                                bool Escape) {
  if (Buffer == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  TMySQLField* f = FieldOf(FieldNo);
  CheckLayout(*this, *FStatement);
  f->SetBuffer(static_cast<uint8_t*>(Buffer));
  return SlotVal(FieldNo, f->FieldValue(), Quote, IsNull, Escape);
}

bool TNativeDataSet::FieldValExact(Word FieldNo) {
  const TMySQLFieldDef* def = FStatement ? FStatement->FieldDef(FieldNo - 1) : nullptr;
  if (def == nullptr) return false;
  const Integer t = def->FieldType;
  return !(HasClock(static_cast<Word>(t)) && def->Decimals > 3);
}

const char* TNativeDataSet::GetDefault(const char* FieldName) {
  TMysqlResult* r = FStatement.get();
  if (r == nullptr || FTableName.empty() || FieldName == nullptr) return nullptr;
  // A query's table name is its statement's, as written there.
  const String table = isQuery ? FTableName : QualifiedTableName();
  const TMySQLDescribeCacheItem* item = r->GetDescribeItem(table, FieldName);
  if (item == nullptr || item->DefaultIsNull) return nullptr;
  return item->Default.c_str();
}

}  // namespace tarn
