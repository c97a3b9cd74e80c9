/*
 * Holds the tables that translate field types between the dataset layer and the engine, the status
 * texts, and the bodies of the owning list, its self-registering items and the TLS settings. A
 * field type maps to an engine type plus a subtype, and the subtype keeps apart what the engine
 * type merges. TContainer and TBaseObject call each other: an item enters the list when
 * constructed and leaves it when destroyed, so the freeing methods unlink an item before deleting
 * it.
 */
#include "client/TarnTypes_Base.h"

#include "framework/rtl/Exceptions.h"

namespace tarn {

// ---------------------------------------------------------------------------
// Type maps

namespace {

// Entries are set by enumerator, so the order of TFieldType does not matter here. A type that is
// not listed keeps the 0 of the value-initialized array.
constexpr std::array<Word, FieldTypeCount> MakeFldTypeMap() {
  std::array<Word, FieldTypeCount> m{};
  for (TFieldType t : {ftString, ftFixedChar, ftWideString, ftGuid, ftFixedWideChar})
    m[t] = fldZSTRING;
  for (TFieldType t : {ftSmallint, ftShortint}) m[t] = fldINT16;
  for (TFieldType t : {ftInteger, ftAutoInc, ftOraInterval}) m[t] = fldINT32;
  m[ftWord] = fldUINT16;
  m[ftLongWord] = fldUINT32;
  m[ftBoolean] = fldBOOL;
  for (TFieldType t : {ftFloat, ftCurrency}) m[t] = fldFLOAT;
  m[ftExtended] = fldFLOATIEEE;
  m[ftBCD] = fldBCD;
  m[ftFMTBcd] = fldFMTBCD;
  m[ftDate] = fldDATE;
  m[ftTime] = fldTIME;
  m[ftDateTime] = fldTIMESTAMP;
  for (TFieldType t : {ftTimeStamp, ftOraTimeStamp}) m[t] = fldDATETIME;
  m[ftBytes] = fldBYTES;
  m[ftVarBytes] = fldVARBYTES;
  // All these kinds share one engine type; MakeFldSubTypeMap supplies the difference, for example
  // 22 for ftMemo and 26 for ftGraphic.
  for (TFieldType t : {ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
                       ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo})
    m[t] = fldBLOB;
  m[ftCursor] = fldCURSOR;
  m[ftLargeint] = fldINT64;
  m[ftADT] = fldADT;
  m[ftArray] = fldARRAY;
  m[ftReference] = fldREF;
  m[ftDataSet] = fldTABLE;
  return m;
}

// Subtypes are not unique: ftMemo and ftWideMemo both give 22, and both fixed character types give
// 31, so the way back cannot tell them apart by subtype alone.
constexpr std::array<Word, FieldTypeCount> MakeFldSubTypeMap() {
  std::array<Word, FieldTypeCount> m{};
  m[ftCurrency] = fldstMONEY;
  m[ftAutoInc] = fldstAUTOINC;
  m[ftBlob] = fldstBINARY;
  m[ftMemo] = fldstMEMO;
  m[ftGraphic] = fldstGRAPHIC;
  m[ftFmtMemo] = fldstFMTMEMO;
  m[ftParadoxOle] = fldstOLEOBJ;
  m[ftDBaseOle] = fldstDBSOLEOBJ;
  m[ftTypedBinary] = fldstTYPEDBINARY;
  m[ftFixedChar] = fldstFIXED;
  m[ftWideString] = fldstUNICODE;
  m[ftOraBlob] = fldstHBLOB;
  m[ftOraClob] = fldstHMEMO;
  m[ftFixedWideChar] = fldstFIXED;
  m[ftWideMemo] = fldstMEMO;
  return m;
}

}  // namespace

const std::array<Word, FieldTypeCount> FldTypeMap = MakeFldTypeMap();
const std::array<Word, FieldTypeCount> FldSubTypeMap = MakeFldSubTypeMap();

// The position is the engine type number, so entries must not be reordered. Types such as
// ftCurrency, ftAutoInc and ftMemo do not appear, because the engine type alone cannot identify
// them.
const std::array<TFieldType, MAXLOGFLDTYPES> DataTypeMap = {
    ftUnknown, ftString,   ftDate,    ftBlob,    ftBoolean,   ftSmallint, ftInteger,
    ftFloat,   ftBCD,      ftBytes,   ftTime,    ftDateTime,  ftWord,     ftInteger,
    ftUnknown, ftVarBytes, ftUnknown, ftUnknown, ftLargeint,  ftLargeint, ftADT,
    ftArray,   ftReference, ftDataSet, ftTimeStamp, ftFMTBcd, ftWideString,
};

// Position 0 stands for subtype 22. Subtype 33 (fldstHMEMO) is at 33 - 22 = 11, ftOraClob; numbers
// without a blob kind of their own hold ftBlob to keep later entries in place.
const std::array<TFieldType, BlobTypeMapLast - BlobTypeMapFirst + 1> BlobTypeMap = {
    ftMemo, ftBlob, ftFmtMemo, ftParadoxOle, ftGraphic, ftDBaseOle, ftTypedBinary, ftBlob,
    ftBlob, ftBlob, ftBlob,    ftOraClob,    ftOraBlob, ftBlob,     ftBlob,
};

TFieldType BlobFieldTypeOf(Word SubType) {
  // The check must come before the subtraction: subtype 0, which the subtype map gives unlisted
  // types, would otherwise index at -22.
  if (SubType < BlobTypeMapFirst || SubType > BlobTypeMapLast) return ftBlob;
  return BlobTypeMap[SubType - BlobTypeMapFirst];
}

const std::array<const char*, TableEngineNameCount> TABLE_ENGINE_NAMES = {
    "MyISAM", "InnoDB", "Memory", "Merge", "Federated", "Archive",
    "CSV",    "Blackhole", "MRG_MYISAM", "Heap", "Unknown",
};

// ---------------------------------------------------------------------------
// Status texts

String GetBDEErrorMessage(Word Code) {
  switch (Code) {
    case DBIERR_BOF: return "At beginning of table.";
    case DBIERR_EOF: return "At end of table.";
    case DBIERR_NOCURRREC: return "No current record.";
    case DBIERR_RECNOTFOUND: return "Could not find record.";
    case DBIERR_ENDOFBLOB: return "End of BLOB.";
    case DBIERR_INVALIDPARAM: return "Invalid parameter.";
    case DBIERR_INVALIDHNDL: return "Invalid handle to the function.";
    case DBIERR_NOSUCHINDEX: return "Index does not exist.";
    case DBIERR_INVALIDBLOBOFFSET: return "Invalid offset into the BLOB.";
    case DBIERR_INVALIDRECSTRUCT: return "Invalid record structure.";
    case DBIERR_NOSUCHTABLE: return "Table does not exist.";
    case DBIERR_NOSUCHFILTER: return "Filter handle is invalid.";
    case DBIERR_NOTSUFFTABLERIGHTS:
      return "Insufficient table rights for operation. Password required.";
    case DBIERR_NOTABLOB: return "Field is not a BLOB.";
    case DBIERR_TABLEREADONLY: return "Table is read only.";
    case DBIERR_NOASSOCINDEX: return "No associated index.";
    case DBIERR_QRYEMPTY: return "Query string is empty.";
    case DBIERR_NOTSUPPORTED: return "Capability not supported.";
    case DBIERR_UPDATEABORT: return "Update aborted.";
    default: return "Unknown error";
  }
}

// ---------------------------------------------------------------------------
// TContainer

TContainer::TContainer() = default;

TContainer::~TContainer() {
  // No exception leaves a destructor.
  try {
    // This has to run in the destructor body, while FItems still exists, because dying items call
    // back into Delete.
    FreeAll();
  } catch (...) {
  }
}

void TContainer::Insert(TObject* P) { FItems.Add(P); }
void TContainer::AtInsert(Integer I, TObject* P) { FItems.Insert(I, P); }
// Neither AtPut nor Put frees the item it replaces here; the caller must keep hold of it.
void TContainer::AtPut(Integer I, TObject* P) { FItems.Put(I, P); }
void TContainer::Put(Integer I, TObject* P) { FItems.Put(I, P); }
TObject* TContainer::Get(Integer I) const { return static_cast<TObject*>(FItems.Get(I)); }

TObject* TContainer::At(Integer I) const {
  if (I < 0 || I >= FItems.Count()) return nullptr;
  return static_cast<TObject*>(FItems.Get(I));
}

Integer TContainer::GetCount() const { return FItems.Count(); }
Integer TContainer::IndexOf(const TObject* P) const {
  return FItems.IndexOf(const_cast<TObject*>(P));
}
Integer TContainer::GetCapacity() const { return FItems.Capacity(); }
void TContainer::SetCapacity(Integer NewCapacity) { FItems.SetCapacity(NewCapacity); }
void TContainer::Pack() { FItems.Pack(); }
void TContainer::AtDelete(Integer I) { FItems.Delete(I); }

// An absent pointer is ignored. TBaseObject's destructor depends on this, since AtFree and FreeAll
// have already unlinked the item by then.
void TContainer::Delete(TObject* P) {
  Integer i = FItems.IndexOf(P);
  if (i >= 0) FItems.Delete(i);
}

// Clear and DeleteAll drop the pointers without freeing the objects, which become the caller's to
// free. A dropped TBaseObject still refers to this container, so the container must outlive it.
void TContainer::Clear() { FItems.Clear(); }
void TContainer::DeleteAll() { FItems.Clear(); }

// A TBaseObject registered here unlinks itself while it is deleted. For other objects the caller
// must remove the pointer, or FreeAll would delete it again.
void TContainer::FreeItem(TObject* P) { delete P; }

void TContainer::AtFree(Integer I) {
  TObject* p = At(I);
  // Covers an index out of range as well as a null entry, which stays in the list.
  if (p == nullptr) return;
  FItems.Delete(I);
  delete p;
}

void TContainer::FreeAll() {
  // Last first; each item leaves the list before it is freed, so an item that
  // removes itself (or another item) finds the list already consistent.
  while (FItems.Count() > 0) {
    // The count is read afresh on each pass: with A, B and C, if freeing C also frees the
    // registered item A, the next pass finds only B.
    Integer last = FItems.Count() - 1;
    TObject* p = static_cast<TObject*>(FItems.Get(last));
    FItems.Delete(last);
    delete p;
  }
  FItems.Clear();
}

void TContainer::Error(Integer /*Code*/, Integer /*Info*/) const {
  throw EListError(SContainerIndexError);
}

// ---------------------------------------------------------------------------
// TBaseObject

TBaseObject::TBaseObject(TObject* Parent, TContainer* Container)
    : FParent(Parent), FContainer(Container) {
  // Only the base part exists at this point, so an Insert override may store the pointer but must
  // not use the derived object. From here on the container owns the object and deletes it unless
  // it is destroyed or removed first.
  if (FContainer != nullptr) FContainer->Insert(this);
}

TBaseObject::~TBaseObject() {
  // The container must still be alive here; FParent is not touched.
  if (FContainer != nullptr) FContainer->Delete(this);
}

// ---------------------------------------------------------------------------
// TSSLProperties

void TSSLProperties::AssignTo(TPersistent* Dest) const {
  // A descendant of TSSLProperties is accepted, while a null Dest fails the cast and raises too.
  // The check precedes the copying, so a refused destination is left unchanged.
  auto* d = dynamic_cast<TSSLProperties*>(Dest);
  if (d == nullptr) throw Exception(SSSLAssignError);
  d->FSSLKey = FSSLKey;
  d->FSSLCert = FSSLCert;
  d->FSSLCACert = FSSLCACert;
  d->FSSLLibName = FSSLLibName;
  d->FSSLCryptoLibName = FSSLCryptoLibName;
  d->FSSLCipherList = FSSLCipherList;
  d->FTLSVersion = FTLSVersion;
}

}  // namespace tarn
