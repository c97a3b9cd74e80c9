// The write-back statements of the cursor: INSERT, UPDATE, DELETE and the
// single-row refresh SELECT built from record buffers, the table and the
// columns they name, the SQL literal of each slot, and the columns that
// identify a row.
//
// Slots hold the server's own bytes for text; a literal decodes them with
// the connection's codec and escapes them for the session that runs the
// statement (the connection's main client), so that the value the server
// stores is the value the slot holds.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/TarnTypes.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "client/uWyreSHA2.h"
#include "engine/TarnAccess.h"
#include "engine/TarnAccess_Codec.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

namespace {

bool IsBoolEnum(const TMySQLField& F) { return CodecIndex(F, F.GetLocalType()) == vcBooleanEnum; }

}  // namespace

// ---- table and columns ----------------------------------------------------------------------

namespace {
bool OfATable(const TMySQLFieldDef& D) { return !D.org_table.empty() && !D.isInternalCalc; }
}  // namespace

bool TQueryTable::Holds(const TMySQLFieldDef& D) const {
  return Column != nullptr && OfATable(D) && D.Table == Column->Table &&
         D.org_table == Column->org_table &&
         D.db == Column->db;
}

TQueryTable QueryTable(const std::vector<TMySQLFieldDef>& Fields, const String& FromTable) {
  const std::vector<String> named = IdentifierParts(FromTable);
  return QueryTable(Fields, named.size() > 1 ? named[named.size() - 2] : String(), named.back());
}

TQueryTable QueryTable(const std::vector<TMySQLFieldDef>& Fields, const String& FromDb,
                       const String& FromName) {
  TQueryTable q;
  q.FromName = FromName;
  q.FromDb = FromDb;
  for (const TMySQLFieldDef& d : Fields) {
    if (!OfATable(d) || q.FromName.empty()) continue;
    if ((d.org_table == q.FromName || d.Table == q.FromName) && (q.FromDb.empty() ||
        d.db == q.FromDb)) {
      q.Column = &d;
      return q;
    }
  }
  for (const TMySQLFieldDef& d : Fields) {
    if (!OfATable(d)) continue;
    if (q.Column == nullptr) {
      q.Column = &d;
    } else if (d.Table != q.Column->Table || d.org_table != q.Column->org_table ||
        d.db != q.Column->db) {
      q.Column = nullptr;
      break;
    }
  }
  return q;
}

String TNativeDataSet::GetCommonTable(std::vector<bool>* Columns) {
  TMysqlResult* r = FStatement.get();
  const Integer n = r != nullptr ? r->fFieldsCount : 0;
  if (Columns != nullptr) Columns->assign(static_cast<size_t>(n), false);
  if (r == nullptr) return String();
  if (SQLQuery.empty()) {
    if (Columns != nullptr)
      for (Integer i = 0; i < n; ++i) (*Columns)[static_cast<size_t>(i)] = OfATable(r->fFields[static_cast<size_t>(i)]);
    return QualifiedTableName();
  }
  TCommonTableCache& c = FCommonTable;
  if (c.SQL != SQLQuery) {
    const std::vector<String> named = IdentifierParts(GetTable(SQLQuery));
    c.FromDb = named.size() > 1 ? named[named.size() - 2] : String();
    c.FromName = named.back();
    c.SQL = SQLQuery;
  }
  const TQueryTable q = QueryTable(r->fFields, c.FromDb, c.FromName);
  if (q.Column == nullptr) return String();
  if (Columns != nullptr)
    for (Integer i = 0; i < n; ++i) (*Columns)[static_cast<size_t>(i)] = q.Holds(r->fFields[static_cast<size_t>(i)]);
  if (!c.Quoted || c.Db != q.Column->db || c.Table != q.Column->org_table) {
    c.Reference = QuoteTableReference(q.Column->db, q.Column->org_table);
    c.Db = q.Column->db;
    c.Table = q.Column->org_table;
    c.Quoted = true;
  }
  return c.Reference;
}

