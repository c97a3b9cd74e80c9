// The engine's side of the cursor scan: a statement cursor over the table,
// every record read into a record buffer and every field converted to its
// field buffer, as the dataset layer reads them (memo fields through the
// blob calls).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_engine.h"
#include "client/TarnTypes.h"
#include "framework/db/FilterParser.h"
#include "framework/rtl/StrUtils.h"

namespace tarn_bench {

namespace {

using namespace tarn;

// Copies the first sizeof(T) bytes out with memcpy, because a byte buffer need not be aligned for
// T. There is no size check, so B must hold at least sizeof(T) bytes.
template <typename T>
T Load(const std::vector<uint8_t>& B) {
  T v;
  std::memcpy(&v, B.data(), sizeof v);
  return v;
}

// The cursor's fields as the filter parser looks them up.
class TCursorFields : public TFilterFieldSource {
 public:
  // Keeps a reference to the field list rather than a copy, so the list must outlive this object;
  // RunEngineFilter declares its fields before the source for that reason.
  explicit TCursorFields(const std::vector<FLDDesc>& Fields) : FFields(Fields) {}
  bool FindFilterField(const String& Name, TFilterField& Field) const override {
    for (size_t i = 0; i < FFields.size(); ++i)
      if (SameText(FFields[i].szName, Name)) {
        Field.Name = FFields[i].szName;
        // Field numbers count from 1, so the description at index 0 is field 1, the same numbering
        // that the GetField calls use.
        Field.FieldNo = static_cast<Integer>(i + 1);
        Field.DataType = DataTypeMap[FFields[i].iFldType];
        return true;
      }
    return false;
  }

