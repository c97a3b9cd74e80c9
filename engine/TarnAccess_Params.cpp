// Parameter substitution: a statement's placeholders replaced by SQL
// literals of the parameters' values, for statements sent as text.
#include <cmath>
#include <cstdlib>

#include "client/TarnTypes.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/Params.h"
#include "framework/rtl/Currency.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/ResStr.h"
#include "framework/rtl/SqlLexer.h"

namespace tarn {

namespace {

// The scaled 64-bit amount written exactly: a double would keep only 15
// significant digits.
String CurrencyLiteral(Currency C) {
  const Int64 v = C.Value;
  const UInt64 a = v < 0 ? UInt64(0) - static_cast<UInt64>(v) : static_cast<UInt64>(v);
  String s = v < 0 ? "-" : "";
  s += std::to_string(a / 10000);
  const UInt64 frac = a % 10000;
  if (frac != 0) {
    String f = std::to_string(frac);
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s;
}

// The date-time forms; milliseconds follow the seconds when there are any,
// so that a value read from a column with fractional seconds is written
// back whole.
String DateLiteral(TDateTime DT, TFieldType DataType) {
  const double ms = std::round((DT - std::floor(DT)) * 86400000.0);
  const bool fraction = std::fmod(ms, 1000.0) != 0;
  switch (DataType) {
    case ftDate:
      return "'" + DateTimeToSqlDate(DT, 1) + "'";
    case ftTime:
      return "'" + (fraction ? FormatDateTime("hh:nn:ss.zzz", DT) : DateTimeToSqlDate(DT, 2)) +
             "'";
    default:
      return "'" +
             (fraction && std::trunc(DT) != 0 ? FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", DT)
                                               : DateTimeToSqlDate(DT, 0)) +
             "'";
  }
}

bool IsIntegerType(TVarType T) {
  switch (T) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

// A back-quoted identifier or a comment at At in S, as the SQL lexer reads
// them: its length, copied as it stands; 0 when neither starts there. A
// versioned comment's opener is no comment: what it holds is SQL.
size_t OpaqueLength(const String& S, size_t At) {
  if (At >= S.size()) return 0;
  const char c = S[At];
  if (c == '`') return SqlQuotedEnd(S, At, false) - At;
  if (c != '#' && c != '-' && c != '/') return 0;
  size_t opener = 0;
  switch (SqlCommentAt(S, At, opener)) {
    case sqkLineComment:
      // To the end of the line; the line break itself stays a token.
      return SqlLineEnd(S, At + opener) - At;
    case sqkBlockComment:
      return SqlBlockCommentEnd(S, At + opener) - At;
    default:
      return 0;
  }
}

}  // namespace

String TNativeDataSet::ParamLiteral(const TParam& Param, const TLiteralWriter& W, bool NoBackslashEscapes,
                                    bool& DependsOnMode) const {
  const Variant v = Param.Value();
  const TVarType t = VarType(v) & varTypeMask;
  if (VarIsNull(v) || VarIsEmpty(v)) return "NULL";
  if (Param.DataType() == ftBlob || VarIsArray(v)) {
    TBytes bytes;
    if (VarIsArray(v))
      for (Integer i = v.LowBound(); i <= v.HighBound(); ++i)
        bytes.push_back(static_cast<uint8_t>(v.GetElement(i).AsInteger()));
    return W.Bytes(bytes.data(), bytes.size());
  }
  // An exact decimal held as its text goes as a number literal: a quoted
  // text would be compared with the column as a double.
  if ((Param.DataType() == ftFMTBcd || Param.DataType() == ftBCD) && VarIsStr(v)) {
    TBcd b;
    if (TryStrToBcd(v.AsString(), b)) return BcdToStr(b);
  }
  if (IsIntegerType(t)) return std::to_string(v.AsInt64());
  if (t == varUInt64) return std::to_string(v.AsUInt64());
  switch (t) {
    case varSingle:
    case varDouble:
      return SQLFloatToStr(v.AsDouble());
    case varCurrency:
      return CurrencyLiteral(v.AsCurrency());
    case varDate:
      return DateLiteral(v.AsDateTime(), Param.DataType());
    case varBoolean:
      return TLiteralWriter::ParameterBoolean(v.AsBoolean());
    default: {
      const String text = v.AsString();
      if (!W.ParameterDependsOnMode(text)) return W.Text(text, lpParameter);
      // A collation other than its set's default: an introduced literal
      // would not compare as the program's own literals do.
      DependsOnMode = true;
      String out;
      TLiteralWriter::AppendPlain(out, text, NoBackslashEscapes);
      return out;
    }
  }
}

String TNativeDataSet::SubstituteParams(TParams* Params, const String& SQL, const TLiteralWriter& W,
                                        bool NoBackslashEscapes, bool& DependsOnMode) const {
  String out;
  String rest = SQL;
  Integer positional = 0;
  String token, name;
  auto literalOf = [&](const TParam* P) { return ParamLiteral(*P, W, NoBackslashEscapes, DependsOnMode); };
  while (!rest.empty()) {
    size_t lead = 0;
    while (lead < rest.size() && (rest[lead] == ' ' || rest[lead] == '\t')) ++lead;
    if (lead > 0 && !out.empty()) out += ' ';
    // Identifiers and comments are the user's text: never collapsed nor
    // searched for placeholders.
    if (const size_t opaque = OpaqueLength(rest, lead)) {
      out.append(rest, lead, opaque);
      rest.erase(0, lead + opaque);
      continue;
    }
    GetToken(rest, token, !NoBackslashEscapes);
    if (token.empty()) break;
    // A name stands right behind its colon.
    if (token == ":" && FParamsPlaceholderKind == mppkColonName && !rest.empty() && !SqlIsBlank(rest[0])) {
      GetToken(rest, name, !NoBackslashEscapes);
      if (name == ":" || name == "=") {
        out += name;
        continue;
      }
      String bare = name;
      if (!bare.empty() && (bare[0] == '"' || bare[0] == '\'' || bare[0] == '[')) {
        const char close = bare[0] == '[' ? ']' : bare[0];
        bare.erase(0, 1);
        if (!bare.empty() && bare.back() == close) bare.pop_back();
      }
      // A name no parameter has is left out with its colon.
      if (Params != nullptr)
        if (const TParam* p = Params->FindParam(bare)) out += literalOf(p);
      continue;
    }
    if (token == "?" && FParamsPlaceholderKind == mppkQuestionMark) {
      // Beyond the list the list's own index error passes to the caller.
      if (Params == nullptr) throw EListError(Format(SListIndexError, positional));
      out += literalOf(Params->Items(positional++));
      continue;
    }
    out += token;
  }
  return out;
}

void TNativeDataSet::QuerySetParams(TParams* Params, const String& SQL) {
  if (FConnect == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  const TLiteralWriter& w = FConnect->Literals();
  // Both forms are made, for a text that holds a value whose literal depends
  // on the mode: the session that runs the text decides which one (a
  // fetch-on-demand copy may have its own mode).
  bool depends = false;
  FParamsText[0] = SubstituteParams(Params, SQL, w, false, depends);
  FParamsText[1] = depends ? SubstituteParams(Params, SQL, w, true, depends) : FParamsText[0];
  FParamsDependOnMode = depends;
  // A statement before the value may switch the mode the value is read in.
  if (depends && GetStatementCount(SQL) > 1)
    throw EMySQLException::Status(
        DBIERR_INVALIDPARAM,
        "A parameter holding a backslash cannot go into a text of several statements while the "
        "connection's collation is not its character set's default");
  SQLQuery = FParamsText[FConnect->NoBackslashEscapes() ? 1 : 0];
}

const String& TNativeDataSet::SessionText(const String& Text, const TMysqlClient& Client) const {
  if (Text.empty() || (Text != FParamsText[0] && Text != FParamsText[1])) return Text;
  // A text with the program's values is one the library built.
  if (FConnect != nullptr) FConnect->Literals();
  return FParamsText[FParamsDependOnMode && Client.GetNoBackslashEscapes() ? 1 : 0];
}

DBIResult TMySQLEngine::QuerySetParams(hDBIStmt hStmt, TParams* Params, const String& SQL) {
  return Guarded([&] {
    CursorHandle(hStmt)->QuerySetParams(Params, SQL);
  });
}

}  // namespace tarn
