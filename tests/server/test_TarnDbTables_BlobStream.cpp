// Blob and memo fields through the dataset's blob stream against the real
// server: reads in slices and sizes in UTF-8 bytes (also after SET NAMES
// latin1), NULL and empty values, seeks, the blob cache, the errors of the
// modes and states, writes into the record buffer (a write at an offset
// keeps the bytes around it, truncation, an emptied value), the
// field-change event of the stream's end, and written values posted and
// read on the server (a partial write, truncations, UTF-8 memos, 16 MiB of
// binary data there and back); an empty value of every blob and text type
// posted as empty by every way of writing it, and Clear posted as NULL.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/TarnExceptions.h"
#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "tests/support/DatasetServer.h"

using namespace tarn;

namespace {

class BlobStreamServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql("DROP TABLE IF EXISTS b; CREATE TABLE b (id INT PRIMARY KEY, bl BLOB, m TEXT, n INT) "
        "CHARACTER SET utf8mb4; INSERT INTO b VALUES "
        "(1, 0x00010203040506070809, 'ab\xE2\x82\xAC" "cd', 1), (2, NULL, NULL, 2), (3, '', '', 3)");
  }

  // The streams below are of the query opened last, named "q" for the messages.
  TMySQLQuery* Open(const String& Text) { return Named(DatasetServerFixture::Open(Text)); }
  TMySQLQuery* Live(const String& Text) { return Named(DatasetServerFixture::Live(Text)); }
  TMySQLQuery* Named(TMySQLQuery* Query) {
    Query->SetName("q");
    return Q = Query;
  }

  std::unique_ptr<TStream> Stream(const char* Field, TBlobStreamMode Mode) {
    return Q->CreateBlobStream(Q->FieldByName(Field), Mode);
  }

  // Edits the current record of the query opened last, writes Field through
  // one stream of Mode with Write, and posts.
  void EditAndPost(const char* Field, TBlobStreamMode Mode, const std::function<void(TStream&)>& Write) {
    Q->Edit();
    {
      auto s = Stream(Field, Mode);
      Write(*s);
    }
    Q->Post();
  }

  // SET NAMES latin1 on Db's connection; true when its text is then no
  // longer in UTF-8 mode.
  bool SetNamesLatin1() {
    NewQuery("SET NAMES latin1")->ExecSQL();
    return !Db->GetUtf8Used();
  }

  // Count bytes from the stream's position.
  static std::string ReadN(TStream& S, Int64 Count) {
    std::string out(static_cast<size_t>(Count), '\xEE');
    const Int64 n = S.Read(out.data(), Count);
    EXPECT_GE(n, 0);
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
  }

  TMySQLQuery* Q = nullptr;
};

const std::string kBlob("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
const std::string kMemo("ab\xE2\x82\xAC" "cd");  // 7 UTF-8 bytes, 5 characters

}  // namespace

