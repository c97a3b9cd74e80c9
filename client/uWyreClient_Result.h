#pragma once
// Result sets of the protocol client: column definitions, stored rows (in
// the order of their position list) or the single row of a row-by-row
// result, the cursor over them, and the translation of each column into the
// engine's field descriptors with the layout of its fixed-size record buffer.
// Also the in-memory search and sort of stored rows and the DESCRIBE cache.
//
// A value is one block: a 4-byte little-endian length L, then L bytes of the
// value in the server's text form; nullptr is SQL NULL. A stored row is kept
// packed, its values back to back in one block (NULL a length of
// kPackedNull with no bytes), and the pointer array of one value pointer per
// column is made only for the row looked at; a row written into keeps its
// own array. Rows and values are carved from the result's own block chain
// (TBlockManager), which is freed with the result: a stored result costs a
// few large allocations, not one per value.
//
// The wire forms the result owns (column definitions in the 4.1 and older
// forms, text rows, the end-of-rows packet) are parsed by pure functions
// bounded by their payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "client/TarnTypes.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreHelpers.h"
#include "framework/rtl/Collections.h"
#include "framework/rtl/Lists.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TMysqlClient;
class TMysqlResult;
class TParams;
class TTextCodec;

enum TResultType { rtUsed, rtStored };

// One column definition of a reply. Texts are UTF-8 (decoded with the
// connection's codec); an empty Table means the column has no table (an
// expression).
struct TMySQLFieldDef {
  String Name;
  String Table;
  String Def;
  bool HasDef = false;  // the definition carried a default value (Def)
  // The type the column is read as: the wire type until the descriptor
  // mapping gives the local one (a Boolean ENUM, a SET, a long string as a
  // blob, JSON as a text blob).
  Byte FieldType = 0;
  Byte WireType = 0;    // the type the definition carried; its values' wire form
  Int64 Length = 0;
  Int64 Max_Length = 0;
  Cardinal Flags = 0;
  Cardinal Decimals = 0;
  Integer Size = 0;
  Integer Offset = 0;
  bool isInternalCalc = false;
  TFieldType BdeFieldType = ftUnknown;
  String org_name;
  String org_table;
  String db;
  String catalog;
  Cardinal charsetnr = 0;
};

// The length that marks NULL in a packed row.
inline constexpr Cardinal kPackedNull = 0xFFFFFFFF;

// One stored row as the position list holds it: packed (its block's address
// with the low bit set) or, once a value was written into it, its pointer
// array of one value pointer per column. The rows' order is the position
// list's: a row carries no links of its own.
class TStoredRow {
 public:
  TStoredRow() = default;
  static TStoredRow Packed(const uint8_t* Block) {
    return TStoredRow(reinterpret_cast<uintptr_t>(Block) | 1);
  }
  static TStoredRow Written(uint8_t** Values) { return TStoredRow(reinterpret_cast<uintptr_t>(Values)); }
  bool IsPacked() const { return (FBits & 1) != 0; }
  const uint8_t* Block() const { return reinterpret_cast<const uint8_t*>(FBits & ~uintptr_t{1}); }
  uint8_t** Values() const { return reinterpret_cast<uint8_t**>(FBits); }

 private:
  explicit TStoredRow(uintptr_t Bits) : FBits(Bits) {}
  uintptr_t FBits = 0;
};

// The value pointers of a packed row of Count values into Values.
inline void UnpackRow(const uint8_t* Block, Integer Count, uint8_t** Values) {
  auto* p = const_cast<uint8_t*>(Block);
  for (Integer i = 0; i < Count; ++i) {
    Cardinal n;
    std::memcpy(&n, p, 4);
    if (n == kPackedNull) {
      Values[i] = nullptr;
      p += 4;
    } else {
      Values[i] = p;
      p += 4 + static_cast<size_t>(n);
    }
  }
}

