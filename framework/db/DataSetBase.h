#pragma once
// TDataSetBase: the side of a dataset that its fields and definition lists
// see. A field reads and writes its value only through these calls, and a
// definition list updates itself through them; the dataset machinery
// (TDataSet) derives from this class and implements them over its record
// buffers. A field or a definition list without a dataset still works as a
// description (name, type, kind, size); reading or writing its value then
// raises SDataSetMissing.
//
// Field buffers. GetFieldData and SetFieldData exchange one value in the
// field's native buffer form, the same form the engine's converters write:
//
//   type                                  bytes  form
//   ftString, ftFixedChar, ftWideString,  4 x Size + 1
//     ftFixedWideChar, ftGuid                    zero-terminated UTF-8; every
//                                                copy stops on a character
//                                                boundary
//   ftSmallint                            2      signed 16-bit integer
//   ftWord                                2      unsigned 16-bit integer
//   ftInteger, ftAutoInc, ftLargeint      8      signed 64-bit integer (also
//                                                for the 32-bit types)
//   ftBoolean                             2      16-bit 0 or 1 (reading: any
//                                                non-zero value is true)
//   ftFloat, ftCurrency                   8      double
//   ftBCD, ftFMTBcd                       35     TBcd (framework/rtl/Currency.h)
//   ftDate                                8      64-bit day number of the
//                                                TTimeStamp (1 = 0001-01-01)
//   ftTime                                8      signed 64-bit milliseconds
//                                                since midnight; a server TIME
//                                                beyond 24 h or below zero
//                                                keeps its sign and days
//   ftDateTime                            8      double: TTimeStamp
//                                                milliseconds (Date x
//                                                86,400,000 + Time)
//   ftTimeStamp                           16     TSQLTimeStamp
//                                                (framework/rtl/SqlTimSt.h)
//   ftBytes                               Size   the bytes, zero-filled behind
//   ftVarBytes                            Size+2 16-bit length, then the bytes
//   blobs, memos, object fields           0      (blobs go through
//                                                CreateBlobStream)
//
// All multi-byte values are little-endian at any alignment: read and write
// them with FieldBufRead / FieldBufWrite, never through a cast pointer.
// With NativeFormat false (the three-argument calls) dates, times and
// date-times travel as a TDateTime double and ftBCD as a Currency; the
// default implementation converts with DataConvert.
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/classes/Classes.h"
#include "framework/db/FieldTypes.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Types.h"
#include "framework/rtl/Variant.h"

namespace tarn {

class TField;
class TFields;
class TFieldDefs;
class TFieldDef;
class TCollection;
class TStrings;

enum TDataSetState {
  dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
  dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};

enum TDataEvent {
  deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
  deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
  deFocusControl, deParentScroll, deConnectChange, deReconcileError, deDisabledStateChange,
};

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// A field constructor: makes a field of some class owned by AOwner.
using TFieldClass = TField* (*)(TComponent* AOwner);

template <class T>
TField* FieldClassOf(TComponent* AOwner) {
  return new T(AOwner);
}

// The field class the framework uses for a data type; nullptr for a type
// without one (ftUnknown, ftCursor, ...).
TFieldClass DefaultFieldClass(TFieldType DataType);

// Unaligned little-endian access to field and record buffers.
template <class T>
T FieldBufRead(const void* Buffer) {
  T v;
  std::memcpy(&v, Buffer, sizeof v);
  return v;
}
template <class T>
void FieldBufWrite(void* Buffer, const T& Value) {
  std::memcpy(Buffer, &Value, sizeof Value);
}

// Bytes of a text field buffer of Size characters: 4 x Size + 1.
inline Integer TextBufferSize(Integer Size) { return 4 * (Size > 0 ? Size : 0) + 1; }
// A text without a zero byte is zero-terminated in its buffer. One that holds
// a zero byte (at most 4 x Size - 3 bytes, which Size characters never pass)
// ends the buffer with its 24-bit length, little-endian, and this marker as
// the last byte, where a terminated text always has a zero.
constexpr uint8_t TextBufferLengthMark = 0xFF;
// Writes Value into a text buffer of Size characters: at most Size code
// points and 4 x Size bytes, cut on a character boundary.
void WriteTextBuffer(void* Buffer, Integer Size, std::string_view Value);
// Writes Bytes as they are (a binary text), cut to what the buffer holds.
void WriteTextBufferBytes(void* Buffer, Integer Size, std::string_view Bytes);
// The text of a buffer of Size characters: up to its terminator or its
// marked length, never past 4 x Size bytes and never splitting a character
// there.
std::string_view TextBufferView(const void* Buffer, Integer Size);
inline String ReadTextBuffer(const void* Buffer, Integer Size) {
  return String(TextBufferView(Buffer, Size));
}

// The full-name rule of TDataSetBase::GetFieldFullName, for fields with or
// without a dataset.
String DefaultFieldFullName(const TField* Field);

// The next name of a ';'-separated list from the 1-based position Pos
// (trimmed), Pos advanced past its ';'. An empty text at the end.
String ExtractFieldName(const String& Fields, Integer& Pos);

// List := the non-empty names (display names) of a definition list's items,
// in order; the list is cleared first, in one update.
void GetDefItemNames(const TCollection* Defs, TStrings* List);

class TDataSetBase : public TComponent {
 public:
  explicit TDataSetBase(TComponent* AOwner = nullptr);
  // Frees the fields still in Fields (persistent ones included) and the
  // field definitions.
  ~TDataSetBase() override;