TEST_F(BlobStreamServer, BlobAndMemoFieldsReadInSlicesAndBytes) {
  TMySQLQuery* q = Open("SELECT id, bl, m FROM b ORDER BY id");
  TField* bl = q->FieldByName("bl");
  TField* m = q->FieldByName("m");
  EXPECT_EQ(bl->DataType(), ftBlob);
  EXPECT_EQ(m->DataType(), ftWideMemo);
  EXPECT_EQ(bl->AsString(), kBlob);
  EXPECT_EQ(m->AsString(), kMemo);
  EXPECT_EQ(static_cast<TBlobField*>(m)->BlobSize(), 7);

  auto s = Stream("m", bmRead);
  EXPECT_EQ(s->Size(), 7);
  EXPECT_EQ(ReadN(*s, 2), "ab");
  EXPECT_EQ(ReadN(*s, 3), "\xE2\x82\xAC");  // the euro sign's three bytes
  EXPECT_EQ(ReadN(*s, 10), "cd");
  EXPECT_EQ(ReadN(*s, 10), "");
  // Seeks: from the end gives the size, past the end reads nothing, before
  // the start is refused and the position stays.
  EXPECT_EQ(s->Seek(0, soFromEnd), 7);
  EXPECT_EQ(ReadN(*s, 4), "");
  EXPECT_EQ(s->Seek(100, soFromBeginning), 100);
  EXPECT_EQ(ReadN(*s, 4), "");
  EXPECT_EQ(s->Seek(-3, soFromEnd), 4);
  EXPECT_EQ(s->Seek(-5, soFromCurrent), -1);
  EXPECT_EQ(s->Position(), 4);
  EXPECT_EQ(ReadN(*s, 10), "\xAC" "cd");
  s.reset();

  // The byte-array read fills from the offset and never past the array.
  auto b = Stream("bl", bmRead);
  auto* blob = dynamic_cast<TMySQLBlobStream*>(b.get());
  ASSERT_NE(blob, nullptr);
  TBytes into(6, 0xEE);
  EXPECT_EQ(blob->Read(into, 2, 100), 4);
  EXPECT_EQ(into, (TBytes{0xEE, 0xEE, 0, 1, 2, 3}));
  EXPECT_EQ(blob->Read(into, 6, 1), 0);
  EXPECT_EQ(blob->GetBlobSize(), 10);
  b.reset();

  // NULL and empty values read 0 bytes.
  for (int id : {2, 3}) {
    q->Next();
    ASSERT_EQ(q->FieldByName("id")->AsInteger(), id);
    EXPECT_EQ(bl->IsNull(), id == 2);
    for (const char* f : {"bl", "m"}) {
      auto e = Stream(f, bmRead);
      EXPECT_EQ(e->Size(), 0) << f << id;
      EXPECT_EQ(ReadN(*e, 5), "") << f << id;
    }
  }
}

TEST_F(BlobStreamServer, MemoAfterSetNamesLatin1CountsTheBytesOfItsUtf8) {
  Sql("CREATE TABLE l (m TEXT) CHARACTER SET latin1; INSERT INTO l VALUES ('gr\xC3\xBC\xC3\x9F\xE2\x82\xAC')");
  ASSERT_TRUE(SetNamesLatin1());
  TMySQLQuery* q = Open("SELECT m FROM l");
  EXPECT_EQ(q->FieldByName("m")->DataType(), ftMemo);
  // Four characters on the wire as four latin1 bytes; read as UTF-8 they are 9.
  auto s = Stream("m", bmRead);
  EXPECT_EQ(s->Size(), 9);
  EXPECT_EQ(ReadN(*s, 3), "gr\xC3");
  EXPECT_EQ(ReadN(*s, 20), "\xBC\xC3\x9F\xE2\x82\xAC");
  s.reset();
  EXPECT_EQ(q->FieldByName("m")->AsString(), "gr\xC3\xBC\xC3\x9F\xE2\x82\xAC");
}

TEST_F(BlobStreamServer, AMemoWrittenAfterSetNamesLatin1ReachesTheServerAsItsCharacters) {
  Sql("CREATE TABLE lw (id INT PRIMARY KEY, m TEXT) CHARACTER SET latin1; INSERT INTO lw VALUES (1, 'gr')");
  ASSERT_TRUE(SetNamesLatin1());
  TMySQLQuery* q = Live("SELECT id, m FROM lw");
  EditAndPost("m", bmReadWrite, [&](TStream& s) {
    s.Seek(0, soFromEnd);
    s.WriteBuffer("\xC3\xBC\xC3\x9F\xE2\x82\xAC", 7);  // three characters, seven UTF-8 bytes
    EXPECT_EQ(s.Size(), 9);
  });
  EXPECT_EQ(Sql("SELECT HEX(m), CHAR_LENGTH(m) FROM lw"), "6772FCDF80\t5");
  EXPECT_EQ(q->FieldByName("m")->AsString(), "gr\xC3\xBC\xC3\x9F\xE2\x82\xAC");
  // The same through an update object's prepared statement.
  TMySQLQuery* u = NewQuery("SELECT id, m FROM lw");
  TMySQLUpdateSQL object;
  object.ModifySQL()->SetText("UPDATE lw SET m = :m WHERE id = :OLD_id");
  u->SetUpdateObject(&object);
  u->Open();
  Q = u;
  EditAndPost("m", bmWrite, [&](TStream& s) {
    s.WriteBuffer("\xE2\x82\xAC\xC3\xBC", 5);
  });
  EXPECT_EQ(Sql("SELECT HEX(m) FROM lw"), "80FC");
  u->SetUpdateObject(nullptr);
}