// The position list of the stored rows: Get(N) is row N. A plain array of
// rows, grown in place.
class TRowPositions {
 public:
  TRowPositions() = default;
  ~TRowPositions();
  TRowPositions(const TRowPositions&) = delete;
  TRowPositions& operator=(const TRowPositions&) = delete;

  Integer Count() const { return FCount; }
  // 0 <= I < Count().
  TStoredRow Get(Integer I) const { return FItems[I]; }
  void Set(Integer I, TStoredRow Row) { FItems[I] = Row; }
  // False when out of memory (nothing added).
  bool Add(TStoredRow Row);
  void Delete(Integer I);
  void Clear();

 private:
  TStoredRow* FItems = nullptr;
  Integer FCount = 0;
  Integer FCapacity = 0;
};

// ---- column-flag tests (null gives false) ------------------------------------------

bool IsNOTNULL(const TMySQLFieldDef* F);
bool IsPRIKEY(const TMySQLFieldDef* F);
bool IsUNIQUEKEY(const TMySQLFieldDef* F);
bool IsMULTIPLEKEY(const TMySQLFieldDef* F);
bool IsBLOB(const TMySQLFieldDef* F);
bool IsUNSIGNED(const TMySQLFieldDef* F);
bool IsZEROFILL(const TMySQLFieldDef* F);
bool IsBINARY(const TMySQLFieldDef* F);
bool IsENUM(const TMySQLFieldDef* F);
bool IsAUTOINCREMENT(const TMySQLFieldDef* F);
bool IsTIMESTAMP(const TMySQLFieldDef* F);
bool IsSET(const TMySQLFieldDef* F);
bool IsPARTKEY(const TMySQLFieldDef* F);
bool IsNUM(const TMySQLFieldDef* F);
bool IsGROUP(const TMySQLFieldDef* F);
bool IsUNIQUE(const TMySQLFieldDef* F);
bool IsKEY(const TMySQLFieldDef* F);
// The digits of a DECIMAL column (its length less the point and the sign).
Integer DecimalPrecision(const TMySQLFieldDef& F);
// A DECIMAL too wide for a double (precision 16 to 65): held as a TBcd.
bool DecimalIsBcd(const TMySQLFieldDef& F);

// ---- wire forms ------------------------------------------------------------------------

// A column-definition packet of Len bytes. Protocol41 (client flags with
// 0x4000): catalog, db, table, org_table, name, org_name and the block of
// character set (2), length (4), type (1), flags (2), decimals (1); older
// form: table, name, length (3 bytes), type (1), flags and decimals (2 + 1
// with LongFlag, else 1 + 1). A value left after these is the default. The
// NUM flag is added for the numeric types, UNSIGNED for BIT. False for a
// packet that ends early or whose values do not fit it; nothing is read past
// Len.
bool ParseFieldDef(const Byte* Data, size_t Len, bool Protocol41, bool LongFlag,
                   const TTextCodec& Codec, TMySQLFieldDef& F);

// The result-set header of a query's or an execution's reply: the column
// count (1..65535; no server sends more), then with CacheMetadata the byte
// that says whether the column definitions follow (0 or 1), otherwise an
// optional extra value.
struct TResultSetHeader {
  Int64 Columns = 0;
  bool DefinitionsFollow = true;
  Int64 Extra = 0;
};
// False for anything else (an OK or error packet, a count out of range, a
// missing or other metadata byte); nothing is read past Len.
bool ParseResultSetHeader(const Byte* Data, size_t Len, bool CacheMetadata, TResultSetHeader& H);

// True for the end-of-rows packet: first byte 254 and fewer than 8 bytes.
bool IsEOFPacket(const Byte* Data, size_t Len);
// Warning count and server status of an end-of-rows packet (client flags
// with 0x4000); false when the packet is too short to hold them.
bool ReadEOFStatus(const Byte* Data, size_t Len, Word& Warnings, Word& Status);

