// Every byte of a text through the dataset components against the real
// server. Values with a zero byte at the start, in the middle and at the end
// of CHAR, VARCHAR and ENUM columns (TEXT alongside, which always kept them)
// are read, posted by a table component, a live query and an update object,
// appended, used as range bounds and keys, found by a locate, a lookup and a
// filter, and edited in a table without a key; every stored value is
// compared through HEX(). A latin1 connection over utf8mb4 text reads '?'
// for what it cannot carry: a field assigned the value it read is left out
// of the post, a field the program changed is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datasets/TarnDbTables.h"
#include "datasets/TarnDbTables_UpdateSQL.h"
#include "hook/TarnMonitorHook.h"
#include "tests/support/DatasetServer.h"
#include "tests/support/RecordingHook.h"

using namespace tarn;

namespace {

[[maybe_unused]] const bool kHookInstalled = tarn_test::InstallRecordingHook();

const String kStart("\0ab", 3), kMiddle("a\0b", 3), kEnd("ab\0", 3);
const char* const kTextColumns[] = {"c", "v", "e", "m"};

// The three values as SQL (the server's own client reads \0 as a zero byte).
const char* kRows =
    "INSERT INTO zb VALUES (1, '\\0ab', '\\0ab', '\\0ab', '\\0ab'), (2, 'a\\0b', 'a\\0b', "
    "'a\\0b', 'a\\0b'), (3, 'ab\\0', 'ab\\0', 'ab\\0', 'ab\\0'), (9, 'a', 'a', 'a', 'a')";

class TextBytesServer : public tarn_test::DatasetServerFixture {
 protected:
  void SetUp() override {
    DatasetServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Sql(String("DROP TABLE IF EXISTS zb, zk, zl; CREATE TABLE zb (id INT PRIMARY KEY, c CHAR(6), "
               "v VARCHAR(10), e ENUM('x', 'a', '\\0ab', 'a\\0b', 'ab\\0'), m TEXT, KEY (v)) "
               "CHARACTER SET utf8mb4; ") +
        kRows);
  }
  void TearDown() override {
    Tables.clear();
    Updates.clear();
    DatasetServerFixture::TearDown();
  }

  TMySQLTable* Table(const String& Name) {
    Tables.push_back(std::make_unique<TMySQLTable>());
    TMySQLTable* t = Tables.back().get();
    t->SetDatabase(Db.get());
    t->SetTableName(Name);
    return t;
  }
  // The rows of Name through a table component or a live query, open.
  TMySQLDataSet* OpenRows(bool AsTable, const String& Name) {
    if (!AsTable) return Live("SELECT * FROM " + Name);
    TMySQLTable* t = Table(Name);
    t->Open();
    return t;
  }
  // HEX() of the four text columns of row Id, as the server holds them.
  static std::string Stored(int Id) {
    return Sql("SELECT CONCAT_WS(' ', HEX(c), HEX(v), HEX(e), HEX(m)) FROM zb WHERE id = " +
               std::to_string(Id));
  }
  static std::string Four(const String& Value) {
    const std::string h = Hex(Value);
    return h + " " + h + " " + h + " " + h;
  }
  static void SetAll(TDataSet* D, const String& Value) {
    for (const char* c : kTextColumns) D->FieldByName(c)->SetAsString(Value);
  }
  static bool Seek(TDataSet* D, int Id) {
    return D->Locate("id", Variant::FromInteger(Id), TLocateOptions());
  }

