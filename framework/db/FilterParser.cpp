/*
 * Turns filter text, or an expression tree built by hand, into one packed block of header, node
 * area and literal area, and reads such blocks back with bounds checks. On the text path, Parse
 * lets the lexer hand out one token at a time while a recursive descent parser builds nodes owned
 * by the TFilterExpr; the emitter then walks the finished tree into two byte buffers and joins
 * them. Field names are resolved during parsing, so the emitter already knows field types and can
 * store a constant in the type of the field beside it. Errors found in text travel as byte offsets
 * and become character positions in Parse. The reader shares no state with the builder: its
 * constructor checks the header, and Validate walks the nodes from offset 0.
 */
#include "framework/db/FilterParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/db/DataSetBase.h"
#include "framework/db/Fields.h"
#include "framework/db/TimeStamp.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

// TLexer::Fail wraps a detail message in this one. Errors raised through RaiseAtNode, such as an
// unknown field or a bad value, come out without the prefix.
constexpr const char* SExprSyntax = "Syntax error in filter expression: %s";
constexpr const char* SExprUnterminatedString = "Unterminated string constant";
constexpr const char* SExprUnterminatedName = "Unterminated field name";
constexpr const char* SExprInvalidChar = "Invalid character '%s'";
constexpr const char* SExprInvalidNumber = "Invalid number '%s'";
constexpr const char* SExprOperandExpected = "Operand expected";
constexpr const char* SExprExpected = "'%s' expected";
constexpr const char* SExprUnexpected = "Unexpected '%s'";
constexpr const char* SExprEmptyName = "Empty field name";
constexpr const char* SExprNullExpected = "NULL expected after IS";
constexpr const char* SExprUnknownFunction = "Unknown function '%s'";
constexpr const char* SExprFieldNotFound = "Field '%s' not found in filter expression";
constexpr const char* SExprFieldNotInCursor = "Field '%s' cannot be used in a filter expression";
constexpr const char* SExprBadValue = "'%s' is not a valid value for field '%s'";
constexpr const char* SExprNulInText = "A text constant cannot hold a zero character";
constexpr const char* SExprTooDeep = "Filter expression is nested too deeply";
constexpr const char* SExprTooLarge = "Filter expression is too large";
constexpr const char* SExprInvalidBlock = "Invalid filter expression: %s";

// Sizes and offsets in the block are 16-bit Words, so no area and no whole block can be larger
// than this.
constexpr size_t kMaxBlock = 65535;
constexpr size_t kHeaderSize = sizeof(CANExpr);
// Every node takes at least 10 bytes, so a tree of more nodes than this can
// never fit a block; the parser stops before building one.
constexpr Integer kMaxNodes = static_cast<Integer>(kMaxBlock / sizeof(CANUnary));
// Counts active ParseOr calls, and the outermost expression takes one itself: 199 nested
// parentheses parse, the 200th raises. Function arguments count like parentheses. Runs of NOT,
// signs, AND and OR are handled by loops and use up no level.
constexpr int kMaxNesting = 200;

// Position is a character position counted from 1; 0 means that no place in a text is known, and
// the message then goes out without one.
[[noreturn]] void RaiseAt(const String& Message, Integer Position) {
  if (Position > 0) throw EFilterExprError(Format("%s at position %d", Message, Position), Position);
  throw EFilterExprError(Message, 0);
}

// While text is compiled, positions are byte offsets in it: counting the
// characters in front of every token would make a long filter quadratic.
// The compiler turns the offset into a character position only for the
// message.
struct TErrorAtByte {
  String Message;
  size_t Offset;
};

// Node positions are byte offsets plus one; 0 when the node has none.
[[noreturn]] void RaiseAtNode(const String& Message, Integer Position) {
  if (Position > 0) throw TErrorAtByte{Message, static_cast<size_t>(Position - 1)};
  throw EFilterExprError(Message, 0);
}

// Decides whether a comparison takes the text path with its partial and case-insensitive forms.
// How a constant is stored is a separate question, answered by the field map in EngineType.
bool IsTextType(TFieldType t) {
  switch (t) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftGuid:
      return true;
    default:
      return false;
  }
}

// The operators whose result takes the type of a field among their operands. The sign is missing
// here because TypeOf follows it separately, through its single operand.
bool IsArithmetic(TCANOperator op) {
  return op == coADD || op == coSUB || op == coMUL || op == coDIV || op == coMOD || op == coREM;
}

bool IsOrdering(TCANOperator op) { return op == coGT || op == coLT || op == coGE || op == coLE; }

}  // namespace

// ---------------------------------------------------------------------------
// Field sources

bool TDataSetFilterFields::FindFilterField(const String& Name, TFilterField& Field) const {
  // Without a dataset no name is found, so GetField reports the field as unknown instead of
  // failing on a null pointer.
  if (FDataSet == nullptr) return false;
  TField* f = FDataSet->FindField(Name);
  if (f == nullptr) return false;
  // The field's own name is kept, not the spelling used in the filter; EmitField later writes this
  // one to the literal area.
  Field.Name = f->FieldName();
  Field.FieldNo = f->FieldNo();
  Field.DataType = f->DataType();
  return true;
}

bool TFieldsFilterFields::FindFilterField(const String& Name, TFilterField& Field) const {
  if (FFields == nullptr) return false;
  TField* f = FFields->FindField(Name);
  if (f == nullptr) return false;
  Field.Name = f->FieldName();
  Field.FieldNo = f->FieldNo();
  Field.DataType = f->DataType();
  return true;
}

// ---------------------------------------------------------------------------
// Builder

TFilterExpr::TFilterExpr(const TFilterFieldSource& Fields, TFilterOptions Options, const Word* FieldMap)
    : FSource(&Fields), FOptions(Options), FFieldMap(FieldMap) {}

// FSource points at the object FOwnSource owns, and members are initialised in the order the class
// declares them, so FOwnSource has to be declared before FSource. The constructor taking a
// TFilterFieldSource stores the caller's address instead, so that object must stay alive while
// fields are looked up.
TFilterExpr::TFilterExpr(const TDataSetBase* DataSet, TFilterOptions Options, const Word* FieldMap)
    : FOwnSource(std::make_unique<TDataSetFilterFields>(DataSet)),
      FSource(FOwnSource.get()),
      FOptions(Options),
      FFieldMap(FieldMap) {}

TFilterExpr::~TFilterExpr() = default;

// The builder owns the node; Left and Right are plain links to nodes it already owns. Since FNodes
// holds pointers, a returned address stays valid while the container grows, until the builder is
// destroyed. The limit is 65535 / 10 = 6553 nodes for the builder as a whole, so several trees
// made with one builder share it.
TExprNode* TFilterExpr::NewNode(TExprNodeKind Kind, TCANOperator Operator, const Variant& Data,
                                TExprNode* Left, TExprNode* Right) {
  if (static_cast<Integer>(FNodes.size()) >= kMaxNodes) RaiseAt(SExprTooLarge, 0);
  auto n = std::make_unique<TExprNode>();
  n->FKind = Kind;
  n->FOperator = Operator;
  n->FData = Data;
  n->FLeft = Left;
  n->FRight = Right;
  FNodes.push_back(std::move(n));
  return FNodes.back().get();
}

TExprNode* TFilterExpr::NewFieldNode(const TFilterField& Field) {
  TExprNode* n = NewNode(enField, coNOTDEFINED, Variant(), nullptr, nullptr);
  n->FField = Field;
  return n;
}

TExprNode* TFilterExpr::NewCompareNode(const TFilterField& Field, TCANOperator Operator,
                                       const Variant& Value) {
  TExprNode* f = NewFieldNode(Field);
  // A comparison with Null never holds; IS [NOT] NULL is what is meant.
  if (VarIsNull(Value) && (Operator == coEQ || Operator == coNE))
    return NewNode(enOperator, Operator == coEQ ? coISBLANK : coNOTBLANK, Variant(), f, nullptr);
  // With another operator, such as coGT, a Null stays a constant; the emitter writes it as
  // fldUNKNOWN with size 0.
  TExprNode* c = NewNode(enConst, coNOTDEFINED, Value, nullptr, nullptr);
  return NewNode(enOperator, Operator, Variant(), f, c);
}

