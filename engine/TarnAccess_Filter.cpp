// The filter evaluator: a compiled filter expression evaluated against a
// record buffer with its own NULL-propagating comparisons and arithmetic and
// three-valued AND, OR and NOT; and the cursor's filter list.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/TarnExceptions.h"
#include "client/TarnExtMask.h"
#include "client/TarnTypes.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Codec.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/DataSetBase.h"
#include "framework/db/FilterParser.h"
#include "framework/db/TimeStamp.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

template <typename T>
T Load(const uint8_t* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

// A date is the plain day at midnight and a time the plain time of day, on
// both sides of a comparison.
Variant FromDay(Int64 Day) {
  TTimeStamp ts;
  ts.Date = static_cast<Integer>(Day);
  ts.Time = 0;
  return Variant::FromDateTime(TimeStampToDateTime(ts));
}
Variant FromMSecsOfDay(Int64 MSecs) { return Variant::FromDateTime(static_cast<double>(MSecs) / 86400000.0); }
Variant FromStampMSecs(double MSecs) {
  return Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(std::round(MSecs))));
}

bool IsNull(const Variant& V) { return VarIsNull(V) || VarIsEmpty(V); }
bool IsText(const Variant& V) { return VarIsStr(V); }

// An exact decimal (a DECIMAL column too wide for a double) travels through
// the evaluator as a byte array holding its BCD record: no other value of a
// filter is a byte array.
Variant FromDecimal(const TBcd& B) {
  TBytes b(sizeof B);
  std::memcpy(b.data(), &B, sizeof B);
  return Variant::FromBytes(b);
}
bool IsDecimal(const Variant& V) { return VarType(V) == (varArray | varByte); }
TBcd DecimalOf(const Variant& V) {
  const TBytes b = V.AsBytes();
  TBcd r;
  std::memcpy(&r, b.data(), std::min(b.size(), sizeof r));
  return r;
}
bool IsList(const Variant& V) { return VarIsArray(V) && !IsDecimal(V); }

// The other side of a comparison with a decimal, exactly: whole numbers and
// text as written, a double by the shortest text that reads back as it.
// False when it has no such form (a date, text that is no number).
bool AsDecimal(const Variant& V, TBcd& Out) {
  if (IsDecimal(V)) {
    Out = DecimalOf(V);
    return true;
  }
  const TVarType t = VarType(V) & varTypeMask;
  if (t == varUInt64) return TryStrToBcd(std::to_string(V.AsUInt64()), Out);
  if (VarIsOrdinal(V) && t != varBoolean) return TryStrToBcd(std::to_string(V.AsInt64()), Out);
  if (VarIsFloat(V)) {
    const double d = V.AsDouble();
    if (!std::isfinite(d)) return false;
    Out = DoubleToBcd(d);
    return true;
  }
  if (IsText(V)) return TryStrToBcd(Trim(V.AsString()), Out);
  return false;
}

// Outside comparisons a decimal is its shortest text or a double.
Variant Plain(const Variant& V, bool AsText) {
  if (!IsDecimal(V)) return V;
  const TBcd b = DecimalOf(V);
  return AsText ? Variant(BcdToStr(b)) : Variant::FromDouble(BcdToDouble(b));
}
bool IsDate(const Variant& V) { return (VarType(V) & varTypeMask) == varDate; }
bool IsWhole(const Variant& V) {
  return VarIsOrdinal(V) && (VarType(V) & varTypeMask) != varUInt64;
}

template <class T>
int ThreeWay(T A, T B) {
  return (A > B) - (A < B);
}

bool IsOrdering(CANOp Op) {
  return Op == canEQ || Op == canNE || Op == canGT || Op == canLT || Op == canGE || Op == canLE;
}

// Whether an ordering holds for the order C (-1, 0 or 1) of its operands.
bool Holds(CANOp Op, int C) {
  switch (Op) {
    case canEQ: return C == 0;
    case canNE: return C != 0;
    case canGT: return C > 0;
    case canLT: return C < 0;
    case canGE: return C >= 0;
    default: return C <= 0;  // canLE
  }
}

