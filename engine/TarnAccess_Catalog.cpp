// The connection handle's catalogue: lists of databases, tables, engines and
// routines, routine parameters and the user variables that carry them, the
// field list of a table, table existence, CREATE TABLE and emptying a
// table through a table cursor.
#include <cstring>
#include <memory>

#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/db/Params.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

// The number packs a version as major * 10000 + minor * 100 + patch, so 5.0.2 gives 50002. The
// text form below goes into error messages and has to be changed together with it.
constexpr Integer kRoutinesVersion = 50002;
constexpr char kRoutinesVersionText[] = "5.0.2";
constexpr Cardinal kNoSuchTable = 1146;  // the server's "Table ... doesn't exist"

// The codec that matches the bytes of a stored result: UTF-8 when the client runs in that mode,
// otherwise the client's own codec. Readers of catalogue text take it from here so that names and
// values are decoded the same way. The result is a reference, so the caller owns nothing.
const TTextCodec& WireCodecOf(const TMysqlClient& C) {
  return C.GetUtf8Used() ? TTextCodec::Utf8() : C.GetCodec();
}

// Column Column of stored row Row as text; Null tells a NULL value.
String RowCell(const TMysqlResult& R, const TTextCodec& Codec, Int64 Row, Integer Column,
               bool* Null = nullptr) {
  // v stays null when the column is out of range, the row can't be reached or the stored value is
  // NULL. The three cases look alike to the caller: an empty string, with Null set to true.
  // Callers lean on this, as TableEnginesList does for a table that yields no row.
  uint8_t** row = nullptr;
  const uint8_t* v = nullptr;
  if (Column < R.fFieldsCount && R.RealCurrentRow(row, Row) && row != nullptr)
    v = R.FieldValue(row, Column);
  // Set on both paths, so a caller can tell an empty string from NULL and need not initialise its
  // flag.
  if (Null != nullptr) *Null = v == nullptr;
  if (v == nullptr) return String();
  return TConverter::GetAnsiString(v, true, Codec);
}

// Engine exception with the client's last error and Msg as its message.
[[noreturn]] void RaiseWithMessage(const TNativeConnect& C, const String& Msg) {
  throw EMySQLException::Native(C.GetErrorCode(), C.GetErrorText(), Msg);
}

}  // namespace

// Names the user variable that stands for a routine parameter: the first five characters of the
// routine name, an underscore and the parameter name, quoted as one identifier. For routine
// GetCustomer and parameter id this is `GetCu_id`; the caller puts the @ in front.
// SetSPParamVariables and GetSPParamVariables both build their names here, and must go on doing
// so, or values written by one would not be found by the other.
String SPParamVariable(const String& RoutineName, const String& ParamName) {
  return QuoteIdentifier(Utf8TruncateChars(RoutineName, 5) + "_" + ParamName);
}

// ---- lists --------------------------------------------------------------------------------

void TNativeConnect::DatabaseList(const String& Pattern, TStrings* List) {
  // Connecting comes before the test of List, so a call without a list still opens the connection
  // and reports its errors.
  InternalConnect();
  if (List == nullptr) return;
  List->Clear();
  String sql = "SHOW DATABASES";
  // The pattern is a LIKE pattern, so % and _ in it act as wildcards. It goes through the literal
  // writer to be quoted; an empty pattern leaves the clause out and lists every database the
  // server shows.
  if (!Pattern.empty()) sql += " LIKE " + Literals().Text(Pattern, lpPlain);
  FillFirstColumn(sql, List);
}

