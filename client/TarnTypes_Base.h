#pragma once
// Records, handles, enumerations, status texts and resource strings of the
// shared-types module (included by TarnTypes.h).
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/db/FieldTypes.h"
#include "framework/db/FilterExpr.h"
#include "framework/rtl/Lists.h"
#include "framework/rtl/Persistent.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Types.h"

namespace tarn {

class Variant;

// ---------------------------------------------------------------------------
// Widths, fixed arrays and handles

// The platform's long integer (64-bit on the 64-bit targets).
using DBILong = NativeInt;
using DBIULong = NativeUInt;

// Names and paths are plain text; the fixed lengths of the call surface are
// kept as limits for code that needs them.
constexpr int DBIMAXPATHLEN = 260;
constexpr int DBIMAXTBLNAMELEN = 260;
constexpr int DBIMAXNAMELEN = 63;
constexpr int DBIMAXEXTLEN = 3;
constexpr int DBIMAXKEYEXPLEN = 220;
constexpr int DBIMAXPICTLEN = 175;
constexpr int DBIMAXFLDSINKEY = 16;
constexpr int DBIMAXVCHKLEN = 255;

using DBIPATH = String;
using DBITBLNAME = String;
using DBINAME = String;
using DBIEXT = String;
using DBIKEYEXP = String;
using DBIPICT = String;
using DBIKEY = std::array<Word, DBIMAXFLDSINKEY>;            // field numbers of a key
using DBIVCHK = std::array<Byte, DBIMAXVCHKLEN + 1>;         // a value in record-buffer form
using DBIKEYCHAR = std::array<const char*, DBIMAXFLDSINKEY>;  // texts of key fields
using TFieldArray = std::array<Integer, 256>;                 // field numbers

using DbiStatus = Word;
using DBIResult = Word;

using hDBIObj = void*;
using hDBIDb = hDBIObj;
using hDBIStmt = hDBIObj;
using hDBICur = hDBIObj;
using hDBIXact = hDBIObj;
using hDBIFilter = hDBIObj;
using phDBIDb = hDBIDb*;
using phDBICur = hDBICur*;
using PhDBICur = hDBICur*;

// ---------------------------------------------------------------------------
// Enumerations and sets

enum DBIQryLang : int32_t { qrylangUNKNOWN, qrylangQBE, qrylangSQL };
enum eXILType : int32_t { xilDIRTYREAD, xilREADCOMMITTED, xilREPEATABLEREAD };
enum eXEnd : int32_t { xendCOMMIT, xendCOMMITKEEP, xendABORT };
enum eXState : int32_t { xsINACTIVE, xsACTIVE };
enum DBIOBJType : int32_t {
  objFILLER, objSYSTEM, objSESSION, objDRIVER, objDATABASE, objCURSOR, objSTATEMENT,
  objCLIENT, objDBSEC, objREPOSITORY,
};
enum DBIShareMode : int32_t { dbiOPENSHARED, dbiOPENEXCL };
enum DBIOpenMode : int32_t { dbiREADWRITE, dbiREADONLY };
enum DBILockType : int32_t { dbiNOLOCK, dbiWRITELOCK, dbiREADLOCK };
enum XLTMode : int32_t { xltNONE, xltRECORD, xltFIELD };
enum DBIDelayedUpdCmd : int32_t {
  dbiDelayedUpdCommit, dbiDelayedUpdCancel, dbiDelayedUpdCancelCurrent, dbiDelayedUpdPrepare,
};
enum FLDVchk : int32_t { fldvNOCHECKS, fldvHASCHECKS, fldvUNKNOWN };
enum FLDRights : int32_t { fldrREADWRITE, fldrREADONLY, fldrNONE, fldrUNKNOWN };
enum LKUPType : int32_t { lkupNONE, lkupPRIVATE, lkupALLCORRESP, lkupHELP, lkupALLCORRESPHELP };
enum RINTType : int32_t { rintMASTER, rintDEPENDENT };
enum RINTQual : int32_t { rintRESTRICT, rintCASCADE };
enum DBISearchCond : int32_t { keySEARCHEQ, keySEARCHGT, keySEARCHGEQ };
enum CROpType : int32_t {
  crNOOP, crADD, crCOPY, crMODIFY, crDROP, crREDO, crTABLE, crGROUP, crFAMILY, crDONE,
  crDROPADD,
};
// NODEClass and CANOp: framework/db/FilterExpr.h.
enum LIVENESS : int32_t { wantDEFAULT, wantLIVE, wantCANNED, wantSPEED };
enum CBType : int32_t {
  cbGENERAL, cbRESERVED1, cbRESERVED2, cbINPUTREQ, cbRESERVED4, cbRESERVED5, cbBATCHRESULT,
  cbRESERVED7, cbRESTRUCTURE, cbRESERVED9, cbRESERVED10, cbRESERVED11, cbRESERVED12,
  cbRESERVED13, cbRESERVED14, cbRESERVED15, cbRESERVED16, cbRESERVED17, cbTABLECHANGED,
  cbRESERVED19, cbCANCELQRY, cbSERVERCALL, cbRESERVED22, cbGENPROGRESS, cbDBASELOGIN,
  cbDELAYEDUPD, cbFIELDRECALC, cbTRACE, cbDBLOGIN, cbDETACHNOTIFY, cbNBROFCBS,
};
enum CBRType : int32_t {
  cbrUSEDEF, cbrCONTINUE, cbrABORT, cbrCHKINPUT, cbrYES, cbrNO, cbrPARTIALASSIST, cbrSKIP,
  cbrRETRY,
};
enum DelayUpdErrOpType : int32_t { delayupdNONE, delayupdMODIFY, delayupdINSERT, delayupdDELETE };
enum TFldType : int32_t {
  FT_UNK, FT_INT, FT_DATETIME, FT_DATE, FT_TIME, FT_CURRENCY, FT_FLOAT, FT_STRING, FT_BOOL,
};
enum TRecordState : int32_t { tsNoPos, tsPos, tsFirst, tsLast, tsEmpty, tsClosed };
enum TDir : int32_t { tdUndefined, tdNext, tdPrev };
enum TConnectOption : int32_t {
  coCompress, coFoundRows, coIgnoreSpaces, coInteractive, coNoSchema, coODBC, coSSL,
  coLocalFiles,
};
using TConnectOptions = TSet<TConnectOption>;
enum TTLSVersion : int32_t { tlsAuto, tls1, tls1_1, tls1_2 };
enum TNdStatus : int32_t { ndsNone, ndsRefreshRecord };
enum TMySQLInternalSelectRoutinesType : int32_t { srtProc, srtFunc, srtAll };
enum TMySQLInternalRoutineType : int32_t { rtProcedure, rtFunction };
enum TMySQLUpdateKind : int32_t { mukModify, mukInsert, mukDelete, mukRefreshRecord };
enum TMySQLDbDatasetOption : int32_t {
  mdsoZeroDateAsNull, mdsoFTStringAsVarchar, mdsoCaseInsensitiveLocalSort,
};
using TMySQLDbDatasetOptions = TSet<TMySQLDbDatasetOption>;
enum TmySQLParamsPlaceholderKind : int32_t { mppkColonName, mppkQuestionMark };

// Byte values (characters) that StrToBool takes as true or false.
using TTrueArray = std::bitset<256>;
using TFalseArray = std::bitset<256>;

// ---------------------------------------------------------------------------
// Engine field types (fldUNKNOWN .. fldWIDESTRING, in FilterExpr.h) and subtypes

constexpr Word fldstMONEY = 21;
constexpr Word fldstMEMO = 22;
constexpr Word fldstBINARY = 23;
constexpr Word fldstFMTMEMO = 24;
constexpr Word fldstOLEOBJ = 25;
constexpr Word fldstGRAPHIC = 26;
constexpr Word fldstDBSOLEOBJ = 27;
constexpr Word fldstTYPEDBINARY = 28;
constexpr Word fldstAUTOINC = 29;
constexpr Word fldstFIXED = 31;
constexpr Word fldstUNICODE = 32;
constexpr Word fldstHMEMO = 33;  // character large object
constexpr Word fldstHBLOB = 34;  // binary large object

constexpr int MAXLOGFLDTYPES = 27;  // engine field types 0..26

// ---------------------------------------------------------------------------
// Records

struct CURProps {
  DBITBLNAME szName;
  Word iFNameSize = 0;
  DBINAME szTableType;
  Integer iFields = 0;
  Cardinal iRecBufSize = 0;
  Cardinal iKeySize = 0;
  Word iIndexes = 0;
  Word iRefIntChecks = 0;
  Cardinal iBookMarkSize = 0;
  WordBool bBookMarkStable = 0;
  DBIOpenMode eOpenMode = dbiREADWRITE;
  DBIShareMode eShareMode = dbiOPENSHARED;
  WordBool bIndexed = 0;
  SmallInt iSeqNums = 0;
  WordBool bSoftDeletes = 0;
  WordBool bDeletedOn = 0;
  Word iRefRange = 0;
  XLTMode exltMode = xltNONE;
  Word iRestrVersion = 0;
  WordBool bUniDirectional = 0;
  Word eprvRights = 0;
  Word Dummy4 = 0;
  Word iPasswords = 0;
  Word iCodePage = 0;
  WordBool bProtected = 0;
  Word iTblLevel = 0;
  DBINAME szLangDriver;
  WordBool bFieldMap = 0;
  Word iBlockSize = 0;
  WordBool bStrictRefInt = 0;
  Word iFilters = 0;
  std::array<Word, 16> iUnUsed{};
};
using pCURProps = CURProps*;

struct RECProps {
  DBILong iSeqNum = 0;
  Word iRecStatus = 0;
  WordBool bSeqNumChanged = 0;
  WordBool bDeleteFlag = 0;
};
using pRECProps = RECProps*;

struct FLDDesc {
  Integer iFldNum = 0;   // 1-based
  String szName;
  Word iFldType = 0;     // engine field type
  Word iSubType = 0;     // engine subtype
  DBIULong iUnits1 = 0;  // characters or precision
  DBIULong iUnits2 = 0;  // scale
  DBIULong iOffset = 0;  // slot offset in the record buffer, flag bytes not counted
  DBIULong iLen = 0;     // slot length
  DBIULong iNullOffset = 0;  // offset of the field's TFieldStatus; 0 = none
  FLDVchk efldvVchk = fldvNOCHECKS;
  FLDRights efldrRights = fldrREADWRITE;
  bool bCalcField = false;
  std::array<Byte, 4> iUnUsed{};  // a result field keeps its local type word in the first two
  bool NativeIsUnsigned = false;
  Cardinal CharSetNumber = 0;
  bool bBinary = false;
  bool required = false;
  bool isKey = false;
  bool isPrimaryKey = false;
  bool isInternalCalc = false;
  TFieldType BdeFieldType = ftUnknown;
  // In UTF-8 mode, the bytes of the largest character of the result
  // character set, by which a text slot's units divide into characters.
  Integer iCharBytes = 3;
};
using pFLDDesc = FLDDesc*;

// The characters a string field holds: its units, divided in UTF-8 mode by
// the result character set's largest character (internally calculated
// fields count characters).
inline Integer StringFieldChars(const FLDDesc& D, bool Utf8) {
  const Integer units = static_cast<Integer>(D.iUnits1);
  return Utf8 && !D.isInternalCalc && D.iCharBytes > 1 ? units / D.iCharBytes : units;
}
using TFieldDescList = std::vector<FLDDesc>;

struct IDXDesc {
  String szName;
  Word iIndexId = 0;
  WordBool bPrimary = 0;
  WordBool bUnique = 0;
  WordBool bDescending = 0;
  bool bMaintained = false;
  WordBool bExpIdx = 0;
  Word iFldsInKey = 0;
  DBIULong iKeyLen = 0;
  DBIKEY aiKeyFld{};
  String szKeyExp;
  bool bCaseInsensitive = false;
  DBIULong iBlockSize = 0;
  std::array<bool, DBIMAXFLDSINKEY> abDescending{};
};
using pIDXDesc = IDXDesc*;
using TIndexDescList = std::vector<IDXDesc>;

struct VCHKDesc {
  DBIULong iFldNum = 0;
  WordBool bRequired = 0;
  WordBool bHasMinVal = 0;
  WordBool bHasMaxVal = 0;
  WordBool bHasDefVal = 0;
  DBIVCHK aMinVal{};
  DBIVCHK aMaxVal{};
  DBIVCHK aDefVal{};
  String szPict;
  LKUPType elkupType = lkupNONE;
  String szLkupTblName;
};
using pVCHKDesc = VCHKDesc*;

struct CRTblDesc {
  String szTblName;
  Word iFldCount = 0;
  FLDDesc* pfldDesc = nullptr;
  Word iIdxCount = 0;
  IDXDesc* pidxDesc = nullptr;
  Word iValChkCount = 0;
  VCHKDesc* pvchkDesc = nullptr;
  Word iOptParams = 0;
  FLDDesc* pfldOptParams = nullptr;
  Pointer pOptData = nullptr;
};
using pCRTblDesc = CRTblDesc*;

struct XInfo {
  eXState exState = xsINACTIVE;
  eXILType eXIL = xilDIRTYREAD;
  Word uNests = 0;
};
using pXInfo = XInfo*;

// Declared for the call surface only.
struct ObjAttrDesc {
  Word iFldNum = 0;
  const char* pszAttributeName = nullptr;
};
struct ObjTypeDesc {
  Word iFldNum = 0;
  DBINAME szTypeName;
};
struct ServerColDesc {
  Word iFldNum = 0;
  WordBool bServerCol = 0;
};
struct BLOBParamDesc {
  Pointer pBlobBuffer = nullptr;
  DBIULong ulBlobLen = 0;
  std::array<Word, 4> iUnUsed{};
};
struct RINTDesc {
  Word iRintNum = 0;
  DBINAME szRintName;
  RINTType eType = rintMASTER;
  DBIPATH szTblName;
  RINTQual eModOp = rintRESTRICT;
  RINTQual eDelOp = rintRESTRICT;
  Word iFldCount = 0;
  DBIKEY aiThisTabFld{};
  DBIKEY aiOthTabFld{};
};
struct SECDesc {
  Word iSecNum = 0;
  Word eprvTable = 0;
  Word iFamRights = 0;
  DBINAME szPassword;
  std::array<Word, 256> aprvFld{};
};
struct DELAYUPDCbDesc {
  DBIResult iErrCode = 0;
  DelayUpdErrOpType eDelayUpdOpType = delayupdNONE;
  Word iRecBufSize = 0;
  Pointer pNewRecBuf = nullptr;
  Pointer pOldRecBuf = nullptr;
};
struct TPropRec {
  Word Prop = 0;
  Word Group = 0;
};
struct StrRec {
  Integer allocSiz = 0;
  Integer refCnt = 0;
  Integer length = 0;
};

// The null and changed marks of one field: 4 bytes at the field's iNullOffset
// in a record buffer (read and written with memcpy).
struct TFieldStatus {
  SmallInt isNULL;  // -1 null, 0 not null
  bool Changed;
};
static_assert(sizeof(TFieldStatus) == 4 && offsetof(TFieldStatus, Changed) == 2);

// The engine's bookmark: the 0-based row number of the result (8 bytes).
struct TMySQLBookMark {
  Int64 Position;
};
static_assert(sizeof(TMySQLBookMark) == 8);

struct TBlobItem {
  std::unique_ptr<TMemoryStream> Blob;
};

struct TDBOptions {
  String User;
  String Password;
  String DatabaseName;
  Cardinal Port = 0;
  String Host;
  Cardinal TimeOut = 0;                // seconds
  Cardinal MaxAllowedPacketSize = 0;   // bytes; the Params key is "MaxAllowedPackedSize"
};

struct TMySQLVersion {
  Byte Maj = 0;
  Byte Minor = 0;
  Byte Patch = 0;
};

// Event types (the first argument is the sender).
using TCompareDataEvent =
    std::function<void(TObject* Sender, const Variant& First, const Variant& Second, Integer& Swap)>;
using TGetSQLFldNameEvent = std::function<void(TObject* Sender, String& FieldName)>;

// ---------------------------------------------------------------------------
// Type maps between the dataset layer's field types and the engine's

// Indexed by TFieldType.
extern const std::array<Word, FieldTypeCount> FldTypeMap;
extern const std::array<Word, FieldTypeCount> FldSubTypeMap;
// Indexed by the engine field type 0..26.
extern const std::array<TFieldType, MAXLOGFLDTYPES> DataTypeMap;

// Indexed by the blob subtype minus 22; valid for subtypes 22..36 only.
constexpr Word BlobTypeMapFirst = 22;
constexpr Word BlobTypeMapLast = 36;
extern const std::array<TFieldType, BlobTypeMapLast - BlobTypeMapFirst + 1> BlobTypeMap;
// The field type of a blob subtype; ftBlob for a subtype outside 22..36.
TFieldType BlobFieldTypeOf(Word SubType);

// Indexed like the table component's table-engine enumeration.
constexpr int TableEngineNameCount = 11;
extern const std::array<const char*, TableEngineNameCount> TABLE_ENGINE_NAMES;

// ---------------------------------------------------------------------------
// Engine status codes

constexpr DBIResult DBIERR_NONE = 0;
constexpr DBIResult DBIERR_BOF = 0x2201;
constexpr DBIResult DBIERR_EOF = 0x2202;
constexpr DBIResult DBIERR_NOCURRREC = 0x2205;
constexpr DBIResult DBIERR_RECNOTFOUND = 0x2206;
constexpr DBIResult DBIERR_ENDOFBLOB = 0x2207;
constexpr DBIResult DBIERR_INVALIDPARAM = 0x2702;
constexpr DBIResult DBIERR_INVALIDHNDL = 0x2706;
constexpr DBIResult DBIERR_NOSUCHINDEX = 0x270D;
constexpr DBIResult DBIERR_INVALIDBLOBOFFSET = 0x270E;
constexpr DBIResult DBIERR_INVALIDRECSTRUCT = 0x2713;
constexpr DBIResult DBIERR_NOSUCHTABLE = 0x2728;
constexpr DBIResult DBIERR_NOSUCHFILTER = 0x2742;
constexpr DBIResult DBIERR_NOTSUFFTABLERIGHTS = 0x2902;
constexpr DBIResult DBIERR_NOTABLOB = 0x2A01;
constexpr DBIResult DBIERR_TABLEREADONLY = 0x2A0B;
constexpr DBIResult DBIERR_NOASSOCINDEX = 0x2A0C;
constexpr DBIResult DBIERR_QRYEMPTY = 0x2E6E;
constexpr DBIResult DBIERR_NOTSUPPORTED = 0x3001;
constexpr DBIResult DBIERR_UPDATEABORT = 0x3306;
// A server or client error; its number and text are kept by the engine.
constexpr DBIResult DBIERR_NATIVE = 1001;

// The fixed English text of a status code; "Unknown error" for 0, 1001 and
// any code not in the table.
String GetBDEErrorMessage(Word Code);

// ---------------------------------------------------------------------------
// Resource strings

inline constexpr char SMySQLErrorCode[] = "MySQL Error Code: (%s)";
inline constexpr char SMySQLError[] = "MySQL Error(%d): %s";
inline constexpr char SDBIErrorCode[] = "DBI Error Code: (%s)";
inline constexpr char SInterfaceError[] = "Tarnwell Interface Error: (%d)";
inline constexpr char SNoResultSetError[] = "Error creating cursor handle (MultiResultsetNo=%d)";
inline constexpr char SEngineNotInitialized[] = "Engine not initialized";
inline constexpr char SDatabaseProperty[] = "(%s) property Database is not set!";
inline constexpr char SErrorLoadSSL[] = "Error load SSL Library";
inline constexpr char SMySQLVersionLess[] = "MySQL server version is less then %s!";
inline constexpr char SProcNotFound[] = "Procedure \"%s\" not found in database \"%s\"!";
// Not SFieldNotFound: the framework's fields hold that name for their own text.
inline constexpr char SFieldNotFoundInDataset[] = "Field \"%s\" is not found in current dataset";
inline constexpr char SEmptyProcedureName[] = "Procedure name is empty";
inline constexpr char SBLOBDatasizeOverflow[] = "Data size exceeds maximum blob field size";
inline constexpr char SFieldTooLongForColumn[] = "Value of field \"%s\" is too long for its column";
inline constexpr char SWrongStream[] = "(%s) aStream argument is not valid TStream object";
inline constexpr char SMySQLNoSQLStatement[] = "No SQL statement available(%s)";
inline constexpr char SMySQLDatasetClosed[] = "Cannot perform this operation on a closed dataset(%s)";
inline constexpr char SMySQLRecNoOutOfRange[] = "Value of RecNo property is out of range(%s)";
inline constexpr char SCantAllocateBuffer[] = "Can't allocate %d bytes buffer (out of memory)";
inline constexpr char SSQLQueryNoResultSet[] =
    "(%s) SQL query executed successfully but it did not return resultset";
inline constexpr char SIncorrectRoutineType[] = "Incorrect routine type";
inline constexpr char SDatabaseOpen[] = "Cannot perform this operation on an open database";
inline constexpr char SDatabaseClosed[] = "Cannot perform this operation on a closed database";
inline constexpr char STableMismatch[] = "Source and destination tables are incompatible";
inline constexpr char SCompositeIndexError[] = "Cannot use array of Field values with Expression Indices";
inline constexpr char SEmptySQLStatement[] = "No SQL statement available";
inline constexpr char SNoParameterValue[] = "No value for parameter '%s'";
// SLoginError ("Cannot connect to database '%s'") is the framework's (DBConsts.h).
inline constexpr char SNoTableName[] = "Missing TableName property";
inline constexpr char SNoCachedUpdates[] = "Not in cached update mode";
inline constexpr char SUpdateWrongDB[] = "Cannot update, %s is not owned by %s";
// The filter evaluator's message.
inline constexpr char SFilterFieldAccess[] = "Cannot access field '%s' in a filter";

// Declared for applications; the library's own code does not use them
// (SNotCurrentIndexField is raised by the dataset's key editing).
inline constexpr char SNotCurrentIndexField[] =
    "Field \"%s\" is not indexed by current index and cannot be modified";
inline constexpr char SBLOBNotSupported[] = "BLOB fields are not supported";
inline constexpr char SIncorrectFetchRowsValue[] = "Incorrect FetchRows value";
inline constexpr char SAutoSessionExclusive[] = "Only one session may have AutoSessionName set";
inline constexpr char SAutoSessionExists[] = "Session '%s' already has AutoSessionName set";
inline constexpr char SAutoSessionActive[] = "SessionName cannot be changed while AutoSessionName is set";
inline constexpr char SDuplicateDatabaseName[] = "Database name '%s' is already in use";
inline constexpr char SDuplicateSessionName[] = "Session name '%s' is already in use";
inline constexpr char SInvalidSessionName[] = "Session name %s is not valid";
inline constexpr char SDatabaseNameMissing[] = "Database name is missing";
inline constexpr char SSessionNameMissing[] = "Session name is missing";
inline constexpr char SDatabaseHandleSet[] = "Database handle belongs to another session";
inline constexpr char SSessionActive[] = "Cannot perform this operation on an active session";
inline constexpr char SHandleError[] = "Error creating cursor handle";
inline constexpr char SInvalidFloatField[] = "Field '%s' cannot be read as a floating point value";
inline constexpr char SInvalidIntegerField[] = "Field '%s' cannot be read as an integer value";
inline constexpr char SFieldAssignError[] = "Field '%s' cannot be assigned to field '%s'";
inline constexpr char SNoReferenceTableName[] = "Field '%s' has no ReferenceTableName";
inline constexpr char SInvalidBatchMove[] = "Batch move parameters are not valid";
inline constexpr char SNoParameterType[] = "Parameter '%s' has no type";
inline constexpr char SInitError[] = "Engine initialization failed";
inline constexpr char SDatabaseEditor[] = "Database Editor...";
inline constexpr char SExplore[] = "Explore";
inline constexpr char SLinkDetail[] = "'%s' cannot be opened";
inline constexpr char SLinkMasterSource[] = "MasterSource of '%s' must be linked to a data source";
inline constexpr char SLinkMaster[] = "Cannot open the MasterSource table";
inline constexpr char SGQEVerb[] = "Query Builder...";
inline constexpr char SBindVerb[] = "Define Parameters...";
inline constexpr char SIDAPILangID[] = "0009";
inline constexpr char SDisconnectDatabase[] = "The database is connected. Disconnect and go on?";
inline constexpr char SBDEError[] = "Engine error $%.4x";
inline constexpr char SLookupSourceError[] = "DataSource and LookupSource must not be the same";
inline constexpr char SLookupTableError[] = "LookupSource must be linked to a table component";
inline constexpr char SLookupIndexError[] = "%s must be the active index of the lookup table";
inline constexpr char SParameterTypes[] = ";Input;Output;Input/Output;Result";
inline constexpr char SInvalidParamFieldType[] = "Select a valid field type";
inline constexpr char STruncationErrOr[] = "Field '%s' will be truncated";
inline constexpr char SDataTypes[] = ";String;SmallInt;Integer;Word;Boolean;Float;Currency;BCD;Date;Time;DateTime;;;;Blob;Memo;Graphic;;;;;Cursor;";
inline constexpr char SResultName[] = "Result";
inline constexpr char SDBCaption[] = "%s%s%s Database";
inline constexpr char SParamEditor[] = "%s%s%s Parameters";
inline constexpr char SIndexFilesEditor[] = "%s%s%s Index Files";
inline constexpr char SNoIndexFiles[] = "(None)";
inline constexpr char SIndexDoesNotExist[] = "Index %s does not exist";
inline constexpr char SNoDataSetField[] = "Field '%s' is not a dataset field";
inline constexpr char SBatchExecute[] = "E&xecute";
inline constexpr char SInvalidAliasName[] = "Alias name %s is not valid";
inline constexpr char SUpdateSQLEditOr[] = "&UpdateSQL Editor...";
inline constexpr char SNoDataSet[] = "No dataset assigned";
inline constexpr char SUntitled[] = "Untitled";
inline constexpr char SUpdateFailed[] = "Update failed";
inline constexpr char SSQLGenSelect[] = "Select at least one key field and one update field";
inline constexpr char SSQLNotGenerated[] = "The update statements were not generated. Close anyway?";
inline constexpr char SSQLDataSetOpen[] = "Cannot find the field names of %s";
inline constexpr char SLocalTransDirty[] = "Local databases support only the dirty read isolation level";
inline constexpr char SMissingDataSet[] = "DataSet property is not set";
inline constexpr char SNoProvider[] = "No provider available";
inline constexpr char SNotAQuery[] = "The dataset is not a query";

// Raised by TContainer and TSSLProperties.
inline constexpr char SContainerIndexError[] = "Container index out of range";
inline constexpr char SSSLAssignError[] =
    "Can not assing object because it is not a TSSLProperties class successor.";

// ---------------------------------------------------------------------------
// TContainer, TBaseObject, TSSLProperties

// An owning list of objects: what is still in it when it is destroyed is freed,
// last first.
class TContainer : public TObject {
 public:
  TContainer();
  TContainer(const TContainer&) = delete;
  TContainer& operator=(const TContainer&) = delete;
  ~TContainer() override;

