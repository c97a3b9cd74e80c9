/*
 * Sends the whole SQL text to the server through the database's connection and keeps the stored
 * rows for reading by position and by column. Open hands the finished result to FHandle, and a set
 * FHandle is what makes the query open: navigation and value methods check it first, then work on
 * the result's current row. Changing the SQL text or setting the database drops the result, so
 * rows never outlive the settings they came from. The database holds a callback into the query,
 * which ties registration to the query's lifetime.
 */
#include "services/TarnDirectQuery.h"

#include <cstdlib>

#include "client/TarnCP.h"
#include "client/uWyreHelpers.h"
#include "client/Tarn_Helpers.h"
#include "client/uWyreClient.h"
#include "datasets/TarnDbTables.h"
#include "framework/classes/Streaming.h"
#include "engine/TarnAccess_Connect.h"
#include "framework/db/DBConsts.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/StrUtils.h"
#include "services/TarnServices.h"

namespace tarn {

namespace {

[[noreturn]] void ClientError(const TMysqlClient& C) {
  throw EMySQLDatabaseError(static_cast<Integer>(C.GetLastErrorNo()), C.GetLastError());
}

const bool Registered = [] {
  auto r = RegisterClass<TTarnDirectQuery>("TComponent");
  r.ComponentProp<TMySQLDatabase>("Database", [](const TTarnDirectQuery& q) { return q.GetDatabase(); },
                                  [](TTarnDirectQuery& q, TMySQLDatabase* v) { q.SetDatabase(v); });
  r.StringsProp("SQL", [](TTarnDirectQuery& q) -> TStrings* { return q.SQL(); });
  return true;
}();

}  // namespace

TMySQLCustomDirectQuery::TMySQLCustomDirectQuery(TComponent* AOwner)
    : TComponent(AOwner), FSQL(std::make_unique<TStringList>()) {
  if (TMySQLDatabase* db = DesignTimeDatabase(this)) SetDatabase(db);
  (void)Registered;
}

// The database must forget this object before it goes, since the registered callback captures
// this. SetDatabase has already closed the result, so FreeHandle normally finds nothing to
// release.
TMySQLCustomDirectQuery::~TMySQLCustomDirectQuery() {
  try {
    SetDatabase(nullptr);
  } catch (...) {
    // Leaving the database never fails; nothing may leave a destructor.
  }
  FreeHandle();
}

// ---- opening

void TMySQLCustomDirectQuery::Open() {
  // A second Open neither runs the statement again nor moves the current row; Refresh does both.
  if (FHandle) return;
  if (FDatabase == nullptr)
    throw ETarnDirectQueryException(Format("(%s) property Database is not set!", Name()));
  if (FDatabase->Handle() == nullptr) FDatabase->Connect();
  const String sql = FSQL->Text();
  // Only the test is trimmed: a text of blanks alone is refused, any other goes to the server as
  // written.
  if (Trim(sql).empty())
    throw ETarnDirectQueryException(Format("No SQL statement available(%s)", Name()));
  TNativeConnect* handle = FDatabase->Handle();
  if (handle == nullptr || handle->Handle() == nullptr)
    throw ETarnDirectQueryException(Format("(%s) property Database is not set!", Name()));
  TMysqlClient& client = *handle->Handle();

  // Further results (a multi-statement text, the closing OK of a CALL) are
  // read now: left on the wire they would be taken for the next reply.
  bool ok = false;
  std::unique_ptr<TMysqlResult> result = client.RunStatement(sql, ok);
  if (!ok) {
    result.reset();
    ClientError(client);
  }
  // The statement has already run here, so an UPDATE takes effect and then raises.
  if (!result)
    throw ETarnDirectQueryException(
        Format("(%s) SQL query executed successfully but it did not return resultset", Name()));
  // The rows are all stored: the result needs its client no more, and must
  // not reach it once the database has disconnected.
  FUtf8 = client.GetUtf8Used();
  FCodec = FUtf8 ? &TTextCodec::Utf8() : &client.GetCodec();
  result->FHandle = nullptr;
  result->First();
  // Set last, so that an exception in any step above leaves the query closed.
  FHandle = std::move(result);
}

void TMySQLCustomDirectQuery::Close() { FreeHandle(); }

// The old rows are released first: if Open then raises, the query stays closed.
void TMySQLCustomDirectQuery::Refresh() {
  Close();
  Open();
}

void TMySQLCustomDirectQuery::SetActive(bool Value) {
  if (Value)
    Open();
  else
    Close();
}

void TMySQLCustomDirectQuery::FreeHandle() { FHandle.reset(); }

// ---- navigation

void TMySQLCustomDirectQuery::First() {
  CheckOpen();
  FHandle->First();
}

void TMySQLCustomDirectQuery::Last() {
  CheckOpen();
  FHandle->Last();
}

void TMySQLCustomDirectQuery::Next() {
  CheckOpen();
  FHandle->Next();
}

void TMySQLCustomDirectQuery::Prior() {
  CheckOpen();
  FHandle->Prior();
}

// Rows count from 0 and the target is held within them: with 5 rows and the current row 3, a
// Distance of 4 gives 7, which becomes 4. The value returned is the new row number, not the
// distance moved.
Int64 TMySQLCustomDirectQuery::MoveBy(Int64 Distance) {
  CheckOpen();
  Int64 target = FHandle->RecNo() + Distance;
  if (target < 0) target = 0;
  if (target >= FHandle->RecordCount()) target = FHandle->RecordCount() - 1;
  FHandle->SetRecNo(target);
  return target < 0 ? -target : target;
}

Int64 TMySQLCustomDirectQuery::RecNo() const {
  CheckOpen();
  return FHandle->RecNo();
}

void TMySQLCustomDirectQuery::SetRecNo(Int64 Value) {
  CheckOpen();
  // Unlike MoveBy, this raises instead of clamping: 5 rows accept 0 to 4, and an empty result
  // accepts no value.
  if (Value < 0 || Value >= FHandle->RecordCount())
    throw ETarnDirectQueryException(Format("Value of RecNo property is out of range(%s)", Name()));
  FHandle->SetRecNo(Value);
}

Int64 TMySQLCustomDirectQuery::RecordCount() const {
  CheckOpen();
  return FHandle->RecordCount();
}

bool TMySQLCustomDirectQuery::IsEmpty() const { return RecordCount() == 0; }

bool TMySQLCustomDirectQuery::Eof() const {
  CheckOpen();
  return FHandle->Eof();
}

bool TMySQLCustomDirectQuery::Bof() const {
  CheckOpen();
  return FHandle->Bof();
}

// ---- columns and values

Integer TMySQLCustomDirectQuery::FieldsCount() const {
  CheckOpen();
  return FHandle->fFieldsCount;
}

Integer TMySQLCustomDirectQuery::FieldIndexByName(const String& Name) const {
  CheckOpen();
  // An unknown name gives a negative index, which the readers by name turn into SFieldNotFound.
  return FHandle->FieldIndexByName(Name, false);
}

String TMySQLCustomDirectQuery::FieldValueByFieldName(const String& Name) const {
  const Integer i = FieldIndexByName(Name);
  if (i < 0) throw ETarnDirectQueryException(Format(SFieldNotFound, Name));
  return GetFieldValue(i);
}

bool TMySQLCustomDirectQuery::FieldIsNull(Integer Index) const {
  CheckFieldDataExists(Index);
  // SQL NULL is a null pointer, while an empty text still has its length prefix. GetFieldValue
  // returns an empty String for both, so only this test tells them apart.
  return FHandle->FieldValue(Index) == nullptr;
}

bool TMySQLCustomDirectQuery::FieldIsNull(const String& Name) const {
  const Integer i = FieldIndexByName(Name);
  if (i < 0) throw ETarnDirectQueryException(Format(SFieldNotFound, Name));
  return FieldIsNull(i);
}

// The pointer is to the 4-byte length in front of the data, or null for SQL NULL. It must not be
// used after the result is closed.
const uint8_t* TMySQLCustomDirectQuery::FieldRawDataPointer(Integer Index) const {
  CheckFieldDataExists(Index);
  return FHandle->FieldValue(Index);
}

String TMySQLCustomDirectQuery::GetFieldValue(Integer Index) const {
  CheckFieldDataExists(Index);
  const uint8_t* v = FHandle->FieldValue(Index);
  if (v == nullptr) return String();
  // A value is its length in 4 bytes, then the data: "abc" is the length 3 followed by three bytes
  // from v + 4.
  const Cardinal n = ReadInt32(v);
  // UTF-8 text is taken as it came, so that binary values stay whole.
  if (FUtf8) return String(reinterpret_cast<const char*>(v + 4), n);
  return FCodec->Decode(v + 4, n);
}

// Needs no row, so names can be read from an empty result; type and length raise there.
String TMySQLCustomDirectQuery::GetFieldName(Integer Index) const {
  CheckOpen();
  if (Index < 0 || Index >= FHandle->fFieldsCount) throw ETarnDirectQueryException(SFieldIndexError);
  return FHandle->fFields[static_cast<size_t>(Index)].Name;
}

Cardinal TMySQLCustomDirectQuery::GetFieldLength(Integer Index) {
  CheckFieldDataExists(Index);
  FHandle->FetchLengths();
  return FHandle->FieldLength(Index);
}

Byte TMySQLCustomDirectQuery::GetFieldType(Integer Index) const {
  CheckFieldDataExists(Index);
  return FHandle->fFields[static_cast<size_t>(Index)].FieldType;
}

void TMySQLCustomDirectQuery::CheckOpen() const {
  if (!FHandle)
    throw ETarnDirectQueryException(
        Format("Cannot perform this operation on a closed dataset(%s)", Name()));
}

void TMySQLCustomDirectQuery::CheckFieldDataExists(Integer Index) const {
  CheckOpen();
  // Tested before the index, so an empty result reports SDataSetEmpty even for a bad index.
  if (FHandle->RecordCount() == 0) throw ETarnDirectQueryException(SDataSetEmpty);
  if (Index < 0 || Index >= FHandle->fFieldsCount) throw ETarnDirectQueryException(SFieldIndexError);
}

// ---- properties

void TMySQLCustomDirectQuery::SetDatabase(TMySQLDatabase* Value) {
  Close();
  // Unregistering needs the old pointer, so it comes before the assignment.
  if (FDatabase != nullptr) FDatabase->UnregisterDirectQuery(this);
  FDatabase = Value;
  // When the database runs the callback, SetDatabase closes the result and calls
  // UnregisterDirectQuery from inside it.
  if (Value != nullptr) Value->RegisterDirectQuery(this, [this]() { SetDatabase(nullptr); });
}

void TMySQLCustomDirectQuery::SetSQL(const TStrings* Value) {
  const String text = Value != nullptr ? Value->Text() : String();
  // An equal text keeps the open result and its position. It also covers Value being FSQL itself,
  // which Clear would otherwise empty before it is copied.
  if (text == FSQL->Text()) return;
  Close();
  FSQL->BeginUpdate();
  try {
    FSQL->Clear();
    if (Value != nullptr) FSQL->AddStrings(Value);
  } catch (...) {
    // Each BeginUpdate needs its EndUpdate, also when copying the lines fails.
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

}  // namespace tarn
