// Blobs of the cursor without a server: slices of the row's data, written
// values in the cursor's stream table, NULL and empty values, truncation,
// freeing, the type and argument checks, GEOMETRY read as a blob, memo
// sizes in UTF-8 bytes in UTF-8 and 8-bit mode, and the whole value read in
// one engine call.
#include <gtest/gtest.h>

#include <string>

#include "engine/TarnAccess.h"
#include "test_engine_Fields_support.h"

using namespace tarn;
using namespace tarn::fieldtest;

namespace {

constexpr Word kBlob = 1, kMemo = 2, kInt = 3, kGeometry = 4, kNullBlob = 5;

// A POINT(1 2) as the server sends it: SRID 0, then WKB.
const std::string kPoint(
    "\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF0\x3F\x00\x00\x00\x00\x00"
    "\x00\x00\x40",
    25);

class Blobs : public CursorFixture {
 protected:
  Bytes buf;

  void OpenRow(const std::string& memo, bool utf8 = true) {
    src.Utf8 = utf8;
    src.Codec = utf8 ? &TTextCodec::Utf8() : TTextCodec::ForServerCharset("latin1");
    Open({Col("b", MYSQL_TYPE_BLOB, 65535, 0x90, 63), Col("m", MYSQL_TYPE_BLOB, 65535, 0x10, utf8 ? 45 : 8),
          Col("i", MYSQL_TYPE_LONG, 11), Col("g", MYSQL_TYPE_GEOMETRY, 4294967295LL, 0x90, 63),
          Col("nb", MYSQL_TYPE_BLOB, 65535, 0x90, 63)},
         {{std::string("0123456789AB"), memo, "7", kPoint, std::nullopt}});
    buf = Read();
  }

  Integer Size(Word FieldNo) {
    Integer n = -1;
    cur->GetBlobSize(buf.data(), FieldNo, n);
    return n;
  }

  std::string Slice(Word FieldNo, Integer Offset, Integer Length) {
    std::string out(static_cast<size_t>(Length > 0 ? Length : 1), '\xEE');
    Integer read = -1;
    cur->GetBlob(buf.data(), FieldNo, Offset, Length, out.data(), read);
    EXPECT_GE(read, 0);
    out.resize(static_cast<size_t>(read));
    return out;
  }