// Position ends up in the message as it is, as a character position. The parser calls this without
// one and adds its byte offset afterwards, in its own Field method.
TFilterField TFilterExpr::GetField(const String& Name, Integer Position) const {
  TFilterField f;
  if (!FSource->FindFilterField(Name, f)) RaiseAt(Format(SExprFieldNotFound, Name), Position);
  // Calculated and lookup fields have no column in the cursor's records.
  if (f.FieldNo <= 0) RaiseAt(Format(SExprFieldNotInCursor, f.Name), Position);
  return f;
}

// ---------------------------------------------------------------------------
// Emitter

namespace {

// What an expression is, as far as the typing of constants is concerned.
enum class TSide { Text, TextConst, OtherConst, Other };

// Writes a tree in one recursive pass. A record's space is reserved first, then its operands are
// emitted, then the finished record is put in place. This puts the root at offset 0 and an operand
// at a higher offset than its parent, which ValidateNode insists on. The buffers are not reset, so
// one emitter serves one Run.
class TEmitter {
 public:
  TEmitter(TFilterOptions Options, const Word* FieldMap) : FOptions(Options), FFieldMap(FieldMap) {}

  // For A = 1 on a field mapped to fldINT32, the nodes take 12 + 12 + 14 = 38 bytes and the
  // literals 2 + 4 = 6: the name with its zero, then the number. That gives iNodes 3,
  // iLiteralStart 10 + 38 = 48 and iTotalSize 54.
  TBytes Run(const TExprNode* Root) {
    if (Root == nullptr) RaiseAt(SExprOperandExpected, 0);
    Emit(Root, nullptr);
    size_t total = kHeaderSize + FNodes.size() + FLits.size();
    // Reserve and AddLiteral limit their own area only. The sum with the header is known first
    // here, and the casts to Word below depend on this check.
    if (total > kMaxBlock) RaiseAt(SExprTooLarge, 0);
    CANExpr h;
    h.iVer = CANEXPRVERSION;
    h.iTotalSize = static_cast<Word>(total);
    h.iNodes = static_cast<Word>(FCount);
    h.iNodeStart = static_cast<Word>(kHeaderSize);
    h.iLiteralStart = static_cast<Word>(kHeaderSize + FNodes.size());
    TBytes out(total);
    std::memcpy(out.data(), &h, sizeof h);
    if (!FNodes.empty()) std::memcpy(out.data() + kHeaderSize, FNodes.data(), FNodes.size());
    if (!FLits.empty()) std::memcpy(out.data() + kHeaderSize + FNodes.size(), FLits.data(), FLits.size());
    return out;
  }

 private:
  // Without a field map, or for a type outside it, the answer is fldUNKNOWN; EmitConst then takes
  // its default branch and writes the constant in its own type.
  Word EngineType(TFieldType t) const {
    if (FFieldMap == nullptr || t < 0 || t >= FieldTypeCount) return fldUNKNOWN;
    return FFieldMap[t];
  }

  // The field whose type a constant next to E takes: E's own field, or the
  // one an arithmetic or a sign takes it from.
  static const TFilterField* TypeOf(const TExprNode* e) {
    if (e == nullptr) return nullptr;
    if (e->FKind == enField) return &e->FField;
    if (e->FKind != enOperator) return nullptr;
    if (e->FOperator == coMINUS) return TypeOf(e->FLeft);
    if (IsArithmetic(e->FOperator)) {
      const TFilterField* l = TypeOf(e->FLeft);
      // The left operand wins when both hold a field: Price * Qty counts as Price, while 2 * Qty
      // has to take Qty from the right.
      return l != nullptr ? l : TypeOf(e->FRight);
    }
    // UPPER, LOWER, comparisons and logical operators give no type, so a constant next to
    // UPPER(Name) is written in its own type.
    return nullptr;
  }

  // UPPER and LOWER count as text whatever their argument is. Arithmetic on constants alone, such
  // as 1 + 2, is Other and not OtherConst, because no field gives it a type.
  static TSide SideOf(const TExprNode* e) {
    if (e == nullptr) return TSide::Other;
    if (e->FKind == enConst) return VarIsStr(e->FData) ? TSide::TextConst : TSide::OtherConst;
    if (e->FKind == enOperator && (e->FOperator == coUPPER || e->FOperator == coLOWER)) return TSide::Text;
    const TFilterField* f = TypeOf(e);
    return f != nullptr && IsTextType(f->DataType) ? TSide::Text : TSide::Other;
  }

  // Both sides compare as text: text with text, or text with any constant
  // (which then becomes text).
  static bool IsTextual(TSide l, TSide r) {
    // Name = 5 is textual, because the 5 can become text. Qty = '5' on a number field is not,
    // because there the constant follows the field; a trailing '*' has no special meaning in that
    // case. Two constants are textual only if both are text.
    auto textish = [](TSide s) { return s == TSide::Text || s == TSide::TextConst; };
    if (textish(l) && textish(r)) return true;
    if (l == TSide::Text && r == TSide::OtherConst) return true;
    return r == TSide::Text && l == TSide::OtherConst;
  }

  // Returns an offset and not a pointer, because emitting the operands can grow FNodes and move
  // its storage. The limit also makes the callers' casts of the offset to Word lossless.
  size_t Reserve(size_t Size) {
    if (FNodes.size() + Size > kMaxBlock) RaiseAt(SExprTooLarge, 0);
    size_t at = FNodes.size();
    FNodes.resize(at + Size);
    ++FCount;
    return at;
  }
  template <class T>
  void Put(size_t At, const T& Node) {
    std::memcpy(FNodes.data() + At, &Node, sizeof Node);
  }
  // Equal literals are not merged; a field used twice stores its name twice. An empty literal gets
  // the current end of the area as its offset, which the reader's Literal accepts for size 0.
  Word AddLiteral(const void* Data, size_t Size) {
    if (FLits.size() + Size > kMaxBlock) RaiseAt(SExprTooLarge, 0);
    size_t at = FLits.size();
    FLits.insert(FLits.end(), static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size);
    return static_cast<Word>(at);
  }
  Word AddText(const String& s) {
    Word at = AddLiteral(s.data(), s.size());
    // Adds the terminating zero, which LiteralText and ConstText search for to find the end of the
    // text.
    AddLiteral("", 1);
    return at;
  }

  // The cast carries the operator's number into the block unchanged, so TCANOperator and CANOp
  // must keep the same numbering. The same holds for the binary and compare records.
  Word EmitUnary(TCANOperator Op, const TExprNode* Operand, const TFilterField* Ctx) {
    size_t at = Reserve(sizeof(CANUnary));
    CANUnary u{nodeUNARY, static_cast<CANOp>(Op), 0};
    u.iOperand1 = Emit(Operand, Ctx);
    Put(at, u);
    return static_cast<Word>(at);
  }

  // Operand under UPPER when Upper is set.
  Word EmitOperand(const TExprNode* e, const TFilterField* Ctx, bool Upper) {
    if (!Upper) return Emit(e, Ctx);
    size_t at = Reserve(sizeof(CANUnary));
    CANUnary u{nodeUNARY, canUPPER, 0};
    u.iOperand1 = Emit(e, Ctx);
    Put(at, u);
    return static_cast<Word>(at);
  }