  virtual void Insert(TObject* P);
  void AtInsert(Integer I, TObject* P);
  void AtPut(Integer I, TObject* P);
  void Put(Integer I, TObject* P);
  TObject* Get(Integer I) const;  // raises the list's range error
  TObject* At(Integer I) const;   // nullptr when I is out of range
  Integer GetCount() const;
  Integer IndexOf(const TObject* P) const;
  Integer GetCapacity() const;
  void SetCapacity(Integer NewCapacity);
  void Pack();

  void AtDelete(Integer I);   // removes without freeing
  void Delete(TObject* P);    // removes P when present, without freeing
  void Clear();
  void DeleteAll();

  void FreeItem(TObject* P);  // frees P; it stays in the list
  void AtFree(Integer I);     // removes and frees item I when there is one
  // Frees every item, last first, and empties the list. Each item leaves the
  // list before it is freed, so an item whose destructor removes or frees
  // other items of this container does not disturb the walk, and nothing is
  // freed twice.
  void FreeAll();

  // Raises EListError "Container index out of range".
  [[noreturn]] void Error(Integer Code, Integer Info) const;

 private:
  TList FItems;
};

// An object that enters a given container when it is created and leaves it when
// it is destroyed.
class TBaseObject : public TObject {
 public:
  TBaseObject(TObject* Parent, TContainer* Container);
  TBaseObject(const TBaseObject&) = delete;
  TBaseObject& operator=(const TBaseObject&) = delete;
  ~TBaseObject() override;

