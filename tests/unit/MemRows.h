#pragma once
// Text rows written by hand as the server sends them, and stored results
// over them, for result and cursor tests without a server.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "client/uWyreCT.h"
#include "client/uWyreClient_Result.h"
#include "tests/support/Packets.h"

namespace tarn::memrows {

using Cell = tarn_test::TCell;  // std::nullopt: NULL
using Row = std::vector<Cell>;

// A column definition as the server would send it for table t of database d.
inline TMySQLFieldDef Column(const std::string& Name, Byte Type, Int64 Length,
                             Cardinal Flags = 0, Cardinal Charset = 33) {
  TMySQLFieldDef f;
  f.Name = f.org_name = Name;
  f.Table = f.org_table = "t";
  f.db = "d";
  f.WireType = f.FieldType = Type;
  f.Length = Length;
  f.Flags = Flags;
  f.charsetnr = Charset;
  return f;
}

// A text-protocol row packet.
inline TBytes RowPacket(const Row& Cells) { return tarn_test::BuildTextRowCells(Cells); }

// What a result asks of its connection, scripted: nothing is read from a
// wire. Rows are text-row payloads read one by one, then the end (or a read
// error); packets answer ReadPacket; stored queries are recorded and
// answered by OnQuery.
class TMemRowSource : public IRowSource {
 public:
  bool Utf8 = true;
  const TTextCodec* Codec = &TTextCodec::Utf8();
  TMySQLVersion Version{10, 11, 6};
  Cardinal ClientFlag = CLIENT_RESERVED;
  bool FetchOnDemand = false;
  int FetchBlock = 2;  // rows a fetch-on-demand block reads
  bool InUse = false;  // still reading a row-by-row result
  std::deque<TBytes> Rows;
  bool RowError = false;  // the end of Rows is a read error
  std::deque<TBytes> Packets;
  int Released = 0;  // ReleaseUsedResult calls, the last with ReleasedRows
  Int64 ReleasedRows = -1;
  Word KeptWarnings = 0, KeptStatus = 0;
  std::vector<String> Queries;
  std::function<std::unique_ptr<TMysqlResult>(const String&)> OnQuery;

  bool GetUtf8Used() const override { return Utf8; }
  TMySQLVersion GetServerVersion() const override { return Version; }
  Cardinal GetClientFlag() const override { return ClientFlag; }
  const TTextCodec& GetCodec() const override { return *Codec; }
  Integer ReadOneRow(Integer FieldCount, uint8_t** Row, Cardinal* Lengths, TValueBlockAllocator& A,
                     uint8_t*& Packed) override {
    Packed = nullptr;
    if (Rows.empty()) return RowError ? -1 : 1;
    const TBytes p = Rows.front();
    Rows.pop_front();
    return ParseTextRow(p.data(), p.size(), FieldCount, 0, A, Packed, Lengths, Row) ? 0 : -1;
  }
  bool GetFetchOnDemand() const override { return FetchOnDemand; }
  bool readFetchRows(TMysqlResult& R) override {
    if (R.GetLastRowRead()) return false;
    bool any = false;
    for (int i = 0; i < FetchBlock; ++i) {
      const Integer r = R.ReadRowFrom(*this);
      if (r != 0) {
        R.SetLastRow(static_cast<SmallInt>(r));
        break;
      }
      any = true;
    }
    return any;
  }
  bool InUseResultState() const override { return InUse; }
  bool ReadPacket(const Byte*& D, size_t& L) override {
    if (Packets.empty()) return false;
    FCurrent = Packets.front();
    Packets.pop_front();
    D = FCurrent.data();
    L = FCurrent.size();
    return true;
  }
  void KeepEOFStatus(Word W, Word S) override {
    KeptWarnings = W;
    KeptStatus = S;
  }
  void ReleaseUsedResult(TMysqlResult&, Int64 RowCount) override {
    ++Released;
    ReleasedRows = RowCount;
    InUse = false;
  }
  std::unique_ptr<TMysqlResult> StoredQuery(const String& SQL) override {
    Queries.push_back(SQL);
    return OnQuery ? OnQuery(SQL) : nullptr;
  }

 private:
  TBytes FCurrent;  // the packet ReadPacket handed out
};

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