  // Ctx is the field whose type the constants below e take; null lets them keep their own. It
  // matters to constants, signs, arithmetic and list elements. Fields ignore it, and comparisons
  // work out their own.
  Word Emit(const TExprNode* e, const TFilterField* Ctx) {
    if (e == nullptr) RaiseAt(SExprOperandExpected, 0);
    switch (e->FKind) {
      case enField: return EmitField(e->FField);
      case enConst: return EmitConst(e, Ctx);
      case enListElem: return EmitList(e, Ctx, false);
      case enOperator: break;
    }
    const TCANOperator op = e->FOperator;
    switch (op) {
      case coNOT: case coISBLANK: case coNOTBLANK: case coUPPER: case coLOWER:
        return EmitUnary(op, e->FLeft, nullptr);
      case coMINUS:
        // A sign passes the context on. In Qty = -(5) the 5 sits in parentheses, so the parser
        // leaves a coMINUS node above it, and the 5 is still stored in Qty's type.
        return EmitUnary(op, e->FLeft, Ctx);
      case coIN: return EmitIn(e);
      default: break;
    }
    if (op == coEQ || op == coNE || op == coLIKE || IsOrdering(op)) return EmitComparison(e);
    // AND, OR, arithmetic and the rest: two operands, each typing the other's
    // constants (or the context's, for arithmetic inside a comparison).
    const TFilterField* lt = TypeOf(e->FLeft);
    const TFilterField* rt = TypeOf(e->FRight);
    const bool arith = IsArithmetic(op);
    size_t at = Reserve(sizeof(CANBinary));
    CANBinary b{nodeBINARY, static_cast<CANOp>(op), 0, 0};
    // A field on the other side of the arithmetic comes before the outer context: in Price * 2 >
    // Qty the 2 takes Price's type. In 1 + 2 = Qty neither operand has a field, so both constants
    // take Qty's. The operands of AND and OR start without a context.
    b.iOperand1 = Emit(e->FLeft, arith ? (rt ? rt : Ctx) : nullptr);
    b.iOperand2 = Emit(e->FRight, arith ? (lt ? lt : Ctx) : nullptr);
    Put(at, b);
    return static_cast<Word>(at);
  }

  // Chooses the record. Text equality that is partial or ignores case, and LIKE ignoring case,
  // need a CANCompare, the record that has room for the flag and the length. The remaining
  // comparisons become a CANBinary. Each side is emitted with the other side's field as context.
  Word EmitComparison(const TExprNode* e) {
    const TCANOperator op = e->FOperator;
    const TExprNode* l = e->FLeft;
    const TExprNode* r = e->FRight;
    const TFilterField* lt = TypeOf(l);
    const TFilterField* rt = TypeOf(r);
    const bool textual = IsTextual(SideOf(l), SideOf(r));
    const bool ci = FOptions.Contains(foCaseInsensitive);

    if (textual && (op == coEQ || op == coNE)) {
      // A partial comparison: marked by the builder, or a text constant
      // ending in '*' unless the options turn that off.
      const TExprNode* c = r && r->FKind == enConst ? r : (l && l->FKind == enConst ? l : nullptr);
      bool partial = false;
      String prefix;
      Integer length = 0;
      if (c != nullptr) {
        String text = VarToStr(c->FData);
        // FPartial, set on the node by whoever built the tree, works even under
        // foNoPartialCompare; that option only stops the '*' from being read as a mark. An
        // explicit FPartialLength replaces the character count of the text.
        if (e->FPartial) {
          partial = true;
          prefix = text;
          length = e->FPartialLength > 0 ? e->FPartialLength : static_cast<Integer>(Utf8Length(prefix));
        } else if (!FOptions.Contains(foNoPartialCompare) && VarIsStr(c->FData) && !text.empty() &&
                   text.back() == '*') {
          partial = true;
          // Name = 'Sm*' becomes the prefix 'Sm' with length 2. The length counts characters, not
          // bytes, so a prefix of one two-byte letter has length 1.
          prefix = text.substr(0, text.size() - 1);
          length = static_cast<Integer>(Utf8Length(prefix));
        }
      }
      if (partial && length == 0) {
        // No leading text to match: every value qualifies (none for <>).
        Variant all = Variant::FromBoolean(op == coEQ);
        // The constant replaces the whole comparison: Name = '*' turns into True and Name <> '*'
        // into False. The field is not emitted, so Validate will not list its number for this
        // term.
        return EmitOwnConst(all, 0);
      }
      if (partial || ci) {
        size_t at = Reserve(sizeof(CANCompare));
        CANCompare n{nodeCOMPARE, static_cast<CANOp>(op), 0, 0, 0, 0};
        n.bCaseInsensitive = ci ? 0xFFFF : 0;
        // A full comparison is written with 0 here, so an oversized length is capped before the
        // cast; 65536 would otherwise wrap to 0 and look like a full comparison.
        n.iPartialLen = partial ? static_cast<Word>(std::min<Integer>(length, 0xFFFF)) : 0;
        // A partial constant skips EmitConst and goes out as the stripped text, whatever engine
        // type the field maps to. The side without the partial constant is emitted as usual.
        n.iOperand1 = (partial && c == l) ? EmitCheckedText(prefix, c) : Emit(l, rt);
        n.iOperand2 = (partial && c == r) ? EmitCheckedText(prefix, c) : Emit(r, lt);
        Put(at, n);
        return static_cast<Word>(at);
      }
    }
    // CANBinary has no case flag, so LIKE uses it only when case counts or when the sides are not
    // text.
    if (textual && op == coLIKE && ci) {
      size_t at = Reserve(sizeof(CANCompare));
      CANCompare n{nodeCOMPARE, canLIKE, 0xFFFF, 0, 0, 0};
      n.iOperand1 = Emit(l, rt);
      n.iOperand2 = Emit(r, lt);
      Put(at, n);
      return static_cast<Word>(at);
    }
    // Ordering without case: both sides upper-cased.
    const bool upper = textual && ci && IsOrdering(op);
    size_t at = Reserve(sizeof(CANBinary));
    CANBinary b{nodeBINARY, static_cast<CANOp>(op), 0, 0};
    // With foCaseInsensitive, Name > 'm' is written as UPPER(Name) > UPPER('m'). Both sides have
    // to be wrapped, or upper-case field values would be compared with a lower-case constant.
    b.iOperand1 = EmitOperand(l, rt, upper);
    b.iOperand2 = EmitOperand(r, lt, upper);
    Put(at, b);
    return static_cast<Word>(at);
  }

  Word EmitIn(const TExprNode* e) {
    const TExprNode* l = e->FLeft;
    const TFilterField* lt = TypeOf(l);
    const bool upper = FOptions.Contains(foCaseInsensitive) &&
                       (SideOf(l) == TSide::Text || SideOf(l) == TSide::TextConst);
    size_t at = Reserve(sizeof(CANBinary));
    CANBinary b{nodeBINARY, canIN, 0, 0};
    // The left side gets no context, because the list has no single type to lend; the elements
    // take their type from the left side instead.
    b.iOperand1 = EmitOperand(l, nullptr, upper);
    if (e->FRight == nullptr || e->FRight->FKind != enListElem) RaiseAtNode(SExprOperandExpected, e->FPosition);
    b.iOperand2 = EmitList(e->FRight, lt, upper);
    Put(at, b);
    return static_cast<Word>(at);
  }

  // A chain of list elements, each followed by its value.
  Word EmitList(const TExprNode* first, const TFilterField* Ctx, bool Upper) {
    // Links the elements by offset. The next element's place is unknown while one is written, so
    // its iNextOffset starts at 0 and is patched once the successor has its space. In IN (1, 2) an
    // element takes 12 bytes and its constant 14, so the second element starts 26 bytes after the
    // first. The last one keeps 0, which ends the chain; no successor can lie at offset 0.
    Word head = 0;
    size_t prev = 0;
    bool havePrev = false;
    for (const TExprNode* el = first; el != nullptr; el = el->FRight) {
      size_t at = Reserve(sizeof(CANListElem));
      CANListElem n{nodeLISTELEM, canLISTELEM2, 0, 0};
      // A number in the list is wrapped too: next to a text field it is written as text, just like
      // a quoted element. A non-text field or arithmetic in the list stays unwrapped.
      n.iOffset = EmitOperand(el->FLeft, Ctx, Upper && SideOf(el->FLeft) != TSide::Other);
      Put(at, n);
      if (havePrev) {
        CANListElem p;
        std::memcpy(&p, FNodes.data() + prev, sizeof p);
        p.iNextOffset = static_cast<Word>(at);
        Put(prev, p);
      } else {
        head = static_cast<Word>(at);
      }
      prev = at;
      havePrev = true;
    }
    return head;
  }