// Lists the tables of the current database, with views on request. The list is emptied before the
// query runs, so a failure does not leave names from an earlier call in it.
void TNativeConnect::TableList(const String& Pattern, bool IncludeViews, TStrings* List) {
  InternalConnect();
  if (List == nullptr) return;
  List->Clear();
  // The FULL form adds a second column with the kind of each entry, which the view filter below
  // needs. Below 5.0.2 the plain form is sent, there is no such column, and IncludeViews has no
  // effect.
  const bool full = FServerVersion >= kRoutinesVersion;
  String sql = full ? "SHOW FULL TABLES" : "SHOW TABLES";
  if (!Pattern.empty()) sql += " LIKE " + Literals().Text(Pattern, lpPlain);
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = StoredQuery(sql, ok);
  if (!ok) CheckResult();
  if (!r || r->fFieldsCount < 1) return;
  const TTextCodec& codec = WireCodecOf(*FHandle);
  for (Int64 i = 0; i < r->RecordCount(); ++i) {
    // The column count is tested before column 1 is read: RowCell would return an empty string for
    // a missing column, which would pass as "not a view".
    if (full && !IncludeViews && r->fFieldsCount > 1 &&
        SameText(RowCell(*r, codec, i, 1), "VIEW"))
      continue;
    List->Add(RowCell(*r, codec, i, 0));
  }
}

// Fills Engines in step with Tables: entry i is the engine of table i. One query runs for each
// name, and exactly one entry is added after it, so the two lists can be read by the same index.
void TNativeConnect::TableEnginesList(const TStrings* Tables, TStrings* Engines) {
  InternalConnect();
  if (Engines == nullptr) return;
  Engines->Clear();
  // Engines is already cleared here, so no table list gives an empty result and not a stale one.
  if (Tables == nullptr) return;
  const String prefix = "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA =  " +
                        Literals().Text(FHandle->GetDb(), lpColumn) + " AND TABLE_NAME = ";
  for (Integer i = 0; i < Tables->Count(); ++i) {
    bool ok = false;
    std::unique_ptr<TMysqlResult> r = StoredQuery(prefix + Literals().Text(Tables->Strings(i), lpColumn), ok);
    if (!ok) CheckResult();
    // An entry is added even when there is nothing to report. A name without a row, or a view,
    // whose ENGINE is NULL, gives an empty string; skipping it would shift the entries that
    // follow.
    Engines->Add(r ? RowCell(*r, WireCodecOf(*FHandle), 0, 0) : String());
  }
}

// Lists the procedures, without functions, of the database named in the connection options. Both
// sides of the schema comparison are lowercased, so the letter case of the configured name does
// not matter. The version test stands before the test of List, so an old server is reported even
// when no list is given.
void TNativeConnect::SPList(TStrings* List) {
  InternalConnect();
  if (FServerVersion < kRoutinesVersion) throw EDatabaseError(Format(SMySQLVersionLess, kRoutinesVersionText));
  if (List == nullptr) return;
  List->Clear();
  FillFirstColumn("SELECT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES WHERE LOWER(ROUTINE_SCHEMA)=" +
                      Literals().Text(LowerCase(DBOptions.DatabaseName), lpColumn) +
                      " AND ROUTINE_TYPE='PROCEDURE'",
                  List);
}

// Lists procedures, functions or both for the handle's current database. Unlike the other lists it
// does not connect by itself: it works with the handle as it finds it and raises when there is
// none. Version and SelectType are checked first, so a bad request raises even with a null List
// and leaves the list untouched.
void TNativeConnect::GetRoutinesList(const String& Pattern,
                                     TMySQLInternalSelectRoutinesType SelectType,
                                     TStrings* List) {
  if (FServerVersion < kRoutinesVersion) throw EDatabaseError(Format(SMySQLVersionLess, kRoutinesVersionText));
  String condition;
  switch (SelectType) {
    case srtProc: condition = " AND ROUTINE_TYPE = 'PROCEDURE'"; break;
    case srtFunc: condition = " AND ROUTINE_TYPE = 'FUNCTION'"; break;
    // No condition: procedures and functions both match, and nothing in the list tells one from
    // the other.
    case srtAll: break;
    default: RaiseWithMessage(*this, SIncorrectRoutineType);
  }
  if (List == nullptr) return;
  List->Clear();
  // GetDb below dereferences the handle, so this test has to stay ahead of it.
  if (!FHandle) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  const TLiteralWriter& w = Literals();
  String sql = "SELECT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES WHERE  ROUTINE_SCHEMA = " +
               w.Text(FHandle->GetDb(), lpColumn) + condition;
  if (!Pattern.empty()) sql += " AND ROUTINE_NAME LIKE " + w.Text(Pattern, lpPlain);
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = StoredQuery(sql, ok);
  // A failed statement is not reported: the list stays empty.
  if (!ok || !r || r->fFieldsCount < 1) return;
  const TTextCodec& codec = WireCodecOf(*FHandle);
  for (Int64 i = 0; i < r->RecordCount(); ++i) List->Add(RowCell(*r, codec, i, 0));
}

