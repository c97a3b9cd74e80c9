#pragma once
// The engine's cursor handle TNativeDataSet (cursor and statement handle in
// one object): the SELECT of a table cursor built from clause lists, the
// statement run on the connection's client or, with fetch-on-demand, on a
// second connection of the cursor's own, the choice of one result set of a
// multi-result reply, the record-state machine over the stored rows,
// bookmarks, counts and cursor properties; with it the small index and
// filter lists the cursor owns.
//
// Every failure inside is the silent EMySQLException; the engine turns it
// into a status word.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "client/TarnTypes.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Result.h"
#include "framework/db/FilterExpr.h"
#include "framework/rtl/Collections.h"
#include "framework/rtl/Persistent.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Types.h"
#include "framework/rtl/Variant.h"

namespace tarn {

class TNativeConnect;
class TNativeDataSet;
class TIndexDefs;
class TIndexDef;
class TFields;
class TParam;
class TParams;
class TTextCodec;
struct TValueCodec;

// The outcome of a write whose reply was lost outside a transaction, and of
// one the server carried out whose row could not be read again.
inline constexpr char SWriteReplyLost[] =
    "The connection was lost before the server answered; the row may or may not have been written";
inline constexpr char SWrittenNotReadBack[] = "The row was written, but it could not be read back: %s";

// Rows are always stored client-side (whole, or block by block with
// fetch-on-demand).
enum TMySQLOpenMode : int32_t { omStore };

// The dataset's field-filter event of the write-back.
using TCheckSQLFieldEvent =
    std::function<void(TObject* Sender, const String& FieldName, bool& Allow)>;

// A record-filter callback: ClientData, the record buffer and 0; a non-zero
// result accepts the record.
using pfGENFilter = std::function<Word(Int64 ClientData, Pointer RecBuf, Integer RecNo)>;

// The key field names of one index definition of the dataset.
struct KeyField {
  Integer FieldsInKey = 0;
  std::array<String, DBIMAXFLDSINKEY> KeyFld;
};

// ---- index list --------------------------------------------------------------------

// One index descriptor of the cursor's table.
class TMySQLIndex : public TCollectionItem {
 public:
  explicit TMySQLIndex(TCollection* Owner) : TCollectionItem(Owner) {}
  // A new item of Owner holding a copy of P.
  static TMySQLIndex* CreateIndex(TCollection* Owner, const IDXDesc* P);

  // Entry i (0-based position in the key) of the key's field numbers (1-based).
  Word GetKeyFld(Integer I) const;
  void SetKeyFld(Integer I, Word FieldNo);
  const String& GetIndexName() const { return FDesc.szName; }
  void SetIndexName(const String& Value) { FDesc.szName = Value; }

  IDXDesc FDesc;
};

// The index descriptors of a cursor; numbers at this surface are 1-based.
class TMySQLIndexes : public TCollection {
 public:
  explicit TMySQLIndexes(TNativeDataSet* Table);

  // Adds or completes the descriptor of index Name with the fields of the
  // ';' list Fields (with OneName, Fields is one column's name); an index
  // naming a column the result lacks is dropped and stays out for the rest
  // of the read (FRejected); one whose list cannot carry a column's name,
  // since it holds ';', is dropped too and named in FSplitColumns.
  void SetIndex(const String& Name, const String& Fields, bool aPrimary, bool aUnique,
                bool aDesc, bool OneName = false);
  // 1-based number of the result column called Name (any case); 0 when none.
  Integer FieldNumberFromName(const String& Name);
  // Numbers of the first unique / primary descriptor; -1 when none.
  Integer GetUniqueKeyIndex() const;
  Integer GetPrimaryKeyIndex() const;
  TMySQLIndex* GetIndex(Integer Num) const;  // 1-based; nullptr out of range
  TMySQLIndex* FindByName(const String& Name) const;

  TNativeDataSet* FTable;  // not owned
  bool FUpdated = false;   // the list has been loaded
  std::vector<String> FRejected;  // upper-cased names dropped in this read
  // Upper-cased index name and the column that its ';' list cannot carry.
  std::vector<std::pair<String, String>> FSplitColumns;
};

// ---- filter list ---------------------------------------------------------------------

// One record filter of a cursor (a filter handle); inactive when made. It
// holds a callback, or its own copy of a compiled filter expression
// (FilterExpr.h) that it evaluates against a record buffer.
class TMySQLFilter : public TObject {
 public:
  TMySQLFilter(TNativeDataSet* Owner, Int64 ClientData, pfGENFilter pfFilt);
  // Copies the block (iTotalSize bytes) when Expr is given.
  TMySQLFilter(TNativeDataSet* Owner, Int64 ClientData, const CANExpr* Expr, pfGENFilter pfFilt);