// A plain number of a field or a constant, before it becomes a value:
// whole numbers order exactly, any other pair as doubles (as Order does).
struct TNumber {
  bool Whole;
  Int64 I;
  double D;
};
TNumber WholeNumber(Int64 V) { return {true, V, 0}; }
TNumber FloatNumber(double V) { return {false, 0, V}; }
Variant FromNumber(const TNumber& N) {
  return N.Whole ? Variant::FromInt64(N.I) : Variant::FromDouble(N.D);
}
int OrderNumbers(const TNumber& A, const TNumber& B) {
  if (A.Whole && B.Whole) return ThreeWay(A.I, B.I);
  return ThreeWay(A.Whole ? static_cast<double>(A.I) : A.D, B.Whole ? static_cast<double>(B.I) : B.D);
}

// Whether a field of Type is a plain number (not an unsigned 64-bit value, a
// decimal or a date); with D, N := the number D holds in the framework's form.
bool FieldNumber(Word Type, const uint8_t* D, TNumber& N) {
  switch (Type) {
    case fldINT16: if (D != nullptr) N = WholeNumber(Load<SmallInt>(D)); return true;
    case fldUINT16: if (D != nullptr) N = WholeNumber(Load<Word>(D)); return true;
    case fldINT32: case fldUINT32: case fldINT64: if (D != nullptr) N = WholeNumber(Load<Int64>(D)); return true;
    case fldFLOAT: if (D != nullptr) N = FloatNumber(Load<double>(D)); return true;
    default: return false;
  }
}

// -1, 0 or 1 for two values that are not Null. Text meets text by the
// locale-aware order; a number or date meets text by reading the text.
int Order(const Variant& A, const Variant& B) {
  if (IsDecimal(A) || IsDecimal(B)) {
    TBcd a, b;
    if (AsDecimal(A, a) && AsDecimal(B, b)) return BcdCompare(a, b);
    return Order(Plain(A, false), Plain(B, false));
  }
  if (IsText(A) && IsText(B)) {
    return ThreeWay(AnsiCompareStr(A.AsString(), B.AsString()), 0);
  }
  if (IsWhole(A) && IsWhole(B)) return ThreeWay(A.AsInt64(), B.AsInt64());
  if (IsDate(A) || IsDate(B)) {
    const double a = IsText(A) ? A.AsDateTime() : A.AsDouble();
    const double b = IsText(B) ? B.AsDateTime() : B.AsDouble();
    return ThreeWay(a, b);
  }
  if ((VarType(A) & varTypeMask) == varUInt64 || (VarType(B) & varTypeMask) == varUInt64) {
    // Two unsigned values, or one against a whole number: exact.
    if (VarIsOrdinal(A) && VarIsOrdinal(B)) {
      const bool aneg = (VarType(A) & varTypeMask) != varUInt64 && A.AsInt64() < 0;
      const bool bneg = (VarType(B) & varTypeMask) != varUInt64 && B.AsInt64() < 0;
      if (aneg != bneg) return aneg ? -1 : 1;
      const UInt64 a = aneg ? static_cast<UInt64>(A.AsInt64()) : A.AsUInt64();
      const UInt64 b = bneg ? static_cast<UInt64>(B.AsInt64()) : B.AsUInt64();
      return ThreeWay(a, b);
    }
  }
  return ThreeWay(A.AsDouble(), B.AsDouble());
}

Variant Compare(CANOp Op, const Variant& A, const Variant& B) {
  if (IsNull(A) || IsNull(B)) return Null();
  const int c = Order(A, B);
  return IsOrdering(Op) ? Variant::FromBoolean(Holds(Op, c)) : Null();
}