// ---- routine parameters ---------------------------------------------------------------------

void TNativeConnect::GetRoutineParams(const String& RoutineName, TStringList* List,
                                      TMySQLInternalRoutineType RoutineType) {
  // Gets the parameters by asking for the routine's CREATE statement and cutting the parameter
  // list out of its text, one entry in List for each declaration. List is cleared only after the
  // routine has been found, so a failed lookup leaves its contents alone.
  InternalConnect();
  if (FServerVersion < kRoutinesVersion)
    RaiseWithMessage(*this, Format(SMySQLVersionLess, kRoutinesVersionText));
  String word;
  switch (RoutineType) {
    case rtProcedure: word = "PROCEDURE"; break;
    case rtFunction: word = "FUNCTION"; break;
    default: RaiseWithMessage(*this, SIncorrectRoutineType);
  }
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = StoredQuery("SHOW CREATE " + word + " " + QuoteQualifiedName(RoutineName), ok);
  if (!ok) CheckResult();
  // An answer without rows is turned into a "not found" error here, so that RowCell below does not
  // pass it off as an empty text.
  if (!r || r->RecordCount() == 0)
    RaiseWithMessage(*this, Format(SProcNotFound, RoutineName, DBOptions.DatabaseName));
  // Column 2 holds the CREATE statement; the routine name and the SQL mode come before it. The
  // text is a copy, which is why the result can be released on the next line.
  const String text = RowCell(*r, WireCodecOf(*FHandle), 0, 2);
  r.reset();
  if (List == nullptr) return;
  // The server writes the name as an identifier, inner back-quotes doubled,
  // without the schema of a qualified name.
  const size_t dot = RoutineName.rfind('.');
  // Takes what follows the last dot: shop.get_price gives get_price, and a name without a dot is
  // used whole.
  const String own = dot == String::npos ? RoutineName : RoutineName.substr(dot + 1);
  String params = ExtractSPParamsStr(QuoteIdentifier(own), text);
  // Second try with the bare name, for a statement in which the quoted form was not found. A
  // routine without parameters also comes this way, and ends with an empty string again.
  if (params.empty()) params = ExtractSPParamsStr(own, text);
  // Commas inside parentheses belong to a type: DECIMAL(10,2), ENUM('a,b','c');
  // inside a quoted name, to the name.
  List->Clear();
  for (const String& p : SplitSPParams(params)) List->Add(p);
}

