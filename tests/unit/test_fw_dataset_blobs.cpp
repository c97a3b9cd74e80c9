// Blob fields over the in-memory dataset: their place in the record layout,
// reading through CreateBlobStream and GetBlobFieldData, writing in an edit
// until Post or Cancel ends it, and the blob cache's life in the buffers.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/unit/MemDataSet.h"

namespace tarn {
namespace {

using memtest::TMemDataSet;

template <class T>
T* AddField(TDataSet& ds, const char* Name, TFieldKind Kind = fkData) {
  auto* f = new T(&ds);  // owned by the test's dataset: a persistent field
  f->SetFieldName(Name);
  f->SetFieldKind(Kind);
  f->SetDataSet(&ds);
  return f;
}

const String Long(100, 'q');

// ID, DATA (blob), NOTE (memo); the second record's blobs are NULL.
void Fill(TMemDataSet& ds) {
  ds.Columns = {{"ID", ftInteger}, {"DATA", ftBlob}, {"NOTE", ftMemo}};
  ds.AddRow({"1", "abc", "first"});
  ds.AddRow({"2", "", ""});
  ds.AddRow({"3", Long, "x"});
}

long Count(const std::vector<String>& Log, const String& What) { return std::count(Log.begin(), Log.end(), What); }

TEST(DataSetBlobs, BindFieldsNumbersTheBlobCacheEntries) {
  TMemDataSet ds;
  Fill(ds);
  AddField<TIntegerField>(ds, "ID");
  auto* data = AddField<TBlobField>(ds, "DATA");
  auto* calc = AddField<TIntegerField>(ds, "C", fkCalculated);
  auto* note = AddField<TMemoField>(ds, "NOTE");
  ds.Open();
  EXPECT_EQ(ds.BlobFieldCount(), 2);
  EXPECT_EQ(data->Offset(), 0);
  EXPECT_EQ(note->Offset(), 1);  // the calculated field between takes no entry
  EXPECT_EQ(calc->Offset(), 0);
  EXPECT_EQ(data->FieldNo(), 2);
  EXPECT_EQ(note->FieldNo(), 3);
  // Three slots of a flag byte and 8 bytes, a 9-byte calculated area, two
  // 8-byte cache entries, the 10-byte record information, an 8-byte bookmark.
  EXPECT_EQ(ds.RecordSize(), 27);
  EXPECT_EQ(ds.RecBufSize(), 27 + 9 + 16 + 10 + 8);
  ds.Close();
  EXPECT_EQ(ds.BlobFieldCount(), 0);
}

TEST(DataSetBlobs, ValuesReadThroughStreamsAndGetBlobFieldData) {
  TMemDataSet ds;
  Fill(ds);
  ds.Open();
  struct TCase {
    Integer Id;
    String Data, Note;
  };
  const TCase cases[] = {{1, "abc", "first"}, {2, "", ""}, {3, Long, "x"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), c.Id);
    auto* data = static_cast<TBlobField*>(ds.FieldByName("DATA"));
    EXPECT_EQ(data->AsString(), c.Data);
    EXPECT_EQ(data->IsNull(), c.Data.empty());
    EXPECT_EQ(data->BlobSize(), static_cast<Integer>(c.Data.size()));
    EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), c.Note);
    TBytes b{1, 2, 3};
    EXPECT_EQ(ds.GetBlobFieldData(2, b), static_cast<Integer>(c.Data.size()));
    EXPECT_EQ(String(b.begin(), b.end()), c.Data);
    // The end is the value's size; nothing is read there.
    auto s = ds.CreateBlobStream(data, bmRead);
    EXPECT_EQ(s->Seek(0, soFromEnd), static_cast<Int64>(c.Data.size()));
    char x;
    EXPECT_EQ(s->Read(&x, 1), 0);
    ds.Next();
  }
  TBytes none;
  EXPECT_THROW(ds.GetBlobFieldData(9, none), EDatabaseError);
  ds.Close();
}

TEST(DataSetBlobs, EmptyDatasetHasNoValueToRead) {
  TMemDataSet ds;
  ds.Columns = {{"ID", ftInteger}, {"DATA", ftBlob}};
  ds.Open();
  TBytes b{1};
  EXPECT_EQ(ds.GetBlobFieldData(2, b), 0);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(ds.FieldByName("DATA")->AsString(), "");
  ds.Close();
}