Variant Arithmetic(CANOp Op, const Variant& A, const Variant& B) {
  if (IsNull(A) || IsNull(B)) return Null();
  if (Op == canADD && IsText(A) && IsText(B)) return Variant(A.AsString() + B.AsString());
  const bool date = (IsDate(A) || IsDate(B)) && (Op == canADD || Op == canSUB);
  if (IsWhole(A) && IsWhole(B) && Op != canDIV) {
    const Int64 a = A.AsInt64(), b = B.AsInt64();
    Int64 r = 0;
    switch (Op) {
      case canADD: if (!__builtin_add_overflow(a, b, &r)) return Variant::FromInt64(r); break;
      case canSUB: if (!__builtin_sub_overflow(a, b, &r)) return Variant::FromInt64(r); break;
      case canMUL: if (!__builtin_mul_overflow(a, b, &r)) return Variant::FromInt64(r); break;
      case canMOD:
      case canREM:
        // No remainder by zero, and none that overflows: SQL's NULL.
        if (b == 0) return Null();
        if (b == -1) return Variant::FromInt64(0);
        return Variant::FromInt64(a % b);
      default: break;
    }
  }
  const double a = A.AsDouble(), b = B.AsDouble();
  double r = 0;
  switch (Op) {
    case canADD: r = a + b; break;
    case canSUB: r = a - b; break;
    case canMUL: r = a * b; break;
    case canDIV:
      if (b == 0) return Null();
      r = a / b;
      break;
    case canMOD:
    case canREM:
      if (b == 0) return Null();
      r = std::fmod(a, b);
      break;
    default: return Null();
  }
  return date ? Variant::FromDateTime(r) : Variant::FromDouble(r);
}

// Three-valued logic: Null is "unknown".
int Truth(const Variant& V) { return IsNull(V) ? -1 : (V.AsBoolean() ? 1 : 0); }
Variant FromTruth(int T) { return T < 0 ? Null() : Variant::FromBoolean(T == 1); }

String TextOrEmpty(const Variant& V) { return IsNull(V) ? String() : Plain(V, true).AsString(); }

bool LikeCompare(const String& Value, const String& Mask, bool CaseSensitive) {
  return MatchesMask(Value, Mask, CaseSensitive, '%', '?');
}

class TEvaluator {
 public:
  TEvaluator(TMySQLFilter& F, const TCANExprReader& R) : FF(F), FR(R) {}

  Variant Node(Word Offset) {
    const CANHdr h = FR.Node(Offset);
    switch (h.nodeClass) {
      case nodeUNARY: {
        const CANUnary u = FR.Unary(Offset);
        return Operate(u.canOp, Node(u.iOperand1), Variant());
      }
      case nodeBINARY: {
        const CANBinary b = FR.Binary(Offset);
        if (b.canOp == canAND || b.canOp == canOR) return FromTruth(Logic(b));
        return Operate(b.canOp, Node(b.iOperand1), Node(b.iOperand2));
      }
      case nodeCOMPARE: return CompareNode(FR.Compare(Offset));
      case nodeFIELD: return Field(FR.Field(Offset));
      case nodeCONST: return Const(FR.Const(Offset));
      case nodeLISTELEM: return List(Offset);
      default: return Null();
    }
  }

  // Node's value as three-valued truth, as Truth(Node(Offset)) gives it; AND,
  // OR and an ordering of two plain numbers are decided without values.
  int TruthOf(Word Offset) {
    if (FR.Node(Offset).nodeClass == nodeBINARY) {
      const CANBinary b = FR.Binary(Offset);
      if (b.canOp == canAND || b.canOp == canOR) return Logic(b);
      TNumber x{}, y{};
      bool xNull = false, yNull = false;
      if (IsOrdering(b.canOp) && Number(b.iOperand1, x, xNull) && Number(b.iOperand2, y, yNull))
        return xNull || yNull ? -1 : (Holds(b.canOp, OrderNumbers(x, y)) ? 1 : 0);
    }
    return Truth(Node(Offset));
  }