// Puts the parameter values into user variables with a single SET statement, for example SET
// @`GetCu_id`=5,@`GetCu_name`=NULL. User variables belong to the server session, so the call of
// the routine and GetSPParamVariables have to use this same connection and the same routine name.
void TNativeConnect::SetSPParamVariables(const String& RoutineName, TParams* Params) {
  if (Params == nullptr || Params->Count() == 0) return;
  if (!FHandle) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  const TLiteralWriter& w = Literals();
  String sql = "SET ";
  // The direction of a parameter is not looked at: output parameters are set too, which replaces
  // whatever an earlier call left in their variables.
  for (Integer i = 0; i < Params->Count(); ++i) {
    const TParam* p = Params->Items(i);
    if (i > 0) sql += ',';
    sql += "@" + SPParamVariable(RoutineName, p->Name()) + "=";
    // Tested before the type, so that none of the typed reads below meets a null value.
    if (p->IsNull()) {
      sql += "NULL";
      continue;
    }
    switch (p->DataType()) {
      // The second argument of DateTimeToSqlDate picks the form: 0 for date and time, 1 for the
      // date, 2 for the time.
      case ftDateTime: sql += "'" + DateTimeToSqlDate(p->AsDateTime(), 0) + "'"; break;
      case ftDate: sql += "'" + DateTimeToSqlDate(p->AsDateTime(), 1) + "'"; break;
      case ftTime: sql += "'" + DateTimeToSqlDate(p->AsDateTime(), 2) + "'"; break;
      // Numbers with '.' whatever the locale; a Boolean as the number the
      // server stores for it.
      case ftFloat:
      case ftCurrency:
      case ftBCD:
      case ftSingle:
        sql += "'" + SQLFloatToStr(p->AsFloat()) + "'";
        break;
      case ftBoolean: sql += TLiteralWriter::ColumnBoolean(p->AsBoolean()); break;
      // Exact forms: integers and decimals as number literals (an unsigned
      // BIGINT above the signed range included), bytes as a hexadecimal
      // literal, which no character set conversion touches.
      case ftSmallint: case ftInteger: case ftWord: case ftLargeint: case ftAutoInc: {
        // The kind of the variant decides how it is read, not the parameter type, which is the
        // same for signed and unsigned values. The mask strips the modifier bits so that the base
        // type is compared. 18446744073709551615 has to go through AsUInt64, since it does not fit
        // a signed 64-bit integer.
        const Variant v = p->Value();
        sql += (VarType(v) & varTypeMask) == varUInt64 ? std::to_string(v.AsUInt64()) : std::to_string(v.AsInt64());
        break;
      }
      case ftFMTBcd: sql += BcdToStr(p->AsFMTBCD()); break;
      case ftBytes: case ftVarBytes: case ftBlob:
      {
        const TBytes b = p->AsBytes();
        sql += w.Bytes(b.data(), b.size());
        break;
      }
      // Strings, memos and types not named above are sent as a quoted text literal.
      default: sql += w.Text(p->AsString(), lpColumn); break;
    }
  }
  if (!RunAndDiscard(sql)) CheckResult();
}