TEST_F(BlobStreamServer, AStreamReadsTheActiveRecordWhereverTheCursorStands) {
  TMySQLQuery* q = Open("SELECT id, bl, m FROM b ORDER BY id");
  ASSERT_EQ(q->FieldByName("id")->AsInteger(), 1);
  // The cursor stands on another record, as after reading other buffers.
  ASSERT_EQ(q->Engine()->SettoSeqNo(q->Handle(), 3), DBIERR_NONE);
  q->CursorPosChanged();
  auto s = Stream("bl", bmRead);
  EXPECT_EQ(ReadN(*s, 20), kBlob);
  s.reset();
  // A field's whole value, which is read without a stream, as well.
  ASSERT_EQ(q->Engine()->SettoSeqNo(q->Handle(), 3), DBIERR_NONE);
  q->CursorPosChanged();
  EXPECT_EQ(q->FieldByName("bl")->AsString(), kBlob);
  ASSERT_EQ(q->Engine()->SettoSeqNo(q->Handle(), 3), DBIERR_NONE);
  q->CursorPosChanged();
  EXPECT_EQ(q->FieldByName("m")->AsString(), kMemo);

  // While editing the same holds, and the edited buffer stays as it is.
  TTempState editing(q, dsEdit);
  {
    auto w = Stream("bl", bmWrite);
    w->WriteBuffer("new", 3);
  }
  ASSERT_EQ(q->Engine()->SettoSeqNo(q->Handle(), 3), DBIERR_NONE);
  q->CursorPosChanged();
  auto m = Stream("m", bmRead);
  EXPECT_EQ(ReadN(*m, 20), kMemo);
  m.reset();
  EXPECT_EQ(q->FieldByName("bl")->AsString(), "new");
}

TEST_F(BlobStreamServer, CachedValuesServeTheNextStreamOfTheRecord) {
  TMySQLQuery* q = Open("SELECT id, bl, m FROM b ORDER BY id");
  q->SetCacheBlobs(true);
  TField* bl = q->FieldByName("bl");
  TField* m = q->FieldByName("m");
  // Reads with a gap fill nothing.
  {
    auto s = Stream("bl", bmRead);
    ReadN(*s, 3);
    s->Seek(5, soFromBeginning);
    EXPECT_EQ(ReadN(*s, 10), kBlob.substr(5));
  }
  EXPECT_TRUE(q->GetBlobData(bl, q->ActiveBuffer()).empty());
  // A complete read in three sequential parts fills the cache.
  {
    auto s = Stream("bl", bmRead);
    std::string all = ReadN(*s, 4);
    all += ReadN(*s, 4);
    all += ReadN(*s, 4);
    EXPECT_EQ(all, kBlob);
  }
  const TBytes cached = q->GetBlobData(bl, q->ActiveBuffer());
  EXPECT_EQ(std::string(cached.begin(), cached.end()), kBlob);
  // The next stream reads the cache, not the row: a marked cache shows it.
  q->SetBlobData(bl, q->ActiveBuffer(), TBytes{'c', 'a', 'c', 'h', 'e'});
  {
    auto s = Stream("bl", bmRead);
    EXPECT_EQ(s->Size(), 5);
    EXPECT_EQ(ReadN(*s, 20), "cache");
  }
  // Another field, another record: their own values.
  EXPECT_EQ(m->AsString(), kMemo);
  q->Next();
  EXPECT_TRUE(q->GetBlobData(bl, q->ActiveBuffer()).empty());
  EXPECT_TRUE(bl->IsNull());
  q->Prior();
  EXPECT_EQ(bl->AsString(), kBlob);
}

