// Shared types: binary layouts, enumeration ordinals, type maps, status texts,
// the owning container and the TLS settings object.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "client/TarnTypes.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"

using namespace tarn;

// ---------------------------------------------------------------------------
// Filter-expression block

TEST(TarnTypesLayout, FilterNodeSizesAndOffsets) {
  // Five 16-bit fields give 10 bytes without padding; iTotalSize is the second and iLiteralStart
  // the last, at 4 * 2 = 8.
  EXPECT_EQ(sizeof(CANExpr), 10u);
  EXPECT_EQ(offsetof(CANExpr, iTotalSize), 2u);
  EXPECT_EQ(offsetof(CANExpr, iLiteralStart), 8u);
  // The class and the operator take 4 bytes each, so a node's own fields begin at offset 8.
  EXPECT_EQ(sizeof(CANHdr), 8u);
  EXPECT_EQ(offsetof(CANHdr, canOp), 4u);

  const struct {
    const char* Name;
    size_t Size;
  } sizes[] = {
      {"CANUnary", sizeof(CANUnary)},       {"CANBinary", sizeof(CANBinary)},
      {"CANField", sizeof(CANField)},       {"CANConst", sizeof(CANConst)},
      {"CANTuple", sizeof(CANTuple)},       {"CANContinue", sizeof(CANContinue)},
      {"CANCompare", sizeof(CANCompare)},   {"CANFunc", sizeof(CANFunc)},
      {"CANListElem", sizeof(CANListElem)}, {"CANList", sizeof(CANList)},
  };
  // Paired with sizes by index, so both lists must keep the same order. Each value is the 8-byte
  // header plus a multiple of 2 bytes: a constant has three 16-bit fields, 8 + 3 * 2 = 14, and a
  // compare node takes 8 + 4 * 2 = 16.
  const size_t expected[] = {10, 12, 12, 14, 10, 10, 16, 12, 12, 18};
  for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(sizes[i].Size, expected[i]) << sizes[i].Name;

  EXPECT_EQ(offsetof(CANCompare, bCaseInsensitive), 8u);
  EXPECT_EQ(offsetof(CANCompare, iPartialLen), 10u);
  EXPECT_EQ(offsetof(CANCompare, iOperand1), 12u);
  EXPECT_EQ(offsetof(CANCompare, iOperand2), 14u);
  EXPECT_EQ(offsetof(CANConst, iOffset), 12u);
  EXPECT_EQ(offsetof(CANList, iOffset), 16u);
  EXPECT_EQ(offsetof(CANListElem, iNextOffset), 10u);
  EXPECT_EQ(offsetof(CANField, iNameOffset), 10u);
  // A node of any kind has to fit, so the size is that of the largest one, the 18-byte list node.
  EXPECT_EQ(sizeof(CANNode), 18u);
}