 private:
  Variant Operate(CANOp Op, const Variant& A0, const Variant& B0) {
    // Decimals compare exactly, as they are; the other operators take them
    // as a double, or as text where text is meant.
    const bool exact = IsOrdering(Op) || Op == canIN;
    if (exact) return Apply(Op, A0, B0);
    const bool text = Op == canLIKE || Op == canUPPER || Op == canLOWER;
    return Apply(Op, Plain(A0, text), Plain(B0, text));
  }

  Variant Apply(CANOp Op, const Variant& A, const Variant& B) {
    switch (Op) {
      case canISBLANK: return Variant::FromBoolean(IsNull(A));
      case canNOTBLANK: return Variant::FromBoolean(!IsNull(A));
      case canEQ: case canNE: case canGT: case canLT: case canGE: case canLE:
        return Compare(Op, A, B);
      case canNOT: {
        const int t = Truth(A);
        return FromTruth(t < 0 ? -1 : 1 - t);
      }
      case canMINUS:
        if (IsNull(A)) return Null();
        if (IsWhole(A) && A.AsInt64() != INT64_MIN) return Variant::FromInt64(-A.AsInt64());
        return Variant::FromDouble(-A.AsDouble());
      case canADD: case canSUB: case canMUL: case canDIV: case canMOD: case canREM:
        return Arithmetic(Op, A, B);
      case canLIKE: return Variant::FromBoolean(LikeCompare(TextOrEmpty(A), TextOrEmpty(B), true));
      case canIN: return In(A, B);
      case canUPPER: return IsNull(A) ? Null() : Variant(AnsiUpperCase(A.AsString()));
      case canLOWER: return IsNull(A) ? Null() : Variant(AnsiLowerCase(A.AsString()));
      case canASSIGN: return Variant::FromBoolean(IsNull(A));
      default: return Null();
    }
  }

  static Variant In(const Variant& A, const Variant& B) {
    const bool swap = IsList(A);
    const Variant& list = swap ? A : B;
    const Variant& value = swap ? B : A;
    if (!IsList(list)) return Compare(canEQ, value, list);
    for (Integer i = list.LowBound(); i <= list.HighBound(); ++i) {
      const Variant r = Compare(canEQ, value, list.GetElement(i));
      if (!IsNull(r) && r.AsBoolean()) return Variant::FromBoolean(true);
    }
    return Variant::FromBoolean(false);
  }

  Variant CompareNode(const CANCompare& C) {
    const String a = TextOrEmpty(Node(C.iOperand1));
    const String b = TextOrEmpty(Node(C.iOperand2));
    const bool ci = C.bCaseInsensitive != 0;
    // Without case, both sides are upper-cased by the locale rules first: the
    // mask's own folding knows ASCII letters only.
    if (C.canOp == canLIKE)
      return Variant::FromBoolean(ci ? LikeCompare(AnsiUpperCase(a), AnsiUpperCase(b), true)
                                     : LikeCompare(a, b, true));
    if (C.canOp == canEQ || C.canOp == canNE) {
      const bool eq = Search(Variant(a), Variant(b), false, ci, C.iPartialLen);
      return Variant::FromBoolean(C.canOp == canEQ ? eq : !eq);
    }
    // An ordering is that ordering of the texts (the partial length cuts both).
    String x = a, y = b;
    if (C.iPartialLen > 0) {
      x = Utf8TruncateChars(x, C.iPartialLen);
      y = Utf8TruncateChars(y, C.iPartialLen);
    }
    const int c = ci ? AnsiCompareText(x, y) : AnsiCompareStr(x, y);
    switch (C.canOp) {
      case canGT: return Variant::FromBoolean(c > 0);
      case canLT: return Variant::FromBoolean(c < 0);
      case canGE: return Variant::FromBoolean(c >= 0);
      case canLE: return Variant::FromBoolean(c <= 0);
      default: throw EMySQLException::Status(DBIERR_INVALIDPARAM);
    }
  }