  // The dataset's top-level fields (the children of object fields are in
  // their parent's Fields) and its field definitions.
  TFields* Fields() const { return FFields.get(); }
  TFieldDefs* FieldDefs() const { return FFieldDefs.get(); }
  // The place that holds the field list, for a cursor that reads the list
  // at each open: it stays valid as long as the dataset and holds Fields()
  // (nullptr once the dataset is being destroyed).
  TFields** FieldsListRef() { return &FFieldList; }

  virtual TDataSetState State() const { return FState; }
  virtual bool Active() const { return FState != dsInactive; }
  // Whether values may be changed at all (a read-only dataset says no).
  virtual bool CanModify() const { return true; }

  // ---- field values (see the buffer table above)
  // Copies the value of Field into Buffer (when not nullptr); false when the
  // field has no value (NULL) or there is no current record.
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  virtual bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat);
  // Stores Buffer as the value of Field; nullptr stores NULL.
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  virtual void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat);
  // Converts one value between the native and the TDateTime/Currency forms.
  void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) const;
  // A stream over the value of a blob field; bmWrite starts empty.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) = 0;
  // The bytes of blob field FieldNo into Buffer; their number. The default
  // reads the field's blob stream.
  virtual Integer GetBlobFieldData(Integer FieldNo, TBytes& Buffer);
  // The whole value of blob field Field, read without a stream where the
  // dataset can: true with Value set; false (the default) when the value is
  // to be read through CreateBlobStream.
  virtual bool GetBlobValue(TField* /*Field*/, String& /*Value*/) { return false; }
  virtual void CloseBlob(TField* Field);
  // The value of Field in another state (dsOldValue, dsNewValue, dsCurValue).
  virtual Variant GetStateFieldValue(TDataSetState AState, TField* Field) = 0;
  virtual void SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) = 0;

  // ---- notifications and definitions
  // Sent by fields and by the dataset itself. A dataset that receives
  // deFieldChange calls the field's Change (its OnChange) after its own
  // bookkeeping.
  virtual void DataEvent(TDataEvent Event, NativeInt Info);
  // Fills FieldDefs (TFieldDefs::Update calls it).
  virtual void InitFieldDefs();
  // Fills the index definitions of an indexed dataset (TIndexDefs::Update).
  virtual void UpdateIndexDefs();
  // A definition list of this dataset changed.
  virtual void DefChanged(TObject* Sender);

  // ---- field questions
  virtual TFieldClass GetFieldClass(TFieldType FieldType) const;
  // The default: the parent's full name, '.', the field name; an element
  // of an array field replaces the parent's own name by the element's
  // ("A.ARR" and "ARR[1]" give "A.ARR[1]").
  virtual String GetFieldFullName(const TField* Field) const;
  virtual bool GetIsIndexField(const TField* Field) const;

  // Raises SFieldTypeMismatch when Field's type is not the definition's
  // (the text types count as one, so do autoincrement and integer, the memo
  // types and the binary large objects) and SFieldSizeMismatch when the
  // sizes of a bytes, var-bytes, BCD or reference field differ.
  void CheckFieldCompatibility(const TField* Field, const TFieldDef* FieldDef) const;
  // With no field definitions: one per data field (children as child
  // definitions) with its name, type, size, precision, Required, ReadOnly
  // and FixedChar; persistent fields then describe the dataset.
  void InitFieldDefsFromFields();

  // Fields().FindField, then any field (children included) by full name.
  TField* FindField(const String& FieldName) const;
  // FindField, or DatabaseError SFieldNotFound naming this dataset.
  TField* FieldByName(const String& FieldName) const;
  // The fields named in a ';'-separated list, in order (FieldByName each).
  void GetFieldList(std::vector<TField*>& List, const String& FieldNames) const;
  // List := the names of the fields, or without fields those of the field
  // definitions (updated first, which may ask the dataset for them).
  void GetFieldNames(TStrings* List);

 protected:
  TDataSetState FState = dsInactive;

 private:
  std::unique_ptr<TFields> FFields;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  TFields* FFieldList;
};

}  // namespace tarn