TEST(DataSetBlobs, AWrittenBlobLastsUntilPostOrCancelEndsTheEdit) {
  TMemDataSet ds;
  Fill(ds);
  ds.Open();
  auto* data = static_cast<TBlobField*>(ds.FieldByName("DATA"));
  try {
    data->SetAsString("no");
    FAIL();
  } catch (EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  ds.Edit();
  data->SetAsString("new value");
  EXPECT_TRUE(data->Modified());
  EXPECT_EQ(data->AsString(), "new value");
  EXPECT_EQ(ds.RowText(0, 1), "abc");  // not stored before the post
  ds.Log.clear();
  ds.Post();
  EXPECT_EQ(ds.RowText(0, 1), "new value");
  EXPECT_EQ(data->AsString(), "new value");
  // Post ends the field's edit: its stream is closed, it is no longer modified.
  EXPECT_FALSE(data->Modified());
  EXPECT_EQ(Count(ds.Log, "CloseBlob(DATA)"), 1);
  EXPECT_EQ(Count(ds.Log, "CloseBlob(NOTE)"), 0);

  ds.Edit();
  data->SetAsString("dropped");
  ds.Log.clear();
  ds.Cancel();
  EXPECT_FALSE(data->Modified());
  EXPECT_EQ(Count(ds.Log, "CloseBlob(DATA)"), 1);
  EXPECT_EQ(data->AsString(), "new value");
  EXPECT_EQ(ds.RowText(0, 1), "new value");

  ds.Last();
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(4);
  ds.FieldByName("NOTE")->SetAsString("inserted");
  ds.Post();
  EXPECT_EQ(ds.RowText(2, 2), "inserted");
  EXPECT_EQ(ds.RowText(3, 2), "x");
  EXPECT_FALSE(static_cast<TBlobField*>(ds.FieldByName("NOTE"))->Modified());
  ds.Close();
}

TEST(DataSetBlobs, CacheEntriesAreReleasedWhenTheBufferIsReusedOrFreed) {
  TMemDataSet ds;
  Fill(ds);
  ds.CacheBlobs = true;
  ds.Open();
  TField* data = ds.FieldByName("DATA");
  EXPECT_EQ(data->AsString(), "abc");
  EXPECT_EQ(ds.CachedBlobs, 1);
  ds.BlobStore[0] = TBytes{'z', 'z'};  // changed behind the dataset's back
  EXPECT_EQ(data->AsString(), "abc");  // served from the cache
  EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "first");
  EXPECT_EQ(ds.CachedBlobs, 2);
  // With one buffer, Next leaves record 1's buffer as the spare and Prior
  // fetches record 1 into it again: the fetch releases both entries.
  ds.Next();
  ds.Prior();
  EXPECT_EQ(ds.CachedBlobs, 0);
  EXPECT_EQ(data->AsString(), "zz");
  EXPECT_EQ(ds.CachedBlobs, 1);
  ds.Edit();  // the edit reads the record again
  EXPECT_EQ(ds.CachedBlobs, 0);
  ds.Cancel();
  EXPECT_EQ(data->AsString(), "zz");
  ds.Insert();  // a new record starts without cache entries
  EXPECT_EQ(data->AsString(), "");
  ds.Cancel();
  EXPECT_EQ(data->AsString(), "zz");
  EXPECT_EQ(ds.CachedBlobs, 1);
  ds.Close();  // freeing the buffers releases what they still hold
  EXPECT_EQ(ds.CachedBlobs, 0);
  EXPECT_EQ(ds.FreeCount, ds.AllocCount);
}

TEST(DataSetBlobs, WithoutCachingEveryReadSeesTheStoredValue) {
  TMemDataSet ds;
  Fill(ds);
  ds.Open();
  EXPECT_EQ(ds.FieldByName("DATA")->AsString(), "abc");
  ds.BlobStore[0] = TBytes{'z'};
  EXPECT_EQ(ds.FieldByName("DATA")->AsString(), "z");
  EXPECT_EQ(ds.CachedBlobs, 0);
  ds.Close();
}

}  // namespace
}  // namespace tarn