  std::vector<std::unique_ptr<TMySQLTable>> Tables;
  std::vector<std::unique_ptr<TMySQLUpdateSQL>> Updates;
};

const char* Component(bool AsTable) { return AsTable ? "table" : "query"; }

TEST_F(TextBytesServer, EveryReadOfAValueHoldsItsZeroBytes) {
  for (bool asTable : {true, false}) {
    TMySQLDataSet* d = OpenRows(asTable, "zb");
    for (const auto& [id, value] : {std::pair{1, kStart}, {2, kMiddle}, {3, kEnd}}) {
      ASSERT_TRUE(Seek(d, id));
      for (const char* c : kTextColumns) {
        SCOPED_TRACE(std::string(Component(asTable)) + " row " + std::to_string(id) + " " + c);
        TField* f = d->FieldByName(c);
        EXPECT_EQ(Hex(f->AsString()), Hex(value));
        EXPECT_EQ(Hex(VarToStr(f->AsVariant())), Hex(value));
        EXPECT_EQ(Hex(f->DisplayText()), Hex(value));
      }
    }
    d->Close();
  }
}

TEST_F(TextBytesServer, PostsAndAppendsWriteEveryByte) {
  for (bool asTable : {true, false}) {
    SCOPED_TRACE(Component(asTable));
    Sql(String("DELETE FROM zb; ") + kRows);
    TMySQLDataSet* d = OpenRows(asTable, "zb");
    // Each value replaced by another that holds a zero byte elsewhere.
    ASSERT_TRUE(Seek(d, 1));
    d->Edit();
    SetAll(d, kMiddle);
    ASSERT_NO_THROW(d->Post());
    EXPECT_EQ(Stored(1), Four(kMiddle));
    EXPECT_EQ(Hex(d->FieldByName("v")->AsString()), Hex(kMiddle));
    // Each value assigned what it holds, as an edit box does when it is left.
    ASSERT_TRUE(Seek(d, 3));
    d->Edit();
    for (const char* c : kTextColumns) d->FieldByName(c)->SetAsString(d->FieldByName(c)->AsString());
    ASSERT_NO_THROW(d->Post());
    EXPECT_EQ(Stored(3), Four(kEnd));
    d->Append();
    d->FieldByName("id")->SetAsInteger(4);
    SetAll(d, kStart);
    ASSERT_NO_THROW(d->Post());
    EXPECT_EQ(Stored(4), Four(kStart));
    d->Close();
  }
}

TEST_F(TextBytesServer, ARowWithoutAKeyIsFoundByItsWholeText) {
  // 'a' would be the row of a value cut at its zero byte. A query over a
  // table without a key is not live: the table component writes it.
  Sql("CREATE TABLE zk (v VARCHAR(10), e ENUM('a', 'a\\0b'), m TEXT) CHARACTER SET utf8mb4; "
      "INSERT INTO zk VALUES ('a\\0b', 'a\\0b', 'one'), ('a', 'a', 'two'), ('\\0ab', 'a', 'three')");
  TMySQLDataSet* d = OpenRows(true, "zk");
  ASSERT_TRUE(d->Locate("v", Variant(kMiddle), TLocateOptions()));
  d->Edit();
  d->FieldByName("m")->SetAsString("edited");
  ASSERT_NO_THROW(d->Post());
  ASSERT_TRUE(d->Locate("v", Variant(kStart), TLocateOptions()));
  ASSERT_NO_THROW(d->Delete());
  EXPECT_EQ(Sql("SELECT HEX(v), HEX(e), m FROM zk ORDER BY m"),
            "610062\t610062\tedited\n61\t61\ttwo");
}

TEST_F(TextBytesServer, RangesKeysLocatesAndLookupsCompareTheWholeValue) {
  TMySQLTable* t = Table("zb");
  t->SetIndexFieldNames("v");
  t->Open();
  for (const auto& [id, value] : {std::pair{1, kStart}, {2, kMiddle}, {3, kEnd}}) {
    SCOPED_TRACE(id);
    t->SetRange({Variant(value)}, {Variant(value)});
    EXPECT_EQ(t->RecordCount(), 1);
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), id);
    t->CancelRange();
    ASSERT_TRUE(t->FindKey({Variant(value)}));
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), id);
    for (const char* c : kTextColumns) {
      t->First();
      ASSERT_TRUE(t->Locate(c, Variant(value), TLocateOptions())) << c;
      EXPECT_EQ(t->FieldByName("id")->AsInteger(), id) << c;
      EXPECT_EQ(VarToStr(t->Lookup(c, Variant(value), "id")), std::to_string(id)) << c;
    }
  }
}