  // The filter's verdict on one record buffer: false while inactive, and for
  // an expression whose value is Null.
  bool GetFilterResult(Pointer RecBuff);
  // The expression's value on RecBuff (Null, Boolean, numbers, text, dates).
  Variant Evaluate(Pointer RecBuff);

  TNativeDataSet* FDataSet;  // not owned
  TBytes FExpression;        // empty for a callback filter
  Word FExprSize = 0;
  bool FActive = false;
  Pointer FRecBuff = nullptr;
  pfGENFilter FPfFilter;
  Int64 FClientData;
  TBytes FScratch;  // a field's value in the framework's form
  // The field numbers the expression reads, as its walk meets them; a
  // callback filter may read any field, which FExpression being empty says.
  std::vector<Word> FFieldNos;
};

// ---- the cursor ------------------------------------------------------------------------

class TNativeDataSet : public TObject {
 public:
  // Enters Container when one is given. Index is not used.
  TNativeDataSet(TNativeConnect* Connect, TContainer* Container, const String& Name,
                 const String& IndexName, Word Index, Integer Offset, Integer Limit,
                 TIndexDefs** IndexDefs, bool FetchOnDemand, Integer FetchRows,
                 bool RefreshDelete, TFields** FieldsList);
  ~TNativeDataSet() override;
  TNativeDataSet(const TNativeDataSet&) = delete;
  TNativeDataSet& operator=(const TNativeDataSet&) = delete;

  // ---- opening and statements
  void OpenTable();
  // The text is SQLQuery, else the generated SELECT; the argument is not read.
  void InternalOpen(const String& SQL);
  String GetSQLClause();
  void SetLimitClause();
  void ReOpenTable();
  void CloseTable();
  // As CloseTable, but the result object stays with its rows cleared.
  void ClosePreparedDataSet();
  void Execute();
  bool SendPrepareQuery();
  void UnPrepareQuery(Integer StatementId);
  void FetchNext();
  void FetchAllData();
  // Raises the current client's last error, if any.
  void CheckResult();

  // ---- navigation
  virtual void FirstRecord();
  void NextRecord();
  void PrevRecord();
  void LastRecord();
  void CurrentRecord(Int64 RecNo);
  virtual void SetToBegin();
  void SetToEnd();
  void SetToRecord(Int64 RecNo);
  void SettoSeqNo(Int64 SeqNo);
  virtual void GetNextRecord(DBILockType LockType, Pointer RecBuff, RECProps* RecProps);
  void GetPriorRecord(DBILockType LockType, Pointer RecBuff, RECProps* RecProps);
  // GetNextRecord and GetPriorRecord, by their direction, with the end of
  // the rows (DBIERR_EOF, DBIERR_BOF) returned instead of raised.
  Word GetRecordInDirection(TDir Dir, DBILockType LockType, Pointer RecBuff, RECProps* RecProps);
  void GetRecord(DBILockType LockType, Pointer RecBuff, RECProps* RecProps);
  void GetWorkRecord(DBILockType LockType, Pointer RecBuff);
  void ForceReread();
  void ForceRecordReread(Pointer RecBuff);
  // Count in: rows wanted; out: rows read, also when the end of data raises.
  void ReadBlock(Integer& Count, Pointer Buffer);

  // ---- bookmarks
  void GetBookMark(Pointer Bookmark);
  virtual void SetToBookmark(Pointer Bookmark);
  void CompareBookMarks(Pointer Bookmark1, Pointer Bookmark2, Integer& Result);
  Integer GetBookMarkSize() const { return sizeof(TMySQLBookMark); }
  void SetBufBookmark();

  // ---- buffers
  virtual Integer GetBufferSize();
  virtual Integer GetWorkBufferSize();
  Integer GetRecordSize() { return GetBufferSize(); }
  void SetBufferAddress(Pointer P) { FCurrentBuffer = P; }
  void SetInternalBuffer(Pointer P);
  void SetCurrentBuffer(Pointer P) { FCurrentBuffer = P; }
  Pointer GetCurrentBuffer() const { return FCurrentBuffer; }
  Pointer GetInternalBuffer() const { return FInternalBuffer; }
  // The value block of column I (0-based) in the current row or in Row.
  const uint8_t* FieldBuffer(Integer I) const;
  const uint8_t* FieldBuffer(uint8_t* const* Row, Integer I) const;

  // ---- counts and properties
  Int64 GetRecCount() const;
  virtual void GetRecordCount(Integer& Count);
  void GetCursorProps(CURProps& Props);
  // Only the low 16 bits of PropId count; nothing is written (Len 0) when
  // MaxLen is smaller than the value.
  void GetProp(Integer PropId, Pointer Value, Word MaxLen, Word& Len);
  void SetProp(Integer PropId, NativeInt Value);
  void CheckParam(bool Failed, Word Code) const;