String TNativeDataSet::GetSQLField(TMySQLField* Field) {
  const TMySQLFieldDef* d = GetFieldInfo(Field->FDesc.iFldNum - 1);
  String name = QuoteIdentifier(d != nullptr &&
      !d->org_name.empty() ? d->org_name : Field->GetFieldName());
  if (FOnGetSQLFldName) FOnGetSQLFldName(this, name);
  return name;
}

bool TNativeDataSet::AllowSQLField(TMySQLField* Field) {
  bool allow = true;
  if (FOnCheckSQLField) {
    const TMySQLFieldDef* d = GetFieldInfo(Field->FDesc.iFldNum - 1);
    FOnCheckSQLField(this, QuoteIdentifier(d != nullptr && !d->org_name.empty() ? d->org_name
                                                                           : Field->GetFieldName()),
                     allow);
  }
  return allow;
}

// ---- literals -------------------------------------------------------------------------------

// The SQL literal of a bound field that is not NULL. Insert writes a SET as
// its bit mask.
static String FieldLiteral(TNativeDataSet& DS, TMySQLField* F, bool Insert,
                           const TLiteralContext& C) {
  const uint8_t* v = F->FieldValue() + 1;
  const Word t = F->GetLocalType();
  const TMySQLFieldDef* def = DS.GetFieldInfo(F->FDesc.iFldNum - 1);
  const Cardinal decimals = def != nullptr ? def->Decimals : 0;
  if (F->FDesc.iFldType == fldBLOB) {
    // An empty value is '' (x'' for binary), never NULL.
    TBytes* stream = DS.BlobStream(F);
    const uint8_t* data = stream != nullptr ? stream->data() : nullptr;
    const size_t size = stream != nullptr ? stream->size() : 0;
    if (size > F->FLocalSize) MySQLexceptionMsg(DS.FConnect, SBLOBDatasizeOverflow);
    if (F->FDesc.iSubType == fldstMEMO)
      return C.Writer->Text(std::string_view(reinterpret_cast<const char*>(data), size), lpColumn);
    return C.Writer->Bytes(data, size);
  }
  TLiteralContext c = C;
  c.Insert = Insert;
  c.Decimals = decimals;
  return CodecOf(*F, t).Literal(*F, v, c);
}

// ---- keys and conditions ---------------------------------------------------------------------

void TNativeDataSet::GetKeys(std::vector<Integer>& Keys, bool& Identifying) {
  Keys.clear();
  Identifying = false;
  TMySQLFields* fields = GetNativeFields();
  if (fields == nullptr) return;
  std::vector<bool> columns;
  GetCommonTable(&columns);
  const Integer key = WriteKeyIndex();
  if (TMySQLIndex* idx = key != -1 ? GetIndexDescs()->GetIndex(key) : nullptr) {
    bool all = true;
    for (Word i = 0; i < idx->FDesc.iFldsInKey; ++i) {
      const Integer f = idx->FDesc.aiKeyFld[i];
      all = all && f >= 1 && f <= FieldCount() && columns[static_cast<size_t>(f - 1)];
      Keys.push_back(f);
    }
    // A key of the table written, every column of it in the result.
    if (all) {
      Identifying = true;
      return;
    }
    Keys.clear();
  }
  const Integer n = FieldCount();
  for (Integer i = 1; i <= n; ++i) {
    const TMySQLField* f = fields->GetField(i);
    if (columns[static_cast<size_t>(i - 1)] && !f->FDesc.bCalcField && !f->FDesc.isInternalCalc)
      Keys.push_back(i);
  }
}