TEST_F(TextBytesServer, AFilterComparesTheWholeValue) {
  TMySQLQuery* q = Open("SELECT * FROM zb ORDER BY id");
  const struct {
    const char* Text;
    const char* Ids;
  } cases[] = {
      {"v = 'a'", "9"},
      {"e = 'ab'", ""},
      // The root collation ignores a zero byte; the bytes then break the tie.
      {"c > 'a'", "1 2 3"},
      {"c = 'a'", "9"},
      {"v = 'ab'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    q->SetFilterText(c.Text);
    q->SetFiltered(true);
    String ids;
    for (q->First(); !q->Eof(); q->Next())
      ids += (ids.empty() ? "" : " ") + q->FieldByName("id")->AsString();
    EXPECT_EQ(ids, c.Ids);
    q->SetFiltered(false);
  }
  // A text constant is zero-terminated in the filter's block: it cannot hold one.
  try {
    q->SetFilterText("v = '" + kMiddle + "'");
    q->SetFiltered(true);
    ADD_FAILURE() << "a constant with a zero byte was taken";
  } catch (const Exception& e) {
    EXPECT_NE(String(e.what()).find("A text constant cannot hold a zero character"), String::npos)
        << e.what();
  }
}

TEST_F(TextBytesServer, AnUpdateObjectIsGivenEveryByte) {
  TMySQLQuery* q = NewQuery("SELECT * FROM zb ORDER BY id");
  Updates.push_back(std::make_unique<TMySQLUpdateSQL>());
  TMySQLUpdateSQL* u = Updates.back().get();
  u->SetDataSet(q);
  u->InsertSQL()->SetText("INSERT INTO zb (id, c, v, e, m) VALUES (:id, :c, :v, :e, :m)");
  u->ModifySQL()->SetText(
      "UPDATE zb SET c = :c, v = :v, e = :e, m = :m WHERE id = :OLD_id AND v = :OLD_v");
  q->SetUpdateObject(u);
  q->Open();
  ASSERT_TRUE(Seek(q, 2));
  q->Edit();
  SetAll(q, kEnd);
  ASSERT_NO_THROW(q->Post());
  EXPECT_EQ(Stored(2), Four(kEnd));
  q->Append();
  q->FieldByName("id")->SetAsInteger(4);
  SetAll(q, kMiddle);
  ASSERT_NO_THROW(q->Post());
  EXPECT_EQ(Stored(4), Four(kMiddle));
  q->SetUpdateObject(nullptr);
}

// ---- text the connection cannot carry ----------------------------------------------------------

class TListening {
 public:
  TListening() {
    RegisterTraceFlags({tfQExecute});
    IncMonitorCount();
    tarn_test::RecordingHook().Take();
  }
  ~TListening() {
    DecMonitorCount();
    UnregisterTraceFlags({tfQExecute});
  }
  // The UPDATE statements run since the last call.
  static std::vector<String> Updates() {
    std::vector<String> r;
    for (const tarn_test::TTracedCall& c : tarn_test::RecordingHook().Take())
      if (c.SQL.rfind("UPDATE", 0) == 0) r.push_back(c.SQL);
    return r;
  }
};

TEST_F(TextBytesServer, TextTheConnectionCannotCarryIsNotWrittenBackAsRead) {
  // U+0101 and U+1F600 have no latin1 byte; U+00E9 has.
  Sql("CREATE TABLE zl (id INT PRIMARY KEY, t VARCHAR(10), s CHAR(4), m TEXT, n INT) CHARACTER SET "
      "utf8mb4; INSERT INTO zl VALUES (1, 'a\xC4\x81\xF0\x9F\x98\x80\xC3\xA9', 'b\xC4\x81', "
      "'a\xC4\x81', 1)");
  const std::string kept = Sql("SELECT HEX(t), HEX(s), HEX(m) FROM zl");
  Db->SetConnected(false);
  Db->SetConnectionCharacterSet("latin1");
  for (bool asTable : {true, false}) {
    SCOPED_TRACE(Component(asTable));
    TMySQLDataSet* d = OpenRows(asTable, "zl");
    TField* t = d->FieldByName("t");
    TField* s = d->FieldByName("s");
    TField* m = d->FieldByName("m");
    ASSERT_EQ(t->AsString(), "a??\xC3\xA9");
    ASSERT_EQ(m->AsString(), "a?");
    TListening listening;
    d->Edit();
    t->SetAsString(t->AsString());
    s->SetAsString(s->AsString());
    m->SetAsString(m->AsString());
    d->FieldByName("n")->SetAsInteger(asTable ? 2 : 3);
    ASSERT_NO_THROW(d->Post());
    EXPECT_EQ(Sql("SELECT HEX(t), HEX(s), HEX(m) FROM zl"), kept);
    std::vector<String> updates = TListening::Updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].find("`t`"), String::npos) << updates[0];
    EXPECT_EQ(updates[0].find("`s`"), String::npos) << updates[0];
    EXPECT_EQ(updates[0].find("`m`"), String::npos) << updates[0];
    // Nothing but such a field assigned: nothing to write.
    d->Edit();
    t->SetAsString(t->AsString());
    m->SetAsString(m->AsString());
    ASSERT_NO_THROW(d->Post());
    EXPECT_TRUE(TListening::Updates().empty());
    EXPECT_EQ(Sql("SELECT HEX(t), HEX(s), HEX(m) FROM zl"), kept);
    d->Close();
  }
  // A value the program changed is written, as the connection carries it.
  TMySQLDataSet* d = OpenRows(true, "zl");
  d->Edit();
  d->FieldByName("t")->SetAsString(d->FieldByName("t")->AsString() + "x");
  ASSERT_NO_THROW(d->Post());
  EXPECT_EQ(Sql("SELECT HEX(t), n FROM zl"), "613F3FC3A978\t3");
}

}  // namespace