  // ---- cloning
  void Clone(bool ReadOnly, bool Uni, TNativeDataSet*& NewCursor);
  void SetToCursor(TNativeDataSet* Dest);

  // ---- accessors
  Int64 GetRecNo() const;
  const String& GetTableName() const { return FTableName; }
  void SetTableName(const String& Value) { FTableName = Value; }
  // A table cursor's table as its statements name it: back-quoted, and once
  // opened with the database it was opened in, so that a later change of the
  // session's database does not move it to a namesake.
  String QualifiedTableName() const;
  TNdStatus GetStatus() const { return FStatus; }
  void SetStatus(TNdStatus Value) { FStatus = Value; }
  void SetResultsetNo(Integer Value) { FResultsetNo = Value; }
  void SetOffset(Integer Value) { FOffset = Value; }
  void SetLimit(Integer Value) { FLimit = Value; }
  bool GetStatementChanged();
  Integer GetStatementId() const;
  // The client of the last open (the connection's or the copy), or nullptr.
  TMysqlClient* CurrentClient() const;

  // ---- indexes, keys, ranges, locate and local sort
  // Loaded on first use: from the dataset's index definitions, else from the
  // server for the cursor's table (a table cursor's own name, a query's
  // table).
  TMySQLIndexes* GetIndexDescs();
  Integer GetIndexCount();
  void GetIndexDesc(Integer IndexSeqNo, IDXDesc& Desc);
  void GetIndexDesc(IDXDesc* pDescs);
  // By name (any case), else by a ';' list of exactly the key's fields;
  // 0x270D for any other name. An empty name takes the first index.
  void SwitchToIndex(const String& IndexName);
  void SetKeyNumber(SmallInt KeyNo);
  void SortBy(const String& FieldNames);
  void SetCompare(TObject* Sender, TCompareDataEvent OnCompare);
  void ExtractKey(Pointer RecBuff, Pointer KeyBuff);
  void SetToKey(DBISearchCond SearchCond, bool DirectKey, Integer FieldCount, Integer PartLen,
                Pointer KeyBuff);
  void GetRecordForKey(bool DirectKey, Integer FieldCount, Integer PartLen, Pointer KeyBuff,
                       Pointer RecBuff, bool Strict);
  // A NULL end of a range is an open end; both ends NULL select IS NULL.
  void SetRange(bool KeyItself, Word Fields1, Pointer Key1, bool Key1Incl, Word Fields2,
                Pointer Key2, bool Key2Incl);
  void ResetRange();
  // The range's WHERE terms from its kept bounds, for the session now.
  void BuildRangeClause();
  Integer FindRows(const std::vector<Integer>& Fields, const std::vector<String>& Values,
                   bool CaseSensitive, Integer PartLen, bool Strict, bool StopOnHigher);
  void SavePositionByValues(Int64 RecNo);
  void RestorePositionByValues();
  // Index DDL on the connection's client; a fetch-on-demand copy is drained
  // and freed first, since its half-read SELECT holds a lock the DDL waits for.
  void AddIndex(const TIndexDef& IndexDef);
  String SQLCreateIdxStr(const TIndexDef& IndexDef, const String& TableName);
  void DeleteIndex(const String& IndexName, const String& IndexTag);
  String GetKeyFieldDescs();
  KeyField GetKeyFields(Integer N);
  // The identifying index: the primary key, else the first unique index,
  // of those whose every value can be found again by its text.
  bool CheckUniqueKey(Integer& KeyIndex);
  bool CheckCanLive();
  // The server's own text of field FieldNo's value in record buffer Buffer
  // (DECIMAL with its scale, date-times with their fractional digits, an
  // ENUM's member, BIT's bytes); Quote makes it a literal (bytes in hex),
  // Escape escapes it for the connection's mode.
  String FieldVal(Word FieldNo, Pointer Buffer, bool Quote, bool& IsNull, bool Escape);
  // The same for a slot (flag byte first) not bound to a record buffer.
  String SlotVal(Word FieldNo, const uint8_t* Slot, bool Quote, bool& IsNull, bool Escape);
  // False for a column whose text FieldVal cannot reproduce (more fractional
  // digits than the milliseconds a slot keeps).
  bool FieldValExact(Word FieldNo);

  // ---- filters, record lock and local sort the navigation relies on
  void UpdateFilterStatus();
  bool FilteredRecord(Pointer RecBuff);
  // Moves on from a row the filters turn down; the end of the rows is returned.
  Word CheckFilter(Pointer RecBuff);
  // The navigation's moves with the end of the rows returned, not raised.
  Word FirstRow();
  Word NextRow();
  Word PriorRow();
  Word LastRow();
  // One row on in FLastDir's direction from FRecordState; with filters, on
  // to the first row they take.
  Word StepInDirection();
  Word FilteredStep(Pointer RecBuff);
  void LockRecord(DBILockType LockType) { FIsLocked = LockType != dbiNOLOCK; }
  void InternalSortBy();