  // Stores both the field number and the name. GetField refuses numbers below 1, which matches
  // ValidateNode, where number 0 is an error.
  Word EmitField(const TFilterField& f) {
    size_t at = Reserve(sizeof(CANField));
    CANField n{nodeFIELD, canFIELD2, static_cast<Word>(f.FieldNo), 0};
    n.iNameOffset = AddText(f.Name);
    Put(at, n);
    return static_cast<Word>(at);
  }

  // AddLiteral raises for more than 65535 bytes before the record is put in place, so no shortened
  // Size reaches the block.
  Word WriteConst(Word Type, const void* Data, size_t Size) {
    size_t at = Reserve(sizeof(CANConst));
    CANConst n{nodeCONST, canCONST2, Type, static_cast<Word>(Size), 0};
    n.iOffset = AddLiteral(Data, Size);
    Put(at, n);
    return static_cast<Word>(at);
  }
  template <class T>
  Word WriteValue(Word Type, T Value) {
    // The template argument given at the call fixes the stored width. It has to match what
    // ValidateNode demands for the type: 2 bytes for booleans and 16-bit integers, 4 for 32-bit
    // integers, 8 for the rest.
    return WriteConst(Type, &Value, sizeof Value);
  }

  Word EmitTextConst(const String& s) {
    size_t at = Reserve(sizeof(CANConst));
    // The size includes the terminating zero: 'Sm' has size 3 and an empty text size 1, so 0 is no
    // valid text size and ConstText rejects it. For text too long for the cap, AddText raises
    // before the record is written.
    CANConst n{nodeCONST, canCONST2, fldZSTRING, static_cast<Word>(std::min<size_t>(s.size() + 1, 0xFFFF)), 0};
    n.iOffset = AddText(s);
    Put(at, n);
    return static_cast<Word>(at);
  }
  Word EmitCheckedText(const String& s, const TExprNode* c) {
    // The reader stops at the first zero, so a zero inside the text would silently cut off the
    // rest.
    if (s.find('\0') != String::npos) RaiseAtNode(SExprNulInText, c->FPosition);
    return EmitTextConst(s);
  }

  [[noreturn]] static void BadValue(const TExprNode* c, const TFilterField& f) {
    RaiseAtNode(Format(SExprBadValue, VarToStr(c->FData), f.Name), c->FPosition);
  }

  // A number from a constant: the value itself, or text read as a number
  // ('.' decimals). False for text that is no number.
  static bool NumberOf(const Variant& v, bool& IsInt, Int64& I, double& D) {
    if (VarIsStr(v)) {
      String s = Trim(v.AsString());
      if (s.empty()) return false;
      const char* b = s.data();
      const char* end = b + s.size();
      // std::from_chars takes a leading minus but no plus, so the plus is skipped by hand.
      if (*b == '+') ++b;
      auto ri = std::from_chars(b, end, I);
      // The whole text must be used up. '1e3' stops the integer read after the 1 and is then read
      // as the double 1000; '12x' fails both ways. Digits beyond the Int64 range also fall through
      // to the double.
      if (ri.ec == std::errc() && ri.ptr == end) {
        IsInt = true;
        return true;
      }
      auto rd = std::from_chars(b, end, D);
      // std::from_chars accepts words such as inf and nan, which the finite check turns away.
      if (rd.ec != std::errc() || rd.ptr != end || !std::isfinite(D)) return false;
      IsInt = false;
      return true;
    }
    TVarType t = VarType(v) & varTypeMask;
    if (t == varBoolean) return false;
    if (VarIsOrdinal(v) && t != varUInt64) {
      I = v.AsInt64();
      IsInt = true;
      return true;
    }
    // An unsigned value counts as an integer only while it fits Int64. A larger one goes on as a
    // double and can lose its last digits.
    if (t == varUInt64 && v.AsUInt64() <= static_cast<UInt64>(std::numeric_limits<Int64>::max())) {
      I = static_cast<Int64>(v.AsUInt64());
      IsInt = true;
      return true;
    }
    if (VarIsNumeric(v) || t == varUInt64) {
      D = v.AsDouble();
      IsInt = false;
      return true;
    }
    return false;
  }

  // A constant written in its own type.
  Word EmitOwnConst(const Variant& v, Integer Position) {
    TVarType t = VarType(v) & varTypeMask;
    // A type of fldUNKNOWN with no data is how Null is stored; ValidateNode lets it pass as one of
    // the types read as Null.
    if (VarIsNull(v) || VarIsEmpty(v)) return WriteConst(fldUNKNOWN, nullptr, 0);
    if (VarIsStr(v)) {
      String s = v.AsString();
      if (s.find('\0') != String::npos) RaiseAtNode(SExprNulInText, Position);
      return EmitTextConst(s);
    }
    if (t == varBoolean) return WriteValue<WordBool>(fldBOOL, v.AsBoolean() ? 0xFFFF : 0);
    if (t == varDate) {
      TTimeStamp ts = DateTimeToTimeStamp(v.AsDateTime());
      return WriteValue<double>(fldTIMESTAMP, TimeStampToMSecs(ts));
    }
    bool isInt = false;
    Int64 i = 0;
    double d = 0;
    if (NumberOf(v, isInt, i, d)) {
      if (!isInt) return WriteValue<double>(fldFLOAT, d);
      // The narrower of the two integer types that holds the value is used: 5 takes 4 bytes,
      // 3000000000 takes 8.
      if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
        return WriteValue<int32_t>(fldINT32, static_cast<int32_t>(i));
      return WriteValue<int64_t>(fldINT64, i);
    }
    // Nothing the evaluator could read (byte arrays and the like).
    return EmitTextConst(VarToStr(v));
  }

  static bool ReadDateTime(const TExprNode* c, Word Engine, TDateTime& dt) {
    const Variant& v = c->FData;
    if (VarIsStr(v)) {
      String s = Trim(v.AsString());
      // A time field tries a bare time first and then a full date and time, of which EmitConst
      // keeps only the time part.
      if (Engine == fldTIME) return TryStrToTime(s, dt) || TryStrToDateTime(s, dt);
      return TryStrToDateTime(s, dt);
    }
    if ((VarType(v) & varTypeMask) == varDate) {
      dt = v.AsDateTime();
      return true;
    }
    return false;
  }