namespace {

constexpr size_t kDigestAbove = 1024;

String LowerAscii(String S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return S;
}

String CanonicalCharset(const String& Name) {
  const String n = LowerAscii(Name);
  return n == "utf8" ? String("utf8mb3") : n;
}

// A connection that every column's characters reach as themselves.
bool CarriesEverything(const String& Connection) {
  const String conn = CanonicalCharset(Connection);
  return conn == "utf8mb4" || conn == "binary";
}

// Whether every character of a column in character set Column reaches a
// connection in Connection as itself: only then is a '?' read a '?' stored.
bool CarriesWhole(const String& Connection, const String& Column) {
  const String conn = CanonicalCharset(Connection);
  const String col = CanonicalCharset(Column);
  if (CarriesEverything(conn)) return true;
  if (conn.empty() || col.empty()) return false;
  if (conn == col || col == "ascii") return true;
  if (conn == "utf8mb3") {
    // Sets of the Basic Multilingual Plane only.
    if (col == "ucs2") return true;
    const TTextCodec* codec = TTextCodec::ForServerCharset(col);
    return codec != nullptr && !codec->IsUtf8() && col != "binary";
  }
  return false;
}

String HexDigest(std::string_view Bytes) {
  static const char hex[] = "0123456789abcdef";
  const TBytes d = TMySHA256().Calculate(Bytes.data(), Bytes.size());
  String s;
  for (uint8_t b : d) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

[[noreturn]] void RaiseNotExact(const TMySQLField& F) {
  throw EMySQLException::Status(
      DBIERR_NOTSUPPORTED,
      Format("The row cannot be identified: column \"%s\" cannot be compared exactly", F.GetFieldName()));
}

}  // namespace

const TNativeDataSet::TTableColumns& TNativeDataSet::TableColumns(const String& Table) {
  if (Table == FTableColumnsOf && FTableColumns.Read) return FTableColumns;
  FTableColumns = TTableColumns();
  FTableColumnsOf = Table;
  ReleaseFetchCopy();
  IRowSource* src = FStatement && FStatement->FHandle != nullptr ? FStatement->FHandle
                    : FConnect != nullptr                        ? FConnect->FHandle.get()
                                                                 : nullptr;
  std::unique_ptr<TMysqlResult> r =
      src != nullptr ? src->StoredQuery("SHOW FULL COLUMNS FROM " + Table) : nullptr;
  const Integer name = r ? r->FieldIndexByName("Field", false) : -1;
  const Integer coll = r ? r->FieldIndexByName("Collation", false) : -1;
  if (name < 0 || coll < 0) return FTableColumns;
  auto text = [&](Integer Col) {
    const uint8_t* v = r->FieldValue(Col);
    if (v == nullptr) return String();
    return src->GetUtf8Used() ? String(reinterpret_cast<const char*>(v + 4), ReadInt32(v))
                              : src->GetCodec().Decode(v + 4, ReadInt32(v));
  };
  for (r->First(); !r->Eof(); r->Next()) {
    const String column = text(name);
    // A collation name begins with its character set's.
    const String collation = text(coll);
    FTableColumns.Names.push_back(column);
    FTableColumns.Charsets[AnsiUpperCase(column)] = collation.substr(0, collation.find('_'));
  }
  FTableColumns.Read = !FTableColumns.Names.empty();
  return FTableColumns;
}

namespace {

struct TCondition {
  String Text;
  bool Identifying = false;
};

// The column of the table that field F reads.
String ColumnName(TNativeDataSet& DS, TMySQLField* F) {
  const TMySQLFieldDef* def = DS.GetFieldInfo(F->FDesc.iFldNum - 1);
  return def != nullptr && !def->org_name.empty() ? def->org_name : F->GetFieldName();
}

// Rows alike in the columns read may differ in one not read: every column of
// the table must be in the result.
void CheckEveryColumnRead(TNativeDataSet& DS, const String& Table) {
  const TNativeDataSet::TTableColumns& t = DS.TableColumns(Table);
  if (!t.Read)
    throw EMySQLException::Status(
        DBIERR_NOTSUPPORTED, Format("The row cannot be identified: the columns of %s cannot be read", Table));
  std::vector<bool> member;
  DS.GetCommonTable(&member);
  std::vector<String> read;
  TMySQLFields* fields = DS.GetNativeFields();
  for (Integer i = 1; i <= DS.FieldCount(); ++i)
    if (member[static_cast<size_t>(i - 1)]) read.push_back(AnsiUpperCase(ColumnName(DS, fields->GetField(i))));
  for (const String& c : t.Names)
    if (std::find(read.begin(), read.end(), AnsiUpperCase(c)) == read.end())
      throw EMySQLException::Status(
          DBIERR_NOTSUPPORTED, Format("The row cannot be identified: column \"%s\" is not read", c));
}

// The bytes of the value as read: a blob's from the current row, else the slot's.
std::string_view ReadBytes(TNativeDataSet& DS, TMySQLField* F) {
  if (F->FDesc.iFldType != fldBLOB) return SlotText(*F, F->FieldValue() + 1);
  const uint8_t* v = DS.FStatement ? DS.FStatement->FieldValue(F->FDesc.iFldNum - 1) : nullptr;
  if (v == nullptr) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
}

// The exact comparison of a column of a row found by all its columns: text
// byte for byte in the connection's character set, long values by digest;
// none for a value that cannot be compared exactly.
std::optional<String> ExactComparison(TNativeDataSet& DS, TMySQLField* F, const String& Col,
                                      const TLiteralContext& C, const String& Table) {
  const Word t = F->GetLocalType();
  const TMySQLFieldDef* def = DS.GetFieldInfo(F->FDesc.iFldNum - 1);
  const bool blob = F->FDesc.iFldType == fldBLOB;
  if (t == MYSQL_TYPE_FLOAT && !blob) return std::nullopt;
  if (HasClock(t) && def != nullptr && def->Decimals > 3) {
    // The slot keeps milliseconds; the row keeps the server's own text.
    const uint8_t* v = DS.FStatement ? DS.FStatement->FieldValue(F->FDesc.iFldNum - 1) : nullptr;
    if (v == nullptr) return std::nullopt;
    return Col + "=" +
           C.Writer->Text(std::string_view(reinterpret_cast<const char*>(v + 4), ReadInt32(v)), lpColumn);
  }
  const bool memo = blob && F->FDesc.iSubType == fldstMEMO;
  const bool text = memo || (!blob && IsTextType(t) && !IsBinaryText(*F) && !IsBoolEnum(*F));
  if (blob && !memo) {
    const std::string_view b = ReadBytes(DS, F);
    if (b.size() > kDigestAbove) return "SHA2(" + Col + ", 256)='" + HexDigest(b) + "'";
    if (b.empty()) return Col + "=''";
    return Col + "=" + C.Writer->Bytes(b);
  }
  if (!text) return Col + "=" + FieldLiteral(DS, F, false, C);
  const std::string_view b = ReadBytes(DS, F);
  const String cs = DS.FConnect != nullptr ? DS.FConnect->ResultsCharacterSetName() : String();
  // The set's name goes into the statement as it stands: a name only.
  if (cs.empty() || !std::all_of(cs.begin(), cs.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               ch == '_';
      }))
    return std::nullopt;
  // The server reads a character the connection cannot carry as '?'.
  if (b.find('?') != std::string_view::npos && !CarriesEverything(cs)) {
    const auto& charsets = DS.TableColumns(Table).Charsets;
    const auto it = charsets.find(AnsiUpperCase(ColumnName(DS, F)));
    if (it == charsets.end() || !CarriesWhole(cs, it->second)) return std::nullopt;
  }
  const String converted = "BINARY CONVERT(" + Col + " USING " + cs + ")";
  if (b.size() > kDigestAbove) return "SHA2(" + converted + ", 256)='" + HexDigest(b) + "'";
  return converted + "=" + QuotedText(b, C);
}

// Whether a changed text field holds again the value read into Old, in a
// column the connection cannot carry whole: the value read has the '?' the
// server put for each character it could not convert, and writing it back
// would store them.
bool AssignedAsRead(TNativeDataSet& DS, TMySQLField* F, Pointer Old, Pointer Rec,
                    const String& Table) {
  const bool blob = F->FDesc.iFldType == fldBLOB;
  const bool memo = blob && F->FDesc.iSubType == fldstMEMO;
  const Word t = F->GetLocalType();
  if (Old == nullptr || F->GetNull() || (blob && !memo) ||
      (!blob && (!IsTextType(t) || IsBinaryText(*F) || IsBoolEnum(*F))))
    return false;
  std::string_view now;
  if (memo) {
    // A memo's value is its written stream, its value read the row's (as UTF-8 both).
    const TBytes* stream = DS.BlobStream(F);
    if (stream == nullptr) return false;
    now = std::string_view(reinterpret_cast<const char*>(stream->data()), stream->size());
  } else {
    now = SlotText(*F, F->FieldValue() + 1);
  }
  F->SetBuffer(static_cast<uint8_t*>(Old));
  const bool same = !F->GetNull() &&
                    (memo ? DS.BlobRowData(F) : SlotText(*F, F->FieldValue() + 1)) == now;
  F->SetBuffer(static_cast<uint8_t*>(Rec));
  if (!same) return false;
  const String cs = DS.FConnect != nullptr ? DS.FConnect->ResultsCharacterSetName() : String();
  if (CarriesEverything(cs)) return false;
  // A column whose set is not known is taken as one the connection cannot carry.
  const auto& charsets = DS.TableColumns(Table).Charsets;
  const auto it = charsets.find(AnsiUpperCase(ColumnName(DS, F)));
  return it == charsets.end() || !CarriesWhole(cs, it->second);
}

}  // namespace