  // ---- filter list: unknown handles fail with 0x2742; nil stands for all
  // (AddFilter: 0x2702 for an empty or malformed expression).
  void AddFilter(Int64 ClientData, Word Priority, bool CanAbort, const CANExpr* pCANExpr,
                 pfGENFilter pfFilter, hDBIFilter& hFilter);
  void DropFilter(hDBIFilter hFilter);
  void ActivateFilter(hDBIFilter hFilter);
  void DeactivateFilter(hDBIFilter hFilter);

  // ---- parameter substitution
  // SQLQuery := SQL with every placeholder of FParamsPlaceholderKind replaced
  // by the literal of its parameter's value. Strings, quoted names and
  // comments are read as the SQL lexer reads them, strings in the session's
  // backslash-escapes mode; what a versioned comment holds is SQL. A ':'
  // with a blank behind it is no placeholder.
  void QuerySetParams(TParams* Params, const String& SQL);
  // The text to run on Client: a text made by QuerySetParams in the form
  // escaped for Client's backslash-escapes mode; any other text as it is.
  const String& SessionText(const String& Text, const TMysqlClient& Client) const;
  // The literal of a parameter's value; a text whose literal depends on the
  // SQL mode is escaped for NoBackslashEscapes and sets DependsOnMode.
  // PlainOnly: a position whose grammar takes only a plain string.
  String ParamLiteral(const TParam& Param, const TLiteralWriter& W, bool NoBackslashEscapes,
                      bool& DependsOnMode, bool PlainOnly = false) const;
  String SubstituteParams(TParams* Params, const String& SQL, const TLiteralWriter& W,
                          bool NoBackslashEscapes, bool& DependsOnMode) const;
  // The last substitution for backslash escapes on [0] and off [1] (the same
  // text unless a literal depends on the mode).
  String FParamsText[2];
  bool FParamsDependOnMode = false;

  // The connection is being destroyed: the copy connection (killed through the
  // still living main client) and the result are freed, and the cursor forgets
  // the connection and its container. Called by the connection only.
  void DetachConnection();

  // --- field access and blobs ---
  // Converts the current row into FCurrentBuffer (nothing when it is nil) and
  // leaves FCurrentBuffer nil. While a filtered move waits for the filters'
  // verdict (FFilterColumnsOnly), only the columns they read are converted;
  // CompleteFilteredRead converts the others once a row is taken.
  void InternalReadBuffer();
  void CompleteFilteredRead();
  void GetField(Word FieldNo, Pointer RecBuff, Pointer Dest, bool& IsBlank);
  // An internally calculated field also keeps the value in the current row.
  void PutField(Word FieldNo, Pointer RecBuff, Pointer Src);
  void NativeToFramework(TMySQLField* Field, Pointer RecBuff, Pointer Dest, bool& IsBlank);
  void FrameworkToNative(TMySQLField* Field, Pointer RecBuff, Pointer Src);
  void GetFieldDescs(FLDDesc* pFlds);
  void GetVchkDesc(Word FieldNo, VCHKDesc* pVchk);
  void LoadProperties(RECProps* pRecProps);
  TMySQLFields* GetNativeFields();
  Integer FieldCount();
  TMySQLFieldDef* GetFieldInfo(Integer Index);
  String FieldName(Integer Index);
  Integer FieldType(Integer Index);
  Integer FieldDecimals(Integer Index);
  Integer FieldMaxSize(Integer Index);
  Integer FieldSize(Integer Index);
  bool FieldIsNull(Integer Index);
  // 0-based; "name_N" finds the (N + 1)-th column called "name".
  Integer FieldIndex(const String& Name);
  String GetFieldOrigin(const String& FieldName);
  // The column default as zero-terminated text (valid while the result
  // lives), or nullptr.
  const char* GetDefault(const char* FieldName);

  // Sizes and offsets count bytes (UTF-8 bytes for a memo).
  void OpenBlob(Pointer RecBuff, Word FieldNo, DBIOpenMode OpenMode);
  void GetBlobSize(Pointer RecBuff, Word FieldNo, Integer& Size);
  void GetBlob(Pointer RecBuff, Word FieldNo, Integer Offset, Integer Length, Pointer Dest,
               Integer& Read);
  void PutBlob(Pointer RecBuff, Word FieldNo, Integer Offset, Integer Length, Pointer Src);
  void TruncateBlob(Pointer RecBuff, Word FieldNo, Integer Len);
  void FreeBlob(Pointer RecBuff, Word FieldNo);
  // The whole value a read gives, then the blob freed: a read stream's
  // steps without the stream.
  void GetBlobValue(Pointer RecBuff, Word FieldNo, String& Value);

