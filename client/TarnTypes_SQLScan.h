#pragma once
// SQL text scanning of the shared-types module (included by TarnTypes.h).
// A token scanner, not a parser: it knows clause keywords and quoting and
// classifies words by the clause they are in. Positions are byte positions in
// the UTF-8 text; keywords compare with ASCII case folding.
#include <cstdint>
#include <optional>
#include "framework/rtl/Types.h"

namespace tarn {

enum TSQLToken : int32_t {
  stUnknown,
  stTableName,
  stFieldName,
  stAscending,
  stDescending,
  stSelect,
  stFrom,
  stWhere,
  stGroupBy,
  stHaving,
  stUnion,
  stPlan,
  stOrderBy,
  stForUpdate,
  stEnd,
  stPredicate,
  stValue,
  stIsNull,
  stIsNotNull,
  stLike,
  stAnd,
  stOr,
  stNumber,
  stAllFields,
  stComment,
  stDistinct,
  stCreate,
  stShow,
  stInsert,
  stUpdate,
  stFor,
  stFunction,
  stJoin
};

// True for the tokens that open a clause (the scan's current section).
bool IsSQLSectionToken(TSQLToken t);

// Reads the next token of the zero-terminated text at P, moves P behind it and
// gives its text in Token. CurSection is the clause the caller is in
// (stUnknown at the start).
TSQLToken NextSQLToken(const char*& P, String& Token, TSQLToken CurSection);

// True when the statement holds a SHOW token.
bool GetShow(const String& SQL);

// The table a SELECT reads, as a back-quoted identifier (inner back-quotes
// doubled; a qualified name gives each part quoted, joined by "."). Empty when
// there is none or the statement is a SHOW. The result is already quoted.
String GetTable(const String& SQL);
String GetTableNamePartFromSQL(const String& SQL);

// Statement parts rebuilt from tokens, one blank between tokens.
String GetSelectPartFromSQL(const String& SQL);
String GetWherePartFromSQL(const String& SQL);
String GetOrderByPartFromSQL(const String& SQL);

// Cuts the next word, quoted string or punctuation character off the front
// of S. Quoted strings keep their quotes and end as the SQL lexer reads them
// (a doubled quote does not end them; a backslash escapes the next character,
// unless BackslashEscapes is false, as a session under NO_BACKSLASH_ESCAPES
// reads them). A back-quote is a punctuation character here.
void GetToken(String& S, String& Token);
void GetToken(String& S, String& Token, bool BackslashEscapes);

// True when the shorter text is a prefix of the longer one, ignoring ASCII
// case; two empty texts agree, an empty and a non-empty one do not.
bool CompareBegin(const String& A, const String& B);

// The numeric value of a SET value against the column's member list (both
// comma lists): bit i stands for member i, up to 64 members.
// Empty when the value cannot be given as a number: the member list is empty,
// a member of the value is not in the list, or a list is not a plain comma
// list (an item split at a blank, as for members that contain blanks). The
// caller then writes the value as a quoted text literal, which the server
// accepts for SET columns.
std::optional<UInt64> GetNumFromSet(const String& Members, const String& Value);

}  // namespace tarn
