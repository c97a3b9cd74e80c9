// The cursor's write side: record initialisation, the record-lock flag, the
// table statements TRUNCATE and LOCK / UNLOCK TABLES, and field values read
// into parameters for update objects.
#include <cstring>
#include <optional>

#include "client/TarnCP.h"
#include "client/TarnTypes.h"
#include "client/uWyreCT.h"
#include "client/uWyreHelpers.h"
#include "framework/db/Params.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Streams.h"

#include "client/TarnExceptions.h"
#include "client/uWyreClient_Result.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Codec.h"
#include "engine/TarnAccess_Cursor.h"

namespace tarn {

namespace {

// A table statement on the connection's client; its result is discarded and
// its error raised. A closed connection cannot run it: that is no success.
void RunTableStatement(TNativeConnect* Connect, const String& SQL) {
  if (Connect == nullptr || !Connect->Connected() || !Connect->FHandle)
    throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  // The handle is dereferenced only after all three checks above, so callers need no check of
  // their own before calling, and may use FConnect->FHandle freely once this function has
  // returned.
  TMysqlClient& c = *Connect->FHandle;
  bool ok = false;
  // The ok flag is merely the out argument the call needs and is not looked at; a failed statement
  // surfaces through CheckResult on the next line.
  c.RunStatement(SQL, ok);
  Connect->CheckResult();
}

}  // namespace

// Prepares a caller's buffer as an empty record and makes it the cursor's current one. The buffer
// must hold at least GetWorkBufferSize() bytes, since that many are cleared.
void TNativeDataSet::InitRecord(Pointer RecBuff) {
  if (RecBuff == nullptr) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  // The buffer is laid out for the first open's columns; a field list found
  // to hold them before still does.
  if (FStatement && FOpenColumnsKept && FStatement->FFieldDescs->Stamp() != FCheckedStamp) {
    if (!ColumnDiffering(*FStatement).empty()) throw EMySQLException::Status(DBIERR_INVALIDRECSTRUCT);
    // The stamp is remembered only after the columns compared equal, so a mismatch is reported
    // again on each later call, while an unchanged field list is compared just once.
    FCheckedStamp = FStatement->FFieldDescs->Stamp();
  }
  // A slot whose leading byte is 0 is taken as holding no value when the record is stored, so
  // clearing the whole buffer leaves the fields empty.
  std::memset(RecBuff, 0, static_cast<size_t>(GetWorkBufferSize()));
  if (TMySQLFields* fields = GetNativeFields()) fields->SetFields(static_cast<uint8_t*>(RecBuff));
  FCurrentBuffer = RecBuff;
}

// Reads the remaining rows if the cursor is still fetching through its additional connection.
// Table statements call it first, because an unfinished fetch there would keep the table's
// metadata lock and the main connection would wait for it.
void TNativeDataSet::ReleaseFetchCopy() {
  if (!FAdditionalConnection || !FStatement || FCurrentClient != &FAdditionalConnection) return;
  FetchAllData();
}

void TNativeDataSet::EmptyTable() {
  ReleaseFetchCopy();
  // Reset by hand, as RunTableStatement does not read the client's affected row count.
  FAffectedRows = 0;
  RunTableStatement(FConnect, "TRUNCATE TABLE " + QualifiedTableName());
}

// Any lock type other than dbiWRITELOCK is requested as a READ lock. The flag is set last: a
// refused lock throws before it, so the client is not told of locks it does not hold.
void TNativeDataSet::AcqTableLock(DBILockType LockType) {
  ReleaseFetchCopy();
  RunTableStatement(FConnect, "LOCK TABLES " + QualifiedTableName() +
                                  (LockType == dbiWRITELOCK ? " WRITE" : " READ"));
  // A session lost with the lock would be re-established without it.
  FConnect->FHandle->SetOwnTableLocks(true);
}

// Both arguments are ignored, because UNLOCK TABLES has no narrower form: it releases all table
// locks of the session, including those taken through another cursor on the same connection.
void TNativeDataSet::RelTableLock(bool, DBILockType) {
  RunTableStatement(FConnect, "UNLOCK TABLES");
  FConnect->FHandle->SetOwnTableLocks(false);
}

// ---- field values for update objects ------------------------------------------------------

namespace {

// Slot values begin one byte into the slot, behind its flag byte, and so may be misaligned for T;
// copying the bytes avoids reading through a misaligned pointer.
template <typename T>
T LoadSlot(const void* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

}  // namespace

// Finds the field by name without regard to case, binds it to RecBuff and sets the parameter by
// the field's type. With no fields, no buffer or an unknown name the parameter stays as it was.
void TNativeDataSet::FieldValueFromBuffer(Pointer RecBuff, const String& FieldName, TParam& Param,
                                          bool FromBuffer) {
  TMySQLFields* fields = GetNativeFields();
  if (fields == nullptr || RecBuff == nullptr) return;
  TMySQLField* f = nullptr;
  for (Integer i = 1; i <= FieldCount() && f == nullptr; ++i)
    if (SameText(fields->GetField(i)->GetFieldName(), FieldName)) f = fields->GetField(i);
  if (f == nullptr) return;
  f->SetBuffer(static_cast<uint8_t*>(RecBuff));
  // This test comes before the NULL test: an untouched field is answered from the cursor's current
  // row, unless FromBuffer insists on the record's own value.
  if (!f->GetChanged() && !FromBuffer) return FieldOldValue(f->GetFieldName(), Param);
  if (f->GetNull()) return Param.Clear();
  const uint8_t* v = f->FieldValue() + 1;
  const Word lt = f->GetLocalType();
  switch (f->FDesc.iFldType) {
    case fldZSTRING: {
      const std::string_view bytes = SlotText(*f, v);
      const TTextCodec* codec = TextCodec();
      const String text = TextIsUtf8() || codec == nullptr || f->FDesc.CharSetNumber == BINARY_CHARSET
                              ? String(bytes)
                              : codec->Decode(bytes);
      // A SET value goes out as its numeric mask when the text resolves to one, otherwise as text.
      if (lt == MYSQL_TYPE_SET) {
        if (std::optional<UInt64> mask = GetNumFromSet(f->FEnumVal, text))
          return Param.SetAsInteger(static_cast<Integer>(*mask));
      }
      return Param.SetAsString(text);
    }
    case fldDATE: return Param.SetAsDate(LoadSlot<double>(v));
    case fldTIME: return Param.SetAsTime(LoadSlot<double>(v));
    case fldTIMESTAMP: return Param.SetAsDateTime(LoadSlot<double>(v));
    case fldBOOL: return Param.SetAsBoolean(v[0] != 0);
    case fldINT16: return Param.SetAsSmallInt(LoadSlot<SmallInt>(v));
    case fldUINT16: return Param.SetAsWord(LoadSlot<Word>(v));
    case fldINT32:
    case fldUINT32: return Param.SetAsInteger(static_cast<Integer>(LoadSlot<Int64>(v)));
    case fldFLOAT: return Param.SetAsFloat(LoadSlot<double>(v));
    case fldINT64:
    case fldUINT64: {
      Param.SetDataType(DataTypeMap[f->FDesc.iFldType]);
      // Both types are read as signed, so an unsigned 18446744073709551615 arrives here as -1; the
      // sign test below then sends it through FromUInt64.
      const Int64 i = LoadSlot<Int64>(v);
      // An unsigned value above the signed range keeps its value.
      return Param.SetValue(f->FDesc.iFldType == fldUINT64 && i < 0
                                ? Variant::FromUInt64(static_cast<UInt64>(i))
                                : Variant::FromInt64(i));
    }
    case fldBLOB: {
      // A stream exists when the blob was written through this cursor; it takes precedence over
      // the bytes in the fetched row.
      const TBytes* stream = BlobStream(f);
      TMemoryStream ms;
      if (stream != nullptr) {
        // Empty stays empty: a NULL comes only from the field's NULL flag.
        ms.WriteBuffer(stream->data(), static_cast<Int64>(stream->size()));
      } else {
        // Not written: the value is the one read from the server.
        const std::string_view row = BlobRowData(f);
        if (!row.empty()) ms.WriteBuffer(row.data(), static_cast<Int64>(row.size()));
      }
      return Param.LoadFromStream(&ms, f->FDesc.iSubType == fldstMEMO ? ftMemo : ftBlob);
    }
    default:
      return;
  }
}

// Reads the result's current row, not a record buffer, so the cursor must stand on the wanted row.
// Values other than blobs are passed as text, numbers and dates included.
void TNativeDataSet::FieldOldValue(const String& FieldName, TParam& Param) {
  TMysqlResult* r = FStatement.get();
  if (r == nullptr) return;
  // Column names of the server compare without letter case.
  const Integer col = r->FieldIndexByName(FieldName, false);
  if (col < 0) return;
  const uint8_t* v = r->FieldValue(col);
  // A null pointer in the row is SQL NULL; an empty string has a block with length 0 instead.
  if (v == nullptr) return Param.Clear();
  // Each stored value is a four-byte length followed by its bytes: for "abc", 3 is read here and
  // the text starts at v + 4.
  const Cardinal n = ReadInt32(v);
  const Byte t = r->fFields[static_cast<size_t>(col)].FieldType;
  // Blob bytes are handed over undecoded; the text branch below converts from the connection's
  // character set where needed.
  if (WireTypeOf(t).Form == wfBlob) return Param.SetBlobData(v + 4, static_cast<Integer>(n));
  const TTextCodec* codec = TextCodec();
  Param.SetAsString(TextIsUtf8() || codec == nullptr
                        ? String(reinterpret_cast<const char*>(v + 4), n)
                        : codec->Decode(v + 4, n));
}

// ---- engine calls ---------------------------------------------------------------------------

DBIResult TMySQLEngine::GetFieldOldValue(hDBICur hCursor, const String& FieldName, TParam& Param) {
  // The lambda returns nothing; the result code handed to the caller is made by Guarded, as in the
  // calls below.
  return Guarded([&] { CursorHandle(hCursor)->FieldOldValue(FieldName, Param); });
}

DBIResult TMySQLEngine::GetFieldValueFromBuffer(hDBICur hCursor, Pointer RecBuff,
                                                const String& FieldName, TParam& Param,
                                                bool FromBuffer) {
  return Guarded([&] {
    CursorHandle(hCursor)->FieldValueFromBuffer(RecBuff, FieldName, Param, FromBuffer);
  });
}

DBIResult TMySQLEngine::InitRecord(hDBICur hCursor, Pointer RecBuff) {
  return Guarded([&] { CursorHandle(hCursor)->InitRecord(RecBuff); });
}

DBIResult TMySQLEngine::RelRecordLock(hDBICur hCursor, bool All) {
  return Guarded([&] { CursorHandle(hCursor)->RelRecordLock(All); });
}

DBIResult TMySQLEngine::AcqTableLock(hDBICur hCursor, DBILockType LockType) {
  return Guarded([&] { CursorHandle(hCursor)->AcqTableLock(LockType); });
}

DBIResult TMySQLEngine::RelTableLock(hDBICur hCursor, bool All, DBILockType LockType) {
  return Guarded([&] { CursorHandle(hCursor)->RelTableLock(All, LockType); });
}

}  // namespace tarn