  Variant List(Word Offset) {
    std::vector<Variant> items;
    for (Word at = Offset;;) {
      const CANListElem e = FR.ListElem(at);
      items.push_back(Node(e.iOffset));
      if (e.iNextOffset == 0) break;
      at = e.iNextOffset;
    }
    return VarArrayOf(std::move(items));
  }

  // AND and OR decide on their first operand when they can.
  int Logic(const CANBinary& B) {
    const int l = TruthOf(B.iOperand1);
    if (B.canOp == canAND && l == 0) return 0;
    if (B.canOp == canOR && l == 1) return 1;
    const int r = TruthOf(B.iOperand2);
    if (B.canOp == canAND) return r == 0 ? 0 : (l < 0 || r < 0 ? -1 : 1);
    return r == 1 ? 1 : (l < 0 || r < 0 ? -1 : 0);
  }

  // A field or constant node that is a plain number (IsNull for a field's
  // Null); false for any other node, having read nothing.
  bool Number(Word Offset, TNumber& N, bool& IsNull) {
    const NODEClass c = FR.Node(Offset).nodeClass;
    if (c == nodeCONST) return ConstNumber(FR.Const(Offset), N);
    if (c != nodeFIELD) return false;
    TMySQLField* f = FF.FDataSet->FieldOf(FR.Field(Offset).iFieldNum);
    if (!FieldNumber(f->FDesc.iFldType, nullptr, N)) return false;
    return FieldNumber(f->FDesc.iFldType, FieldData(f, IsNull), N);
  }

  // The field's value in the framework's form in the scratch buffer; nil and
  // Blank for Null.
  const uint8_t* FieldData(TMySQLField* F, bool& Blank) {
    // Room for the largest form: a text buffer of 4 x its characters + 1.
    const size_t need = std::max<size_t>(
        {sizeof(TBcd), static_cast<size_t>(std::max<Integer>(F->FDesc.iUnits1, 0)) * 4 + 1,
         static_cast<size_t>(std::max<Integer>(F->FDesc.iLen, 0)) + 1});
    if (FF.FScratch.size() < need) FF.FScratch.resize(need);
    uint8_t* d = FF.FScratch.data();
    Blank = true;
    FF.FDataSet->NativeToFramework(F, FF.FRecBuff, d, Blank);
    return Blank ? nullptr : d;
  }

  Variant Field(const CANField& F) {
    TMySQLField* f = FF.FDataSet->FieldOf(F.iFieldNum);
    bool blank = true;
    const uint8_t* d = FieldData(f, blank);
    if (blank) return Null();
    if (TNumber n{}; FieldNumber(f->FDesc.iFldType, d, n)) return FromNumber(n);
    switch (f->FDesc.iFldType) {
      case fldZSTRING:
        // The whole value, a zero byte in it included.
        return Variant(String(TextBufferView(d, FieldBufferChars(f->FDesc, FF.FDataSet->TextIsUtf8()))));
      case fldDATE: return FromDay(Load<Int64>(d));
      case fldTIME: return FromMSecsOfDay(Load<Int64>(d));
      case fldTIMESTAMP: return FromStampMSecs(Load<double>(d));
      case fldBOOL: return Variant::FromBoolean(Load<SmallInt>(d) != 0);
      case fldUINT64: return Variant::FromUInt64(Load<UInt64>(d));
      case fldFMTBCD: return FromDecimal(Load<TBcd>(d));
      default: return Null();
    }
  }

  // A constant that is a plain number.
  bool ConstNumber(const CANConst& C, TNumber& N) {
    switch (C.iType) {
      case fldINT16: N = WholeNumber(Load<SmallInt>(FR.Literal(C.iOffset, 2))); return true;
      case fldUINT16: N = WholeNumber(Load<Word>(FR.Literal(C.iOffset, 2))); return true;
      case fldINT32: N = WholeNumber(Load<Integer>(FR.Literal(C.iOffset, 4))); return true;
      case fldUINT32: N = WholeNumber(Load<Cardinal>(FR.Literal(C.iOffset, 4))); return true;
      case fldINT64: N = WholeNumber(Load<Int64>(FR.Literal(C.iOffset, 8))); return true;
      case fldFLOAT: N = FloatNumber(Load<double>(FR.Literal(C.iOffset, 8))); return true;
      default: return false;
    }
  }