  TMySQLField* Field(Word FieldNo) {
    TMySQLField* f = Result().FFieldDescs->GetField(FieldNo);
    f->SetBuffer(buf.data());
    return f;
  }
};

TEST_F(Blobs, RowDataSlices) {
  OpenRow("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
  // A blob's slot says only that nothing was written: flag and value zero.
  for (Word k : {kBlob, kMemo, kGeometry, kNullBlob}) {
    const uint8_t* area = Area(buf, k);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(area[i], 0) << k << " " << i;
  }
  EXPECT_EQ(Size(kBlob), 12);
  const struct {
    Integer offset, length;
    const char* want;
  } slices[] = {{5, 10, "56789AB"}, {0, 3, "012"}, {11, 5, "B"}, {12, 4, ""}, {40, 4, ""}};
  for (const auto& s : slices)
    EXPECT_EQ(Slice(kBlob, s.offset, s.length), s.want) << s.offset << "+" << s.length;

  // Three euro signs: 9 UTF-8 bytes; the second sign is bytes 3 to 5.
  EXPECT_EQ(Size(kMemo), 9);
  EXPECT_EQ(Slice(kMemo, 3, 3), "\xE2\x82\xAC");

  // GEOMETRY is a blob like the others.
  EXPECT_EQ(Size(kGeometry), 25);
  EXPECT_EQ(Slice(kGeometry, 0, 100), kPoint);

  EXPECT_EQ(Size(kNullBlob), 0);
  EXPECT_EQ(Slice(kNullBlob, 0, 10), "");
  EXPECT_TRUE(Field(kNullBlob)->GetNull());
}

TEST_F(Blobs, MemoOnAn8BitConnectionIsMeasuredInUtf8) {
  // cp1252 0x80 is the euro sign: 2 bytes on the wire, 6 as UTF-8.
  OpenRow("\x80\x80", false);
  EXPECT_EQ(Size(kMemo), 6);
  EXPECT_EQ(Slice(kMemo, 0, 10), "\xE2\x82\xAC\xE2\x82\xAC");
  EXPECT_EQ(Slice(kMemo, 3, 3), "\xE2\x82\xAC");
  // A binary blob is never decoded.
  EXPECT_EQ(Slice(kGeometry, 0, 100), kPoint);
}

TEST_F(Blobs, EachMemoIsDecodedFromItsOwnRowAndCharacterSet) {
  // Same length, other bytes; then the same bytes in another character set.
  const struct {
    const char* charset;
    std::string row, utf8;
  } cases[] = {
      {"latin1", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"latin1", "\xE0t\xE0", "\xC3\xA0t\xC3\xA0"},
      {"latin1", "\xC0", "\xC3\x80"},
      {"cp1251", "\xC0", "\xD0\x90"},
      {"latin1", "\xC0", "\xC3\x80"},
      {"latin1", "plain text", "plain text"},
      // UTF-8 bytes on a connection outside UTF-8 mode: a broken sequence
      // after ASCII becomes U+FFFD.
      {"utf8mb4", "ab\xFF", "ab\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset + std::string(" ") + c.row);
    OpenRow(c.row, false);
    src.Codec = TTextCodec::ForServerCharset(c.charset);
    ASSERT_NE(src.Codec, nullptr);
    EXPECT_EQ(Size(kMemo), static_cast<Integer>(c.utf8.size()));
    EXPECT_EQ(Slice(kMemo, 0, 20), c.utf8);
    EXPECT_EQ(Slice(kMemo, 1, 20), c.utf8.substr(1));
  }
}

TEST_F(Blobs, WrittenValues) {
  OpenRow("m");
  // The first write starts from the row's value: it overwrites three bytes
  // and the other nine stay.
  cur->PutBlob(buf.data(), kBlob, 0, 3, const_cast<char*>("xyz"));
  EXPECT_EQ(Area(buf, kBlob)[0], 1);
  EXPECT_EQ(Size(kBlob), 12);
  EXPECT_EQ(Slice(kBlob, 0, 20), "xyz3456789AB");
  EXPECT_TRUE(Field(kBlob)->GetChanged());
  EXPECT_FALSE(Field(kBlob)->GetNull());

  // A write past the end leaves zeros in the gap; a write inside overwrites.
  cur->PutBlob(buf.data(), kBlob, 14, 2, const_cast<char*>("pq"));
  EXPECT_EQ(Slice(kBlob, 0, 20), std::string("xyz3456789AB\0\0pq", 16));
  cur->PutBlob(buf.data(), kBlob, 1, 1, const_cast<char*>("Y"));
  EXPECT_EQ(Slice(kBlob, 0, 3), "xYz");

  cur->TruncateBlob(buf.data(), kBlob, 2);
  EXPECT_EQ(Slice(kBlob, 0, 10), "xY");
  cur->TruncateBlob(buf.data(), kBlob, 5);  // not longer: unchanged
  EXPECT_EQ(Size(kBlob), 2);
  // Truncated to nothing: an empty value, not NULL.
  cur->TruncateBlob(buf.data(), kBlob, 0);
  EXPECT_EQ(Size(kBlob), 0);
  EXPECT_FALSE(Field(kBlob)->GetNull());

  // An empty write at the start: empty, not NULL.
  cur->PutBlob(buf.data(), kMemo, 0, 2, const_cast<char*>("ab"));
  cur->PutBlob(buf.data(), kMemo, 0, 0, nullptr);
  EXPECT_FALSE(Field(kMemo)->GetNull());
  EXPECT_EQ(Size(kMemo), 0);
  EXPECT_EQ(Slice(kMemo, 0, 5), "");

  // A NULL value truncated or written empty becomes empty.
  for (bool truncate : {true, false}) {
    cur->FreeBlob(buf.data(), kNullBlob);
    ASSERT_TRUE(Field(kNullBlob)->GetNull());
    if (truncate)
      cur->TruncateBlob(buf.data(), kNullBlob, 0);
    else
      cur->PutBlob(buf.data(), kNullBlob, 0, 0, nullptr);
    EXPECT_FALSE(Field(kNullBlob)->GetNull()) << truncate;
    EXPECT_EQ(Size(kNullBlob), 0);
    cur->PutField(kNullBlob, buf.data(), nullptr);
  }

  // Writing into a NULL blob makes it a value.
  cur->PutBlob(buf.data(), kNullBlob, 0, 1, const_cast<char*>("z"));
  EXPECT_FALSE(Field(kNullBlob)->GetNull());
  EXPECT_EQ(Slice(kNullBlob, 0, 5), "z");
}

TEST_F(Blobs, TheFirstWriteOrTruncationKeepsTheRowsBytes) {
  // Latin-1 0x80 0x80: two euro signs, six UTF-8 bytes; a truncation to three
  // keeps the first sign, counted in the UTF-8 the dataset reads.
  OpenRow("\x80\x80", false);
  cur->TruncateBlob(buf.data(), kMemo, 3);
  EXPECT_EQ(Size(kMemo), 3);
  EXPECT_EQ(Slice(kMemo, 0, 10), "\xE2\x82\xAC");

  // An append at the end of the value.
  cur->PutBlob(buf.data(), kBlob, 12, 2, const_cast<char*>("CD"));
  EXPECT_EQ(Slice(kBlob, 0, 20), "0123456789ABCD");
  // Freed, the next write starts from the row again.
  cur->FreeBlob(buf.data(), kBlob);
  cur->PutBlob(buf.data(), kBlob, 10, 1, const_cast<char*>("x"));
  EXPECT_EQ(Slice(kBlob, 0, 20), "0123456789xB");

  // A NULL value starts empty: zeros before the offset.
  cur->PutBlob(buf.data(), kNullBlob, 2, 1, const_cast<char*>("z"));
  EXPECT_EQ(Slice(kNullBlob, 0, 10), std::string("\0\0z", 3));
  EXPECT_FALSE(Field(kNullBlob)->GetNull());
}

TEST_F(Blobs, FreeBlobRevertsToTheRow) {
  OpenRow("m");
  cur->PutBlob(buf.data(), kBlob, 0, 4, const_cast<char*>("new!"));
  // The dataset copies record buffers as bytes: the copy names the same
  // stream, and after the stream is freed it reads the row again.
  Bytes copy = buf;
  cur->FreeBlob(buf.data(), kBlob);
  EXPECT_EQ(Area(buf, kBlob)[0], 0);
  EXPECT_EQ(Slice(kBlob, 0, 12), "0123456789AB");
  EXPECT_TRUE(cur->FBlobStreams.empty());
  std::swap(buf, copy);
  EXPECT_EQ(Slice(kBlob, 0, 12), "0123456789AB");
  cur->FreeBlob(buf.data(), kBlob);  // nothing left to free
  cur->FreeBlob(buf.data(), kMemo);  // nothing written
  EXPECT_EQ(Slice(kMemo, 0, 5), "m");
}

TEST_F(Blobs, ANilPutDropsTheWrittenValue) {
  OpenRow("m");
  cur->PutBlob(buf.data(), kBlob, 0, 4, const_cast<char*>("new!"));
  // The field set to NULL: the written stream goes, and a write at an
  // offset afterwards starts from NULL, not from the row or the old stream.
  cur->PutField(kBlob, buf.data(), nullptr);
  EXPECT_TRUE(Field(kBlob)->GetNull());
  EXPECT_EQ(Area(buf, kBlob)[0], 0);
  EXPECT_TRUE(cur->FBlobStreams.empty());
  EXPECT_EQ(Size(kBlob), 0);
  cur->PutBlob(buf.data(), kBlob, 2, 1, const_cast<char*>("x"));
  EXPECT_EQ(Slice(kBlob, 0, 20), std::string("\0\0x", 3));
  // A value never written: the same.
  cur->PutField(kMemo, buf.data(), nullptr);
  EXPECT_EQ(Size(kMemo), 0);
  cur->PutBlob(buf.data(), kMemo, 0, 1, const_cast<char*>("y"));
  EXPECT_EQ(Slice(kMemo, 0, 5), "y");
}

TEST_F(Blobs, StreamsAreNotSharedBetweenBuffers) {
  OpenRow("m");
  Bytes other = Read();
  cur->PutBlob(buf.data(), kBlob, 0, 1, const_cast<char*>("a"));
  cur->PutBlob(other.data(), kBlob, 0, 2, const_cast<char*>("bb"));
  EXPECT_EQ(Slice(kBlob, 0, 4), "a123");
  std::swap(buf, other);
  EXPECT_EQ(Slice(kBlob, 0, 4), "bb23");
  EXPECT_EQ(cur->FBlobStreams.size(), 2u);
}

TEST_F(Blobs, ChecksAndStatusCodes) {
  OpenRow("m");
  char out[8];
  Integer n = 0;
  const struct {
    const char* what;
    std::function<void()> call;
    Word code;
  } cases[] = {
      {"OpenBlob on an integer", [&] { cur->OpenBlob(buf.data(), kInt, dbiREADONLY); },
       DBIERR_NOTABLOB},
      {"GetBlobSize on an integer", [&] { cur->GetBlobSize(buf.data(), kInt, n); },
       DBIERR_NOTABLOB},
      {"GetBlob on an integer", [&] { cur->GetBlob(buf.data(), kInt, 0, 4, out, n); },
       DBIERR_NOTABLOB},
      {"PutBlob on an integer", [&] { cur->PutBlob(buf.data(), kInt, 0, 1, out); },
       DBIERR_NOTABLOB},
      {"TruncateBlob on an integer", [&] { cur->TruncateBlob(buf.data(), kInt, 0); },
       DBIERR_NOTABLOB},
      {"FreeBlob on an integer", [&] { cur->FreeBlob(buf.data(), kInt); }, DBIERR_NOTABLOB},
      {"OpenBlob on a blob", [&] { cur->OpenBlob(buf.data(), kBlob, dbiREADONLY); }, 0},
      {"GetBlob at a negative offset", [&] { cur->GetBlob(buf.data(), kBlob, -1, 4, out, n); },
       DBIERR_INVALIDBLOBOFFSET},
      {"PutBlob at a negative offset", [&] { cur->PutBlob(buf.data(), kBlob, -3, 1, out); },
       DBIERR_INVALIDBLOBOFFSET},
      {"TruncateBlob to a negative length", [&] { cur->TruncateBlob(buf.data(), kBlob, -1); },
       DBIERR_INVALIDBLOBOFFSET},
      {"GetBlobSize without a buffer", [&] { cur->GetBlobSize(nullptr, kBlob, n); },
       DBIERR_INVALIDPARAM},
      {"GetBlob without a buffer", [&] { cur->GetBlob(nullptr, kBlob, 0, 4, out, n); },
       DBIERR_INVALIDPARAM},
      {"PutBlob without a buffer", [&] { cur->PutBlob(nullptr, kBlob, 0, 1, out); },
       DBIERR_INVALIDPARAM},
      {"PutBlob without a source", [&] { cur->PutBlob(buf.data(), kBlob, 0, 1, nullptr); },
       DBIERR_INVALIDPARAM},
      {"TruncateBlob without a buffer", [&] { cur->TruncateBlob(nullptr, kBlob, 0); },
       DBIERR_INVALIDPARAM},
      {"FreeBlob without a buffer", [&] { cur->FreeBlob(nullptr, kBlob); }, DBIERR_INVALIDPARAM},
      {"a field number past the last", [&] { cur->GetBlobSize(buf.data(), 9, n); },
       DBIERR_INVALIDRECSTRUCT},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;

  // Nothing to read: no check at all, and Read 0.
  n = 5;
  cur->GetBlob(buf.data(), kInt, 0, 4, nullptr, n);
  EXPECT_EQ(n, 0);
  n = 5;
  cur->GetBlob(buf.data(), kInt, 0, 0, out, n);
  EXPECT_EQ(n, 0);
  // A failed write leaves the value as it was.
  EXPECT_EQ(Slice(kBlob, 0, 3), "012");
}

TEST_F(Blobs, TheWholeValueInOneEngineCall) {
  TMySQLEngine engine(nullptr, nullptr);
  // The value GetBlob gives, with its status; Value starts with a leftover.
  auto whole = [&](Word FieldNo, String& Value) {
    Value = "leftover";
    return engine.GetBlobValue(cur.get(), buf.data(), FieldNo, Value);
  };
  String v;
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8 mode" : "8-bit mode");
    // cp1252 0x80 is the euro sign; in UTF-8 mode the row holds it as UTF-8.
    OpenRow(utf8 ? "\xE2\x82\xAC!" : "\x80!", utf8);
    EXPECT_EQ(whole(kMemo, v), DBIERR_NONE);
    EXPECT_EQ(v, "\xE2\x82\xAC!");
    EXPECT_EQ(whole(kBlob, v), DBIERR_NONE);
    EXPECT_EQ(v, "0123456789AB");
    EXPECT_EQ(whole(kGeometry, v), DBIERR_NONE);
    EXPECT_EQ(v, kPoint);
    EXPECT_EQ(whole(kNullBlob, v), DBIERR_NONE);
    EXPECT_EQ(v, "");
    EXPECT_TRUE(Field(kNullBlob)->GetNull());
  }

  // An empty value is '', and stays a value.
  OpenRow("");
  EXPECT_EQ(whole(kMemo, v), DBIERR_NONE);
  EXPECT_EQ(v, "");
  EXPECT_FALSE(Field(kMemo)->GetNull());

  const struct {
    const char* what;
    Pointer rec;
    Word field;
    DBIResult status;
  } failures[] = {
      {"an integer", buf.data(), kInt, DBIERR_NOTABLOB},
      {"no buffer", nullptr, kBlob, DBIERR_INVALIDPARAM},
      {"field 0", buf.data(), 0, DBIERR_INVALIDRECSTRUCT},
      {"a field past the last", buf.data(), 9, DBIERR_INVALIDRECSTRUCT},
  };
  for (const auto& f : failures) {
    v = "kept";
    EXPECT_EQ(engine.GetBlobValue(cur.get(), f.rec, f.field, v), f.status) << f.what;
    EXPECT_EQ(v, "kept") << f.what;
  }
}

TEST_F(Blobs, TheWholeValueOfAnEditedRecordThenFreed) {
  TMySQLEngine engine(nullptr, nullptr);
  OpenRow("m");
  String v;
  // Written values, an empty one and one written into a NULL blob, read as
  // they were written; the read frees them as FreeBlob does, and the
  // buffer reads the row again.
  cur->PutBlob(buf.data(), kBlob, 2, 3, const_cast<char*>("xyz"));
  cur->TruncateBlob(buf.data(), kMemo, 0);
  cur->PutBlob(buf.data(), kNullBlob, 0, 2, const_cast<char*>("nb"));
  const struct {
    Word field;
    const char* written;
    const char* row;
  } cases[] = {{kBlob, "01xyz56789AB", "0123456789AB"}, {kMemo, "", "m"}, {kNullBlob, "nb", ""}};
  for (const auto& c : cases) {
    ASSERT_EQ(engine.GetBlobValue(cur.get(), buf.data(), c.field, v), DBIERR_NONE) << c.field;
    EXPECT_EQ(v, c.written) << c.field;
    EXPECT_EQ(Area(buf, c.field)[0], 0) << c.field;
  }
  EXPECT_TRUE(cur->FBlobStreams.empty());
  for (const auto& c : cases) {
    ASSERT_EQ(engine.GetBlobValue(cur.get(), buf.data(), c.field, v), DBIERR_NONE) << c.field;
    EXPECT_EQ(v, c.row) << c.field;
  }
}

}  // namespace
