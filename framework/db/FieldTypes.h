#pragma once
// Field data types of the dataset layer. The order is the library's own: no
// code relies on the ordinals, and streamed state names the members.
#include <cstdint>
#include "framework/rtl/Types.h"

namespace tarn {

enum TFieldType : int32_t {
  ftUnknown,
  // text
  ftString, ftFixedChar, ftWideString, ftFixedWideChar, ftGuid,
  // integers
  ftShortint, ftByte, ftSmallint, ftWord, ftInteger, ftLongWord, ftLargeint, ftAutoInc,
  // booleans and floating point
  ftBoolean, ftSingle, ftFloat, ftExtended, ftCurrency,
  // decimals
  ftBCD, ftFMTBcd,
  // dates and times
  ftDate, ftTime, ftDateTime, ftTimeStamp, ftTimeStampOffset, ftOraTimeStamp, ftOraInterval,
  // bytes
  ftBytes, ftVarBytes,
  // large objects
  ftBlob, ftMemo, ftWideMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary,
  ftOraBlob, ftOraClob,
  // structured and other kinds
  ftADT, ftArray, ftReference, ftDataSet, ftCursor, ftVariant, ftInterface, ftIDispatch,
  ftConnection, ftParams, ftStream, ftObject,
};

constexpr int FieldTypeCount = ftObject + 1;

// Member names, indexed by TFieldType (for streamed state and messages).
extern const char* const FieldTypeNames[FieldTypeCount];

// The member named Name, exactly as spelled; false when there is none.
bool FieldTypeFromName(const String& Name, TFieldType& Result);

}  // namespace tarn