// Reads the user variables back into the output and input/output parameters, after the routine has
// run. Other parameters are left as they are. All variables are fetched by one SELECT whose column
// k belongs to out[k], so the order of out must not change between building the statement and
// reading the row.
void TNativeConnect::GetSPParamVariables(const String& RoutineName, TParams* Params) {
  if (Params == nullptr) return;
  std::vector<TParam*> out;
  for (Integer i = 0; i < Params->Count(); ++i) {
    TParam* p = Params->Items(i);
    if (p->ParamType() == ptOutput || p->ParamType() == ptInputOutput) out.push_back(p);
  }
  // Leaves before the handle is tested: with no output parameters there is nothing to ask the
  // server, and no connection is required.
  if (out.empty()) return;
  if (!FHandle) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  String sql = "SELECT ";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) sql += ',';
    const String v = SPParamVariable(RoutineName, out[i]->Name());
    // For routine GetCustomer and parameter total this adds @`GetCu_total` AS `GetCu_total`. The
    // values are matched by position below, not by this alias.
    sql += "@" + v + " AS " + v;
  }
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = StoredQuery(sql, ok);
  if (!ok) CheckResult();
  // Without a row the parameters keep the values they had; a NULL in a row, by contrast, clears
  // its parameter.
  if (!r || r->RecordCount() == 0) return;
  // Text in the connection's own mode: non-ASCII values come back whole.
  const TTextCodec& codec = WireCodecOf(*FHandle);
  uint8_t** row = nullptr;
  // RowCell finds the row for itself. This pointer is for the binary types further down, which
  // read the stored bytes directly.
  if (!r->RealCurrentRow(row, 0) || row == nullptr) return;
  // The second bound keeps k inside the row should the answer have fewer columns than were asked
  // for.
  for (size_t k = 0; k < out.size() && static_cast<Integer>(k) < r->fFieldsCount; ++k) {
    TParam* p = out[k];
    bool null = false;
    const String text = RowCell(*r, codec, 0, static_cast<Integer>(k), &null);
    if (null) {
      p->Clear();
      continue;
    }
    // Each value keeps its parameter's type, whole.
    switch (p->DataType()) {
      case ftDateTime: p->SetAsDateTime(SqlDateToDateTime(text)); break;
      case ftDate: p->SetAsDate(SqlDateToDateTime(text)); break;
      case ftTime: p->SetAsTime(SqlDateToDateTime(text)); break;
      case ftFloat: p->SetAsFloat(StrToSQLFloat(text)); break;
      case ftFMTBcd: p->SetAsFMTBCD(StrToBcd(text)); break;
      case ftLargeint: {
        // Only values above 9223372036854775807 are kept as unsigned. 9223372036854775808 is
        // stored as a UInt64 variant, while 42 and -7 go through SetAsLargeInt like ordinary
        // signed numbers. The test for a minus sign keeps negative text away from the unsigned
        // conversion.
        UInt64 u = 0;
        if (!text.empty() && text[0] != '-' && TryStrToUInt64(text, u) && u > static_cast<UInt64>(INT64_MAX))
          p->SetValue(Variant::FromUInt64(u));
        else
          p->SetAsLargeInt(StrToInt64(text));
        break;
      }
      // The text 0 is False and other non-NULL text is True, which fits the number
      // SetSPParamVariables writes for a Boolean.
      case ftBoolean: p->SetAsBoolean(text != "0"); break;
      case ftSmallint: case ftInteger: case ftWord: {
        // The type is saved before the value is set as a string and put back afterwards, so that
        // the parameter does not end up as a string parameter. The text and binary cases below do
        // the same.
        const TFieldType t = p->DataType();
        p->SetAsString(text);
        p->SetDataType(t);
        break;
      }
      case ftBytes: case ftVarBytes: case ftBlob: {
        // The raw bytes, not text.
        const uint8_t* v = r->FieldValue(row, static_cast<Integer>(k));
        // A stored value is a 4-byte length followed by its data, so with n = 3 the bytes are v[4]
        // to v[6]. v can't be null here, because a NULL value has already left the loop body
        // through continue.
        Cardinal n = 0;
        std::memcpy(&n, v, 4);
        const TFieldType t = p->DataType();
        p->SetAsBytes(TBytes(v + 4, v + 4 + n));
        p->SetDataType(t);
        break;
      }
      case ftString: case ftWideString: case ftFixedChar: case ftMemo: case ftWideMemo: {
        const TFieldType t = p->DataType();
        p->SetAsString(text);
        p->SetDataType(t);
        break;
      }
      default: p->SetAsString(text); break;
    }
  }
}

// ---- tables ---------------------------------------------------------------------------------

void TNativeConnect::OpenFieldList(const String& TableName, TFieldDescList& Fields) {
  Fields.clear();
  TNativeDataSet* c = nullptr;
  try {
    GetCursorForTable(TableName, c);
  } catch (const EMySQLException&) {
    // A failed search counts as "no cursor" and not as an error. c is reset so that the test below
    // can't act on something assigned before the exception.
    c = nullptr;
  }
  if (c != nullptr) {
    // The cursor found here is borrowed: it is read and left open, and not freed.
    const Integer n = c->FieldCount();
    if (n <= 0) return;
    Fields.resize(static_cast<size_t>(n));
    c->GetFieldDescs(Fields.data());
    return;
  }
  // No cursor holds the table (a closed one at design time): the structure
  // of an empty read, described as a cursor describes its columns.
  InternalConnect();
  String ref = QuoteQualifiedName(TableName);
  const String db = FHandle ? FHandle->GetDb() : String();
  // An unqualified name is tied to the current database: orders in shop becomes `shop`.`orders`. A
  // name with a dot already says where it belongs, and with no current database the name goes out
  // as it is.
  if (TableName.find('.') == String::npos && !db.empty()) ref = QuoteQualifiedName(db) + "." + ref;
  // q owns the cursor, so it is freed on every way out, including the exceptions raised below.
  // stmt is a plain second pointer to the same object, for the prepare call.
  std::unique_ptr<TNativeDataSet> q(
      new TNativeDataSet(this, nullptr, TableName, String(), 0, 0, -1, nullptr, false, 0, true, nullptr));
  TNativeDataSet* stmt = q.get();
  QueryPrepare(stmt, "SELECT * FROM " + ref + " LIMIT 0");
  try {
    q->OpenTable();
  } catch (const EMySQLException& e) {
    // The server's own code for a missing table becomes the engine status, with the table name,
    // that TableExists raises too. Other errors go on unchanged.
    if (e.MySQLErrorCode() == kNoSuchTable) throw EMySQLException::Status(DBIERR_NOSUCHTABLE, TableName);
    throw;
  }
  const Integer n = q->FieldCount();
  if (n <= 0) return;
  Fields.resize(static_cast<size_t>(n));
  q->GetFieldDescs(Fields.data());
}