// A text-protocol row of Count length-coded values (251 is NULL), then
// Absent NULL values (columns not on the wire), written as they are read
// into one packed block from Allocator (AllocateRow): Packed is the block,
// Lengths the value bytes of each of the Count + Absent values (0 for NULL)
// and Values, when given, the value pointers into the block (nullptr for
// NULL). False for a packet whose values run past Len, that holds bytes
// after the last value, or a failed allocation (OutOfMemory tells which);
// Packed is then nullptr, the block is given back and Values and Lengths
// hold nothing to use.
// With Lead, the block begins Lead bytes (even) before Packed, left for the
// caller.
bool ParseTextRow(const Byte* Data, size_t Len, Integer Count, Integer Absent,
                  TValueBlockAllocator& Allocator, uint8_t*& Packed, Cardinal* Lengths,
                  uint8_t** Values = nullptr, bool* OutOfMemory = nullptr, size_t Lead = 0);

// ---- storage ------------------------------------------------------------------------------

// The block chain of a result. Values, rows and pointer arrays are carved
// from it; nothing carved is freed on its own, the chain is freed as a whole
// (ClearData, the result's destructor). RecordSize is the engine's record
// size, which the block manager carries.
class TBlockManager : public TValueBlockAllocator {
 public:
  struct TBlockHeader {
    TBlockHeader* Next;
    size_t Size;   // usable bytes behind the header
    bool Mapped;   // a block of the largest size, mapped on its own
  };

  TBlockManager() = default;
  ~TBlockManager() override;
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  uint8_t* AllocateBlock(size_t Size) override;
  uint8_t* AllocateRow(size_t Size) override;
  void GiveBackTail(uint8_t* Block, size_t Used) override;
  // Size bytes aligned for pointers; nullptr when out of memory.
  void* AllocateAligned(size_t Size);
  // Frees every block.
  void Clear();
  // Keeps the newest block for reuse and frees the others (a row-by-row
  // result before each row).
  void Reset();

  // Blocks taken from the general allocator since creation (for tests and
  // measurements) and bytes held now.
  size_t BlocksAllocated() const { return FBlocksAllocated; }
  size_t BytesHeld() const { return FBytesHeld; }

  TBlockHeader* StartBlock = nullptr;
  Cardinal RecordSize = 0;

 private:
  uint8_t* Carve(size_t Size, size_t Align);
  uint8_t* FPos = nullptr;
  uint8_t* FEnd = nullptr;
  uint8_t* FRowFrom = nullptr;  // the last row carved in the current block
  size_t FNextSize = 64 * 1024;
  size_t FBlocksAllocated = 0;
  size_t FBytesHeld = 0;
};

// ---- what a result needs from its connection --------------------------------------------

// TMysqlClient provides these to the results it makes (the result holds it
// as FHandle and never owns it).
class IRowSource {
 public:
  virtual ~IRowSource() = default;
  // Text in UTF-8 mode on the wire.
  virtual bool GetUtf8Used() const = 0;
  // In UTF-8 mode, the bytes of the result character set's largest character.
  virtual Integer GetResultCharBytes() const { return 3; }
  virtual TMySQLVersion GetServerVersion() const = 0;
  virtual Cardinal GetClientFlag() const = 0;
  virtual const TTextCodec& GetCodec() const = 0;
  // One row of FieldCount columns of the reply being read, packed into one
  // block from Allocator (a text row through ParseTextRow, a binary row
  // converted to the same form): the block in Packed, the value lengths in
  // Lengths and, when Row is given, the value pointers in Row. 0 a row was
  // read, 1 the end-of-rows packet was read (its warnings and status kept),
  // -1 error.
  virtual Integer ReadOneRow(Integer FieldCount, uint8_t** Row, Cardinal* Lengths,
                             TValueBlockAllocator& Allocator, uint8_t*& Packed) = 0;
  // Fetch-on-demand is on for this connection.
  virtual bool GetFetchOnDemand() const = 0;
  // The next block of rows appended to Result (TMysqlResult::ReadRowFrom
  // for each, up to the block size; the last-row marker set through
  // SetLastRow when the end or an error is seen); true when a row came.
  virtual bool readFetchRows(TMysqlResult& Result) = 0;
  // The client is still reading the rows of a row-by-row result.
  virtual bool InUseResultState() const = 0;
  // One packet of the reply; false when the read fails.
  virtual bool ReadPacket(const Byte*& Data, size_t& Len) = 0;
  // Warning count and status of an end-of-rows packet read by ReadPacket.
  virtual void KeepEOFStatus(Word Warnings, Word Status) = 0;
  // The row-by-row result is done: the client forgets it as its used
  // result, returns to the ready state, shrinks its packet buffer and takes
  // RowCount as its affected-row count.
  virtual void ReleaseUsedResult(TMysqlResult& Result, Int64 RowCount) = 0;
  // SQL run as a stored query (DESCRIBE); null when it fails.
  virtual std::unique_ptr<TMysqlResult> StoredQuery(const String& SQL) = 0;
};