TEST_F(BlobStreamServer, ModesStatesAndFieldsThatAreRefused) {
  TMySQLQuery* q = Open("SELECT id, bl, m, n FROM b ORDER BY id");
  auto message = [&](const char* Field, TBlobStreamMode Mode) -> std::string {
    try {
      Stream(Field, Mode);
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message("bl", bmReadWrite), "q: Dataset not in edit or insert mode");
  EXPECT_EQ(message("m", bmWrite), "q: Dataset not in edit or insert mode");
  {
    TTempState editing(q, dsEdit);
    q->FieldByName("m")->SetReadOnly(true);
    EXPECT_EQ(message("m", bmWrite), "q: Field 'm' cannot be modified");
    q->FieldByName("m")->SetReadOnly(false);
  }
  {
    TTempState filtering(q, dsFilter);
    EXPECT_EQ(message("bl", bmRead), "q: Cannot access field 'bl' in a filter");
  }
  EXPECT_THROW(Stream("n", bmRead), EInvalidCast);
  // A read stream writes nothing.
  auto r = Stream("bl", bmRead);
  EXPECT_EQ(r->Write("x", 1), 0);
  EXPECT_THROW(r->WriteBuffer("x", 1), EStreamError);
  r.reset();
  EXPECT_EQ(q->FieldByName("bl")->AsString(), kBlob);

  // Without an active record the stream stays closed and does nothing.
  TMySQLQuery* e = Open("SELECT id, bl FROM b WHERE id > 100");
  auto s = e->CreateBlobStream(e->FieldByName("bl"), bmRead);
  EXPECT_EQ(s->Size(), 0);
  EXPECT_EQ(ReadN(*s, 5), "");
  EXPECT_EQ(s->Seek(3, soFromBeginning), 0);
}

TEST_F(BlobStreamServer, WritesIntoTheRecordBuffer) {
  TMySQLQuery* q = Open("SELECT id, bl, m FROM b ORDER BY id");
  auto* bl = static_cast<TBlobField*>(q->FieldByName("bl"));
  auto* m = static_cast<TBlobField*>(q->FieldByName("m"));
  TTempState editing(q, dsEdit);

  // A read-write stream overwrites two bytes in the middle and appends two
  // after a gap; the bytes it did not write stay, the gap reads as zeros.
  {
    auto s = Stream("bl", bmReadWrite);
    EXPECT_EQ(s->Seek(4, soFromBeginning), 4);
    s->WriteBuffer("ZZ", 2);
    EXPECT_EQ(s->Seek(2, soFromEnd), 12);
    s->WriteBuffer("\xFE\xFF", 2);
    EXPECT_EQ(s->Size(), 14);
    s->SetPosition(0);
    EXPECT_EQ(Hex(ReadN(*s, 20)), "000102035A5A0607080900" "00FEFF");
  }
  EXPECT_TRUE(bl->Modified());
  EXPECT_EQ(Hex(bl->AsString()), "000102035A5A0607080900" "00FEFF");

  // The memo counts UTF-8 bytes: cut after the euro sign, then appended to.
  {
    auto s = Stream("m", bmReadWrite);
    EXPECT_EQ(s->Seek(0, soFromEnd), 7);
    s->SetPosition(5);
    static_cast<TMySQLBlobStream*>(s.get())->Truncate();
    EXPECT_EQ(s->Size(), 5);
    s->WriteBuffer("!", 1);
  }
  EXPECT_EQ(m->AsString(), "ab\xE2\x82\xAC!");

  // Write 10 bytes, seek back, read them.
  {
    auto s = Stream("m", bmWrite);
    s->WriteBuffer("0123456789", 10);
    EXPECT_EQ(s->Seek(0, soFromBeginning), 0);
    EXPECT_EQ(ReadN(*s, 20), "0123456789");
  }
  // A write stream closed without a write leaves the value empty (not
  // NULL) and the field modified.
  bl->SetModified(false);
  { auto s = Stream("bl", bmWrite); }
  EXPECT_TRUE(bl->Modified());
  EXPECT_FALSE(bl->IsNull());
  EXPECT_EQ(bl->BlobSize(), 0);
}

TEST_F(BlobStreamServer, TheFieldChangeEventComesOnceAndNeverEscapesTheEnd) {
  TMySQLQuery* q = Open("SELECT id, bl, m FROM b ORDER BY id");
  TField* m = q->FieldByName("m");
  int changes = 0;
  m->OnChange = [&](TField*) { ++changes; };
  TTempState editing(q, dsEdit);
  { auto s = Stream("m", bmRead); ReadN(*s, 3); }
  EXPECT_EQ(changes, 0);  // nothing written
  {
    auto s = Stream("m", bmReadWrite);
    s->WriteBuffer("A", 1);
    s->WriteBuffer("B", 1);
  }
  EXPECT_EQ(changes, 1);
  // A handler that raises: the stream's end swallows it, the value stays written.
  m->OnChange = [&](TField*) {
    ++changes;
    throw std::runtime_error("handler");
  };
  EXPECT_NO_THROW({
    auto s = Stream("m", bmReadWrite);
    s->WriteBuffer("X", 1);
  });
  EXPECT_EQ(changes, 2);
  m->OnChange = nullptr;
  EXPECT_EQ(m->AsString(), "XB\xE2\x82\xAC" "cd");
}

// ---- written values posted to the server ------------------------------------------------------

TEST_F(BlobStreamServer, APartialWriteIsPostedWithTheBytesItDidNotOverwrite) {
  TMySQLQuery* q = Live("SELECT id, bl, m FROM b ORDER BY id");
  EditAndPost("bl", bmReadWrite, [&](TStream& s) {
    s.Seek(4, soFromBeginning);
    s.WriteBuffer("ZZ", 2);
    s.Seek(0, soFromEnd);
    s.WriteBuffer("\xFE\xFF", 2);
  });
  EXPECT_EQ(Sql("SELECT HEX(bl) FROM b WHERE id = 1"), "000102035A5A06070809FEFF");
  EXPECT_EQ(Hex(q->FieldByName("bl")->AsString()), "000102035A5A06070809FEFF");
  // The memo is measured in UTF-8 bytes: "cd" after the euro sign's three
  // bytes overwritten by a two-byte letter.
  EditAndPost("m", bmReadWrite, [&](TStream& s) {
    EXPECT_EQ(s.Seek(0, soFromEnd), 7);
    s.SetPosition(5);
    s.WriteBuffer("\xC3\xA9", 2);
  });
  EXPECT_EQ(Sql("SELECT m, CHAR_LENGTH(m), LENGTH(m) FROM b WHERE id = 1"), "ab\xE2\x82\xAC\xC3\xA9\t4\t7");
  // A new memo of multi-byte text: its size is its bytes.
  q->Next();
  EditAndPost("m", bmWrite, [&](TStream& s) {
    s.WriteBuffer("\xE2\x82\xAC gr\xC3\xBC\xC3\x9F", 10);
    EXPECT_EQ(s.Size(), 10);
  });
  EXPECT_EQ(Sql("SELECT m, CHAR_LENGTH(m), LENGTH(m) FROM b WHERE id = 2"),
            "\xE2\x82\xAC gr\xC3\xBC\xC3\x9F\t6\t10");
  EXPECT_EQ(static_cast<TBlobField*>(q->FieldByName("m"))->BlobSize(), 10);
}

TEST_F(BlobStreamServer, TruncationsArePosted) {
  TMySQLQuery* q = Live("SELECT id, bl, m FROM b ORDER BY id");
  auto server = [] { return Sql("SELECT IFNULL(HEX(bl), 'null'), IFNULL(m, 'null') FROM b WHERE id = 1"); };
  // Truncate at the position, in both fields.
  q->Edit();
  {
    auto s = Stream("bl", bmReadWrite);
    s->SetPosition(3);
    static_cast<TMySQLBlobStream*>(s.get())->Truncate();
    auto m = Stream("m", bmReadWrite);
    m->SetPosition(5);
    static_cast<TMySQLBlobStream*>(m.get())->Truncate();
  }
  q->Post();
  EXPECT_EQ(server(), "000102\tab\xE2\x82\xAC");
  // A write stream of fewer bytes than the value held replaces all of it.
  EditAndPost("bl", bmWrite, [&](TStream& s) {
    s.WriteBuffer("\x07", 1);
  });
  EXPECT_EQ(server(), "07\tab\xE2\x82\xAC");
  // Truncated to nothing, or a write stream that wrote nothing: empty, not NULL.
  q->Edit();
  {
    auto s = Stream("bl", bmReadWrite);
    static_cast<TMySQLBlobStream*>(s.get())->Truncate();
    auto m = Stream("m", bmWrite);
  }
  q->Post();
  EXPECT_EQ(server(), "\t");
}

TEST_F(BlobStreamServer, AnUpdateObjectPostsTheWrittenAndTheUnwrittenValues) {
  TMySQLQuery* q = NewQuery("SELECT id, bl, m FROM b ORDER BY id");
  TMySQLUpdateSQL object;
  object.ModifySQL()->SetText("UPDATE b SET bl = :bl, m = :m WHERE id = :OLD_id");
  q->SetUpdateObject(&object);
  q->Open();
  Q = q;
  // The blob written in part; the memo not written keeps its value.
  EditAndPost("bl", bmReadWrite, [&](TStream& s) {
    s.Seek(-2, soFromEnd);
    s.WriteBuffer("\xAA\xBB\xCC", 3);
  });
  EXPECT_EQ(Sql("SELECT HEX(bl), m FROM b WHERE id = 1"), "0001020304050607AABBCC\tab\xE2\x82\xAC" "cd");
  q->SetUpdateObject(nullptr);
}

TEST_F(BlobStreamServer, ANewRecordStartsEmptyAndACancelledWriteIsForgotten) {
  TMySQLQuery* q = Live("SELECT id, bl, m FROM b ORDER BY id");
  // The cursor stands on a row with a value; the new record has none of it.
  q->Append();
  q->FieldByName("id")->SetAsInteger(4);
  {
    auto s = Stream("bl", bmReadWrite);
    EXPECT_EQ(s->Seek(0, soFromEnd), 0);
    s->WriteBuffer("\x01\x02", 2);
    auto m = Stream("m", bmReadWrite);
    EXPECT_EQ(m->Size(), 0);
    m->Seek(1, soFromBeginning);
    m->WriteBuffer("x", 1);
  }
  q->Post();
  EXPECT_EQ(Sql("SELECT HEX(bl), HEX(m) FROM b WHERE id = 4"), "0102\t0078");
  // A write cancelled: the next edit reads and posts the stored value.
  q->First();
  q->Edit();
  {
    auto s = Stream("bl", bmWrite);
    s->WriteBuffer("gone", 4);
  }
  q->Cancel();
  EXPECT_EQ(q->FieldByName("bl")->AsString(), kBlob);
  EditAndPost("bl", bmReadWrite, [&](TStream& s) {
    EXPECT_EQ(s.Size(), 10);
    s.Seek(0, soFromEnd);
    s.WriteBuffer("\x0A", 1);
  });
  EXPECT_EQ(Sql("SELECT HEX(bl) FROM b WHERE id = 1"), "000102030405060708090A");
}

TEST_F(BlobStreamServer, EveryByteValueGoesThroughAnUpdateObjectOnEitherConnection) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(255 - i);
  // Prepared (one statement) and with the values in the text (two), on a
  // UTF-8 connection and after SET NAMES latin1.
  const char* texts[] = {
      "UPDATE b SET bl = :bl WHERE id = :OLD_id",
      "UPDATE b SET bl = :bl WHERE id = :OLD_id; UPDATE b SET n = n + 1 WHERE id = :OLD_id",
  };
  for (bool latin1 : {false, true}) {
    if (latin1) {
      ASSERT_TRUE(SetNamesLatin1());
    }
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(latin1 ? "latin1: " : "UTF-8: ") + text);
      TMySQLQuery* q = NewQuery("SELECT id, bl FROM b WHERE id = 2");
      TMySQLUpdateSQL object;
      object.ModifySQL()->SetText(text);
      q->SetUpdateObject(&object);
      q->Open();
      Q = q;
      EditAndPost("bl", bmWrite, [&](TStream& s) {
        s.WriteBuffer(all.data(), 256);
      });
      EXPECT_EQ(Sql("SELECT LENGTH(bl), MD5(bl) = MD5(UNHEX('" + Hex(all) + "')) FROM b WHERE id = 2"), "256\t1");
      Sql("UPDATE b SET bl = NULL WHERE id = 2");
      q->SetUpdateObject(nullptr);
    }
  }
  EXPECT_EQ(Sql("SELECT n FROM b WHERE id = 2"), "4");
}