  // Writes a constant in the type of the field it meets. Two ways out differ: BadValue raises for
  // a value that cannot be read as the field's type, while break leaves the switch and stores the
  // constant in its own type, as for a boolean next to a number field.
  Word EmitConst(const TExprNode* c, const TFilterField* Ctx) {
    const Variant& v = c->FData;
    if (Ctx == nullptr || VarIsNull(v) || VarIsEmpty(v)) return EmitOwnConst(v, c->FPosition);
    const Word engine = EngineType(Ctx->DataType);
    switch (engine) {
      case fldZSTRING: {
        String s = VarToStr(v);
        if (s.find('\0') != String::npos) RaiseAtNode(SExprNulInText, c->FPosition);
        return EmitTextConst(s);
      }
      case fldINT16: case fldUINT16: case fldINT32: case fldUINT32: case fldINT64: {
        if ((VarType(v) & varTypeMask) == varBoolean) break;
        bool isInt = false;
        Int64 i = 0;
        double d = 0;
        if (!NumberOf(v, isInt, i, d)) BadValue(c, *Ctx);
        if (!isInt) {
          // A whole number written with a fraction or an exponent still
          // counts as the field's integer.
          if (d != std::trunc(d) || std::fabs(d) >= 9.2e18) return WriteValue<double>(fldFLOAT, d);
          i = static_cast<Int64>(d);
        }
        switch (engine) {
          case fldINT16:
            if (i >= INT16_MIN && i <= INT16_MAX) return WriteValue<int16_t>(fldINT16, static_cast<int16_t>(i));
            break;
          case fldUINT16:
            if (i >= 0 && i <= UINT16_MAX) return WriteValue<uint16_t>(fldUINT16, static_cast<uint16_t>(i));
            break;
          case fldINT32:
            if (i >= INT32_MIN && i <= INT32_MAX) return WriteValue<int32_t>(fldINT32, static_cast<int32_t>(i));
            break;
          case fldUINT32:
            if (i >= 0 && i <= UINT32_MAX) return WriteValue<uint32_t>(fldUINT32, static_cast<uint32_t>(i));
            break;
          default:
            return WriteValue<int64_t>(fldINT64, i);
        }
        // A value outside the field's range is widened, not cut: 70000 next to a 16-bit field is
        // stored as fldINT32, so the comparison still sees the true value.
        return EmitOwnConst(Variant::FromInt64(i), c->FPosition);
      }
      case fldFMTBCD: {
        // An exact decimal field keeps its constants exact: decimal text as
        // its text, a whole number as itself (a literal with a fraction is a
        // double already when it is read).
        if ((VarType(v) & varTypeMask) == varBoolean) break;
        TBcd exact;
        // TryStrToBcd only tests the text; the block gets the trimmed text itself. Text it refuses
        // gets a second chance in NumberOf before it counts as a bad value.
        if (VarIsStr(v) && TryStrToBcd(Trim(v.AsString()), exact)) return EmitTextConst(Trim(v.AsString()));
        bool isInt = false;
        Int64 i = 0;
        double d = 0;
        if (!NumberOf(v, isInt, i, d)) BadValue(c, *Ctx);
        return isInt ? WriteValue<int64_t>(fldINT64, i) : WriteValue<double>(fldFLOAT, d);
      }
      case fldFLOAT: case fldFLOATIEEE: case fldBCD: {
        if ((VarType(v) & varTypeMask) == varBoolean) break;
        bool isInt = false;
        Int64 i = 0;
        double d = 0;
        if (!NumberOf(v, isInt, i, d)) BadValue(c, *Ctx);
        return WriteValue<double>(fldFLOAT, isInt ? static_cast<double>(i) : d);
      }
      case fldBOOL: {
        bool b = false;
        TVarType t = VarType(v) & varTypeMask;
        // Text must read True or False in any case; 'yes' or '1' raises. Numbers and booleans
        // convert directly, and other kinds, such as a date, keep their own type.
        if (VarIsStr(v)) {
          String s = Trim(v.AsString());
          if (SameText(s, "True")) b = true;
          else if (SameText(s, "False")) b = false;
          else BadValue(c, *Ctx);
        } else if (t == varBoolean || VarIsNumeric(v)) {
          b = v.AsBoolean();
        } else {
          break;
        }
        return WriteValue<WordBool>(fldBOOL, b ? 0xFFFF : 0);
      }
      case fldDATE: case fldTIME: case fldTIMESTAMP: case fldDATETIME: {
        // A plain number is not taken for a date here; it leaves the switch and is stored as a
        // number.
        if (!VarIsStr(v) && (VarType(v) & varTypeMask) != varDate) break;
        TDateTime dt = 0;
        if (!ReadDateTime(c, engine, dt)) BadValue(c, *Ctx);
        TTimeStamp ts;
        // A date the conversion refuses is reported like unreadable text, so the message names the
        // value, the field and the position.
        try {
          ts = DateTimeToTimeStamp(dt);
        } catch (const EConvertError&) {
          BadValue(c, *Ctx);
        }
        // A date field drops the time part of the constant and a time field drops the date part.
        // Both are stored in 8 bytes, as ValidateNode expects. A fldDATETIME field shares the
        // fldTIMESTAMP form below.
        if (engine == fldDATE) return WriteValue<int64_t>(fldDATE, ts.Date);
        if (engine == fldTIME) return WriteValue<int64_t>(fldTIME, ts.Time);
        return WriteValue<double>(fldTIMESTAMP, TimeStampToMSecs(ts));
      }
      default:
        break;
    }
    return EmitOwnConst(v, c->FPosition);
  }

  TFilterOptions FOptions;
  const Word* FFieldMap;
  // Offsets stored in nodes count from the start of the node or literal area, not of the block.
  // That lets both buffers grow side by side and be joined in Run without rewriting an offset.
  TBytes FNodes;
  TBytes FLits;
  // Counts the records written, including added UPPER records, so it can differ from the number of
  // tree nodes.
  size_t FCount = 0;
};

}  // namespace

// Lets TErrorAtByte escape, so that Parse, which has the text, can work out the position;
// GetFilterData has no text and drops it. A new emitter per call means one tree can be compiled
// repeatedly.
TBytes TFilterExpr::Compile(TExprNode* Root) const {
  TEmitter e(FOptions, FFieldMap);
  return e.Run(Root);
}

TBytes TFilterExpr::GetFilterData(TExprNode* Root) const {
  try {
    return Compile(Root);
  } catch (const TErrorAtByte& e) {
    // A position set on a node built by hand names no text.
    RaiseAt(e.Message, 0);
  }
}

// ---------------------------------------------------------------------------
// Lexer and parser

namespace {

// Quoted names have a kind of their own so that they cannot be taken for keywords or functions:
// [And] is a field, And is an operator.
enum class TTok { End, Name, QuotedName, Text, Number, Symbol };

struct TToken {
  TTok Kind = TTok::End;
  String Text;     // a name, a text constant's value, a number or a symbol
  size_t Pos = 0;  // byte offset in the filter text
};

class TLexer {
 public:
  explicit TLexer(const String& Text) : FText(Text) {}


  TToken Next() {
    while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
    TToken t;
    t.Pos = FPos;
    // The End token points just past the text, and further calls return it again, so the parser
    // may look at it repeatedly.
    if (FPos >= FText.size()) return t;
    const char c = FText[FPos];
    if (c == '\'') return ReadQuoted(t, '\'', TTok::Text, SExprUnterminatedString);
    if (c == '"') return ReadQuoted(t, '"', TTok::QuotedName, SExprUnterminatedName);
    if (c == '[') {
      // The first ']' closes the name; there is no way to escape it. A name containing ']' has to
      // be written in double quotes, where a doubled quote stands for one.
      size_t close = FText.find(']', FPos + 1);
      if (close == String::npos) Fail(SExprUnterminatedName, t.Pos);
      t.Kind = TTok::QuotedName;
      t.Text = FText.substr(FPos + 1, close - FPos - 1);
      FPos = close + 1;
      CheckName(t);
      return t;
    }
    // .5 starts a number, but a dot without a digit after it matches no token and is reported as
    // an invalid character.
    if (IsDigit(c) || (c == '.' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) return ReadNumber(t);
    // Bytes from 0x80 up count as name characters, so names with non-ASCII letters work without
    // decoding. Dots and dollar signs may follow the first character, which makes Orders.Id a
    // single name.
    if (IsNameStart(c)) {
      size_t b = FPos;
      while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
      t.Kind = TTok::Name;
      t.Text = FText.substr(b, FPos - b);
      return t;
    }
    // Tried before the single characters; otherwise <= would come out as < followed by =.
    static const char* const two[] = {"<>", "<=", ">="};
    for (const char* s : two) {
      if (FText.compare(FPos, 2, s) == 0) {
        t.Kind = TTok::Symbol;
        t.Text = s;
        FPos += 2;
        return t;
      }
    }
    if (std::strchr("=<>+-*/(),", c) != nullptr) {
      t.Kind = TTok::Symbol;
      t.Text = String(1, c);
      ++FPos;
      return t;
    }
    size_t len = 1;
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t p = FPos;
      char32_t cp;
      Utf8Decode(FText, p, cp);
      len = p - FPos;
    }
    String shown = c == '\0' ? String("#0") : FText.substr(FPos, len);
    Fail(Format(SExprInvalidChar, shown), t.Pos);
  }