// Operand offsets count from iNodeStart and literal offsets from iLiteralStart, not from the start
// of the block. The sizes add up as 10 + 16 + 12 + 14 + 4 = 56, and the literals begin at 56 - 4 =
// 52.
TEST(TarnTypesLayout, FilterBlockBytes) {
  // Field 3 = constant, case-insensitive, partial length 2: header, a compare
  // node, a field node and a constant node, as little-endian bytes.
  const uint8_t block[] = {
      // CANExpr: iVer 1, iTotalSize 56, iNodes 3, iNodeStart 10, iLiteralStart 52
      0x01, 0x00, 0x38, 0x00, 0x03, 0x00, 0x0A, 0x00, 0x34, 0x00,
      // node 0 (offset 0): nodeCOMPARE, canEQ, bCaseInsensitive 0xFFFF, iPartialLen 2,
      // operands at 16 and 28
      0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x10, 0x00, 0x1C, 0x00,
      // node at 16: nodeFIELD, canFIELD2, iFieldNum 3, iNameOffset 0
      0x04, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
      // node at 28: nodeCONST, canCONST2, iType 6 (32-bit integer), iSize 4, iOffset 0
      0x05, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00,
      // the literal area at 52: the 32-bit literal 258
      0x02, 0x01, 0x00, 0x00,
  };
  ASSERT_EQ(sizeof(block), 56u);

  CANExpr hdr;
  std::memcpy(&hdr, block, sizeof hdr);
  EXPECT_EQ(hdr.iVer, 1);
  EXPECT_EQ(hdr.iTotalSize, 56);
  EXPECT_EQ(hdr.iNodes, 3);
  EXPECT_EQ(hdr.iNodeStart, 10);
  EXPECT_EQ(hdr.iLiteralStart, 52);

  CANCompare cmp;
  std::memcpy(&cmp, block + hdr.iNodeStart, sizeof cmp);
  EXPECT_EQ(cmp.nodeClass, nodeCOMPARE);
  EXPECT_EQ(cmp.canOp, canEQ);
  EXPECT_EQ(cmp.bCaseInsensitive, 0xFFFF);
  EXPECT_EQ(cmp.iPartialLen, 2);

  CANNode field;
  // The field node lies at 10 + 16 = 26. Only the 12 bytes of a CANField are copied into the
  // 18-byte node, so its last 6 bytes stay unset and must not be read.
  std::memcpy(&field, block + hdr.iNodeStart + cmp.iOperand1, sizeof(CANField));
  EXPECT_EQ(field.canHdr.nodeClass, nodeFIELD);
  EXPECT_EQ(field.canField.iFieldNum, 3);

  CANConst c;
  std::memcpy(&c, block + hdr.iNodeStart + cmp.iOperand2, sizeof c);
  EXPECT_EQ(c.nodeClass, nodeCONST);
  EXPECT_EQ(c.canOp, canCONST2);
  EXPECT_EQ(c.iType, fldINT32);
  int32_t literal;
  // Copied rather than read through a cast pointer, because the bytes need not be aligned for an
  // int32_t. 02 01 00 00 is 2 + 1 * 256 = 258 on a little-endian machine.
  std::memcpy(&literal, block + hdr.iLiteralStart + c.iOffset, 4);
  EXPECT_EQ(literal, 258);

  // Writing the records back gives the same bytes.
  uint8_t out[56] = {};
  std::memcpy(out, &hdr, sizeof hdr);
  std::memcpy(out + 10, &cmp, sizeof cmp);
  // 26 and 38 are the operand offsets 16 and 28 after the 10-byte header.
  std::memcpy(out + 26, &field.canField, sizeof(CANField));
  std::memcpy(out + 38, &c, sizeof c);
  std::memcpy(out + 52, &literal, 4);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 56), std::vector<uint8_t>(block, block + 56));
}