// Strict for a write: a row that cannot be identified exactly raises. A
// refresh, which writes nothing, leaves out what it cannot compare.
static TCondition BuildCondition(TNativeDataSet& DS, Pointer Buff, const TLiteralContext& C,
                                 bool Strict) {
  TCondition cond;
  std::vector<Integer> keys;
  DS.GetKeys(keys, cond.Identifying);
  TMySQLFields* fields = DS.GetNativeFields();
  const String table = cond.Identifying ? String() : DS.GetCommonTable();
  if (!cond.Identifying && Strict) CheckEveryColumnRead(DS, table);
  for (Integer k : keys) {
    TMySQLField* f = fields->GetField(k);
    f->SetBuffer(static_cast<uint8_t*>(Buff));
    if (!DS.AllowSQLField(f)) {
      // A key column left out would widen the write to other rows.
      if (cond.Identifying)
        throw EMySQLException::Status(
            DBIERR_NOTSUPPORTED,
            Format("Key field \"%s\" cannot be left out of the row's condition", f->GetFieldName()));
      continue;
    }
    const String col = DS.GetSQLField(f);
    String term;
    if (f->GetNull()) {
      // A zero date that the cursor shows as NULL is stored as the zero value.
      term = IsNOTNULL(DS.GetFieldInfo(k - 1)) ? col + "=''" : col + " IS NULL";
    } else if (cond.Identifying) {
      term = col + "=" + FieldLiteral(DS, f, false, C);
    } else if (std::optional<String> exact = ExactComparison(DS, f, col, C, table)) {
      term = std::move(*exact);
    } else if (Strict) {
      RaiseNotExact(*f);
    } else {
      continue;
    }
    if (!cond.Text.empty()) cond.Text += " AND ";
    cond.Text += term;
  }
  return cond;
}

