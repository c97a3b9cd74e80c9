// The dump itself: settings, structure and rows of each table, read through
// the database's connection.
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "client/TarnCP.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient.h"
#include "client/uWyreClient_Codec.h"
#include "client/uWyreClient_Result.h"
#include "client/uWyreHelpers.h"
#include "datasets/TarnDbTables.h"
#include "engine/TarnAccess_Connect.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "services/TarnDump.h"

namespace tarn {

namespace {

bool FileExists(const String& Name) {
  struct stat st {};
  return ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Key columns whose text form compares on the server exactly as the column
// orders: the rows after a key can then be asked for by value. A string
// column flagged ENUM or SET orders by member number.
bool KeyComparesByText(const TMySQLFieldDef& F) {
  const TWireType& type = WireTypeOf(F.FieldType);
  return type.KeyComparesByText && (!IsCharacterString(type) || (F.Flags & (ENUM_FLAG | SET_FLAG)) == 0);
}

}  // namespace

// ---- entry points

bool TTarnDump::Execute() {
  if (FDatabase == nullptr)
    throw ETarnDumpError(Format("(%s) property Database is not set!", Name()));
  if (FSQLFile.empty()) FSQLFile = FDatabase->DatabaseName() + ".sql";
  std::unique_ptr<TFileStream> file;
  if (FRewriteFile || !FileExists(FSQLFile)) {
    file = std::make_unique<TFileStream>(FSQLFile, fmCreate | fmShareDenyWrite);
  } else {
    file = std::make_unique<TFileStream>(FSQLFile, fmOpenReadWrite | fmShareDenyWrite);
    file->Seek(0, soFromEnd);
  }
  DumpToStream(file.get());
  file.reset();
  if (OnFinish) OnFinish(this);
  return true;
}

void TTarnDump::DumpToStream(TStream* aStream) {
  if (aStream == nullptr)
    throw ETarnDumpError(Format("(%s) aStream argument is not valid TStream object", Name()));
  FStream = aStream;
  FOut.clear();
  FOut.reserve(kFlushSize + kFlushSize / 4);
  try {
    UnloadDb();
    Flush();
  } catch (...) {
    // What was made before the failure is written all the same.
    try {
      Flush();
    } catch (...) {
    }
    String().swap(FOut);
    FStream = nullptr;
    throw;
  }
  String().swap(FOut);
  FStream = nullptr;
}

// ---- queries

void TTarnDump::RunStatement(const String& SQL) { FDatabase->Execute(SQL, nullptr, false); }

TMysqlClient& TTarnDump::Client() const {
  TNativeConnect* h = FDatabase != nullptr ? FDatabase->Handle() : nullptr;
  if (h == nullptr || h->Handle() == nullptr)
    throw ETarnDumpError(Format("(%s) property Database is not set!", Name()));
  return *h->Handle();
}

std::unique_ptr<TMysqlResult> TTarnDump::StoredQuery(const String& SQL) const {
  bool ok = false;
  std::unique_ptr<TMysqlResult> r = Client().RunStatement(SQL, ok);
  return StoredReply(std::move(r), ok);
}

void TTarnDump::SendPageQuery(const String& SQL) const {
  // A failure stays with the client until PageReply reports it.
  Client().SendQuery(SQL);
}

std::unique_ptr<TMysqlResult> TTarnDump::PageReply() const {
  TMysqlClient& c = Client();
  bool ok = false;
  std::unique_ptr<TMysqlResult> r(c.QueryReply(true, ok));
  if (ok && !c.DiscardMoreResults()) ok = false;
  return StoredReply(std::move(r), ok);
}

std::unique_ptr<TMysqlResult> TTarnDump::StoredReply(std::unique_ptr<TMysqlResult> R, bool Ok) const {
  TMysqlClient& c = Client();
  std::unique_ptr<TMysqlResult> r = std::move(R);
  if (!Ok) throw EMySQLDatabaseError(static_cast<Integer>(c.GetLastErrorNo()), ResultText(c.GetLastError()));
  if (!r) {
    // A statement without rows where rows were expected: an empty result.
    TMysqlResult* empty = nullptr;
    c.CreateResultSet(empty);
    r.reset(empty);
  }
  return r;
}

String TTarnDump::ResultText(const String& Decoded) const {
  // The client decodes with the codec of the session's results, which it
  // follows: after the switch to UTF-8 results that is UTF-8 already.
  const TMysqlClient& c = Client();
  const TTextCodec& now = c.GetUtf8Used() ? TTextCodec::Utf8() : c.GetCodec();
  if (FResultsCharset.empty() || now.IsUtf8()) return Decoded;
  // Every wire codec maps each byte to a character of its own, so encoding
  // gives back the bytes that came, which are the UTF-8 text.
  const TBytes bytes = now.Encode(Decoded);
  return String(bytes.begin(), bytes.end());
}

String TTarnDump::CellText(TMysqlResult& R, Integer Col) const {
  uint8_t** row = nullptr;
  if (!R.RealCurrentRow(row, 0) || row == nullptr) return String();
  const uint8_t* v = R.FieldValue(row, Col);
  if (v == nullptr) return String();
  const Cardinal n = ReadInt32(v);
  if (FCodec == nullptr || FCodec->IsUtf8()) return String(reinterpret_cast<const char*>(v + 4), n);
  return FCodec->Decode(v + 4, n);
}

std::vector<String> TTarnDump::PrimaryKey(const String& Table) const {
  std::unique_ptr<TMysqlResult> r =
      StoredQuery("SHOW KEYS FROM " + Identifier(Table) + " WHERE Key_name = 'PRIMARY'");
  const Integer seqCol = r->FieldIndexByName("Seq_in_index", false);
  const Integer nameCol = r->FieldIndexByName("Column_name", false);
  std::vector<std::pair<Int64, String>> parts;
  if (seqCol < 0 || nameCol < 0) return {};
  for (Int64 i = 0; i < r->RecordCount(); ++i) {
    uint8_t** row = nullptr;
    if (!r->RealCurrentRow(row, i) || row == nullptr) break;
    const uint8_t* seq = r->FieldValue(row, seqCol);
    const uint8_t* name = r->FieldValue(row, nameCol);
    if (seq == nullptr || name == nullptr) return {};
    const String seqText(reinterpret_cast<const char*>(seq + 4), ReadInt32(seq));
    String nameText(reinterpret_cast<const char*>(name + 4), ReadInt32(name));
    if (FCodec != nullptr &&
        !FCodec->IsUtf8()) nameText = FCodec->Decode(name + 4, ReadInt32(name));
    parts.emplace_back(StrToInt64Def(seqText, 0), nameText);
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<String> names;
  for (auto& p : parts) names.push_back(std::move(p.second));
  return names;
}

// ---- the dump

void TTarnDump::UnloadDb() {
  if (FDatabase == nullptr)
    throw ETarnDumpError(Format("(%s) property Database is not set!", Name()));
  FDatabase->Connect();
  TMysqlClient& c = Client();
  FWireCodec = c.GetUtf8Used() ? &TTextCodec::Utf8() : &c.GetCodec();
  FCodec = FWireCodec;
  FServerVersion = FDatabase->GetIntServerVersion();
  // The file is read by its restoring session, whose mode its header sets:
  // backslash escapes on, so no raw zero byte or CR goes into it.
  FNoBackslashEscapes = false;

  if (BeforeDump) {
    Flush();
    BeforeDump(this);
  }

  if (FServerVersion < 40101) {
    UnloadSession();
    return;
  }
  // What SHOW CREATE gives follows the session's SQL mode (quotes, table and
  // column options, type names) and sql_quote_show_create: the dump reads it
  // under the mode its file announces, with names quoted, so that the file
  // restores in that mode. Both are set back at the end and after a failure.
  String oldMode;
  bool oldQuoteNames = true;
  {
    std::unique_ptr<TMysqlResult> r = StoredQuery("SELECT @@SESSION.sql_mode, @@SESSION.sql_quote_show_create");
    oldMode = CellText(*r, 0);
    oldQuoteNames = CellText(*r, 1) != "0";
  }
  StoredQuery("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO', sql_quote_show_create = 1");
  // The escaping of the dump's own statements and of its rows is that of its mode.
  FNoBackslashEscapes = c.GetNoBackslashEscapes();
  auto restoreMode = [&]() {
    String sql = "SET SESSION sql_mode = ";
    AppendQuoted(sql, oldMode.data(), oldMode.size(), FNoBackslashEscapes);
    sql += oldQuoteNames ? ", sql_quote_show_create = 1" : ", sql_quote_show_create = 0";
    StoredQuery(sql);
    FNoBackslashEscapes = c.GetNoBackslashEscapes();
  };

  // The server converts text to the results' character set before sending
  // it, and puts '?' for what that set cannot carry: the dump reads utf8mb4,
  // whatever the connection's set. The statements go to the client itself,
  // so that the connection's codec stays that of its character set: the
  // client sends in it, and the dump reads the results as UTF-8.
  bool oldNull = false;
  String oldResults;
  bool resultsSet = false;
  auto restoreResults = [&]() {
    FResultsCharset.clear();
    FCodec = FWireCodec;
    String sql = "SET SESSION character_set_results = ";
    if (oldNull)
      sql += "NULL";
    else
      sql += c.Literals().Name(oldResults);
    StoredQuery(sql);
  };
  // Both are set back, the mode even when the character set fails; the first failure is reported.
  auto restore = [&]() {
    std::exception_ptr failure;
    if (resultsSet) {
      try {
        restoreResults();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    try {
      restoreMode();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
  };
  try {
    {
      std::unique_ptr<TMysqlResult> r = StoredQuery("SELECT @@SESSION.character_set_results");
      uint8_t** row = nullptr;
      const uint8_t* v = r->RealCurrentRow(row, 0) &&
          row != nullptr ? r->FieldValue(row, 0) : nullptr;
      oldNull = v == nullptr;
      if (v != nullptr) oldResults = String(reinterpret_cast<const char*>(v + 4), ReadInt32(v));
    }
    // Servers before utf8mb4 have no 4-byte characters.
    const String set = FServerVersion >= 50503 ? "utf8mb4" : "utf8";
    resultsSet = true;
    StoredQuery("SET SESSION character_set_results = " + set);
    FResultsCharset = set;
    FCodec = &TTextCodec::Utf8();
    UnloadSession();
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The dump's own failure is the one to report.
    }
    throw;
  }
  restore();
}

void TTarnDump::UnloadSession() {
  const String& D = FDelimiter;
  // The database the session is in, which SelectDB may have changed since
  // the component's name was set; none when the session has none.
  String dbName;
  {
    std::unique_ptr<TMysqlResult> r = StoredQuery("SELECT DATABASE()");
    dbName = CellText(*r, 0);
  }
  if (FIncludeHeader) WriteHeader(FDatabase->Host(), dbName, FDatabase->Handle()->GetServerInfo());

  WriteLnToStream(Format("/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */%s", D));
  WriteLnToStream(Format("/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */%s", D));
  WriteLnToStream(Format("/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */%s", D));
  // The dump is UTF-8 whatever the connection's character set.
  WriteLnToStream(Format("/*!40101 SET NAMES %s */%s", "utf8mb4", D));
  WriteLnToStream(Format("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */%s", D));
  WriteLnToStream(Format("/*!40103 SET TIME_ZONE='+00:00' */%s", D));
  if (FDisableUniqueChecks)
    WriteLnToStream(Format("/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */%s", D));
  if (FDisableKeys)
    WriteLnToStream(
        Format("/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */%s", D));
  WriteLnToStream(Format("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */%s", D));
  WriteLine();

  if (FUseCreateDb) Init_dumping(dbName);

  // TIMESTAMP values are read in UTC, as the dump tells the restore to write them.
  String oldZone;
  {
    std::unique_ptr<TMysqlResult> z = StoredQuery("SELECT @@SESSION.TIME_ZONE");
    oldZone = CellText(*z, 0);
  }
  RunStatement("SET SESSION TIME_ZONE = '+00:00'");
  auto restoreZone = [&]() {
    String sql = "SET SESSION TIME_ZONE = ";
    sql += Client().Literals().Text(oldZone, lpPlain);
    RunStatement(sql);
  };
  try {
    struct TView {
      String Name, Create;
    };
    std::vector<TView> views;
    const Integer n = FTableList->Count();
    const bool structure = FDumpOption == dStructure || FDumpOption == dAll;
    const bool data = FDumpOption == dData || FDumpOption == dAll;
    for (Integer i = 0; i < n; ++i) {
      const String table = FTableList->Get(i);
      RunStatement("LOCK TABLES " + Identifier(table) + " READ");
      // A connection lost under the lock must not go on without it.
      Client().SetOwnTableLocks(true);
      try {
        if (OnProcess) {
          Flush();
          OnProcess(this, table, static_cast<Integer>((static_cast<Int64>(i) + 1) * 100 / n));
        }
        std::unique_ptr<TMysqlResult> show = StoredQuery("SHOW CREATE TABLE " + Identifier(table));
        const bool isView = show->fFieldsCount > 0 && SameText(show->fFields[0].Name, "View");
        const String create = CellText(*show, 1);
        show.reset();
        if (isView) {
          if (structure) views.push_back({table, create});
        } else {
          if (structure) GetTableStructure(table, create, false);
          if (data) GetTableData(table);
        }
      } catch (...) {
        try {
          RunStatement("UNLOCK TABLES");
          Client().SetOwnTableLocks(false);
        } catch (...) {
          // The table's own failure is the one to report.
        }
        throw;
      }
      RunStatement("UNLOCK TABLES");
      Client().SetOwnTableLocks(false);
    }
    // Views after every table, so that the tables they read exist on restore.
    for (const TView& v : views) GetTableStructure(v.Name, v.Create, true);
  } catch (...) {
    try {
      restoreZone();
    } catch (...) {
    }
    throw;
  }
  restoreZone();

  WriteLine();
  WriteLnToStream(Format("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */%s", D));
  if (FDisableKeys) WriteLnToStream(Format("/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */%s", D));
  if (FDisableUniqueChecks) WriteLnToStream(Format("/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */%s", D));
  WriteLnToStream(Format("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */%s", D));
  WriteLnToStream(Format("/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */%s", D));
  WriteLnToStream(Format("/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */%s", D));
  WriteLnToStream(Format("/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */%s", D));
  WriteLine();
  WriteLnToStream(Format("%s  Dump complete on %s", FLineComment, DateTimeToStr(Now())));
}

void TTarnDump::WriteHeader(const String& Host, const String& DbName, const String& ServerInfo) {
  const String& L = FLineComment;
  WriteLnToStream(Format("%s  MySQL Database Dump (Tarn for MySQL) %s", L, "1.3"));
  WriteLnToStream(Format("%s  Host: %s    Database: %s", L, CommentText(Host), CommentText(DbName)));
  WriteLnToStream(Format("%s  Server version %s", L, CommentText(ServerInfo)));
  WriteLnToStream(L);
  WriteLnToStream(Format("%s  Dump database %s on %s", L, CommentText(DbName), DateTimeToStr(Now())));
  WriteLnToStream(L);
  WriteLine();
}

void TTarnDump::Init_dumping(const String& DbName) {
  // An empty name is no database: the restore then stays in its own.
  if (DbName.empty()) return;
  WriteLnToStream(Format("CREATE DATABASE /*!32312 IF NOT EXISTS*/ %s%s", Identifier(DbName), FDelimiter));
  WriteLnToStream(Format("USE %s%s\r\n", Identifier(DbName), FDelimiter));
}

void TTarnDump::GetTableStructure(const String& Table, const String& CreateText, bool IsView) {
  const String& L = FLineComment;
  WriteLnToStream(L);
  WriteLnToStream(Format("%s  Table structure for table \"%s\"", L, CommentText(Table)));
  WriteLnToStream(L);
  if (FDropObject)
    WriteLnToStream(Format(IsView ?
        "DROP VIEW IF EXISTS %s%s\r\n" : "DROP TABLE IF EXISTS %s%s\r\n",
                           Identifier(Table), FDelimiter));
  // As the server wrote it: a '%' in a comment is no format directive.
  WriteLnToStream(CreateText + FDelimiter);
}

void TTarnDump::GetTableData(const String& Table) {
  const String& L = FLineComment;
  const String& D = FDelimiter;
  const String id = Identifier(Table);
  // Server-side SQL never carries the dump's own delimiter.
  const Int64 count = FDatabase->SelectInt64Def("SELECT Count(*) FROM " + id, 0, 0);
  if (count <= 0) return;

  if (FDisableKeys) WriteLnToStream(Format("/*!40000 ALTER TABLE %s DISABLE KEYS */%s", id, D));
  WriteLnToStream(L);
  WriteLnToStream(Format("%s  Table data for table \"%s\". Record count - %s ", L, CommentText(Table),
                         IntToStr(count)));
  WriteLnToStream(L);
  if (FAddLocks) WriteLnToStream(Format("LOCK TABLES %s WRITE%s", id, D));
  WriteLine();

  String columns;
  if (FCompleteInsert) {
    std::unique_ptr<TMysqlResult> r = StoredQuery("select * from " + id + " LIMIT 0");
    columns = "(";
    for (Integer i = 0; i < r->fFieldsCount; ++i) {
      if (i > 0) columns += ", ";
      columns += Identifier(ResultText(r->fFields[static_cast<size_t>(i)].Name));
    }
    columns += ")";
  }
  const String head = Format(FUseReplaceStmt ?
      "REPLACE INTO %s%s VALUES" : "INSERT INTO %s%s VALUES", id, columns);

  Int64 written = 0;
  bool open = false;   // an extended INSERT waits for more rows or its end
  bool first = false;  // the next row is the first of its statement
  Integer group = 0;
  auto writeRows = [&](TMysqlResult& R) -> Int64 {
    const Integer nf = R.fFieldsCount;
    Int64 rows = 0;
    for (Int64 k = 0; k < R.RecordCount(); ++k) {
      uint8_t** row = nullptr;
      if (!R.RealCurrentRow(row, k) || row == nullptr) break;
      String& out = FOut;
      if (!FExtInsert) {
        out += head;
        out += " (";
      } else {
        if (!open) {
          out += head;
          open = true;
          first = true;
          group = FExtInsertsCount;
        }
        out += first ? "\n\r(" : ",\n\r(";
        first = false;
      }
      for (Integer i = 0; i < nf; ++i) {
        if (i > 0) out += ',';
        AppendValue(out, R.fFields[static_cast<size_t>(i)], row[i], FCodec, FUseHexBlob, FServerVersion);
      }
      out += ')';
      if (!FExtInsert) {
        out += D;
        out += "\r\n";
      } else {
        --group;
        if ((FExtInsertsCount > 0 && group == 0) || written == count - 1) {
          out += D;
          out += "\r\n";
          open = false;
        }
      }
      ++written;
      ++rows;
      if (out.size() >= kFlushSize) Flush();
    }
    return rows;
  };
  auto progress = [&]() {
    if (!OnDataProcess) return;
    Flush();
    OnDataProcess(this, static_cast<Integer>(written * 100 / count));
  };

  // The pages from First on: NextSQL gives the query of the page after the
  // one in hand (false after the last page); that query runs on the server
  // while the rows in hand are written. Progress is reported after each
  // page, with no reply pending, as before.
  auto pages = [&](std::unique_ptr<TMysqlResult> r, const auto& NextSQL) {
    for (;;) {
      String sql;
      const bool more = NextSQL(*r, sql);
      if (more) SendPageQuery(sql);
      try {
        writeRows(*r);
      } catch (...) {
        if (more) {
          // The reply is read, so that the connection stays usable.
          try {
            PageReply();
          } catch (...) {
          }
        }
        throw;
      }
      if (!more) {
        progress();
        return;
      }
      std::exception_ptr failed;
      try {
        r = PageReply();
      } catch (...) {
        failed = std::current_exception();
      }
      progress();
      if (failed) std::rethrow_exception(failed);
    }
  };

  if (FLimit == 0) {
    // No paging: one SELECT of every row.
    std::unique_ptr<TMysqlResult> r = StoredQuery("SELECT * FROM " + id);
    writeRows(*r);
    progress();
  } else {
    const std::vector<String> key = PrimaryKey(Table);
    const String limit = std::to_string(FLimit);
    if (key.empty()) {
      const Int64 pageCount = count / FLimit + 1;
      Int64 p = 0;
      auto pageSQL = [&](Int64 Page) {
        return "SELECT * FROM " + id + " LIMIT " + std::to_string(Page * static_cast<Int64>(FLimit)) + ", " + limit;
      };
      pages(StoredQuery(pageSQL(0)), [&](TMysqlResult&, String& SQL) {
        if (++p >= pageCount) return false;
        SQL = pageSQL(p);
        return true;
      });
    } else {
      String order = " ORDER BY ";
      for (size_t j = 0; j < key.size(); ++j) order += (j > 0 ? "," : "") + Identifier(key[j]);
      std::unique_ptr<TMysqlResult> first = StoredQuery("SELECT * FROM " + id + order + " LIMIT " + limit);
      std::vector<Integer> keyCols;
      bool byValue = true;
      for (const String& k : key) {
        Integer c = -1;
        for (Integer i = 0; i < first->fFieldsCount && c < 0; ++i)
          if (SameText(ResultText(first->fFields[static_cast<size_t>(i)].Name), k)) c = i;
        if (c < 0 || !KeyComparesByText(first->fFields[static_cast<size_t>(c)])) byValue = false;
        keyCols.push_back(c);
      }
      Int64 offset = 0;
      pages(std::move(first), [&](TMysqlResult& R, String& SQL) {
        const Int64 got = R.RecordCount();
        if (got < static_cast<Int64>(FLimit)) return false;
        offset += got;
        if (!byValue) {
          SQL = "SELECT * FROM " + id + order + " LIMIT " + std::to_string(offset) + ", " + limit;
          return true;
        }
        // The rows after the last one of this page, in key order.
        uint8_t** last = nullptr;
        if (!R.RealCurrentRow(last, got - 1) || last == nullptr) return false;
        std::vector<String> values;
        for (size_t j = 0; j < key.size(); ++j) {
          String v;
          const Integer c = keyCols[j];
          const TMySQLFieldDef& f = R.fFields[static_cast<size_t>(c)];
          const bool text = IsCharacterString(WireTypeOf(f.FieldType));
          if (text && f.charsetnr != BINARY_CHARSET && !FResultsCharset.empty() && last[c] != nullptr) {
            // The bytes read, named as what they are: the connection's
            // character set may not carry them (a 4-byte character on a
            // utf8mb3 connection would page from a '?').
            v = "_" + FResultsCharset + " ";
            AppendHex(v, last[c] + 4, ReadInt32(last[c]), FServerVersion);
          } else {
            AppendValue(v, f, last[c], FCodec, false, FServerVersion, FNoBackslashEscapes);
          }
          values.push_back(std::move(v));
        }
        String where = " WHERE ";
        for (size_t j = 0; j < key.size(); ++j) {
          if (j > 0) where += " OR ";
          where += '(';
          for (size_t l = 0; l < j; ++l) where += Identifier(key[l]) + " = " + values[l] + " AND ";
          where += Identifier(key[j]) + " > " + values[j] + ')';
        }
        SQL = "SELECT * FROM " + id + where + order + " LIMIT " + limit;
        return true;
      });
    }
  }
  if (open) {
    // Fewer rows came than were counted: the statement still ends.
    FOut += D;
    FOut += "\r\n";
  }

  WriteLine();
  if (FDisableKeys) WriteLnToStream(Format("/*!40000 ALTER TABLE %s ENABLE KEYS */%s", id, D));
  WriteLine();
  if (FAddLocks) WriteLnToStream(Format("UNLOCK TABLES%s", D));
  WriteLine();
}

}  // namespace tarn
