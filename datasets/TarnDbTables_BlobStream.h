#pragma once
// TMySQLBlobStream: the stream through which a blob or memo field of a
// dataset's active record is read and written. It works on the engine's
// blob calls over the dataset's cursor and, with the dataset's CacheBlobs,
// serves a value read completely once from the record's blob cache.
//
// Sizes and positions count bytes (UTF-8 bytes for a memo). A stream lives
// for one read or write of one record buffer and must not outlive it.
#include "datasets/TarnDbTables_DataSet.h"
#include "framework/db/Fields.h"
#include "framework/rtl/Streams.h"

namespace tarn {

class TMySQLBlobStream : public TStream {
 public:
  // Refuses the filter state ("Cannot access field '%s' in a filter"); a
  // writing mode refuses a read-only field and a dataset that is not
  // editing; bmWrite empties the value. Without an active record the stream
  // stays closed: it reads, writes and sizes 0.
  TMySQLBlobStream(TBlobField* Field, TBlobStreamMode Mode);
  // The same for a field of DataSet, the dataset that makes the stream.
  TMySQLBlobStream(TMySQLDataSet* DataSet, TBlobField* Field, TBlobStreamMode Mode);
  // Marks the field modified and sends the field-change event after a
  // write; never raises.
  ~TMySQLBlobStream() override;
  TMySQLBlobStream(const TMySQLBlobStream&) = delete;
  TMySQLBlobStream& operator=(const TMySQLBlobStream&) = delete;

  Int64 Read(void* Buffer, Int64 Count) override;
  // Up to Count bytes into Buffer from index Offset on (never past its end).
  Int64 Read(TBytes& Buffer, Int64 Offset, Int64 Count);
  Int64 Write(const void* Buffer, Int64 Count) override;
  // The position may lie past the end (a read there gives 0); -1, with the
  // position unchanged, before the start or beyond 32 bits.
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  // The value's size; the position stays.
  Int64 Size() override { return GetBlobSize(); }
  // Cuts the value at the position.
  void Truncate();
  Integer GetBlobSize();
  TMySQLEngine* Engine() const { return FDataSet->Engine(); }

 private:
  // The cached value of the record, or nullptr.
  const TBytes* CachedValue() const;

  TBlobField* FField;
  TMySQLDataSet* FDataSet;
  TRecordBuffer FBuffer = nullptr;
  TBlobStreamMode FMode;
  Integer FFieldNo;
  bool FOpened = false;
  bool FModified = false;
  Integer FPosition = 0;
  TBytes FBlobData;
  bool FCached = false;
  Integer FCacheSize = 0;
};

}  // namespace tarn