// ---- statements -----------------------------------------------------------------------------

namespace {

TLiteralContext ContextOf(TNativeDataSet& DS) {
  TNativeConnect* c = DS.FConnect;
  if (c == nullptr) throw EMySQLException::Status(DBIERR_INVALIDHNDL);
  const TLiteralWriter& w = c->Literals();
  return {DS.TextIsUtf8(), DS.TextCodec(), &w, c->ServerVersion()};
}

[[noreturn]] void RaiseNotWritable(const TMySQLField& F) {
  throw EMySQLException::Status(
      DBIERR_TABLEREADONLY,
      Format("Field \"%s\" cannot be written: it is not a column of the table written", F.GetFieldName()));
}

[[noreturn]] void RaiseNotIdentified() {
  throw EMySQLException::Status(DBIERR_NOTSUPPORTED,
                                "The row cannot be identified: no key and no comparable column");
}

}  // namespace

String TNativeDataSet::GetInsertSQL(const String& Table, Pointer RecBuff) {
  TMySQLFields* fields = GetNativeFields();
  if (fields == nullptr || RecBuff == nullptr) return String();
  if (Table.empty()) throw EMySQLException::Status(DBIERR_TABLEREADONLY, "No table to write");
  std::vector<bool> columns;
  GetCommonTable(&columns);
  const TLiteralContext ctx = ContextOf(*this);
  String names, values;
  const Integer n = FieldCount();
  for (Integer i = 1; i <= n; ++i) {
    TMySQLField* f = fields->GetField(i);
    if (f->FDesc.isInternalCalc) continue;
    f->SetBuffer(static_cast<uint8_t*>(RecBuff));
    // NULL fields are left to the server, which fills them (defaults included).
    if (f->GetNull()) continue;
    if (!columns[static_cast<size_t>(i - 1)]) RaiseNotWritable(*f);
    if (!AllowSQLField(f)) continue;
    if (!names.empty()) {
      names += ", ";
      values += ", ";
    }
    names += GetSQLField(f);
    values += FieldLiteral(*this, f, true, ctx);
  }
  // Even without a listed column the row is sent: the server fills it or refuses.
  return "INSERT INTO " + Table + " (" + names + ") VALUES (" + values + ")";
}