// ---- typed views onto a record buffer ------------------------------------------------------

class TMySQLFields;

class TMySQLField : public TCollectionItem {
 public:
  explicit TMySQLField(TCollection* Collection);
  TMySQLField(TCollection* Collection, const FLDDesc* Desc, const VCHKDesc* ValCheck,
              Integer FieldNo, Word LocalType, Cardinal LocalSize, const String& ValueList);
  // A copy of a field built before (no value list), its descriptors taken as they stand.
  TMySQLField(TCollection* Collection, const FLDDesc& Desc, const VCHKDesc& ValCheck,
              Cardinal LocalSize);

  // Inline: the engine calls these for every field of every record.
  void SetBuffer(uint8_t* Buffer) {
    FBuffer = Buffer;
    if (Buffer == nullptr) {
      FData = nullptr;
      FStatus = nullptr;
      return;
    }
    FData = Buffer + FDesc.iOffset;
    FStatus = FDesc.iNullOffset != 0 ? Buffer + FDesc.iNullOffset : nullptr;
  }
  // The field's area (its flag byte, then the slot) in the bound buffer, and
  // where it starts in any record buffer.
  uint8_t* FieldValue() const { return FData != nullptr ? FData + AreaInData() : nullptr; }
  ptrdiff_t AreaOffset() const { return static_cast<ptrdiff_t>(FDesc.iOffset) + AreaInData(); }
  bool GetNull() const {
    if (FStatus == nullptr) return false;
    SmallInt v;
    std::memcpy(&v, FStatus, 2);
    return v == -1;
  }
  void SetNull(bool B) {
    if (FStatus == nullptr) return;
    const SmallInt v = B ? -1 : 0;
    std::memcpy(FStatus, &v, 2);
  }
  bool GetChanged() const { return FStatus == nullptr || FStatus[2] != 0; }
  void SetChanged(bool B) {
    if (FStatus != nullptr) FStatus[2] = B ? 1 : 0;
  }
  bool GetIsUnsigned() const { return FDesc.NativeIsUnsigned; }
  const String& GetFieldName() const { return FDesc.szName; }
  void SetFieldName(const String& V) { FDesc.szName = V; }
  // The wire type the descriptor mapping chose, kept in the descriptor's spare bytes.
  Word GetLocalType() const {
    Word w;
    std::memcpy(&w, FDesc.iUnUsed.data(), 2);
    return w;
  }
  void SetLocalType(Word V) { std::memcpy(FDesc.iUnUsed.data(), &V, 2); }
  ptrdiff_t AreaInData() const { return FDesc.iFldNum - 1; }

  VCHKDesc FValCheck;
  uint8_t* FBuffer = nullptr;
  uint8_t* FData = nullptr;
  uint8_t* FStatus = nullptr;  // its TFieldStatus in the buffer, or null
  Cardinal FLocalSize = 0;
  FLDDesc FDesc;
  String FEnumVal;
};