TEST(TarnTypesLayout, RecordBufferRecords) {
  EXPECT_EQ(sizeof(TFieldStatus), 4u);
  TFieldStatus st{-1, true};
  uint8_t bytes[4] = {};
  // Only 3 bytes are copied: the 16-bit -1 as FF FF and the flag as 01. The fourth is padding,
  // whose value is not defined.
  std::memcpy(bytes, &st, 3);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x01);
  EXPECT_EQ(sizeof(TMySQLBookMark), 8u);
  // Each byte of the value differs, so the copy shows the byte order: the lowest byte, 08, comes
  // first.
  TMySQLBookMark bm{0x0102030405060708};
  uint8_t bmb[8];
  std::memcpy(bmb, &bm, 8);
  EXPECT_EQ(std::vector<uint8_t>(bmb, bmb + 8),
            (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

// ---------------------------------------------------------------------------
// Enumerations and sets

TEST(TarnTypesEnums, Ordinals) {
  // The ordinals are fixed numbers, so inserting a member in the middle of an enumeration shows up
  // here as a shifted value. The enumerators come from different types and are compared as int.
  // Two names may share a number, as rintDEPENDENT and rintCASCADE do with 1.
  const struct {
    const char* Name;
    int Value, Expected;
  } cases[] = {
      {"qrylangSQL", qrylangSQL, 2},           {"xilREPEATABLEREAD", xilREPEATABLEREAD, 2},
      {"xendABORT", xendABORT, 2},             {"xsACTIVE", xsACTIVE, 1},
      {"objREPOSITORY", objREPOSITORY, 9},     {"dbiOPENEXCL", dbiOPENEXCL, 1},
      {"dbiREADONLY", dbiREADONLY, 1},         {"dbiREADLOCK", dbiREADLOCK, 2},
      {"xltFIELD", xltFIELD, 2},               {"dbiDelayedUpdPrepare", dbiDelayedUpdPrepare, 3},
      {"fldvUNKNOWN", fldvUNKNOWN, 2},         {"fldrUNKNOWN", fldrUNKNOWN, 3},
      {"lkupALLCORRESPHELP", lkupALLCORRESPHELP, 4}, {"rintDEPENDENT", rintDEPENDENT, 1},
      {"rintCASCADE", rintCASCADE, 1},         {"keySEARCHGEQ", keySEARCHGEQ, 2},
      {"crDROPADD", crDROPADD, 10},            {"nodeLISTELEM", nodeLISTELEM, 11},
      {"nodeFUNC", nodeFUNC, 10},              {"canLIKE", canLIKE, 30},
      {"canIN", canIN, 31},                    {"canASSIGN", canASSIGN, 37},
      {"canCONST2", canCONST2, 14},            {"wantSPEED", wantSPEED, 3},
      {"cbRESTRUCTURE", cbRESTRUCTURE, 8},     {"cbRESERVED17", cbRESERVED17, 17},
      {"cbTABLECHANGED", cbTABLECHANGED, 18},  {"cbTRACE", cbTRACE, 27},
      {"cbNBROFCBS", cbNBROFCBS, 30},          {"cbrRETRY", cbrRETRY, 8},
      {"delayupdDELETE", delayupdDELETE, 3},   {"FT_BOOL", FT_BOOL, 8},
      {"tsClosed", tsClosed, 5},               {"tdPrev", tdPrev, 2},
      {"coLocalFiles", coLocalFiles, 7},       {"coSSL", coSSL, 6},
      {"tls1_2", tls1_2, 3},                   {"ndsRefreshRecord", ndsRefreshRecord, 1},
      {"srtAll", srtAll, 2},                   {"rtFunction", rtFunction, 1},
      {"mukRefreshRecord", mukRefreshRecord, 3},
      {"mdsoCaseInsensitiveLocalSort", mdsoCaseInsensitiveLocalSort, 2},
      {"mppkQuestionMark", mppkQuestionMark, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Value, c.Expected) << c.Name;
  EXPECT_EQ(sizeof(TConnectOption), 4u);
  EXPECT_EQ(sizeof(CANOp), 4u);
}

TEST(TarnTypesEnums, SetBitsAreOrdinals) {
  TConnectOptions o{coCompress, coSSL, coLocalFiles};
  // A member sets the bit of its ordinal: 1 << 0 for coCompress, 1 << 6 for coSSL and 1 << 7 for
  // coLocalFiles, so 0x01 + 0x40 + 0x80 = 0xC1.
  EXPECT_EQ(o.Bits(), 0xC1u);
  TMySQLDbDatasetOptions d{mdsoFTStringAsVarchar};
  EXPECT_EQ(d.Bits(), 2u);
}

// One list of all members, expanded with whatever X is defined as. A new field type has to be
// added here too, and the expected count of 52 raised with it.
#define TARN_FIELD_TYPES(X)                                                                     \
  X(ftUnknown) X(ftString) X(ftSmallint) X(ftInteger) X(ftWord) X(ftBoolean) X(ftFloat)         \
  X(ftCurrency) X(ftBCD) X(ftDate) X(ftTime) X(ftDateTime) X(ftBytes) X(ftVarBytes)            \
  X(ftAutoInc) X(ftBlob) X(ftMemo) X(ftGraphic) X(ftFmtMemo) X(ftParadoxOle) X(ftDBaseOle)     \
  X(ftTypedBinary) X(ftCursor) X(ftFixedChar) X(ftWideString) X(ftLargeint) X(ftADT)           \
  X(ftArray) X(ftReference) X(ftDataSet) X(ftOraBlob) X(ftOraClob) X(ftVariant) X(ftInterface) \
  X(ftIDispatch) X(ftGuid) X(ftTimeStamp) X(ftFMTBcd) X(ftFixedWideChar) X(ftWideMemo)         \
  X(ftOraTimeStamp) X(ftOraInterval) X(ftLongWord) X(ftShortint) X(ftByte) X(ftExtended)       \
  X(ftConnection) X(ftParams) X(ftStream) X(ftTimeStampOffset) X(ftObject) X(ftSingle)

TEST(TarnTypesEnums, FieldTypeNamesMatchMembers) {
  int count = 0;
  // Marks the ordinals met so far; 52 distinct ones in the range 0 to 51 leave no gap.
  std::vector<bool> seen(FieldTypeCount);
// The range checks come first because they guard the unchecked indexing of seen and
// FieldTypeNames. Each member is then tried both ways, from value to name and from name back to
// value.
#define X(m)                                                   \
  ++count;                                                     \
  ASSERT_GE(m, 0);                                             \
  ASSERT_LT(m, FieldTypeCount);                                \
  EXPECT_FALSE(seen[m]) << #m;                                 \
  seen[m] = true;                                              \
  EXPECT_STREQ(FieldTypeNames[m], #m);                         \
  {                                                            \
    TFieldType t = ftUnknown;                                  \
    EXPECT_TRUE(FieldTypeFromName(#m, t) && t == m) << #m;     \
  }
  TARN_FIELD_TYPES(X)
#undef X
  EXPECT_EQ(count, 52);
  EXPECT_EQ(FieldTypeCount, 52);
  // A failed lookup must leave the result as it was, so ftString is still there after both calls.
  // The first name fails only by its case.
  TFieldType t = ftString;
  EXPECT_FALSE(FieldTypeFromName("ftstring", t));
  EXPECT_FALSE(FieldTypeFromName("", t));
  EXPECT_EQ(t, ftString);
}

// ---------------------------------------------------------------------------
// Type maps

TEST(TarnTypesMaps, FldTypeMapAndSubTypes) {
  // Engine is the engine's type number and Sub its subtype, 0 where there is none. Several field
  // types share a number and differ by subtype, as ftBlob with 3 and 23 and ftMemo with 3 and 22.
  const struct {
    TFieldType Type;
    Word Engine, Sub;
  } cases[] = {
      {ftString, 1, 0},       {ftFixedChar, 1, 31},    {ftWideString, 1, 32},  {ftGuid, 1, 0},
      {ftFixedWideChar, 1, 31}, {ftSmallint, 5, 0},    {ftShortint, 5, 0},     {ftInteger, 6, 0},
      {ftAutoInc, 6, 29},     {ftOraInterval, 6, 0},   {ftWord, 12, 0},        {ftLongWord, 13, 0},
      {ftBoolean, 4, 0},      {ftFloat, 7, 0},         {ftCurrency, 7, 21},    {ftExtended, 14, 0},
      {ftBCD, 8, 0},          {ftFMTBcd, 25, 0},        {ftDate, 2, 0},         {ftTime, 10, 0},
      {ftDateTime, 11, 0},    {ftTimeStamp, 24, 0},    {ftOraTimeStamp, 24, 0}, {ftBytes, 9, 0},
      {ftVarBytes, 15, 0},    {ftBlob, 3, 23},         {ftMemo, 3, 22},        {ftGraphic, 3, 26},
      {ftFmtMemo, 3, 24},     {ftParadoxOle, 3, 25},   {ftDBaseOle, 3, 27},    {ftTypedBinary, 3, 28},
      {ftOraBlob, 3, 34},     {ftOraClob, 3, 33},      {ftWideMemo, 3, 22},    {ftCursor, 17, 0},
      {ftLargeint, 18, 0},    {ftADT, 20, 0},          {ftArray, 21, 0},       {ftReference, 22, 0},
      {ftDataSet, 23, 0},
      // not listed: 0
      {ftUnknown, 0, 0},      {ftVariant, 0, 0},       {ftByte, 0, 0},         {ftSingle, 0, 0},
      {ftStream, 0, 0},       {ftTimeStampOffset, 0, 0}, {ftObject, 0, 0},     {ftInterface, 0, 0},
      {ftIDispatch, 0, 0},    {ftConnection, 0, 0},    {ftParams, 0, 0},
  };
  EXPECT_EQ(std::size(cases), 52u);
  for (const auto& c : cases) {
    EXPECT_EQ(FldTypeMap[c.Type], c.Engine) << FieldTypeNames[c.Type];
    EXPECT_EQ(FldSubTypeMap[c.Type], c.Sub) << FieldTypeNames[c.Type];
  }
}

// Indexed by the engine's type number, from 0 to 26. It is not an exact inverse of FldTypeMap:
// ftCurrency goes to 7 and comes back as ftFloat, ftExtended goes to 14 and comes back as
// ftUnknown.
TEST(TarnTypesMaps, DataTypeMapOverEveryEngineType) {
  const TFieldType expected[27] = {
      ftUnknown, ftString,   ftDate,    ftBlob,      ftBoolean,   ftSmallint, ftInteger,
      ftFloat,   ftBCD,      ftBytes,   ftTime,      ftDateTime,  ftWord,     ftInteger,
      ftUnknown, ftVarBytes, ftUnknown, ftUnknown,   ftLargeint,  ftLargeint, ftADT,
      ftArray,   ftReference, ftDataSet, ftTimeStamp, ftFMTBcd,   ftWideString,
  };
  ASSERT_EQ(DataTypeMap.size(), 27u);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(DataTypeMap[i], expected[i]) << i;
}

TEST(TarnTypesMaps, BlobTypesWithTheSubtypeGuard) {
  const struct {
    Word Sub;
    TFieldType Type;
  } cases[] = {
      {22, ftMemo},      {23, ftBlob},     {24, ftFmtMemo}, {25, ftParadoxOle}, {26, ftGraphic},
      {27, ftDBaseOle},  {28, ftTypedBinary}, {29, ftBlob}, {32, ftBlob},       {33, ftOraClob},
      {34, ftOraBlob},   {35, ftBlob},     {36, ftBlob},
      // outside 22..36: never an index below or past the table
      {0, ftBlob},       {21, ftBlob},     {37, ftBlob},    {0xFFFF, ftBlob},
  };
  // Subtypes 22 to 36 make 36 - 22 + 1 = 15 entries. Those inside the range without a blob type of
  // their own, such as 29 and 32, give ftBlob, as do those outside.
  ASSERT_EQ(BlobTypeMap.size(), 15u);
  for (const auto& c : cases) EXPECT_EQ(BlobFieldTypeOf(c.Sub), c.Type) << c.Sub;
}

TEST(TarnTypesMaps, TableEngineNames) {
  const char* expected[] = {"MyISAM", "InnoDB",    "Memory",     "Merge", "Federated", "Archive",
                            "CSV",    "Blackhole", "MRG_MYISAM", "Heap",  "Unknown"};
  ASSERT_EQ(TABLE_ENGINE_NAMES.size(), 11u);
  for (int i = 0; i < 11; ++i) EXPECT_STREQ(TABLE_ENGINE_NAMES[i], expected[i]);
}

// ---------------------------------------------------------------------------
// Status texts and resource strings

TEST(TarnTypesStatus, EveryStatusText) {
  // Codes without a text of their own get the same text as 0. Among them are 0x2204, which lies
  // between known codes, and 1001, which is DBIERR_NATIVE, 0x03E9.
  const struct {
    Word Code;
    const char* Text;
  } cases[] = {
      {0, "Unknown error"},
      {0x2201, "At beginning of table."},
      {0x2202, "At end of table."},
      {0x2205, "No current record."},
      {0x2206, "Could not find record."},
      {0x2207, "End of BLOB."},
      {0x2702, "Invalid parameter."},
      {0x2706, "Invalid handle to the function."},
      {0x270D, "Index does not exist."},
      {0x270E, "Invalid offset into the BLOB."},
      {0x2713, "Invalid record structure."},
      {0x2728, "Table does not exist."},
      {0x2742, "Filter handle is invalid."},
      {0x2902, "Insufficient table rights for operation. Password required."},
      {0x2A01, "Field is not a BLOB."},
      {0x2A0B, "Table is read only."},
      {0x2A0C, "No associated index."},
      {0x2E6E, "Query string is empty."},
      {0x3001, "Capability not supported."},
      {0x3306, "Update aborted."},
      {1001, "Unknown error"},
      {0x2204, "Unknown error"},
      {0x2200, "Unknown error"},
      {0xFFFF, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetBDEErrorMessage(c.Code), c.Text) << c.Code;
  EXPECT_EQ(DBIERR_NATIVE, 0x03E9);
}

TEST(TarnTypesStatus, ResourceTextsAsTheLibraryShowsThem) {
  EXPECT_STREQ(SMySQLVersionLess, "MySQL server version is less then %s!");
  EXPECT_STREQ(SProcNotFound, "Procedure \"%s\" not found in database \"%s\"!");
  EXPECT_STREQ(SSSLAssignError,
               "Can not assing object because it is not a TSSLProperties class successor.");
  EXPECT_EQ(Format(SSQLQueryNoResultSet, "Q1"),
            "(Q1) SQL query executed successfully but it did not return resultset");
  EXPECT_EQ(Format(SCantAllocateBuffer, 64), "Can't allocate 64 bytes buffer (out of memory)");
  EXPECT_EQ(Format(SFilterFieldAccess, "Name"), "Cannot access field 'Name' in a filter");
  EXPECT_EQ(Format(SUpdateWrongDB, "Q", "DB"), "Cannot update, Q is not owned by DB");
}

// ---------------------------------------------------------------------------
// TContainer and TBaseObject

namespace {

// Where the destructors below write their Id. It is null outside a LogScope, and nothing is logged
// then.
std::vector<int>* FreedLog = nullptr;

class TItem : public TBaseObject {
 public:
  // The base constructor puts the item into c, so the tests create items with new and do not
  // insert them.
  TItem(int id, TContainer* c) : TBaseObject(nullptr, c), Id(id) {}
  ~TItem() override {
    if (FreedLog) FreedLog->push_back(Id);
  }
  int Id;
};

// Not a TBaseObject: it does not leave the container by itself.
class TPlain : public TObject {
 public:
  explicit TPlain(int id) : Id(id) {}
  ~TPlain() override {
    if (FreedLog) FreedLog->push_back(Id);
  }
  int Id;
};

// Frees a sibling item of the same container from its destructor, as an owner
// does with the objects it made.
class TOwnerItem : public TBaseObject {
 public:
  TOwnerItem(int id, TContainer* c, TObject* sibling)
      : TBaseObject(nullptr, c), Id(id), Sibling(sibling) {}
  // Logs itself before it deletes the sibling, so the log shows the owner first. The sibling must
  // not be freed by anyone else after that.
  ~TOwnerItem() override {
    if (FreedLog) FreedLog->push_back(Id);
    delete Sibling;
  }
  int Id;
  TObject* Sibling;
};

// Must be declared before the container: locals are destroyed in reverse order, and the
// container's items write to log while they are freed.
struct LogScope {
  std::vector<int> log;
  LogScope() { FreedLog = &log; }
  ~LogScope() { FreedLog = nullptr; }
};

}  // namespace

TEST(TarnContainer, DestructorFreesLastFirst) {
  LogScope s;
  {
    TContainer c;
    new TItem(1, &c);
    new TItem(2, &c);
    new TItem(3, &c);
    EXPECT_EQ(c.GetCount(), 3);
    EXPECT_EQ(c.At(5), nullptr);
    EXPECT_EQ(c.At(-1), nullptr);
    EXPECT_THROW(c.Get(5), EListError);
    EXPECT_EQ(static_cast<TItem*>(c.Get(2))->Id, 3);
  }
  EXPECT_EQ(s.log, (std::vector<int>{3, 2, 1}));
}

TEST(TarnContainer, FreeAllEmptiesAndMixesSelfRemovingItems) {
  LogScope s;
  TContainer c;
  new TItem(1, &c);
  // A plain object has to be inserted by hand, and the container has to take it out of the list
  // itself, while the TItem objects leave it on their own.
  c.Insert(new TPlain(2));
  new TItem(3, &c);
  c.FreeAll();
  EXPECT_EQ(s.log, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(c.GetCount(), 0);
  c.FreeAll();
  EXPECT_EQ(s.log.size(), 3u);
}

TEST(TarnContainer, ItemFreeingASiblingDoesNotDisturbTheWalk) {
  LogScope s;
  {
    TContainer c;
    // The sibling sits at index 0, below the owner at index 2. When the owner frees it, the item
    // behind it moves down by one, so a walk that keeps a fixed index would miss item 2.
    auto* sibling = new TItem(1, &c);
    new TItem(2, &c);
    new TOwnerItem(3, &c, sibling);
    new TItem(4, &c);
    // 4, then 3 which frees 1 (leaving the list), then 2; each once.
  }
  EXPECT_EQ(s.log, (std::vector<int>{4, 3, 1, 2}));
}

TEST(TarnContainer, ListOperations) {
  LogScope s;
  TContainer c;
  auto* a = new TPlain(1);
  auto* b = new TPlain(2);
  auto* d = new TPlain(3);
  c.Insert(a);
  c.AtInsert(0, b);  // b a
  EXPECT_EQ(c.IndexOf(a), 1);
  EXPECT_EQ(c.IndexOf(d), -1);
  // AtPut and Put replace an entry without freeing the object it held, so a and b stay valid for
  // the calls below.
  c.AtPut(1, d);     // b d  (a no longer held)
  c.Put(0, nullptr); // nil d (b no longer held)
  // Pack drops the null entry, so d moves from index 1 to 0.
  c.Pack();          // d
  EXPECT_EQ(c.GetCount(), 1);
  EXPECT_EQ(c.Get(0), d);
  c.Delete(a);       // not held: nothing
  EXPECT_EQ(c.GetCount(), 1);
  c.AtFree(7);       // out of range: nothing
  // Unlike AtDelete, AtFree also frees the object, which puts 3 into the log.
  c.AtFree(0);
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(s.log, (std::vector<int>{3}));
  c.Insert(a);
  c.AtDelete(0);
  c.Insert(b);
  // Takes b out of the list without freeing it, as AtDelete did with a; otherwise FreeItem below
  // would free them a second time.
  c.DeleteAll();
  EXPECT_EQ(c.GetCount(), 0);
  c.FreeItem(a);
  c.FreeItem(b);
  c.FreeItem(nullptr);
  EXPECT_EQ(s.log, (std::vector<int>{3, 1, 2}));
  c.SetCapacity(32);
  EXPECT_GE(c.GetCapacity(), 32);
  try {
    c.Error(0, 0);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Container index out of range");
  }
}

TEST(TarnContainer, BaseObjectLeavesItsContainer) {
  LogScope s;
  TContainer c;
  auto* a = new TItem(1, &c);
  auto* b = new TItem(2, &c);
  TItem loose(3, nullptr);
  EXPECT_EQ(a->Container(), &c);
  EXPECT_EQ(loose.Container(), nullptr);
  // The base destructor takes a out of the container. Without that c would hold a dangling pointer
  // and free it again at the end of the test.
  delete a;
  EXPECT_EQ(c.GetCount(), 1);
  EXPECT_EQ(c.Get(0), b);
}

// ---------------------------------------------------------------------------
// TSSLProperties

namespace {
// Lets the test assign to a class derived from TSSLProperties, which must be accepted.
class TDerivedSSL : public TSSLProperties {};
class TOther : public TPersistent {};
}  // namespace

TEST(TarnSSLProperties, AssignCopiesEverySetting) {
  TSSLProperties a;
  a.SetSSLKey("k.pem");
  a.SetSSLCert("c.pem");
  a.SetSSLCACert("ca.pem");
  a.SetSSLLibName("libssl.so.3");
  a.SetSSLCryptoLibName("libcrypto.so.3");
  a.SetSSLCipherList("ECDHE-RSA-AES256-GCM-SHA384");
  a.SetTLSVersion(tls1_2);
  TDerivedSSL b;
  b.Assign(&a);
  EXPECT_EQ(b.SSLKey(), "k.pem");
  EXPECT_EQ(b.SSLCert(), "c.pem");
  EXPECT_EQ(b.SSLCACert(), "ca.pem");
  EXPECT_EQ(b.SSLLibName(), "libssl.so.3");
  EXPECT_EQ(b.SSLCryptoLibName(), "libcrypto.so.3");
  EXPECT_EQ(b.SSLCipherList(), "ECDHE-RSA-AES256-GCM-SHA384");
  EXPECT_EQ(b.TLSVersion(), tls1_2);
  TSSLProperties fresh;
  EXPECT_EQ(fresh.TLSVersion(), tlsAuto);
}

TEST(TarnSSLProperties, AssigningToAnotherKindRaises) {
  TSSLProperties a;
  TOther other;
  try {
    // TOther adds nothing to its base, so the special message has to come from the source side.
    other.Assign(&a);
    FAIL();
  } catch (const EConvertError&) {
    // Caught ahead of Exception, since the first matching handler is taken and the general one
    // would otherwise take this error too.
    FAIL() << "the settings object's own message was expected";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Can not assing object because it is not a TSSLProperties class successor.");
  }
  // The other way round, the persistent base's assign error.
  EXPECT_THROW(a.Assign(&other), EConvertError);
}