  TObject* Parent() const { return FParent; }
  TContainer* Container() const { return FContainer; }

 protected:
  TObject* FParent;
  TContainer* FContainer;
};

// TLS settings of a connection. Empty library names mean the default names.
class TSSLProperties : public TPersistent {
 public:
  const String& SSLKey() const { return FSSLKey; }
  void SetSSLKey(const String& v) { FSSLKey = v; }
  const String& SSLCert() const { return FSSLCert; }
  void SetSSLCert(const String& v) { FSSLCert = v; }
  const String& SSLCACert() const { return FSSLCACert; }
  void SetSSLCACert(const String& v) { FSSLCACert = v; }
  const String& SSLLibName() const { return FSSLLibName; }
  void SetSSLLibName(const String& v) { FSSLLibName = v; }
  const String& SSLCryptoLibName() const { return FSSLCryptoLibName; }
  void SetSSLCryptoLibName(const String& v) { FSSLCryptoLibName = v; }
  const String& SSLCipherList() const { return FSSLCipherList; }
  void SetSSLCipherList(const String& v) { FSSLCipherList = v; }
  TTLSVersion TLSVersion() const { return FTLSVersion; }
  void SetTLSVersion(TTLSVersion v) { FTLSVersion = v; }

 protected:
  // Copies all seven settings into a TSSLProperties; any other destination
  // raises Exception SSSLAssignError.
  void AssignTo(TPersistent* Dest) const override;

 private:
  String FSSLKey;
  String FSSLCert;
  String FSSLCACert;
  String FSSLLibName;
  String FSSLCryptoLibName;
  String FSSLCipherList;
  TTLSVersion FTLSVersion = tlsAuto;
};

}  // namespace tarn