class TMySQLFields : public TCollection {
 public:
  explicit TMySQLFields(TMysqlResult* Result);
  // 1-based; a new field from the result's GetNativeDesc for N = Count + 1
  // or beyond (appended); EMySQLException 0x2713 otherwise.
  TMySQLField* GetField(Integer N) {
    return N >= 1 && N <= Count() ? static_cast<TMySQLField*>(Items(N - 1)) : MakeField(N);
  }
  // Binds every field to Buffer, not changed and null.
  void SetFields(uint8_t* Buffer);
  // iFldNum of the first field named Name ignoring ASCII case; 0 when none.
  Integer FieldNumberFromName(const String& Name) const;

  // Names the list's present fields and descriptors: it takes a new value,
  // unique in the process, whenever a field is made, removed or moved or the
  // descriptors are rebuilt, so that what is worked out from the fields can
  // be kept with it and checked cheaply.
  UInt64 Stamp() const { return FStamp; }
  void Touch();
  void Update(TCollectionItem* Item) override;

  TMysqlResult* FResultSet;

 private:
  // GetField beyond Count.
  TMySQLField* MakeField(Integer N);
  UInt64 FStamp = 0;
};

// One row of a DESCRIBE.
class TMySQLDescribeCacheItem : public TObject {
 public:
  String TableName, FieldName, FieldType, IsNull, Key, Default;
  bool DefaultIsNull = false;
  String Extra;
};

// The descriptors a text result built, kept by its connection for the next
// result whose columns come from the same parse of the same definitions.
struct TFieldDescsCopy {
  struct TColumn {
    FLDDesc Desc;
    VCHKDesc ValCheck;
    Cardinal LocalSize = 0;
    Int64 MaxLen = 0;    // the slot was sized from it
  };
  UInt64 Generation = 0;  // of the connection's definitions; 0: none kept
  bool Utf8 = false;
  Cardinal RecordSize = 0;
  std::vector<TColumn> Columns;
};

// ---- values converted as their rows arrive ------------------------------------------------

// The layer that reads a stored result may have its fixed-width columns
// converted while the rows arrive, when the reader mostly waits on the
// server, so that a move only copies them. The client keeps the bytes and
// never reads them. A stored row then carries, just before its values, its
// lead: 8 bytes of a mask (bit B: slot B holds a value), then 8 bytes per
// slot.
struct TArrivalConversion {
  // The kind of each column of Defs, the converter's own code (0: none).
  void (*Plan)(const std::vector<TMySQLFieldDef>& Defs, std::vector<Word>& Kinds);
  // A value's text converted into Out's 8 bytes as Kind says; false, and
  // nothing raised, when it gives none.
  bool (*Convert)(Word Kind, std::string_view Text, uint8_t* Out) noexcept;
};

// What a column's lead slot holds: Kind 0 none, else slot Bit.
struct TArrivalSlot {
  Word Kind = 0;
  Byte Bit = 0;
};
inline constexpr size_t kMaxArrivalSlots = 64;

// The leads of the rows of one set of column definitions; results of the
// same definitions share it.
struct TArrivalPlan {
  const TArrivalConversion* Conversion = nullptr;
  std::vector<TArrivalSlot> Slots;  // per column
  std::vector<Integer> Columns;     // the columns converted, in order
  size_t LeadBytes = 0;
};
// The plan Conversion makes for Defs; nullptr when it converts none of them.
std::shared_ptr<const TArrivalPlan> MakeArrivalPlan(const TArrivalConversion& Conversion,
                                                    const std::vector<TMySQLFieldDef>& Defs);

// ---- the result set ----------------------------------------------------------------------------

class TMysqlResult : public TObject {
 public:
  TMysqlResult(IRowSource* Client, TResultType ResultType);
  ~TMysqlResult() override;
  TMysqlResult(const TMysqlResult&) = delete;
  TMysqlResult& operator=(const TMysqlResult&) = delete;

