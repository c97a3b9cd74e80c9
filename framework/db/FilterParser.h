#pragma once
// The filter-expression compiler: filter text (TExprParser) or nodes built
// in code (TFilterExpr) become the CANExpr block of FilterExpr.h, which is
// how a dataset hands a filter to the engine. TCANExprReader reads such a
// block with every offset checked against the block's size.
//
// Filter text:
//   names     Name, [Last Name], "Last Name" (case-insensitive lookup)
//   literals  'text' with '' for a quote; 12, 1.5, 2e3 ('.' always)
//   operators OR < AND < NOT < = <> < > <= >= [NOT] LIKE, [NOT] IN (...),
//             IS [NOT] NULL < + - < * / < unary minus
//   functions UPPER(x), LOWER(x)
// Keywords and function names fold ASCII case only.
//
// The block, as written here (all values little-endian, records packed):
//   CANExpr   iVer = CANEXPRVERSION, iTotalSize, iNodes, iNodeStart = 10,
//             iLiteralStart = 10 + node area
//   nodes     in pre-order: a node, then its first operand's subtree, then
//             its second's; the root is at node offset 0, every operand
//             lies after the node that refers to it
//     field      nodeFIELD canFIELD2 {FieldNo, name offset in the literals}
//     constant   nodeCONST canCONST2 {iType, iSize, literal offset}
//     NOT, IS NULL (canISBLANK), IS NOT NULL (canNOTBLANK), unary minus,
//       UPPER, LOWER                  nodeUNARY
//     AND OR, comparisons, + - * /, LIKE, IN     nodeBINARY
//     x IN (a, b)  canIN {x, first list element}; nodeLISTELEM canLISTELEM2
//                  {value node, next element or 0}
//     text = / <> / LIKE with foCaseInsensitive, or = / <> with a partial
//       text: nodeCOMPARE {case flag 0xFFFF/0, partial length in code
//       points, operands}
//   literals  field names and text constants zero-terminated UTF-8 (fldZSTRING)
//
// Constants take the type of the operand they meet (a field's type through
// the field-type map): fldINT16/fldUINT16 2 bytes, fldINT32/fldUINT32 4,
// fldINT64 8, fldFLOAT 8 (double), fldBOOL 2 (WordBool), fldDATE 8 (64-bit
// day number, 1 = 0001-01-01), fldTIME 8 (64-bit milliseconds since
// midnight), fldTIMESTAMP 8 (double milliseconds of the time stamp, Date x
// 86,400,000 + Time). A number that does not fit the field's type keeps its
// own: fldINT32, fldINT64 or fldFLOAT. Without such an operand a text is
// fldZSTRING and a number its own type.
//
// Options: foCaseInsensitive compares text without case (compare nodes for
// = <> LIKE, UPPER on both sides of an ordering); without foNoPartialCompare
// a text constant ending in '*' compared by = or <> matches the values that
// begin with the text before the '*' ('*' alone matches every value).
//
// Errors raise EFilterExprError (an EDatabaseError) naming the problem and
// its 1-based character position; the caller's previous block is never
// touched, since a block is only handed out once compiled.
#include <memory>
#include <vector>

#include "framework/db/FieldTypes.h"
#include "framework/db/FilterExpr.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Sets.h"
#include "framework/rtl/Types.h"
#include "framework/rtl/Variant.h"

namespace tarn {

class TDataSetBase;
class TFields;

// The version a compiled block carries in iVer.
constexpr Word CANEXPRVERSION = 2;

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

// The operators of expression nodes; each has the ordinal of its CANOp.
enum TCANOperator : int32_t {
  coNOTDEFINED, coISBLANK, coNOTBLANK, coEQ, coNE, coGT, coLT, coGE, coLE,
  coNOT, coAND, coOR, coTUPLE2, coFIELD2, coCONST2, coMINUS, coADD, coSUB,
  coMUL, coDIV, coMOD, coREM, coSUM, coCOUNT, coMIN, coMAX, coAVG, coCONT,
  coUDF2, coCONTINUE2, coLIKE, coIN, coLIST2, coUPPER, coLOWER, coFUNC2,
  coLISTELEM2, coASSIGN,
};

class EFilterExprError : public EDatabaseError {
 public:
  EFilterExprError(String Message, Integer APosition)
      : EDatabaseError(std::move(Message)), Position(APosition) {}
  // 1-based character position in the filter text; 0 when none applies.
  Integer Position = 0;
};

// ---------------------------------------------------------------------------
// What the compiler needs to know of a field.

struct TFilterField {
  String Name;
  Integer FieldNo = 0;  // 1-based field number of the cursor
  TFieldType DataType = ftUnknown;
};

class TFilterFieldSource {
 public:
  virtual ~TFilterFieldSource() = default;
  // The field called Name (case-insensitive); false when there is none.
  virtual bool FindFilterField(const String& Name, TFilterField& Field) const = 0;
};

// A dataset's fields (TDataSetBase::FindField: names and full names).
class TDataSetFilterFields : public TFilterFieldSource {
 public:
  explicit TDataSetFilterFields(const TDataSetBase* ADataSet) : FDataSet(ADataSet) {}
  bool FindFilterField(const String& Name, TFilterField& Field) const override;

 private:
  const TDataSetBase* FDataSet;
};

// A field list (TFields::FindField).
class TFieldsFilterFields : public TFilterFieldSource {
 public:
  explicit TFieldsFilterFields(const TFields* AFields) : FFields(AFields) {}
  bool FindFilterField(const String& Name, TFilterField& Field) const override;