TEST_F(BlobStreamServer, SixteenMebibytesOfEveryByteValueGoThereAndBack) {
  // The UPDATE carries the value as hexadecimal: twice its size.
  const Int64 size = 16 << 20;
  ASSERT_GE(std::stoll(Sql("SELECT @@global.max_allowed_packet")), 2 * size + 4096)
      << "the test server's max_allowed_packet (scripts/test-server.sh)";
  // The client's own limit, in megabytes (16 by default), likewise.
  Db->SetMaxAllowedPacketSize(40);
  Sql("CREATE TABLE big (id INT PRIMARY KEY, bl LONGBLOB); INSERT INTO big VALUES (1, NULL)");
  // Every byte value, in a pattern that does not repeat every 256 bytes.
  std::string data(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i + i / 251) & 0xFF);
  Live("SELECT id, bl FROM big");
  EditAndPost("bl", bmWrite, [&](TStream& s) {
    for (Int64 at = 0; at < size; at += 1 << 20) s.WriteBuffer(data.data() + at, 1 << 20);
    EXPECT_EQ(s.Size(), size);
  });
  // The server's own view of a few places.
  EXPECT_EQ(Sql("SELECT LENGTH(bl), HEX(SUBSTRING(bl, 1, 4)), HEX(SUBSTRING(bl, 250, 3)), "
                "HEX(SUBSTRING(bl, 16777214, 3)) FROM big"),
            "16777216\t00010203\tF9FAFC\t161718");
  // Read back through another query's stream.
  TMySQLQuery* r = Open("SELECT bl FROM big");
  auto s = Stream("bl", bmRead);
  EXPECT_EQ(s->Size(), size);
  std::string back(static_cast<size_t>(size), '\xEE');
  EXPECT_EQ(s->Read(back.data(), size), size);
  EXPECT_TRUE(back == data);
  EXPECT_TRUE(r->FieldByName("bl")->AsString() == data);
}