  // ---- filling (the client's row readers)
  // Takes the column definitions; the length array is made for them.
  void SetFieldDefs(std::vector<TMySQLFieldDef> Defs);
  // A new written row with all values null, appended to the position list:
  // its pointer array, nullptr when out of memory.
  uint8_t** AppendRow();
  // A packed row (a block of fFieldsCount values) appended to the position
  // list; false when out of memory.
  bool AppendPackedRow(const uint8_t* Block);
  // Parses a text row into a new stored row (the wire columns only:
  // internally calculated columns stay null) and grows Max_Length. False
  // for a malformed packet or no memory (no row added).
  bool AppendTextRow(const Byte* Data, size_t Len, bool* OutOfMemory = nullptr);
  // Before the first row: each text row stored is given a lead with the
  // columns of Plan (made for this result's columns; its conversion must
  // outlive the result). The leads are forgotten once a row is stored
  // another way, the columns change or the rows are cleared; a written row
  // has none.
  void PlanArrival(std::shared_ptr<const TArrivalPlan> Plan);
  void PlanArrival(const TArrivalConversion& Conversion) { PlanArrival(MakeArrivalPlan(Conversion, fFields)); }
  // The current stored row's lead; nullptr when it has none.
  const uint8_t* CurrentLead() const { return fCurrentLead; }
  // Per column, what a lead holds (ArrivalSlotCount of them; 0 without leads).
  const TArrivalSlot* ArrivalSlots() const { return fArrival ? fArrival->Slots.data() : nullptr; }
  size_t ArrivalSlotCount() const { return fArrival ? fArrival->Slots.size() : 0; }
  // One row read through Source.ReadOneRow into a new stored row; the
  // reader's result (a row that did not come is not kept).
  Integer ReadRowFrom(IRowSource& Source);
  // Unlinks the newest row (a reader that failed half-way).
  void DropLastRow();
  // The end of the first block or of all rows: the cursor on the first row.
  void StartCursor();
  TValueBlockAllocator& Allocator() { return *FBlockMan; }
  TBlockManager& BlockManager() { return *FBlockMan; }
  void SetLastRow(SmallInt V) { fLastRow = V; }

  // ---- columns and values
  TMySQLFieldDef* FieldDef(Integer I);
  Integer FieldIndexByName(const String& Name, bool CaseSensitive) const;
  TMySQLFieldDef* FieldDefByName(const String& Name, bool CaseSensitive);
  const uint8_t* FieldValueByName(const String& Name, bool CaseSensitive) const;
  const uint8_t* FieldValue(Integer I) const;
  const uint8_t* FieldValue(uint8_t* const* Row, Integer I) const;
  Cardinal FieldLength(Integer I) const;
  void FetchLengths();
  void SetHasLengths(bool Value);
  // A binary value (Value up to End; a zero-terminated UTF-8 text for the
  // text types) turned into the column's text form in the current row;
  // nullptr makes the column null.
  void SetFieldData(Integer I, const uint8_t* Value, const uint8_t* End);

  // ---- navigation
  void First();
  void Next();
  bool Prior();
  void Last();
  void SetRecNo(Int64 N);
  Int64 RecNo() const { return fRecNo; }
  Int64 RecordCount() const { return fRowsCount; }
  bool Eof() const { return fEOF; }
  bool Bof() const { return fBOF; }
  // The current row's value pointers, valid until the cursor moves. Writing
  // into it goes through WritableCurrentRow.
  uint8_t** CurrentRow() const { return fType == rtStored ? fCurrentRow : fRow; }
  // The current row made a written row, whose pointer array keeps what is
  // written into it; nullptr without a current row, std::bad_alloc when out
  // of memory.
  uint8_t** WritableCurrentRow();
  // The row numbered RecNo, reached from the cursor; nullptr outside the
  // rows. Valid until the next call for another row.
  bool RealCurrentRow(uint8_t**& Row, Int64 RecNo) const;
  void DeleteCurrentRecord();
  // The current row and row RecNo change places.
  void SwapCurrentRecord(Int64 RecNo);

