#pragma once
// Messages of the dataset layer, used letter for letter, and the routines
// that raise EDatabaseError with them. Keep this a plain list: one constant
// per line, grouped by the part of the framework that raises it.
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
// The run-time layer's messages, some of which this layer raises too
// (SInvalidVarCast, SInvalidTime): each is defined once, there.
#include "framework/rtl/ResStr.h"
#include "framework/rtl/Types.h"

namespace tarn {

class TComponent;

// ---- fields and datasets
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SIndexFieldMissing = "Cannot access index field '%s'";
inline constexpr const char* SNoFieldIndexes = "No index currently active";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";

// ---- connections
inline constexpr const char* SLoginError = "Cannot connect to database '%s'";

// Raises EDatabaseError with Message; with a named Component the text is
// "Name: Message".
[[noreturn]] void DatabaseError(const String& Message, const TComponent* Component = nullptr);

// DatabaseError(Format(Fmt, Args...), Component). The component comes
// second (nullptr for none) so that it can never be taken for a format
// argument.
template <typename... Args>
[[noreturn]] void DatabaseErrorFmt(const String& Fmt, const TComponent* Component, const Args&... Arguments) {
  DatabaseError(Format(Fmt, Arguments...), Component);
}

}  // namespace tarn

namespace tarn {

// ---- fields, definitions and parameters
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SFieldSizeMismatch = "Size mismatch for field '%s', expecting: %d actual: %d";
inline constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SFieldValueTooLong = "Value of field '%s' is too long: it holds at most %d characters";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* SBadFieldType = "Field '%s' is of an unsupported type";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SInvalidTimeStamp = "'%d.%d' is not a valid timestamp";
inline constexpr const char* STextTrue = "True";
inline constexpr const char* STextFalse = "False";

}  // namespace tarn
