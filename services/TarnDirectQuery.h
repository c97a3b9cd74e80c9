#pragma once
// TTarnDirectQuery: a light read-only query. It runs one SQL text on the
// protocol client of its database's connection, keeps the whole stored
// result and lets the application walk the rows and read the values by
// column number or name, without fields, record buffers or data links.
//
// Record numbers and column numbers are 0-based. The stored result belongs to
// the query and stays readable after the database disconnects: it is cut
// loose from the client once stored, and its text is decoded with the
// character set it was read in.
#include <memory>

#include "client/TarnExceptions.h"
#include "client/uWyreClient_Result.h"
#include "framework/classes/Classes.h"
#include "framework/rtl/StringList.h"

namespace tarn {

class TMySQLDatabase;
class TTextCodec;

class TMySQLCustomDirectQuery : public TComponent {
 public:
  explicit TMySQLCustomDirectQuery(TComponent* AOwner = nullptr);
  ~TMySQLCustomDirectQuery() override;

  // ---- opening
  // Nothing when open. Connects the database when it has no handle; runs the
  // text and keeps its first result set, reading and freeing every further
  // result of the reply. Errors: ETarnDirectQueryException without database,
  // for a blank text or when the first statement returns no result set (it
  // has run); EMySQLDatabaseError "MySQL Error(%d): %s" for a statement the
  // server or the client refused. The query stays closed after a failure.
  void Open();
  void Close();
  void Refresh();
  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);

  // ---- navigation (all need an open query)
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves to RecNo + Distance, kept inside the rows; returns the target's
  // absolute value (1 on a result without rows, whose target is -1).
  Int64 MoveBy(Int64 Distance);
  Int64 RecNo() const;
  void SetRecNo(Int64 Value);
  Int64 RecordCount() const;
  bool IsEmpty() const;
  bool Eof() const;
  bool Bof() const;

  // ---- columns and values of the current row (all need an open query)
  Integer FieldsCount() const;
  // The first column of that name (ASCII case-insensitive); -1 when none.
  Integer FieldIndexByName(const String& Name) const;
  String FieldValueByFieldName(const String& Name) const;
  bool FieldIsNull(Integer Index) const;
  bool FieldIsNull(const String& Name) const;
  // The stored value block (4-byte length, then the bytes as the server sent
  // them); nullptr for NULL. Valid while the query stays open.
  const uint8_t* FieldRawDataPointer(Integer Index) const;
  // The value as UTF-8 text; NULL gives the empty text.
  String GetFieldValue(Integer Index) const;
  String GetFieldName(Integer Index) const;
  Cardinal GetFieldLength(Integer Index);
  // The column's MySQL type code.
  Byte GetFieldType(Integer Index) const;

  // ---- properties
  TMySQLDatabase* GetDatabase() const { return FDatabase; }
  TMySQLDatabase* Database() const { return FDatabase; }
  // Closes, leaves the former database and registers with the new one.
  void SetDatabase(TMySQLDatabase* Value);
  TStrings* SQL() const { return FSQL.get(); }
  // A text that differs from the current one closes the query first.
  void SetSQL(const TStrings* Value);
  // The stored result while open (owned by the query).
  TMysqlResult* Handle() const { return FHandle.get(); }

 protected:
  void CheckOpen() const;
  void CheckFieldDataExists(Integer Index) const;
  void FreeHandle();

  TMySQLDatabase* FDatabase = nullptr;
  std::unique_ptr<TStringList> FSQL;
  std::unique_ptr<TMysqlResult> FHandle;

 private:
  // The codec of the bytes of the held result (the connection's when it was read).
  const TTextCodec* FCodec = nullptr;
  bool FUtf8 = true;
};

class TTarnDirectQuery : public TMySQLCustomDirectQuery {
 public:
  using TMySQLCustomDirectQuery::TMySQLCustomDirectQuery;
};

}  // namespace tarn