  // ---- lifecycle and fetching
  void ClearData();
  void ClearUseResult();
  void ClosePreparedResult();
  bool FetchNext();
  void CheckAndFetchNext();
  bool GetHadErrors() const { return fLastRow < 0; }
  bool GetLastRowRead() const { return fLastRow != 0; }
  void AddInternalCalcFields() {}

  // ---- descriptors and record layout
  void InitFieldDescs();
  // InitFieldDescs for columns parsed as generation Generation of the
  // connection's definitions (0: any others). While Last was built from the
  // same generation in the same text mode and every slot keeps its size, its
  // descriptors are copied; columns looked up with a DESCRIBE (ENUM, SET,
  // BIT) are never kept. Last then holds this result's descriptors.
  void InitFieldDescs(TFieldDescsCopy& Last, UInt64 Generation);
  // InitFieldDescs, unless the descriptors were built for the columns of the
  // same FExecGeneration in the same text mode, none of them is looked
  // up with a DESCRIBE (ENUM, SET, BIT) and every slot keeps its size: then
  // they stay, and the columns take the types the mapping gave them.
  void RefreshFieldDescs();
  void SetRecordSize();
  // Only the first Count columns stay: their descriptors and record layout
  // become those of a result of those columns alone. The rows must all be
  // stored (no reader may add rows of the wider width); nothing for a Count
  // outside 1 .. fFieldsCount - 1.
  void KeepLeadingColumns(Integer Count);
  // Columns From .. From + Count - 1 (0-based) go, those behind them move up:
  // the descriptors and record layout become those of a result without
  // them. The rows must all be stored; each becomes a written row.
  // Nothing for a range outside the columns or one that leaves none.
  void DropColumns(Integer From, Integer Count);
  Integer FieldMaxSize(Integer I) const;
  Integer FieldOffset(Integer N) const;
  void GetNativeDesc(Integer N, FLDDesc* Desc, VCHKDesc* ValCheck, Word& LocalType,
                     Cardinal& LocalSize, String& ValueList);
  static void FieldMapping(Integer FieldType, Int64 Length, Word& FldType, Word& SubType,
                           Int64& Size, bool IsText, bool IsUnsigned, bool IsBoolEnum);
  void ConverMySQLtoFrameworkFieldInfo(TMySQLFieldDef& Def, Integer FieldNo, Integer Offset,
                                       FLDDesc& Desc, VCHKDesc& ValCheck,
                                       const String& ValueList);
  String InternaENUM_SET_Value(const String& TableName, const String& FieldName);
  Integer InternalBitFieldLocalSize(const String& TableName, const String& FieldName);

  // ---- search and sort
  void SetOnCompare(TObject* Sender, TCompareDataEvent OnCompare);
  Integer findrows(const std::vector<Integer>& Fields, const std::vector<String>& SearchFields,
                   bool aCaseSen, Integer aPartLen, bool aStrictConformity, bool IsUtf8,
                   bool aStopOnHigher) const;
  void SortBy(const std::vector<Integer>& Fields, const std::vector<bool>& IsReverseOrder,
              bool ACaseInsensitive);
  // The cached DESCRIBE row of a table and column, after one DESCRIBE of the
  // table when needed. aTableName is a back-quoted reference (used as it
  // stands) or a plain "db.table" (split at the first "." and quoted).
  TMySQLDescribeCacheItem* GetDescribeItem(const String& aTableName, const String& aFieldName);
  void ClearDescribeCache();