String TNativeDataSet::GetUpdateSQL(const String& Table, Pointer OldBuff, Pointer RecBuff) {
  TMySQLFields* fields = GetNativeFields();
  if (fields == nullptr || RecBuff == nullptr) return String();
  std::vector<bool> columns;
  GetCommonTable(&columns);
  const TLiteralContext ctx = ContextOf(*this);
  String list;
  const Integer n = FieldCount();
  for (Integer i = 1; i <= n; ++i) {
    TMySQLField* f = fields->GetField(i);
    if (f->FDesc.isInternalCalc) continue;
    f->SetBuffer(static_cast<uint8_t*>(RecBuff));
    if (!f->GetChanged()) continue;
    if (!columns[static_cast<size_t>(i - 1)]) RaiseNotWritable(*f);
    if (!AllowSQLField(f)) continue;
    if (AssignedAsRead(*this, f, OldBuff, RecBuff, Table)) continue;
    if (!list.empty()) list += ", ";
    list += GetSQLField(f) + (f->GetNull() ?
        String("=NULL") : "=" + FieldLiteral(*this, f, false, ctx));
  }
  if (list.empty()) return String();
  if (Table.empty()) throw EMySQLException::Status(DBIERR_TABLEREADONLY, "No table to write");
  const TCondition where = BuildCondition(*this, OldBuff != nullptr ? OldBuff : RecBuff, ctx, true);
  if (where.Text.empty()) RaiseNotIdentified();
  return "UPDATE " + Table + " SET " + list + " WHERE " + where.Text +
         (where.Identifying ? "" : " LIMIT 1");
}

String TNativeDataSet::GetDeleteSQL(const String& Table, Pointer RecBuff) {
  if (GetNativeFields() == nullptr || RecBuff == nullptr) return String();
  if (Table.empty()) throw EMySQLException::Status(DBIERR_TABLEREADONLY, "No table to write");
  const TCondition where = BuildCondition(*this, RecBuff, ContextOf(*this), true);
  if (where.Text.empty()) RaiseNotIdentified();
  return "DELETE FROM " + Table + " WHERE " + where.Text + (where.Identifying ? "" : " LIMIT 1");
}

String TNativeDataSet::GetRefreshRecordSQL(const String& Table, Pointer RecBuff) {
  TMySQLFields* fields = GetNativeFields();
  if (fields == nullptr || RecBuff == nullptr || Table.empty()) return String();
  std::vector<bool> columns;
  GetCommonTable(&columns);
  String list;
  const Integer n = FieldCount();
  for (Integer i = 1; i <= n; ++i) {
    TMySQLField* f = fields->GetField(i);
    if (!columns[static_cast<size_t>(i - 1)] || !AllowSQLField(f)) continue;
    if (!list.empty()) list += ", ";
    list += GetSQLField(f);
  }
  const TCondition where = BuildCondition(*this, RecBuff, ContextOf(*this), false);
  if (list.empty() || where.Text.empty()) return String();
  return "SELECT " + list + " FROM " + Table + " WHERE " + where.Text;
}

}  // namespace tarn