  [[noreturn]] void Fail(const String& What, size_t Offset) const {
    throw TErrorAtByte{Format(SExprSyntax, What), Offset};
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '.' || c == '$'; }

  void CheckName(const TToken& t) const {
    if (Trim(t.Text).empty()) Fail(SExprEmptyName, t.Pos);
    if (t.Text.find('\0') != String::npos) Fail(Format(SExprInvalidChar, String("#0")), t.Pos);
  }

  TToken ReadQuoted(TToken& t, char Quote, TTok Kind, const char* Unterminated) {
    String v;
    size_t p = FPos + 1;
    for (;;) {
      if (p >= FText.size()) Fail(Unterminated, t.Pos);
      if (FText[p] == Quote) {
        // A doubled quote stands for one: 'O''Brien' gives O'Brien. A missing closing quote is
        // reported at the opening one.
        if (p + 1 < FText.size() && FText[p + 1] == Quote) {
          v += Quote;
          p += 2;
          continue;
        }
        break;
      }
      if (FText[p] == '\0') throw TErrorAtByte{SExprNulInText, p};
      v += FText[p++];
    }
    FPos = p + 1;
    t.Kind = Kind;
    t.Text = std::move(v);
    if (Kind == TTok::QuotedName) CheckName(t);
    return t;
  }

  TToken ReadNumber(TToken& t) {
    size_t b = FPos;
    while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    }
    if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      // The exponent is taken only if a digit follows. In 1e the e is left over, and the check for
      // trailing name characters below reports the whole as an invalid number.
      size_t e = FPos + 1;
      if (e < FText.size() && (FText[e] == '+' || FText[e] == '-')) ++e;
      if (e < FText.size() && IsDigit(FText[e])) {
        FPos = e;
        while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
      }
    }
    // "12abc" or "1.2.3" is no number and no name.
    if (FPos < FText.size() && (IsNameChar(FText[FPos]))) {
      size_t e = FPos;
      while (e < FText.size() && IsNameChar(FText[e])) ++e;
      Fail(Format(SExprInvalidNumber, FText.substr(b, e - b)), t.Pos);
    }
    t.Kind = TTok::Number;
    t.Text = FText.substr(b, FPos - b);
    return t;
  }

  // A reference, not a copy: the filter text must outlive the lexer.
  const String& FText;
  size_t FPos = 0;
};

}  // namespace

// The grammar, lowest precedence first:
//   or    := and { OR and }
//   and   := not { AND not }
//   not   := { NOT } cmp
//   cmp   := sum [ op sum | [NOT] LIKE sum | [NOT] IN ( list ) | IS [NOT] NULL ]
//   sum   := prod { (+|-) prod }
//   prod  := sign { (*|/) sign }
//   sign  := { - | + } atom
//   atom  := number | 'text' | name | ( or ) | UPPER ( or ) | LOWER ( or )
class TExprParserImpl {
 public:
  // Reads the first token, so a lexer error can already come from the constructor. From here on T
  // is the one token of lookahead: a parse method starts with T on its first token and leaves it
  // on the first token it does not use.
  TExprParserImpl(TFilterExpr& Builder, const String& Text) : B(Builder), L(Text) { Advance(); }

  TExprNode* Run() {
    TExprNode* root = ParseOr();
    // A complete expression followed by more text ends here: A = 1 B = 2 reports an unexpected B.
    if (T.Kind != TTok::End) Unexpected();
    return root;
  }

 private:
  void Advance() { T = L.Next(); }
  // A node's position: the byte offset plus one.
  static Integer Pos(const TToken& t) { return static_cast<Integer>(t.Pos + 1); }
  bool IsKeyword(const char* Word) const { return T.Kind == TTok::Name && SameText(T.Text, Word); }
  bool IsSymbol(const char* S) const { return T.Kind == TTok::Symbol && T.Text == S; }

  [[noreturn]] void Unexpected() const {
    if (T.Kind == TTok::End) L.Fail(SExprOperandExpected, T.Pos);
    String shown = T.Kind == TTok::Text ? "'" + T.Text + "'" : T.Text;
    L.Fail(Format(SExprUnexpected, shown), T.Pos);
  }
  void Expect(const char* S) {
    if (!IsSymbol(S)) {
      if (T.Kind == TTok::End) L.Fail(Format(SExprExpected, String(S)), T.Pos);
      L.Fail(Format(SExprExpected, String(S)) + ", found '" + T.Text + "'", T.Pos);
    }
    Advance();
  }

  TExprNode* Op(TCANOperator Op, TExprNode* Left, TExprNode* Right, Integer Position) {
    TExprNode* n = B.NewNode(enOperator, Op, Variant(), Left, Right);
    n->FPosition = Position;
    return n;
  }

  // Counts a level up on entry and down again on leaving ParseOr, also when an exception passes
  // through. If the constructor itself raises, the level stays counted, which does not matter as
  // the parse ends there.
  struct TDepth {
    explicit TDepth(TExprParserImpl& P) : FP(P) {
      if (++FP.FDepth > kMaxNesting) FP.L.Fail(SExprTooDeep, FP.T.Pos);
    }
    ~TDepth() { --FP.FDepth; }
    TExprParserImpl& FP;
  };

  TExprNode* ParseOr() {
    TDepth d(*this);
    TExprNode* l = ParseAnd();
    while (IsKeyword("OR")) {
      // The position is taken before Advance, while T is still the operator. The loop groups to
      // the left: A OR B OR C becomes (A OR B) OR C.
      Integer p = Pos(T);
      Advance();
      l = Op(coOR, l, ParseAnd(), p);
    }
    return l;
  }

  TExprNode* ParseAnd() {
    TExprNode* l = ParseNot();
    while (IsKeyword("AND")) {
      Integer p = Pos(T);
      Advance();
      l = Op(coAND, l, ParseNot(), p);
    }
    return l;
  }

  TExprNode* ParseNot() {
    std::vector<Integer> nots;
    while (IsKeyword("NOT")) {
      nots.push_back(Pos(T));
      Advance();
    }
    TExprNode* e = ParseCompare();
    // Wrapped from the last NOT to the first, so that the first one written ends up outermost. NOT
    // binds weaker than a comparison: NOT A = 1 negates the whole A = 1.
    for (auto it = nots.rbegin(); it != nots.rend(); ++it) e = Op(coNOT, e, nullptr, *it);
    return e;
  }

  TExprNode* ParseCompare() {
    // Takes at most one comparison. In A = B = C the second = is left over and reported as
    // unexpected, unless parentheses group the terms.
    TExprNode* l = ParseSum();
    Integer p = Pos(T);
    static const struct { const char* S; TCANOperator Op; } ops[] = {
        {"=", coEQ}, {"<>", coNE}, {"<", coLT}, {">", coGT}, {"<=", coLE}, {">=", coGE}};
    for (const auto& o : ops) {
      if (IsSymbol(o.S)) {
        Advance();
        return Op(o.Op, l, ParseSum(), p);
      }
    }
    if (IsKeyword("IS")) {
      Advance();
      bool negate = false;
      if (IsKeyword("NOT")) {
        negate = true;
        Advance();
      }
      if (!IsKeyword("NULL")) L.Fail(SExprNullExpected, T.Pos);
      Advance();
      return Op(negate ? coNOTBLANK : coISBLANK, l, nullptr, p);
    }
    bool negate = false;
    if (IsKeyword("NOT")) {
      negate = true;
      Advance();
      if (!IsKeyword("LIKE") && !IsKeyword("IN")) L.Fail(Format(SExprExpected, String("LIKE")), T.Pos);
    }
    TExprNode* r = nullptr;
    if (IsKeyword("LIKE")) {
      Advance();
      r = Op(coLIKE, l, ParseSum(), p);
    } else if (IsKeyword("IN")) {
      Advance();
      r = Op(coIN, l, ParseList(), p);
    } else {
      return l;
    }
    // NOT LIKE and NOT IN have no operators of their own; they become a coNOT above the plain
    // form.
    return negate ? Op(coNOT, r, nullptr, p) : r;
  }

