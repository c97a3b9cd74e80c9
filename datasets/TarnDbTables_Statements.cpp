// TMySQLDatabase: one-value queries, server commands and information.
#include <functional>

#include "client/TarnTypes_Convert.h"
#include "datasets/TarnDbTables.h"
#include "framework/rtl/StrUtils.h"

namespace tarn {

// ---- the statement cache --------------------------------------------------------------------

Integer StmtHashCode(const String& SQL) {
  const size_t len = SQL.size();
  // Position len is the terminating zero.
  auto unit = [&SQL, len](size_t p) -> uint32_t { return p < len ? static_cast<uint8_t>(SQL[p]) : 0u; };
  uint32_t h = 0;
  if (len == 0) return 0;
  if (len <= 15) {
    for (size_t p = 1; p <= len; ++p) h = h * 37u + unit(p);
  } else {
    const size_t step = len / 8;
    size_t p = 1;
    auto r = static_cast<int64_t>(len) - 1;
    do {
      h = h * 39u + unit(p);
      r -= static_cast<int64_t>(step);
      p += step;
    } while (r >= 0);
  }
  return static_cast<Integer>(h);
}

// ---- one-value queries ----------------------------------------------------------------------

namespace {

bool ConvertText(const String& Text, String& Value) {
  Value = Text;
  return true;
}
bool ConvertText(const String& Text, Integer& Value) { return TryStrToInt(Text, Value); }
bool ConvertText(const String& Text, Int64& Value) { return TryStrToInt64(Text, Value); }
bool ConvertText(const String& Text, double& Value) { return TryStrToFloat(Text, Value); }

bool ConvertDateTime(const String& Text, TDateTime& Value) {
  try {
    Value = SqlDateToDateTime(Text);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// TDateTime is a double: the date form is chosen by this tag, not by the type.
struct TSqlDate {
  TDateTime Value = 0;
};
bool ConvertText(const String& Text, TSqlDate& Value) { return ConvertDateTime(Text, Value.Value); }

}  // namespace

template <typename T, typename Key>
T TMySQLDatabase::SelectValue(const String& SQL, bool& Found, const Key& Field) {
  Connect();
  String text;
  Found = false;
  Check(Engine(), Engine()->SelectStringDirect(FHandle, SQL, Found, text, Field));
  T value{};
  if (!Found) return value;
  if (!ConvertText(text, value)) {
    Found = false;
    return T{};
  }
  return value;
}

String TMySQLDatabase::SelectString(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<String>(SQL, Found, FieldNo);
}
String TMySQLDatabase::SelectString(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<String>(SQL, Found, FieldName);
}
Integer TMySQLDatabase::SelectInteger(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<Integer>(SQL, Found, FieldNo);
}
Integer TMySQLDatabase::SelectInteger(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<Integer>(SQL, Found, FieldName);
}
Int64 TMySQLDatabase::SelectInt64(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<Int64>(SQL, Found, FieldNo);
}
Int64 TMySQLDatabase::SelectInt64(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<Int64>(SQL, Found, FieldName);
}
double TMySQLDatabase::SelectDouble(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<double>(SQL, Found, FieldNo);
}
double TMySQLDatabase::SelectDouble(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<double>(SQL, Found, FieldName);
}
TDateTime TMySQLDatabase::SelectDateTime(const String& SQL, bool& Found, Integer FieldNo) {
  return SelectValue<TSqlDate>(SQL, Found, FieldNo).Value;
}
TDateTime TMySQLDatabase::SelectDateTime(const String& SQL, bool& Found, const String& FieldName) {
  return SelectValue<TSqlDate>(SQL, Found, FieldName).Value;
}

String TMySQLDatabase::SelectStringDef(const String& SQL, const String& Default, Integer FieldNo) {
  bool found = false;
  String v = SelectString(SQL, found, FieldNo);
  return found ? v : Default;
}
String TMySQLDatabase::SelectStringDef(const String& SQL, const String& Default, const String& FieldName) {
  bool found = false;
  String v = SelectString(SQL, found, FieldName);
  return found ? v : Default;
}
Integer TMySQLDatabase::SelectIntegerDef(const String& SQL, Integer Default, Integer FieldNo) {
  bool found = false;
  const Integer v = SelectInteger(SQL, found, FieldNo);
  return found ? v : Default;
}
Integer TMySQLDatabase::SelectIntegerDef(const String& SQL, Integer Default, const String& FieldName) {
  bool found = false;
  const Integer v = SelectInteger(SQL, found, FieldName);
  return found ? v : Default;
}
Int64 TMySQLDatabase::SelectInt64Def(const String& SQL, Int64 Default, Integer FieldNo) {
  bool found = false;
  const Int64 v = SelectInt64(SQL, found, FieldNo);
  return found ? v : Default;
}
Int64 TMySQLDatabase::SelectInt64Def(const String& SQL, Int64 Default, const String& FieldName) {
  bool found = false;
  const Int64 v = SelectInt64(SQL, found, FieldName);
  return found ? v : Default;
}
double TMySQLDatabase::SelectDoubleDef(const String& SQL, double Default, Integer FieldNo) {
  bool found = false;
  const double v = SelectDouble(SQL, found, FieldNo);
  return found ? v : Default;
}
double TMySQLDatabase::SelectDoubleDef(const String& SQL, double Default, const String& FieldName) {
  bool found = false;
  const double v = SelectDouble(SQL, found, FieldName);
  return found ? v : Default;
}
TDateTime TMySQLDatabase::SelectDateTimeDef(const String& SQL, TDateTime Default, Integer FieldNo) {
  bool found = false;
  const TDateTime v = SelectDateTime(SQL, found, FieldNo);
  return found ? v : Default;
}
TDateTime TMySQLDatabase::SelectDateTimeDef(const String& SQL, TDateTime Default, const String& FieldName) {
  bool found = false;
  const TDateTime v = SelectDateTime(SQL, found, FieldName);
  return found ? v : Default;
}

// ---- server commands ------------------------------------------------------------------------

void TMySQLDatabase::SelectDB(const String& Name) { Check(Engine(), Engine()->SelectDb(FHandle, Name)); }

void TMySQLDatabase::Kill(Integer ProcessId) { Check(Engine(), Engine()->Kill(FHandle, ProcessId)); }

bool TMySQLDatabase::ChangeUser(const String& User, const String& Password, const String& Database) {
  if (FHandle == nullptr) return false;
  const String db = Database.empty() ? FDatabaseName : Database;
  if (!FHandle->ChangeUser(User, Password, db)) return false;
  // The fields follow the session; the Params keep what was configured.
  if (TMysqlClient* client = FHandle->Handle()) {
    FDatabaseName = client->FDb;
    FUserName = client->FUser;
    FUserPassword = client->FPasswd;
  }
  return true;
}

Integer TMySQLDatabase::Ping() {
  const bool wasConnected = Connected();
  if (FHandle == nullptr) Connect();
  Integer result = 0;
  Engine()->Ping(FHandle, result);
  if (!wasConnected) Disconnect();
  return result;
}

Integer TMySQLDatabase::Shutdown() {
  if (FHandle == nullptr) Connect();
  Integer result = 0;
  Engine()->ShutDown(FHandle, result);
  return result;
}

String TMySQLDatabase::GetIdentifier(const String& Name) {
  String quoted = "`";
  for (char c : Name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

// ---- server information ---------------------------------------------------------------------

String TMySQLDatabase::GetClientInfo() {
  String text;
  Engine()->GetClientInfo(text);
  return text;
}

String TMySQLDatabase::GetServerInfo() {
  String text;
  if (FHandle != nullptr) Engine()->GetServerInfo(FHandle, text);
  return text;
}

String TMySQLDatabase::GetHostInfo() {
  String text;
  if (FHandle != nullptr) Engine()->GetHostInfo(FHandle, text);
  return text;
}

String TMySQLDatabase::GetServerStat() {
  String text;
  if (FHandle != nullptr) Engine()->GetServerStat(FHandle, text);
  return text;
}

String TMySQLDatabase::GetDatabaseCharacterset() {
  if (FHandle == nullptr) return String();
  try {
    return FHandle->GetDatabaseCharacterset();
  } catch (const EMySQLException&) {
    return String();
  }
}

String TMySQLDatabase::GetDatabaseCollation() {
  if (FHandle == nullptr) return String();
  try {
    return FHandle->GetDatabaseCollation();
  } catch (const EMySQLException&) {
    return String();
  }
}

Cardinal TMySQLDatabase::GetProtoInfo() {
  Cardinal version = 0;
  if (FHandle != nullptr) Engine()->GetProtoInfo(FHandle, version);
  return version;
}

Int64 TMySQLDatabase::GetDatabaseSize() {
  Int64 size = 0;
  if (FHandle != nullptr) Engine()->GetDatabaseSize(FHandle, size);
  return size;
}

}  // namespace tarn
