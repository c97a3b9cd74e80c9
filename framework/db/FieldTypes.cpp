/*
 * Maps field types to their names by using the enum value as array index, and back by a linear
 * search of the same table.
 */
#include "framework/db/FieldTypes.h"

namespace tarn {

// Entries stand in TFieldType's order. One too many does not compile; one too few leaves a null
// pointer at the end.
const char* const FieldTypeNames[FieldTypeCount] = {
    "ftUnknown",
    "ftString", "ftFixedChar", "ftWideString", "ftFixedWideChar", "ftGuid",
    "ftShortint", "ftByte", "ftSmallint", "ftWord", "ftInteger", "ftLongWord", "ftLargeint",
    "ftAutoInc",
    "ftBoolean", "ftSingle", "ftFloat", "ftExtended", "ftCurrency",
    "ftBCD", "ftFMTBcd",
    "ftDate", "ftTime", "ftDateTime", "ftTimeStamp", "ftTimeStampOffset", "ftOraTimeStamp",
    "ftOraInterval",
    "ftBytes", "ftVarBytes",
    "ftBlob", "ftMemo", "ftWideMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftOraBlob", "ftOraClob",
    "ftADT", "ftArray", "ftReference", "ftDataSet", "ftCursor", "ftVariant", "ftInterface",
    "ftIDispatch", "ftConnection", "ftParams", "ftStream", "ftObject",
};

bool FieldTypeFromName(const String& Name, TFieldType& Result) {
  for (int i = 0; i < FieldTypeCount; ++i) {
    if (Name == FieldTypeNames[i]) {
      Result = static_cast<TFieldType>(i);
      return true;
    }
  }
  // Result keeps its old value here.
  return false;
}

}  // namespace tarn