  // Written blob values: a blob slot with flag 1 holds the id of its stream
  // here (never a pointer). CloseTable and the destructor clear the table.
  std::map<Int64, std::unique_ptr<TBytes>> FBlobStreams;
  Int64 FNextBlobId = 1;

  // How the slots' text is held: the result's connection decides (the copy
  // connection takes the main client's mode); without one, the handle's.
  bool TextIsUtf8();
  const TTextCodec* TextCodec();
  // Field FieldNo (1-based) of the result; 0x2713 without one.
  TMySQLField* FieldOf(Integer FieldNo);
  // The blob field FieldNo bound to RecBuff: 0x2A01 not a blob, 0x2702 nil buffer.
  TMySQLField* BlobField(Integer FieldNo);
  TMySQLField* BindBlob(Pointer RecBuff, Integer FieldNo);
  // The written value of a bound blob field, or nullptr.
  TBytes* BlobStream(TMySQLField* Field);
  // The written value, made on first use from the value a read gives.
  TBytes& MakeBlobStream(TMySQLField* Field);
  // Forgets the written value of a bound blob field, if any.
  void DropBlobStream(TMySQLField* Field);
  // The current row's data of a blob field; a memo read on a connection
  // that is not in UTF-8 mode is decoded, the view valid until the next call.
  std::string_view BlobRowData(TMySQLField* Field);
  // What a read gives of Value, a row's value of blob Field (null: none).
  std::string_view BlobText(const TMySQLField& Field, const uint8_t* Value);
  // What a read of a bound blob field gives: its written value, else its row
  // data; empty when it is NULL. Valid until the next call or write.
  std::string_view BlobValue(TMySQLField* Field);
  // The last memo decoded: its codec, its row bytes and its UTF-8, so that
  // the size and the read of one value decode it once.
  const TTextCodec* FMemoCodec = nullptr;
  String FMemoRaw;
  String FMemoText;
  // What the value reads need of each column, worked out once for a field
  // list instead of once per value. It holds for the list whose stamp it
  // keeps, and only while that list's stamp is unchanged: the reads compare
  // the current result's stamp before they use it.
  struct TReadStep {
    TMySQLField* Field;
    const TValueCodec* Codec;
    int32_t Area;       // the flag byte in a record buffer
    uint32_t AreaSize;  // the flag byte and the slot
    Word LocalType;
    Word Arrival;       // the kind of a value converted on arrival that is the slot's
    bool Blob;
    bool Text;
  };
  // A power of two, so that finding a step takes no multiplication.
  static_assert(sizeof(TReadStep) == 32);
  struct TReadPlan {
    UInt64 Stamp = 0;  // 0: none
    std::vector<TReadStep> Steps;
  };
  TReadPlan FReadPlan;
  // A re-run after a write reads back about one row: its rows are not
  // converted as they arrive, which would cost more than it saves.
  bool FRereading = false;
  // Whether the plan holds for R as it is now and has field FieldNo's step,
  // FReadPlan.Steps[FieldNo - 1] (field 0 wraps past the end).
  bool Planned(const TMysqlResult& R, Word FieldNo) const {
    return FReadPlan.Stamp == R.FFieldDescs->Stamp() &&
           static_cast<size_t>(FieldNo) - 1 < FReadPlan.Steps.size();
  }
  // --- end field access and blobs ---