  Variant Const(const CANConst& C) {
    if (TNumber n{}; ConstNumber(C, n)) return FromNumber(n);
    switch (C.iType) {
      case fldZSTRING: return Variant(FR.ConstText(C));
      case fldUNICODE: {
        const Word n = Load<Word>(FR.Literal(C.iOffset, 2));
        const uint8_t* p = FR.Literal(static_cast<Word>(C.iOffset + 2), n);
        return Variant(String(reinterpret_cast<const char*>(p), n));
      }
      case fldDATE: return FromDay(Load<Int64>(FR.Literal(C.iOffset, 8)));
      case fldTIME: return FromMSecsOfDay(Load<Int64>(FR.Literal(C.iOffset, 8)));
      case fldTIMESTAMP: return FromStampMSecs(Load<double>(FR.Literal(C.iOffset, 8)));
      case fldBOOL: return Variant::FromBoolean(Load<SmallInt>(FR.Literal(C.iOffset, 2)) != 0);
      default: return Null();
    }
  }

  TMySQLFilter& FF;
  const TCANExprReader& FR;
};

// Compare nodes other than = <> LIKE and the orderings are refused before
// any row is read.
void CheckCompareNodes(const TCANExprReader& R, Word Offset) {
  const CANHdr h = R.Node(Offset);
  switch (h.nodeClass) {
    case nodeUNARY: CheckCompareNodes(R, R.Unary(Offset).iOperand1); break;
    case nodeBINARY: {
      const CANBinary b = R.Binary(Offset);
      CheckCompareNodes(R, b.iOperand1);
      CheckCompareNodes(R, b.iOperand2);
      break;
    }
    case nodeCOMPARE: {
      const CANCompare c = R.Compare(Offset);
      switch (c.canOp) {
        case canEQ: case canNE: case canGT: case canLT: case canGE: case canLE: case canLIKE: break;
        default: throw EMySQLException::Status(DBIERR_INVALIDPARAM);
      }
      CheckCompareNodes(R, c.iOperand1);
      CheckCompareNodes(R, c.iOperand2);
      break;
    }
    case nodeLISTELEM:
      for (Word at = Offset;;) {
        const CANListElem e = R.ListElem(at);
        CheckCompareNodes(R, e.iOffset);
        if (e.iNextOffset == 0) break;
        at = e.iNextOffset;
      }
      break;
    default: break;
  }
}

}  // namespace

// ---- the filter ----------------------------------------------------------------------

TMySQLFilter::TMySQLFilter(TNativeDataSet* Owner, Int64 ClientData, pfGENFilter pfFilt)
    : FDataSet(Owner), FPfFilter(std::move(pfFilt)), FClientData(ClientData) {}

TMySQLFilter::TMySQLFilter(TNativeDataSet* Owner, Int64 ClientData, const CANExpr* Expr,
                           pfGENFilter pfFilt)
    : TMySQLFilter(Owner, ClientData, std::move(pfFilt)) {
  if (Expr == nullptr) return;
  CANExpr h;
  std::memcpy(&h, Expr, sizeof h);
  if (h.iTotalSize == 0) return;
  FExprSize = h.iTotalSize;
  const auto* p = reinterpret_cast<const uint8_t*>(Expr);
  FExpression.assign(p, p + h.iTotalSize);
}

Variant TMySQLFilter::Evaluate(Pointer RecBuff) {
  FRecBuff = RecBuff;
  if (FExpression.empty()) {
    if (!FPfFilter) return Null();
    return Variant::FromBoolean(FPfFilter(FClientData, RecBuff, 0) != 0);
  }
  const TCANExprReader reader(FExpression);
  TEvaluator e(*this, reader);
  return e.Node(0);
}

