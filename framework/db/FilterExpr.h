#pragma once
// The compiled filter expression: a block that begins with the header CANExpr,
// followed by the node area and the literal area. The filter parser writes it
// and the engine's filter evaluator reads it; both go through these records.
// All records are packed and little-endian: fields follow each other directly,
// and a block is read with memcpy at unaligned offsets.
#include <cstddef>
#include <cstdint>
#include "framework/rtl/Types.h"

namespace tarn {

enum NODEClass : int32_t {
  nodeNULL, nodeUNARY, nodeBINARY, nodeCOMPARE, nodeFIELD, nodeCONST, nodeTUPLE,
  nodeCONTINUE, nodeUDF, nodeLIST, nodeFUNC, nodeLISTELEM,
};

enum CANOp : int32_t {
  canNOTDEFINED, canISBLANK, canNOTBLANK, canEQ, canNE, canGT, canLT, canGE, canLE,
  canNOT, canAND, canOR, canTUPLE2, canFIELD2, canCONST2, canMINUS, canADD, canSUB,
  canMUL, canDIV, canMOD, canREM, canSUM, canCOUNT, canMIN, canMAX, canAVG, canCONT,
  canUDF2, canCONTINUE2, canLIKE, canIN, canLIST2, canUPPER, canLOWER, canFUNC2,
  canLISTELEM2, canASSIGN,
};

// Engine field types; a constant node's iType is one of them. fldUNICODE marks
// a wide text literal: a 16-bit byte length, then the characters.
constexpr Word fldUNKNOWN = 0;
constexpr Word fldZSTRING = 1;
constexpr Word fldDATE = 2;
constexpr Word fldBLOB = 3;
constexpr Word fldBOOL = 4;
constexpr Word fldINT16 = 5;
constexpr Word fldINT32 = 6;
constexpr Word fldFLOAT = 7;
constexpr Word fldBCD = 8;
constexpr Word fldBYTES = 9;
constexpr Word fldTIME = 10;
constexpr Word fldTIMESTAMP = 11;
constexpr Word fldUINT16 = 12;
constexpr Word fldUINT32 = 13;
constexpr Word fldFLOATIEEE = 14;
constexpr Word fldVARBYTES = 15;
constexpr Word fldLOCKINFO = 16;
constexpr Word fldCURSOR = 17;
constexpr Word fldINT64 = 18;
constexpr Word fldUINT64 = 19;
constexpr Word fldADT = 20;
constexpr Word fldARRAY = 21;
constexpr Word fldREF = 22;
constexpr Word fldTABLE = 23;
constexpr Word fldDATETIME = 24;
constexpr Word fldFMTBCD = 25;
constexpr Word fldWIDESTRING = 26;
constexpr Word fldUNICODE = 0x1007;

#pragma pack(push, 1)

struct CANExpr {
  Word iVer;
  Word iTotalSize;
  Word iNodes;
  Word iNodeStart;
  Word iLiteralStart;
};

struct CANHdr {
  NODEClass nodeClass;
  CANOp canOp;
};

struct CANUnary {
  NODEClass nodeClass;
  CANOp canOp;
  Word iOperand1;
};

struct CANBinary {
  NODEClass nodeClass;
  CANOp canOp;
  Word iOperand1;
  Word iOperand2;
};

struct CANField {
  NODEClass nodeClass;
  CANOp canOp;
  Word iFieldNum;
  Word iNameOffset;
};

struct CANConst {
  NODEClass nodeClass;
  CANOp canOp;
  Word iType;
  Word iSize;
  Word iOffset;
};

struct CANTuple {
  NODEClass nodeClass;
  CANOp canOp;
  Word iSize;
};

struct CANContinue {
  NODEClass nodeClass;
  CANOp canOp;
  Word iContOperand;
};

struct CANCompare {
  NODEClass nodeClass;
  CANOp canOp;
  WordBool bCaseInsensitive;
  Word iPartialLen;
  Word iOperand1;
  Word iOperand2;
};

struct CANFunc {
  NODEClass nodeClass;
  CANOp canOp;
  Word iNameOffset;
  Word iElemOffset;
};

struct CANListElem {
  NODEClass nodeClass;
  CANOp canOp;
  Word iOffset;
  Word iNextOffset;
};

struct CANList {
  NODEClass nodeClass;
  CANOp canOp;
  Word iType;
  Word iTotalSize;
  Word iElemSize;
  Word iElems;
  Word iOffset;
};

union CANNode {
  CANHdr canHdr;
  CANUnary canUnary;
  CANBinary canBinary;
  CANField canField;
  CANConst canConst;
  CANTuple canTuple;
  CANContinue canContinue;
  CANCompare canCompare;
  CANFunc canFunc;
  CANListElem canListElem;
  CANList canList;
};

#pragma pack(pop)

using pCANExpr = CANExpr*;
using pCANHdr = CANHdr*;
using pCANNode = CANNode*;

static_assert(sizeof(CANExpr) == 10 && sizeof(CANHdr) == 8);
static_assert(sizeof(CANBinary) == 12 && sizeof(CANCompare) == 16);
static_assert(sizeof(CANNode) == sizeof(CANList));

}  // namespace tarn