// Answers by returning or raising: a plain return means the table is there, DBIERR_NOSUCHTABLE
// that it is not. It reads the full list, views included, and compares names without regard to
// case. No pattern is passed, so an underscore in TableName does not act as a wildcard.
void TNativeConnect::TableExists(const String& TableName) {
  TStringList list;
  TableList(String(), true, &list);
  for (Integer i = 0; i < list.Count(); ++i)
    if (AnsiSameText(list.Strings(i), TableName)) return;
  throw EMySQLException::Status(DBIERR_NOSUCHTABLE, TableName);
}

// Builds the definition of one column for CREATE TABLE in a fixed order: quoted name, type, NULL
// or NOT NULL, then the auto-increment part. A required 32-bit auto-increment field id gives `id`
// INTEGER NOT NULL AUTO_INCREMENT PRIMARY KEY. With NoPrimaryKey set, the last two words are left
// out.
String BDETOMySQLStr(TMySQLField* Field, bool NoPrimaryKey, TNativeConnect* Connect) {
  const FLDDesc& d = Field->FDesc;
  const String name = QuoteIdentifier(d.szName);
  const String units1 = std::to_string(d.iUnits1);
  String s;
  switch (d.iFldType) {
    case fldZSTRING:
      // VARCHAR needs both a connection and its option; without a connection the column is CHAR.
      s = name + (Connect != nullptr && Connect->FDatasetOptions.Contains(mdsoFTStringAsVarchar)
                      ? " VARCHAR("
                      : " CHAR(") +
          units1 + ")";
      break;
    case fldDATE: s = name + " DATE"; break;
    case fldBLOB: s = name + (d.iSubType == fldstMEMO ? " TEXT" : " BLOB"); break;
    case fldBOOL: s = name + " ENUM('Y','N')"; break;
    case fldINT16: s = name + " SMALLINT"; break;
    case fldINT32: s = name + " INTEGER"; break;
    case fldFLOAT: s = name + " DOUBLE"; break;
    case fldBCD:
    case fldFMTBCD:
      // iUnits1 is the total number of digits and iUnits2 the digits after the point: 10 and 2
      // give DECIMAL(10,2).
      s = name + " DECIMAL(" + units1 + "," + std::to_string(d.iUnits2) + ")";
      break;
    case fldBYTES: s = name + " BINARY(" + units1 + ")"; break;
    case fldVARBYTES: s = name + " VARBINARY(" + units1 + ")"; break;
    case fldTIME: s = name + " TIME"; break;
    case fldTIMESTAMP: s = name + " DATETIME"; break;
    case fldUINT16: s = name + " SMALLINT UNSIGNED"; break;
    case fldUINT32: s = name + " INTEGER UNSIGNED"; break;
    case fldINT64: s = name + " BIGINT"; break;
    case fldUINT64: s = name + " BIGINT UNSIGNED"; break;
    default: break;
  }
  s += Field->FValCheck.bRequired != 0 ? " NOT NULL" : " NULL";
  const bool integer = d.iFldType == fldINT32 || d.iFldType == fldUINT32 ||
                       d.iFldType == fldINT64 || d.iFldType == fldUINT64;
  // The server accepts an AUTO_INCREMENT column only if it is a key, hence the key in the column
  // itself. A caller that passes NoPrimaryKey has to define the key elsewhere in its statement.
  if (integer && d.iSubType == fldstAUTOINC)
    s += NoPrimaryKey ? " AUTO_INCREMENT" : " AUTO_INCREMENT PRIMARY KEY";
  return s;
}

