#pragma once
// A cursor over an in-memory result on a handle that never connects, with a
// scripted row source standing for the connection (UTF-8 mode, codec and the
// DESCRIBE rows that ENUM columns and defaults need).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/TarnCP.h"
#include "client/TarnExceptions.h"
#include "client/uWyreClient_Result.h"
#include "engine/TarnAccess_Codec.h"
#include "engine/TarnAccess_Connect.h"
#include "engine/TarnAccess_Cursor.h"
#include "tests/unit/EngineMemCursor.h"

namespace tarn::fieldtest {

using Bytes = std::vector<uint8_t>;
using enginetest::Cell;

using enginetest::RowPacket;

inline TMySQLFieldDef Col(const std::string& name, Byte type, Int64 len, Cardinal flags = 0,
                          Cardinal charset = 33, Cardinal decimals = 0) {
  TMySQLFieldDef f = enginetest::Column(name, type, len, flags, charset);
  f.Decimals = decimals;
  return f;
}

// An internally calculated column as the client appends it for the dataset.
inline TMySQLFieldDef CalcCol(const std::string& name, Byte type, Int64 len, Cardinal flags = 0) {
  TMySQLFieldDef f;
  f.Name = name;
  f.catalog = "IntCalc";
  f.isInternalCalc = true;
  f.WireType = f.FieldType = type;
  f.Length = len;
  f.Flags = flags;
  return f;
}

// The in-memory row source, answering DESCRIBE with the rows in describe.
struct FakeSource : enginetest::TMemRowSource {
  std::vector<std::vector<Cell>> describe;  // Field, Type, Null, Key, Default, Extra

  FakeSource() {
    OnQuery = [this](const String&) -> std::unique_ptr<TMysqlResult> {
      if (describe.empty()) return nullptr;
      std::vector<TMySQLFieldDef> defs;
      for (const char* n : {"Field", "Type", "Null", "Key", "Default", "Extra"})
        defs.push_back(Col(n, 253, 64));
      return memrows::Stored(std::move(defs), describe);
    };
  }
};

// The cursor, its handle, and one record buffer per call of Read.
class CursorFixture : public ::testing::Test {
 protected:
  FakeSource src;
  TNativeConnect conn{TConnectOptions()};
  std::unique_ptr<TNativeDataSet> cur;

  void SetUp() override {
    // A client that never connects: the connection's literal writer.
    conn.FHandle = std::make_unique<TMysqlClient>();
    cur = std::make_unique<TNativeDataSet>(&conn, nullptr, "t", "", 0, 0, -1, nullptr, false, 0,
                                           true, nullptr);
  }
  void TearDown() override { cur.reset(); }

  TMysqlResult& Result() { return *cur->FStatement; }

  // The rows stored, then the descriptors built from them (as a stored
  // result is read); with DescsFirst the descriptors come before the rows,
  // as the first block of a fetch-on-demand result. With arrival set the
  // rows are converted as they are stored, as a dataset's are.
  bool arrival = false;
  void Open(std::vector<TMySQLFieldDef> defs, const std::vector<std::vector<Cell>>& rows,
            bool DescsFirst = false) {
    auto r = std::make_unique<TMysqlResult>(&src, rtStored);
    r->SetFieldDefs(std::move(defs));
    if (arrival) r->PlanArrival(ArrivalConversion);
    if (DescsFirst) r->InitFieldDescs();
    for (const auto& row : rows) {
      Bytes p = RowPacket(row);
      ASSERT_TRUE(r->AppendTextRow(p.data(), p.size()));
    }
    r->StartCursor();
    if (!DescsFirst) r->InitFieldDescs();
    cur->FStatement = std::move(r);
  }

  size_t BufferSize() {
    return Result().FRecordSize + 4 * static_cast<size_t>(Result().fFieldsCount) + 1;
  }

  // Row RecNo converted into a new record buffer.
  Bytes Read(Int64 RecNo = 0) {
    Bytes buf(BufferSize(), 0xEE);
    Result().SetRecNo(RecNo);
    cur->FCurrentBuffer = buf.data();
    cur->InternalReadBuffer();
    EXPECT_EQ(cur->FCurrentBuffer, nullptr);
    return buf;
  }

  // Flag byte and slot of field FieldNo (1-based) in Buf.
  const uint8_t* Area(const Bytes& Buf, Integer FieldNo) {
    const TMySQLField* f = Result().FFieldDescs->GetField(FieldNo);
    return Buf.data() + f->FDesc.iOffset + (FieldNo - 1);
  }
  size_t SlotLen(Integer FieldNo) { return Result().FFieldDescs->GetField(FieldNo)->FDesc.iLen; }
};

template <typename T>
T Get(const void* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

template <typename T>
Bytes BytesOf(T V) {
  Bytes b(sizeof V);
  std::memcpy(b.data(), &V, sizeof V);
  return b;
}

// The status code of the engine exception F raises; 0 when it raises none.
inline Word CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EMySQLException& e) {
    return e.BDEErrorCode();
  }
  return 0;
}

}  // namespace tarn::fieldtest