 private:
  const TFields* FFields;
};

// ---------------------------------------------------------------------------
// Expression nodes and the programmatic builder.

enum TExprNodeKind { enField, enConst, enOperator, enListElem };

struct TExprNode {
  TExprNodeKind FKind = enConst;
  TCANOperator FOperator = coNOTDEFINED;
  TFilterField FField;   // enField
  Variant FData;         // enConst: the value (text, integer, float, date, Boolean)
  TExprNode* FLeft = nullptr;   // first operand; enListElem: the element's value
  TExprNode* FRight = nullptr;  // second operand; enListElem: the next element
  // A text comparison by = or <> that matches on the leading characters of
  // the constant only (FPartialLength of them; 0: the whole constant).
  bool FPartial = false;
  Integer FPartialLength = 0;
  Integer FPosition = 0;  // the byte offset in the filter text plus one, for messages; 0: none
};

// Builds nodes and compiles them. The builder owns every node it makes; a
// node is valid while its builder lives.
class TFilterExpr {
 public:
  // FieldMap: engine field type by TFieldType (FieldTypeCount entries), or
  // nullptr for constants of their own types only.
  TFilterExpr(const TFilterFieldSource& Fields, TFilterOptions Options, const Word* FieldMap);
  // A dataset's fields.
  TFilterExpr(const TDataSetBase* DataSet, TFilterOptions Options, const Word* FieldMap);
  virtual ~TFilterExpr();
  TFilterExpr(const TFilterExpr&) = delete;
  TFilterExpr& operator=(const TFilterExpr&) = delete;

  TExprNode* NewNode(TExprNodeKind Kind, TCANOperator Operator, const Variant& Data,
                     TExprNode* Left, TExprNode* Right);
  TExprNode* NewFieldNode(const TFilterField& Field);
  // Field Operator Value; a Null value with coEQ (coNE) gives IS NULL (IS
  // NOT NULL).
  TExprNode* NewCompareNode(const TFilterField& Field, TCANOperator Operator, const Variant& Value);
  // The field by name through the builder's field source; EFilterExprError
  // when it is missing or has no cursor field number.
  TFilterField GetField(const String& Name, Integer Position = 0) const;

  // The block for the tree below Root.
  TBytes GetFilterData(TExprNode* Root) const;

  TFilterOptions Options() const { return FOptions; }

 protected:
  const TFilterFieldSource& FieldSource() const { return *FSource; }
  // GetFilterData without turning a node's byte position into a message's.
  TBytes Compile(TExprNode* Root) const;
  Integer NodeCount() const { return static_cast<Integer>(FNodes.size()); }

 private:
  std::unique_ptr<TFilterFieldSource> FOwnSource;
  const TFilterFieldSource* FSource;
  TFilterOptions FOptions;
  const Word* FFieldMap;
  std::vector<std::unique_ptr<TExprNode>> FNodes;
};

// Compiles filter text at construction; FilterData is the block.
class TExprParser : public TFilterExpr {
 public:
  TExprParser(const TFilterFieldSource& Fields, const String& Text, TFilterOptions Options,
              const Word* FieldMap);
  TExprParser(const TDataSetBase* DataSet, const String& Text, TFilterOptions Options,
              const Word* FieldMap);

  const TBytes& FilterData() const { return FFilterData; }
  Integer DataSize() const { return static_cast<Integer>(FFilterData.size()); }

 private:
  void Parse(const String& Text);
  TBytes FFilterData;
};

// ---------------------------------------------------------------------------
// Reading a block.

// Holds a view of a block and checks its header at construction: at least
// a header, iTotalSize within the given size and not below the header,
// iNodeStart <= iLiteralStart <= iTotalSize, nodes after the header. Each
// accessor checks that what it reads lies inside the area it belongs to
// (nodes inside the node area, literals inside the literal area) and raises
// EFilterExprError "Invalid filter expression: ..." otherwise. The block
// must outlive the reader.
class TCANExprReader {
 public:
  TCANExprReader(const void* Block, size_t Size);
  explicit TCANExprReader(const TBytes& Block) : TCANExprReader(Block.data(), Block.size()) {}

  const CANExpr& Header() const { return FHeader; }
  // The size of the block as its header gives it.
  Word TotalSize() const { return FHeader.iTotalSize; }

  // Nodes by offset from iNodeStart. Node reads the header; the typed reads
  // check the node's class and its full size.
  CANHdr Node(Word Offset) const;
  CANUnary Unary(Word Offset) const;
  CANBinary Binary(Word Offset) const;
  CANCompare Compare(Word Offset) const;
  CANField Field(Word Offset) const;
  CANConst Const(Word Offset) const;
  CANListElem ListElem(Word Offset) const;

  // Size bytes of the literal area from Offset (relative to iLiteralStart).
  const uint8_t* Literal(Word Offset, Word Size) const;
  // The zero-terminated text at Offset of the literal area; its terminator
  // must lie inside that area.
  String LiteralText(Word Offset) const;
  // A constant's text (fldZSTRING: iSize bytes ending in the terminator).
  String ConstText(const CANConst& Node) const;

  // Walks every node reachable from the root: nodes of the classes the
  // evaluator reads must be complete, operands must lie after their node (so
  // no walk can loop), field numbers must not be 0, constants must lie
  // inside the literal area and be as long as their type (a text ends in its
  // terminator). Field names are not checked: the evaluator does not read
  // them. FieldNumbers, when given, receives the number of every field node
  // met on the walk (in the order met, repeats kept): the fields an
  // evaluation can read.
  void Validate(std::vector<Word>* FieldNumbers = nullptr) const;

 private:
  template <class T>
  T ReadNode(Word Offset, NODEClass Class) const;
  void ValidateNode(Word Offset, int Depth, std::vector<Word>* FieldNumbers) const;
  [[noreturn]] static void Invalid(const char* What);

  const uint8_t* FBlock;
  CANExpr FHeader{};
};

}  // namespace tarn
