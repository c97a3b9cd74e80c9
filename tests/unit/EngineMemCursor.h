#pragma once
// A cursor handle over an in-memory result, for engine tests without a
// server: the rows are text rows as the server sends them, parsed into a
// stored TMysqlResult whose row source is a small scripted stand-in for the
// connection (UTF-8 mode and codec, DESCRIBE answers); the cursor's
// connection handle is real but never connects.
//
//   tarn::enginetest::TMemCursor m({Column("id", MYSQL_TYPE_LONG, 11), Column("s", MYSQL_TYPE_VAR_STRING, 10)},
//                                  {{"1", "a"}, {"2", std::nullopt}});
//   TBytes buf = m.NewBuffer();
//   m->GetNextRecord(dbiNOLOCK, buf.data(), nullptr);
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "client/uWyreClient_Result.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "tests/unit/MemRows.h"

namespace tarn::enginetest {

using memrows::Cell;
using memrows::Column;
using memrows::Row;
using memrows::RowPacket;
using memrows::TMemRowSource;

// A stored result of Source holding Rows, its cursor on the first row and its
// field descriptors built.
inline std::unique_ptr<TMysqlResult> MemResult(IRowSource* Source,
                                               std::vector<TMySQLFieldDef> Defs,
                                               const std::vector<Row>& Rows) {
  auto r = std::make_unique<TMysqlResult>(Source, rtStored);
  r->SetFieldDefs(std::move(Defs));
  for (const Row& row : Rows) {
    const TBytes p = RowPacket(row);
    if (!r->AppendTextRow(p.data(), p.size())) return nullptr;
  }
  r->StartCursor();
  r->InitFieldDescs();
  return r;
}

// A query cursor (no container) of a connection that never connects, open
// over the in-memory result. Set Source up before Load when it matters.
class TMemCursor {
 public:
  TMemCursor() : Connect(TConnectOptions()) {
    Cursor = std::make_unique<TNativeDataSet>(&Connect, nullptr, "t", "", 0, 0, -1, nullptr,
                                              false, 0, true, nullptr);
  }
  TMemCursor(std::vector<TMySQLFieldDef> Defs, const std::vector<Row>& Rows, bool Utf8 = true)
      : TMemCursor() {
    Source.Utf8 = Utf8;
    Load(std::move(Defs), Rows);
  }

  // Replaces the cursor's result with a new one over Rows, as an open does.
  void Load(std::vector<TMySQLFieldDef> Defs, const std::vector<Row>& Rows) {
    Cursor->FStatement = MemResult(&Source, std::move(Defs), Rows);
    Cursor->FOpen = Cursor->FStatement != nullptr;
    Cursor->FStatementChanged = true;
  }

  // A zeroed work buffer of the size the cursor reports (CURProps.iRecBufSize).
  TBytes NewBuffer() {
    CURProps p;
    Cursor->GetCursorProps(p);
    return TBytes(p.iRecBufSize, 0);
  }
  // The bookmark the cursor wrote behind a work buffer's record.
  Int64 BookmarkOf(const TBytes& Buffer) const {
    TMySQLBookMark b{};
    std::memcpy(&b, Buffer.data() + Cursor->FBookOfs, sizeof b);
    return b.Position;
  }

  TNativeDataSet* operator->() { return Cursor.get(); }
  TNativeDataSet& operator*() { return *Cursor; }

  // Declared first: the cursor goes before the connection it registered with.
  TNativeConnect Connect;
  TMemRowSource Source;
  std::unique_ptr<TNativeDataSet> Cursor;
};

}  // namespace tarn::enginetest