  // --- write-back ---
  // Zeroes the work buffer, binds the fields to it unchanged and NULL and
  // makes it the current buffer; 0x2702 for a nil buffer.
  void InitRecord(Pointer RecBuff);
  void RelRecordLock(bool /*All*/) { FIsLocked = false; }
  // TRUNCATE, LOCK TABLES and UNLOCK TABLES on TableName; 0x2706 when the
  // connection is closed.
  void EmptyTable();
  void AcqTableLock(DBILockType LockType);
  void RelTableLock(bool All, DBILockType LockType);
  // The fetch-on-demand copy holds a half-read SELECT and with it the
  // table's metadata lock: it reads its rest before a statement that needs
  // the table.
  void ReleaseFetchCopy();
  // The table that write-back statements name ("" when the cursor's
  // columns name none) and, when Columns is given, for each result column
  // (0-based) whether it is a column of that table.
  String GetCommonTable(std::vector<bool>* Columns = nullptr);
  // Statements of a record buffer. A field that cannot be written (another
  // table's column, an expression) raises when it holds a value to write;
  // an UPDATE or DELETE whose row cannot be identified raises. An UPDATE
  // without a changed field and a refresh without a condition are "".
  String GetInsertSQL(const String& Table, Pointer RecBuff);
  String GetUpdateSQL(const String& Table, Pointer OldBuff, Pointer RecBuff);
  String GetDeleteSQL(const String& Table, Pointer RecBuff);
  String GetRefreshRecordSQL(const String& Table, Pointer RecBuff);
  bool AllowSQLField(TMySQLField* Field);
  String GetSQLField(TMySQLField* Field);
  // The fields (1-based numbers) that identify a row; Identifying tells
  // whether they are a key (else every column of the table in the result,
  // each of which the condition must compare exactly or refuse).
  void GetKeys(std::vector<Integer>& Keys, bool& Identifying);
  // The columns of Table (a quoted reference) and their character sets, from
  // one SHOW FULL COLUMNS per table.
  struct TTableColumns {
    bool Read = false;                  // the server answered
    std::vector<String> Names;          // as the table names them
    std::map<String, String> Charsets;  // upper-cased name -> set ("" for none)
  };
  const TTableColumns& TableColumns(const String& Table);
  String FTableColumnsOf;
  TTableColumns FTableColumns;
  // Param takes the value of the first field named FieldName (any letter
  // case) in RecBuff; an unchanged field without FromBuffer gives the value
  // read from the server. An unknown name leaves Param as it was.
  void FieldValueFromBuffer(Pointer RecBuff, const String& FieldName, TParam& Param,
                            bool FromBuffer);
  // The current stored row's value of column FieldName (any letter case).
  void FieldOldValue(const String& FieldName, TParam& Param);
  // Each write reaches the server at once; Callback runs after a write that
  // did not fail. Without FReFetch the cursor re-runs its SELECT and stands
  // on the written row again.
  void InsertRecord(DBILockType LockType, Pointer RecBuff, const std::function<void()>& Callback);
  void AppendRecord(Pointer RecBuff, const std::function<void()>& Callback);
  // Count records of the work-buffer size from Buffer; Count out: those written.
  void WriteBlock(Integer& Count, Pointer Buffer, const std::function<void()>& Callback);
  void ModifyRecord(Pointer OldBuff, Pointer RecBuff, bool Release,
                    const std::function<void()>& Callback);
  void DeleteRecord(Pointer RecBuff, const std::function<void()>& Callback);
  // The stored row that equals RecBuff by KeyIndex's fields (-1: by every
  // comparable field) becomes current; an empty auto-increment value takes
  // LastInsertId. False when no row is found (the position stays).
  bool SetRowPosition(Integer KeyIndex, Int64 LastInsertId, Pointer RecBuff);
  // The current stored row replaced by the server's (SQL, or the cursor's
  // own refresh statement when empty).
  void RefreshRecord(Pointer RecBuff, const String& SQL);
  // The index whose key identifies a row for a write: CheckUniqueKey's,
  // unless one of its columns may be NULL; -1 when none.
  Integer WriteKeyIndex();
  // Runs a write on the connection's client. A reply lost outside a
  // transaction raises SWriteReplyLost: the server may have carried it out.
  bool RunWriteStatement(const String& SQL, bool Trace, Int64* LastInsertId);
  // Whether the connection's session is outside a transaction, as the
  // server last reported it.
  bool WriteOutsideTransaction() const;
  // The cursor's statement run again; the old rows stay current until the
  // new ones are read and their columns checked, and stay when that fails.
  void ReRunAfterWrite();
  // After a write the server carried out: true when the rows were read
  // again. Otherwise the write went into the rows the cursor has (the
  // modified row takes RecBuff's values, an inserted row is appended with
  // LastInsertId, a deleted one removed) and the cursor stands on its row;
  // Failure then holds why they were not read again, or null for a
  // fetch-on-demand cursor inside a transaction, whose own session cannot
  // see the write. What fails without leaving the old rows raises.
  enum class TWriteKind { Insert, Modify, Delete };
  bool ReadBackAfterWrite(TWriteKind Kind, Pointer RecBuff, Int64 LastInsertId,
                          std::exception_ptr& Failure);
  void ApplyWrite(TWriteKind Kind, Pointer RecBuff, Int64 LastInsertId);
  // The columns of RecBuff into Row as the server sends them: every one of
  // an Inserted row (an empty auto-increment column takes LastInsertId),
  // else those the edit changed.
  void StoreRecordInRow(uint8_t** Row, Pointer RecBuff, bool Inserted, Int64 LastInsertId);
  // SWrittenNotReadBack with Failure's text and number; FWriteKept set.
  [[noreturn]] void RaiseWrittenNotReadBack(std::exception_ptr Failure);
  // --- end write-back ---