// Turns the descriptors into temporary field objects, has BDETOMySQLStr write a definition for
// each and sends them as one CREATE TABLE statement.
void TNativeConnect::CreateTable(bool /*Overwrite*/, CRTblDesc& TableDesc) {
  TMySQLFields fields(nullptr);
  for (Integer i = 0; i < TableDesc.iFldCount; ++i) {
    FLDDesc d = TableDesc.pfldDesc[i];
    // Fields are numbered from 1 by position, whatever number the descriptor carried. The checks
    // are matched on the same number, so a check with iFldNum 3 goes to pfldDesc[2]. If several
    // checks name one field, the first is used.
    d.iFldNum = i + 1;
    // A validity check belongs to the field it names, wherever it stands.
    VCHKDesc check;
    for (Integer k = 0; TableDesc.pvchkDesc != nullptr && k < TableDesc.iValChkCount; ++k) {
      if (TableDesc.pvchkDesc[k].iFldNum == static_cast<DBIULong>(i + 1)) {
        check = TableDesc.pvchkDesc[k];
        break;
      }
    }
    // The new field enters itself in fields, where the loop below finds it through Count and
    // Items; that is why the pointer is not kept here.
    new TMySQLField(&fields, d, check, 0);
  }
  String sql = "CREATE TABLE " + QuoteIdentifier(TableDesc.szTblName) + " ( ";
  for (Integer i = 0; i < fields.Count(); ++i) {
    if (i > 0) sql += ", ";
    sql += BDETOMySQLStr(static_cast<TMySQLField*>(fields.Items(i)), false, this);
  }
  sql += ")";
  if (!RunAndDiscard(sql)) CheckResult();
}

// With a cursor given, the work is done through it and TableName is not used; the cursor stays the
// caller's. Without one, a cursor on TableName is opened for this call alone. AddIndex and
// DeleteIndex follow the same scheme.
void TNativeConnect::EmptyTable(TNativeDataSet* hCursor, const String& TableName) {
  if (hCursor != nullptr) {
    hCursor->EmptyTable();
    return;
  }
  // The temporary cursor goes also when its open or the statement raises.
  InternalConnect();
  std::unique_ptr<TNativeDataSet> c(new TNativeDataSet(this, Tables.get(), TableName, String(), 0,
                                                       0, -1, nullptr, false, 0, true, nullptr));
  c->OpenTable();
  c->EmptyTable();
}

void TNativeConnect::AddIndex(TNativeDataSet* hCursor, const String& TableName,
                              const TIndexDef& IndexDef) {
  if (hCursor != nullptr) {
    hCursor->AddIndex(IndexDef);
    return;
  }
  // The structure is enough to name the columns: no rows are read.
  InternalConnect();
  std::unique_ptr<TNativeDataSet> c(new TNativeDataSet(this, Tables.get(), TableName, String(), 0,
                                                       0, 0, nullptr, false, 0, true, nullptr));
  c->OpenTable();
  // AddIndex on the cursor needs it open, as its column descriptions come from OpenTable.
  c->AddIndex(IndexDef);
}

// IndexId matters only when a temporary cursor is made, where it is handed over together with the
// index name. A given cursor is asked to drop the index by name.
void TNativeConnect::DeleteIndex(TNativeDataSet* hCursor, const String& TableName,
                                 const String& IndexName, Word IndexId) {
  if (hCursor != nullptr) {
    hCursor->DeleteIndex(IndexName, String());
    return;
  }
  InternalConnect();
  std::unique_ptr<TNativeDataSet> c(new TNativeDataSet(this, Tables.get(), TableName, IndexName,
                                                       IndexId, 0, -1, nullptr, false, 0, true,
                                                       nullptr));
  c->OpenTable();
  c->DeleteIndex(IndexName, String());
}