// ---- empty values and NULL ------------------------------------------------------------------------

namespace {

const char* const kBlobAndTextTypes[] = {"TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB",
                                         "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT"};

// How the dataset writes: its own statements, or an update object's.
enum class TPoster { Own, UpdateObject };

}  // namespace

TEST_F(BlobStreamServer, AnEmptyValueIsWrittenAsEmptyAndNeverAsNull) {
  // Each way of giving both columns an empty value, from the row it starts
  // on: 1 holds '', 2 'x', 3 NULL where the column allows it, 4 is new.
  struct Way {
    const char* Name;
    Integer Row;
    std::function<void(TBlobField*)> Write;
  };
  const Way ways[] = {
      {"the empty value read and written back through a write stream", 1,
       [this](TBlobField* f) {
         std::string read;
         {
           auto s = Q->CreateBlobStream(f, bmRead);
           read = ReadN(*s, 100);
         }
         auto s = Q->CreateBlobStream(f, bmWrite);
         s->WriteBuffer(read.data(), static_cast<Int64>(read.size()));
       }},
      {"the empty value read and assigned back", 1,
       [](TBlobField* f) { f->SetValue(f->Value()); }},
      {"'' assigned over a value", 2, [](TBlobField* f) { f->SetAsString(""); }},
      {"a value truncated to nothing", 2,
       [this](TBlobField* f) {
         auto s = Q->CreateBlobStream(f, bmReadWrite);
         static_cast<TMySQLBlobStream*>(s.get())->Truncate();
       }},
      {"a write stream that writes nothing", 2,
       [this](TBlobField* f) { Q->CreateBlobStream(f, bmWrite); }},
      {"'' assigned over NULL", 3, [](TBlobField* f) { f->SetAsString(""); }},
      {"'' assigned in a new record", 4, [](TBlobField* f) { f->SetAsString(""); }},
      {"a new record's write stream that writes nothing", 4,
       [this](TBlobField* f) { Q->CreateBlobStream(f, bmWrite); }},
  };
  for (const char* type : kBlobAndTextTypes) {
    for (TPoster writer : {TPoster::Own, TPoster::UpdateObject}) {
      for (const Way& way : ways) {
        SCOPED_TRACE(std::string(type) + (writer == TPoster::Own ? ", own statements: " : ", update object: ") +
                     way.Name);
        Sql(std::string("DROP TABLE IF EXISTS e; CREATE TABLE e (id INT PRIMARY KEY, nn ") + type +
            " NOT NULL, nl " + type + ") CHARACTER SET utf8mb4; "
            "INSERT INTO e VALUES (1, '', ''), (2, 'x', 'x'), (3, 'y', NULL)");
        TMySQLUpdateSQL object;
        object.ModifySQL()->SetText("UPDATE e SET nn = :nn, nl = :nl WHERE id = :OLD_id");
        object.InsertSQL()->SetText("INSERT INTO e (id, nn, nl) VALUES (:id, :nn, :nl)");
        TMySQLQuery* q = NewQuery("SELECT id, nn, nl FROM e ORDER BY id");
        if (writer == TPoster::Own)
          q->SetRequestLive(true);
        else
          q->SetUpdateObject(&object);
        q->Open();
        Q = q;
        if (way.Row == 4) {
          q->Append();
          q->FieldByName("id")->SetAsInteger(4);
        } else {
          ASSERT_TRUE(q->Locate("id", Variant::FromInteger(way.Row), {}));
          q->Edit();
        }
        auto* nn = static_cast<TBlobField*>(q->FieldByName("nn"));
        auto* nl = static_cast<TBlobField*>(q->FieldByName("nl"));
        way.Write(nn);
        way.Write(nl);
        EXPECT_FALSE(nn->IsNull());
        EXPECT_FALSE(nl->IsNull());
        EXPECT_NO_THROW(q->Post());
        EXPECT_EQ(Sql("SELECT nn IS NULL, nl IS NULL, LENGTH(nn), LENGTH(nl) FROM e WHERE id = " +
                      std::to_string(way.Row)),
                  "0\t0\t0\t0");
        if (q->State() != dsBrowse) q->Cancel();
        q->SetUpdateObject(nullptr);
      }
    }
  }
}

