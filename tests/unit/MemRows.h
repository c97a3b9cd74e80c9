#pragma once
// Text rows written by hand as the server sends them, and stored results
// over them, for result and cursor tests without a server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/uWyreClient_Result.h"

namespace tarn::memrows {

using Cell = std::optional<std::string>;  // std::nullopt: NULL
using Row = std::vector<Cell>;

// A column definition as the server would send it for table t of database d.
inline TMySQLFieldDef Column(const std::string& Name, Byte Type, Int64 Length,
                             Cardinal Flags = 0, Cardinal Charset = 33) {
  TMySQLFieldDef f;
  f.Name = f.org_name = Name;
  f.Table = f.org_table = "t";
  f.db = "d";
  f.FieldType = Type;
  f.Length = Length;
  f.Flags = Flags;
  f.charsetnr = Charset;
  return f;
}

// S as a length-coded string.
inline void PutLenStr(TBytes& B, const std::string& S) {
  const size_t n = S.size();
  if (n < 251) {
    B.push_back(static_cast<uint8_t>(n));
  } else if (n < 65536) {
    B.push_back(0xFC);
    B.push_back(static_cast<uint8_t>(n));
    B.push_back(static_cast<uint8_t>(n >> 8));
  } else {
    B.push_back(0xFD);
    B.push_back(static_cast<uint8_t>(n));
    B.push_back(static_cast<uint8_t>(n >> 8));
    B.push_back(static_cast<uint8_t>(n >> 16));
  }
  B.insert(B.end(), S.begin(), S.end());
}

// A text-protocol row packet.
inline TBytes RowPacket(const Row& Cells) {
  TBytes b;
  for (const Cell& c : Cells) {
    if (c) PutLenStr(b, *c);
    else b.push_back(0xFB);
  }
  return b;
}

// A stored result of Source (none: nullptr) holding Rows, its cursor on the
// first row; a row it refuses is a test failure.
inline std::unique_ptr<TMysqlResult> Stored(std::vector<TMySQLFieldDef> Defs, const std::vector<Row>& Rows,
                                            IRowSource* Source = nullptr) {
  auto r = std::make_unique<TMysqlResult>(Source, rtStored);
  r->SetFieldDefs(std::move(Defs));
  for (const Row& row : Rows) {
    const TBytes p = RowPacket(row);
    EXPECT_TRUE(r->AppendTextRow(p.data(), p.size()));
  }
  r->StartCursor();
  return r;
}

}  // namespace tarn::memrows