 private:
  const std::vector<FLDDesc>& FFields;
};

// The statement cursor over the whole table, its properties and field
// descriptions; nullptr after Fail.
hDBICur OpenScan(TEngineSide& Side, const TConnectArgs& A, CURProps& Props, std::vector<FLDDesc>& Fields) {
  if (!Side.Open(A)) return nullptr;
  // The cursor stays open on return, and the caller ends the run with Done(cur).
  hDBICur cur = Side.Query(std::string("SELECT * FROM ") + kTable);
  if (cur == nullptr) return nullptr;
  if (Side.Engine.GetCursorProps(cur, Props) != DBIERR_NONE) {
    Side.Fail("GetCursorProps");
    return nullptr;
  }
  // GetFieldDescs gets a bare pointer and no length, so the vector must already have iFields
  // entries before the call.
  Fields.resize(static_cast<size_t>(Props.iFields));
  if (Side.Engine.GetFieldDescs(cur, Fields.data()) != DBIERR_NONE) {
    Side.Fail("GetFieldDescs");
    return nullptr;
  }
  return cur;
}

}  // namespace

// Lets the engine do the filtering: the parser turns the filter text into a binary block, the
// engine attaches it to the cursor, and the loop then counts the records it is given and sums
// field 1.
TRunResult RunEngineFilter(const TConnectArgs& A) {
  TEngineSide side;
  CURProps props;
  std::vector<FLDDesc> fields;
  hDBICur cur = OpenScan(side, A, props, fields);
  if (cur == nullptr) return side.R;
  TMySQLEngine& engine = side.Engine;
  TRunResult& r = side.R;
  const TCursorFields source(fields);
  const TExprParser parser(source, kFilterText, TFilterOptions(), FldTypeMap.data());
  hDBIFilter filter = nullptr;
  // The block is a local that lives to the end of the function, so the pointer passed to AddFilter
  // stays valid for the whole scan.
  TBytes block = parser.FilterData();
  // Activation needs the handle that AddFilter writes into filter, so the order of the two calls
  // matters; the || skips activation when adding has failed.
  if (engine.AddFilter(cur, 0, 0, false, reinterpret_cast<pCANExpr>(block.data()), nullptr, filter) !=
          DBIERR_NONE ||
      engine.ActivateFilter(cur, filter) != DBIERR_NONE)
    return side.Fail("AddFilter");
  std::vector<uint8_t> record(props.iRecBufSize);
  std::vector<uint8_t> value(64);
  engine.SetToBegin(cur);
  DBIResult s;
  while ((s = engine.GetNextRecord(cur, dbiNOLOCK, record.data(), nullptr)) == DBIERR_NONE) {
    bool blank = true;
    if (engine.GetField(cur, 1, record.data(), value.data(), blank) != DBIERR_NONE)
      return side.Fail("GetField");
    r.Checksum += static_cast<uint64_t>(Load<int32_t>(value));
    ++r.Rows;
  }
  // The loop ends on a result other than DBIERR_NONE, and s still holds it. DBIERR_EOF is the
  // normal end; another code would otherwise pass for a short but successful scan.
  if (s != DBIERR_EOF) return side.Fail("GetNextRecord");
  return side.Done(cur);
}

// Reads the table without a filter and folds each field into the totals, choosing the conversion
// by the field's type.
TRunResult RunEngineScan(const TConnectArgs& A) {
  TEngineSide side;
  CURProps props;
  std::vector<FLDDesc> fields;
  hDBICur cur = OpenScan(side, A, props, fields);
  if (cur == nullptr) return side.R;
  TMySQLEngine& engine = side.Engine;
  TRunResult& r = side.R;
  std::vector<uint8_t> record(props.iRecBufSize);
  // One buffer serves all fields of all rows. GetField is given no buffer length, so the buffer
  // has to be large enough beforehand for each non-blob value.
  std::vector<uint8_t> value(64 * 1024);
  engine.SetToBegin(cur);
  DBIResult s;
  while ((s = engine.GetNextRecord(cur, dbiNOLOCK, record.data(), nullptr)) == DBIERR_NONE) {
    for (Word i = 0; i < fields.size(); ++i) {
      const Word no = static_cast<Word>(i + 1);
      const Word type = fields[i].iFldType;
      // Blob fields go through open, size, read and free on the same record buffer. They add the
      // number of bytes read and never reach the type switch below.
      if (type == fldBLOB) {
        Integer size = 0, read = 0;
        if (engine.OpenBlob(cur, record.data(), no, dbiREADONLY) != DBIERR_NONE ||
            engine.GetBlobSize(cur, record.data(), no, size) != DBIERR_NONE)
          return side.Fail("blob");
        // The size is asked for first so that the buffer can grow before GetBlob writes to it. It
        // never shrinks, so later rows reuse the larger one.
        if (static_cast<size_t>(size) > value.size()) value.resize(static_cast<size_t>(size));
        if (engine.GetBlob(cur, record.data(), no, 0, size, value.data(), read) != DBIERR_NONE)
          return side.Fail("GetBlob");
        engine.FreeBlob(cur, record.data(), no);
        r.Checksum += static_cast<uint64_t>(read);
        continue;
      }
      bool blank = true;
      if (engine.GetField(cur, no, record.data(), value.data(), blank) != DBIERR_NONE)
        return side.Fail("GetField");
      // A NULL adds 7 while an empty string adds 0, so the checksum tells them apart. The value
      // buffer is not read for a blank field.
      if (blank) {
        r.Checksum += 7;
        continue;
      }
      uint64_t term;
      switch (type) {
        // The signed value is sign-extended to 64 bits, so -1 adds 2^64 - 1, which lowers the
        // unsigned sum by 1 as it wraps.
        case fldINT16: term = static_cast<uint64_t>(Load<int16_t>(value)); break;
        case fldINT32: case fldUINT32: term = static_cast<uint64_t>(Load<int32_t>(value)); break;
        case fldINT64: case fldUINT64: term = static_cast<uint64_t>(Load<int64_t>(value)); break;
        // Converting a negative double straight to an unsigned type is undefined, hence the step
        // through int64_t. The fraction is dropped: 2.9 adds 2 and -2.9 adds -2.
        case fldFLOAT: term = static_cast<uint64_t>(static_cast<int64_t>(Load<double>(value))); break;
        // A string adds its length and not its content, so "abc" adds 3. The strlen call relies on
        // the value being zero-terminated.
        case fldZSTRING: term = std::strlen(reinterpret_cast<const char*>(value.data())); break;
        default:
          r.Other += Load<uint64_t>(value);  // dates: their native forms differ between sides
          // This continue belongs to the field loop, so it also skips the addition after the
          // switch, where term would be unassigned.
          continue;
      }
      r.Checksum += term;
    }
    ++r.Rows;
  }
  if (s != DBIERR_EOF) return side.Fail("GetNextRecord");
  return side.Done(cur);
}

}  // namespace tarn_bench