TEST_F(BlobStreamServer, ClearMakesTheValueNull) {
  for (const char* type : kBlobAndTextTypes) {
    for (TPoster writer : {TPoster::Own, TPoster::UpdateObject}) {
      SCOPED_TRACE(std::string(type) + (writer == TPoster::Own ? ", own statements" : ", update object"));
      Sql(std::string("DROP TABLE IF EXISTS e; CREATE TABLE e (id INT PRIMARY KEY, nl ") + type +
          ") CHARACTER SET utf8mb4; INSERT INTO e VALUES (1, ''), (2, 'x'), (3, 'y')");
      TMySQLUpdateSQL object;
      object.ModifySQL()->SetText("UPDATE e SET nl = :nl WHERE id = :OLD_id");
      TMySQLQuery* q = NewQuery("SELECT id, nl FROM e ORDER BY id");
      if (writer == TPoster::Own)
        q->SetRequestLive(true);
      else
        q->SetUpdateObject(&object);
      q->SetCacheBlobs(true);
      q->Open();
      Q = q;
      auto* nl = static_cast<TBlobField*>(q->FieldByName("nl"));
      // An empty value; a value read whole first (the blob cache holds it);
      // a value written in the same edit.
      for (Integer row : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        ASSERT_TRUE(q->Locate("id", Variant::FromInteger(row), {}));
        if (row == 2) {
          EXPECT_EQ(nl->AsString(), "x");
        }
        q->Edit();
        if (row == 3) nl->SetAsString("written");
        nl->Clear();
        EXPECT_TRUE(nl->IsNull());
        EXPECT_EQ(nl->AsString(), "");
        EXPECT_EQ(nl->BlobSize(), 0);
        EXPECT_NO_THROW(q->Post());
        EXPECT_EQ(Sql("SELECT nl IS NULL FROM e WHERE id = " + std::to_string(row)), "1");
        EXPECT_TRUE(nl->IsNull());
        EXPECT_EQ(nl->AsString(), "");
      }
      q->SetUpdateObject(nullptr);
    }
  }
}