  // ---- fields, in the designed order
  bool FFetchOnDemand;
  Integer FFetchRows;
  bool FAutoPrepare = false;
  bool FRefreshDelete;
  String FTableName;
  // The database a bare FTableName was opened in; "" before the first open
  // and for a name that carries its database.
  String FTableDb;
  bool FIsPrepare = false;
  std::vector<KeyField> FKeyFields;
  TParams* FParams = nullptr;              // not owned
  TFields** FFields;                       // the dataset's field list reference, not owned
  std::unique_ptr<TMysqlClient> FAdditionalConnection;
  // &FConnect->FHandle or &FAdditionalConnection; nullptr before the first open.
  std::unique_ptr<TMysqlClient>* FCurrentClient = nullptr;
  Int64 FRecNo = 0;
  TMySQLOpenMode FOpenMode = omStore;
  DBIOpenMode FOMode = dbiREADWRITE;
  Int64 FRecordCount = 0;
  std::unique_ptr<TMysqlResult> FStatement;
  bool FStatementChanged = false;
  std::vector<std::unique_ptr<TMySQLFilter>> FFilters;
  bool FFilterActive = false;
  // The 0-based columns the active filters read, sorted, each once; known is
  // false when an active filter is a callback, which may read any column.
  std::vector<Word> FFilterColumns;
  bool FFilterColumnsKnown = false;
  bool FFilterColumnsOnly = false;    // a filtered move is under way
  Pointer FPartialBuffer = nullptr;   // holds only the filters' columns of its row
  bool FReFetch = false;
  std::unique_ptr<TMySQLIndexes> FIndexDescs;
  SmallInt FKeyNumber = 0;
  String FIndexName;
  SmallInt FPrimaryKeyNumber = 0;
  bool FGetKeyDesc = false;
  IDXDesc FKeyDesc;
  bool Ranges = false;
  // A bound of the range: its key buffer (the key's fields, each a flag byte
  // and its slot), how many fields it holds, and whether it is included.
  struct TRangeBound {
    bool Set = false;
    Word Fields = 0;
    TBytes Key;
    bool Inclusive = false;
  };
  TRangeBound FRangeLow, FRangeHigh;
  Integer FRecSize = -1;
  TNativeConnect* FConnect;  // not owned
  bool FOpen = false;
  Int64 FAffectedRows = 0;
  Integer FBookOfs = 0;
  TRecordState FRecordState = tsNoPos;
  TDir FLastDir = tdUndefined;
  Pointer FCurrentBuffer = nullptr;
  Pointer FInternalBuffer = nullptr;
  bool FIsLocked = false;
  bool FReRead = false;
  std::unique_ptr<TStringList> OrderClause, RangeClause, StandartClause, LimitClause;
  Integer FLimit;
  Integer FOffset;
  TNativeDataSet* MasterCursor = nullptr;  // not owned
  TContainer* FContainer;                  // not owned
  TGetSQLFldNameEvent FOnGetSQLFldName;
  TCheckSQLFieldEvent FOnCheckSQLField;
  // Runs each time the rows were read anew (a refresh, the re-read after a
  // write, another order or range), before the cursor is placed on them:
  // values the dataset keeps in the rows are worked out again there.
  std::function<void()> FOnRowsReRead;
  TmySQLParamsPlaceholderKind FParamsPlaceholderKind = mppkColonName;
  TIndexDefs** FIndexDefs;  // not owned
  TNdStatus FStatus = ndsNone;
  String SQLQuery;
  // What GetCommonTable last worked out: the FROM table named by the SQL
  // text, and the quoted reference of a database and table. Every write asks
  // for it, and both rarely change.
  struct TCommonTableCache {
    String SQL;
    String FromDb;
    String FromName;
    bool Quoted = false;
    String Db;
    String Table;
    String Reference;
  };
  TCommonTableCache FCommonTable;
  bool isQuery = false;
  std::vector<Integer> FSortFields;
  std::vector<bool> FSortIsReverseOrder;
  // Kept for the results of later re-opens, which sort again.
  TObject* FCompareSender = nullptr;
  TCompareDataEvent FOnCompare;
  Integer FResultsetNo = 0;
  Integer FAvailableResultsetCount = 0;
  bool FPreventRememberBuffer = false;
  // Set by the dataset while it writes a record to be posted: PutField then
  // refuses a text that its slot cannot hold whole instead of cutting it.
  bool FWholeText = false;
  bool ReopenOnIndexChange = true;
  // The columns of the cursor's first open, which the dataset's record
  // buffers are laid out for: every later open must give them again.
  // The internally calculated ones come last, behind those of the server.
  struct TOpenColumn {
    String Name;
    Word FldType = 0;
    Word SubType = 0;
    DBIULong Len = 0;
    bool InternalCalc = false;
  };
  std::vector<TOpenColumn> FOpenColumns;
  bool FOpenColumnsKept = false;
  UInt64 FCheckedStamp = 0;  // the field list last found to hold them
  String FOpenTable;  // the table the columns came from, for the message
  // Set by a write whose statement the server carried out when what follows
  // it (the re-read) failed: the failure raised is no failure of the write.
  bool FWriteKept = false;
  std::vector<Integer> FPositionFields;
  std::vector<String> FPositionValues;

