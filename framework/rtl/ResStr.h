/*
 * Holds the error texts as printf-style patterns for Format, which fills the placeholders by
 * position, so a text and the calls that use it must agree on the number, order and type of
 * arguments.
 */
#pragma once
// Message texts of the run-time layer, used letter for letter.
namespace tarn {

// Source class first, then destination; a null source appears as "nil", as in "Cannot assign a nil
// to a TStringList".
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";
// The argument is the rejected index itself: Get(5) on a list of three items gives "List index out
// of bounds (5)".
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SListCapacityError = "List capacity out of bounds (%d)";
inline constexpr const char* SListCountError = "List count out of bounds (%d)";
inline constexpr const char* SDuplicateString = "String list does not allow duplicates";
inline constexpr const char* SSortedListError = "Operation not allowed on sorted list";
inline constexpr const char* SInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* SInvalidDate = "'%s' is not a valid date";
inline constexpr const char* SInvalidTime = "'%s' is not a valid time";
inline constexpr const char* SInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr const char* SInvalidBoolean = "'%s' is not a valid boolean value";
inline constexpr const char* SInvalidBcd = "'%s' is not a valid BCD value";
inline constexpr const char* SInvalidVarCast = "Invalid variant type conversion";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
// The quoted placeholder comes first and takes the file name; the second takes the reason.
inline constexpr const char* SFOpenErrorEx = "Cannot open file \"%s\". %s";
inline constexpr const char* SFCreateErrorEx = "Cannot create file \"%s\". %s";

}  // namespace tarn