// ---- engine calls ---------------------------------------------------------------------------

DBIResult TMySQLEngine::GetDatabases(hDBIDb hDb, const String& Pattern, TStrings* List) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->DatabaseList(Pattern, List);
  });
}

DBIResult TMySQLEngine::OpenTableList(hDBIDb hDb, const String& Pattern, bool IncludeViews,
                                      TStrings* List) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->TableList(Pattern, IncludeViews, List);
  });
}

DBIResult TMySQLEngine::OpenTableEnginesList(hDBIDb hDb, const TStrings* Tables, TStrings* Engines) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->TableEnginesList(Tables, Engines);
  });
}

DBIResult TMySQLEngine::OpenSPList(hDBIDb hDb, TStrings* List) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->SPList(List);
  });
}

DBIResult TMySQLEngine::OpenRoutinesList(hDBIDb hDb, const String& Pattern,
                                         TMySQLInternalSelectRoutinesType SelectType,
                                         TStrings* List) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->GetRoutinesList(Pattern, SelectType, List);
  });
}

DBIResult TMySQLEngine::GetRoutineParams(hDBIDb hDb, const String& RoutineName, TStringList* List,
                                         TMySQLInternalRoutineType RoutineType) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->GetRoutineParams(RoutineName, List, RoutineType);
  });
}

// Pass the same hDb here and to GetSPParamVariables: the variables live in the session of that
// connection and can't be seen from another.
DBIResult TMySQLEngine::SetSPParamVariables(hDBIDb hDb, const String& RoutineName, TParams* Params) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->SetSPParamVariables(RoutineName, Params);
  });
}

DBIResult TMySQLEngine::GetSPParamVariables(hDBIDb hDb, const String& RoutineName, TParams* Params) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->GetSPParamVariables(RoutineName, Params);
  });
}

DBIResult TMySQLEngine::GetCharsetList(hDBIDb hDb, TStrings* List) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->GetCharsetList(List);
  });
}

DBIResult TMySQLEngine::GetCollationList(hDBIDb hDb, TStrings* List, const String& CharSet) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->GetCollationList(List, CharSet);
  });
}

DBIResult TMySQLEngine::OpenFieldList(hDBIDb hDb, const String& TableName, TFieldDescList& Fields) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->OpenFieldList(TableName, Fields);
  });
}

// TableExists on the connection returns nothing and reports a missing table by raising, so the
// answer reaches the caller through the DBIResult of Guarded.
DBIResult TMySQLEngine::TableExists(hDBIDb hDb, const String& TableName) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->TableExists(TableName);
  });
}

DBIResult TMySQLEngine::CreateTable(hDBIDb hDb, bool Overwrite, CRTblDesc& TableDesc) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->CreateTable(Overwrite, TableDesc);
  });
}

// The cast is unchecked, so hCursor has to be a TNativeDataSet or null. Null stays null through
// the cast and selects the temporary cursor on TableName. The same holds for the two index calls
// below.
DBIResult TMySQLEngine::EmptyTable(hDBIDb hDb, hDBICur hCursor, const String& TableName) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->EmptyTable(static_cast<TNativeDataSet*>(hCursor), TableName);
  });
}

DBIResult TMySQLEngine::AddIndex(hDBIDb hDb, hDBICur hCursor, const String& TableName,
                                 const TIndexDef& IndexDef) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->AddIndex(static_cast<TNativeDataSet*>(hCursor), TableName, IndexDef);
  });
}

DBIResult TMySQLEngine::DeleteIndex(hDBIDb hDb, hDBICur hCursor, const String& TableName,
                                    const String& IndexName, Word IndexId) {
  return Guarded([&] {
    SetDatabase(hDb);
    Database()->DeleteIndex(static_cast<TNativeDataSet*>(hCursor), TableName, IndexName, IndexId);
  });
}

}  // namespace tarn