  // ---- state
  Integer fFieldsCount = 0;
  std::vector<TMySQLFieldDef> fFields;
  Int64 fRowsCount = 0;
  IRowSource* FHandle;
  TResultType fType;
  std::vector<Cardinal> fLengths;
  bool fLengthsRead = false;
  uint8_t** fRow = nullptr;
  Integer fCursor = -1;  // the current row's place in the position list
  uint8_t** fCurrentRow = nullptr;
  Int64 fRecNo = -1;
  bool fEOF = false;
  bool fBOF = true;
  SmallInt fLastRow = 0;
  TRowPositions fRecList;
  TCompareDataEvent fOnCompare;
  TObject* fSender = nullptr;
  std::unique_ptr<TBlockManager> FBlockMan;
  Cardinal FRecordSize = 0;
  std::unique_ptr<TMySQLFields> FFieldDescs;
  bool FIsPrepared = false;
  Cardinal FStatementId = 0;
  UInt64 FPreparedSession = 0;  // the client's session number at the prepare
  Cardinal FParamsCount = 0;
  TParams* FParams = nullptr;  // not owned
  std::vector<std::unique_ptr<TMySQLDescribeCacheItem>> FDescribeCache;
  TGetSQLFldNameEvent FOnGetSQLFldName;
  String FQuery;

  // The column definitions of a prepared statement, per result set of its
  // executions, as last sent (the prepare's reply gives the first): each
  // packet as it came after its 4-byte length, the fields parsed from them
  // and what the parse depended on. The server leaves out definitions it sent
  // the statement before, so every result of the one statement shares them.
  struct TExecDefs {
    TBytes Wire;
    std::vector<TMySQLFieldDef> Defs;
    const TTextCodec* Codec = nullptr;
    Cardinal ClientFlag = 0;
    // The session's results character set when they came: lengths and
    // character sets are those of it.
    String ResultsCharset;
    UInt64 Generation = 0;  // 0: none kept
  };
  struct TExecCache {
    std::vector<TExecDefs> Sets;
    UInt64 Generations = 0;
  };
  std::shared_ptr<TExecCache> FExecCache;  // made by the prepare
  // The generation of the kept definitions fFields were taken from (0: others).
  UInt64 FExecGeneration = 0;
  // The text prepared, for asking its columns again.
  String FPreparedText;

 private:
  bool Utf8Mode() const { return FHandle != nullptr && FHandle->GetUtf8Used(); }
  String ValueText(const uint8_t* V, bool IsUtf8) const;
  void ReleaseClient();
  // The cursor on row At of the position list (-1: none) and fCurrentRow
  // on its values.
  void PlaceCursor(Integer At);
  // The value pointers of row At: a written row's own array, or a packed
  // row's unpacked into Scratch.
  uint8_t** RowValues(Integer At, std::vector<uint8_t*>& Scratch) const;
  // The packed row Block added to the position list.
  bool AddPackedRow(const uint8_t* Block);
  // The values of a row just parsed converted into its lead.
  void ConvertArrival(uint8_t* Lead, uint8_t* const* Values);
  void ForgetArrival();
  std::shared_ptr<const TArrivalPlan> fArrival;
  size_t fLeadBytes = 0;  // 0: the rows carry no lead
  uint8_t** fArrivalValues = nullptr;  // a row's value pointers, in the block chain
  const uint8_t* fCurrentLead = nullptr;
  // The value pointers of the current row of a row-by-row result (fRow).
  std::vector<uint8_t*> fRowStore;
  // The pointer arrays of a packed current row and of RealCurrentRow's row.
  std::vector<uint8_t*> fCursorRow;
  mutable std::vector<uint8_t*> fRealRow;
  // Columns mapped as Boolean ENUMs (their slot is 2 bytes).
  std::vector<bool> fBoolEnum;
  // What the descriptors were built from: the FExecGeneration (0: other
  // columns), each column's MaxLen, whether a column needed a DESCRIBE, and
  // the text mode.
  UInt64 FDescsGeneration = 0;
  std::vector<Int64> FDescsColumns;
  bool FDescsLookedUp = false;
  bool FDescsUtf8 = false;
};

}  // namespace tarn