  TExprNode* ParseList() {
    Expect("(");
    TExprNode* head = nullptr;
    TExprNode* last = nullptr;
    for (;;) {
      Integer p = Pos(T);
      // The value hangs on the left link and the next element on the right one, the shape EmitList
      // walks. An empty list fails here, because ParseSum finds ')' where a value must start.
      TExprNode* el = B.NewNode(enListElem, coLISTELEM2, Variant(), ParseSum(), nullptr);
      el->FPosition = p;
      if (last != nullptr) last->FRight = el;
      else head = el;
      last = el;
      if (IsSymbol(",")) {
        Advance();
        continue;
      }
      Expect(")");
      return head;
    }
  }

  TExprNode* ParseSum() {
    TExprNode* l = ParseProduct();
    for (;;) {
      Integer p = Pos(T);
      if (IsSymbol("+")) {
        Advance();
        // The result so far becomes the left operand, so 10 - 3 - 2 is read as (10 - 3) - 2.
        l = Op(coADD, l, ParseProduct(), p);
      } else if (IsSymbol("-")) {
        Advance();
        l = Op(coSUB, l, ParseProduct(), p);
      } else {
        return l;
      }
    }
  }

  TExprNode* ParseProduct() {
    TExprNode* l = ParseSign();
    for (;;) {
      Integer p = Pos(T);
      if (IsSymbol("*")) {
        Advance();
        l = Op(coMUL, l, ParseSign(), p);
      } else if (IsSymbol("/")) {
        Advance();
        l = Op(coDIV, l, ParseSign(), p);
      } else {
        return l;
      }
    }
  }

  TExprNode* ParseSign() {
    std::vector<Integer> minus;
    while (IsSymbol("-") || IsSymbol("+")) {
      if (T.Text == "-") minus.push_back(Pos(T));
      Advance();
    }
    const bool number = T.Kind == TTok::Number;
    TExprNode* e = ParseAtom();
    // A sign on a number literal makes a negative constant, so that it types
    // like any other constant; two signs cancel.
    if (number && !minus.empty()) {
      if (minus.size() % 2 == 1) Negate(e);
      return e;
    }
    // Before a field, a function or a parenthesis each minus keeps a node of its own, with the one
    // nearest the operand innermost; a plus leaves no trace.
    for (auto it = minus.rbegin(); it != minus.rend(); ++it) e = Op(coMINUS, e, nullptr, *it);
    return e;
  }

  static void Negate(TExprNode* c) {
    // 9223372036854775808 does not fit Int64 and arrives as UInt64, yet its negative is exactly
    // the smallest Int64, so that value gets its own branch. Larger unsigned values become
    // doubles.
    TVarType t = VarType(c->FData) & varTypeMask;
    if (t == varInt64 && c->FData.AsInt64() != std::numeric_limits<Int64>::min())
      c->FData = Variant::FromInt64(-c->FData.AsInt64());
    else if (t == varUInt64 && c->FData.AsUInt64() == UInt64{1} << 63)
      c->FData = Variant::FromInt64(std::numeric_limits<Int64>::min());
    else
      c->FData = Variant::FromDouble(-c->FData.AsDouble());
  }

  TExprNode* ParseAtom() {
    // A copy, because Advance overwrites T while the text and position are still needed.
    const TToken t = T;
    const Integer p = Pos(t);
    switch (t.Kind) {
      case TTok::End:
        L.Fail(SExprOperandExpected, t.Pos);
      case TTok::Number: {
        Advance();
        return Const(NumberValue(t), p);
      }
      case TTok::Text:
        Advance();
        return Const(Variant(t.Text), p);
      case TTok::QuotedName:
        Advance();
        return Field(t.Text, p);
      case TTok::Symbol:
        if (t.Text == "(") {
          Advance();
          TExprNode* e = ParseOr();
          Expect(")");
          return e;
        }
        Unexpected();
      case TTok::Name:
        break;
    }
    static const char* const reserved[] = {"AND", "OR", "NOT", "IS", "NULL", "LIKE", "IN"};
    for (const char* r : reserved)
      if (SameText(t.Text, r)) Unexpected();
    Advance();
    // Only a bare name followed by a parenthesis is a function call; UPPER without one is looked
    // up as a field.
    if (IsSymbol("(")) {
      TCANOperator fn = coNOTDEFINED;
      if (SameText(t.Text, "UPPER")) fn = coUPPER;
      else if (SameText(t.Text, "LOWER")) fn = coLOWER;
      else RaiseAtNode(Format(SExprSyntax, Format(SExprUnknownFunction, t.Text)), p);
      Advance();
      TExprNode* arg = ParseOr();
      Expect(")");
      return Op(fn, arg, nullptr, p);
    }
    return Field(t.Text, p);
  }

  Variant NumberValue(const TToken& t) const {
    const char* b = t.Text.data();
    const char* e = b + t.Text.size();
    // Digits alone are tried as Int64, then UInt64, then double, so whole numbers stay exact up to
    // 18446744073709551615. A dot or an exponent makes the constant a double at once: 5.0 is not
    // an integer here.
    if (t.Text.find_first_of(".eE") == String::npos) {
      Int64 i = 0;
      auto r = std::from_chars(b, e, i);
      if (r.ec == std::errc() && r.ptr == e) return Variant::FromInt64(i);
      UInt64 u = 0;
      auto ru = std::from_chars(b, e, u);
      if (ru.ec == std::errc() && ru.ptr == e) return Variant::FromUInt64(u);
    }
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d))
      L.Fail(Format(SExprInvalidNumber, t.Text), t.Pos);
    return Variant::FromDouble(d);
  }

  TExprNode* Const(const Variant& v, Integer p) {
    TExprNode* n = B.NewNode(enConst, coNOTDEFINED, v, nullptr, nullptr);
    n->FPosition = p;
    return n;
  }

  TExprNode* Field(const String& Name, Integer p) {
    TFilterField f;
    // GetField knows no offset, so its message is raised again with the position of this name.
    try {
      f = B.GetField(Name);
    } catch (const EFilterExprError& e) {
      RaiseAtNode(e.what(), p);
    }
    TExprNode* n = B.NewFieldNode(f);
    n->FPosition = p;
    return n;
  }

  TFilterExpr& B;
  TLexer L;
  TToken T;
  int FDepth = 0;
};

TExprParser::TExprParser(const TFilterFieldSource& Fields, const String& Text, TFilterOptions Options,
                         const Word* FieldMap)
    : TFilterExpr(Fields, Options, FieldMap) {
  Parse(Text);
}

TExprParser::TExprParser(const TDataSetBase* DataSet, const String& Text, TFilterOptions Options,
                         const Word* FieldMap)
    : TFilterExpr(DataSet, Options, FieldMap) {
  Parse(Text);
}

// The block is stored only once the whole text has been parsed and compiled; otherwise an
// exception leaves the constructor.
void TExprParser::Parse(const String& Text) {
  try {
    TExprParserImpl p(*this, Text);
    FFilterData = Compile(p.Run());
  } catch (const TErrorAtByte& e) {
    // Turns the byte offset into a character position counted from 1. If a two-byte letter is
    // among the first 5 bytes and the error is at byte offset 5, those bytes hold 4 characters and
    // the position is 5.
    const size_t at = std::min(e.Offset, Text.size());
    RaiseAt(e.Message, static_cast<Integer>(Utf8Length(std::string_view(Text).substr(0, at))) + 1);
  }
}