bool TMySQLFilter::GetFilterResult(Pointer RecBuff) {
  if (!FActive) return false;
  if (FExpression.empty()) {
    const Variant v = Evaluate(RecBuff);
    return !IsNull(v) && v.AsBoolean();
  }
  FRecBuff = RecBuff;
  const TCANExprReader reader(FExpression);
  return TEvaluator(*this, reader).TruthOf(0) == 1;
}

// ---- the cursor's list ----------------------------------------------------------------

namespace {

TMySQLFilter* Held(TNativeDataSet& DS, hDBIFilter H) {
  for (const auto& f : DS.FFilters)
    if (f.get() == H) return f.get();
  throw EMySQLException::Status(DBIERR_NOSUCHFILTER);
}

}  // namespace

void TNativeDataSet::AddFilter(Int64 ClientData, Word /*Priority*/, bool /*CanAbort*/,
                               const CANExpr* pCANExpr, pfGENFilter pfFilter, hDBIFilter& hFilter) {
  auto f = std::make_unique<TMySQLFilter>(this, ClientData, pCANExpr, std::move(pfFilter));
  // A filter that could only fail on the first row is refused now: no
  // expression and no callback, a block that does not read, or a compare
  // node with an operator it cannot have.
  if (f->FExpression.empty() && !f->FPfFilter) throw EMySQLException::Status(DBIERR_INVALIDPARAM);
  if (!f->FExpression.empty()) {
    try {
      const TCANExprReader reader(f->FExpression);
      reader.Validate(&f->FFieldNos);
      CheckCompareNodes(reader, 0);
    } catch (const EFilterExprError&) {
      throw EMySQLException::Status(DBIERR_INVALIDPARAM);
    }
  }
  hFilter = f.get();
  FFilters.push_back(std::move(f));
  UpdateFilterStatus();
}

void TNativeDataSet::DropFilter(hDBIFilter hFilter) {
  if (hFilter == nullptr) {
    FFilters.clear();
  } else {
    TMySQLFilter* f = Held(*this, hFilter);
    FFilters.erase(std::find_if(FFilters.begin(), FFilters.end(),
                                [f](const std::unique_ptr<TMySQLFilter>& P) { return P.get() == f; }));
  }
  UpdateFilterStatus();
}

void TNativeDataSet::ActivateFilter(hDBIFilter hFilter) {
  if (hFilter == nullptr) {
    for (const auto& f : FFilters) f->FActive = true;
  } else {
    Held(*this, hFilter)->FActive = true;
  }
  UpdateFilterStatus();
}

void TNativeDataSet::DeactivateFilter(hDBIFilter hFilter) {
  if (hFilter == nullptr) {
    for (const auto& f : FFilters) f->FActive = false;
  } else {
    Held(*this, hFilter)->FActive = false;
  }
  UpdateFilterStatus();
}

// ---- engine calls ---------------------------------------------------------------------

DBIResult TMySQLEngine::AddFilter(hDBICur hCursor, Int64 ClientData, Word Priority, bool CanAbort,
                                  pCANExpr pCANExpr, pfGENFilter pfFilter, hDBIFilter& hFilter) {
  return Guarded([&] {
    CursorHandle(hCursor)->AddFilter(ClientData, Priority, CanAbort, pCANExpr, std::move(pfFilter),
                                     hFilter);
  });
}

DBIResult TMySQLEngine::DropFilter(hDBICur hCursor, hDBIFilter& hFilter) {
  return Guarded([&] { CursorHandle(hCursor)->DropFilter(hFilter); });
}

DBIResult TMySQLEngine::ActivateFilter(hDBICur hCursor, hDBIFilter& hFilter) {
  return Guarded([&] { CursorHandle(hCursor)->ActivateFilter(hFilter); });
}

DBIResult TMySQLEngine::DeactivateFilter(hDBICur hCursor, hDBIFilter hFilter) {
  return Guarded([&] { CursorHandle(hCursor)->DeactivateFilter(hFilter); });
}

}  // namespace tarn