 private:
  // Sets FTableDb after a table cursor's first open or prepare on Ran, and
  // names the table with it in the cursor's own SELECT.
  void KeepTableDatabase(TMysqlClient& Ran);
  void KeyTexts(bool DirectKey, Integer FieldCount, const IDXDesc& Desc, Pointer KeyBuff,
                std::vector<Integer>& Columns, std::vector<String>& Texts);
  bool IdentifyingIndex(Integer IndexNo);
  void ReleaseCopyForDDL();
  void RunDDL(const String& SQL);
  // Runs Text and keeps the FResultsetNo-th non-empty result set as
  // FStatement; Chosen tells whether one was kept.
  void _GetResultsetFromQuery(const String& Text, bool& Ok, bool& Chosen);
  void EnterContainer();
  void LeaveContainer();
  void FreeAdditionalConnection();
  void Close(bool KeepResult);
  // A block read of the result that ended in an error raises it.
  void CheckFetchError();
  // After an open: the first keeps its columns; a later one's must be the
  // same by position, name, type, subtype and slot length, columns beyond
  // them are dropped from the result, and any other difference raises with
  // the cursor closed.
  void CheckOpenColumns();

 public:
  // The name of the first of the first open's columns that R does not have
  // as it was (by position, name, type, subtype, slot length); "" when R
  // has them all, or before the first open.
  String ColumnDiffering(TMysqlResult& R);

 private:
  // How many of the first open's columns came from the server.
  Integer KeptServerColumns() const;
  // The end checks of a move and the row read into the current buffer.
  void AfterMove(bool Trace);
};

// --- field access and blobs ---
// The value of a record-buffer slot (flag byte first) in the framework's
// field-buffer form: 0 converted, 1 no conversion (IsBlank set). Text slots
// hold the connection's bytes (UTF-8 with Utf8); Codec turns other bytes
// into UTF-8 (nullptr: as they stand).
Word AdjustNativeField(TMySQLField* Field, const uint8_t* Slot, Pointer Dest, bool& IsBlank,
                       bool Utf8, const TTextCodec* Codec);
// A framework field-buffer value into a record-buffer slot: 0. A text
// longer than the slot holds is cut to it, or with Whole refused: 1, and
// the slot is left as it was.
Word AdjustFrameworkField(TMySQLField* Field, const void* Src, uint8_t* Slot, bool Utf8,
                          const TTextCodec* Codec = nullptr, bool Whole = false);
// The field's column name as a back-quoted identifier; n is not used.
String GetFldName(TMySQLField* Field, Integer n);
// Length of the leading run of Text that Codec decodes into the same bytes:
// its ASCII bytes when the codec maps ASCII to itself, else 0.
size_t UndecodedPrefix(const TTextCodec& Codec, std::string_view Text);
// --- end field access and blobs ---

// The table a query's rows are written to, worked out from its result
// columns and the first table after FROM (FromTable, as GetTable gives it:
// back-quoted, maybe with its database). Column is a column of that table,
// whose db and org_table name it: the first column of the FROM table, matched
// by original name or alias (and by database when the statement names one),
// else of the one table every column comes from; null when none is. An
// expression and an internally calculated column belong to no table.
struct TQueryTable {
  String FromDb;    // the FROM table's database as the statement names it
  String FromName;  // the FROM table's own name, unquoted
  const TMySQLFieldDef* Column = nullptr;
  // Whether D is a column of the written table (a self-join's other use
  // differs by its alias); false when there is none.
  bool Holds(const TMySQLFieldDef& D) const;
};
TQueryTable QueryTable(const std::vector<TMySQLFieldDef>& Fields, const String& FromTable);
// The same with the FROM table's name already split from its database.
TQueryTable QueryTable(const std::vector<TMySQLFieldDef>& Fields, const String& FromDb,
                       const String& FromName);

// The objects behind the engine's handles. A null handle is answered, never
// followed: a cursor or statement with DBIERR_INVALIDPARAM, a connection
// with DBIERR_INVALIDHNDL (both raised as EMySQLException).
TNativeDataSet* CursorHandle(hDBICur hCursor);
TNativeConnect* ConnectHandle(hDBIDb hDb);

}  // namespace tarn