// ---------------------------------------------------------------------------
// Reader

void TCANExprReader::Invalid(const char* What) {
  throw EFilterExprError(Format(SExprInvalidBlock, String(What)), 0);
}

// Keeps a pointer to the block and does not copy it, so the memory must outlive the reader. Size
// may exceed iTotalSize; the later checks go by the header's own figures. They rely on the order
// tested here: header, node area, literal area, end.
TCANExprReader::TCANExprReader(const void* Block, size_t Size) : FBlock(static_cast<const uint8_t*>(Block)) {
  if (FBlock == nullptr || Size < kHeaderSize) Invalid("the block is shorter than its header");
  std::memcpy(&FHeader, FBlock, sizeof FHeader);
  if (FHeader.iTotalSize < kHeaderSize || FHeader.iTotalSize > Size)
    Invalid("the total size does not match the block");
  if (FHeader.iNodeStart < kHeaderSize || FHeader.iNodeStart > FHeader.iLiteralStart ||
      FHeader.iLiteralStart > FHeader.iTotalSize)
    Invalid("the node or literal area lies outside the block");
}

template <class T>
T TCANExprReader::ReadNode(Word Offset, NODEClass Class) const {
  const size_t at = size_t{FHeader.iNodeStart} + Offset;
  // The full size of the requested record is checked, not just the common header, so a record cut
  // off by the end of the node area is refused.
  if (at + sizeof(T) > FHeader.iLiteralStart) Invalid("a node lies outside the node area");
  T n;
  std::memcpy(&n, FBlock + at, sizeof n);
  if (Class != nodeNULL && static_cast<int32_t>(n.nodeClass) != static_cast<int32_t>(Class))
    Invalid("a node is not of the expected class");
  return n;
}

// Reads the class and operator without demanding a class, since nodeNULL switches that check off.
// Callers use the result to choose the typed accessor.
CANHdr TCANExprReader::Node(Word Offset) const { return ReadNode<CANHdr>(Offset, nodeNULL); }
CANUnary TCANExprReader::Unary(Word Offset) const { return ReadNode<CANUnary>(Offset, nodeUNARY); }
CANBinary TCANExprReader::Binary(Word Offset) const { return ReadNode<CANBinary>(Offset, nodeBINARY); }
CANCompare TCANExprReader::Compare(Word Offset) const { return ReadNode<CANCompare>(Offset, nodeCOMPARE); }
CANField TCANExprReader::Field(Word Offset) const { return ReadNode<CANField>(Offset, nodeFIELD); }
CANConst TCANExprReader::Const(Word Offset) const { return ReadNode<CANConst>(Offset, nodeCONST); }
CANListElem TCANExprReader::ListElem(Word Offset) const {
  return ReadNode<CANListElem>(Offset, nodeLISTELEM);
}

const uint8_t* TCANExprReader::Literal(Word Offset, Word Size) const {
  const size_t at = size_t{FHeader.iLiteralStart} + Offset;
  if (at + Size > FHeader.iTotalSize) Invalid("a literal lies outside the literal area");
  return FBlock + at;
}

// For texts stored without a size, such as field names: the search for the zero is bounded by the
// end of the block. ConstText knows the size and stays within it.
String TCANExprReader::LiteralText(Word Offset) const {
  const size_t at = size_t{FHeader.iLiteralStart} + Offset;
  if (at >= FHeader.iTotalSize) Invalid("a literal lies outside the literal area");
  const void* z = std::memchr(FBlock + at, 0, FHeader.iTotalSize - at);
  if (z == nullptr) Invalid("a text literal has no terminator");
  return String(reinterpret_cast<const char*>(FBlock + at), static_cast<const uint8_t*>(z) - (FBlock + at));
}

String TCANExprReader::ConstText(const CANConst& Node) const {
  if (Node.iType != fldZSTRING || Node.iSize == 0) Invalid("a constant is not a text");
  const uint8_t* p = Literal(Node.iOffset, Node.iSize);
  const void* z = std::memchr(p, 0, Node.iSize);
  if (z == nullptr) Invalid("a text literal has no terminator");
  return String(reinterpret_cast<const char*>(p), static_cast<const uint8_t*>(z) - p);
}

// FieldNumbers may be null; otherwise it gets one entry per field node, repeats included, in the
// order of the walk. If the block is rejected, the entries added so far remain.
void TCANExprReader::Validate(std::vector<Word>* FieldNumbers) const { ValidateNode(0, 0, FieldNumbers); }

void TCANExprReader::ValidateNode(Word Offset, int Depth, std::vector<Word>* FieldNumbers) const {
  // Operands lie after their node, so the depth is bounded by the block;
  // the limit only guards the stack against a block built to be deep.
  if (Depth > 4096) Invalid("the expression is nested too deeply");
  // Operand offsets must strictly rise from parent to operand, so the walk cannot run in a circle,
  // and offset 0, the root, is refused as an operand.
  auto after = [Offset](Word Operand) {
    if (Operand <= Offset) Invalid("an operand does not lie after its node");
    return Operand;
  };
  const CANHdr h = Node(Offset);
  switch (h.nodeClass) {
    case nodeUNARY:
      ValidateNode(after(Unary(Offset).iOperand1), Depth + 1, FieldNumbers);
      return;
    case nodeBINARY: {
      CANBinary b = Binary(Offset);
      ValidateNode(after(b.iOperand1), Depth + 1, FieldNumbers);
      ValidateNode(after(b.iOperand2), Depth + 1, FieldNumbers);
      return;
    }
    case nodeCOMPARE: {
      CANCompare c = Compare(Offset);
      ValidateNode(after(c.iOperand1), Depth + 1, FieldNumbers);
      ValidateNode(after(c.iOperand2), Depth + 1, FieldNumbers);
      return;
    }
    case nodeFIELD: {
      const Word n = Field(Offset).iFieldNum;
      if (n == 0) Invalid("a field node has no field number");
      if (FieldNumbers != nullptr) FieldNumbers->push_back(n);
      return;
    }
    case nodeCONST: {
      CANConst c = Const(Offset);
      // The bounds are checked for each constant, even for types whose content is not looked at
      // below.
      const uint8_t* p = Literal(c.iOffset, c.iSize);
      Word need = 0;
      switch (c.iType) {
        // Called for its checks alone; the text it returns is dropped.
        case fldZSTRING: ConstText(c); return;
        case fldBOOL: case fldINT16: case fldUINT16: need = 2; break;
        case fldINT32: case fldUINT32: need = 4; break;
        case fldINT64: case fldFLOAT: case fldTIMESTAMP: case fldDATE: case fldTIME: need = 8; break;
        case fldUNICODE: {
          if (c.iSize < 2) Invalid("a constant is shorter than its type");
          Word len;
          std::memcpy(&len, p, sizeof len);
          // The 2 is the length word itself: a literal with byte length 6 needs an iSize of at
          // least 8.
          if (size_t{len} + 2 > c.iSize) Invalid("a constant is shorter than its type");
          return;
        }
        default: return;  // read as Null
      }
      // Only a literal that is too short is refused; extra bytes after the value are accepted.
      if (c.iSize < need) Invalid("a constant is shorter than its type");
      return;
    }
    case nodeLISTELEM: {
      // Iterative along the chain: a long IN list stays flat.
      Word at = Offset;
      for (;;) {
        CANListElem e = ListElem(at);
        if (e.iOffset <= at) Invalid("an operand does not lie after its node");
        // The depth does not grow along the chain: the value of the hundredth element is checked
        // at the same depth as that of the first.
        ValidateNode(e.iOffset, Depth + 1, FieldNumbers);
        if (e.iNextOffset == 0) return;
        if (e.iNextOffset <= at) Invalid("an operand does not lie after its node");
        at = e.iNextOffset;
      }
    }
    default:
      return;  // other classes evaluate to Null
  }
}

}  // namespace tarn
